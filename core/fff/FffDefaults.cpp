/*
 * Fills default basic-data, fusion and palette records, each starting from zeros so that fields
 * not named here have a known value. The basic-data record has to exist before the fusion record,
 * because createDefaultFusionData reads the last valid column and row from its geometry. The
 * palette depends on neither and is a single byte block, with the header at the front and the
 * colour entries behind it.
 */
#include "core/fff/FffDefaults.h"

#include <chrono>
#include <cstring>
#include <new>

#include "core/fff/FffLayout.h"
#include "core/fff/detail/FieldAccess.h"

namespace quarn::fff {

namespace {

void setColor(std::uint8_t& y, std::uint8_t& cr, std::uint8_t& cb, std::uint8_t valueY, std::uint8_t valueCr,
              std::uint8_t valueCb) {
    y = valueY;
    cr = valueCr;
    cb = valueCb;
}

}  // namespace

BASIC_IMAGE_DATA_T createDefaultBasicData(Size irSize) {
    BASIC_IMAGE_DATA_T basic{};
    GEOMETRIC_INFO_T& geometry = basic.GeometricInfo;
    // setGeometricSize leaves pixelSize alone, so it is set separately.
    geometry.pixelSize = 2;
    setGeometricSize(geometry, irSize);
    geometry.detectorDeep = 2;
    geometry.minMeasRadius = 3;

    // Temperatures are in Kelvin, like the calibration limits: 295.15, 293.15 and 298.15 are 22,
    // 20 and 25 degrees Celsius.
    OBJECT_PAR_T& object = basic.ObjectParameters;
    object.emissivity = 1.0f;
    object.objectDistance = 1.0f;
    object.ambTemp = 295.15f;
    object.atmTemp = 293.15f;
    object.extOptTemp = 298.15f;
    object.extOptTransm = 1.0f;
    object.relHum = 0.5f;
    object.convCoeff = 6.0f;

    TEMP_CALIB_T& calibration = basic.CalibParameters;
    calibration.typeOfPixelValues = 1;
    calibration.R = 184300.0f;
    calibration.B = 1436.5f;
    calibration.F = 1.0f;
    calibration.alpha1 = 0.006569f;
    calibration.alpha2 = 0.01262f;
    calibration.beta1 = -0.002276f;
    calibration.beta2 = -0.006677f;
    calibration.X = 1.9f;
    setDefaultHighCalibClipping(calibration);
    calibration.presPrec = 1;

    detail::setText(basic.CalibInfo.cameraName, "Logo image");
    detail::setText(basic.CalibInfo.lensSn, "No Lens");

    ADJUST_PAR_T& adjust = basic.AdjustParameters;
    adjust.normOffset = -3000;
    adjust.normGain = 0.0125f;
    adjust.ipixUnderflow = 4;
    adjust.ipixOverflow = 65535;

    // Derived from the adjust values, which must be set first: level is (4 + 65535) / 2 = 32769
    // after integer division, and span is 65535 - 4 - 2 = 65529.
    PRES_PAR_T& presentation = basic.PresentParameters;
    presentation.level = (adjust.ipixUnderflow + adjust.ipixOverflow) / 2;
    presentation.span = adjust.ipixOverflow - adjust.ipixUnderflow - 2;
    presentation.useHistogram = 1;

    basic.DisplayParameters.zoomFactor = 1.0f;

    setImageTimeInfo(basic.ImageInfo,
                     std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
                     std::chrono::minutes(0));
    basic.ImageInfo.focusPos = 0;

    DISTR_DATA_T& distribution = basic.DistrData;
    detail::setText(distribution.imgName, "Logo Image");
    distribution.distrLive = 1;
    // The same offset and gain as normOffset and normGain above, written out a second time, so
    // changing one pair does not change the other.
    distribution.curGlobalOffset = -3000;
    distribution.curGlobalGain = 0.0125f;
    distribution.regulMethodMask = 1;
    distribution.focusDistance = 2.0f;
    return basic;
}

// In Celsius the limits nest around -40 to 120: warnings at -45 and 150, clipping at -50 and 180,
// TBlue and TRed at -55 and 200.
void setDefaultHighCalibClipping(TEMP_CALIB_T& calibration) {
    calibration.TMax = 393.15f;
    calibration.TMin = 233.15f;
    calibration.TMaxClip = 453.15f;
    calibration.TMinClip = 223.15f;
    calibration.TMaxWarn = 423.15f;
    calibration.TMinWarn = 228.15f;
    calibration.TRed = 473.15f;
    calibration.TBlue = 218.15f;
}

FUSION_DATA_T createDefaultFusionData(BASIC_IMAGE_DATA_T const& basic) {
    FUSION_DATA_T fusion{};
    fusion.zoomFactor = 1.0f;
    // A 640 x 480 image gives 639 and 479.
    fusion.lastFusionX = basic.GeometricInfo.lastValidX;
    fusion.lastFusionY = basic.GeometricInfo.lastValidY;
    fusion.rotateDeg = 0.0f;
    fusion.blend = 0.5f;
    fusion.fusionMode = 3;
    fusion.hcfAlpha = 2.0f;
    return fusion;
}

DefaultPalette createDefaultPalette() {
    // The trailing parentheses zero the whole block: 112 header bytes and 3 * 224 colour bytes.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[kDefaultPaletteSize]());
    // The header is created inside the block, so it needs no allocation or delete of its own.
    auto* palette = ::new (bytes.get()) PALETTE_DATA_T{};
    palette->noOfColors = kDefaultPaletteColors;
    setColor(palette->aboveSpanColorY, palette->aboveSpanColorCr, palette->aboveSpanColorCb, 212, 144, 89);
    setColor(palette->belowSpanColorY, palette->belowSpanColorCr, palette->belowSpanColorCb, 26, 121, 172);
    setColor(palette->overflowColorY, palette->overflowColorCr, palette->overflowColorCb, 67, 216, 98);
    setColor(palette->underflowColorY, palette->underflowColorCr, palette->underflowColorCb, 16, 128, 128);
    setColor(palette->isotherm1ColorY, palette->isotherm1ColorCr, palette->isotherm1ColorCb, 100, 32, 32);
    setColor(palette->isotherm2ColorY, palette->isotherm2ColorCr, palette->isotherm2ColorCb, 100, 216, 98);
    palette->swapPattern = 53;
    palette->useUnderOverflow = 3;
    detail::setText(palette->filename, "default");
    detail::setText(palette->description, "default");

    std::uint8_t* colors = bytes.get() + kPaletteHeaderSize;
    for (unsigned i = 0; i < kDefaultPaletteColors; ++i) {
        // Integer ramp: entry 0 gives 16, entry 112 gives 126 and entry 223 gives 16 + 219 = 235.
        // Cr and Cb at 128 are neutral, which makes the entries grey.
        colors[3 * i] = static_cast<std::uint8_t>(16 + (220 * i) / kDefaultPaletteColors);
        colors[3 * i + 1] = 128;
        colors[3 * i + 2] = 128;
    }
    // Moving the unique_ptr does not move the block, so palette still points at its header.
    return {std::move(bytes), palette};
}

}  // namespace quarn::fff
