#pragma once

// The system image adapter: one radiometric image in the older image library's form, that is
// an image buffer of file records and a system image with its parts (basic data, IR and visual
// pixels, palette, measurements, fusion, EXIF and the rest). The adapter loads an image from a
// file, a buffer or a live FFF frame, replaces its pixels from filter buffers, turns, flips and
// calibrates it, converts signal and temperature, and stores it again as FFF or radiometric
// JPEG. Every frame of the alpha format works on one adapter.
//
// Rules:
// - Threads: an adapter is used by one thread at a time; every entry that may be the first on
//   its thread to reach the older library prepares the thread (initAlphaThread). Adapters may be
//   made and destroyed on any thread: the first one starts the older library's user list and the
//   last one ends it. Measurement recomputation of all adapters is serialised.
// - Errors: older-library failures come back as "VREX internal" codes, malformed input as
//   "VREX format" codes or, where stated, as exceptions of the standard types.
// - A load whose file cannot be read, or whose visual picture the visual part refuses, leaves
//   the previous image, image buffer and basic data as they were. A failure after the new
//   buffer was recalled (the insertion of the visual picture where the file's own visual pixels
//   did not fill the visual part) leaves the new image in place.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/image/CameraInformation.h"
#include "core/image/CompassInformation.h"
#include "core/image/DisplaySettings.h"
#include "core/image/FileFormat.h"
#include "core/image/GpsInformation.h"
#include "core/image/ImageStatistics.h"
#include "core/image/ThermalValue.h"
#include "core/image/VoiceAnnotation.h"
#include "core/image/fusion/FusionMode.h"
#include "core/filterchain/Enumerations.h"
#include "core/formats/alpha/TextAnnotations.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/fileformats/FileFormatTypes.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/FusionDataRecord.h"
#include "legacy/systemimage/CTemperature.h"
#include "legacy/systemimage/PaletteDataRecord.h"
#include "quarn/tools/FlipType.h"
#include "quarn/tools/Rectangle.h"
#include "quarn/tools/Result.h"
#include "quarn/tools/RotationAngle.h"
#include "quarn/tools/Size.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

class CSystemImage;
class CSystemImageContainer;
class CMeasureRecalc;
class CMeasureConv;
class CMIsotherm;
class CMeasureData;
class CExternalSensorData;
struct YCBCR_T;

namespace VREX {
class CImageBuffer;
class CResourceTree;
}  // namespace VREX

namespace quarn::fff {
class CalibrationDataParser;
}

namespace quarn::filterChain {
class CPUBufferView;
}

namespace quarn::image::palettes {
struct Palette;
}

namespace quarn::formats::alpha {

// A pixel block made here: a 32-byte geometry record followed by its pixels, allocated as an
// array of bytes and released as one.
struct GeometricInfoDeleter {
    void operator()(GEOMETRIC_INFO_T* block) const noexcept;
};
using GeometricInfoPtr = std::unique_ptr<GEOMETRIC_INFO_T, GeometricInfoDeleter>;

// A new block of width x height pixels of pixelSize bytes: the template's record with the size
// set as fff::setGeometricSize sets it (sizes outside 1..65535 throw its std::invalid_argument)
// and pixelSize set; the pixels are zero.
GeometricInfoPtr allocateGeometricInfo(int width, int height, int pixelSize, GEOMETRIC_INFO_T const& geometry);

// A writable window on a block's pixels: stride pixelSize x imageWidth, u16c1 for a pixel size
// of 2, u8c3 (full-range YCbCr) for 3, undefined otherwise.
filterChain::CPUBufferSpan asBufferSpan(GeometricInfoPtr const& block);

// One record of an FFF buffer: its index entry and its bytes (a record of T's layout). The
// bytes lie in the caller's buffer, at any alignment: read them with read().
template <typename T>
struct FffPart {
    tagVREXFILEINDEX index{};
    span<std::uint8_t const> bytes;

