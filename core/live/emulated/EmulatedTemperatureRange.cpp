/*
 * Serves a fixed table of measuring ranges and ties the selected index to it: the index property
 * is given checkIndex, which refuses by throwing.
 */
#include "core/live/emulated/EmulatedTemperatureRange.h"

#include <stdexcept>

namespace quarn::live {

// The check reads ranges_, which is declared first and so is built before selectedIndex_ and
// destroyed after it. Index 1 is 0 to 400 degrees.
EmulatedTemperatureRange::EmulatedTemperatureRange()
    : ranges_([] { return getDefaultRanges(); }), selectedIndex_(1, [this](int const& index) { checkIndex(index); }) {}

std::vector<remote::Range<image::ThermalValue>> EmulatedTemperatureRange::getDefaultRanges() {
    auto const celsius = [](double lower, double upper) {
        return remote::Range<image::ThermalValue>{image::ThermalValue(lower, image::TemperatureUnit::celsius, 1),
                                                  image::ThermalValue(upper, image::TemperatureUnit::celsius, 1)};
    };
    return {celsius(-20.0, 120.0), celsius(0.0, 400.0), celsius(200.0, 1000.0)};
}

remote::Property<std::vector<remote::Range<image::ThermalValue>>> const& EmulatedTemperatureRange::ranges() const {
    return ranges_;
}

remote::Property<int>& EmulatedTemperatureRange::selectedIndex() { return selectedIndex_; }

void EmulatedTemperatureRange::checkIndex(int index) const {
    if (index < 0) throw std::out_of_range("index must not be negative");
    auto const available = ranges_.getSync().value();
    // Negative values have already thrown, so the cast cannot wrap; with three ranges, 2 passes
    // and 3 throws.
    if (static_cast<std::size_t>(index) >= available.size()) throw std::out_of_range("index out of bounds");
}

}  // namespace quarn::live
