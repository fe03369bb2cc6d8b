// libFuzzer target for the readers of the image record parts: the first byte chooses the part
// (distance info, infrared or visual pixels, alternative colour scheme, overlay, GPS, JPEG meta,
// or an EXIF record for the GPS and JPEG meta parts), the next two bytes give the record's
// revision (little-endian), the rest is the record. The part reads it, then writes it back and
// uses it as the image would (mask decode, overlay and mask turns, print). Nothing may read or
// write outside the input or the part's own buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/fileformats/ExifData.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CGpsData.h"
#include "legacy/systemimage/CImageOverlayData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CVisualPixelData.h"

namespace {

void Quiet(unsigned int, const char*, ...) {}

CSystemImageContainer& Container() {
    static CSystemImageContainer* container = [] {
        auto* made = new CSystemImageContainer(nullptr);
        made->InitStandalone();
        return made;
    }();
    return *container;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const unsigned int revision = data[1] | (static_cast<unsigned int>(data[2]) << 8);
    // An exact copy, so that the sanitizer sees any read beyond the record.
    std::vector<char> bytes(data + 3, data + size);
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    record.Set(bytes.data(), static_cast<unsigned int>(bytes.size()), VREX::CResourceValue::COPY_TYPE_REFERENCE,
               revision);
    VREX::CResourceValue out(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);

    CSystemImage& image = Container().GetCurrentSysimg();
    const auto none = CSystemImagePart::LOCK_NOTIFY_NONE;
    const auto store = CSystemImage::EXTRACT_STATE_STORE;
    switch (data[0] % 8) {
    case 0: {
        CDistanceInfoData& part = *image.GetDistanceInfoData();
        part.SetInvalid();
        if (part.InsertDataBlock(record, none) == 0) {
            part.ExtractDataBlock(out, 0, store);
            part.PrintData(0, &Quiet);
        }
        break;
    }
    case 1:
    case 2: {
        CSystemImagePart& part = data[0] % 8 == 1 ? static_cast<CSystemImagePart&>(*image.GetPixelData())
                                                  : static_cast<CSystemImagePart&>(*image.GetVisualPixelData());
        if (part.InsertDataBlock(record, none) == 0) {
            part.ExtractDataBlock(out, 0, store);
            part.SetRotate(90);
            part.SetFlip(3);
        }
        part.SetInvalid();
        break;
    }
    case 3: {
        CAltColorSchemeData& part = *image.GetAltColorSchemeData();
        part.SetInvalid();
        if (part.InsertDataBlock(record, none) == 0) {
            part.SetRotate(-90);
            part.ExtractDataBlock(out, 0, store);
            const unsigned char* plane = nullptr;
            unsigned int length = 0;
            part.GetColorMaskPixels(&plane, &length);
        }
        break;
    }
    case 4: {
        CImageOverlayData& part = *image.GetIROverlayData();
        part.SetInvalid();
        if (part.InsertDataBlock(record, none) == 0) {
            part.SetFlip(1);
            part.ExtractDataBlock(out, 0, store);
        }
        break;
    }
    case 5: {
        CGpsData& part = *image.GetGpsData();
        part.SetInvalid();
        if (part.InsertDataBlock(record, none) == 0) {
            part.ExtractDataBlock(out, 0, store);
            _exif_data_t exif{};
            part.GenerateEXIF(exif, CSystemImage::EXTRACT_0X08, store);
            part.PrintData(0, &Quiet);
        }
        break;
    }
    case 6: {
        CJPEGMetaData& part = *image.GetJPEGMetaData();
        part.SetInvalid();
        if (part.InsertDataBlock(record, none) == 0) {
            _exif_data_t exif{};
            part.GenerateEXIF(exif, CSystemImage::EXTRACT_0X08, store);
        }
        break;
    }
    default: {
        // An EXIF record for both parts that read one.
        image.GetGpsData()->SetInvalid();
        image.GetGpsData()->InsertEXIF(record);
        image.GetJPEGMetaData()->InsertEXIF(record);
        break;
    }
    }
    return 0;
}