    // A copy of the record; the fields past the stored bytes read as zero.
    T read() const;
};

// IR pixels ready for insertion: the index entry (subtag and size describe the pixels as they
// are now) and the pixel block (geometry record and pixels): the caller's record, or the owned
// storage when the pixels were decompressed.
struct DecompressedPixels {
    tagVREXFILEINDEX index{};
    span<std::uint8_t const> source;    // the caller's raw block; empty when decompressed
    std::vector<std::uint8_t> storage;  // the decompressed block; empty otherwise

    span<std::uint8_t const> block() const {
        return storage.empty() ? source : span<std::uint8_t const>(storage.data(), storage.size());
    }
};

// The pixels of an IR record: a raw record as it is (its block must hold exactly 32 + width x
// height x pixelSize bytes); a JPEG-LS record (subtag 4) decoded into new storage, the entry's subtag
// becoming 2 and its size that of the raw block. A record that does not hold what its header
// promises, or a JPEG-LS stream that is not one component of 9 to 16 bits of the header's size
// or does not decode, gives invalidPixelData.
Result<DecompressedPixels> decompressIrPixels(tagVREXFILEINDEX const& index, span<std::uint8_t const> block);

// An adapter's share of the older library's built-in user list: the first live adapter of the
// process starts the list, the last one ends it.
class UserListInitializer {
public:
    UserListInitializer();
    ~UserListInitializer();
    UserListInitializer(UserListInitializer const&) = delete;
    UserListInitializer& operator=(UserListInitializer const&) = delete;

private:
    static std::mutex userListMutex_;
    static std::int32_t sysImgCount_;  // guarded by userListMutex_
};

class SysImg {
public:
    // Reads into the image buffer; an older-library code.
    using Reader = std::function<std::uint32_t(VREX::CImageBuffer&)>;
    // Writes the output buffer.
    using Writer = std::function<std::error_code(VREX::CImageBuffer&)>;

    SysImg();
    ~SysImg();
    SysImg(SysImg const&) = delete;
    SysImg& operator=(SysImg const&) = delete;

    // Roots the older library's folders: temporary and flash temporary root + "/tmp", system and
    // binary root + "/bin", include root + "/inc", maps root + "/system/maps", images and external
    // images the root itself. An empty root leaves the folders as they are.
    static void setRootDirectory(std::string const& root);

    // --- Loading and storing ----------------------------------------------------------------

    // Image `index` of a file (a multi-image FFF file has several).
    std::error_code loadImage(std::string const& path, std::uint64_t index);
    std::error_code loadImage(std::string const& path, bool recall);
    // An image held in memory; a format that cannot be detected gives its older-library code.
    std::error_code loadImage(span<std::uint8_t const> bytes, bool recall);
    // The common loader: formats above 25 (PNG, AFF) give invalidFileFormat; the reader fills a
    // fresh image buffer, which replaces the adapter's only when the reader succeeds.
    std::error_code loadImage(Reader const& reader, VREX::FILEFORMAT_T format, bool recall);
    // Counts the loads (of a file, of memory or of a live frame) that began replacing the image,
    // also when the load then fails, so a caller tells a load refused with the image as it was
    // from one that failed with the new image (wholly or partly) in place. A file or memory
    // load counts once its buffer has replaced the adapter's; a live frame counts after its
    // last check, just before its first record goes in: the step after removes a record of
    // the previous image, so the image is no longer the previous one even when that record
    // then fails to go in.
    std::uint64_t getImagesTaken() const { return imagesTaken_; }

    // Stores as FFF or radiometric JPEG: to a file (an empty path: the file the image was read
    // from; 0x64070001 when it was not read from a file), to a vector (left unchanged on failure)
    // or through a writer. A visual block, when given, becomes the picture of a JPEG.
    // std::invalid_argument "Invalid FileFormat" for any other format.
    std::error_code storeImage(std::string const& path, GeometricInfoPtr visual, image::FileFormat format) const;
    std::error_code storeImage(std::vector<char>& bytes, image::FileFormat format) const;
    std::error_code storeImage(Writer const& writer, GeometricInfoPtr visual, image::FileFormat format) const;

