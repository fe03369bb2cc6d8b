#pragma once
// Pixel records (a 32-byte GEOMETRIC_INFO_T, then imageWidth x imageHeight pixels of pixelSize
// bytes) as the pixel parts take them in, and the frame-buffer nodes that hold them.

#include <cstdint>
#include <memory>

#include "legacy/platform/GeometricInfo.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace VREX {
class CResourceValue;
class CServerResource;
}  // namespace VREX

namespace sysimg::detail {

constexpr std::uint32_t kGeometrySize = sizeof(GEOMETRIC_INFO_T);

// 32 + width x height x pixelSize, in 64 bits.
std::uint64_t PixelRecordSize(const GEOMETRIC_INFO_T& geometry);

// A record as stored, checked and turned into host byte order.
struct HostPixelRecord {
    std::unique_ptr<char[]> bytes;  // made with new[]
    std::uint32_t size = 0;
    std::uint32_t revision = 0;
};

// A stored record that passed the checks below, seen where it lies, with its header in host
// byte order.
struct CheckedPixelRecord {
    RecordBytes stored;
    GEOMETRIC_INFO_T header{};
    bool swapped = false;
};

// The part a record goes into; it decides the revisions accepted.
enum class PixelRecordPart {
    infrared,  // 100 to 199
    visual,    // 100 to 199, and kJpegPictureRevision
};

// The revision of the pictures the library's JPEG reader decodes (and of its thumbnails).
constexpr std::uint32_t kJpegPictureRevision = 90;

// The checks of MakeHostPixelRecord without the copy.
unsigned int CheckPixelRecord(const VREX::CResourceValue& value, CheckedPixelRecord& record,
                              PixelRecordPart part = PixelRecordPart::infrared);
// Writes the checked record in host byte order into `out` (stored.size() bytes).
void WriteHostPixelRecord(const CheckedPixelRecord& record, unsigned char* out);
// Stores the checked record in host byte order in a node: written in place into a frame-buffer
// node, copied into any other.
unsigned int StoreInNode(VREX::CServerResource& node, const CheckedPixelRecord& record);

// Checks a stored record: a revision the part accepts (100 to 199; the visual part also takes
// kJpegPictureRevision), a header, a pixel size that is not 0 and a
// size of exactly 32 + width x height x pixelSize bytes. A header whose pixelSize has a zero low
// byte was written in the other byte order: the copy gets its header swapped by the description
// table and its pixels swapped as 16-bit words (pixels of an even size) or 32-bit words (a size
// divisible by 4); pixels of an odd size are bytes and stay. 0, or 0x64070000 (the value's own
// status when it cannot be read); the caller's value is never changed.
unsigned int MakeHostPixelRecord(const VREX::CResourceValue& value, HostPixelRecord& record,
                                 PixelRecordPart part = PixelRecordPart::infrared);

// Rescales the record to width x height (RescaleImage, colour space 0) when both are not 0; a
// rescaled record replaces it. The factor and offsets are written as RescaleImage writes them.
// 0 or the rescale's status (the record then unchanged).
unsigned int RescaleHostRecord(HostPixelRecord& record, int width, int height, double* factor, int* offsetX,
                               int* offsetY);

// Stores a transparent value in a node (a copy of its bytes).
unsigned int StoreInNode(VREX::CServerResource& node, const VREX::CResourceValue& value);
// Stores a record in a node (a frame-buffer node copies it into its own buffer).
unsigned int StoreInNode(VREX::CServerResource& node, HostPixelRecord record);
// Empties a node: the frame buffer's placeholder.
void ClearNode(VREX::CServerResource& node);

// The record a node holds, in place when the node is a frame-buffer node, else copied into
// `copy`; null when it holds fewer than 32 bytes or cannot be read.
const unsigned char* NodeRecord(VREX::CServerResource* node, VREX::CResourceValue& copy, std::uint32_t& size);

// Rotates (90 or -90 degrees) or mirrors (mode 1 to 3) the record a node holds; a failure
// leaves it as it was.
void RotateNodeRecord(VREX::CServerResource* node, int angle);
void FlipNodeRecord(VREX::CServerResource* node, int mode);

// Gives a copy of the node's record in a transparent value. 0x64060000 without a node.
unsigned int CopyNodeRecord(VREX::CServerResource* node, VREX::CResourceValue& value);
// Makes `to` an owning copy of the bytes and revision of `from`.
unsigned int CopyValue(const VREX::CResourceValue& from, VREX::CResourceValue& to);

// Reads the node's value into a transparent value (copied); the node's status, 0x64060000
// without a node.
unsigned int ReadNode(VREX::CServerResource* node, VREX::CResourceValue& value);

}  // namespace sysimg::detail
