#pragma once
// The image buffer: one image between a file and the system image, as an ordered list of
// parts. A reader turns a file into parts, a writer turns the parts back into a file of the
// buffer's file mode, and the system image takes its records from the list and gives them
// back. A part is an FFF record (keyed by tag and subtag), an AFF record (keyed by tag), or a
// non-file item keyed by its part type (decoded visual image, EXIF record, JPEG quality, ...).
//
// Every part holds its bytes in a transparent resource value that the buffer owns, unless a
// removal is told to leave the value to the caller. Invisible parts are skipped by every
// index, count, size and lookup operation. Besides the parts the buffer carries what a reader
// is to deliver (desired pixel properties), which file modes a writer may produce, and a
// process-wide version string.
//
// Operations return 32-bit status codes (0 for success). One thread uses a buffer at a time;
// the version string and the file-mode table are shared by the process and safe to read from
// any thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "legacy/fileformats/FffTags.h"
#include "legacy/fileformats/FileFormatTypes.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

class CFileFormat;

class CImageBuffer {
public:
    // What a part is.
    enum PART_TYPE_T : unsigned int {
        PART_NONE = 0,
        PART_FFF = 1,                    // one FFF record; revision = its record version
        PART_FFF_TAG_LIST = 2,           // the 16-bit tags of the FFF index, in index order
        PART_VISUAL_IMAGE = 3,           // geometric header and pixels, visual images as YCbCr
        PART_PRECOMPRESSED_IMAGE = 4,    // geometric header and bytes the JPEG writer copies
        PART_JPEG_COEFFICIENTS = 5,      // address of a JPEG decompressor holding coefficients
        PART_EXIF = 6,                   // the EXIF record (_exif_data_t), revision 102
        PART_JPEG_QUALITY = 7,           // an integer value: JPEG quality 1 to 100
        PART_THUMBNAIL = 8,              // geometric header and RGB pixels of the EXIF thumbnail
        PART_THUMBNAIL_COEFFICIENTS = 9, // as PART_JPEG_COEFFICIENTS, for the thumbnail
        PART_RESCALE = 10,               // scale (double), x and y offset (int32) of a read
        PART_AFF = 11,                   // one AFF record
        PART_AFF_TAG_LIST = 12,          // the 16-bit tags of an AFF file
        PART_FILE_IMAGE = 13,            // a whole FFF file image read from memory
        PART_JPEGLS_NEAR = 14,           // an integer: allowed JPEG-LS error of one write
        PART_EMBEDDED_EXIF = 15,         // EXIF of the JPEG holding an FFF's visual pixels
        PART_SEQUENCE_INDEX = 16,        // the image index of a multi-image FFF file
    };
    static constexpr unsigned int kPartTypeCount = 17;  // desired properties by part type
    static constexpr unsigned int kFffTagCount = 63;    // desired properties by FFF tag

    // How the FFF writer is to store a part; kept and handed back unchanged here.
    enum WRITE_HINT_T : unsigned int {
        WRITE_HINT_NONE = 0,
    };

    // Bits of the read flags given at construction.
    enum READ_FLAGS_T : unsigned int {
        READ_FFF_PARTS = 0x2,
        READ_TAG_LIST = 0x4,
        READ_MAIN_IMAGE = 0x8,
        READ_EXIF = 0x40,
        READ_THUMBNAIL = 0x100,
        READ_AFF_PARTS = 0x800,
        READ_AFF_TAG_LIST = 0x1000,
        READ_VISUAL_ALWAYS = 0x10000,
    };
    // The flags of the scratch buffers used for pixel coding.
    static constexpr unsigned int kScratchFlags = 74;

    // Test images for displays and writers (AddTestPattern).
    enum TEST_PATTERN_T : unsigned int {
        TEST_PATTERN_IR_GRID = 0,         // infrared: a grid of squares
        TEST_PATTERN_IR_RAMP = 1,         // infrared: a ramp
        TEST_PATTERN_IR_SQUARE = 2,       // infrared: a bright middle square
        TEST_PATTERN_IR_SQUARE_DARK = 3,  // infrared: a dark middle square
        TEST_PATTERN_IR_BLOCKS = 4,       // infrared: 10 x 10 blocks
        TEST_PATTERN_VISUAL_SQUARES = 5,  // visual: squares
        TEST_PATTERN_VISUAL_BLACK = 6,    // visual: black
        TEST_PATTERN_VISUAL_COLOR = 7,    // visual: one colour
    };

