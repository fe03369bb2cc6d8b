#include "legacy/systemimage/CPalette.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/supervisor/AppDirectories.h"

namespace {

constexpr std::uint16_t kSwapPattern = 53;
constexpr unsigned int kRevision = 105;
// fgets reads at most this many characters less one at a time.
constexpr int kReadChunk = 80;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file as given; else below the system folder, then below the binary configuration folder,
// with ".pal" appended when the path has no '.'.
File OpenPaletteFile(const char* path, std::string& opened) {
    if (File file{std::fopen(path, "rb")}) {
        opened = path;
        return file;
    }
    const bool extend = std::strchr(path, '.') == nullptr;
    for (const char* folder : {getSysPath(), getBinSysPath()}) {
        if (folder == nullptr) {
            continue;
        }
        std::string candidate = std::string(folder) + "/" + path;
        if (extend) {
            candidate += ".pal";
        }
        if (File file{std::fopen(candidate.c_str(), "rb")}) {
            opened = candidate;
            return file;
        }
    }
    return File{};
}

// Reads up to `count` numbers separated by ',' the way "%d,%d,%d" does (white space before a
// number is skipped, the comma must follow the number directly); returns how many were read.
// Numbers beyond the range of long saturate, so that a range check refuses them.
int ParseNumbers(const char* text, long* values, int count) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != ',') {
                return i;
            }
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(p, &end, 10);
        if (end == p) {
            return i;
        }
        values[i] = value;
        p = end;
    }
    return count;
}

enum class Section { None, Version, NoOfColors, Stretch, Method, SpecialColors, Palette, Ignored };

Section SectionOf(const char* line) {
    static const struct {
        const char* name;
        Section section;
    } kSections[] = {
        {"[version]", Section::Version},   {"[noOfColors]", Section::NoOfColors},
        {"[stretch]", Section::Stretch},   {"[method]", Section::Method},
        {"[specialColors]", Section::SpecialColors}, {"[palette]", Section::Palette},
    };
    for (const auto& entry : kSections) {
        if (std::strncmp(line, entry.name, std::strlen(entry.name)) == 0) {
            return entry.section;
        }
    }
    return Section::Ignored;
}

// What the text of a ".pal" file gives, gathered line by line.
class PalText {
public:
    // Takes one line (chunk) read at line number `lineNo`. False once the file is refused.
    bool Take(const char* line, unsigned int lineNo) {
        mLineNo = lineNo;
        if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == '#') {
            return true;
        }
        if (line[0] == '[') {
            return OpenSection(SectionOf(line));
        }
        switch (mSection) {
            case Section::Version:
                mStatus &= ~CPalette::kStatusVersion;
                if (std::strncmp(line, "name=", 5) == 0) {
                    TakeName(line + 5);
                }
                return true;
            case Section::NoOfColors:
                return TakeValue(line, 1, 65535, "colour count", mCount, CPalette::kStatusNoOfColors, &mHasCount);
            case Section::Stretch:
                return TakeValue(line, 0, 255, "stretch", mStretch, CPalette::kStatusStretch, nullptr);
            case Section::Method:
                return TakeValue(line, 0, 255, "method", mMethod, CPalette::kStatusMethod, nullptr);
            case Section::SpecialColors:
                return TakeSpecialColor(line);
            case Section::Palette:
                return TakePaletteRow(line);
            case Section::None:
            case Section::Ignored:
                return true;
        }
        return true;
    }

    // Checks what only the end can show. False when the file is refused.
    bool Finish() {
        if (mHasPalette && mRows < mPaletteCount) {
            char text[96];
            std::snprintf(text, sizeof text, "%u palette rows for %u colours", mRows, mPaletteCount);
            return Refuse(text);
        }
        return true;
    }

    // Writes the palette into `buffer`: the record, then the colours.
    void Build(const char* path, std::vector<unsigned char>& buffer) const {
        buffer.assign(kPaletteHeaderSize + 3u * mPaletteCount, 0);
        auto* record = reinterpret_cast<PALETTE_DATA_T*>(buffer.data());
        record->noOfColors = static_cast<std::uint16_t>(mPaletteCount);
        record->stretch = static_cast<std::uint8_t>(mStretch);
        record->method = static_cast<std::uint8_t>(mMethod);
        std::uint8_t* special[6] = {&record->overflowColorY,  &record->underflowColorY, &record->aboveSpanColorY,
                                    &record->belowSpanColorY, &record->isotherm1ColorY, &record->isotherm2ColorY};
        for (int i = 0; i < 6; ++i) {
            std::memcpy(special[i], mSpecial[i], 3);  // Y, Cr, Cb as in the file
        }
        record->swapPattern = kSwapPattern;
        std::strncpy(record->filename, path, sizeof record->filename - 1);
        std::memcpy(record->description, mDescription, sizeof record->description);
        unsigned char* colors = buffer.data() + kPaletteHeaderSize;
        if (mMethod != 0) {
            // Rows of another method hold no colours: a grey ramp stands for them.
            for (unsigned int i = 0; i < mPaletteCount; ++i) {
                const unsigned int span = mPaletteCount > 1 ? mPaletteCount - 1 : 1;
                colors[3 * i] = static_cast<unsigned char>(16 + i * 219 / span);
                colors[3 * i + 1] = 128;
                colors[3 * i + 2] = 128;
            }
        } else if (!mColors.empty()) {
            std::memcpy(colors, mColors.data(), mColors.size());
        }
    }

    std::uint16_t Status() const { return mStatus; }
    bool HasPalette() const { return mHasPalette; }
    const std::string& Fault() const { return mFault; }
    unsigned int FaultLine() const { return mFaultLine; }