    // The visual image as a JPEG file; the vector is unchanged on failure. 0x640D0000 (nothing
    // done) when the image has no visual pixels.
    std::error_code getJpegCompressedVisualPixelData(std::vector<char>& bytes) const;

    // Recomputes every active measurement function (serialised across adapters).
    void recalcMeasure();

    VREX::CImageBuffer& getImageBuffer();
    VREX::CImageBuffer const& getImageBuffer() const;
    // The container's current system image, whose parts the frame's data objects read.
    CSystemImage& getSystemImage() const;

    // --- Fast FFF loading and pixel insertion -----------------------------------------------

    // Loads a live FFF frame: its IR pixels, visual pixels, basic data and fusion data are
    // inserted into the current image, keeping the user's object, presentation and fusion
    // settings. A frame with any other record, or with records this reader does not fully
    // understand, goes through the full loader. Malformed frames throw: std::logic_error
    // "Invalid FFF buffer" (under 96 bytes), "Invalid FFF buffer, no IR pixels found";
    // std::out_of_range "Invalid FFF buffer - too many indices"; std::invalid_argument "Too many
    // elements" (a record ending past the buffer). The index and the pixel blocks are checked,
    // and the IR pixels decoded, before the image changes; the basic and fusion records are
    // checked by their parts as they go in, so a record refused there (a fusion record of a
    // revision the part does not read) returns its code with the records before it inserted
    // and the path of the file read before forgotten.
    std::error_code loadFffFast(span<std::uint8_t const> bytes);

    std::error_code insertIrAndDc(FffPart<GEOMETRIC_INFO_T> const& ir, span<std::uint8_t const> visual,
                                  FffPart<BASIC_IMAGE_DATA_T> const* basic);
    // Replaces the IR pixels by a raw or JPEG-LS record.
    std::error_code insertIr(tagVREXFILEINDEX const& index, span<std::uint8_t const> block);
    // Replaces the IR pixels by a u16c1 buffer (invalidPixelFormat for another type; sizes
    // outside 1..65535 throw std::invalid_argument, null data or a short stride give
    // invalidPixelData).
    std::error_code insertIr(filterChain::CPUBufferView const& pixels);
    // Replaces the visual pixels by a block of 32 + width x height x pixelSize bytes.
    std::error_code insertDc(span<std::uint8_t const> block);
    // Replaces the visual pixels by a u8c3 YCbCr buffer (as insertIr with a buffer).
    std::error_code insertDc(filterChain::CPUBufferView const& pixels);
    std::error_code insertBasicData(FffPart<BASIC_IMAGE_DATA_T> const& basic);
    std::error_code insertFusion(FffPart<FUSION_DATA_T> const& fusion);
    // As the inserts, keeping the object, presentation and extended presentation parameters;
    // after loadNOP the first record is taken whole unless one of those was set since: an empty
    // image's placeholders are nobody's settings, and kept they would give every live frame
    // after it the wrong emissivity, distance and temperatures instead of the camera's.
    std::error_code updateBasicData(FffPart<BASIC_IMAGE_DATA_T> const& basic);
    // As insertFusion, keeping everything but zoom, pans, rotation, reference points and the
    // original mode from the previous record.
    std::error_code updateFusion(FffPart<FUSION_DATA_T> const& fusion);

    // --- Geometry and pixel layers ------------------------------------------------------------

