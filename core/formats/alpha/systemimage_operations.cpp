// The system image adapter's operations on a loaded image: geometry, turning and flipping, the
// Grainlift result, empty images, calibration text, palette and colours, temperatures, fusion,
// display settings and isotherm slots.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/fff/CalibrationDataParser.h"
#include "core/fff/CalibrationFillers.h"
#include "core/fff/FffDefaults.h"
#include "core/fff/FffLayout.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/formats/FormatError.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/formats/alpha/detail/SysImgParts.h"
#include "core/formats/alpha/systemimage.h"
#include "core/image/palettes/Palette.h"
#include "core/utilities/Logger.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/ImageGeometry.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CHistogram.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CPalette.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CUnknownData.h"
#include "legacy/systemimage/CVisualPixelData.h"

namespace quarn::formats::alpha {

namespace {

using VREX::CImageBuffer;
using VREX::CResourceValue;

constexpr double kPi = 3.14159265358979323846;
constexpr unsigned int kMeasureSlots = 8;
constexpr unsigned int kIsothermSlots = 14;
constexpr std::size_t kMaxPaletteColors = 65535;
constexpr std::size_t kMaxPalettePath = 1023;
constexpr std::size_t kColorSlots = 32;
constexpr std::uint32_t kBasicDataRevision = 116;
constexpr std::uint32_t kPixelRevision = 100;
constexpr std::uint32_t kFusionRevision = 102;
constexpr std::uint32_t kPaletteRevision = 105;
constexpr std::uint16_t kRecordSubtag = 1;
constexpr FFF_TAG_MAIN_T kBurstFrameTag = static_cast<FFF_TAG_MAIN_T>(0x15);
// The pixel layers that turning and flipping transform, in this order; then the main picture.
constexpr FFF_TAG_MAIN_T kPixelLayers[] = {FFF_TAG_PIXELS, FFF_TAG_DIFF_PIXELS, FFF_TAG_VISUAL_PIXELS,
                                           FFF_TAG_IR_OVERLAY, FFF_TAG_VISUAL_OVERLAY};

bool isCompressedSubtag(std::uint16_t subtag) {
    return subtag == FFF_PIXELS_SUBTAG_PNG || subtag == FFF_PIXELS_SUBTAG_JPEGLS || subtag == FFF_PIXELS_SUBTAG_JPEG;
}

void logLayerDropped(char const* what, unsigned int key, char const* why) {
    std::ostringstream line;
    line << "Pixel layer " << what << " 0x" << std::hex << key << " removed: " << why;
    getLogger()->logWrite(LogLevel::warn, line.str().c_str());
}

// The transformed bytes of a layer, or a status; a layer held compressed is not transformed.
std::uint32_t transformLayer(CResourceValue const& layer, bool rotate, int value, CResourceValue& result) {
    return rotate ? RotateImage(layer, value == 1 ? 90.0 : -90.0, result) : FlipImage(layer, value, result);
}

// Hands the bytes of a freshly made value over to the buffer as a new part.
std::uint32_t addTransformed(CImageBuffer& buffer, FFF_TAG_MAIN_T const* tag, CResourceValue& transformed) {
    char* data = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (std::uint32_t const status =
            transformed.GetTransparent(&data, size, revision, CResourceValue::COPY_TYPE_COPY);
        status != ERR_OK) {
        return status;
    }
    std::uint32_t const status =
        tag != nullptr ? buffer.AddPart(*tag, FFF_PIXELS_SUBTAG_RAW, reinterpret_cast<unsigned char*>(data), size,
                                        revision, CResourceValue::COPY_TYPE_ADOPT, nullptr,
                                        CImageBuffer::WRITE_HINT_NONE)
                       : buffer.AddPart(CImageBuffer::PART_VISUAL_IMAGE, reinterpret_cast<unsigned char*>(data), size,
                                        revision, CResourceValue::COPY_TYPE_ADOPT, nullptr,
                                        CImageBuffer::WRITE_HINT_NONE);
    if (status != ERR_OK) delete[] data;
    return status;
}

template <typename Integer>
Integer clampTo(double value, double low, double high) {
    if (!(value >= low)) return static_cast<Integer>(low);  // NaN too
    if (value > high) return static_cast<Integer>(high);
    return static_cast<Integer>(value);
}

// A measurement tool's point under the Grainlift move: turned about the old image's centre
// pixel and truncated toward it to whole pixels, then shifted, scaled, truncated and clamped
// into the new image. The tools keep their positions in frame-buffer pixels from the top left
// corner, so the turn is about the image's centre rather than about the origin, and the clamp
// is to the new image. The turn follows the angle's sign, as the fusion rotation does.
// Positions and a circle's radius are scaled by the same factor as a box's width and height
// and the fusion area (a factor cut to an integer would leave a box at 1.5 times its size in
// its old place, and a circle at its old radius beside it).
struct GrainliftMove {
    int centreX;
    int centreY;
    double cosA;
    double sinA;
    double offsetX;
    double offsetY;
    double scale;
    int width;
    int height;

