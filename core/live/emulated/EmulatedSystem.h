#pragma once

// The emulated camera's system: always up, its clock fixed at the time the service was made
// (in UTC, whole seconds) until the application sets it, and the time zone "Etc/UTC".

#include <ctime>
#include <string>

#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/System.h"

namespace quarn::live {

class EmulatedSystem : public remote::System {
public:
    EmulatedSystem();

    remote::Property<bool> const& isSystemUp() const override;
    remote::Property<std::tm>& time() override;
    remote::Property<std::string>& timeZoneName() override;

private:
    remote::LocalProperty<bool> isSystemUp_{true};
    remote::LocalProperty<std::tm> time_;
    remote::LocalProperty<std::string> timeZoneName_;
};

}  // namespace quarn::live