private:
    bool Refuse(const char* fault) {
        mFault = fault;
        mFaultLine = mLineNo;
        mStatus |= CPalette::kStatusRefused;
        return false;
    }

    bool OpenSection(Section section) {
        mSection = section;
        mRows = 0;
        if (section != Section::Palette) {
            return true;
        }
        if (!mHasCount) {
            return Refuse("[palette] without a [noOfColors] before it");
        }
        mHasPalette = true;
        mPaletteCount = mCount;
        mColors.assign(3u * mPaletteCount, 0);
        return true;
    }

    void TakeName(const char* text) {
        // At most the field's length less its terminating zero, which the cleared field keeps.
        std::memset(mDescription, 0, sizeof mDescription);
        std::memcpy(mDescription, text, strnlen(text, sizeof mDescription - 1));
        for (std::size_t n = std::strlen(mDescription); n > 0; --n) {
            if (mDescription[n - 1] != '\n' && mDescription[n - 1] != '\r') {
                break;
            }
            mDescription[n - 1] = '\0';
        }
    }

    // The first line of a one-number section; later lines of the section are ignored.
    bool TakeValue(const char* line, long low, long high, const char* name, unsigned int& out, std::uint16_t bit,
                   bool* found) {
        if (mRows++ != 0) {
            return true;
        }
        long value = 0;
        char text[96];
        if (ParseNumbers(line, &value, 1) != 1) {
            std::snprintf(text, sizeof text, "%s does not parse", name);
            return Refuse(text);
        }
        if (value < low || value > high) {
            std::snprintf(text, sizeof text, "%s %ld outside %ld..%ld", name, value, low, high);
            return Refuse(text);
        }
        out = static_cast<unsigned int>(value);
        mStatus &= ~bit;
        if (found != nullptr) {
            *found = true;
        }
        return true;
    }

    // Three components 0..255 in `out` (file order Y, Cr, Cb); false when refused.
    bool TakeColor(const char* line, const char* what, long (&out)[3]) {
        char text[96];
        if (ParseNumbers(line, out, 3) != 3) {
            std::snprintf(text, sizeof text, "%s row does not parse", what);
            return Refuse(text);
        }
        for (long component : out) {
            if (component < 0 || component > 255) {
                std::snprintf(text, sizeof text, "%s component %ld outside 0..255", what, component);
                return Refuse(text);
            }
        }
        return true;
    }

    bool TakeSpecialColor(const char* line) {
        if (mRows >= 6) {
            return true;
        }
        long yCrCb[3];
        if (!TakeColor(line, "special colour", yCrCb)) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            mSpecial[mRows][i] = static_cast<std::uint8_t>(yCrCb[i]);
        }
        if (++mRows == 6) {
            mStatus &= ~CPalette::kStatusSpecialColors;
        }
        return true;
    }

    bool TakePaletteRow(const char* line) {
        if (mRows >= mPaletteCount) {
            return true;
        }
        if (mMethod != 0) {
            long value = 0;
            if (ParseNumbers(line, &value, 1) != 1) {
                return Refuse("palette row does not parse");
            }
        } else {
            long yCrCb[3];
            if (!TakeColor(line, "palette", yCrCb)) {
                return false;
            }
            unsigned char* color = &mColors[3u * mRows];
            color[0] = static_cast<unsigned char>(yCrCb[0]);
            color[1] = static_cast<unsigned char>(yCrCb[2]);  // stored Y, Cb, Cr
            color[2] = static_cast<unsigned char>(yCrCb[1]);
        }
        if (++mRows == mPaletteCount) {
            mStatus &= ~CPalette::kStatusPalette;
        }
        return true;
    }

    std::uint16_t mStatus = CPalette::kStatusNothing;
    Section mSection = Section::None;
    unsigned int mRows = 0;
    unsigned int mLineNo = 0;
    bool mHasCount = false;
    unsigned int mCount = 0;
    unsigned int mStretch = 0;
    unsigned int mMethod = 0;
    std::uint8_t mSpecial[6][3] = {};
    char mDescription[32] = {};
    bool mHasPalette = false;
    unsigned int mPaletteCount = 0;
    std::vector<unsigned char> mColors;  // Y, Cb, Cr
    std::string mFault;
    unsigned int mFaultLine = 0;
};

}  // namespace