    void point(int& x, int& y) const {
        double const px = double(x) - centreX;
        double const py = double(y) - centreY;
        double const tx = centreX + std::trunc(px * cosA - py * sinA);
        double const ty = centreY + std::trunc(px * sinA + py * cosA);
        x = clampTo<int>(std::trunc((tx + offsetX) * scale), 0, width - 1);
        y = clampTo<int>(std::trunc((ty + offsetY) * scale), 0, height - 1);
    }
    int size(int value) const {
        return clampTo<int>(std::trunc(value * scale), 0, std::numeric_limits<int>::max());
    }
};

// The pan term of the metadata record: 0 without one or for a zoom of 0 or not finite (the
// division would give an infinite or NaN pan, whose conversion into the 16-bit pan is
// undefined).
double metadataPanTerm(JPEG_META_DATA_T const* meta, std::int32_t pan, double scale) {
    if (meta == nullptr || meta->zoom == 0.0f || !std::isfinite(meta->zoom)) return 0.0;
    return pan * scale / meta->zoom;
}

}  // namespace

// --- Geometry ----------------------------------------------------------------------------------

GEOMETRIC_INFO_T const* SysImg::getGeometricInfo() const {
    initAlphaThread();
    CPixelData* pixels = getSystemImage().GetPixelData();
    return pixels != nullptr ? pixels->GetGeometricInfo() : nullptr;
}

VREX::CVrexRect SysImg::getCurrentImageRect(bool visual) const {
    CSystemImage& image = getSystemImage();
    GEOMETRIC_INFO_T const* geometry = nullptr;
    if (visual || image.GetBasicImageData()->GetDistrData()->visualImage != 0) {
        CVisualPixelData* pixels = image.GetVisualPixelData();
        geometry = pixels != nullptr && detail::isFilled(*pixels) ? pixels->GetGeometricInfo() : nullptr;
    } else {
        CPixelData* pixels = image.GetPixelData();
        geometry = pixels != nullptr ? pixels->GetGeometricInfo() : nullptr;
    }
    VREX::CVrexRect rect;
    if (geometry != nullptr) {
        rect.Set(0, 0, geometry->imageWidth - 1, geometry->imageHeight - 1);
    } else {
        rect.Set(0, 0, 0, 0);
    }
    return rect;
}

bool SysImg::isImageIR() const {
    CSystemImage& image = getSystemImage();
    return image.GetPixelData() != nullptr && detail::isFilled(*image.GetPixelData()) &&
           detail::isFilled(*image.GetBasicImageData());
}

bool SysImg::isImageFusion() const {
    CSystemImage& image = getSystemImage();
    std::uint32_t size = 0;
    return isImageIR() && detail::visualBlock(image, size) != nullptr && getFusionData() != nullptr;
}

std::uint8_t const* SysImg::getVisualpixels() const {
    CSystemImage& image = getSystemImage();
    std::uint32_t irSize = 0;
    std::uint32_t visualSize = 0;
    unsigned char const* visual = detail::visualBlock(image, visualSize);
    if (detail::irBlock(image, irSize) == nullptr || visual == nullptr) return nullptr;
    return visual + sizeof(GEOMETRIC_INFO_T);
}

int SysImg::getVisualWidth() const {
    std::uint32_t size = 0;
    auto const* block = reinterpret_cast<GEOMETRIC_INFO_T const*>(detail::visualBlock(getSystemImage(), size));
    return block != nullptr ? block->imageWidth : 0;
}

int SysImg::getVisualHeight() const {
    std::uint32_t size = 0;
    auto const* block = reinterpret_cast<GEOMETRIC_INFO_T const*>(detail::visualBlock(getSystemImage(), size));
    return block != nullptr ? block->imageHeight : 0;
}

// --- Turning and flipping ----------------------------------------------------------------------

void SysImg::rotateImage(RotationAngle angle) {
    // Only the three turns rotate; the format skips "no turn" before it gets here.
    switch (angle) {
        case RotationAngle::halfTurn: flipImage(FlipType::both); return;
        case RotationAngle::quarterTurn:
        case RotationAngle::threeQuarterTurn: transformLayers(true, static_cast<int>(angle)); return;
        default: break;
    }
    throw std::invalid_argument("Image can only be rotated 90, 180 or 270 degrees");
}

void SysImg::flipImage(FlipType flip) {
    int const value = static_cast<int>(flip);
    if (value < 1 || value > 3) return;
    transformLayers(false, value);
}

// Every layer of the image buffer turns with the image's parts; a layer that cannot (held
// compressed, or a failed transform) leaves the buffer rather than stay unturned beside turned
// ones. Transformed layers go back raw.
void SysImg::transformLayers(bool rotate, int value) {
    initAlphaThread();
    char const* const how = rotate ? "rotation failed" : "flip failed";
    for (FFF_TAG_MAIN_T const& tag : kPixelLayers) {
        CResourceValue* layer = nullptr;
        std::uint16_t subtag = 0;
        if (imageBuffer_->GetPartValue(tag, &layer, &subtag) != ERR_OK || layer == nullptr) continue;
        if (isCompressedSubtag(subtag)) {
            imageBuffer_->RemovePart(tag, true);
            logLayerDropped("of tag", tag, "held compressed");
            continue;
        }
        CResourceValue transformed(CResourceValue::VALUE_TYPE_TRANSPARENT);
        std::uint32_t const status = transformLayer(*layer, rotate, value, transformed);
        imageBuffer_->RemovePart(tag, true);
        if (status != ERR_OK || addTransformed(*imageBuffer_, &tag, transformed) != ERR_OK) {
            logLayerDropped("of tag", tag, how);
        }
    }
    CResourceValue* picture = nullptr;
    if (imageBuffer_->GetPartValue(CImageBuffer::PART_VISUAL_IMAGE, &picture) == ERR_OK && picture != nullptr) {
        CResourceValue transformed(CResourceValue::VALUE_TYPE_TRANSPARENT);
        std::uint32_t const status = transformLayer(*picture, rotate, value, transformed);
        imageBuffer_->RemovePart(CImageBuffer::PART_VISUAL_IMAGE, true);
        if (status != ERR_OK || addTransformed(*imageBuffer_, nullptr, transformed) != ERR_OK) {
            logLayerDropped("of part kind", CImageBuffer::PART_VISUAL_IMAGE, how);
        }
    }
    CSystemImage& image = getSystemImage();
    if (rotate) {
        image.SetRotate(value == 1 ? 90 : -90);
    } else {
        image.SetFlip(value);
    }
    if (CMeasureData* measure = image.GetMeasureData()) measure->UpdateInsertCount();
    recalcMeasure();
}

// --- Grainlift ---------------------------------------------------------------------------------

std::error_code SysImg::updateGrainlift(filterChain::CPUBufferView const& pixels, std::int32_t offsetX,
                                        std::int32_t offsetY, double angle, double scale) {
    // Another pixel type is refused (logged) before the burst and IR records are removed: the
    // image keeps its pixels instead of losing them to an insert that cannot succeed.
    if (pixels.pixelType != filterChain::PixelType::u16c1) return insertIr(pixels);
    // Sizes outside 1..65535 throw, as the insertion of the pixels does, before anything changes.
    fff::checkGeometricSize(Size{pixels.width, pixels.height});
    // Refused before anything changes: no pixels, a stride short of a row (rows read past the
    // buffer), an angle or scale that is not finite (every fusion limit and tool position NaN),
    // or a scale of 0 or below (every limit and position negative, wrapped in the records'
    // unsigned 16-bit fields or folded onto the image's corner).
    if (pixels.getData() == nullptr || pixels.stride < pixels.width * 2 || !std::isfinite(scale) ||
        !(scale > 0.0) || !std::isfinite(angle)) {
        return make_error_code(errc::invalidPixelData);
    }
    CSystemImage& image = getSystemImage();
    GEOMETRIC_INFO_T const* oldGeometry = getGeometricInfo();
    int const oldWidth = oldGeometry != nullptr ? oldGeometry->imageWidth : pixels.width;
    int const oldHeight = oldGeometry != nullptr ? oldGeometry->imageHeight : pixels.height;

    while (imageBuffer_->RemovePart(kBurstFrameTag, true) == ERR_OK && imageBuffer_->GetNumParts() != 0) {
    }
    while (imageBuffer_->RemovePart(FFF_TAG_PIXELS, true) == ERR_OK && imageBuffer_->GetNumParts() != 0) {
    }
    // The bursts are no longer the image's: a save must not write them from the carried records.
    if (CUnknownData* unknown = image.GetUnknownData()) {
        CImageBuffer& carried = unknown->GetBuffer();
        while (carried.RemovePart(kBurstFrameTag, true) == ERR_OK && carried.GetNumParts() != 0) {
        }
    }
    // The fusion area as it was: inserting the pixels stretches it over the new image, and the
    // area is moved from where it was, not from the stretched one.
    FUSION_DATA_T const* fusionBefore = getFusionData();
    FUSION_DATA_T const previousFusion = fusionBefore != nullptr ? *fusionBefore : FUSION_DATA_T{};
    if (std::error_code const result = insertIr(pixels)) return result;

    int const width = pixels.width;
    int const height = pixels.height;
    if (FUSION_DATA_T* fusion = getFusionData()) {
        fusion->firstFusionX = previousFusion.firstFusionX;
        fusion->lastFusionX = previousFusion.lastFusionX;
        fusion->firstFusionY = previousFusion.firstFusionY;
        fusion->lastFusionY = previousFusion.lastFusionY;
        CJPEGMetaData* metaPart = image.GetJPEGMetaData();
        JPEG_META_DATA_T const* meta =
            metaPart != nullptr && detail::isFilled(*metaPart) ? metaPart->GetJpegMetaData() : nullptr;
        double const firstX = fusion->firstFusionX;
        double const firstY = fusion->firstFusionY;
        // The area is reckoned in int, not in the record's unsigned 16 bits: a wrapped span would
        // make an inverted area span the whole width and one of 0..65535 span nothing. The new
        // first is clamped into the image and the new last to first..edge, so neither a first past
        // the image nor a negative last wraps when stored.
        double const spanX = std::min<double>(width, std::max(0, fusion->lastFusionX - fusion->firstFusionX + 1));
        double const spanY = std::min<double>(height, std::max(0, fusion->lastFusionY - fusion->firstFusionY + 1));
        auto const newFirstX = clampTo<std::uint16_t>(std::trunc((firstX + offsetX) * scale), 0, width - 1);
        auto const newFirstY = clampTo<std::uint16_t>(std::trunc((firstY + offsetY) * scale), 0, height - 1);
        auto const newLastX = clampTo<std::uint16_t>(std::trunc((firstX + offsetX + spanX) * scale - 1), newFirstX,
                                                     width - 1);
        auto const newLastY = clampTo<std::uint16_t>(std::trunc((firstY + offsetY + spanY) * scale - 1), newFirstY,
                                                     height - 1);
        fusion->firstFusionX = newFirstX;
        fusion->firstFusionY = newFirstY;
        fusion->lastFusionX = std::max(newFirstX, newLastX);
        fusion->lastFusionY = std::max(newFirstY, newLastY);
        // A zoom that is not finite counts 0 (an infinite pan has no 16-bit value); the pans are
        // saturated, not wrapped, so a large move never flips their sign.
        double const zoom = std::isfinite(fusion->zoomFactor) ? fusion->zoomFactor : 0.0;
        double const panX = std::trunc(zoom * offsetX - metadataPanTerm(meta, meta != nullptr ? meta->zoomPanX : 0, scale));
        double const panY = std::trunc(zoom * offsetY - metadataPanTerm(meta, meta != nullptr ? meta->zoomPanY : 0, scale));
        fusion->xpanVal = clampTo<std::int16_t>(fusion->xpanVal - panX, std::numeric_limits<std::int16_t>::min(),
                                                std::numeric_limits<std::int16_t>::max());
        fusion->ypanVal = clampTo<std::int16_t>(fusion->ypanVal - panY, std::numeric_limits<std::int16_t>::min(),
                                                std::numeric_limits<std::int16_t>::max());
        fusion->rotateDeg = static_cast<float>(fusion->rotateDeg + angle * -180.0 / kPi);
    }

    if (CMeasureData* measure = image.GetMeasureData()) {
        GrainliftMove const move{oldWidth / 2, oldHeight / 2, std::cos(angle), std::sin(angle), double(offsetX),
                                 double(offsetY), scale, width, height};
        for (unsigned int slot = 1; slot <= kMeasureSlots; ++slot) {
            bool active = false;
            if (CMSpot* spot = measure->GetMSpot(slot, active)) {
                int x = 0;
                int y = 0;
                spot->GetPos(x, y);
                move.point(x, y);
                spot->SetPos(x, y);
            }
            if (CMBox* box = measure->GetMBox(slot, active)) {
                int x = 0;
                int y = 0;
                int w = 0;
                int h = 0;
                box->GetPos(x, y, w, h);
                move.point(x, y);
                box->SetPos(x, y, move.size(w), move.size(h));
            }
            if (CMCircle* circle = measure->GetMCircle(slot, active)) {
                int x = 0;
                int y = 0;
                int radius = 0;
                circle->GetPos(x, y, radius);
                move.point(x, y);
                circle->SetPos(x, y, move.size(radius));
            }
            if (CMLine* line = measure->GetMLine(slot, active)) {
                int x1 = 0;
                int y1 = 0;
                int x2 = 0;
                int y2 = 0;
                unsigned int cursor = 0;
                line->GetPos(x1, y1, x2, y2, cursor);
                move.point(x1, y1);
                move.point(x2, y2);
                line->SetPos(x1, y1, x2, y2, move.size(static_cast<int>(std::min<unsigned int>(cursor, INT32_MAX))));
            }
        }
    }
    recalcMeasure();
    return {};
}

// --- Empty images and calibration ----------------------------------------------------------------

std::error_code SysImg::loadNOP(Size irSize, quarn::optional<Size> visualSize) {
    // Sizes are checked before anything changes: a size refused after the old image was removed
    // would leave an emptied image behind the exception.
    fff::checkGeometricSize(irSize);
    if (visualSize) fff::checkGeometricSize(*visualSize);
    initAlphaThread();
    // The new image is made in a buffer of its own and replaces the old one only when every part
    // was added: a failed addition leaves the old image whole rather than half emptied.
    std::unique_ptr<CImageBuffer> made = detail::makeImageBuffer();
    auto const add = [&made](FFF_TAG_MAIN_T tag, void const* bytes, std::size_t size, std::uint32_t revision,
                             CResourceValue::COPY_TYPE_T copy = CResourceValue::COPY_TYPE_COPY) {
        return made->AddPart(tag, kRecordSubtag, static_cast<unsigned char const*>(bytes),
                             static_cast<unsigned int>(size), revision, copy, nullptr, CImageBuffer::WRITE_HINT_NONE);
    };
    auto const blockSize = [](Size size, int pixelSize) {
        return sizeof(GEOMETRIC_INFO_T) + std::size_t(size.width) * size.height * pixelSize;
    };
    BASIC_IMAGE_DATA_T const basic = fff::createDefaultBasicData(irSize);
    GeometricInfoPtr const ir = allocateGeometricInfo(irSize.width, irSize.height, 2, basic.GeometricInfo);
    std::uint32_t status = add(FFF_TAG_BASIC_DATA, &basic, sizeof basic, kBasicDataRevision);
    if (status == ERR_OK) status = add(FFF_TAG_PIXELS, ir.get(), blockSize(irSize, 2), kPixelRevision);
    if (status == ERR_OK && visualSize) {
        GeometricInfoPtr const visual =
            allocateGeometricInfo(visualSize->width, visualSize->height, 3, GEOMETRIC_INFO_T{});
        status = add(FFF_TAG_VISUAL_PIXELS, visual.get(), blockSize(*visualSize, 3), kPixelRevision);
        FUSION_DATA_T const fusion = fff::createDefaultFusionData(basic);
        if (status == ERR_OK) status = add(FFF_TAG_FUSION, &fusion, sizeof fusion, kFusionRevision);
    }
    fff::DefaultPalette palette = fff::createDefaultPalette();
    std::size_t const paletteSize = kPaletteHeaderSize + 3 * std::size_t{palette.second->noOfColors};
    if (status == ERR_OK) {
        status = add(FFF_TAG_COLOR_PAL, palette.first.get(), paletteSize, kPaletteRevision,
                     CResourceValue::COPY_TYPE_ADOPT);
    }
    if (status != ERR_OK) return make_error_code(status);
    palette.first.release();  // the buffer owns the palette block now

    CSystemImage& image = getSystemImage();
    imageBuffer_ = std::move(made);
    // The empty image came from no file: a store without a path must not write it over the file
    // the previous image was read from.
    filePath_.clear();
    std::memset(image.GetBasicImageData()->GetBasicImageData(), 0, sizeof(BASIC_IMAGE_DATA_T));
    container_->RecallBuffer(*imageBuffer_, CSystemImage::SYSIMG_TYPE_MAIN, false);
    basicDataIsDefault_ = true;
    forceMeasureConvInit();
    setMeasureFrame();
    recalcMeasure();
    return {};
}

std::error_code SysImg::parseCalibrationData(span<std::uint8_t const> text) {
    initAlphaThread();
    auto parsed = std::make_unique<fff::CalibrationDataParser>(text);
    if (calibrationParser_) {
        calibrationParser_->insertFrom(*parsed);
    } else {
        calibrationParser_ = std::move(parsed);
    }
    fff::CalibrationDataParser const& rows = *calibrationParser_;
    fff::FusionCalibration const fusionCalibration = fff::parseFusionCalibration(rows);
    if (FUSION_DATA_T* fusion = getFusionData()) {
        fff::parseFusionData(*fusion, rows);
        fff::calculatePanning(*fusion, fusionCalibration);
    } else {
        FUSION_DATA_T made{};
        fff::parseFusionData(made, rows);
        fff::calculatePanning(made, fusionCalibration);
        tagVREXFILEINDEX index{};
        index.tag = FFF_TAG_FUSION;
        index.subtag = 0;
        index.revision = kFusionRevision;
        index.dataSize = sizeof made;
        if (std::error_code const result = insertFusion(FffPart<FUSION_DATA_T>{
                index, span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(&made), sizeof made)})) {
            return result;
        }
    }
    // The key set of the -20 to 120 degree Celsius span (calibration case 0).
    fff::CalibResourceNames const names = fff::CalibResourceNames::forGainMode(fff::GainMode::high);
    BASIC_IMAGE_DATA_T& basic = *getSystemImage().GetBasicImageData()->GetBasicImageData();
    fff::parseCalibInfo(basic.CalibParameters, rows, names);
    fff::parseObjectParameters(basic.ObjectParameters, rows);
    fff::parseAdjustParams(basic.AdjustParameters, rows, names);
    fff::parseDistrData(basic.DistrData, rows, names);
    fff::parseCalibParameters(basic.CalibInfo, rows);
    // The records were written in place, so the converter still counts as valid and asking for
    // it would keep the old calibration: the re-latch re-initialises it (see conversionChanged).
    getSystemImage().GetBasicImageData()->RecalcLatchMode(
        CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN, CSystemImagePart::LOCK_NOTIFY_NONE);
    forceMeasureConvInit();
    recalcMeasure();
    return {};
}

