/*
 * Gives the adapter its image buffers and guarded access to the bytes that parts and resource
 * values hold. The pointers handed out are not copies made here, so callers must not free them. A
 * missing part gives null with size 0, so callers test the pointer before using the size.
 */
#include "core/formats/alpha/detail/SysImgParts.h"

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CVisualPixelData.h"

namespace quarn::formats::alpha::detail {

namespace {

constexpr unsigned int kAdapterReadFlags =
    VREX::CImageBuffer::READ_FFF_PARTS | VREX::CImageBuffer::READ_MAIN_IMAGE | VREX::CImageBuffer::READ_EXIF;
constexpr unsigned int kLastFileFormat = 30;
constexpr std::uint32_t kGeometrySize = 32;

}  // namespace

std::unique_ptr<VREX::CImageBuffer> makeImageBuffer() {
    auto buffer = std::make_unique<VREX::CImageBuffer>(kAdapterReadFlags);
    // The bound is inclusive, so formats 0 to 30 are all allowed.
    for (unsigned int format = 0; format <= kLastFileFormat; ++format) {
        buffer->AllowFormat(static_cast<VREX::FILEFORMAT_T>(format), true);
    }
    return buffer;
}

bool isFilled(CSystemImagePart& part) {
    switch (part.GetPartName()) {
        case CSystemImage::SYSIMG_IR_PIXELS:
        case CSystemImage::SYSIMG_DIFF_PIXELS:
        case CSystemImage::SYSIMG_VISUAL_PIXELS:
            // A pixel block shorter than the 32-byte geometry record counts as empty, since its
            // header could not be read whole; exactly 32 bytes passes.
            return part.GetDataBlockBasePtr() != nullptr && part.GetDataBlockSize() >= kGeometrySize;
        default:
            return part.IsInserted();
    }
}

unsigned char const* irBlock(CSystemImage& image, std::uint32_t& size) {
    size = 0;
    CPixelData* pixels = image.GetPixelData();
    return pixels != nullptr ? pixels->GetDataBlock(size) : nullptr;
}

unsigned char const* visualBlock(CSystemImage& image, std::uint32_t& size) {
    size = 0;
    CVisualPixelData* pixels = image.GetVisualPixelData();
    if (pixels == nullptr) {
        return nullptr;
    }
    // Each of the two reads looks the pixel record up: each is made once.
    void const* const base = pixels->GetDataBlockBasePtr();
    if (base == nullptr) {
        return nullptr;
    }
    std::size_t const bytes = pixels->GetDataBlockSize();
    if (bytes < kGeometrySize) {
        return nullptr;
    }
    // The size is set only once both checks have passed, so a block that is too short still
    // reports 0 along with null.
    size = static_cast<std::uint32_t>(bytes);
    return static_cast<unsigned char const*>(base);
}

std::uint8_t* partBytes(VREX::CResourceValue& value, unsigned int& size) {
    char* data = nullptr;
    unsigned int revision = 0;
    size = 0;
    // By reference, the pointer leads to the value's own bytes, so a write through it changes the
    // stored part.
    if (value.GetTransparent(&data, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE) != ERR_OK) {
        return nullptr;
    }
    return reinterpret_cast<std::uint8_t*>(data);
}

}  // namespace quarn::formats::alpha::detail