std::uint16_t CPalette::ReadFile(const char* path) {
    if (path == nullptr) {
        return kStatusNothing;
    }
    std::string opened;
    const File file = OpenPaletteFile(path, opened);
    if (!file) {
        return kStatusNothing;
    }
    PalText text;
    char line[kReadChunk];
    unsigned int lineNo = 1;
    bool any = false;
    bool sound = true;
    while (sound && std::fgets(line, sizeof line, file.get()) != nullptr) {
        any = true;
        sound = text.Take(line, lineNo);
        const std::size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') {
            ++lineNo;
        }
    }
    if (!any) {
        return kStatusNothing;
    }
    if (sound) {
        sound = text.Finish();
    }
    if (!sound) {
        VREX::SysLogExt::PrintF(2, "CPalette::ReadFile(): %s:%u: %s; palette not changed", opened.c_str(),
                                text.FaultLine(), text.Fault().c_str());
        return text.Status();
    }
    if (text.HasPalette()) {
        text.Build(path, mBuffer);
    }
    return text.Status();
}

unsigned int CPalette::DefaultRamp() {
    mBuffer.assign(kPaletteHeaderSize + 3u * kDefaultColors, 0);
    auto* record = reinterpret_cast<PALETTE_DATA_T*>(mBuffer.data());
    record->noOfColors = kDefaultColors;
    const std::uint8_t colors[6][3] = {
        {212, 144, 89},  // above span (Y, Cr, Cb)
        {26, 121, 172},  // below span
        {67, 216, 98},   // overflow
        {16, 128, 128},  // underflow
        {100, 32, 32},   // isotherm 1
        {100, 216, 98},  // isotherm 2
    };
    std::memcpy(&record->aboveSpanColorY, colors[0], 3);
    std::memcpy(&record->belowSpanColorY, colors[1], 3);
    std::memcpy(&record->overflowColorY, colors[2], 3);
    std::memcpy(&record->underflowColorY, colors[3], 3);
    std::memcpy(&record->isotherm1ColorY, colors[4], 3);
    std::memcpy(&record->isotherm2ColorY, colors[5], 3);
    record->swapPattern = kSwapPattern;
    record->useUnderOverflow = 3;
    std::strcpy(record->filename, "default");
    std::strcpy(record->description, "default");
    unsigned char* body = mBuffer.data() + kPaletteHeaderSize;
    for (unsigned int i = 0; i < kDefaultColors; ++i) {
        body[3 * i] = static_cast<unsigned char>(16 + i * 55 / 56);
        body[3 * i + 1] = 128;
        body[3 * i + 2] = 128;
    }
    return ERR_OK;
}

unsigned int CPalette::GetAsResourceValue(VREX::CResourceValue& value, VREX::CResourceValue::COPY_TYPE_T copyType) {
    if (mBuffer.empty()) {
        return ERR_BAD_DATA;
    }
    // The buffer stays the palette's: a value cannot adopt it, it gets a copy instead.
    if (copyType == VREX::CResourceValue::COPY_TYPE_ADOPT) {
        copyType = VREX::CResourceValue::COPY_TYPE_COPY;
    }
    value.SetType(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    return value.Set(reinterpret_cast<const char*>(mBuffer.data()), static_cast<unsigned int>(mBuffer.size()),
                     copyType, kRevision);
}

const PALETTE_DATA_T* CPalette::GetData() const {
    return mBuffer.empty() ? nullptr : reinterpret_cast<const PALETTE_DATA_T*>(mBuffer.data());
}

const YCBCR_T* CPalette::GetColors() const {
    return mBuffer.empty() ? nullptr : reinterpret_cast<const YCBCR_T*>(mBuffer.data() + kPaletteHeaderSize);
}
