#pragma once

// The camera's system: whether it has finished starting up, its clock and its time zone.

#include <ctime>
#include <string>

#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class System {
public:
    virtual ~System() = default;

    virtual Property<bool> const& isSystemUp() const = 0;
    // The camera's clock, as calendar fields.
    virtual Property<std::tm>& time() = 0;
    virtual Property<std::string>& timeZoneName() = 0;
};

}  // namespace quarn::live::remote
