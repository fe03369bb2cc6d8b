/*
 * Builds one FFF frame in memory and then patches it in place for each step of a simulated camera
 * stream. create copies a fixed template, lays out header, index, basic data, infrared and visual
 * pictures for the requested size, and prepares the ramp and band that later frames are composed
 * from. updateNextFrame then rewrites the time stamp and infrared pixels, and the visual rows when
 * their scroll position changes. Storage can be swapped out through exchangeFrame; wholeFrameDue_
 * records this, so that the next update first restores the fixed bytes saved by create. The
 * offsets and sizes set in create are shared state that the other members rely on.
 */
#include "core/fff/FFFSimulator.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/fff/FffLayout.h"
#include "core/fff/detail/FieldAccess.h"
#include "core/utilities/DateTime.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/systemimage/BasicImageDataRecord.h"

namespace quarn::fff {

namespace {

constexpr std::size_t kSimGeometrySize = sizeof(GEOMETRIC_INFO_T);
constexpr std::size_t kTemplateBasicAt = kFffHeaderSize + 2 * kFffIndexEntrySize;  // 128
constexpr std::size_t kTemplateSize = kTemplateBasicAt + kBasicImageDataSize + kSimGeometrySize;  // 2636
constexpr std::uint32_t kPictureRevision = 101;
constexpr std::uint16_t kFrameRate = 60;
// Both offsets count from the start of the basic data, so stampTime adds basicOffset_ to reach
// them in the frame.
constexpr std::size_t kImageInfoAt = offsetof(BASIC_IMAGE_DATA_T, ImageInfo);
constexpr std::size_t kSimImageFreqAt = offsetof(BASIC_IMAGE_DATA_T, DistrData) + offsetof(DISTR_DATA_T, imageFreq);

void setSensor(EXT_TEMP_SENSOR_T& sensor, char const* name, float temperature) {
    sensor.temp = temperature;
    detail::setText(sensor.name, name);
}

// The basic data of a 320 x 240 camera that every simulated frame starts from.
BASIC_IMAGE_DATA_T templateBasicData() {
    // Value-initialised, so a field that is not set below starts as zero.
    BASIC_IMAGE_DATA_T basic{};
    GEOMETRIC_INFO_T& geometry = basic.GeometricInfo;
    geometry.pixelSize = 2;
    setGeometricSize(geometry, Size{320, 240});
    geometry.detectorDeep = 16;
    geometry.detectorID = 12;
    geometry.frameCtr = 32;
    geometry.minMeasRadius = 2;

    OBJECT_PAR_T& object = basic.ObjectParameters;
    object.emissivity = 0.95f;
    object.objectDistance = 1.0f;
    object.ambTemp = 293.15f;
    object.atmTemp = 293.15f;
    object.extOptTemp = 293.15f;
    object.extOptTransm = 1.0f;
    object.relHum = 0.5f;
    object.convCoeff = 6.0f;

    TEMP_CALIB_T& calibration = basic.CalibParameters;
    calibration.typeOfPixelValues = 1;
    calibration.R = 15922.948f;
    calibration.B = 1416.3f;
    calibration.F = 1.0f;
    calibration.alpha1 = 0.006569f;
    calibration.alpha2 = 0.01262f;
    calibration.beta1 = -0.002276f;
    calibration.beta2 = -0.00667f;
    calibration.X = 1.9f;
    calibration.TSpanMinAuto = 4.0f;
    calibration.TMax = 393.15f;
    calibration.TMin = 253.15f;
    calibration.TMaxClip = 423.15f;
    calibration.TMinClip = 233.15f;
    calibration.TMaxWarn = 393.15f;
    calibration.TMinWarn = 253.15f;
    calibration.TRed = 423.15f;
    calibration.TBlue = 213.15f;
    calibration.TSpanMin = 2.0f;
    calibration.presPrec = 1;

    CALIB_INFO_T& info = basic.CalibInfo;
    detail::setText(info.cameraName, "*");
    detail::setText(info.cameraArtn, "*");
    detail::setText(info.cameraSn, "*");
    detail::setText(info.cameraProgver, "25.0.0");
    detail::setText(info.lensDescr, "KRT32");

    ADJUST_PAR_T& adjust = basic.AdjustParameters;
    adjust.normOffset = -6234;
    adjust.normGain = 0.0113325f;
    adjust.ipixUnderflow = 8064;
    adjust.ipixOverflow = 57479;

    // create derives the ramp and band values from level and span, so changing either also changes
    // the infrared pixels.
    basic.PresentParameters.level = 19016;
    basic.PresentParameters.span = 2224;
    basic.PresentParameters.useHistogram = 1;

    basic.DisplayParameters.yxPixRatio = 1.0f;
    basic.DisplayParameters.zoomFactor = 1.0f;

    basic.ImageInfo.focusPos = 1686;

    DISTR_DATA_T& distribution = basic.DistrData;
    detail::setText(distribution.imgName, "Live");
    distribution.distrLive = 1;
    distribution.curGlobalOffset = -6234;
    distribution.curGlobalGain = 0.0113325f;
    distribution.regulMethodMask = 1;
    distribution.focusDistance = 26.6078f;
    // A frame does not keep this value: stampTime overwrites it with kFrameRate.
    distribution.imageFreq = 30;

    EXT_TEMP_SENSOR_T* sensors = basic.ExtendedImageInfo.tempSensor;
    setSensor(sensors[0], "TSFpa", 300.02f);
    setSensor(sensors[1], "TSShutter", 300.24f);
    setSensor(sensors[2], "TSFpaRaw", 0.0f);
    setSensor(sensors[3], "TFpa", 299.90f);
    return basic;
}

// Offset and size are narrowed to 32 bits here without a check, so the caller has to bound them
// first; create does so through checkImageLength.
tagVREXFILEINDEX entry(std::uint16_t tag, std::uint32_t revision, std::size_t offset, std::size_t size) {
    tagVREXFILEINDEX e{};
    e.tag = tag;
    e.revision = revision;
    e.dataOffset = static_cast<std::uint32_t>(offset);
    e.dataSize = static_cast<std::uint32_t>(size);
    return e;
}

// The 2636-byte template: header, basic-data and infrared entries, basic data at 128 and the
// infrared geometric header, laid out for 320 x 240 pixels.
std::vector<std::uint8_t> const& fffHeaderData() {
    // Built on the first call and shared by all simulators afterwards. It is const, so create
    // works on loaded copies of the header and basic data.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> t(kTemplateSize, 0);
        tagVREXFILEHEAD header{};
        // Four bytes, so the terminating zero of the literal is written too.
        std::memcpy(header.fileId, "FFF", 4);
        header.version = kFffVersionSingle;
        header.indexOffset = kFffHeaderSize;
        header.indexCount = 2;
        header.nextId = 3;
        header.swapPattern = 1;
        detail::storeStruct(t.data(), header);
        const std::size_t irAt = kTemplateBasicAt + kBasicImageDataSize;
        detail::storeStruct(t.data() + kFffHeaderSize,
                            entry(FFF_TAG_BASIC_DATA, kBasicImageDataRevision, kTemplateBasicAt, kBasicImageDataSize));
        // The size counts the pixels of a full 320 x 240 picture, although the template ends after
        // the geometric header and holds none of them.
        detail::storeStruct(t.data() + kFffHeaderSize + kFffIndexEntrySize,
                            entry(FFF_TAG_PIXELS, kPictureRevision, irAt, 320 * 240 * 2 + kSimGeometrySize));
        const BASIC_IMAGE_DATA_T basic = templateBasicData();
        detail::storeStruct(t.data() + kTemplateBasicAt, basic);
        detail::storeStruct(t.data() + irAt, basic.GeometricInfo);
        return t;
    }();
    return bytes;
}

}  // namespace