TEMP_CALIB_T* SysImg::getCalibParameters() const { return getSystemImage().GetBasicImageData()->GetCalibParameters(); }

ADJUST_PAR_T* SysImg::getAdjustParameters() const {
    return getSystemImage().GetBasicImageData()->GetAdjustParameters();
}

CMeasureConv* SysImg::forceMeasureConvInit() const { return getSystemImage().GetBasicImageData()->GetMeasureConv(); }

// --- Palette and colours -------------------------------------------------------------------------

YCBCR_T const* SysImg::getPaletteColors() const {
    CPaletteData* palette = getSystemImage().GetPaletteData();
    return palette != nullptr ? palette->GetPaletteColors() : nullptr;
}

PALETTE_DATA_T const* SysImg::getPaletteData() const {
    CPaletteData* palette = getSystemImage().GetPaletteData();
    return palette != nullptr ? palette->GetPaletteData() : nullptr;
}

void SysImg::setPalette(image::palettes::Palette const& palette) {
    std::size_t const colors = palette.paletteColors.size();
    if (colors > kMaxPaletteColors) throw std::invalid_argument("Palette too big");
    if (palette.method != 0 && palette.method != 1) throw std::invalid_argument("Invalid PaletteMethod");
    std::vector<std::uint8_t> block(kPaletteHeaderSize + 3 * colors, 0);
    PALETTE_DATA_T header{};
    std::size_t const nameLength = std::min(palette.name.size(), sizeof header.description - 1);
    std::memcpy(header.description, palette.name.data(), nameLength);
    header.stretch = palette.stretch;
    header.method = static_cast<std::uint8_t>(palette.method);
    header.reversed = palette.isInverted ? 1 : 0;
    auto const special = [](std::uint8_t* y, image::palettes::PaletteColor const& color) {
        y[0] = color.colorY;
        y[1] = color.colorCr;
        y[2] = color.colorCb;
    };
    special(&header.overflowColorY, palette.overflowColor);
    special(&header.underflowColorY, palette.underflowColor);
    special(&header.aboveSpanColorY, palette.aboveSpanColor);
    special(&header.belowSpanColorY, palette.belowSpanColor);
    special(&header.isotherm1ColorY, palette.isotherm1Color);
    special(&header.isotherm2ColorY, palette.isotherm2Color);
    header.noOfColors = static_cast<std::uint16_t>(colors);
    std::memcpy(block.data(), &header, sizeof header);
    for (std::size_t i = 0; i < colors; ++i) {
        image::palettes::PaletteColor const& color = palette.paletteColors[i];
        std::uint8_t* entry = block.data() + kPaletteHeaderSize + 3 * i;
        entry[0] = color.colorY;
        entry[1] = color.colorCb;
        entry[2] = color.colorCr;
    }
    CResourceValue value(reinterpret_cast<char*>(block.data()), static_cast<unsigned int>(block.size()),
                         CResourceValue::COPY_TYPE_REFERENCE, CResourceValue::VALUE_HINT_NONE, kPaletteRevision);
    CPaletteData* part = getSystemImage().GetPaletteData();
    std::uint32_t const status =
        part != nullptr ? part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE) : ERR_UNSUPPORTED;
    // Reported: a palette the part refused would otherwise pass as set.
    if (status != ERR_OK) throw std::system_error(make_error_code(status), "setPalette");
}

