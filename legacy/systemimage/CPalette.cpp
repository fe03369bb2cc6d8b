#include "legacy/systemimage/CPalette.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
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
    // Takes one line (chunk) of the file.
    void Take(const char* line) {
        if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == '#') {
            return;
        }
        if (line[0] == '[') {
            OpenSection(SectionOf(line));
            return;
        }
        switch (mSection) {
            case Section::Version:
                mStatus &= ~CPalette::kStatusVersion;
                if (std::strncmp(line, "name=", 5) == 0) {
                    TakeName(line + 5);
                }
                return;
            case Section::NoOfColors:
                TakeValue(line, 0, 65535, mCount, CPalette::kStatusNoOfColors, &mHasCount);
                return;
            case Section::Stretch:
                TakeValue(line, 0, 255, mStretch, CPalette::kStatusStretch, nullptr);
                return;
            case Section::Method:
                TakeValue(line, 0, 255, mMethod, CPalette::kStatusMethod, nullptr);
                return;
            case Section::SpecialColors:
                TakeSpecialColor(line);
                return;
            case Section::Palette:
                TakePaletteRow(line);
                return;
            case Section::None:
            case Section::Ignored:
                return;
        }
    }

    // Writes the palette into `buffer`: the record, then the colours.
    void Build(const char* path, std::vector<unsigned char>& buffer) const {
        buffer.assign(kPaletteHeaderSize + mColors.size(), 0);
        auto* record = reinterpret_cast<PALETTE_DATA_T*>(buffer.data());
        // The count the colours were allocated for at the "[palette]" header, not a later one:
        // a record claiming more colours than its block holds is read past its end.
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
        if (!mColors.empty()) {
            std::memcpy(buffer.data() + kPaletteHeaderSize, mColors.data(), mColors.size());
        }
    }

    std::uint16_t Status() const { return mStatus; }
    bool HasPalette() const { return mHasPalette; }

private:
    // Without a count before it the section holds 0 colours.
    void OpenSection(Section section) {
        mSection = section;
        mRows = 0;
        if (section != Section::Palette) {
            return;
        }
        mHasPalette = true;
        mPaletteCount = mHasCount ? mCount : 0;
        mColors.assign(3u * mPaletteCount, 0);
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

    // The first line of a one-number section; later lines of the section are ignored. A number
    // outside low..high is not taken, as one that does not parse: wrapped into its field it
    // would size the colour table wrongly (65536 colours as 0, -1 as 65535) or give another
    // stretch or method.
    void TakeValue(const char* line, long low, long high, unsigned int& out, std::uint16_t bit, bool* found) {
        if (mRows++ != 0) {
            return;
        }
        long value = 0;
        if (ParseNumbers(line, &value, 1) != 1 || value < low || value > high) {
            return;
        }
        out = static_cast<unsigned int>(value);
        mStatus &= ~bit;
        if (found != nullptr) {
            *found = true;
        }
    }

    // Three components in `out` (file order Y, Cr, Cb); false when the row does not give them.
    // A component outside 0..255 counts as not given: wrapped into its byte it would paint
    // another colour.
    static bool TakeColor(const char* line, long (&out)[3]) {
        if (ParseNumbers(line, out, 3) != 3) {
            return false;
        }
        for (long component : out) {
            if (component < 0 || component > 255) {
                return false;
            }
        }
        return true;
    }

    // A row that gives no colour leaves its colour at 0.
    void TakeSpecialColor(const char* line) {
        if (mRows >= 6) {
            return;
        }
        long yCrCb[3];
        const bool given = TakeColor(line, yCrCb);
        for (int i = 0; i < 3; ++i) {
            mSpecial[mRows][i] = given ? static_cast<std::uint8_t>(yCrCb[i]) : 0;
        }
        if (++mRows == 6) {
            mStatus &= ~CPalette::kStatusSpecialColors;
        }
    }

    // A row read while the method is not 0 holds no colour: a grey ramp stands for it, colour i
    // of n with Y = 16 + floor(i x 219 / (n - 1)). A row that gives no colour leaves it 0.
    void TakePaletteRow(const char* line) {
        if (mRows >= mPaletteCount) {
            return;
        }
        unsigned char* color = &mColors[3u * mRows];
        if (mMethod != 0) {
            const unsigned int span = mPaletteCount > 1 ? mPaletteCount - 1 : 1;
            color[0] = static_cast<unsigned char>(16 + mRows * 219 / span);
            color[1] = 128;
            color[2] = 128;
        } else if (long yCrCb[3]; TakeColor(line, yCrCb)) {
            color[0] = static_cast<unsigned char>(yCrCb[0]);
            color[1] = static_cast<unsigned char>(yCrCb[2]);  // stored Y, Cb, Cr
            color[2] = static_cast<unsigned char>(yCrCb[1]);
        }
        if (++mRows == mPaletteCount) {
            mStatus &= ~CPalette::kStatusPalette;
        }
    }

    std::uint16_t mStatus = CPalette::kStatusNothing;
    Section mSection = Section::None;
    unsigned int mRows = 0;
    bool mHasCount = false;
    unsigned int mCount = 0;
    unsigned int mStretch = 0;
    unsigned int mMethod = 0;
    std::uint8_t mSpecial[6][3] = {};
    char mDescription[32] = {};
    bool mHasPalette = false;
    unsigned int mPaletteCount = 0;
    std::vector<unsigned char> mColors;  // Y, Cb, Cr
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
    bool any = false;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        any = true;
        text.Take(line);
    }
    if (!any) {
        return kStatusNothing;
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