    // Called with a part's value when the part is removed or the buffer destroyed, before the
    // value is deleted; lets the bytes' real owner release them. It reads the value only.
    typedef void (*PART_FREE_FUNC_T)(const CResourceValue* value);

    // One node of the list.
    struct PART_T {
        PART_TYPE_T type;
        std::uint32_t tag;           // FFF tag for PART_FFF, AFF tag for PART_AFF, else 0
        std::uint16_t subtag;        // FFF subtag; 0 when not FFF
        std::uint8_t visible;        // 1 when added
        WRITE_HINT_T hint;
        CResourceValue* value;       // transparent; owned by the buffer
        PART_FREE_FUNC_T freeFunc;   // may be null
        PART_T* next;
    };

    // What a reader should deliver for one kind of pixel part.
    struct PIXEL_PROPERTIES_T {
        CVrexRect rect;              // wanted size; empty means the file's own size
        bool upscale = false;        // use the rect's size even when larger than the file's
        bool exactScaling = false;   // JPEG: rescale exactly instead of by powers of two
        bool keepCoefficients = false;  // deliver compressed data instead of pixels
    };

    // The bytes of a PART_RESCALE part: how a reader placed the file's picture in the one it
    // delivered.
    struct RESCALE_T {
        double scale;           // delivered pixels per pixel of the file
        std::int32_t xOffset;   // where the file picture's origin lies in the delivered one,
        std::int32_t yOffset;   // negative where it was cropped
    };

    explicit CImageBuffer(unsigned int flags);
    ~CImageBuffer();
    CImageBuffer(const CImageBuffer&) = delete;
    CImageBuffer& operator=(const CImageBuffer&) = delete;

    // Identity. SetName clears the path.
    void SetName(const CText& name);
    CText GetName() const { return mName; }
    CText GetPath() const { return mPath; }
    unsigned int GetReadFlags() const { return mReadFlags; }
    void SetUseChecksums(bool use) { mUseChecksums = use; }
    bool GetUseChecksums() const { return mUseChecksums; }
    static void SetVersionString(const char* text);
    static CText GetVersionString();

    // Files and memory images, through the format object of the detected format or of the
    // current file mode (CFileFormat). Return the format object's status, or the detection's.
    //
    // Reads image `index` of the file (an FFF sequence: 0 the first, 0xFFFFFFFF the one after
    // the image read last). A new path is detected, sets the file mode to the detected format
    // and gets a new reader; reading the same path again reuses the reader and keeps the
    // PART_SEQUENCE_INDEX, so that a sequence is walked image by image. On success of a read
    // of a new path, path and name are set from it.
    unsigned int ReadFile(const CText& path, unsigned int index);
    // Reads a file image held in memory; path and name become "<memory>" on success. When the
    // bytes are FFF (detected as FILEFORMAT_FFF), they must come from new[] and the buffer
    // takes them over whatever the result, keeping them as PART_FILE_IMAGE; the records refer
    // into them. Bytes of other formats are read during the call and stay the caller's, as do
    // bytes whose format cannot be detected.
    unsigned int ReadBuffer(const char* data, unsigned int size, unsigned int index);
    // Writes the parts in the current file mode; on success path and name are set from path.
    unsigned int WriteFile(const CText& path, OVERWRITE_T overwrite);
    // Writes into a new array (new[]; the caller frees it with delete[]).
    unsigned int WriteBuffer(char** data, unsigned int& size);
    // Images in the file: 0 when its format cannot be detected, the image count for an FFF
    // file, 1 for any other format. For the path this buffer last read, the reader and the
    // PART_SEQUENCE_INDEX of that read are used; another path is counted apart from them.
    unsigned int GetNoOfImages(const CText& path);
    // For readers: sets the mode the file was read as, without the allowed-mode check (a
    // refined mode such as 7 has no table row, and most modes are not allowed on a new buffer).
    void SetFileModeFromRead(FILEFORMAT_T mode) { mFileMode = mode; }

