// The system image adapter's fast road for live FFF frames, and the insertion of IR and visual
// pixels, basic data and fusion records into the current image.

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <charls/charls.h>

#include "core/fff/FffLayout.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/FormatError.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/formats/alpha/detail/SysImgParts.h"
#include "core/formats/alpha/systemimage.h"
#include "core/utilities/Logger.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/CPixelCompress.h"
#include "legacy/fileformats/JpegLsSource.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CVisualPixelData.h"

namespace quarn::formats::alpha {

namespace {

using filterChain::PixelType;
using VREX::CImageBuffer;
using VREX::CResourceValue;

constexpr std::size_t kFffMinimumFrame = 96;
constexpr std::size_t kPixelGeometrySize = sizeof(GEOMETRIC_INFO_T);
constexpr std::uint16_t kNativeByteOrder = 1;
constexpr std::uint32_t kInsertedPixelsRevision = 101;
constexpr std::uint32_t kVisualPixelsRevision = 100;
constexpr std::uint16_t kInsertedSubtag = 1;
constexpr int kIrPixelSize = 2;
constexpr int kVisualPixelSize = 3;
// Offsets and sizes of the three blocks of the basic data that a live frame does not change.
constexpr std::size_t kKeptSettingsSize = 48;
constexpr std::size_t kKeptSettingsOffsets[] = {offsetof(BASIC_IMAGE_DATA_T, ObjectParameters),
                                                offsetof(BASIC_IMAGE_DATA_T, PresentParameters),
                                                offsetof(BASIC_IMAGE_DATA_T, ExtendedPresentParameters)};

// The conversion tables of a frame's header and of its index entries when the frame is in the
// other byte order: the layout lists the frame builders use.
constexpr auto const& swapInfoVrexFileHead = fff::kHeaderLayout;
constexpr auto const& swapInfoVrexFileIndex = fff::kIndexLayout;

std::error_code invalidPixelData() { return make_error_code(errc::invalidPixelData); }

bool knownRevision(std::uint32_t revision) { return revision >= 100 && revision <= 199; }

bool isRawSubtag(std::uint16_t subtag) {
    return subtag == FFF_PIXELS_SUBTAG_BUILDER_RAW || subtag == FFF_PIXELS_SUBTAG_NOT_PIXELS ||
           subtag == FFF_PIXELS_SUBTAG_RAW;
}

// The first 32 + width x height x pixelSize bytes of a raw block; empty when it holds fewer or
// has no pixels.
span<std::uint8_t const> checkedRawBlock(span<std::uint8_t const> block) {
    VREX::PIXEL_RECORD_GEOMETRY_T geometry;
    if (!VREX::ReadPixelRecordGeometry(block.data(), block.size(), geometry) || geometry.width == 0 ||
        geometry.height == 0 || geometry.pixelSize == 0 || geometry.recordSize > block.size()) {
        return {};
    }
    return block.first(static_cast<std::size_t>(geometry.recordSize));
}

// A buffer that a pixel block can be made from: a size in 1..65535 (std::invalid_argument
// otherwise, as the block's allocation throws), then data and a stride that holds a row (else
// false: the rows would be read through null or past the buffer).
bool usableBuffer(filterChain::CPUBufferView const& pixels) {
    fff::checkGeometricSize(Size{pixels.width, pixels.height});
    std::int64_t const row = std::int64_t{pixels.width} * pixels.getBytesPerPixel();
    return pixels.getData() != nullptr && pixels.stride >= row;
}

void copyRows(filterChain::CPUBufferView const& from, filterChain::CPUBufferSpan const& to) {
    std::size_t const row = static_cast<std::size_t>(to.width) * to.getBytesPerPixel();
    std::uint8_t const* source = from.getData();
    std::uint8_t* target = to.getDataMutable();
    for (int y = 0; y < to.height; ++y) {
        std::memcpy(target + static_cast<std::size_t>(y) * to.stride,
                    source + static_cast<std::size_t>(y) * from.stride, row);
    }
}

void logPixelTypeRefused(char const* what, PixelType given, PixelType supported) {
    std::ostringstream line;
    line << "Cannot use " << what << " image of pixel type " << given << ", only " << supported << " is supported";
    getLogger()->logWrite(LogLevel::error, line.str().c_str());
}

// A record of the frame being walked.
struct FrameRecord {
    bool present = false;
    tagVREXFILEINDEX index{};
    span<std::uint8_t const> bytes;
};

// Whether the fast road understands a record fully; the frame goes to the full loader if not.
// A record of an unknown revision, another encoding or another pixel size handed to the parts
// as it stands would be read as raw pixels of the wrong layout.
bool understood(tagVREXFILEINDEX const& entry, span<std::uint8_t const> bytes) {
    if (!knownRevision(entry.revision)) return false;
    switch (entry.tag) {
        case FFF_TAG_BASIC_DATA: return bytes.size() >= sizeof(BASIC_IMAGE_DATA_T);
        case FFF_TAG_FUSION: return bytes.size() >= sizeof(FUSION_DATA_T);
        case FFF_TAG_PIXELS:
        case FFF_TAG_VISUAL_PIXELS: {
            bool const ir = entry.tag == FFF_TAG_PIXELS;
            if (!isRawSubtag(entry.subtag) && !(ir && entry.subtag == FFF_PIXELS_SUBTAG_JPEGLS)) return false;
            VREX::PIXEL_RECORD_GEOMETRY_T geometry;
            // A record too short for its header is refused later as invalid pixel data.
            if (!VREX::ReadPixelRecordGeometry(bytes.data(), bytes.size(), geometry)) return true;
            return geometry.pixelSize == static_cast<unsigned int>(ir ? kIrPixelSize : kVisualPixelSize);
        }
        default: return false;
    }
}

}  // namespace

// --- Pixel blocks ------------------------------------------------------------------------------

void GeometricInfoDeleter::operator()(GEOMETRIC_INFO_T* block) const noexcept {
    delete[] reinterpret_cast<std::uint8_t*>(block);
}

GeometricInfoPtr allocateGeometricInfo(int width, int height, int pixelSize, GEOMETRIC_INFO_T const& geometry) {
    GEOMETRIC_INFO_T header = geometry;
    fff::setGeometricSize(header, Size{width, height});
    header.pixelSize = static_cast<std::uint16_t>(pixelSize);
    std::size_t const bytes =
        kPixelGeometrySize + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixelSize;
    auto* block = new std::uint8_t[bytes]();
    std::memcpy(block, &header, sizeof header);
    return GeometricInfoPtr(reinterpret_cast<GEOMETRIC_INFO_T*>(block));
}

filterChain::CPUBufferSpan asBufferSpan(GeometricInfoPtr const& block) {
    GEOMETRIC_INFO_T const& header = *block;
    PixelType const type = header.pixelSize == kIrPixelSize      ? PixelType::u16c1
                           : header.pixelSize == kVisualPixelSize ? PixelType::u8c3
                                                                  : PixelType::undefined;
    filterChain::CPUBufferSpan pixels(reinterpret_cast<std::uint8_t*>(block.get()) + kPixelGeometrySize,
                                      header.pixelSize * header.imageWidth, header.imageWidth, header.imageHeight,
                                      type);
    pixels.colorSpace = header.pixelSize == kVisualPixelSize ? ColorSpaceType::ycbcrJfif : ColorSpaceType::undefined;
    return pixels;
}

template <typename T>
T FffPart<T>::read() const {
    T record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

template struct FffPart<GEOMETRIC_INFO_T>;
template struct FffPart<BASIC_IMAGE_DATA_T>;
template struct FffPart<FUSION_DATA_T>;

Result<DecompressedPixels> decompressIrPixels(tagVREXFILEINDEX const& index, span<std::uint8_t const> block) {
    DecompressedPixels pixels;
    pixels.index = index;
    if (index.subtag != FFF_PIXELS_SUBTAG_JPEGLS) {
        // The block passes as it is, when it holds exactly its geometry record and pixels. The IR
        // part refuses any other size, after the image buffer's record was already replaced:
        // refused here, the image stays whole (and a short block is never read past its end).
        span<std::uint8_t const> const checked = checkedRawBlock(block);
        if (checked.empty() || checked.size() != block.size()) return invalidPixelData();
        pixels.source = block;
        return pixels;
    }
    VREX::PIXEL_RECORD_GEOMETRY_T geometry;
    if (block.size() <= kPixelGeometrySize || !VREX::ReadPixelRecordGeometry(block.data(), block.size(), geometry) ||
        geometry.width == 0 || geometry.height == 0 || geometry.pixelSize != kIrPixelSize) {
        return invalidPixelData();
    }
    span<std::uint8_t const> const stream = block.subspan(kPixelGeometrySize);
    std::size_t const rowBytes = std::size_t{geometry.width} * kIrPixelSize;
    // The decoded record's size is an index field of 32 bits.
    if (kPixelGeometrySize + std::uint64_t{rowBytes} * geometry.height > 0xFFFFFFFFu) return invalidPixelData();
    try {
        const VREX::JpegLsSource source(stream.data(), stream.size());
        charls::jpegls_decoder decoder;
        source.AttachTo(decoder);
        decoder.read_header();
        charls::frame_info const& frame = decoder.frame_info();
        if (frame.component_count != 1 || frame.bits_per_sample < 9 || frame.bits_per_sample > 16 ||
            frame.width != geometry.width || frame.height != geometry.height) {
            return invalidPixelData();
        }
        pixels.storage.assign(kPixelGeometrySize + rowBytes * geometry.height, 0);
        decoder.decode(pixels.storage.data() + kPixelGeometrySize, pixels.storage.size() - kPixelGeometrySize,
                       static_cast<std::uint32_t>(rowBytes));
    } catch (charls::jpegls_error const&) {
        return invalidPixelData();
    }
    std::memcpy(pixels.storage.data(), block.data(), kPixelGeometrySize);
    pixels.index.subtag = FFF_PIXELS_SUBTAG_RAW;
    pixels.index.dataSize = static_cast<std::uint32_t>(pixels.storage.size());
    return pixels;
}

// --- The fast road -----------------------------------------------------------------------------

std::error_code SysImg::loadFffFast(span<std::uint8_t const> bytes) {
    initAlphaThread();
    if (bytes.size() < kFffMinimumFrame) throw std::logic_error("Invalid FFF buffer");
    std::uint8_t header[sizeof(VREX_FILE_HEAD_T)];
    std::memcpy(header, bytes.data(), sizeof header);
    std::uint16_t byteOrder = 0;
    std::memcpy(&byteOrder, header + offsetof(VREX_FILE_HEAD_T, swapPattern), sizeof byteOrder);
    bool const swapped = byteOrder != kNativeByteOrder;
    if (swapped) fff::swapStruct(span<std::uint8_t>(header, sizeof header), swapInfoVrexFileHead);
    std::uint32_t count = 0;
    std::memcpy(&count, header + offsetof(VREX_FILE_HEAD_T, indexCount), sizeof count);
    if (count == 0) throw std::logic_error("Invalid FFF buffer, no IR pixels found");

    FrameRecord ir;
    FrameRecord visual;
    FrameRecord basic;
    FrameRecord fusion;
    std::uint64_t const length = bytes.size();
    for (std::uint64_t j = 0; j < count; ++j) {
        std::uint64_t const entryOffset = sizeof(VREX_FILE_HEAD_T) + sizeof(VREX_FILE_INDEX_T) * j;
        if (entryOffset + sizeof(VREX_FILE_INDEX_T) > length) {
            throw std::out_of_range("Invalid FFF buffer - too many indices");
        }
        tagVREXFILEINDEX entry{};
        std::memcpy(&entry, bytes.data() + entryOffset, sizeof entry);
        if (swapped) {
            fff::swapStruct(span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&entry), sizeof entry),
                            swapInfoVrexFileIndex);
        }
        if (std::uint64_t{entry.dataOffset} + entry.dataSize > length) throw std::invalid_argument("Too many elements");
        span<std::uint8_t const> const record = bytes.subspan(entry.dataOffset, entry.dataSize);
        FrameRecord* slot = nullptr;
        switch (entry.tag) {
            case FFF_TAG_PIXELS: slot = &ir; break;
            case FFF_TAG_VISUAL_PIXELS: slot = &visual; break;
            case FFF_TAG_BASIC_DATA: slot = &basic; break;
            case FFF_TAG_FUSION: slot = &fusion; break;
            default: break;
        }
        if (slot == nullptr || !understood(entry, record)) return loadImage(bytes, true);
        *slot = FrameRecord{true, entry, record};
    }
    if (!ir.present) throw std::logic_error("Invalid FFF buffer, no IR pixels found");