    // The IR pixel part's geometry record (the pixels follow it); null when there is none.
    GEOMETRIC_INFO_T const* getGeometricInfo() const;
    // (0, 0, width - 1, height - 1) of the visual geometry (with the flag, or for a visual-only
    // image) or of the IR geometry; (0, 0, 0, 0) when that geometry is missing.
    VREX::CVrexRect getCurrentImageRect(bool visual = false) const;
    // The IR pixel part and the basic data are both filled.
    bool isImageIR() const;
    // IR pixels, basic data, visual pixels and fusion data are all present.
    bool isImageFusion() const;
    // The first visual pixel when the image has IR and visual pixels; else null.
    std::uint8_t const* getVisualpixels() const;
    // 0 without a visual geometry.
    int getVisualWidth() const;
    int getVisualHeight() const;

    // Turns every pixel layer and the image's parts: a quarter turn clockwise, a half turn (as
    // flipping both ways), three quarter turns. std::invalid_argument "Image can only be rotated
    // 90, 180 or 270 degrees" for every other value, none included.
    void rotateImage(RotationAngle angle);
    // Mirrors every pixel layer and the image's parts; values outside 1..3 do nothing.
    void flipImage(FlipType flip);

    // Replaces the IR image by a Grainlift result of the buffer's size, removes the burst
    // frames, and moves the fusion area, pans, rotation and measurement tools by the offsets, the
    // angle (radians) and the scale. Before anything changes: sizes outside 1..65535 throw
    // std::invalid_argument; another pixel type than u16c1 gives invalidPixelFormat (logged);
    // null data, a short stride, an angle that is not finite or a scale that is not finite and
    // above 0 give invalidPixelData.
    std::error_code updateGrainlift(filterChain::CPUBufferView const& pixels, std::int32_t offsetX,
                                    std::int32_t offsetY, double angle, double scale);

    // --- Empty images and calibration --------------------------------------------------------

    // An empty image: default basic data, zero IR pixels, and with a visual size zero visual
    // pixels and a default fusion record; the default palette. Sizes outside 1..65535 throw
    // std::invalid_argument before anything changes.
    std::error_code loadNOP(Size irSize, quarn::optional<Size> visualSize);
    // Fills the image's radiometric calibration from camera calibration text (merged with the
    // text given before).
    std::error_code parseCalibrationData(span<std::uint8_t const> text);
    TEMP_CALIB_T* getCalibParameters() const;
    ADJUST_PAR_T* getAdjustParameters() const;
    // The radiometric converter, brought up to date with the basic data.
    CMeasureConv* forceMeasureConvInit() const;
    // After a change of the calibration or adjust record: re-initialises the converter from the
    // records and recalculates the measurements.
    void conversionChanged();
    // The basic-data part holds the current image's record.
    bool hasBasicData() const;

    // --- Palette and colours -----------------------------------------------------------------

    YCBCR_T const* getPaletteColors() const;
    PALETTE_DATA_T const* getPaletteData() const;
    // std::invalid_argument "Palette too big" (over 65535 colours) or "Invalid PaletteMethod";
    // std::system_error ("VREX internal") when the palette part refuses it (the palette stays).
    void setPalette(image::palettes::Palette const& palette);
    // Reads a palette file into the palette part, also one the reader takes leniently (fewer
    // rows than its count, or no count: 0 colours); std::system_error ("VREX internal") when
    // the file cannot be read or holds no palette, the part refuses it, or the path is over
    // 1023 characters.
    void openPaletteFile(std::string const& path);
    // temperatureLinear or histogramEqualization; std::invalid_argument
    // "ColorDistribution::signalLinear is not supported" or "Invalid ColorDistribution".
    void setColorization(ColorDistribution distribution);
    ColorDistribution getColorization() const;
    // Presentation parameters for a colour distribution; for histogram equalisation a level,
    // span and colour distribution from the IR pixels (with autoSpan from their histogram).
    PRES_PAR_T createPresentParams(bool autoSpan, ColorDistribution distribution) const;
    // The 32 colour slots of the presentation parameters.
    span<std::uint8_t const> getColorSlots() const;
    // std::invalid_argument (nothing written) for more than 32 bytes.
    void setColorSlots(span<std::uint8_t const> slots);

    // --- Temperatures ------------------------------------------------------------------------

