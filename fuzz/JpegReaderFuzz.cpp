// libFuzzer target for the radiometric JPEG reader: the input is one JPEG file image, read from
// memory with every read flag at a display size on the fast path, scaled exactly, and keeping
// its coefficients (which are then written again, as a save after an open does, together with
// the EXIF record the file gave); and read as a file, where the JPEG-LS fallback and the file
// source apply. Pictures are always asked for at a small size: at its own size a file of a few
// bytes may claim, and get, a 4 GB picture.
// Run with -rss_limit_mb=3000 -malloc_limit_mb=4200 (a JPEG-LS file is decoded whole).

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzMemoryFile.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CJPEGfileFormat.h"

namespace {

using VREX::CImageBuffer;

constexpr unsigned kFlags = CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_TAG_LIST |
                            CImageBuffer::READ_MAIN_IMAGE | CImageBuffer::READ_EXIF | CImageBuffer::READ_THUMBNAIL |
                            CImageBuffer::READ_VISUAL_ALWAYS;

void want(CImageBuffer& buffer, CImageBuffer::PART_TYPE_T type, int width, int height, bool exact, bool keep) {
    CImageBuffer::PIXEL_PROPERTIES_T properties;
    if (width > 0) {
        properties.rect.Set(0, 0, width - 1, height - 1);
    }
    properties.exactScaling = exact;
    properties.keepCoefficients = keep;
    buffer.SetDesiredPixelProperties(type, properties);
}

void readMemory(const std::uint8_t* data, std::size_t size, int width, int height, bool exact, bool keep) {
    CImageBuffer buffer(kFlags);
    want(buffer, CImageBuffer::PART_VISUAL_IMAGE, width, height, exact, keep);
    want(buffer, CImageBuffer::PART_THUMBNAIL, width / 4, height / 4, exact, keep);
    VREX::CJPEGfileFormat().ReadFile(buffer, reinterpret_cast<const char*>(data), static_cast<unsigned>(size), 0);
    if (keep) {
        buffer.SetFileModeFromRead(VREX::FILEFORMAT_JPEG_NO_IR);
        char* out = nullptr;
        unsigned length = 0;
        VREX::CJPEGfileFormat().WriteFile(buffer, &out, length);
        delete[] out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readMemory(data, size, 37, 29, false, false);
    readMemory(data, size, 50, 20, true, false);
    readMemory(data, size, 64, 48, false, true);

    fuzzing::MemoryFile file(data, size);
    if (file.ok()) {
        CImageBuffer buffer(kFlags);
        want(buffer, CImageBuffer::PART_VISUAL_IMAGE, 16, 12, false, false);
        want(buffer, CImageBuffer::PART_THUMBNAIL, 8, 6, false, false);
        VREX::CJPEGfileFormat().ReadFile(buffer, file.path(), 0);
    }
    return 0;
}