    // The pixel blocks are checked, and the IR pixels decoded, before the image changes. The
    // basic and fusion records are checked by their parts as they go in: one refused there
    // leaves the records inserted before it.
    Result<DecompressedPixels> irPixels = decompressIrPixels(ir.index, ir.bytes);
    if (irPixels.error()) return irPixels.error();
    span<std::uint8_t const> visualBlock;
    if (visual.present) {
        visualBlock = checkedRawBlock(visual.bytes);
        if (visualBlock.empty()) return invalidPixelData();
    }

    // A live frame is no file's image: a store without a path must not overwrite the file read
    // before with it.
    filePath_.clear();
    ++imagesTaken_;
    if (basic.present) {
        if (std::error_code const result = updateBasicData(FffPart<BASIC_IMAGE_DATA_T>{basic.index, basic.bytes})) {
            return result;
        }
    }
    if (std::error_code const result = insertIrPixels(irPixels.value())) return result;
    if (visual.present) {
        if (std::error_code const result = insertVisualBlock(visualBlock)) return result;
    }
    if (fusion.present) {
        if (std::error_code const result = updateFusion(FffPart<FUSION_DATA_T>{fusion.index, fusion.bytes})) {
            return result;
        }
    }
    return {};
}

std::error_code SysImg::insertIrAndDc(FffPart<GEOMETRIC_INFO_T> const& ir, span<std::uint8_t const> visual,
                                      FffPart<BASIC_IMAGE_DATA_T> const* basic) {
    Result<DecompressedPixels> irPixels = decompressIrPixels(ir.index, ir.bytes);
    if (irPixels.error()) return irPixels.error();
    span<std::uint8_t const> visualBlock;
    if (!visual.empty()) {
        visualBlock = checkedRawBlock(visual);
        if (visualBlock.empty()) return invalidPixelData();
    }
    if (basic != nullptr) {
        if (std::error_code const result = updateBasicData(*basic)) return result;
    }
    if (std::error_code const result = insertIrPixels(irPixels.value())) return result;
    if (!visualBlock.empty()) return insertVisualBlock(visualBlock);
    return {};
}

