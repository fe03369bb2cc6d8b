// libFuzzer target for the whole road a user takes with a radiometric file: open it (any format
// the buffer detects, read as a file), recall its records into a system image, measure with
// the file's own measurement functions, colour the infrared image through the image's own
// palette and scale, and write the picture as PNG in memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzMemoryFile.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureRecalc.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CImageColorizer.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

using VREX::CImageBuffer;

constexpr unsigned kReadFlags =
    CImageBuffer::READ_FFF_PARTS | CImageBuffer::READ_MAIN_IMAGE | CImageBuffer::READ_EXIF;
// The road's work grows with the pixels; larger images add time, not paths.
constexpr std::uint64_t kMaxPixels = 1u << 22;

// The infrared record of the image when it holds 16-bit pixels the road can use; null otherwise.
const GEOMETRIC_INFO_T* infraredOf(CSystemImage& image, std::uint32_t& size) {
    const unsigned char* record = image.GetPixelData()->GetDataBlock(size);
    if (record == nullptr || size < sizeof(GEOMETRIC_INFO_T)) {
        return nullptr;
    }
    const auto* header = reinterpret_cast<const GEOMETRIC_INFO_T*>(record);
    const std::uint64_t pixels = std::uint64_t{header->imageWidth} * header->imageHeight;
    if (header->pixelSize != 2 || pixels == 0 || pixels > kMaxPixels ||
        sizeof(GEOMETRIC_INFO_T) + 2 * pixels > size) {
        return nullptr;
    }
    return header;
}

void writePng(const std::vector<unsigned char>& picture) {
    CImageBuffer out(kReadFlags);
    if (out.AllowFormat(VREX::FILEFORMAT_PNG_NO_IR, true) != ERR_OK ||
        out.SetFileMode(VREX::FILEFORMAT_PNG_NO_IR) != ERR_OK ||
        out.AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned int>(picture.size()), 0,
                    VREX::CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE) != ERR_OK) {
        return;
    }
    char* data = nullptr;
    unsigned int size = 0;
    out.WriteBuffer(&data, size);
    delete[] data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    CImageBuffer buffer(kReadFlags);
    if (buffer.ReadFile(file.path(), 0) != ERR_OK) {
        return 0;
    }

    CSystemImageContainer container(nullptr);
    if (container.InitStandalone() != ERR_OK ||
        container.RecallBuffer(buffer, CSystemImage::SYSIMG_TYPE_MAIN, false) != ERR_OK) {
        return 0;
    }
    CSystemImage& image = container.GetCurrentSysimg();
    std::uint32_t recordSize = 0;
    const GEOMETRIC_INFO_T* infrared = infraredOf(image, recordSize);
    if (infrared == nullptr) {
        return 0;
    }

    // The file's own functions, over the whole infrared image.
    CMeasureData& measurements = *image.GetMeasureData();
    VREX::CVrexRect frame;
    frame.Set(0, 0, infrared->imageWidth - 1, infrared->imageHeight - 1);
    measurements.SetFramebufRect(frame);
    measurements.UpdateInsertCount();
    CMeasureRecalc(&image).Recalc(true);

    CImageColorizer colorizer(&image, nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, false);
    std::vector<unsigned char> picture;
    if (colorizer.Convert(reinterpret_cast<const unsigned char*>(infrared), recordSize, nullptr, 0, nullptr, 0,
                          picture) == ERR_OK) {
        writePng(picture);
    }
    return 0;
}
