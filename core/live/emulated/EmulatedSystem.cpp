/*
 * Seeds the clock and the zone once at construction; the accessors then only hand out references
 * to those stored properties.
 */
#include "core/live/emulated/EmulatedSystem.h"

#include <chrono>

#include "core/utilities/DateTime.h"

namespace quarn::live {

EmulatedSystem::EmulatedSystem() {
    // The cast drops the fraction, since std::tm has no field below the second.
    auto const now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    time_.setSync(dateTime::toUtcTm(now));
    timeZoneName_.setSync("Etc/UTC");
}

remote::Property<bool> const& EmulatedSystem::isSystemUp() const { return isSystemUp_; }
remote::Property<std::tm>& EmulatedSystem::time() { return time_; }
remote::Property<std::string>& EmulatedSystem::timeZoneName() { return timeZoneName_; }

}  // namespace quarn::live