void SysImg::openPaletteFile(std::string const& path) {
    // A longer path is refused, not cut (the cut path would name another file); a file that
    // cannot be read, holds no palette or that the part refuses is reported, not passed as
    // loaded. A palette the reader took leniently (fewer rows than its count, or no count) is
    // loaded as read.
    if (path.size() > kMaxPalettePath) throw std::system_error(make_error_code(ERR_BAD_PARAMETER), "openPaletteFile");
    CPalette reader;
    std::uint16_t const found = reader.ReadFile(path.c_str());
    // A palette section alone, without a count, leaves every status bit set as well.
    if (found == CPalette::kStatusNothing && reader.GetData() == nullptr) {
        throw std::system_error(make_error_code(ERR_FILE_NOT_FOUND), "openPaletteFile");
    }
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    std::uint32_t status = reader.GetAsResourceValue(value, CResourceValue::COPY_TYPE_REFERENCE);
    CPaletteData* part = getSystemImage().GetPaletteData();
    if (status == ERR_OK) {
        status = part != nullptr ? part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE) : ERR_UNSUPPORTED;
    }
    if (status != ERR_OK) throw std::system_error(make_error_code(status), "openPaletteFile");
}

void SysImg::setColorization(ColorDistribution distribution) {
    PRES_PAR_T& presentation = *getSystemImage().GetBasicImageData()->GetPresentParameters();
    switch (distribution) {
        case ColorDistribution::temperatureLinear:
            presentation.useHistogram = 0;
            basicDataIsDefault_ = false;
            return;
        case ColorDistribution::histogramEqualization:
            presentation.useHistogram = 1;
            basicDataIsDefault_ = false;
            return;
        case ColorDistribution::signalLinear:
            throw std::invalid_argument("ColorDistribution::signalLinear is not supported");
    }
    throw std::invalid_argument("Invalid ColorDistribution");
}

