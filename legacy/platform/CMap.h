#pragma once
// Two-dimensional maps of per-pixel values over a rectangle of image coordinates.
//
// Values are signed 16-bit fixed-point numbers with a number of fraction bits (kept
// as unsigned 16-bit words), except in float maps (type kFloatMapType), which hold
// 32-bit floats. They are stored row by row: the value of pixel (x, y) is at index
// (y - top) * width + (x - left) of the rectangle.
//
// The map owns the allocation behind its values and knows its size. Every operation
// checks that the rectangle's pixels, at the type's pixel size, fit in the data it
// holds before it reads or writes them; a map whose rectangle has outgrown its data
// (after SetType, CopyBasicData or SetContent of the other element type) refuses
// with ERR_BAD_DATA. Results are status codes (legacy/platform/ErrList.h); "no data"
// is ERR_OUT_OF_MEMORY.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "legacy/platform/CText.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/QkSort.h"

// The record tags of FFF images (legacy/fileformats/FffTags.h, FffFormat.h).
enum FFF_TAG_MAIN_T : std::uint32_t;
enum FFF_MAP_SUBTAG_T : std::uint16_t;

namespace VREX {

class CImageBuffer;

class CMap {
public:
    // The kind of map; it equals the main tag of the map's part in an image.
    typedef unsigned MAP_TYPE_T;
    typedef unsigned SCALE_T;
    // 0 to 3: bit 0 set when mirrored left-right, bit 1 when mirrored top-bottom.
    typedef unsigned ORIGIN_T;
    // 0 uncompressed, 1 PNG-compressed, 2 JPEG-LS-compressed.
    typedef unsigned STORE_FORMAT_T;

    static constexpr MAP_TYPE_T kFloatMapType = 15;
    static constexpr unsigned char kMaxFractionBits = 14;

    // No data, empty rectangles; fraction bits min(fractionBits, 14).
    CMap(MAP_TYPE_T type, unsigned char fractionBits);
    // Rectangle and crop rectangle = rect, with room for its values (not cleared).
    // When the room cannot be had the map has no data.
    CMap(MAP_TYPE_T type, const CVrexRect& rect, unsigned char fractionBits);
    CMap(MAP_TYPE_T type, const CVrexRect& rect, const CText& name, unsigned char fractionBits);
    // Copies type, scale, fraction bits, rectangles and values; name empty, origin
    // and store format 0.
    CMap(const CMap& other);
    // Takes type, scale, fraction bits, rectangles and data; the source is left
    // with no data, empty rectangles and type 0.
    CMap(CMap&& other) noexcept;
    virtual ~CMap();

    // Replaces type, scale, fraction bits, rectangles and values; name, origin and
    // store format stay.
    CMap& operator=(const CMap& other);
    CMap& operator=(CMap&& other) noexcept;

    // Zeroes the values. Returns 0, or ERR_BAD_DATA for inconsistent data.
    virtual unsigned SetDefault();
    // Stores scale 0 whatever it is given.
    virtual unsigned SelectScale(SCALE_T scale);

    // Type, scale, fraction bits and both rectangles of other.
    void CopyBasicData(const CMap& other);
    // Takes other's data (releasing its own); other is left with no data, empty
    // rectangles and type 0.
    void MovePointers(CMap& other);

    // Rectangle and crop rectangle = rect. The data is replaced by new room when
    // the pixel count changes or the data is too small for rect (none for an empty
    // rect). ERR_OUT_OF_MEMORY, with the map unchanged, when the room cannot be had.
    unsigned SetRect(const CVrexRect& rect);
    // Adopts values (allocated with new[], released with delete[]) as the map's
    // data, which starts offset elements in; the adopted block is taken to hold
    // offset + rect's pixel count elements. Both rectangles = rect. Null values
    // give ERR_BAD_POINTER and change nothing.
    unsigned SetContent(const CVrexRect& rect, unsigned short* values, unsigned offset);
    unsigned SetContent(const CVrexRect& rect, float* values, unsigned offset);
    // Forgets the data without releasing it (its owner is now the caller) and
    // empties the rectangle.
    void InvalidateContent();

    MAP_TYPE_T Type() const { return mType; }
    unsigned SetType(MAP_TYPE_T type);
    SCALE_T Scale() const { return mScale; }
    ORIGIN_T GetOrigin() const { return mOrigin; }
    unsigned SetOrigin(ORIGIN_T origin);
    STORE_FORMAT_T GetStoreFormat() const { return mStoreFormat; }
    unsigned SetStoreFormat(STORE_FORMAT_T format);
    // A null rect gives ERR_BAD_POINTER.
    unsigned GetRect(CVrexRect* rect) const;
    unsigned GetCropRect(CVrexRect* rect) const;
    unsigned SetCropRect(const CVrexRect& rect);
    CText GetName() const { return mName; }
    unsigned SetName(const CText& name);
    unsigned char GetFractionBits() const { return mFractionBits; }
    // The address of the first value (16-bit words, or floats in float maps) when the data
    // holds the whole rectangle; null otherwise.
    void* GetValues() const;
    unsigned SetFractionBits(unsigned char fractionBits);

