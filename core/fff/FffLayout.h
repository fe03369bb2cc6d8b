#pragma once
// Helpers shared by the builders of FFF images in memory: the 16-bit layout lists of the
// container and of the geometric header, the layout-list swapper, the FFF mark, the geometry
// and time fields of a basic-data record, and the size limits of an image.

#include <chrono>
#include <cstdint>

#include "legacy/fileformats/FffFormat.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "quarn/tools/Size.h"
#include "quarn/tools/Span.h"

namespace quarn::fff {

// The subtag of raw pixel records.
inline constexpr FFF_PIXELS_SUBTAG_T nativePixelFormat = FFF_PIXELS_SUBTAG_RAW;

// Layout lists for swapStruct: -2 reverses the next 4 bytes, -1 the next 2 bytes, a positive n
// skips n bytes, 0 ends the list.
inline constexpr std::int16_t kHeaderLayout[] = {-2, 16, -2, -2, -2, -2, -1, -1, -1, -1, -1, -1, -1, -1, -2, -2, -2, 0};
inline constexpr std::int16_t kIndexLayout[] = {-1, -1, -2, -2, -2, -2, -2, -2, -2, 0};
// The geometric header: fourteen half-words, two bytes, one half-word.
inline constexpr std::int16_t kGeometricInfoLayout[] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                        -1, -1, -1, -1, 2, -1, 0};

// Largest width and height of an image: the geometric header holds them in 16 bits.
inline constexpr std::int32_t kMaxDimension = 65535;

// Reverses the fields of a structure in place by a layout list. Stops without touching a field
// that would pass the end of the bytes, and at an element that is not a valid code. True when
// the whole list was applied.
bool swapStruct(span<std::uint8_t> bytes, std::int16_t const* layout);

// True when header is not null and its first four bytes are "FFF" and a zero byte.
bool isHeaderFff(void const* header);

// std::invalid_argument "Size dimensions must be greater than 0" or "Size dimensions must not
// exceed USHRT_MAX (65535)" unless both dimensions lie in 1..65535.
void checkGeometricSize(Size size);

// Checks the size as checkGeometricSize does, then sets imageWidth, imageHeight, firstValidX 0,
// lastValidX width - 1, firstValidY 0, lastValidY height - 1; other fields are unchanged.
void setGeometricSize(GEOMETRIC_INFO_T& geometry, Size size);

using MicrosecondTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// imageTime = whole seconds since 1970, imageMilliTime = the milliseconds within that second,
// timeZoneBias = minus the offset of local time from UTC.
void setImageTimeInfo(IMAGEINFO_T& info, MicrosecondTimePoint time, std::chrono::minutes offset);

// Offsets and sizes of an FFF image are 32-bit: std::invalid_argument "FFF image too large"
// when an image would need more bytes than they can address.
void checkImageLength(std::uint64_t length);
bool fitsImageLength(std::uint64_t length);

}  // namespace quarn::fff