ColorDistribution SysImg::getColorization() const {
    return getSystemImage().GetBasicImageData()->GetPresentParameters()->useHistogram == 1
               ? ColorDistribution::histogramEqualization
               : ColorDistribution::temperatureLinear;
}

PRES_PAR_T SysImg::createPresentParams(bool autoSpan, ColorDistribution distribution) const {
    CSystemImage& image = getSystemImage();
    PRES_PAR_T presentation = *image.GetBasicImageData()->GetPresentParameters();
    bool const equalise = distribution == ColorDistribution::histogramEqualization;
    presentation.useHistogram = equalise ? 1 : 0;
    std::uint32_t irSize = 0;
    auto const* ir = reinterpret_cast<GEOMETRIC_INFO_T const*>(detail::irBlock(image, irSize));
    if (!equalise || ir == nullptr) return presentation;

    CHistogram histogram;
    histogram.SetNumBuckets(512);
    histogram.SetSpan(0, 128);
    VREX::CVrexRect area;
    area.Set(0, 0, ir->imageWidth - 1, ir->imageHeight - 1);
    // A coarse histogram finds the populated range, a fine one over it gives the distribution:
    // both come from one count of the image's values.
    std::vector<std::uint32_t> signalCounts;
    CHistogram::CountSignals(ir, irSize, area, signalCounts);
    histogram.CreateHistogram(signalCounts, area);
    std::uint16_t start = 0;
    std::uint16_t power = 0;
    histogram.GetHighResHistInputs(start, power, 0.25f);
    // The power is capped at 16: a shift of 32 or more is undefined, and no span wider than the
    // 65536 signals holds more of them.
    histogram.SetSpan(start, 1u << std::min<std::uint16_t>(power, 16));
    histogram.CreateHistogram(signalCounts, area);

    CMeasureConv const* conv = forceMeasureConvInit();
    // The ends are reckoned in 64 bits: a stored level and span near the ends of 32 bits pass
    // the range of int.
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (autoSpan) {
        int autoLow = 0;
        int autoHigh = 0;
        histogram.GetAutoSpanLimits(autoLow, autoHigh, 0.25f);
        if (conv != nullptr) autoLow = conv->TempToImg(conv->ImgToDblTemp(autoLow, nullptr));
        low = autoLow;
        high = autoHigh;
    } else {
        low = std::int64_t{presentation.level} - presentation.span / 2;
        high = std::int64_t{presentation.level} + presentation.span / 2;
    }
    int const mid = static_cast<int>((low + high) / 2);
    int clip = CMeasureConv::CLIP_NONE;
    double const kelvin = conv != nullptr ? conv->ImgToDblTemp(mid, &clip) : 0.0;
    bool const inside = clip == CMeasureConv::CLIP_INSIDE || clip == CMeasureConv::CLIP_WARNING;
    std::int64_t const warmer = conv != nullptr ? conv->TempToImg(kelvin + 6.0) : 0;
    std::int64_t const diff = warmer - mid;
    std::int64_t span = std::llabs(high - low);
    if (inside && diff > 0 && diff > span) span = diff;
    presentation.level = mid;
    presentation.span = static_cast<std::int32_t>(std::min<std::int64_t>(span, std::numeric_limits<std::int32_t>::max()));
    PALETTE_DATA_T const* palette = getPaletteData();
    // A step outside 0..65535 is clamped (0: no cap), never wrapped: a negative step (no
    // converter) would wrap to a cap near 65535, a step past 65535 to a small one.
    auto const cap = static_cast<std::uint16_t>(std::clamp<std::int64_t>(diff, 0, 65535));
    auto const asInt = [](std::int64_t value) {
        return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    };
    histogram.CreateColorDistr(presentation.colorDistr, asInt(low), asInt(high), palette != nullptr ? palette->noOfColors : 0, cap,
                               30, static_cast<CHistogram::HIST_MODIFIER_T>(0), 0);
    presentation.useHistogram = 1;
    return presentation;
}

