/*
 * Holds an image as a singly linked list of typed, sometimes tagged parts and moves it between
 * that list and a file or memory block. Reading probes the signature, gets a matching format
 * object from the factory and lets it work on the buffer; writing picks the object by the current
 * file mode instead. The last file reader is kept for further images of the same path. The format
 * table and the buffer's allow flags decide which modes can be set and which names are offered.
 * The part methods share mpFirst, mpLast and mpCursor, which must stay consistent whenever a part
 * is unlinked.
 */
#include "legacy/fileformats/CImageBuffer.h"

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CFileFormat.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"

namespace VREX {

// Row order matters. Several rows can share one format: a search by format answers with the first
// such row, while the default permission comes from the last. The closing row with the null name
// only ends the table.
const FORMAT_LOOKUP_T gpFormatLookup[gFormatLookupCount] = {
    {FILEFORMAT_FFF, "FFF", true, false},
    {FILEFORMAT_FFF_PNG, "FFF+PNG", true, false},
    {FILEFORMAT_FFF_JLS, "FFF+JLS", true, false},
    {FILEFORMAT_FFF_NO_PIXELS, "FFF_no_pixels", true, false},
    {FILEFORMAT_FFF, "FFF_seq", false, false},
    {FILEFORMAT_FFF_CSQ, "FFF_csq", false, false},
    {FILEFORMAT_FFF, "FFF_append", true, false},
    {FILEFORMAT_FFF_VISUAL, "FFF_visual", false, false},
    {FILEFORMAT_FFF_VISUAL_PNG, "FFF_visual+PNG", false, false},
    {FILEFORMAT_FFF_DIFF, "FFF_diff", false, false},
    {FILEFORMAT_FFF_DIFF_PNG, "FFF_diff+PNG", false, false},
    {FILEFORMAT_JPEG, "JPEG", true, false},
    {FILEFORMAT_JPEG_PNG, "JPEG+PNG", true, false},
    {FILEFORMAT_JPEG_NO_IR, "JPEG_no_IR", false, true},
    {FILEFORMAT_JPEG_NO_PIXELS, "JPEG_no_pixels", true, false},
    {FILEFORMAT_JPEG_VISUAL, "JPEG_visual", false, false},
    {FILEFORMAT_JPEG_VISUAL, "JPEG_visual_small", false, false},
    {FILEFORMAT_JPEG_VISUAL_PREVIEW, "JPEG_visual+preview", false, false},
    {FILEFORMAT_JPEG_FUSION, "JPEG_fusion", false, false},
    {FILEFORMAT_JPEG_FUSION_PNG, "JPEG_fusion+PNG", false, false},
    {FILEFORMAT_JPEG_FUSION_JPG, "JPEG_fusion+JPG", false, false},
    {FILEFORMAT_JPEG_FUSION_JPG, "JPEG_fusion_large", false, false},
    {FILEFORMAT_JPEG_DIFF, "JPEG_diff", false, false},
    {FILEFORMAT_JPEG_DIFF_PNG, "JPEG_diff+PNG", false, false},
    {FILEFORMAT_BMP_ANN, "BMP+ANN", false, false},
    {FILEFORMAT_IR_VISUAL_COMBO, "IR+visual_combo", false, false},
    {FILEFORMAT_FUSION_VISUAL_COMBO, "fusion+visual_combo", false, false},
    {FILEFORMAT_FUSION_LARGE_COMBO, "fusion+large_combo", false, false},
    {FILEFORMAT_PNG_NO_IR, "PNG_no_IR", false, true},
    {FILEFORMAT_PNG_NO_IR, "PNG_visual", false, false},
    {FILEFORMAT_PNG_NO_IR, "PNG_visual_small", false, false},
    {FILEFORMAT_AFF, "AFF", true, false},
    {FILEFORMAT_JPEG_PNG, "JPEG_panorama", false, false},
    {FILEFORMAT_NONE, nullptr, false, false},
};

namespace {

// Leaves out the closing row, whose null name must not reach strcmp.
constexpr unsigned int kTableRows = gFormatLookupCount - 1;
// Mode values from here up are refused by IsFormatAllowed before it indexes mAllowed.
constexpr unsigned int kAllowedSlots = 32;

// The version string shared by every buffer of the process.
std::mutex& versionMutex() {
    // A function-local static is built on first use, so buffers constructed during static
    // initialisation of other units find a working mutex and string.
    static std::mutex mutex;
    return mutex;
}
CText& versionString() {
    static CText text;
    return text;
}

bool HasRow(FILEFORMAT_T mode) {
    for (unsigned int row = 0; row < kTableRows; ++row) {
        if (gpFormatLookup[row].format == mode) {
            return true;
        }
    }
    return false;
}

// For other part types the tag plays no role in a search; they are stored with tag 0.
bool IsTagged(CImageBuffer::PART_TYPE_T type) {
    return type == CImageBuffer::PART_FFF || type == CImageBuffer::PART_AFF;
}

// A part of that type; for a tagged type with a tag given, of that tag too.
bool Matches(const CImageBuffer::PART_T& part, CImageBuffer::PART_TYPE_T type, std::optional<std::uint32_t> tag) {
    // Without a tag, the first part of the type matches whatever its tag is.
    return part.type == type && (!IsTagged(type) || !tag || part.tag == *tag);
}

// The pixels of one test image, row by row.
struct PatternSize {
    unsigned int width;
    unsigned int height;
    // Bytes per pixel: 2 for infrared values, 3 for Y, Cb, Cr.
    unsigned int pixelSize;
};

std::uint16_t IrPatternValue(CImageBuffer::TEST_PATTERN_T pattern, unsigned int x, unsigned int y,
                             const PatternSize& size) {
    // The middle half in both directions, with the quarter rounded down: for width 10 the quarter
    // is 2, so x from 2 to 7 is inside. Below a side of 4 the quarter is 0 and the whole side
    // counts as middle.
    const bool inMiddle = x >= size.width / 4 && x < size.width - size.width / 4 && y >= size.height / 4 &&
                          y < size.height - size.height / 4;
    switch (pattern) {
    case CImageBuffer::TEST_PATTERN_IR_GRID:
        // Checkerboard of 16-pixel cells: (0,0) gives 8000, (16,0) gives 12000 and (16,16) gives
        // 8000 again.
        return ((x / 16 + y / 16) % 2) != 0 ? 12000 : 8000;
    case CImageBuffer::TEST_PATTERN_IR_RAMP:
        // Rises by 4 per column and by 1024 per band of 16 rows: x=100, y=40 gives 2048 + 2048 +
        // 400 = 4496. The cast keeps the low 16 bits, so tall images wrap; x=0, y=992 gives 65536,
        // stored as 0.
        return static_cast<std::uint16_t>(2048u + 1024u * (y / 16) + 4u * x);
    case CImageBuffer::TEST_PATTERN_IR_SQUARE:
        return inMiddle ? 12000 : 8000;
    case CImageBuffer::TEST_PATTERN_IR_SQUARE_DARK:
        return inMiddle ? 8000 : 12000;
    default:  // TEST_PATTERN_IR_BLOCKS
        // Constant within blocks of 10 by 10 pixels: x=25, y=30 gives 10000 + 4 + 96 = 10100.
        return static_cast<std::uint16_t>(10000u + 2u * (x / 10) + 32u * (y / 10));
    }
}

// Writes exactly three bytes at pixel, so the caller must step by a pixel size of 3.
void VisualPatternPixel(CImageBuffer::TEST_PATTERN_T pattern, unsigned int x, unsigned int y, unsigned char* pixel) {
    // Y, Cb, Cr.
    static const unsigned char kSquareColours[2][3] = {{235, 128, 128}, {81, 90, 240}};
    switch (pattern) {
    case CImageBuffer::TEST_PATTERN_VISUAL_SQUARES: {
        // The same 16-pixel checkerboard as the infrared grid; the cell at the origin takes the
        // first colour.
        const unsigned char* colour = kSquareColours[(x / 16 + y / 16) % 2];
        std::memcpy(pixel, colour, 3);
        break;
    }
    case CImageBuffer::TEST_PATTERN_VISUAL_BLACK:
        pixel[0] = 0;
        pixel[1] = 128;
        pixel[2] = 128;
        break;
    default:  // TEST_PATTERN_VISUAL_COLOR
        pixel[0] = 49;
        pixel[1] = 109;
        pixel[2] = 184;
        break;
    }
}

}  // namespace

// --- Construction and identity ---------------------------------------------------------------

CImageBuffer::CImageBuffer(unsigned int flags) : mReadFlags(flags) {
    for (unsigned int row = 0; row < kTableRows; ++row) {
        // A later row with the same format overrides an earlier one.
        mAllowed[gpFormatLookup[row].format] = gpFormatLookup[row].defaultAllowed ? 1 : 0;
    }
    // Has to follow the loop, since the name list is derived from mAllowed.
    RebuildSupportedNames();
    std::scoped_lock guard(versionMutex());
    // Only an empty string is filled in, so a text set before this buffer was made survives. An
    // empty text set through SetVersionString lasts until the next buffer is constructed.
    if (versionString().IsEmpty()) {
        versionString() = "Common_fileformat";
    }
}

CImageBuffer::~CImageBuffer() {
    // False, so that a sequence index which a repeated read would keep is destroyed too.
    RemoveParts(false);
}

void CImageBuffer::SetName(const CText& name) {
    mName = name;
    // A name set by hand no longer belongs to a path. Clearing the path also makes the next
    // ReadFile of a real path a fresh one.
    mPath = "";
}

void CImageBuffer::SetPath(const CText& path) {
    mPath = path;
    int separator = path.ReverseFind('\\');
    // The forward slash is tried only when the path has no backslash at all, so in a mixed path
    // the last backslash decides.
    if (separator < 0) {
        separator = path.ReverseFind('/');
    }
    mName = separator < 0 ? path : path.Mid(static_cast<size_t>(separator));
}

void CImageBuffer::SetVersionString(const char* text) {
    std::scoped_lock guard(versionMutex());
    versionString() = text != nullptr ? text : "";
}

CText CImageBuffer::GetVersionString() {
    // Returns a copy taken under the lock, so the caller's text does not change when another
    // thread sets a new one.
    std::scoped_lock guard(versionMutex());
    return versionString();
}

// --- Files --------------------------------------------------------------------------------

unsigned int CImageBuffer::ReadFile(const CText& path, unsigned int index) {
    // A path other than the buffer's is a fresh read; so is one the cached reader was not made
    // for (after a write to another path, the buffer's path need not be the reader's).
    const bool fresh = !mpReader || mPath.Compare(path) != 0 || mReaderPath.Compare(path) != 0;
    // Further images of the same path skip the signature probe and use the reader made for the
    // first one. If the probe fails, the method returns before the parts, the file mode or the
    // cached reader are touched.
    if (fresh) {
        unsigned int status = ERR_OK;
        const FILEFORMAT_T format = CFileFormat::GetFileFormat(path, status);
        if (status != ERR_OK) {
            return status;
        }
        SetFileModeFromRead(format);
        mpReader.reset(CFileFormat::GetFileObject(format, status));
        if (!mpReader) {
            // With no reader left, the next call is fresh again whatever its path; the cleared
            // path keeps the pair consistent.
            mReaderPath = "";
            return status;
        }
        mReaderPath = path;
    }
    // A repeated read keeps the sequence index part, because it describes the same file. For a
    // fresh read it would belong to another file and goes with the rest. The old parts are gone
    // before the reader runs, so a failed read does not bring them back.
    RemoveParts(!fresh);
    const unsigned int status = mpReader->ReadFile(*this, path, index);
    // After a repeated read the buffer already carries this path.
    if (fresh && status == ERR_OK) {
        SetPath(path);
    }
    return status;
}

unsigned int CImageBuffer::ReadBuffer(const char* data, unsigned int size, unsigned int index) {
    unsigned int status = ERR_OK;
    const FILEFORMAT_T format = CFileFormat::GetFileFormat(data, size, status);
    if (status != ERR_OK) {
        return status;
    }
    SetFileModeFromRead(format);
    // A local reader, so the one cached for a file path stays as it is.
    std::unique_ptr<CFileFormat> reader(CFileFormat::GetFileObject(format, status));
    if (!reader) {
        if (format == FILEFORMAT_FFF) {
            delete[] data;  // FFF bytes are ours on every path
        }
        return status;
    }
    RemoveParts(false);
    status = reader->ReadFile(*this, data, size, index);
    if (status == ERR_OK) {
        // Stands in for a path after a successful read from memory. It differs from the path of a
        // file read earlier, so reading that file again counts as fresh and does not keep an index
        // part from this block.
        mPath = "<memory>";
        mName = "<memory>";
    }
    return status;
}

unsigned int CImageBuffer::WriteFile(const CText& path, OVERWRITE_T overwrite) {
    unsigned int status = ERR_OK;
    // The current file mode picks the writer; the path's extension is not looked at.
    std::unique_ptr<CFileFormat> writer(CFileFormat::GetFileObject(mFileMode, status));
    if (!writer) {
        return status;
    }
    status = writer->WriteFile(*this, path, overwrite);
    if (status == ERR_OK) {
        // Moves the buffer to the written path while mReaderPath stays, which is why ReadFile
        // compares both paths.
        SetPath(path);
    }
    return status;
}

unsigned int CImageBuffer::WriteBuffer(char** data, unsigned int& size) {
    // Checked first because the pointer is cleared through it before the writer is made. With no
    // writer for the mode, the caller gets a null array and size 0.
    if (data == nullptr) {
        return ERR_BAD_POINTER;
    }
    *data = nullptr;  // always a new array, whatever the caller's pointer held
    size = 0;
    unsigned int status = ERR_OK;
    std::unique_ptr<CFileFormat> writer(CFileFormat::GetFileObject(mFileMode, status));
    if (!writer) {
        return status;
    }
    return writer->WriteFile(*this, data, size);
}

unsigned int CImageBuffer::GetNoOfImages(const CText& path) {
    unsigned int status = ERR_OK;
    const FILEFORMAT_T format = CFileFormat::GetFileFormat(path, status);
    if (status != ERR_OK) {
        // Zero stands for a file that could not be opened or recognised; the status itself is
        // dropped.
        return 0;
    }
    if (format != FILEFORMAT_FFF) {
        return 1;
    }
    // The cast gives null both when nothing is cached and when the cached reader serves another
    // format. The path must match too, or the count would come from a reader made for another
    // file.
    auto* cached = dynamic_cast<CFFFfileFormat*>(mpReader.get());
    if (cached != nullptr && mReaderPath.Compare(path) == 0) {
        return cached->GetNoOfImages(path, *this);
    }
    // Another file: counted without this buffer's sequence index, which belongs to its own path.
    CFFFfileFormat counter;
    CImageBuffer scratch(mReadFlags);
    return counter.GetNoOfImages(path, scratch);
}

// --- File modes ---------------------------------------------------------------------------

unsigned int CImageBuffer::SetFileMode(FILEFORMAT_T mode) {
    // A mode needs a table row and permission; when refused, the current mode stays as it was.
    if (!HasRow(mode) || !IsFormatAllowed(mode)) {
        return ERR_UNSUPPORTED_TYPE;
    }
    mFileMode = mode;
    return ERR_OK;
}

unsigned int CImageBuffer::SetFileMode(const char* name) {
    if (name != nullptr) {
        for (unsigned int row = 0; row < kTableRows; ++row) {
            if (std::strcmp(gpFormatLookup[row].name, name) == 0) {
                // Only the row's format is kept, not its name. Choosing "FFF_append" stores
                // FILEFORMAT_FFF, and GetFileMode then answers "FFF", the first row of that
                // format. The call also applies the permission check.
                return SetFileMode(gpFormatLookup[row].format);
            }
        }
    }
    return ERR_LOOKUP_FAILED;
}

unsigned int CImageBuffer::GetFileMode(const char** name) const {
    for (unsigned int row = 0; row < kTableRows; ++row) {
        if (gpFormatLookup[row].format == mFileMode) {
            if (name != nullptr) {
                *name = gpFormatLookup[row].name;
            }
            return ERR_OK;
        }
    }
    if (name != nullptr) {
        *name = nullptr;
    }
    return ERR_NOT_FOUND;
}

const char* CImageBuffer::GetFileModeName(FILEFORMAT_T mode) {
    for (unsigned int row = 0; row < kTableRows; ++row) {
        if (gpFormatLookup[row].format == mode) {
            return gpFormatLookup[row].name;
        }
    }
    return "Unknown";
}

unsigned int CImageBuffer::AllowRadiometricFormats(bool allow) {
    for (unsigned int row = 0; row < kTableRows; ++row) {
        if (gpFormatLookup[row].radiometric) {
            // Permission is held per format, not per row, so one radiometric row switches all
            // names that share its format. Formats without such a row keep their setting.
            mAllowed[gpFormatLookup[row].format] = allow ? 1 : 0;
        }
    }
    RebuildSupportedNames();
    return ERR_OK;
}

unsigned int CImageBuffer::AllowFormat(FILEFORMAT_T mode, bool allow) {
    if (!HasRow(mode)) {
        return ERR_LOOKUP_FAILED;
    }
    // The current file mode is not reconsidered: a mode chosen earlier stays set after being
    // disallowed here, and only the next SetFileMode is refused.
    mAllowed[mode] = allow ? 1 : 0;
    RebuildSupportedNames();
    return ERR_OK;
}

bool CImageBuffer::IsFormatAllowed(FILEFORMAT_T mode) const {
    // The range test comes first so that a large mode value never indexes the array.
    return mode < kAllowedSlots && mAllowed[mode] != 0;
}

unsigned int CImageBuffer::GetSupportedFileModes(const char* const** names) const {
    // The caller gets the buffer's own null-terminated array, not a copy. It must not be freed,
    // ends with the buffer, and its entries change when a permission changes.
    if (names == nullptr) {
        return ERR_BAD_POINTER;
    }
    *names = mSupported;
    return ERR_OK;
}

void CImageBuffer::RebuildSupportedNames() {
    unsigned int slot = 0;
    for (unsigned int row = 0; row < kTableRows; ++row) {
        if (mAllowed[gpFormatLookup[row].format] != 0) {
            // An allowed format lists the name of each of its rows: with FILEFORMAT_FFF allowed,
            // "FFF", "FFF_seq" and "FFF_append" all appear.
            mSupported[slot++] = gpFormatLookup[row].name;
        }
    }
    // At most kTableRows names were written, one less than the array is walked to here, so at
    // least one null remains as terminator. The loop also wipes names left from a longer earlier
    // list.
    while (slot < gFormatLookupCount) {
        mSupported[slot++] = nullptr;
    }
}

// --- Adding parts -------------------------------------------------------------------------

unsigned int CImageBuffer::AddPart(FFF_TAG_MAIN_T tag, unsigned short subtag, const unsigned char* data,
                                   unsigned int size, unsigned int revision, CResourceValue::COPY_TYPE_T copy,
                                   PART_FREE_FUNC_T freeFunc, WRITE_HINT_T hint) {
    return AppendValue(PART_FFF, tag, subtag, data, size, revision, copy, freeFunc, hint);
}

unsigned int CImageBuffer::AddPart(AFF_TAG_MAIN_T tag, unsigned short subtag, const unsigned char* data,
                                   unsigned int size, unsigned int revision, CResourceValue::COPY_TYPE_T copy,
                                   PART_FREE_FUNC_T freeFunc, WRITE_HINT_T hint) {
    return AppendValue(PART_AFF, tag, subtag, data, size, revision, copy, freeFunc, hint);
}

unsigned int CImageBuffer::AddPart(PART_TYPE_T type, const unsigned char* data, unsigned int size,
                                   unsigned int revision, CResourceValue::COPY_TYPE_T copy,
                                   PART_FREE_FUNC_T freeFunc, WRITE_HINT_T hint) {
    return AppendValue(type, 0, 0, data, size, revision, copy, freeFunc, hint);
}

unsigned int CImageBuffer::AddPart(PART_TYPE_T type, const CResourceValue& value) {
    try {
        auto copy = std::make_unique<CResourceValue>(value);
        // The new expression obtains its memory before its initialisers are evaluated (C++17), so
        // if that allocation throws, the copied value is still held by the unique_ptr and is
        // freed.
        Append(new PART_T{type, 0, 0, 1, WRITE_HINT_NONE, copy.release(), nullptr, nullptr});
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_OK;
}

unsigned int CImageBuffer::AddPart(PART_T* part) {
    if (part == nullptr) {
        return ERR_BAD_POINTER;
    }
    // The list takes the node itself and later deletes it, so it must come from new and must not
    // be in a list already. Clearing the link keeps the new tail from dragging in foreign nodes.
    part->next = nullptr;
    Append(part);
    return ERR_OK;
}

unsigned int CImageBuffer::AppendValue(PART_TYPE_T type, std::uint32_t tag, unsigned short subtag,
                                       const unsigned char* data, unsigned int size, unsigned int revision,
                                       CResourceValue::COPY_TYPE_T copy, PART_FREE_FUNC_T freeFunc,
                                       WRITE_HINT_T hint) {
    // Null data is accepted with size 0 and gives a part with an empty value.
    if (data == nullptr && size != 0) {
        return ERR_BAD_POINTER;
    }
    try {
        // Everything that can fail is made before the value takes an adopted buffer, so a
        // failure leaves that buffer with the caller.
        auto part = std::make_unique<PART_T>(PART_T{type, tag, subtag, 1, hint, nullptr, freeFunc, nullptr});
        auto value = std::make_unique<CResourceValue>(nullptr, 0, CResourceValue::COPY_TYPE_COPY,
                                                      CResourceValue::VALUE_HINT_NONE, revision);
        // A value that refuses the bytes (an unknown copy type) leaves them with the caller.
        if (size != 0 && value->Set(reinterpret_cast<const char*>(data), size, copy, revision) != ERR_OK) {
            return ERR_OUT_OF_MEMORY;
        }
        // From here on only pointers are assigned, so nothing can throw once the value has taken
        // the bytes.
        part->value = value.release();
        Append(part.release());
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ERR_OK;
}

void CImageBuffer::Append(PART_T* part) {
    // mpFirst and mpLast are either both null or both set. The part's next must already be null,
    // since it becomes the tail.
    if (mpLast == nullptr) {
        mpFirst = part;
    } else {
        mpLast->next = part;
    }
    mpLast = part;
}

// --- Counting and index access ------------------------------------------------------------

unsigned int CImageBuffer::GetNumParts() const {
    unsigned int count = 0;
    for (const PART_T* part = mpFirst; part != nullptr; part = part->next) {
        // Hidden parts are left out, so the count matches the index range GetPartByIndex accepts.
        count += part->visible != 0 ? 1 : 0;
    }
    return count;
}

unsigned int CImageBuffer::GetPartsSize() const {
    unsigned int size = 0;
    for (const PART_T* part = mpFirst; part != nullptr; part = part->next) {
        if (part->visible != 0 && part->value != nullptr) {
            size += part->value->GetSize();
        }
    }
    return size;
}

CImageBuffer::PART_T* CImageBuffer::GetPartByIndex(unsigned int index, PART_T** previous) const {
    PART_T* before = nullptr;
    unsigned int seen = 0;
    for (PART_T* part = mpFirst; part != nullptr; before = part, part = part->next) {
        if (part->visible == 0) {
            continue;
        }
        // Indices run over visible parts only, so hiding a part shifts the later ones down. The
        // predecessor handed back is the real neighbour, hidden or not, because Unlink needs it:
        // with A, hidden B and C, index 1 gives C with B before it.
        if (seen++ == index) {
            if (previous != nullptr) {
                *previous = before;
            }
            return part;
        }
    }
    // Past the end, the tail is reported as predecessor, or null for an empty list.
    if (previous != nullptr) {
        *previous = mpLast;
    }
    return nullptr;
}

unsigned int CImageBuffer::GetPartValue(unsigned int index, CResourceValue** value) const {
    const PART_T* part = GetPartByIndex(index, nullptr);
    if (part == nullptr) {
        return ERR_BAD_POINTER;
    }
    // The value stays owned by the part; the pointer is valid until the part is removed with its
    // value.
    if (value != nullptr) {
        *value = part->value;
    }
    return ERR_OK;
}

CImageBuffer::PART_TYPE_T CImageBuffer::GetPartType(unsigned int index) const {
    const PART_T* part = GetPartByIndex(index, nullptr);
    return part != nullptr ? part->type : PART_NONE;
}

std::uint32_t CImageBuffer::GetPartTag(unsigned int index) const {
    const PART_T* part = GetPartByIndex(index, nullptr);
    // Answers 0 for an AFF part as well as for a missing index, so the type has to be asked
    // separately to tell these apart.
    return part != nullptr && part->type == PART_FFF ? part->tag : 0;
}

unsigned short CImageBuffer::GetPartSubtag(unsigned int index) const {
    const PART_T* part = GetPartByIndex(index, nullptr);
    return part != nullptr ? part->subtag : 0;
}

CImageBuffer::WRITE_HINT_T CImageBuffer::GetPartHint(unsigned int index) const {
    const PART_T* part = GetPartByIndex(index, nullptr);
    return part != nullptr ? part->hint : WRITE_HINT_NONE;
}

// --- Keyed access -------------------------------------------------------------------------

CImageBuffer::PART_T* CImageBuffer::FindFirst(PART_TYPE_T type, std::optional<std::uint32_t> tag,
                                              PART_T** previous) const {
    PART_T* before = nullptr;
    for (PART_T* part = mpFirst; part != nullptr; before = part, part = part->next) {
        // Hidden parts match too, so callers have to test visibility themselves. When nothing
        // matches, *previous is left unwritten.
        if (Matches(*part, type, tag)) {
            if (previous != nullptr) {
                *previous = before;
            }
            return part;
        }
    }
    return nullptr;
}

unsigned int CImageBuffer::GetKeyedValue(PART_TYPE_T type, std::optional<std::uint32_t> tag, CResourceValue** value,
                                         unsigned short* subtag) const {
    // An empty list has its own status, distinct from the one for a missing or hidden part.
    if (mpFirst == nullptr) {
        return ERR_BAD_POINTER;
    }
    const PART_T* part = FindFirst(type, tag, nullptr);
    // Only the first match counts: when it is hidden, a later visible part with the same key is
    // not found.
    if (part == nullptr || part->visible == 0) {
        return ERR_BAD_PARAMETER;
    }
    if (value != nullptr) {
        *value = part->value;
    }
    if (subtag != nullptr) {
        *subtag = part->subtag;
    }
    return ERR_OK;
}

unsigned int CImageBuffer::GetPartValue(PART_TYPE_T type, CResourceValue** value) const {
    return GetKeyedValue(type, std::nullopt, value, nullptr);
}

unsigned int CImageBuffer::GetPartValue(FFF_TAG_MAIN_T tag, CResourceValue** value, unsigned short* subtag) const {
    return GetKeyedValue(PART_FFF, tag, value, subtag);
}

unsigned int CImageBuffer::GetPartValue(AFF_TAG_MAIN_T tag, CResourceValue** value) const {
    return GetKeyedValue(PART_AFF, tag, value, nullptr);
}

unsigned int CImageBuffer::IterateFrom(PART_T* start, FFF_TAG_MAIN_T tag, CResourceValue** value) {
    for (PART_T* part = start; part != nullptr; part = part->next) {
        if (!Matches(*part, PART_FFF, tag)) {
            continue;
        }
        // A hidden match ends the walk instead of being skipped. The cursor has not moved, so
        // GetNextPartValue stops at the same part again until it is shown or removed.
        if (part->visible == 0) {
            return ERR_BAD_PARAMETER;
        }
        // The buffer has one cursor for all tags, so interleaving walks over two tags makes each
        // continue from where the other stopped. A failed search leaves it in place.
        mpCursor = part;
        if (value != nullptr) {
            *value = part->value;
        }
        return ERR_OK;
    }
    return ERR_BAD_PARAMETER;
}

unsigned int CImageBuffer::GetFirstPartValue(FFF_TAG_MAIN_T tag, CResourceValue** value) {
    return IterateFrom(mpFirst, tag, value);
}

unsigned int CImageBuffer::GetNextPartValue(FFF_TAG_MAIN_T tag, CResourceValue** value) {
    // Without a cursor the search starts at the head, so the first call works like
    // GetFirstPartValue.
    return IterateFrom(mpCursor != nullptr ? mpCursor->next : mpFirst, tag, value);
}

unsigned int CImageBuffer::SetVisible(FFF_TAG_MAIN_T tag, bool visible) {
    for (PART_T* part = mpFirst; part != nullptr; part = part->next) {
        if (part->tag == tag) {
            part->visible = visible ? 1 : 0;
            break;
        }
    }
    return ERR_OK;
}

unsigned int CImageBuffer::SetVisible(PART_TYPE_T type, bool visible) {
    for (PART_T* part = mpFirst; part != nullptr; part = part->next) {
        // Touches only the first part of the type, the same one an untagged keyed search finds. A
        // type with no part still reports success.
        if (part->type == type) {
            part->visible = visible ? 1 : 0;
            break;
        }
    }
    return ERR_OK;
}

// --- Desired pixel properties -------------------------------------------------------------

unsigned int CImageBuffer::SetDesiredPixelProperties(PART_TYPE_T type, const PIXEL_PROPERTIES_T& properties) {
    // The type indexes the array directly, so it is checked first; nothing is stored on refusal.
    if (type >= kPartTypeCount) {
        return ERR_BAD_PARAMETER;
    }
    // AddTestPattern takes the size of a visual pattern from the rectangle stored for
    // PART_VISUAL_IMAGE.
    mTypeProperties[type] = properties;
    return ERR_OK;
}

unsigned int CImageBuffer::SetDesiredPixelProperties(FFF_TAG_MAIN_T tag, const PIXEL_PROPERTIES_T& properties) {
    if (tag >= kFffTagCount) {
        return ERR_BAD_PARAMETER;
    }
    // The entry for FFF_TAG_PIXELS also sizes the infrared test patterns.
    mTagProperties[tag] = properties;
    return ERR_OK;
}

unsigned int CImageBuffer::GetDesiredPixelProperties(PART_TYPE_T type, PIXEL_PROPERTIES_T& properties) const {
    if (type >= kPartTypeCount) {
        // The output is reset to defaults on failure, so the caller does not go on with old
        // values.
        properties = PIXEL_PROPERTIES_T();
        return ERR_BAD_PARAMETER;
    }
    properties = mTypeProperties[type];
    return ERR_OK;
}

unsigned int CImageBuffer::GetDesiredPixelProperties(FFF_TAG_MAIN_T tag, PIXEL_PROPERTIES_T& properties) const {
    if (tag >= kFffTagCount) {
        properties = PIXEL_PROPERTIES_T();
        return ERR_BAD_PARAMETER;
    }
    properties = mTagProperties[tag];
    return ERR_OK;
}

// --- Removal ------------------------------------------------------------------------------

void CImageBuffer::Destroy(PART_T* part, bool freeValue) {
    // Runs before the delete, while the value still exists, and also when freeValue is false. In
    // that case the value outlives its part and belongs to whoever holds the pointer.
    if (part->freeFunc != nullptr) {
        part->freeFunc(part->value);
    }
    if (freeValue) {
        delete part->value;
    }
    delete part;
}

void CImageBuffer::Unlink(PART_T* part, PART_T* previous) {
    // The predecessor must be the part's real neighbour, or null for the head; the callers make
    // sure of it.
    if (previous == nullptr) {
        mpFirst = part->next;
    } else {
        previous->next = part->next;
    }
    if (mpLast == part) {
        mpLast = previous;
    }
    // Stepping back lets a walk continue after removing its current part: GetNextPartValue goes on
    // with previous->next, the removed part's old successor. If the head is removed the cursor
    // becomes null, and the search starts at the new head, which is that same successor.
    if (mpCursor == part) {
        mpCursor = previous;
    }
    part->next = nullptr;
}

unsigned int CImageBuffer::RemovePart(unsigned int index, bool freeValue) {
    PART_T* previous = nullptr;
    PART_T* part = GetPartByIndex(index, &previous);
    // An index beyond the visible parts changes nothing and still reports success, unlike removal
    // by key.
    if (part != nullptr) {
        // Unlinking comes first because it reads the part's next, which Destroy frees.
        Unlink(part, previous);
        Destroy(part, freeValue);
    }
    return ERR_OK;
}

unsigned int CImageBuffer::RemoveKeyed(PART_TYPE_T type, std::optional<std::uint32_t> tag, bool freeValue) {
    // Removing by key from an empty list succeeds, while a missing or hidden part in a filled list
    // is an error.
    if (mpFirst == nullptr) {
        return ERR_OK;
    }
    PART_T* previous = nullptr;
    PART_T* part = FindFirst(type, tag, &previous);
    if (part == nullptr || part->visible == 0) {
        return ERR_BAD_PARAMETER;
    }
    Unlink(part, previous);
    Destroy(part, freeValue);
    return ERR_OK;
}

unsigned int CImageBuffer::RemovePart(FFF_TAG_MAIN_T tag, bool freeValue) {
    return RemoveKeyed(PART_FFF, tag, freeValue);
}

unsigned int CImageBuffer::RemovePart(AFF_TAG_MAIN_T tag, bool freeValue) {
    return RemoveKeyed(PART_AFF, tag, freeValue);
}

unsigned int CImageBuffer::RemovePart(PART_TYPE_T type, bool freeValue) {
    return RemoveKeyed(type, std::nullopt, freeValue);
}

unsigned int CImageBuffer::RemovePart(PART_T* part, PART_T* previous, bool freeValue) {
    if (part == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    // Confirms that the pair really are neighbours in this list before any pointer is rewritten.
    // previous is dereferenced, so a non-null one must still be alive.
    const bool linked = previous == nullptr ? mpFirst == part : previous->next == part;
    if (!linked) {
        return ERR_BAD_PARAMETER;
    }
    Unlink(part, previous);
    Destroy(part, freeValue);
    return ERR_OK;
}

unsigned int CImageBuffer::RemoveParts(bool keepSequenceIndex) {
    PART_T* kept = nullptr;
    PART_T* part = mpFirst;
    while (part != nullptr) {
        // Saved before the part is deleted or its link cleared.
        PART_T* next = part->next;
        // Only the first sequence index survives; further ones are destroyed with the other parts.
        if (keepSequenceIndex && kept == nullptr && part->type == PART_SEQUENCE_INDEX) {
            kept = part;
            kept->next = nullptr;
        } else {
            Destroy(part, true);
        }
        part = next;
    }
    mpFirst = kept;
    mpLast = kept;
    // The cursor may point at a destroyed part, so the next walk has to begin at the head.
    mpCursor = nullptr;
    return ERR_OK;
}

// --- Test patterns ------------------------------------------------------------------------

unsigned int CImageBuffer::AddTestPattern(TEST_PATTERN_T pattern) {
    if (pattern > TEST_PATTERN_VISUAL_COLOR) {
        return ERR_BAD_PARAMETER;
    }
    // Relies on the enum order: infrared patterns up to TEST_PATTERN_IR_BLOCKS, then the visual
    // ones up to TEST_PATTERN_VISUAL_COLOR.
    const bool infrared = pattern <= TEST_PATTERN_IR_BLOCKS;
    const CVrexRect& rect = infrared ? mTagProperties[FFF_TAG_PIXELS].rect : mTypeProperties[PART_VISUAL_IMAGE].rect;
    const long long width = rect.Width();
    const long long height = rect.Height();
    constexpr long long kMaxSide = std::numeric_limits<std::uint16_t>::max();
    // The header stores the sides in 16 bits, so 65535 is the largest that fits. The lower bound
    // keeps width - 1 and height - 1 from wrapping below zero.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return ERR_OUT_OF_RANGE;
    }
    const PatternSize size{static_cast<unsigned int>(width), static_cast<unsigned int>(height), infrared ? 2u : 3u};
    const unsigned long long bytes =
        sizeof(GEOMETRIC_INFO_T) + static_cast<unsigned long long>(size.width) * size.height * size.pixelSize;
    // The sum is made in 64 bits because sides within range can still be too large together: 65535
    // x 65535 x 3 is about 12.9 billion, while a part's size is a 32-bit number.
    if (bytes > std::numeric_limits<unsigned int>::max()) {
        return ERR_OUT_OF_RANGE;
    }
    std::unique_ptr<unsigned char[]> block;
    try {
        block.reset(new unsigned char[bytes]());
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    GEOMETRIC_INFO_T header{};
    header.pixelSize = static_cast<std::uint16_t>(size.pixelSize);
    header.imageWidth = static_cast<std::uint16_t>(size.width);
    header.imageHeight = static_cast<std::uint16_t>(size.height);
    // Inclusive coordinates: a width of 640 gives 639.
    header.lastValidX = static_cast<std::uint16_t>(size.width - 1);
    header.lastValidY = static_cast<std::uint16_t>(size.height - 1);
    std::memcpy(block.get(), &header, sizeof(header));
    unsigned char* pixel = block.get() + sizeof(header);
    for (unsigned int y = 0; y < size.height; ++y) {
        // Rows follow each other without padding, so pixel simply runs on across row ends.
        for (unsigned int x = 0; x < size.width; ++x, pixel += size.pixelSize) {
            if (infrared) {
                const std::uint16_t value = IrPatternValue(pattern, x, y, size);
                // Copied as bytes because the block is a plain byte array; the value keeps the
                // machine's byte order.
                std::memcpy(pixel, &value, sizeof(value));
            } else {
                VisualPatternPixel(pattern, x, y, pixel);
            }
        }
    }
    // The value adopts the block instead of copying it. If adding fails, AppendValue leaves the
    // bytes with this method, and the unique_ptr frees them on return.
    const unsigned int status =
        infrared ? AddPart(FFF_TAG_PIXELS, 1, block.get(), static_cast<unsigned int>(bytes), 100,
                           CResourceValue::COPY_TYPE_ADOPT, nullptr, WRITE_HINT_NONE)
                 : AddPart(PART_VISUAL_IMAGE, block.get(), static_cast<unsigned int>(bytes), 100,
                           CResourceValue::COPY_TYPE_ADOPT, nullptr, WRITE_HINT_NONE);
    if (status != ERR_OK) {
        return status;
    }
    block.release();  // the part's value owns it now
    // Set directly, without the permission check of SetFileMode, so the mode fits the new part
    // even when that format is not allowed.
    mFileMode = infrared ? FILEFORMAT_FFF : FILEFORMAT_JPEG_NO_IR;
    return ERR_OK;
}

}  // namespace VREX
