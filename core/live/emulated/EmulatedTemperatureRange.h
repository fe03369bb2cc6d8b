#pragma once

// The emulated camera's measuring ranges: three fixed ranges, computed on every read, and the
// index of the one in use (1 at first), which accepts only an index of one of them.

#include <vector>

#include "core/live/remote/GeneratorProperty.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/TemperatureRange.h"

namespace quarn::live {

class EmulatedTemperatureRange : public remote::TemperatureRange {
public:
    EmulatedTemperatureRange();

    // -20 to 120, 0 to 400 and 200 to 1000 degrees Celsius, all valid.
    static std::vector<remote::Range<image::ThermalValue>> getDefaultRanges();

    remote::Property<std::vector<remote::Range<image::ThermalValue>>> const& ranges() const override;
    // A set of an index outside the ranges reports std::errc::invalid_argument and keeps the
    // index in use.
    remote::Property<int>& selectedIndex() override;

    // Throws std::out_of_range "index must not be negative" or "index out of bounds" for an
    // index that names no range.
    void checkIndex(int index) const;

private:
    remote::GeneratorProperty<std::vector<remote::Range<image::ThermalValue>>> ranges_;
    remote::LocalActionProperty<int> selectedIndex_;
};

}  // namespace quarn::live
