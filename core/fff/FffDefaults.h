#pragma once
// The records an image gets when a camera supplies none: a basic-data record of a 16-bit
// camera, a fusion record over its whole image and a grey palette. Callers add them to an
// image with revisions 116 (basic data), 102 (fusion) and 105 (palette).

#include <cstdint>
#include <memory>
#include <utility>

#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/FusionDataRecord.h"
#include "legacy/systemimage/PaletteDataRecord.h"
#include "quarn/tools/Size.h"

namespace quarn::fff {

// A zero record with default geometry, object parameters, calibration, adjust, presentation,
// display and distribution values for an infrared image of the given size, stamped with the
// current time (UTC). A size outside 1..65535 throws as setGeometricSize does.
BASIC_IMAGE_DATA_T createDefaultBasicData(Size irSize);

// The limits of a -40 to 120 degree Celsius camera, in Kelvin: TMax 393.15, TMin 233.15,
// TMaxClip 453.15, TMinClip 223.15, TMaxWarn 423.15, TMinWarn 228.15, TRed 473.15, TBlue 218.15.
void setDefaultHighCalibClipping(TEMP_CALIB_T& calibration);

// Zoom 1, blend 0.5, mode 3, hcfAlpha 2, the fusion area ending at the image's last valid pixel.
FUSION_DATA_T createDefaultFusionData(BASIC_IMAGE_DATA_T const& basic);

inline constexpr std::uint16_t kDefaultPaletteColors = 224;
inline constexpr std::size_t kDefaultPaletteSize = kPaletteHeaderSize + 3 * kDefaultPaletteColors;  // 784

// The 784-byte palette block (a grey ramp of 224 colours from Y 16 to 235) and a view of its
// header; the view lives as long as the block.
using DefaultPalette = std::pair<std::unique_ptr<std::uint8_t[]>, PALETTE_DATA_T*>;
DefaultPalette createDefaultPalette();

}  // namespace quarn::fff