// --- IR pixels ---------------------------------------------------------------------------------

std::error_code SysImg::insertIr(tagVREXFILEINDEX const& index, span<std::uint8_t const> block) {
    Result<DecompressedPixels> pixels = decompressIrPixels(index, block);
    if (pixels.error()) return pixels.error();
    return insertIrPixels(pixels.value());
}

std::error_code SysImg::insertIr(filterChain::CPUBufferView const& pixels) {
    if (pixels.pixelType != PixelType::u16c1) {
        logPixelTypeRefused("IR", pixels.pixelType, PixelType::u16c1);
        return make_error_code(errc::invalidPixelFormat);
    }
    if (!usableBuffer(pixels)) return invalidPixelData();
    CSystemImage& image = getSystemImage();
    // The buffer's pixels are 2 bytes each, so the block's pixel size is 2 whatever the basic
    // data's record says (0 for an image that never had one): another size would make a block
    // too small for the rows copied into it, or one whose pixels are read at the wrong width.
    GeometricInfoPtr block =
        allocateGeometricInfo(pixels.width, pixels.height, kIrPixelSize, *image.GetBasicImageData()->GetGeometricInfo());
    copyRows(pixels, asBufferSpan(block));
    tagVREXFILEINDEX index{};
    index.tag = FFF_TAG_PIXELS;
    index.subtag = kInsertedSubtag;
    index.revision = kInsertedPixelsRevision;
    index.dataSize =
        static_cast<std::uint32_t>(kPixelGeometrySize + std::size_t{block->imageWidth} * block->imageHeight * kIrPixelSize);
    return insertIr(index, span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(block.get()), index.dataSize));
}

