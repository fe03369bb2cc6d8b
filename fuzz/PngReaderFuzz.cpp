// libFuzzer target for the PNG reader: the input is one PNG, read from memory at its own size and
// rescaled to a desired rect.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPNGfileFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const int side : {0, 24}) {
        VREX::CImageBuffer buffer(0);
        if (side > 0) {
            VREX::CImageBuffer::PIXEL_PROPERTIES_T properties;
            properties.rect.Set(0, 0, side - 1, side / 2 - 1);
            buffer.SetDesiredPixelProperties(VREX::CImageBuffer::PART_VISUAL_IMAGE, properties);
        }
        VREX::CPNGfileFormat().ReadFile(buffer, reinterpret_cast<const char*>(data), static_cast<unsigned>(size), 0);
    }
    return 0;
}