    // The temperature of a signal in Kelvin; states 1, 2, 3, 5 for the converter's clip states
    // 1 to 4, 0 for none.
    image::ThermalValue imageToTemp(long signal) const;
    // The signal of a temperature in Kelvin.
    int tempToImage(double kelvin) const;
    void setEmissivity(float emissivity);

    // --- Fusion and display ------------------------------------------------------------------

    // The fusion record when the fusion part is filled; else null.
    FUSION_DATA_T* getFusionData() const;
    image::fusion::FusionMode getFusionMode() const;
    void setFusionMode(image::fusion::FusionMode mode);
    // The picture-in-picture area in IR pixels; std::invalid_argument "Fusion PIP dimensions must
    // be greater than 0" or "Fusion PIP rectangle must be inside the image bounds".
    void setFusionPIP(Rectangle const& area);
    void setFusionPIP(FUSION_DATA_T& fusion, Rectangle const& area) const;
    Rectangle getFusionPIP() const;
    // Empty without basic data.
    quarn::optional<image::DisplaySettings> getDisplaySettings() const;
    // The pans saturate to 16 bits; std::logic_error "No basic image data" without basic data.
    void setDisplaySettings(image::DisplaySettings const& settings);

    // --- Image information ---------------------------------------------------------------------
    // Numeric entries: 11 emissivity, 12 reflected temperature (K), 13 object distance (m), 14
    // relative humidity (0..1), 15 atmosphere temperature (K), 16 lens transmission, 17 external
    // optics temperature (K), 18 external optics transmission, 33 frame rate (frames per second,
    // kept as a whole number). Quiet NaN for another entry or without basic data.
    double getNumericImageInfo(int entry) const;
    // Stores a listed entry (another stores nothing), then re-latches the basic data and
    // recalculates the measurements. std::invalid_argument "Transmission must be in range 0-1"
    // for entry 18 outside 0..1 (NaN too), before anything changes. The frame rate saturates to
    // 0..65535 (NaN: 0).
    void setNumericImageInfo(int entry, double value);

    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    struct CreationDate {
        TimePoint time{};                              // the epoch when the image has none
        quarn::optional<std::chrono::minutes> offset;  // of local time from UTC
    };
    // From the basic data, else (without an offset) from the JPEG metadata; times up to
    // 10000000 seconds count as missing.
    CreationDate getImageCreationDateInfo() const;
    // Nothing without basic data.
    void setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset);

    // Values outside their range (heading 0..359, roll -180..180, pitch -90..90, tilt 0..360)
    // are read and stored as 0.
    image::CompassInformation getCompassInformation() const;
    void setCompassInformation(image::CompassInformation const& compass);
    // The setter clears the record first (keeping its byte-order mark) and marks it valid exactly
    // when both coordinates are non-zero (the given flag is not read); nothing without a GPS part.
    image::GpsInformation getGpsInformation() const;
    void setGpsInformation(image::GpsInformation const& gps);
    // Texts are kept to 31 characters (the serial number to 15), the range in Kelvin, the focal
    // length in tenths (saturated to 0..6553.5 mm).
    image::CameraInformation getCameraInformation() const;
    void setCameraInformation(image::CameraInformation const& camera);

    bool hasVoiceAnnotation() const;
    // Empty without a record of more than its 8-byte header; the format code is limited to 3.
    quarn::optional<image::VoiceAnnotation> getVoiceAnnotation() const;