span<std::uint8_t const> SysImg::getColorSlots() const {
    PRES_PAR_T const& presentation = *getSystemImage().GetBasicImageData()->GetPresentParameters();
    return span<std::uint8_t const>(presentation.colorDistr, kColorSlots);
}

void SysImg::setColorSlots(span<std::uint8_t const> slots) {
    if (slots.size() > kColorSlots) throw std::invalid_argument("Color slots must not exceed 32 bytes");
    PRES_PAR_T& presentation = *getSystemImage().GetBasicImageData()->GetPresentParameters();
    basicDataIsDefault_ = false;
    if (!slots.empty()) std::memcpy(presentation.colorDistr, slots.data(), slots.size());
}

// --- Temperatures ------------------------------------------------------------------------------

image::ThermalValue SysImg::imageToTemp(long signal) const {
    CMeasureConv const* conv = forceMeasureConvInit();
    int clip = CMeasureConv::CLIP_NONE;
    double const kelvin = conv != nullptr ? conv->ImgToDblTemp(signal, &clip) : 0.0;
    std::int32_t state = 0;
    switch (clip) {
        case CMeasureConv::CLIP_INSIDE: state = 1; break;
        case CMeasureConv::CLIP_OVERFLOW: state = 2; break;
        case CMeasureConv::CLIP_UNDERFLOW: state = 3; break;
        case CMeasureConv::CLIP_WARNING: state = 5; break;
        default: state = 0; break;
    }
    return image::ThermalValue(kelvin, image::TemperatureUnit::kelvin, state);
}

