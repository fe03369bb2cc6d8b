// libFuzzer target for the colouring records of an image file: the first byte chooses the
// palette block (even) or the fusion block (odd), the next two bytes give its revision
// (little-endian), the rest is the block. The part reads it, writes it back, and the image is
// rendered with it: a 16 x 12 infrared frame fused with a 40 x 30 visual frame (options: turn and
// shrink the visual image), so that every zoom, pan, angle, area and mode a file can hold goes
// through the colorizer. Nothing may read or write outside the input, the frames or the parts'
// own buffers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CImageColorizer.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

CSystemImageContainer& Container() {
    static CSystemImageContainer* container = [] {
        auto* made = new CSystemImageContainer(nullptr);
        made->InitStandalone();
        return made;
    }();
    return *container;
}

std::vector<unsigned char> Frame(int width, int height, int pixelSize) {
    std::vector<unsigned char> bytes(32 + std::size_t(width) * height * pixelSize);
    GEOMETRIC_INFO_T header{};
    header.pixelSize = static_cast<std::uint16_t>(pixelSize);
    header.imageWidth = static_cast<std::uint16_t>(width);
    header.imageHeight = static_cast<std::uint16_t>(height);
    std::memcpy(bytes.data(), &header, sizeof header);
    for (std::size_t i = 32; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const unsigned int revision = data[1] | (static_cast<unsigned int>(data[2]) << 8);
    std::vector<char> bytes(data + 3, data + size);
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    record.Set(bytes.data(), static_cast<unsigned int>(bytes.size()), VREX::CResourceValue::COPY_TYPE_REFERENCE,
               revision);
    VREX::CResourceValue out(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    CSystemImage& image = Container().GetCurrentSysimg();
    const auto none = CSystemImagePart::LOCK_NOTIFY_NONE;
    CPaletteData& palette = *image.GetPaletteData();
    CFusionData& fusion = *image.GetFusionData();
    palette.SetInvalid();
    fusion.SetInvalid();
    if ((data[0] & 1) == 0) {
        if (palette.InsertDataBlock(record, none) != 0) {
            return 0;
        }
        palette.ExtractDataBlock(out, 104, CSystemImage::EXTRACT_STATE_STORE);
    } else {
        if (fusion.InsertDataBlock(record, none) != 0) {
            return 0;
        }
        fusion.ExtractDataBlock(out, 0, CSystemImage::EXTRACT_STATE_STORE);
        fusion.RecalcLatchMode(CBasicImageData::LATCH_MODE_TEMPERATURE, CBasicImageData::LATCH_FROM_LEVEL_SPAN, none);
        fusion.SetRotate(90);
        fusion.SetFlip(3);
        fusion.SetRescaleFactor(CSystemImage::SYSIMG_VISUAL_PIXELS, 0.5, 1, -1);
    }
    static const std::vector<unsigned char> ir = Frame(16, 12, 2);
    static const std::vector<unsigned char> visual = Frame(40, 30, 3);
    CImageColorizer colorizer(&image, nullptr, data[0] >> 6, data[0] & 2 ? 3 : 0, 0x11, false);
    std::vector<unsigned char> picture;
    colorizer.Convert(ir.data(), ir.size(), visual.data(), visual.size(), nullptr, 0, picture);
    return 0;
}
