#pragma once

// Stores readings of external meters with a core image's frame, as a meter link delivers them.

namespace quarn::image {
class ThermalImage;
}

namespace quarn::testing {

// Two general readings ("MeterOne" 21.5, then "rh" -0.25) with an entry of another kind between
// them, which gives no reading. Answers false when the image's frame cannot take them.
bool storeTwoMeterReadings(image::ThermalImage& image);

}  // namespace quarn::testing