std::error_code SysImg::insertIrPixels(DecompressedPixels const& pixels) {
    CSystemImage& image = getSystemImage();
    span<std::uint8_t const> const block = pixels.block();
    imageBuffer_->RemovePart(FFF_TAG_PIXELS, true);
    if (std::uint32_t const status =
            imageBuffer_->AddPart(FFF_TAG_PIXELS, pixels.index.subtag, block.data(),
                                  static_cast<unsigned int>(block.size()), pixels.index.revision,
                                  CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
        status != ERR_OK) {
        return make_error_code(status);
    }
    image.SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    CResourceValue* value = nullptr;
    if (std::uint32_t const status = imageBuffer_->GetPartValue(FFF_TAG_PIXELS, &value); status != ERR_OK) {
        return make_error_code(status);
    }
    CPixelData& irPart = *image.GetPixelData();
    if (std::uint32_t const status = irPart.InsertDataBlock(*value, CSystemImagePart::LOCK_NOTIFY_NONE);
        status != ERR_OK) {
        return make_error_code(status);
    }
    // The geometry is taken from the part, which holds the record in host byte order: the block
    // itself may be in the frame's other byte order.
    CBasicImageData& basic = *image.GetBasicImageData();
    GEOMETRIC_INFO_T const* geometry = irPart.GetGeometricInfo();
    if (geometry != nullptr) *basic.GetGeometricInfo() = *geometry;
    basic.RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                          CSystemImagePart::LOCK_NOTIFY_NONE);
    basic.GetDistrData()->visualImage = 0;
    if (FUSION_DATA_T* fusion = getFusionData(); fusion != nullptr && geometry != nullptr) {
        fusion->lastFusionX = static_cast<std::uint16_t>(geometry->imageWidth - 1);
        fusion->lastFusionY = static_cast<std::uint16_t>(geometry->imageHeight - 1);
    }
    if (CMeasureData* measure = image.GetMeasureData()) {
        VREX::CVrexRect frame;
        frame.Set(0, 0, geometry != nullptr ? geometry->imageWidth - 1 : -1,
                  geometry != nullptr ? geometry->imageHeight - 1 : -1);
        measure->SetFramebufRect(frame);
    }
    recalcMeasure();
    return {};
}