int SysImg::tempToImage(double kelvin) const {
    CMeasureConv const* conv = forceMeasureConvInit();
    return conv != nullptr ? conv->TempToImg(kelvin) : 0;
}

void SysImg::setEmissivity(float emissivity) {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    basic.GetObjectParameters()->emissivity = emissivity;
    basicDataIsDefault_ = false;
    basic.RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                          CSystemImagePart::LOCK_NOTIFY_NONE);
    recalcMeasure();
}

// --- Fusion and display ------------------------------------------------------------------------

FUSION_DATA_T* SysImg::getFusionData() const {
    CFusionData* fusion = getSystemImage().GetFusionData();
    if (fusion == nullptr || !detail::isFilled(*fusion)) return nullptr;
    return static_cast<FUSION_DATA_T*>(fusion->GetDataBlockBasePtr());
}

image::fusion::FusionMode SysImg::getFusionMode() const {
    using image::fusion::FusionMode;
    FUSION_DATA_T const* fusion = getFusionData();
    if (!isImageFusion() || fusion == nullptr) return FusionMode::thermalOnly;
    switch (fusion->fusionMode) {
        case 0: return FusionMode::thermalOnly;
        case 1:
            if (fusion->useBlending == 1) return FusionMode::blending;
            if (fusion->useLevelSpan == 0) return FusionMode::visualOnly;
            if (fusion->useLevelSpan == 7) return FusionMode::thermalFusion;
            return FusionMode::thermalOnly;
        case 2: return FusionMode::pictureInPicture;
        case 3: return FusionMode::vantix;
        case 4: return FusionMode::colorNightVision;
        default: return static_cast<FusionMode>(fusion->fusionMode);
    }
}