    // File modes: the mode must name a row of the file-mode table and be allowed, else
    // 0x64060002; an unknown name gives 0x640D0002.
    unsigned int SetFileMode(FILEFORMAT_T mode);
    unsigned int SetFileMode(const char* name);
    FILEFORMAT_T GetFileMode() const { return mFileMode; }
    // The name of the first row with the current mode; 0x640D0000 (and null) when none. The
    // names are the file-mode table's string literals, handed out read-only: a writable pointer
    // would let a caller write into read-only storage.
    unsigned int GetFileMode(const char** name) const;
    // The first row's name for the mode, "Unknown" when no row has it.
    static const char* GetFileModeName(FILEFORMAT_T mode);
    unsigned int AllowRadiometricFormats(bool allow);
    // 0x640D0002 when no row has the mode.
    unsigned int AllowFormat(FILEFORMAT_T mode, bool allow);
    bool IsFormatAllowed(FILEFORMAT_T mode) const;
    // The buffer's own null-terminated list of the names of all allowed rows, in table order;
    // read-only, as the list belongs to the buffer and the names are the table's literals.
    unsigned int GetSupportedFileModes(const char* const** names) const;

    // Adding parts. Each appends a visible part whose value holds the bytes as the copy type
    // says (reference, copy, or take over a new[] buffer). Null data with a non-zero size is
    // refused with 0x64070002; a value that cannot be made gives 0x64040000. A refused part
    // leaves the list unchanged, and a buffer to take over stays the caller's.
    unsigned int AddPart(FFF_TAG_MAIN_T tag, unsigned short subtag, const unsigned char* data,
                         unsigned int size, unsigned int revision, CResourceValue::COPY_TYPE_T copy,
                         PART_FREE_FUNC_T freeFunc, WRITE_HINT_T hint);
    unsigned int AddPart(AFF_TAG_MAIN_T tag, unsigned short subtag, const unsigned char* data,
                         unsigned int size, unsigned int revision, CResourceValue::COPY_TYPE_T copy,
                         PART_FREE_FUNC_T freeFunc, WRITE_HINT_T hint);
    unsigned int AddPart(PART_TYPE_T type, const unsigned char* data, unsigned int size,
                         unsigned int revision, CResourceValue::COPY_TYPE_T copy,
                         PART_FREE_FUNC_T freeFunc, WRITE_HINT_T hint);
    // A part holding a copy of the value (no callback, hint 0).
    unsigned int AddPart(PART_TYPE_T type, const CResourceValue& value);
    // Appends a node made by the caller with new, taking it over (0x64070002 for null).
    unsigned int AddPart(PART_T* part);

    // Counting and index access; indexes count visible parts only.
    unsigned int GetNumParts() const;
    unsigned int GetPartsSize() const;
    // 0x64070002 for an empty list or an index past the last visible part.
    unsigned int GetPartValue(unsigned int index, CResourceValue** value) const;
    // The part (null out of range) and the node before it (null for the first node, the last
    // node when out of range).
    PART_T* GetPartByIndex(unsigned int index, PART_T** previous) const;
    // The head of the list, hidden parts included (null for an empty list).
    const PART_T* GetFirstPart() const { return mpFirst; }
    // 0 out of range (GetPartTag also for a part that is not PART_FFF).
    PART_TYPE_T GetPartType(unsigned int index) const;
    std::uint32_t GetPartTag(unsigned int index) const;
    unsigned short GetPartSubtag(unsigned int index) const;
    WRITE_HINT_T GetPartHint(unsigned int index) const;

    // Keyed access: the first part in list order with the key. 0x64070002 for an empty list,
    // 0x64070001 when there is none or the first match is invisible.
    unsigned int GetPartValue(PART_TYPE_T type, CResourceValue** value) const;
    unsigned int GetPartValue(FFF_TAG_MAIN_T tag, CResourceValue** value,
                              unsigned short* subtag = nullptr) const;
    unsigned int GetPartValue(AFF_TAG_MAIN_T tag, CResourceValue** value) const;

    // Iteration over the FFF records of one tag, with the buffer's cursor (one iteration at a
    // time). 0x64070001 when none is left or the next match is invisible.
    unsigned int GetFirstPartValue(FFF_TAG_MAIN_T tag, CResourceValue** value);
    unsigned int GetNextPartValue(FFF_TAG_MAIN_T tag, CResourceValue** value);

    // Visibility of the first part whose tag field (whatever its type), or whose type,
    // matches. 0 also when nothing matched.
    unsigned int SetVisible(FFF_TAG_MAIN_T tag, bool visible);
    unsigned int SetVisible(PART_TYPE_T type, bool visible);

