/*
 * Keeps a rectangle of pixel values, 16-bit or float, in one heap block and offers pixel access,
 * arithmetic, statistics and reshaping on it. The block comes from Storage, allocated or adopted
 * from a caller, and TakeStorage moves it into the map's raw buffer fields together with the
 * function that frees it. Code that touches values first calls Access or Access16, which checks
 * that the block covers mRect for the current type and fills a Pixels view. Statistics also narrow
 * their rectangle with Region. A view is dead once the block is replaced, so DownSample copies its
 * pixels before it calls TakeStorage.
 */
#include "legacy/platform/CMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/ErrList.h"

namespace VREX {

namespace {

// Statistics refuse regions as wide or as high as this.
constexpr std::int64_t kStatisticsLimit = 65536;
constexpr std::size_t kHistogramBins = 65536;

// Both edges belong to the rectangle, hence the + 1: left 10 and right 19 make 10 columns. The
// 64-bit step comes before the subtraction, so edges far apart do not overflow int.
std::int64_t widthOf(const CVrexRect& r) {
    return r.IsEmpty() ? 0 : static_cast<std::int64_t>(r.right) - r.left + 1;
}

std::int64_t heightOf(const CVrexRect& r) {
    return r.IsEmpty() ? 0 : static_cast<std::int64_t>(r.bottom) - r.top + 1;
}

// Types other than kFloatMapType all use 2 bytes a value. Changing this changes what Access
// demands of a block.
unsigned pixelSizeOf(CMap::MAP_TYPE_T type) {
    return type == CMap::kFloatMapType ? 4u : 2u;
}

// Pixels of r times elementSize bytes; false when that overflows.
bool byteCount(const CVrexRect& r, std::size_t elementSize, std::size_t* bytes) {
    // Both products are checked. With 100 x 50 pixels of 4 bytes the result is 20000; an empty
    // rectangle gives 0 and counts as success.
    std::size_t pixels = 0;
    return !__builtin_mul_overflow(static_cast<std::size_t>(widthOf(r)), static_cast<std::size_t>(heightOf(r)),
                                   &pixels) &&
           !__builtin_mul_overflow(pixels, elementSize, bytes);
}

// Values are read and written through memcpy: adopted blocks need not be aligned
// for the map's element type.
std::uint16_t load16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store16(unsigned char* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

float loadFloat(const unsigned char* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void swapPixels(unsigned char* a, unsigned char* b, unsigned pixelSize) {
    std::swap_ranges(a, a + pixelSize, b);
}

}  // namespace

// The block behind a map's values, its size and how to release it.
class CMap::Storage {
public:
    // Kept beside the block because an array must be freed as the type it was created with, and by
    // then the map holds just a void pointer.
    typedef void (*Release)(void*);

    // A new block of `bytes` bytes; null when it cannot be had.
    static std::unique_ptr<Storage> Allocate(std::size_t bytes) {
        // The bytes are not initialised; callers fill them, or SetDefault clears them later.
        auto* block = new (std::nothrow) unsigned char[bytes];
        if (block == nullptr) {
            return nullptr;
        }
        std::unique_ptr<Storage> storage(new (std::nothrow) Storage(block, bytes, 0, releaseArray<unsigned char>));
        // Without a Storage object nothing owns the block yet, so it has to be freed by hand.
        if (!storage) {
            delete[] block;
        }
        return storage;
    }

    // Takes over an array of `elements` values whose data starts `offset` elements in;
    // null (nothing taken) when the bookkeeping cannot be had.
    template <typename T>
    static std::unique_ptr<Storage> Adopt(T* values, std::size_t elements, std::size_t offset) {
        // The multiplication is not checked here: the caller must have made sure, as
        // adoptedElements does, that the byte count fits in size_t.
        return std::unique_ptr<Storage>(new (std::nothrow) Storage(
            values, elements * sizeof(T), offset * sizeof(T), releaseArray<T>));
    }

    // Frees the block unless Forget was called, so a Storage that is dropped on an early return
    // does not leak.
    ~Storage() {
        if (mBlock != nullptr) {
            mRelease(mBlock);
        }
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    void* Block() const { return mBlock; }
    unsigned char* Data() const { return static_cast<unsigned char*>(mBlock) + mOffset; }
    Release Releaser() const { return mRelease; }
    // Bytes from the data to the end of the block.
    std::size_t Size() const { return mSize - mOffset; }
    // Gives up the block without releasing it.
    void Forget() { mBlock = nullptr; }

private:
    template <typename T>
    static void releaseArray(void* block) {
        delete[] static_cast<T*>(block);
    }

    // The offset is held to the block's size, so that Size() cannot wrap below zero.
    Storage(void* block, std::size_t size, std::size_t offset, Release release)
        : mBlock(block), mSize(size), mOffset(std::min(offset, size)), mRelease(release) {}

    void* mBlock;
    std::size_t mSize;
    std::size_t mOffset;
    Release mRelease;
};

// The values of a map, checked to hold its whole rectangle.
struct CMap::Pixels {
    unsigned char* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned pixelSize = 2;
    std::size_t bytes = 0;

    // Column and row count from the top left pixel of the map, not in rectangle coordinates, and
    // are not checked. In a map 10 wide with 2-byte pixels, column 2 of row 1 is pixel 12, at byte
    // 24.
    unsigned char* At(std::int64_t column, std::int64_t row) const {
        return data + static_cast<std::size_t>(row * width + column) * pixelSize;
    }
};

CMap::CMap(MAP_TYPE_T type, unsigned char fractionBits)
    : mType(type), mFractionBits(std::min(fractionBits, kMaxFractionBits)) {}

CMap::CMap(MAP_TYPE_T type, const CVrexRect& rect, unsigned char fractionBits) : CMap(type, fractionBits) {
    // Needs mType, which the delegated constructor has set, to size the block. When the allocation
    // fails, the rectangles are still stored below; the map then has a shape but no values, and
    // Access reports ERR_OUT_OF_MEMORY.
    SetRect(rect);
    mRect = rect;
    mCropRect = rect;
}

CMap::CMap(MAP_TYPE_T type, const CVrexRect& rect, const CText& name, unsigned char fractionBits)
    : CMap(type, rect, fractionBits) {
    mName = name;
}

// Makes a deep copy of the bytes that the rectangle covers, so an offset or spare room in the
// other map's block is not carried over. If the source has no usable values or the allocation
// fails, the copy has the geometry alone.
CMap::CMap(const CMap& other) {
    CopyBasicData(other);
    Pixels source;
    if (other.Access(&source) == ERR_OK && source.bytes > 0) {
        TakeStorage(Storage::Allocate(source.bytes));
        if (mBuffer != nullptr) {
            std::memcpy(mData, source.data, source.bytes);
        }
    }
}

CMap::CMap(CMap&& other) noexcept {
    // Must come before MovePointers, which empties the other map's rectangles and type.
    CopyBasicData(other);
    MovePointers(other);
}

CMap::~CMap() {
    ReleaseBuffer();
}

CMap& CMap::operator=(const CMap& other) {
    if (this == &other) {
        return *this;
    }
    // The values are duplicated before this map changes. An empty result still goes to
    // TakeStorage, which then releases the old values: a map without values, or a failed
    // allocation, leaves this one without values too.
    std::unique_ptr<Storage> copy;
    Pixels source;
    if (other.Access(&source) == ERR_OK && source.bytes > 0) {
        copy = Storage::Allocate(source.bytes);
        if (copy) {
            std::memcpy(copy->Data(), source.data, source.bytes);
        }
    }
    CopyBasicData(other);
    TakeStorage(std::move(copy));
    return *this;
}

CMap& CMap::operator=(CMap&& other) noexcept {
    if (this != &other) {
        CopyBasicData(other);
        MovePointers(other);
    }
    return *this;
}

unsigned CMap::SetDefault() {
    // A map without values has nothing to clear, which counts as success here, while Access would
    // report ERR_OUT_OF_MEMORY.
    if (mBuffer == nullptr) {
        return ERR_OK;
    }
    Pixels pixels;
    const unsigned status = Access(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    std::memset(pixels.data, 0, pixels.bytes);
    return ERR_OK;
}

unsigned CMap::SelectScale(SCALE_T /*scale*/) {
    // The argument is ignored: whatever is asked for, the scale becomes 0.
    mScale = 0;
    return ERR_OK;
}

// Takes over type, scale, fraction bits and both rectangles. Name, origin and store format are not
// among them. No buffer field is touched, so until the caller supplies a matching block, the
// geometry may not fit the one held.
void CMap::CopyBasicData(const CMap& other) {
    mType = other.mType;
    mScale = other.mScale;
    mFractionBits = other.mFractionBits;
    mRect = other.mRect;
    mCropRect = other.mCropRect;
}

void CMap::MovePointers(CMap& other) {
    if (this == &other) {
        return;
    }
    ReleaseBuffer();
    mBuffer = other.mBuffer;
    mData = other.mData;
    mDataBytes = other.mDataBytes;
    mRelease = other.mRelease;
    // The other map has to forget the block before ResetToEmpty, which releases whatever is still
    // held; in the opposite order this map would keep a freed block.
    other.ForgetBuffer();
    other.ResetToEmpty();
}

// Replaces the map's block. The old one is released first, so a caller must have finished reading
// from it. With a null storage the map ends up without values.
void CMap::TakeStorage(std::unique_ptr<Storage> storage) {
    ReleaseBuffer();
    if (storage) {
        mBuffer = storage->Block();
        mData = storage->Data();
        mDataBytes = storage->Size();
        mRelease = storage->Releaser();
        // Ownership is now with the map; otherwise the Storage destructor would free the block a
        // second time.
        storage->Forget();
    }
}

void CMap::ReleaseBuffer() {
    if (mBuffer != nullptr) {
        mRelease(mBuffer);
    }
    ForgetBuffer();
}

// Drops the pointers without freeing. It is meant for a block that has just been released or now
// belongs to someone else.
void CMap::ForgetBuffer() {
    mBuffer = nullptr;
    mData = nullptr;
    mDataBytes = 0;
    mRelease = nullptr;
}

void CMap::ResetToEmpty() {
    ReleaseBuffer();
    mRect.SetEmpty();
    mCropRect.SetEmpty();
    mType = 0;
}

// Gives the map a new shape and resets the crop rectangle to it. Failure returns before anything
// changes. A fresh block holds undefined values, while a shape that reuses the block keeps the old
// ones.
unsigned CMap::SetRect(const CVrexRect& rect) {
    std::size_t needed = 0;
    if (!byteCount(rect, pixelSizeOf(mType), &needed)) {
        return ERR_OUT_OF_MEMORY;
    }
    // The block is kept if the pixel count stays the same and it is large enough: going from 100 x
    // 50 to 50 x 100 keeps the values in their order. The size test also catches a switch to the
    // float type, where equal counts need twice the bytes.
    const bool countChanges = widthOf(rect) * heightOf(rect) != widthOf(mRect) * heightOf(mRect);
    const bool tooSmall = needed > mDataBytes;
    if (countChanges || tooSmall) {
        std::unique_ptr<Storage> storage;
        // An empty rectangle gets no block, so storage stays null and TakeStorage just releases
        // the old values.
        if (needed > 0) {
            storage = Storage::Allocate(needed);
            if (!storage) {
                return ERR_OUT_OF_MEMORY;
            }
        }
        TakeStorage(std::move(storage));
    }
    mRect = rect;
    mCropRect = rect;
    return ERR_OK;
}

namespace {

// Counts the values an adopted array must have: 100 x 50 pixels after an offset of 8 make 5008
// elements. The last test keeps the later multiplication by sizeof(T) from overflowing.
template <typename T>
unsigned adoptedElements(const CVrexRect& rect, unsigned offset, std::size_t* elements) {
    std::size_t pixels = 0;
    if (!byteCount(rect, 1, &pixels) || __builtin_add_overflow(pixels, std::size_t{offset}, elements) ||
        *elements > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        return ERR_BAD_PARAMETER;
    }
    return ERR_OK;
}

}  // namespace

// On success the map owns the array and frees it with delete[]; on failure it stays with the
// caller. The array must start at values, with the first pixel offset elements in. It must not be
// the block the map already holds, since TakeStorage releases that one. The map's type is left as
// it is.
unsigned CMap::SetContent(const CVrexRect& rect, unsigned short* values, unsigned offset) {
    if (values == nullptr) {
        return ERR_BAD_POINTER;
    }
    std::size_t elements = 0;
    const unsigned status = adoptedElements<unsigned short>(rect, offset, &elements);
    if (status != ERR_OK) {
        return status;
    }
    auto storage = Storage::Adopt(values, elements, offset);
    if (!storage) {
        return ERR_OUT_OF_MEMORY;
    }
    TakeStorage(std::move(storage));
    mRect = rect;
    mCropRect = rect;
    return ERR_OK;
}

// Works like the 16-bit overload, including ownership. The type is not switched to kFloatMapType,
// so readers treat the values as floats only if that type is set separately.
unsigned CMap::SetContent(const CVrexRect& rect, float* values, unsigned offset) {
    if (values == nullptr) {
        return ERR_BAD_POINTER;
    }
    std::size_t elements = 0;
    const unsigned status = adoptedElements<float>(rect, offset, &elements);
    if (status != ERR_OK) {
        return status;
    }
    auto storage = Storage::Adopt(values, elements, offset);
    if (!storage) {
        return ERR_OUT_OF_MEMORY;
    }
    TakeStorage(std::move(storage));
    mRect = rect;
    mCropRect = rect;
    return ERR_OK;
}

// Lets go of the block without freeing it, so whoever else holds the pointer becomes responsible
// for it. Type and crop rectangle stay.
void CMap::InvalidateContent() {
    ForgetBuffer();
    mRect.SetEmpty();
}

// Neither converts values nor resizes the block. A 100 x 100 map with a 20000-byte block that
// becomes float needs 40000 bytes, so Access answers ERR_BAD_DATA until SetRect or SetContent
// supplies a larger one.
unsigned CMap::SetType(MAP_TYPE_T type) {
    mType = type;
    return ERR_OK;
}

unsigned CMap::SetOrigin(ORIGIN_T origin) {
    mOrigin = origin;
    return ERR_OK;
}

unsigned CMap::SetStoreFormat(STORE_FORMAT_T format) {
    mStoreFormat = format;
    return ERR_OK;
}

unsigned CMap::GetRect(CVrexRect* rect) const {
    if (rect == nullptr) {
        return ERR_BAD_POINTER;
    }
    *rect = mRect;
    return ERR_OK;
}

unsigned CMap::GetCropRect(CVrexRect* rect) const {
    if (rect == nullptr) {
        return ERR_BAD_POINTER;
    }
    *rect = mCropRect;
    return ERR_OK;
}

// The rectangle is stored unchecked and may reach outside the map; Region clips it when it is
// used.
unsigned CMap::SetCropRect(const CVrexRect& rect) {
    mCropRect = rect;
    return ERR_OK;
}

unsigned CMap::SetName(const CText& name) {
    mName = name;
    return ERR_OK;
}

unsigned CMap::SetFractionBits(unsigned char fractionBits) {
    mFractionBits = std::min(fractionBits, kMaxFractionBits);
    return ERR_OK;
}

// The gate to the values. The view is filled for mRect as a whole, and it stays valid as long as
// block, rectangle and type do. ERR_OUT_OF_MEMORY means that the map has no block at all, a code
// that several callers translate.
unsigned CMap::Access(Pixels* pixels) const {
    if (mBuffer == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    pixels->pixelSize = pixelSizeOf(mType);
    // Rectangle and type can change independently of the block, so its size is compared on each
    // call.
    if (!byteCount(mRect, pixels->pixelSize, &pixels->bytes) || pixels->bytes > mDataBytes) {
        return ERR_BAD_DATA;
    }
    pixels->data = mData;
    pixels->width = widthOf(mRect);
    pixels->height = heightOf(mRect);
    return ERR_OK;
}

// The pointer leads into the map's own block and ends with it: a call that replaces or releases
// the block leaves it dangling. It need not be aligned for the element type when the block was
// adopted.
void* CMap::GetValues() const {
    Pixels pixels;
    return Access(&pixels) == ERR_OK ? pixels.data : nullptr;
}

// The outputs are written on success alone, and the bytes stay the property of the map.
unsigned CMap::ValueBytes(const unsigned char** bytes, std::size_t* size) const {
    Pixels pixels;
    const unsigned status = Access(&pixels);
    if (status == ERR_OK) {
        *bytes = pixels.data;
        *size = pixels.bytes;
    }
    return status;
}

unsigned CMap::Access16(Pixels* pixels) const {
    // Tested before the type, so a float map without values reports the missing block rather than
    // ERR_UNSUPPORTED.
    if (mBuffer == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    if (mType == kFloatMapType) {
        return ERR_UNSUPPORTED;
    }
    return Access(pixels);
}

// Clipping to mRect is what keeps the row pointers of the statistics inside the block, because
// neither the caller's rectangle nor the crop rectangle has to lie within the map.
CVrexRect CMap::Region(const CVrexRect& rect) const {
    CVrexRect region = rect;
    region.ClipTo(mCropRect);
    region.ClipTo(mRect);
    return region;
}

// Turns rectangle coordinates into an element index. For a map from (10, 20) to (19, 29), the
// point (12, 21) gives 1 * 10 + 2 = 12. Points outside mRect are refused; the crop rectangle plays
// no part.
unsigned CMap::ValueIndex(const Pixels& pixels, int x, int y, std::size_t* index) const {
    if (!mRect.Contains(x, y)) {
        return ERR_BAD_DATA;
    }
    *index = static_cast<std::size_t>((static_cast<std::int64_t>(y) - mRect.top) * pixels.width +
                                      (static_cast<std::int64_t>(x) - mRect.left));
    return ERR_OK;
}

// The state of the map is checked first, then the pointer, then the point, which decides the code
// returned when several are wrong.
unsigned CMap::Get(int x, int y, unsigned short* value) const {
    Pixels pixels;
    unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    if (value == nullptr) {
        return ERR_BAD_POINTER;
    }
    std::size_t index = 0;
    status = ValueIndex(pixels, x, y, &index);
    if (status == ERR_OK) {
        *value = load16(pixels.data + index * 2);
    }
    return status;
}

unsigned CMap::Get(const CVrexPoint& point, unsigned short* value) const {
    return Get(point.x, point.y, value);
}

unsigned CMap::Set(int x, int y, unsigned short value) {
    Pixels pixels;
    unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    std::size_t index = 0;
    status = ValueIndex(pixels, x, y, &index);
    if (status == ERR_OK) {
        store16(pixels.data + index * 2, value);
    }
    return status;
}

unsigned CMap::Set(const CVrexPoint& point, unsigned short value) {
    return Set(point.x, point.y, value);
}

unsigned CMap::GetFixedPoint(int x, int y, double* value) const {
    if (value == nullptr) {
        return ERR_BAD_POINTER;
    }
    // The stored 16 bits are taken as signed: with 8 fraction bits, 0xFF80 is -128 and reads as
    // -0.5.
    unsigned short raw = 0;
    const unsigned status = Get(x, y, &raw);
    if (status == ERR_OK) {
        *value = FixedToDouble(static_cast<short>(raw));
    }
    return status;
}

double CMap::FixedToDouble(short raw) const {
    return std::ldexp(static_cast<double>(raw), -static_cast<int>(mFractionBits));
}

unsigned CMap::SetFixedPoint(int x, int y, double value) {
    Pixels pixels;
    unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    std::size_t index = 0;
    status = ValueIndex(pixels, x, y, &index);
    if (status != ERR_OK) {
        return status;
    }
    // A value that does not fit leaves the pixel untouched, although ToFixed also returns a
    // clamped number. DoubleToFixed hands out that number and drops the status.
    const short raw = ToFixed(value, &status);
    if (status == ERR_OK) {
        store16(pixels.data + index * 2, static_cast<std::uint16_t>(raw));
    }
    return status;
}

short CMap::DoubleToFixed(double value) const {
    unsigned status = ERR_OK;
    return ToFixed(value, &status);
}

short CMap::ToFixed(double value, unsigned* status) const {
    unsigned result = ERR_OK;
    double raw = std::trunc(std::ldexp(value, mFractionBits));
    // Not a number fails both comparisons below and would reach the cast to short, whose result is
    // then undefined. Infinities are caught by the comparisons.
    if (std::isnan(raw)) {
        raw = 0;
        result = ERR_OUT_OF_RANGE;
    } else if (raw > std::numeric_limits<short>::max()) {
        raw = std::numeric_limits<short>::max();
        result = ERR_OUT_OF_RANGE;
    } else if (raw < std::numeric_limits<short>::min()) {
        raw = std::numeric_limits<short>::min();
        result = ERR_OUT_OF_RANGE;
    }
    *status = result;
    return static_cast<short>(raw);
}

unsigned CMap::Fill(unsigned short value) {
    // The float type is refused before the data is looked at, with or without values.
    if (mType == kFloatMapType) {
        return ERR_UNSUPPORTED;
    }
    Pixels pixels;
    const unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    for (std::size_t offset = 0; offset < pixels.bytes; offset += 2) {
        store16(pixels.data + offset, value);
    }
    return ERR_OK;
}

// Keeps the bits of each value that are set in the mask. The whole map is changed, not just the
// crop rectangle.
unsigned CMap::Truncate(unsigned short mask) {
    constexpr MAP_TYPE_T kUntruncatableType = 4;
    constexpr MAP_TYPE_T kTypeKeepingLowValues = 5;
    constexpr std::uint16_t kLowValueLimit = 0x4000;
    if (mType == kUntruncatableType || mType == kFloatMapType) {
        return ERR_UNSUPPORTED;
    }
    Pixels pixels;
    const unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    const bool keepLowValues = mType == kTypeKeepingLowValues;
    for (std::size_t offset = 0; offset < pixels.bytes; offset += 2) {
        const std::uint16_t value = load16(pixels.data + offset);
        // For the type that keeps low values, a mask of 0xFFF0 leaves 0x1234 alone and turns
        // 0x4567 into 0x4560.
        if (!(keepLowValues && value < kLowValueLimit)) {
            store16(pixels.data + offset, value & mask);
        }
    }
    return ERR_OK;
}

// Searches the whole map, ignoring the crop rectangle. False can also mean that there are no
// values to search or that the map is of the float type.
bool CMap::Contains(unsigned short value) const {
    Pixels pixels;
    if (Access16(&pixels) != ERR_OK) {
        return false;
    }
    for (std::size_t offset = 0; offset < pixels.bytes; offset += 2) {
        if (load16(pixels.data + offset) == value) {
            return true;
        }
    }
    return false;
}

// Copies the pixels that both rectangles share, matched by coordinates; the rest of this map keeps
// its values. Crop rectangles are ignored. Nothing is converted, so both maps must be float or
// both 16-bit.
unsigned CMap::Set(const CMap& source) {
    Pixels target;
    unsigned status = Access(&target);
    if (status != ERR_OK) {
        return status;
    }
    Pixels from;
    status = source.Access(&from);
    if (status != ERR_OK) {
        // ERR_OUT_OF_MEMORY is kept for this map having no values; a source without values is
        // reported as ERR_BAD_POINTER.
        return status == ERR_OUT_OF_MEMORY ? ERR_BAD_POINTER : status;
    }
    if ((mType == kFloatMapType) != (source.mType == kFloatMapType)) {
        return ERR_UNSUPPORTED;
    }
    CVrexRect overlap = source.mRect;
    overlap.ClipTo(mRect);
    // Without common pixels the call succeeds, but fraction bits and name are not taken over
    // either.
    if (overlap.IsEmpty()) {
        return ERR_OK;
    }
    // Each map subtracts its own corner. With the target starting at column 10 and the source at
    // 0, an overlap from column 10 starts at column 0 of the target and 10 of the source.
    const std::size_t rowBytes = static_cast<std::size_t>(widthOf(overlap)) * target.pixelSize;
    for (std::int64_t y = overlap.top; y <= overlap.bottom; ++y) {
        // memmove: the source may be this map.
        std::memmove(target.At(overlap.left - std::int64_t{mRect.left}, y - mRect.top),
                     from.At(overlap.left - std::int64_t{source.mRect.left}, y - source.mRect.top), rowBytes);
    }
    if (&source != this) {
        mFractionBits = source.mFractionBits;
        mName = source.mName;
    }
    return ERR_OK;
}

// Multiplies signed 16-bit values by a factor with three decimals. Equal rectangles and 2-byte
// types on both sides make the two blocks run in step, so one offset serves both. The source may
// be this map, since each value is read before it is replaced.
unsigned CMap::SetScaledMap(const CMap& source, double factor) {
    if (source.mRect != mRect) {
        return ERR_BAD_PARAMETER;
    }
    Pixels target;
    unsigned status = Access16(&target);
    if (status != ERR_OK) {
        return status;
    }
    Pixels from;
    status = source.Access16(&from);
    if (status != ERR_OK) {
        return status == ERR_OUT_OF_MEMORY ? ERR_BAD_POINTER : status;
    }
    // A factor of 1.5 becomes 1500 and 0.1234 becomes 123; below a thousandth it becomes 0 and
    // clears the map.
    const double thousandfold = std::trunc(factor * 1000.0);
    // Written as a negated range test so that not a number is refused as well.
    if (!(thousandfold >= std::numeric_limits<std::int32_t>::min() &&
          thousandfold <= std::numeric_limits<std::int32_t>::max())) {
        return ERR_BAD_PARAMETER;
    }
    const auto multiplier = static_cast<std::int64_t>(thousandfold);
    for (std::size_t offset = 0; offset < target.bytes; offset += 2) {
        // Read as signed: with 1500, a stored 7 gives 10500 / 1000 = 10, and 0xFFFF, which is -1,
        // gives -1 again because the division cuts toward zero.
        const auto value = static_cast<std::int16_t>(load16(from.data + offset));
        // Computed in 64 bits so that no product overflows; kept modulo 2^16.
        const std::int64_t scaled = multiplier * value / 1000;
        store16(target.data + offset, static_cast<std::uint16_t>(scaled));
    }
    return ERR_OK;
}

// Adds two maps of the same rectangle value by value. Either of them may be this map, as both
// operands are read before the sum is stored.
unsigned CMap::SetMapSum(CMap* a, CMap* b) {
    if (a == nullptr || b == nullptr) {
        return ERR_BAD_POINTER;
    }
    if (a->mRect != mRect || b->mRect != mRect) {
        return ERR_BAD_PARAMETER;
    }
    Pixels target;
    unsigned status = Access16(&target);
    if (status != ERR_OK) {
        return status;
    }
    Pixels first;
    Pixels second;
    status = a->Access16(&first);
    if (status == ERR_OK) {
        status = b->Access16(&second);
    }
    if (status != ERR_OK) {
        return status == ERR_OUT_OF_MEMORY ? ERR_BAD_POINTER : status;
    }
    // Sums wrap at 16 bits: 40000 + 30000 is stored as 4464.
    for (std::size_t offset = 0; offset < target.bytes; offset += 2) {
        store16(target.data + offset,
                static_cast<std::uint16_t>(load16(first.data + offset) + load16(second.data + offset)));
    }
    return ERR_OK;
}

unsigned CMap::GetAverage(unsigned short* average) const {
    return GetAverage(mCropRect, average);
}

// Rounds twice, first the mean of each row and then the mean of those, so the result can differ
// from the exact mean. Rows {1, 2} and {1, 1} have means 2 and 1 and give 2, although the exact
// mean is 1.25.
unsigned CMap::GetAverage(const CVrexRect& rect, unsigned short* average) const {
    const CVrexRect region = Region(rect);
    const std::int64_t width = widthOf(region);
    const std::int64_t height = heightOf(region);
    if (width == 0 || height == 0 || width >= kStatisticsLimit || height >= kStatisticsLimit) {
        return ERR_BAD_PARAMETER;
    }
    Pixels pixels;
    const unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    if (average == nullptr) {
        return ERR_BAD_POINTER;
    }
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    std::uint64_t sumOfRowMeans = 0;
    for (std::int64_t y = region.top; y <= region.bottom; ++y) {
        const unsigned char* row = pixels.At(region.left - std::int64_t{mRect.left}, y - mRect.top);
        std::uint64_t rowSum = 0;
        for (std::uint64_t x = 0; x < w; ++x) {
            rowSum += load16(row + x * 2);
        }
        // Adding half the divisor first rounds to the nearest number, with halves going up: a row
        // sum of 3 over 2 pixels gives (3 + 1) / 2 = 2.
        sumOfRowMeans += (rowSum + w / 2) / w;
    }
    *average = static_cast<unsigned short>((sumOfRowMeans + h / 2) / h);
    return ERR_OK;
}

unsigned CMap::GetAverage(double* average) const {
    return GetAverage(mCropRect, average);
}

// Unlike the integer overload, it also takes float maps and does not round per row. The block is
// checked before the region, so a map without values reports ERR_OUT_OF_MEMORY even for an empty
// rectangle.
unsigned CMap::GetAverage(const CVrexRect& rect, double* average) const {
    Pixels pixels;
    const unsigned status = Access(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    const CVrexRect region = Region(rect);
    const std::int64_t width = widthOf(region);
    const std::int64_t height = heightOf(region);
    if (width == 0 || height == 0 || width >= kStatisticsLimit || height >= kStatisticsLimit) {
        return ERR_BAD_PARAMETER;
    }
    if (average == nullptr) {
        return ERR_BAD_POINTER;
    }
    const bool floats = mType == kFloatMapType;
    double sum = 0;
    for (std::int64_t y = region.top; y <= region.bottom; ++y) {
        const unsigned char* row = pixels.At(region.left - std::int64_t{mRect.left}, y - mRect.top);
        for (std::int64_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * pixels.pixelSize;
            sum += floats ? static_cast<double>(loadFloat(p)) : static_cast<double>(load16(p));
        }
    }
    *average = sum / static_cast<double>(width * height);
    return ERR_OK;
}

unsigned CMap::GetMedian(unsigned short* median) const {
    return GetMedian(mCropRect, median);
}

unsigned CMap::GetMedian(const CVrexRect& rect, unsigned short* median) const {
    constexpr double kDefaultFraction = 0.01;
    // The fraction serves the low and high outputs, which are null here; it just has to pass the
    // range check. A low trim of 0 makes the median use all values.
    return GetMedian(rect, median, nullptr, nullptr, 0.0, kDefaultFraction);
}

namespace {

// The upper bound keeps at least one value after trimming, which histogramMedian relies on.
bool isTrimFraction(double value) {
    return value >= 0.0 && value <= 0.99;  // false for not a number
}

// The median of the histogram after its lowest `trimmed` values are dropped.
unsigned short histogramMedian(const std::vector<std::uint32_t>& histogram, std::uint64_t n, std::uint64_t trimmed) {
    // Half of what remains after trimming. For 10, 20, 30 and 40 without trimming it is 2, and the
    // running total reaches 2 at bin 20, which is returned.
    const std::uint64_t half = (n - trimmed) / 2;
    std::uint64_t toDrop = trimmed;
    std::uint64_t total = 0;
    for (std::size_t bin = 0; bin < histogram.size(); ++bin) {
        // Trimming eats the histogram from the bottom: a bin loses as many values as are still to
        // be dropped, and just the rest counts toward the total.
        const std::uint64_t dropped = std::min<std::uint64_t>(toDrop, histogram[bin]);
        toDrop -= dropped;
        const std::uint64_t before = total;
        total += histogram[bin] - dropped;
        if (half == 0) {
            // A single value left: it is the median.
            if (total > 0) {
                return static_cast<unsigned short>(bin);
            }
            continue;
        }
        if (total >= half) {
            if (total - half > half - before) {
                return static_cast<unsigned short>(bin == 0 ? 0 : bin - 1);
            }
            return static_cast<unsigned short>(bin);
        }
    }
    return 0;  // not reached: total ends at n - trimmed >= 1
}

// The bin at which `count` values are used up walking from `first` in steps of `step`.
unsigned short histogramPercentile(const std::vector<std::uint32_t>& histogram, std::uint64_t count, int first,
                                   int step) {
    // With count 2 and lowest values 7 and 9, the walk up uses one at bin 7 and the other at bin
    // 9, and returns 9. A count of 0 returns the starting bin even if it is empty. The count must
    // not exceed the number of values, or the walk leaves the histogram.
    int bin = first;
    for (; bin >= 0 && bin < static_cast<int>(histogram.size()); bin += step) {
        if (count == 0) {
            break;
        }
        count -= std::min<std::uint64_t>(count, histogram[static_cast<std::size_t>(bin)]);
        if (count == 0) {
            break;
        }
    }
    return static_cast<unsigned short>(bin);
}

}  // namespace

// One pass fills a histogram, from which each requested output is read; a null output is skipped.
// An empty or too large region and a bad fraction give ERR_BAD_DATA, where GetAverage gives
// ERR_BAD_PARAMETER for its region. This check precedes the one for missing values.
unsigned CMap::GetMedian(const CVrexRect& rect, unsigned short* median, unsigned short* high,
                         unsigned short* low, double lowTrim, double fraction) const {
    const CVrexRect region = Region(rect);
    const std::int64_t width = widthOf(region);
    const std::int64_t height = heightOf(region);
    if (width == 0 || height == 0 || width >= kStatisticsLimit || height >= kStatisticsLimit ||
        !isTrimFraction(fraction) || !isTrimFraction(lowTrim)) {
        return ERR_BAD_DATA;
    }
    Pixels pixels;
    const unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    // Fewer than 65536 x 65536 pixels: no bin can pass 32 bits.
    std::vector<std::uint32_t> histogram(kHistogramBins, 0);
    for (std::int64_t y = region.top; y <= region.bottom; ++y) {
        const unsigned char* row = pixels.At(region.left - std::int64_t{mRect.left}, y - mRect.top);
        for (std::int64_t x = 0; x < width; ++x) {
            ++histogram[load16(row + x * 2)];
        }
    }
    const auto n = static_cast<std::uint64_t>(width * height);
    if (median != nullptr) {
        // Affects the median alone: with 8 pixels and a low trim of 0.25, the 2 lowest are
        // dropped, while low and high still use the full histogram.
        const auto trimmed = static_cast<std::uint64_t>(static_cast<double>(n) * lowTrim);
        *median = histogramMedian(histogram, n, trimmed);
    }
    // Cut to a whole number of pixels: 200 pixels at 0.01 give 2. For 50 pixels it is 0, and then
    // low is 0 and high is 65535 whatever the map holds.
    const auto tail = static_cast<std::uint64_t>(static_cast<double>(n) * fraction);
    if (low != nullptr) {
        *low = histogramPercentile(histogram, tail, 0, 1);
    }
    if (high != nullptr) {
        *high = histogramPercentile(histogram, tail, static_cast<int>(kHistogramBins) - 1, -1);
    }
    return ERR_OK;
}

unsigned CMap::GetStdDev(double* deviation) const {
    return GetStdDev(mCropRect, deviation);
}

// Collects the sum and the sum of squares in one pass and divides by the pixel count, not by one
// less. For 2, 4, 4, 4, 5, 5, 7 and 9 the sums are 40 and 232, so the variance is 232 / 8 - 5 * 5
// = 4 and the deviation 2.
unsigned CMap::GetStdDev(const CVrexRect& rect, double* deviation) const {
    Pixels pixels;
    const unsigned status = Access16(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    if (deviation == nullptr) {
        return ERR_BAD_POINTER;
    }
    const CVrexRect region = Region(rect);
    const std::int64_t width = widthOf(region);
    double sum = 0;
    double sumOfSquares = 0;
    for (std::int64_t y = region.top; y <= region.bottom && width > 0; ++y) {
        const unsigned char* row = pixels.At(region.left - std::int64_t{mRect.left}, y - mRect.top);
        // Exact per row: a row has fewer than 2^31 values below 2^32 when squared.
        std::uint64_t rowSum = 0;
        std::uint64_t rowSquares = 0;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint64_t value = load16(row + x * 2);
            rowSum += value;
            rowSquares += value * value;
        }
        sum += static_cast<double>(rowSum);
        sumOfSquares += static_cast<double>(rowSquares);
    }
    const double n = static_cast<double>(width * heightOf(region));
    const double mean = sum / n;
    // Rounding can leave a tiny negative variance for nearly constant maps.
    const double variance = sumOfSquares / n - mean * mean;
    *deviation = std::sqrt(variance < 0 ? 0.0 : variance);
    return ERR_OK;
}

// Covers the values of the whole rectangle as they lie in memory, without crop, geometry or type.
// The result 0 is also what a map without readable values gives.
unsigned CMap::GetCRC() const {
    Pixels pixels;
    if (Access(&pixels) != ERR_OK) {
        return 0;
    }
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    return crc.Calc(reinterpret_cast<const char*>(pixels.data), pixels.bytes);
}

unsigned CMap::Flip(ORIGIN_T target) {
    Pixels pixels;
    const unsigned status = Access(&pixels);
    if (status != ERR_OK) {
        return status;
    }
    // Just the bits in which the two origins differ cause a mirroring: origin 1 and target 3 give
    // 2, so the rows swap and the columns stay. Bit 0 stands for left and right, bit 1 for top and
    // bottom.
    const ORIGIN_T mirror = mOrigin ^ target;
    if ((mirror & 1u) != 0) {
        for (std::int64_t row = 0; row < pixels.height; ++row) {
            // Going to half the width swaps each pair once; with an odd width the middle column
            // stays in place.
            for (std::int64_t column = 0; column < pixels.width / 2; ++column) {
                swapPixels(pixels.At(column, row), pixels.At(pixels.width - 1 - column, row), pixels.pixelSize);
            }
        }
    }
    if ((mirror & 2u) != 0) {
        const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.pixelSize;
        for (std::int64_t row = 0; row < pixels.height / 2; ++row) {
            unsigned char* upper = pixels.At(0, row);
            std::swap_ranges(upper, upper + rowBytes, pixels.At(0, pixels.height - 1 - row));
        }
    }
    mOrigin = 0;
    return ERR_OK;
}

// Shrinks both sides by 2 to the power of n by picking one pixel per block, without averaging.
// Nothing changes on failure, and n = 0 does nothing but report whether the values are accessible.
unsigned CMap::DownSample(unsigned n) {
    Pixels pixels;
    const unsigned status = Access(&pixels);
    if (status != ERR_OK || n == 0) {
        return status;
    }
    constexpr unsigned kWidestShift = 32;  // widths stay below 2^32
    // The shift is guarded because shifting a 64-bit number by 64 or more is undefined. Columns
    // left over at the edge are dropped: 5 columns with n = 1 become 2.
    const std::int64_t newWidth = n >= kWidestShift ? 0 : pixels.width >> n;
    const std::int64_t newHeight = n >= kWidestShift ? 0 : pixels.height >> n;
    if (newWidth == 0 || newHeight == 0) {
        return ERR_BAD_PARAMETER;
    }
    // Below 32 shifts here, since larger n left a zero width and returned above.
    const std::int64_t block = std::int64_t{1} << n;
    const std::size_t bytes = static_cast<std::size_t>(newWidth * newHeight) * pixels.pixelSize;
    auto storage = Storage::Allocate(bytes);
    if (!storage) {
        return ERR_OUT_OF_MEMORY;
    }
    unsigned char* out = storage->Data();
    for (std::int64_t row = 0; row < newHeight; ++row) {
        for (std::int64_t column = 0; column < newWidth; ++column) {
            // Takes the bottom right pixel of each block: with n = 1, a 10 x 6 map gives columns
            // 1, 3, 5, 7, 9 of rows 1, 3, 5.
            std::memcpy(out, pixels.At(column * block + block - 1, row * block + block - 1), pixels.pixelSize);
            out += pixels.pixelSize;
        }
    }
    // Ends the life of the block that pixels points into, so it follows the copying loop.
    TakeStorage(std::move(storage));
    // The top left corner stays: a map 10 wide from column 4 becomes 5 wide and ends at column 8.
    mRect.right = static_cast<int>(mRect.left + newWidth - 1);
    mRect.bottom = static_cast<int>(mRect.top + newHeight - 1);
    mCropRect.right = static_cast<int>(mCropRect.left + (widthOf(mCropRect) >> n) - 1);
    mCropRect.bottom = static_cast<int>(mCropRect.top + (heightOf(mCropRect) >> n) - 1);
    return ERR_OK;
}

// Reduces the map by the ratio between its size and that of rect; the position of rect is not used
// and rect is not changed. Equal widths return at once, before the heights are compared.
unsigned CMap::Resample(CVrexRect& rect) {
    const std::int64_t mapWidth = widthOf(mRect);
    const std::int64_t rectWidth = widthOf(rect);
    if (rectWidth == mapWidth) {
        return ERR_OK;
    }
    // Also guards the two divisions below against zero.
    if (rectWidth == 0 || heightOf(rect) == 0) {
        return ERR_BAD_DATA;
    }
    // Whole-number division, so the sizes need not match exactly: a width of 1030 against 512
    // gives 2, and DownSample then leaves 515 columns, not 512.
    const std::int64_t ratio = mapWidth / rectWidth;
    if (ratio != heightOf(mRect) / heightOf(rect)) {
        return ERR_BAD_DATA;
    }
    // DownSample takes the exponent, so 4 becomes 2 and 16 becomes 4. Other ratios, 8 among them,
    // are refused and leave the map as it was.
    switch (ratio) {
    case 2:
        return DownSample(1);
    case 4:
        return DownSample(2);
    case 16:
        return DownSample(4);
    default:
        return ERR_BAD_DATA;
    }
}

}  // namespace VREX