// --- Visual pixels -----------------------------------------------------------------------------

std::error_code SysImg::insertDc(span<std::uint8_t const> block) {
    span<std::uint8_t const> const checked = checkedRawBlock(block);
    if (checked.empty()) return invalidPixelData();
    return insertVisualBlock(checked);
}

std::error_code SysImg::insertDc(filterChain::CPUBufferView const& pixels) {
    if (pixels.pixelType != PixelType::u8c3) {
        logPixelTypeRefused("visual", pixels.pixelType, PixelType::u8c3);
        return make_error_code(errc::invalidPixelFormat);
    }
    if (!usableBuffer(pixels)) return invalidPixelData();
    GeometricInfoPtr block = allocateGeometricInfo(pixels.width, pixels.height, kVisualPixelSize, GEOMETRIC_INFO_T{});
    copyRows(pixels, asBufferSpan(block));
    std::size_t const size =
        kPixelGeometrySize + std::size_t{block->imageWidth} * block->imageHeight * kVisualPixelSize;
    return insertVisualBlock(span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(block.get()), size));
}

std::error_code SysImg::insertVisualBlock(span<std::uint8_t const> block) {
    imageBuffer_->RemovePart(FFF_TAG_VISUAL_PIXELS, true);
    if (std::uint32_t const status =
            imageBuffer_->AddPart(FFF_TAG_VISUAL_PIXELS, kInsertedSubtag, block.data(),
                                  static_cast<unsigned int>(block.size()), kVisualPixelsRevision,
                                  CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
        status != ERR_OK) {
        return make_error_code(status);
    }
    CResourceValue* value = nullptr;
    if (std::uint32_t const status = imageBuffer_->GetPartValue(FFF_TAG_VISUAL_PIXELS, &value); status != ERR_OK) {
        return make_error_code(status);
    }
    CVisualPixelData* visual = getSystemImage().GetVisualPixelData();
    if (visual == nullptr) return make_error_code(ERR_UNSUPPORTED);
    return make_error_code(visual->InsertDataBlock(*value, CSystemImagePart::LOCK_NOTIFY_NONE));
}

// --- Records -----------------------------------------------------------------------------------

std::error_code SysImg::insertRecord(FFF_TAG_MAIN_T tag, tagVREXFILEINDEX const& index,
                                     span<std::uint8_t const> bytes, int part) {
    imageBuffer_->RemovePart(tag, true);
    if (std::uint32_t const status =
            imageBuffer_->AddPart(tag, kInsertedSubtag, bytes.data(), static_cast<unsigned int>(bytes.size()),
                                  index.revision, CResourceValue::COPY_TYPE_COPY, nullptr,
                                  CImageBuffer::WRITE_HINT_NONE);
        status != ERR_OK) {
        return make_error_code(status);
    }
    CResourceValue* value = nullptr;
    if (std::uint32_t const status = imageBuffer_->GetPartValue(tag, &value); status != ERR_OK) {
        return make_error_code(status);
    }
    CSystemImagePart* target = getSystemImage().GetPart(static_cast<CSystemImage::SYSIMG_PART_NAME_T>(part));
    if (target == nullptr) return make_error_code(ERR_UNSUPPORTED);
    return make_error_code(target->InsertDataBlock(*value, CSystemImagePart::LOCK_NOTIFY_NONE));
}

std::error_code SysImg::insertBasicData(FffPart<BASIC_IMAGE_DATA_T> const& basic) {
    return insertRecord(FFF_TAG_BASIC_DATA, basic.index, basic.bytes, CSystemImage::SYSIMG_BASIC_IMG_DATA);
}

std::error_code SysImg::insertFusion(FffPart<FUSION_DATA_T> const& fusion) {
    return insertRecord(FFF_TAG_FUSION, fusion.index, fusion.bytes, CSystemImage::SYSIMG_FUSION);
}

std::error_code SysImg::updateBasicData(FffPart<BASIC_IMAGE_DATA_T> const& basic) {
    CBasicImageData& part = *getSystemImage().GetBasicImageData();
    // An empty image's default record is not kept (see the declaration: the camera's object
    // parameters would be lost).
    bool const keepSettings = detail::isFilled(part) && !basicDataIsDefault_;
    BASIC_IMAGE_DATA_T const previous = *part.GetBasicImageData();
    if (std::error_code const result = insertBasicData(basic)) return result;
    basicDataIsDefault_ = false;
    if (keepSettings) {
        auto* record = reinterpret_cast<std::uint8_t*>(part.GetBasicImageData());
        auto const* kept = reinterpret_cast<std::uint8_t const*>(&previous);
        for (std::size_t const offset : kKeptSettingsOffsets) {
            std::memcpy(record + offset, kept + offset, kKeptSettingsSize);
        }
    }
    return {};
}

std::error_code SysImg::updateFusion(FffPart<FUSION_DATA_T> const& fusion) {
    CFusionData* part = getSystemImage().GetFusionData();
    if (part == nullptr) return make_error_code(ERR_UNSUPPORTED);
    bool const filled = detail::isFilled(*part);
    FUSION_DATA_T const previous = *part->GetFusionData();
    if (std::error_code const result = insertFusion(fusion)) return result;
    if (filled) {
        // The new frame's alignment (zoom, pans, rotation, reference points, original mode); the
        // user's settings, the area and the rest from the previous record.
        auto& record = *static_cast<FUSION_DATA_T*>(part->GetDataBlockBasePtr());
        FUSION_DATA_T merged = previous;
        merged.zoomFactor = record.zoomFactor;
        merged.xpanVal = record.xpanVal;
        merged.ypanVal = record.ypanVal;
        merged.rotateDeg = record.rotateDeg;
        std::memcpy(&merged.refDCX1, &record.refDCX1,
                    offsetof(FUSION_DATA_T, fusionLevel) - offsetof(FUSION_DATA_T, refDCX1));
        merged.originalMode = record.originalMode;
        record = merged;
    }
    return {};
}

}  // namespace quarn::formats::alpha