// Without a fusion record the fusion mode and the picture-in-picture area are not written and
// the area reads as an empty rectangle, rather than a record read through null. The frame's
// fusion object, the only caller, exists only for an image that has the record.
void SysImg::setFusionMode(image::fusion::FusionMode mode) {
    using image::fusion::FusionMode;
    FUSION_DATA_T* fusion = getFusionData();
    if (fusion == nullptr) return;
    struct Row {
        std::uint8_t fusionMode;
        std::uint8_t useLevelSpan;
        std::uint8_t useBlending;
    };
    Row row{0, 1, 0};
    switch (mode) {
        case FusionMode::thermalOnly: row = {1, 1, 0}; break;
        case FusionMode::visualOnly: row = {1, 0, 0}; break;
        case FusionMode::blending: row = {1, 1, 1}; break;
        case FusionMode::vantix: row = {3, 1, 0}; break;
        case FusionMode::thermalFusion: row = {1, 7, 0}; break;
        case FusionMode::pictureInPicture: row = {2, 1, 0}; break;
        case FusionMode::colorNightVision: row = {4, 1, 0}; break;
    }
    fusion->fusionMode = row.fusionMode;
    fusion->useLevelSpan = row.useLevelSpan;
    fusion->useBlending = row.useBlending;
}

void SysImg::setFusionPIP(Rectangle const& area) {
    if (FUSION_DATA_T* fusion = getFusionData()) setFusionPIP(*fusion, area);
}

void SysImg::setFusionPIP(FUSION_DATA_T& fusion, Rectangle const& area) const {
    GEOMETRIC_INFO_T const* ir = getGeometricInfo();  // prepares the thread
    if (area.width < 1 || area.height < 1) throw std::invalid_argument("Fusion PIP dimensions must be greater than 0");
    std::int64_t const width = ir != nullptr ? ir->imageWidth : 0;
    std::int64_t const height = ir != nullptr ? ir->imageHeight : 0;
    if (area.x < 0 || area.y < 0 || std::int64_t{area.x} + area.width > width ||
        std::int64_t{area.y} + area.height > height) {
        throw std::invalid_argument("Fusion PIP rectangle must be inside the image bounds");
    }
    fusion.firstFusionX = static_cast<std::uint16_t>(area.x);
    fusion.lastFusionX = static_cast<std::uint16_t>(area.x + area.width - 1);
    fusion.firstFusionY = static_cast<std::uint16_t>(area.y);
    fusion.lastFusionY = static_cast<std::uint16_t>(area.y + area.height - 1);
}

Rectangle SysImg::getFusionPIP() const {
    FUSION_DATA_T const* fusion = getFusionData();
    if (fusion == nullptr) return {};
    return Rectangle{fusion->firstFusionX, fusion->firstFusionY, fusion->lastFusionX - fusion->firstFusionX + 1,
                     fusion->lastFusionY - fusion->firstFusionY + 1};
}

quarn::optional<image::DisplaySettings> SysImg::getDisplaySettings() const {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    if (!detail::isFilled(basic)) return {};
    DISPLAY_PAR_T const& display = *basic.GetDisplayParameters();
    return image::DisplaySettings{display.zoomFactor, display.xpanVal, display.ypanVal};
}

void SysImg::setDisplaySettings(image::DisplaySettings const& settings) {
    CBasicImageData& basic = *getSystemImage().GetBasicImageData();
    if (!detail::isFilled(basic)) throw std::logic_error("No basic image data");
    DISPLAY_PAR_T& display = *basic.GetDisplayParameters();
    display.zoomFactor = settings.zoomFactor;
    // The pans are saturated, not cut to 16 bits: a cut flips the sign of a large pan.
    display.xpanVal = static_cast<std::int16_t>(std::clamp<std::int32_t>(settings.zoomPanX, INT16_MIN, INT16_MAX));
    display.ypanVal = static_cast<std::int16_t>(std::clamp<std::int32_t>(settings.zoomPanY, INT16_MIN, INT16_MAX));
}

// --- Isotherms and external sensors ------------------------------------------------------------

CMIsotherm* SysImg::getIsotherm(unsigned int slot, bool& active) const {
    CMeasureData* measure = getSystemImage().GetMeasureData();
    active = false;
    return measure != nullptr ? measure->GetMIsotherm(slot, active) : nullptr;
}

quarn::optional<unsigned int> SysImg::getFirst() const { return getNext(0); }

quarn::optional<unsigned int> SysImg::getNext(unsigned int slot) const {
    for (unsigned int next = slot + 1; next <= kIsothermSlots && next > slot; ++next) {
        bool active = false;
        if (getIsotherm(next, active) != nullptr && active) return next;
    }
    return {};
}

unsigned int SysImg::getIsothermCount() const {
    unsigned int count = 0;
    for (unsigned int slot = 1; slot <= kIsothermSlots; ++slot) {
        bool active = false;
        if (getIsotherm(slot, active) != nullptr && active) ++count;
    }
    return count;
}

CExternalSensorData* SysImg::getExternalSensorData() const { return getSystemImage().GetExternalSensorData(); }

}  // namespace quarn::formats::alpha
