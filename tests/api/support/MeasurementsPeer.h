#pragma once

// The emulator's measurement service, with a record of every shape its remove command is given
// (in order, as "spot <id>", "rectangle <id>", "circle <id>" or "line <id>"). A plain C++
// wrapper, so that the emulator's code is compiled as C++ and never in a .mm.

#include <memory>
#include <string>
#include <vector>

#include "core/live/remote/Measurements.h"

namespace quarn::testing {

class MeasurementsPeer final {
public:
    MeasurementsPeer();
    ~MeasurementsPeer();
    MeasurementsPeer(MeasurementsPeer const&) = delete;
    MeasurementsPeer& operator=(MeasurementsPeer const&) = delete;

    live::remote::Measurements& measurements();
    std::vector<std::string> removed() const;

private:
    class Recording;
    std::unique_ptr<Recording> recording_;
};

}  // namespace quarn::testing