    // What a reader is to deliver; part types above 16 and FFF tags above 62 are refused
    // with 0x64070001 (and read back as empty properties).
    unsigned int SetDesiredPixelProperties(PART_TYPE_T type, const PIXEL_PROPERTIES_T& properties);
    unsigned int SetDesiredPixelProperties(FFF_TAG_MAIN_T tag, const PIXEL_PROPERTIES_T& properties);
    unsigned int GetDesiredPixelProperties(PART_TYPE_T type, PIXEL_PROPERTIES_T& properties) const;
    unsigned int GetDesiredPixelProperties(FFF_TAG_MAIN_T tag, PIXEL_PROPERTIES_T& properties) const;

    // Removal: the free callback is called with the value, the value is deleted when
    // freeValue is set (else it becomes the caller's), the node is freed. A part under the
    // iteration cursor moves the cursor to its predecessor.
    // The index-th visible part; 0 also when there is none.
    unsigned int RemovePart(unsigned int index, bool freeValue);
    // The first match; 0x64070001 when there is none or it is invisible, 0 for an empty list.
    unsigned int RemovePart(FFF_TAG_MAIN_T tag, bool freeValue);
    unsigned int RemovePart(AFF_TAG_MAIN_T tag, bool freeValue);
    unsigned int RemovePart(PART_TYPE_T type, bool freeValue);
    // A part whose predecessor the caller knows (GetPartByIndex); 0x64070001 when previous
    // is not the node before part.
    unsigned int RemovePart(PART_T* part, PART_T* previous, bool freeValue);
    // Removes every part; with keepSequenceIndex the PART_SEQUENCE_INDEX part stays.
    unsigned int RemoveParts(bool keepSequenceIndex);

    // Adds a test image of the size of the desired rect of FFF tag 1 (infrared patterns) or
    // of PART_VISUAL_IMAGE (visual patterns). 0x64070001 for an unknown pattern, 0x64070003
    // for a size outside 1 to 65535 or a block too large for 32 bits.
    unsigned int AddTestPattern(TEST_PATTERN_T pattern);

private:
    friend struct CImageBufferTestAccess;

    // Sets the path and takes the name from it: the tail from the last backslash, or else
    // from the last slash, separator included; a path with neither is its own name.
    void SetPath(const CText& path);
    void RebuildSupportedNames();
    unsigned int AppendValue(PART_TYPE_T type, std::uint32_t tag, unsigned short subtag,
                             const unsigned char* data, unsigned int size, unsigned int revision,
                             CResourceValue::COPY_TYPE_T copy, PART_FREE_FUNC_T freeFunc,
                             WRITE_HINT_T hint);
    void Append(PART_T* part);
    // The first node of that type (and tag, when one is given), visible or not, and the node
    // before it. The forms keyed by type alone give no tag.
    PART_T* FindFirst(PART_TYPE_T type, std::optional<std::uint32_t> tag, PART_T** previous) const;
    unsigned int GetKeyedValue(PART_TYPE_T type, std::optional<std::uint32_t> tag, CResourceValue** value,
                               unsigned short* subtag) const;
    unsigned int RemoveKeyed(PART_TYPE_T type, std::optional<std::uint32_t> tag, bool freeValue);
    unsigned int IterateFrom(PART_T* start, FFF_TAG_MAIN_T tag, CResourceValue** value);
    void Unlink(PART_T* part, PART_T* previous);
    static void Destroy(PART_T* part, bool freeValue);

    PART_T* mpFirst = nullptr;
    PART_T* mpLast = nullptr;
    PART_T* mpCursor = nullptr;  // last match of GetFirstPartValue/GetNextPartValue
    unsigned int mReadFlags;
    FILEFORMAT_T mFileMode = FILEFORMAT_FFF;
    std::unique_ptr<CFileFormat> mpReader;  // the reader of the last ReadFile, kept for its path
    CText mReaderPath;                      // the path mpReader reads
    CText mName;
    CText mPath;
    PIXEL_PROPERTIES_T mTypeProperties[kPartTypeCount];
    PIXEL_PROPERTIES_T mTagProperties[kFffTagCount];
    unsigned char mAllowed[32] = {};
    const char* mSupported[34] = {};  // names of allowed rows; null after the last
    bool mUseChecksums = true;
};

// One row of the file-mode table.
struct FORMAT_LOOKUP_T {
    FILEFORMAT_T format;
    const char* name;
    bool radiometric;
    bool defaultAllowed;
};

// The file-mode table: 33 rows and a terminating row with format 0 and no name.
inline constexpr unsigned int gFormatLookupCount = 34;
extern const FORMAT_LOOKUP_T gpFormatLookup[gFormatLookupCount];

}  // namespace VREX