// The time zone offset is read once here, so later time stamps keep it even if the system's offset
// changes while the simulator lives.
FFFSimulator::FFFSimulator() : timezoneOffset_(timezone::getCurrentTimezoneOffset()) {}

FFFSimulator::~FFFSimulator() = default;

// All checks come before the first member is assigned, so a rejected size leaves the previous
// frame and its offsets usable. A successful call also ends a pending exchange, because the frame
// is rebuilt from scratch.
bool FFFSimulator::create(int width, int height) {
    if (width < 1 || height < 1) {
        throw std::logic_error("width and height must be above 0");
    }
    const Size size{width, height};
    checkGeometricSize(size);
    // 64-bit arithmetic is needed because both dimensions may reach 65535: 65535 * 65535 * 2 is
    // 8589672450, beyond 32 bits.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint64_t irSize = pixels * 2 + kSimGeometrySize;
    const std::uint64_t visualSize = pixels * 3 + kSimGeometrySize;
    const std::uint32_t slots = withVisual ? 3 : 2;
    // Each index entry moves everything behind it. With three slots the basic data starts at 64 +
    // 3 * 32 = 160 instead of the template's 128, which is why the entries are made anew below
    // rather than copied.
    const std::uint64_t basicAt = kFffHeaderSize + std::uint64_t{slots} * kFffIndexEntrySize;
    const std::uint64_t irAt = basicAt + kBasicImageDataSize;
    const std::uint64_t visualAt = irAt + irSize;
    checkImageLength(withVisual ? visualAt + visualSize : visualAt);

    // These members must be set, and frame sized, before writeVisualRows runs further down, as it
    // reads them to find and fill the rows.
    width_ = width;
    height_ = height;
    basicOffset_ = basicAt;
    irPixelOffset_ = irAt + kSimGeometrySize;
    visualPixelOffset_ = visualAt + kSimGeometrySize;

    std::vector<std::uint8_t> const& source = fffHeaderData();
    // assign overwrites whatever storage an earlier exchangeFrame left here, so no old bytes
    // survive, and the infrared pixels stay zero until the first update.
    frame.assign(withVisual ? visualAt + visualSize : visualAt, 0);
    tagVREXFILEHEAD header = detail::loadStruct<tagVREXFILEHEAD>(source.data());
    std::memset(header.origin, 0, sizeof header.origin);
    // Copies the 13 characters without a terminating zero; the memset above supplies the zeros
    // behind them.
    std::memcpy(header.origin, "SIM_SOURCE_K4", 13);
    header.indexCount = slots;
    detail::storeStruct(frame.data(), header);
    detail::storeStruct(frame.data() + kFffHeaderSize,
                        entry(FFF_TAG_BASIC_DATA, kBasicImageDataRevision, basicAt, kBasicImageDataSize));
    detail::storeStruct(frame.data() + kFffHeaderSize + kFffIndexEntrySize,
                        entry(FFF_TAG_PIXELS, kPictureRevision, irAt, irSize));

    auto basic = detail::loadStruct<BASIC_IMAGE_DATA_T>(source.data() + kTemplateBasicAt);
    setGeometricSize(basic.GeometricInfo, size);
    basic.GeometricInfo.stripeFields = 0;
    detail::storeStruct(frame.data() + basicAt, basic);
    detail::storeStruct(frame.data() + irAt, basic.GeometricInfo);

    if (withVisual) {
        detail::storeStruct(frame.data() + kFffHeaderSize + 2 * kFffIndexEntrySize,
                            entry(FFF_TAG_VISUAL_PIXELS, kPictureRevision, visualAt, visualSize));
        GEOMETRIC_INFO_T visualGeometry = basic.GeometricInfo;
        visualGeometry.pixelSize = 3;
        detail::storeStruct(frame.data() + visualAt, visualGeometry);
        writeVisualRows(0);
    }
    // Saved once header, index, basic data and geometry are final. A later change to any of these
    // bytes in frame must also go into this copy, or it is lost at the next restore.
    fixedHead_.assign(frame.begin(), frame.begin() + std::ptrdiff_t(irPixelOffset_));
    if (withVisual) {
        fixedVisualHead_.assign(frame.begin() + std::ptrdiff_t(visualAt),
                                frame.begin() + std::ptrdiff_t(visualPixelOffset_));
    } else {
        fixedVisualHead_.clear();
    }
    frameSize_ = frame.size();
    wholeFrameDue_ = false;
    stampTime();
    bandPosition = 0;

    const PRES_PAR_T& presentation = basic.PresentParameters;
    // With the template's span 2224 and level 19016, range is 1224 and base is 19016 - 612 =
    // 18404. The row step is an integer division: for 240 rows it is 1224 / 240 = 5, so the last
    // row holds 18404 + 239 * 5 = 19599.
    const int range = presentation.span - 1000;
    const int base = presentation.level - range / 2;
    image.resize(pixels);
    for (int row = 0; row < height; ++row) {
        std::fill_n(image.begin() + std::ptrdiff_t(row) * width, width,
                    static_cast<std::uint16_t>(base + (range / height) * row));
    }
    // A tenth of the height, so 24 rows for 240, with a step of 1224 / 24 = 51. Below 10 rows the
    // band is empty, and the loop that divides by bandRows does not run.
    const int bandRows = height / 10;
    band.assign(std::size_t(width) * bandRows, 0);
    for (int row = 0; row < bandRows; ++row) {
        std::fill_n(band.begin() + std::ptrdiff_t(row) * width, width,
                    static_cast<std::uint16_t>(base + (range / bandRows) * row));
    }
    return true;
}