    // The comment of the image buffer's EXIF record: its wide (UTF-16) comment, else its
    // narrow one; empty without a record. The setter writes both, each cut to 511 units or
    // bytes at a character boundary; std::system_error ("VREX internal") without a record of
    // 2960 bytes.
    std::string getTextComment() const;
    void setTextComment(std::string const& comment);
    // Without a resource tree, the same text as the comment (the setter returns true). With
    // one, the Unicode value of "image.sysimg.textComments.description" while the image has
    // basic data: the getter gives an empty text and the setter false when there is none or
    // the resource does not open.
    std::string getInfoDescription() const;
    bool setInfoDescription(std::string const& description);
    // Without a resource tree, the label and value pairs of the text-comment part
    // (TextAnnotations.h for the block and its errors); the setter throws std::system_error
    // ("VREX internal") when the part refuses the block. With one, the instances below
    // "image.sysimg.textComments.curr", in order, each with its "label" and "value" children:
    // the setter checks the fields as for the block, deletes the instances there and creates
    // one per pair; a resource that does not open (or an instance not created) throws
    // std::system_error with its error.
    std::vector<TextAnnotation> getTextAnnotations() const;
    void setTextAnnotations(quarn::span<TextAnnotation const> annotations);

    // Gives the adapter a resource tree that holds the image's texts (see above); null takes
    // it away. The adapter made by the alpha format has none.
    void setResourceTree(std::unique_ptr<VREX::CResourceTree> tree);

    // Minimum, maximum, average, standard deviation and the positions of the hottest and
    // coldest pixel, through the whole-image measurement box (box 9), in the unit asked.
    image::ImageStatistics getImageStatistics(CTemperature::TEMP_UNIT_T unit);
    // The colour span in Kelvin, state 1.
    image::ThermalValue getSpanTemperatureMinValue() const;
    image::ThermalValue getSpanTemperatureMaxValue() const;
    // Both in any unit, stored in Kelvin; the level and span follow.
    void setPaletteTemperatureSpan(image::ThermalValue const& min, image::ThermalValue const& max);
    void reversePalette();
    CMeasureData* getMeasureData() const;
    // Clips the measurement functions to the current image.
    void updateMeasureRect();
    // The signals below and above which the camera does not measure; 0 without basic data.
    int getUnderflow() const;
    int getOverflow() const;
    // The image's lowest and highest signal.
    std::uint16_t getMinSignalValue() const;
    std::uint16_t getMaxSignalValue() const;
    void setLevelSpan(int level, int span);
    void getLevelSpan(int& level, int& span) const;

    // --- Isotherms and external sensors ------------------------------------------------------

    // The isotherm function of a slot (1 to 14) and whether it is active; null when none.
    CMIsotherm* getIsotherm(unsigned int slot, bool& active) const;
    quarn::optional<unsigned int> getFirst() const;
    quarn::optional<unsigned int> getNext(unsigned int slot) const;
    unsigned int getIsothermCount() const;
    CExternalSensorData* getExternalSensorData() const;

private:
    std::error_code finishLoad(std::unique_ptr<VREX::CImageBuffer> loaded, bool recall);
    std::error_code insertIrPixels(DecompressedPixels const& pixels);
    std::error_code insertVisualBlock(span<std::uint8_t const> block);
    std::error_code insertRecord(FFF_TAG_MAIN_T tag, tagVREXFILEINDEX const& index, span<std::uint8_t const> bytes,
                                 int part);
    void transformLayers(bool rotate, int value);
    void setMeasureFrame();
    void appendCarriedRecords(VREX::CImageBuffer& out) const;
    void fillExif(VREX::CImageBuffer& out) const;

    UserListInitializer userListInitializer_;  // first in, last out
    std::unique_ptr<VREX::CResourceTree> resourceTree_;  // the image's texts; none unless given
    std::unique_ptr<VREX::CImageBuffer> imageBuffer_;
    std::unique_ptr<CSystemImageContainer> container_;
    std::unique_ptr<CMeasureRecalc> measureRecalc_;
    std::unique_ptr<fff::CalibrationDataParser> calibrationParser_;
    std::string filePath_;  // the file the image was read from; empty for other sources
    std::uint64_t imagesTaken_ = 0;
    // The basic data still holds an empty image's defaults: the next frame's record is taken
    // whole. A frame's record or a user's setting of the kept blocks ends it.
    bool basicDataIsDefault_ = false;
};

}  // namespace quarn::formats::alpha
