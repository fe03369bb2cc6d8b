#include "core/formats/alpha/systemimage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/fff/CalibrationDataParser.h"
#include "core/formats/FormatError.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/formats/alpha/detail/SysImgParts.h"
#include "core/utilities/Logger.h"
#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureRecalc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CImageColorizer.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CUnknownData.h"
#include "legacy/systemimage/CVisualPixelData.h"

namespace quarn::formats::alpha {

namespace {

using VREX::CImageBuffer;
using VREX::CResourceValue;

constexpr unsigned int kExifRevision = 102;
constexpr int kStoreJpegQuality = 100;
constexpr VREX::FILEFORMAT_T kLastLoadableFormat = static_cast<VREX::FILEFORMAT_T>(25);
constexpr std::uint16_t kApproximateImageBit = 0x40;

// Whether two FFF records hold the same bytes.
bool sameRecordBytes(CResourceValue const& lhs, CResourceValue const& rhs) {
    return lhs.GetSize() == rhs.GetSize() && lhs.Compare(rhs) == 0;
}

bool bufferHoldsRecord(CImageBuffer const& buffer, CImageBuffer::PART_T const& record) {
    for (CImageBuffer::PART_T const* part = buffer.GetPartByIndex(0, nullptr); part != nullptr; part = part->next) {
        if (part->type == CImageBuffer::PART_FFF && part->tag == record.tag && part->subtag == record.subtag &&
            sameRecordBytes(*part->value, *record.value)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- Process-wide user list --------------------------------------------------------------------

std::mutex UserListInitializer::userListMutex_;
std::int32_t UserListInitializer::sysImgCount_ = 0;

UserListInitializer::UserListInitializer() {
    std::scoped_lock lock(userListMutex_);
    if (sysImgCount_++ == 0) init_user_list();
}

UserListInitializer::~UserListInitializer() {
    std::scoped_lock lock(userListMutex_);
    if (--sysImgCount_ == 0) deinit_user_list();
}

// --- Construction --------------------------------------------------------------------------------

SysImg::SysImg() : imageBuffer_(detail::makeImageBuffer()) {
    initAlphaThread();
    container_ = std::make_unique<CSystemImageContainer>(nullptr);
    measureRecalc_ = std::make_unique<CMeasureRecalc>(&container_->GetCurrentSysimg());
    container_->InitStandalone();
    // A new distribution cycle: no part holds data of an image yet. Without it the parts' initial
    // defaults count as inserted, so a fresh adapter's empty basic data would pass as filled and
    // the first live frame would keep its zero object and presentation parameters.
    getSystemImage().SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
}

SysImg::~SysImg() {
    calibrationParser_.reset();
    measureRecalc_.reset();
    container_.reset();
    imageBuffer_.reset();
    resourceTree_.reset();
}

void SysImg::setRootDirectory(std::string const& root) {
    // An empty root would point the library's folders at "/bin", "/tmp" and "/inc" of the
    // system itself: the folders are left as they are instead.
    if (root.empty()) return;
    setTmpPath((root + "/tmp").c_str());
    setSysPath((root + "/bin").c_str());
    setIncludePath((root + "/inc").c_str());
    setBinaryPath((root + "/bin").c_str());
    setFlashTmpPath((root + "/tmp").c_str());
    setMapPath((root + "/system/maps").c_str());
    setImgPath(root.c_str());
    setExtImgPath(root.c_str());
}

CImageBuffer& SysImg::getImageBuffer() { return *imageBuffer_; }
CImageBuffer const& SysImg::getImageBuffer() const { return *imageBuffer_; }
CSystemImage& SysImg::getSystemImage() const { return container_->GetCurrentSysimg(); }

// --- Loading -------------------------------------------------------------------------------------

std::error_code SysImg::loadImage(std::string const& path, std::uint64_t index) {
    unsigned int detection = ERR_OK;
    VREX::FILEFORMAT_T const format = VREX::CFileFormat::GetFileFormat(CText(path.c_str()), detection);
    // Capped below 0xFFFFFFFF, which the reader takes as "the next image", and within 32 bits, so
    // a large index cannot wrap to another image: no file holds that many images.
    auto const imageIndex = static_cast<unsigned int>(std::min<std::uint64_t>(index, 0xFFFFFFFEu));
    std::error_code const result = loadImage(
        [&path, imageIndex](CImageBuffer& buffer) { return buffer.ReadFile(CText(path.c_str()), imageIndex); },
        format, true);
    if (!result) filePath_ = path;
    return result;
}

std::error_code SysImg::loadImage(std::string const& path, bool recall) {
    unsigned int detection = ERR_OK;
    VREX::FILEFORMAT_T const format = VREX::CFileFormat::GetFileFormat(CText(path.c_str()), detection);
    std::error_code const result = loadImage(
        [&path](CImageBuffer& buffer) { return buffer.ReadFile(CText(path.c_str()), 0); }, format, recall);
    if (!result) filePath_ = path;
    return result;
}

std::error_code SysImg::loadImage(span<std::uint8_t const> bytes, bool recall) {
    // The reader takes a 32-bit length: a longer span cut to it would read part of the bytes as
    // the whole image.
    if (bytes.size() > 0xFFFFFFFFu) return make_error_code(ERR_OUT_OF_RANGE);
    auto const size = static_cast<unsigned int>(bytes.size());
    auto const* data = reinterpret_cast<char const*>(bytes.data());
    unsigned int detection = ERR_OK;
    VREX::FILEFORMAT_T const format = VREX::CFileFormat::GetFileFormat(data, size, detection);
    if (detection != ERR_OK) return make_error_code(detection);
    bool const fffFamily = format >= VREX::FILEFORMAT_FFF && format <= VREX::FILEFORMAT_FFF_CSQ;
    std::error_code const result = loadImage(
        [data, size, fffFamily](CImageBuffer& buffer) {
            if (!fffFamily) return buffer.ReadBuffer(data, size, 0);
            // The FFF reader takes its bytes over: it gets a copy of its own.
            auto* copy = new char[size];
            std::memcpy(copy, data, size);
            return buffer.ReadBuffer(copy, size, 0);
        },
        format, recall);
    if (!result) filePath_.clear();
    return result;
}

std::error_code SysImg::loadImage(Reader const& reader, VREX::FILEFORMAT_T format, bool recall) {
    if (format > kLastLoadableFormat) return make_error_code(errc::invalidFileFormat);
    initAlphaThread();
    // The reader fills a fresh buffer: a file that cannot be read leaves the loaded image whole
    // instead of an emptied buffer and cleared basic data under a frame that still shows them.
    std::unique_ptr<CImageBuffer> loaded = detail::makeImageBuffer();
    if (!reader) throw std::bad_function_call();
    if (std::uint32_t const status = reader(*loaded); status != ERR_OK) return make_error_code(status);
    return finishLoad(std::move(loaded), recall);
}

std::error_code SysImg::finishLoad(std::unique_ptr<CImageBuffer> loaded, bool /*recall*/) {
    CSystemImage& image = getSystemImage();
    // A visual picture the visual part will refuse fails the load here, before anything of the
    // previous image is replaced: the picture is taken over only after the new buffer has been
    // recalled, when a failure could no longer leave the previous image as it was. It is taken
    // over when the file brings no visual pixels of its own.
    CResourceValue* ownVisual = nullptr;
    CResourceValue* newPicture = nullptr;
    if (image.GetVisualPixelData() != nullptr &&
        !(loaded->GetPartValue(FFF_TAG_VISUAL_PIXELS, &ownVisual) == ERR_OK && ownVisual != nullptr) &&
        loaded->GetPartValue(CImageBuffer::PART_VISUAL_IMAGE, &newPicture) == ERR_OK && newPicture != nullptr) {
        if (std::uint32_t const status = CheckVisualPixelRecord(*newPicture); status != ERR_OK) {
            return make_error_code(status);
        }
    }
    imageBuffer_ = std::move(loaded);
    ++imagesTaken_;
    basicDataIsDefault_ = false;
    CBasicImageData& basic = *image.GetBasicImageData();
    std::memset(basic.GetBasicImageData(), 0, sizeof(BASIC_IMAGE_DATA_T));
    // The image buffer keeps every record the parts take (records are not removed on recall): the
    // image count, the burst's main IR record and the pixel layers are read from it later, and a
    // buffer stripped of them would give no burst frame and no layer to turn.
    container_->RecallBuffer(*imageBuffer_, CSystemImage::SYSIMG_TYPE_MAIN, false);
    filePath_.clear();

    CVisualPixelData* visual = image.GetVisualPixelData();
    CResourceValue* picture = nullptr;
    if (visual != nullptr && !detail::isFilled(*visual) &&
        imageBuffer_->GetPartValue(CImageBuffer::PART_VISUAL_IMAGE, &picture) == ERR_OK && picture != nullptr) {
        if (std::uint32_t const status = visual->InsertDataBlock(*picture, CSystemImagePart::LOCK_NOTIFY_NONE);
            status != ERR_OK) {
            return make_error_code(status);
        }
    }
    if (CPaletteData* palette = image.GetPaletteData()) palette->Push();

    GEOMETRIC_INFO_T* irGeometry = image.GetPixelData() != nullptr ? image.GetPixelData()->GetGeometricInfo() : nullptr;
    int const irWidth = irGeometry != nullptr ? irGeometry->imageWidth : 0;
    int const irHeight = irGeometry != nullptr ? irGeometry->imageHeight : 0;
    GEOMETRIC_INFO_T& basicGeometry = *basic.GetGeometricInfo();
    CMeasureData* measure = image.GetMeasureData();
    // Rescaling needs both widths: a zero basic width would divide by zero.
    if (measure != nullptr && measure->IsInserted() && irWidth != 0 && basicGeometry.imageWidth != 0 &&
        irWidth != basicGeometry.imageWidth) {
        measure->SetRescaleFactor(CSystemImage::SYSIMG_IR_PIXELS,
                                  static_cast<double>(irWidth) / basicGeometry.imageWidth, 0, 0);
        irGeometry->lastValidX = static_cast<std::uint16_t>(irWidth - 1);
        irGeometry->lastValidY = static_cast<std::uint16_t>(irHeight - 1);
        basicGeometry = *irGeometry;
    } else if (irGeometry != nullptr && basicGeometry.pixelSize == 0) {
        // The file brought no basic data (or none with a geometry): the IR image's geometry
        // becomes its own, so a save writes the image's size and a pixel size whose low byte
        // tells the record's byte order to the reader.
        basicGeometry = *irGeometry;
    }
    setMeasureFrame();
    basic.GetDistrData()->visualImage = irGeometry == nullptr ? 1 : 0;

    CResourceValue* exif = nullptr;
    if (imageBuffer_->GetPartValue(CImageBuffer::PART_EXIF, &exif) == ERR_OK && exif != nullptr) {
        unsigned int size = 0;
        std::uint8_t* record = detail::partBytes(*exif, size);
        if (record != nullptr && size >= kExifDataSize) {
            std::uint16_t orientation = 0;
            std::memcpy(&orientation, record + offsetof(EXIF_DATA_T, orientation), sizeof orientation);
            bool const turned = orientation == 6 || orientation == 8;
            if (turned) {
                rotateImage(orientation == 6 ? RotationAngle::quarterTurn : RotationAngle::threeQuarterTurn);
                std::uint16_t const upright = 1;
                std::memcpy(record + offsetof(EXIF_DATA_T, orientation), &upright, sizeof upright);
            }
            auto const width = static_cast<std::uint32_t>(turned ? irHeight : irWidth);
            auto const height = static_cast<std::uint32_t>(turned ? irWidth : irHeight);
            std::memcpy(record + offsetof(EXIF_DATA_T, imageWidth), &width, sizeof width);
            std::memcpy(record + offsetof(EXIF_DATA_T, imageHeight), &height, sizeof height);
        }
    }
    recalcMeasure();
    return {};
}

void SysImg::setMeasureFrame() {
    if (CMeasureData* measure = getSystemImage().GetMeasureData()) measure->SetFramebufRect(getCurrentImageRect());
}

void SysImg::recalcMeasure() {
    CSystemImage& image = getSystemImage();
    CMeasureData* measure = image.GetMeasureData();
    if (measure == nullptr) return;
    bool const approximate = (image.GetBasicImageData()->GetDistrData()->errStatus & kApproximateImageBit) != 0;
    measure->SetMFROverride(approximate ? MFR_STATE_APPROX : MFR_STATE_UNDEF);
    measure->UpdateInsertCount();
    static std::mutex measureCalcMutex;
    std::scoped_lock lock(measureCalcMutex);
    measureRecalc_->Recalc(true);
}

// --- Storing -------------------------------------------------------------------------------------

namespace {

// The file mode a format is stored in; any other format throws.
VREX::FILEFORMAT_T fileModeOf(image::FileFormat format, bool fusion) {
    switch (format) {
        case image::FileFormat::fff: return VREX::FILEFORMAT_FFF;
        case image::FileFormat::jpeg: return fusion ? VREX::FILEFORMAT_JPEG_FUSION_JPG : VREX::FILEFORMAT_JPEG;
        default: throw std::invalid_argument("Invalid FileFormat");
    }
}

}  // namespace

std::error_code SysImg::storeImage(std::string const& path, GeometricInfoPtr visual, image::FileFormat format) const {
    fileModeOf(format, false);  // an unknown format throws before the path is looked at
    std::string const target = path.empty() ? filePath_ : path;
    // An image that came from no file has no path to fall back on: refused, not written to "".
    if (target.empty()) return make_error_code(ERR_BAD_PARAMETER);
    return storeImage(
        [&target](CImageBuffer& out) {
            return make_error_code(out.WriteFile(CText(target.c_str()), VREX::OVERWRITE_REPLACE));
        },
        std::move(visual), format);
}

std::error_code SysImg::storeImage(std::vector<char>& bytes, image::FileFormat format) const {
    return storeImage(
        [&bytes](CImageBuffer& out) {
            char* data = nullptr;
            unsigned int length = 0;
            std::uint32_t const status = out.WriteBuffer(&data, length);
            std::unique_ptr<char[]> const written(data);
            if (status != ERR_OK) return make_error_code(status);
            bytes.assign(data, data + (data != nullptr ? length : 0));
            return std::error_code();
        },
        nullptr, format);
}

std::error_code SysImg::storeImage(Writer const& writer, GeometricInfoPtr visual, image::FileFormat format) const {
    VREX::FILEFORMAT_T const mode = fileModeOf(format, format == image::FileFormat::jpeg && isImageFusion());
    initAlphaThread();
    std::unique_ptr<CImageBuffer> out = detail::makeImageBuffer();
    if (std::uint32_t const status = out->SetFileMode(mode); status != ERR_OK) return make_error_code(status);
    fillExif(*out);
    out->AddPart(CImageBuffer::PART_JPEG_QUALITY, CResourceValue(kStoreJpegQuality));

    CSystemImage& image = getSystemImage();
    CBasicImageData const& basic = *image.GetBasicImageData();
    FUSION_DATA_T const* fusion = getFusionData();
    if (basic.GetDistrData()->visualImage != 0) {
        image.ExtractToBuffer(*out, CSystemImage::EXTRACT_VISUAL, CSystemImage::EXTRACT_STATE_STORE);
        appendCarriedRecords(*out);
    } else if (fusion != nullptr && (fusion->fusionMode != 0 || fusion->originalMode != 0)) {
        std::uint32_t previous = 0;
        image.SetVisibility(CSystemImage::SYSIMG_FUSION, CSystemImage::EXTRACT_IR | CSystemImage::EXTRACT_VISUAL,
                            previous);
        image.ExtractToBuffer(*out, CSystemImage::EXTRACT_VISUAL, CSystemImage::EXTRACT_STATE_STORE);
        image.ExtractToBuffer(*out, CSystemImage::EXTRACT_IR, CSystemImage::EXTRACT_STATE_STORE);
        std::uint32_t ignored = 0;
        image.SetVisibility(CSystemImage::SYSIMG_FUSION, previous, ignored);
    } else {
        image.ExtractToBuffer(*out, CSystemImage::EXTRACT_IR, CSystemImage::EXTRACT_STATE_STORE);
    }

    std::uint32_t irSize = 0;
    unsigned char const* ir =
        image.GetPixelData() != nullptr ? image.GetPixelData()->GetDataBlock(irSize) : nullptr;
    if (format == image::FileFormat::jpeg && ir != nullptr) {
        std::vector<unsigned char> picture;
        if (visual) {
            GEOMETRIC_INFO_T const& header = *visual;
            std::size_t const size = sizeof(GEOMETRIC_INFO_T) +
                                     std::size_t{header.imageWidth} * header.imageHeight * header.pixelSize;
            auto const* bytes = reinterpret_cast<unsigned char const*>(visual.get());
            picture.assign(bytes, bytes + size);
        } else {
            std::uint32_t visualSize = 0;
            unsigned char const* visualBlock = detail::visualBlock(image, visualSize);
            CImageColorizer colorizer(&image, nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, false);
            if (std::uint32_t const status =
                    colorizer.Convert(ir, irSize, visualBlock, visualSize, nullptr, 0, picture);
                status != ERR_OK) {
                return make_error_code(status);
            }
        }
        if (std::uint32_t const status =
                out->AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned int>(picture.size()),
                             0, CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
            status != ERR_OK) {
            return make_error_code(status);
        }
    }
    if (!writer) throw std::bad_function_call();
    return writer(*out);
}

void SysImg::fillExif(CImageBuffer& out) const {
    EXIF_DATA_T exif{};
    bool fromFile = false;
    CResourceValue* loaded = nullptr;
    if (imageBuffer_->GetPartValue(CImageBuffer::PART_EXIF, &loaded) == ERR_OK && loaded != nullptr &&
        loaded->GetSize() >= kExifDataSize) {
        char* data = nullptr;
        unsigned int size = 0;
        unsigned int revision = 0;
        if (loaded->GetTransparent(&data, size, revision, CResourceValue::COPY_TYPE_COPY) == ERR_OK && data != nullptr) {
            std::unique_ptr<char[]> const copy(data);
            std::memcpy(&exif, data, sizeof exif);
            fromFile = true;
        }
    }
    std::uint16_t const loadedOrientation = exif.orientation;
    // Every part writes its own fields (ids kept); fields that no part owns keep the loaded bytes.
    // Copying the loaded record alone would drop what was changed since loading (comments, GPS,
    // the size after a turn or a Grainlift result) from the saved file.
    CSystemImage& image = getSystemImage();
    for (unsigned int index = 0; index < CSystemImage::kNumParts; ++index) {
        if (CSystemImagePart* part = image.GetPart(static_cast<CSystemImage::SYSIMG_PART_NAME_T>(index));
            part != nullptr && part->IsInitialized()) {
            part->GenerateEXIF(exif, CSystemImage::EXTRACT_0X04, CSystemImage::EXTRACT_STATE_STORE);
        }
    }
    // A file's record keeps its orientation: the loader turned the pixels upright and set it to 1,
    // while the basic data's tilt would turn them again.
    if (fromFile) exif.orientation = loadedOrientation;
    out.AddPart(CImageBuffer::PART_EXIF, reinterpret_cast<unsigned char const*>(&exif), sizeof exif, kExifRevision,
                CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

void SysImg::appendCarriedRecords(CImageBuffer& out) const {
    CUnknownData const* unknown = getSystemImage().GetUnknownData();
    if (unknown == nullptr || !unknown->IsInitialized()) return;
    for (CImageBuffer::PART_T const* record = unknown->GetBuffer().GetPartByIndex(0, nullptr); record != nullptr;
         record = record->next) {
        if (record->visible != 0 && !bufferHoldsRecord(out, *record)) {
            CUnknownData::AddRecordCopy(out, record->tag, record->subtag, *record->value, record->hint);
        }
    }
}

// Reports its failures (no visual pixels, a failed rendering or write), which the fusion data
// hands to its caller; the vector is left as it was then.
std::error_code SysImg::getJpegCompressedVisualPixelData(std::vector<char>& bytes) const {
    CSystemImage& image = getSystemImage();
    std::uint32_t visualSize = 0;
    unsigned char const* visualBlock = detail::visualBlock(image, visualSize);
    if (visualBlock == nullptr) return make_error_code(ERR_NOT_FOUND);
    initAlphaThread();
    std::unique_ptr<CImageBuffer> out = detail::makeImageBuffer();
    if (std::uint32_t const status = out->SetFileMode(VREX::FILEFORMAT_JPEG_NO_IR); status != ERR_OK) {
        return make_error_code(status);
    }
    out->AddPart(CImageBuffer::PART_JPEG_QUALITY, CResourceValue(kStoreJpegQuality));
    image.ExtractToBuffer(*out, CSystemImage::EXTRACT_VISUAL, CSystemImage::EXTRACT_STATE_STORE);
    CResourceValue* pixels = nullptr;
    if (out->GetPartValue(FFF_TAG_VISUAL_PIXELS, &pixels) == ERR_OK && pixels != nullptr) {
        CResourceValue const picture(*pixels);
        out->RemovePart(FFF_TAG_VISUAL_PIXELS, true);
        if (std::uint32_t const status = out->AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture); status != ERR_OK) {
            return make_error_code(status);
        }
    } else {
        std::vector<unsigned char> picture;
        CImageColorizer colorizer(&image, nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 15, false);
        if (std::uint32_t const status = colorizer.Convert(nullptr, 0, visualBlock, visualSize, nullptr, 0, picture);
            status != ERR_OK) {
            return make_error_code(status);
        }
        out->AddPart(CImageBuffer::PART_VISUAL_IMAGE, picture.data(), static_cast<unsigned int>(picture.size()), 0,
                     CResourceValue::COPY_TYPE_COPY, nullptr, CImageBuffer::WRITE_HINT_NONE);
    }
    char* data = nullptr;
    unsigned int length = 0;
    std::uint32_t const status = out->WriteBuffer(&data, length);
    std::unique_ptr<char[]> const written(data);
    if (status != ERR_OK) return make_error_code(status);
    bytes.assign(data, data + (data != nullptr ? length : 0));
    return {};
}

}  // namespace quarn::formats::alpha