// Needs basicOffset_ and a frame of full size. The image info is loaded, changed and stored back,
// so fields that the time call leaves alone keep their values.
void FFFSimulator::stampTime() {
    std::uint8_t* basic = frame.data() + basicOffset_;
    auto info = detail::loadStruct<IMAGEINFO_T>(basic + kImageInfoAt);
    setImageTimeInfo(info, std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
                     timezoneOffset_);
    detail::storeStruct(basic + kImageInfoAt, info);
    detail::storeU16(basic + kSimImageFreqAt, kFrameRate, false);
}

void FFFSimulator::writeVisualRows(int shift) {
    // The rainbow of this width is made once per create; each write only rotates a copy.
    if (rainbow_.size() != std::size_t(width_) * 3) rainbow_ = createRainbowLine(width_);
    visualLine_.resize(rainbow_.size());
    // The pixel at index shift becomes the first one, which moves the picture left; the factor 3
    // keeps the rotation on whole pixels. The modulo matters when the scroll position equals the
    // width, where it gives an unrotated line.
    std::rotate_copy(rainbow_.begin(), rainbow_.begin() + std::ptrdiff_t(shift % width_) * 3, rainbow_.end(),
                     visualLine_.begin());
    std::uint8_t* row = frame.data() + visualPixelOffset_;
    for (int y = 0; y < height_; ++y, row += visualLine_.size()) {
        std::memcpy(row, visualLine_.data(), visualLine_.size());
    }
    // Remembers what the rows in frame show, which can differ from visualShift after a repeated
    // create.
    visualRowsShift_ = shift;
}

