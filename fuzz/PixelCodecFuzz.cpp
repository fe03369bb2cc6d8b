// libFuzzer target for the pixel decompressors: the input's first byte picks PNG or JPEG-LS, the
// rest is a compressed pixel record (geometric header and stream).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::unique_ptr<VREX::CPixelCompress> codec = VREX::MakePixelCompressor((data[0] & 1) != 0 ? 4 : 3, 0);
    VREX::CImageBuffer buffer(0);
    unsigned char* out = nullptr;
    unsigned length = static_cast<unsigned>(size - 1);
    codec->DecompressPixels(&out, &length, data + 1, buffer);
    delete[] out;
    return 0;
}
