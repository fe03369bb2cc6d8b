#pragma once
// The general builder of FFF images in memory: a little-endian image with four index slots
// for an infrared picture, a visual picture, a basic-data record and a fusion record, laid out
// once per geometry and then refilled frame after frame in the same byte vector.
//
// Present records take consecutive slots from slot 0, in the order infrared, visual, basic
// data, fusion (a reader stops at the first empty slot), and follow the four slots without
// padding from offset 192. indexCount is the number of present records.

#include <cstdint>
#include <string>
#include <vector>

#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/FusionDataRecord.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Size.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {
class Buffer;
}

namespace quarn::fff {

// The optional records of allocateFff.
enum class AllocatePart : int {
    basicData = 1,
    fusionData = 2,
};

// Lays out an FFF image for the given parts in buffer and returns it. The producer name goes
// into the header's origin (at most 15 bytes kept). A buffer that already holds an image of
// exactly this layout (same records, same picture sizes, same origin) comes back unchanged,
// pixels, geometric headers and frame counters included; any other buffer is refilled with
// zeros at the new size, keeping its allocation when it is large enough.
// Picture sizes outside 1..65535 throw std::invalid_argument (setGeometricSize's texts), and
// an image beyond 32-bit offsets "FFF image too large", before the buffer is touched.
std::vector<std::uint8_t> allocateFff(std::string const& origin, optional<Size> irSize, optional<Size> visualSize,
                                      EnumFlags<AllocatePart> parts, std::vector<std::uint8_t> buffer);

// Builds an FFF image of the given pictures and records in buffer (any of them may be null):
// the infrared buffer must be u16c1 and the visual buffer u8c3, else std::invalid_argument
// before the buffer is touched. Each picture's geometric header gets its size and frameCtr:
// the basic data's frameCtr when basic data is given, otherwise the previous frame's counter
// in the reused buffer plus one. A picture whose pixels cannot be downloaded throws
// std::runtime_error "Buffer download failed".
std::vector<std::uint8_t> createFff(std::string const& origin, filterChain::Buffer const* ir,
                                    filterChain::Buffer const* visual, BASIC_IMAGE_DATA_T const* basic,
                                    FUSION_DATA_T const* fusion, std::vector<std::uint8_t> buffer);

}  // namespace quarn::fff