// Brings exchanged storage to the frame's size and writes the fixed bytes only; infrared pixels
// and visual rows are left to the caller. The resize may reallocate, so pointers into frame must
// be taken after this call.
void FFFSimulator::restoreFixedParts() {
    frame.resize(frameSize_);
    std::memcpy(frame.data(), fixedHead_.data(), fixedHead_.size());
    if (!fixedVisualHead_.empty()) {
        // visualPixelOffset_ points behind the visual geometry, so subtracting the saved size
        // gives the place where that geometry starts.
        std::memcpy(frame.data() + visualPixelOffset_ - fixedVisualHead_.size(), fixedVisualHead_.data(),
                    fixedVisualHead_.size());
    }
}

void FFFSimulator::exchangeFrame(std::vector<std::uint8_t>& buffer) {
    frame.swap(buffer);
    // Blocks getFFFData until an update has filled the new storage, whose content is unknown.
    wholeFrameDue_ = true;  // before create it stays so, and getFFFData stays empty
}

void FFFSimulator::updateNextFrame() {
    if (frameSize_ == 0) return;
    // Exchanged storage holds an earlier frame or anything else: the parts that an update
    // leaves alone are written first, the time stamp and pixels then as always.
    bool const whole = wholeFrameDue_;
    // The restore must precede stampTime, because the saved head contains the basic data and would
    // overwrite a fresh time stamp.
    if (whole) restoreFixedParts();
    wholeFrameDue_ = false;
    stampTime();

    // The ramp, with the band over the rows it covers this frame.
    const int bandRows = height_ / 10;
    // k counts how far the band's lower edge has come. For 240 rows and a 24-row band: k = 10
    // shows band rows 14 to 23 at the top, k = 100 covers rows 76 to 99, and k = 250 covers the
    // last 14 rows from row 226. At k = 0 no band is visible.
    const int k = bandPosition;
    int firstRow = 0;      // first infrared row covered by the band
    int bandFirst = 0;     // first band row shown
    int shownRows = 0;
    if (k >= bandRows) {
        shownRows = k < height_ ? bandRows : bandRows + height_ - k;
        firstRow = k - bandRows;
    } else if (k > 0) {
        shownRows = k;
        bandFirst = bandRows - k;
    }
    shownRows = std::max(shownRows, 0);
    const std::size_t rowBytes = std::size_t(width_) * 2;
    auto* pixels = frame.data() + irPixelOffset_;
    auto const* ramp = reinterpret_cast<std::uint8_t const*>(image.data());
    auto const* bandBytes = reinterpret_cast<std::uint8_t const*>(band.data());
    // Three copies fill the picture without overlap: ramp above the band, the band, ramp below it.
    // When the band touches the bottom edge, the last copy has length 0.
    std::memcpy(pixels, ramp, firstRow * rowBytes);
    if (shownRows > 0) std::memcpy(pixels + firstRow * rowBytes, bandBytes + bandFirst * rowBytes, shownRows * rowBytes);
    const std::size_t after = std::size_t(firstRow + shownRows) * rowBytes;
    std::memcpy(pixels + after, ramp + after, std::size_t(height_) * rowBytes - after);
    // The cycle lasts height_ + bandRows frames, 264 for 240 rows; its last step, k = 263, still
    // shows one band row.
    bandPosition = k + 1 >= height_ + bandRows ? 0 : k + 1;

    if (!withVisual) return;
    const int before = static_cast<int>(visualShift);
    visualShift += 0.2f;
    // Also brings the position back into range when create was called again with a smaller width.
    if (visualShift > static_cast<float>(width_)) visualShift = 0.0f;
    const int now = static_cast<int>(visualShift);
    // The rows are costly to rewrite and change only with the whole part of visualShift, so steps
    // in between leave them alone.
    if (now != before) {
        writeVisualRows(now);
    } else if (whole) {
        // Uses the position last written, not now. After a second create the rows stand at 0 while
        // visualShift may still be 57.4; writing 57 here would make an exchanged frame differ from
        // one that was kept.
        writeVisualRows(visualRowsShift_);
    }
}