    // Raw values of 16-bit maps: ERR_OUT_OF_MEMORY without data, ERR_BAD_DATA
    // outside the rectangle, ERR_UNSUPPORTED for float maps, ERR_BAD_POINTER for a
    // null output.
    unsigned Get(int x, int y, unsigned short* value) const;
    unsigned Get(const CVrexPoint& point, unsigned short* value) const;
    unsigned Set(int x, int y, unsigned short value);
    unsigned Set(const CVrexPoint& point, unsigned short value);

    // The value as a signed 16-bit number divided by 2^fraction bits.
    unsigned GetFixedPoint(int x, int y, double* value) const;
    double FixedToDouble(short raw) const;
    // Stores value * 2^fraction bits, truncated. A value outside the signed 16-bit
    // range (or not a number) gives ERR_OUT_OF_RANGE and leaves the pixel unchanged.
    unsigned SetFixedPoint(int x, int y, double value);
    // value * 2^fraction bits truncated, saturated to the signed 16-bit range (0 for
    // not a number).
    short DoubleToFixed(double value) const;

    // Every value of the rectangle; ERR_UNSUPPORTED for float maps.
    unsigned Fill(unsigned short value);
    // Every value ANDed with mask; in maps of type 5 values below 0x4000 stay.
    // ERR_UNSUPPORTED for types 4 and 15.
    unsigned Truncate(unsigned short mask);
    // True when some value of a 16-bit map equals value.
    bool Contains(unsigned short value) const;

    // Copies the values where source's rectangle overlaps this one (both 16-bit or
    // both float maps), then takes source's fraction bits and name. ERR_BAD_POINTER
    // when source has no data; nothing to copy is success.
    unsigned Set(const CMap& source);
    // Each value = (trunc(factor * 1000) * source value) / 1000 (signed, truncating
    // toward zero), kept in 16 bits. Rectangles must be equal (ERR_BAD_PARAMETER);
    // a factor whose thousandfold does not fit in 32 bits gives ERR_BAD_PARAMETER.
    unsigned SetScaledMap(const CMap& source, double factor);
    // Each value = a + b modulo 2^16; all three rectangles must be equal.
    unsigned SetMapSum(CMap* a, CMap* b);

    // Statistics over the crop rectangle, or over a given rectangle clipped to the
    // crop rectangle (and always to the map's rectangle).
    // Rounded mean of the row means of a 16-bit map; ERR_BAD_PARAMETER for an empty
    // region or one 65536 or more wide or high.
    unsigned GetAverage(unsigned short* average) const;
    unsigned GetAverage(const CVrexRect& rect, unsigned short* average) const;
    // Mean of the values (floats for float maps).
    unsigned GetAverage(double* average) const;
    unsigned GetAverage(const CVrexRect& rect, double* average) const;
    unsigned GetMedian(unsigned short* median) const;
    unsigned GetMedian(const CVrexRect& rect, unsigned short* median) const;
    // Histogram median and percentiles of a 16-bit map; null outputs are not
    // computed. median is the bin j at which the running count reaches half of
    // the values, or j - 1 when that bin's count overshoots half by more than the
    // count below it fell short (so 3, 7, 7, 7 gives 6); a single value is its own
    // median and the result never goes below 0. lowTrim drops the lowest
    // trunc(n * lowTrim) values before the median is taken. low and high are the
    // values at which trunc(n * fraction) values are used up walking up from 0 or
    // down from 65535 (0 and 65535 when that count is 0). lowTrim and fraction must
    // lie in [0, 0.99]. An empty or too large region (as for the average) and bad
    // parameters give ERR_BAD_DATA.
    unsigned GetMedian(const CVrexRect& rect, unsigned short* median, unsigned short* high,
                       unsigned short* low, double lowTrim, double fraction) const;
    // Population standard deviation of a 16-bit map; not a number for an empty region.
    unsigned GetStdDev(double* deviation) const;
    unsigned GetStdDev(const CVrexRect& rect, double* deviation) const;
    // CRC-32 (as zlib's crc32) over every value byte; 0 without consistent data.
    unsigned GetCRC() const;

    // Mirrors from the current origin to target: left-right when bit 0 of origin XOR
    // target is set, top-bottom when bit 1 is. The origin becomes 0 in every case.
    unsigned Flip(ORIGIN_T target);
    // Keeps the bottom-right pixel of each 2^n x 2^n block; ERR_BAD_PARAMETER when
    // the new width or height would be 0. The rectangles keep their top-left corner.
    unsigned DownSample(unsigned n);
    // Nothing when rect is as wide as the map; otherwise the width and height ratios
    // (integer division) must be equal and 2, 4 or 16, and the map is down-sampled
    // by that ratio. ERR_BAD_DATA otherwise.
    unsigned Resample(CVrexRect& rect);

    // Maps in FFF images: a map travels as one record whose tag is its type (type 32 as tag 25,
    // subtag 1, revision 100): the 32-byte geometric header, then the values. These members
    // are defined with the file formats (legacy/fileformats/CMapFff.cpp), so only programs that
    // call them need that subsystem.
    //
    // Reads the first map record of an FFF image held in memory. The bytes stay the caller's
    // (the map reads a copy). Bytes that are not FFF give the detection's status, or 0x64060002
    // when they are of another format; an image that cannot be read gives 0x64070000.
    unsigned Read(const char* bytes, unsigned length);
    // The same for the file at path; a file that cannot be read gives 0x64070000 (logged).
    unsigned Read(const CText& path);
    // The first part whose tag is a readable map type (1-7, 11-13, 15, 20, 22-25; 0x64070001
    // when there is none). Its size must be 32 + width x height x pixelSize with the type's
    // pixelSize (2, or 4 for type 15), else 0x64070000. A header stored in the other byte
    // order is converted, and so are the values. The store format follows the image's file
    // mode. A failed read leaves the map unchanged.
    unsigned Read(const CImageBuffer& image);
    // Writes the map as an FFF file, replacing any file at path only once the new one is
    // complete; store format 1 as "FFF+PNG", 2 as "FFF+JLS". 0x64040000 without data,
    // 0x64070001 for a type with no FFF tag.
    unsigned Write(const CText& path);
    // The same into a new array (new[]; the caller's). A type with no FFF tag is written under
    // its own number.
    unsigned Write(char** bytes, unsigned& length);
    // tag = the type's FFF tag (types 2-7, 11-13, 15, 20, 22-24 their own number, 25 and 32
    // tag 25), subtag 1. Any other type: tag = the type, "Unknow FFFTagid" logged, 0x64070001.
    unsigned ConvertMapToFFFid(MAP_TYPE_T type, FFF_TAG_MAIN_T& tag, FFF_MAP_SUBTAG_T& subtag) const;
    // type = the tag of the image's part at that index when it is a readable map type (0),
    // else 1 and 0x64070001.
    unsigned ConvertFFFTagIdToMapId(const CImageBuffer& image, unsigned part, MAP_TYPE_T& type);

private:
    class Storage;
    struct Pixels;

    // The bytes of every value of the rectangle.
    unsigned ValueBytes(const unsigned char** bytes, std::size_t* size) const;
    // Puts the map as a part of that tag into `image` (in `part`, which the image refers to).
    unsigned PrepareImage(FFF_TAG_MAIN_T tag, CImageBuffer& image, std::unique_ptr<unsigned char[]>& part) const;

    // The map's values when its data holds the whole rectangle.
    unsigned Access(Pixels* pixels) const;
    // As Access, and refuses float maps.
    unsigned Access16(Pixels* pixels) const;
    // As DoubleToFixed; *status is 0, or ERR_OUT_OF_RANGE when the value did not fit.
    short ToFixed(double value, unsigned* status) const;
    // The statistics region: rect clipped to the crop rectangle and the rectangle.
    CVrexRect Region(const CVrexRect& rect) const;
    unsigned ValueIndex(const Pixels& pixels, int x, int y, std::size_t* index) const;
    void ResetToEmpty();
    // Takes over the block of `storage` (none: the map is left without data) after releasing
    // the block held.
    void TakeStorage(std::unique_ptr<Storage> storage);
    // Releases the block held; the map has no data afterwards.
    void ReleaseBuffer();
    // Lets go of the block held without releasing it.
    void ForgetBuffer();

    // The allocation behind the values, owned; null when the map has no data.
    void* mBuffer = nullptr;
    // The first value: the start of mBuffer, or an offset into it (the header of a map read
    // from an image, the offset given to SetContent).
    unsigned char* mData = nullptr;
    // Bytes from mData to the end of the allocation.
    std::size_t mDataBytes = 0;
    // Releases mBuffer with the array delete of the type it was allocated as.
    void (*mRelease)(void*) = nullptr;
    MAP_TYPE_T mType = 0;
    SCALE_T mScale = 0;
    ORIGIN_T mOrigin = 0;
    STORE_FORMAT_T mStoreFormat = 0;
    CVrexRect mRect;
    CVrexRect mCropRect;
    CText mName;
    unsigned char mFractionBits = 0;
};

}  // namespace VREX