span<std::uint8_t const> FFFSimulator::getFFFData() const {
    if (wholeFrameDue_) return {};
    return span<std::uint8_t const>(frame.data(), frame.size());
}

// Three sections fade red to green, green to blue and blue to red. The last pixel ends close to
// the first one's red, so a rotated line shows no marked seam.
std::vector<std::uint8_t> FFFSimulator::createRainbowLine(int width) {
    if (width < 1) return {};
    std::vector<std::uint8_t> line(std::size_t(width) * 3);
    const int firstEnd = width / 3;
    const int secondEnd = 2 * width / 3;
    for (int x = 0; x < width; ++x) {
        // A section can be empty for tiny widths, but then no x falls into it, so end - start is
        // at least 1. Width 1 has only the third section, and its pixel is blue.
        const int start = x < firstEnd ? 0 : x < secondEnd ? firstEnd : secondEnd;
        const int end = x < firstEnd ? firstEnd : x < secondEnd ? secondEnd : width;
        const int t = (255 * (x - start) / (end - start)) % 256;
        int r, g, b;
        if (x < firstEnd) {
            r = 255 - t, g = t, b = 0;
        } else if (x < secondEnd) {
            r = 0, g = 255 - t, b = t;
        } else {
            r = t, g = 0, b = 255 - t;
        }
        // Integer RGB to YCbCr with weights scaled by 256. For width 300 and x = 50, t is 127 and
        // the colour 128, 127, 0, which gives Y 113, Cb 64, Cr 139.
        const int y = (77 * r + 150 * g + 29 * b + 128) / 256;
        // 32896 is 128 * 256 plus 128 for rounding. Pure blue gives (32640 + 32896) / 256 = 256,
        // which would wrap to 0 in a byte without the limit; pure red does the same to Cr.
        const int cb = std::min((-43 * r - 85 * g + 128 * b + 32896) / 256, 255);
        const int cr = std::min((128 * r - 107 * g - 21 * b + 32896) / 256, 255);
        line[std::size_t(x) * 3] = static_cast<std::uint8_t>(y);
        line[std::size_t(x) * 3 + 1] = static_cast<std::uint8_t>(cb);
        line[std::size_t(x) * 3 + 2] = static_cast<std::uint8_t>(cr);
    }
    return line;
}

}  // namespace quarn::fff
