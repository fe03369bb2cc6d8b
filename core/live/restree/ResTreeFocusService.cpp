/*
 * Builds the focus part of the remote control: commands and properties bound to resources under
 * the camera's focus node, with converters between the camera's texts or numbers and the Focus
 * enums. Each converter pair goes to a transformed property, the from-camera function first and
 * the to-camera function second. Unknown text from the camera is logged and replaced by a default,
 * while an enum value without a text throws. The start and stop commands and the distance property
 * all act on the same speed resource, so each of them changes what the others work with.
 */
#include "core/live/restree/ResTreeServices.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/import/detail/Log.h"
#include "core/live/remote/Property.h"

namespace quarn::live::remote {

namespace {

// A signature "S" and a message "M" give the log line "[S]: M".
void warnFocusText(char const* signature, std::string const& message) {
    detail::logRemoteWarning(fmt::format("[{}]: {}", signature, message));
}

// The camera's text as the warning quotes it: control bytes become "\xNN", so a line break in
// the text cannot end the warning's line and start a forged one.
std::string quotedCameraText(std::string const& text) { return quarn::import::detail::loggable(text); }

// The comparison is exact, case included: "Continuous" is not recognised, logs the warning and
// reads as normal. The caller gets a usable mode and cannot tell the fallback from a real
// "normal".
Focus::AutoFocusMode toAutoFocusMode(std::string const& text) {
    if (text == "normal") return Focus::AutoFocusMode::normal;
    if (text == "continuous") return Focus::AutoFocusMode::continuous;
    warnFocusText("Focus::AutoFocusMode (anonymous namespace)::toAutoFocusMode(const std::string &)",
                  fmt::format("Unexpected Focus::AutoFocusMode string = {}, using default = normal",
                              quotedCameraText(text)));
    return Focus::AutoFocusMode::normal;
}

// These texts must stay the ones toAutoFocusMode compares with, or a mode written here would read
// back as the default.
std::string fromAutoFocusMode(Focus::AutoFocusMode mode) {
    switch (mode) {
        case Focus::AutoFocusMode::normal: return "normal";
        case Focus::AutoFocusMode::continuous: return "continuous";
    }
    // Reached only by a number cast to the enum that matches no case. Throwing keeps a made-up
    // text from being returned for it.
    throw std::invalid_argument(fmt::format("Unknown Focus::AutoFocusMode: {}", static_cast<int>(mode)));
}

// The sign of the speed resource.
Focus::Distance toFocusDistance(int speed) {
    // Only the direction survives: -5 gives decreasing, 7 gives increasing, and just 0 gives
    // stopped.
    if (speed < 0) return Focus::Distance::decreasing;
    if (speed > 0) return Focus::Distance::increasing;
    return Focus::Distance::stopped;
}

// The opposite conversion knows no magnitude and uses one unit of speed. A speed of 5 reads as
// increasing, and writing that back gives 1, so reading and rewriting does not preserve the speed.
int fromFocusDistance(Focus::Distance direction) {
    switch (direction) {
        case Focus::Distance::decreasing: return -1;
        case Focus::Distance::increasing: return 1;
        case Focus::Distance::stopped: return 0;
    }
    // A value outside the enum becomes 0, the same number as stopped, where the text converters
    // throw.
    return 0;
}

// Matches exactly like toAutoFocusMode, but the fallback is bestEffort, so an unknown text never
// selects contrast or laser specifically.
Focus::CalculationMethod toFocusCalculationMethod(std::string const& text) {
    if (text == "contrast") return Focus::CalculationMethod::contrast;
    if (text == "laser") return Focus::CalculationMethod::laser;
    if (text == "bestEffort") return Focus::CalculationMethod::bestEffort;
    warnFocusText(
        "Focus::CalculationMethod (anonymous namespace)::toFocusCalculationMethod(const std::string &)",
        fmt::format("Unexpected Focus::CalculationMethod string = {}, using default = bestEffort/automatic",
                    quotedCameraText(text)));
    return Focus::CalculationMethod::bestEffort;
}

// A new method needs its text both here and in toFocusCalculationMethod; with only this side, it
// could be written but would read back as bestEffort with a warning.
std::string fromFocusCalculationMethod(Focus::CalculationMethod method) {
    switch (method) {
        case Focus::CalculationMethod::contrast: return "contrast";
        case Focus::CalculationMethod::laser: return "laser";
        case Focus::CalculationMethod::bestEffort: return "bestEffort";
    }
    throw std::invalid_argument(fmt::format("Unknown Focus::CalculationMethod: {}", static_cast<int>(method)));
}

// The motion commands name the speed resource without the leading dot, the distance property
// with it; the camera's tree resolves both to one node.
constexpr char const* kFocusMotionSpeedPath = "system.focus.speed";

}  // namespace

// The two start commands differ only in their factor: a speed of 3 is written as 3 by the increase
// and as -3 by the decrease. distance_ covers the same speed as a direction, whereas
// absoluteDistance_ has a resource of its own.
ResTreeRemoteControlBase::Focus_::Focus_(ResTreeRemoteControlBase& base)
    : autofocus_(base, ".system.focus.autofull"), distanceStartIncrease_(base, kFocusMotionSpeedPath, 1),
      distanceStartDecrease_(base, kFocusMotionSpeedPath, -1), distanceStop_(base, kFocusMotionSpeedPath),
      mode_(toAutoFocusMode, fromAutoFocusMode, base, ".system.focus.mode"),
      absoluteDistance_(base, ".system.focus.distance"),
      distance_(toFocusDistance, fromFocusDistance, base, ".system.focus.speed"),
      position_(base, ".system.focus.position"),
      calculationMethod_(toFocusCalculationMethod, fromFocusCalculationMethod, base, ".system.focus.oneShotMode") {}

// The accessors return references to members, so a caller may use them only as long as this Focus_
// object exists.
Command<void()>& ResTreeRemoteControlBase::Focus_::autofocus() { return autofocus_; }
Command<void(int)>& ResTreeRemoteControlBase::Focus_::distanceStartIncrease() { return distanceStartIncrease_; }
Command<void(int)>& ResTreeRemoteControlBase::Focus_::distanceStartDecrease() { return distanceStartDecrease_; }
Command<void()>& ResTreeRemoteControlBase::Focus_::distanceStop() { return distanceStop_; }
Property<Focus::AutoFocusMode>& ResTreeRemoteControlBase::Focus_::mode() { return mode_; }
Property<double>& ResTreeRemoteControlBase::Focus_::absoluteDistance() { return absoluteDistance_; }
Property<Focus::Distance>& ResTreeRemoteControlBase::Focus_::distance() { return distance_; }
Property<int>& ResTreeRemoteControlBase::Focus_::position() { return position_; }
Property<Focus::CalculationMethod>& ResTreeRemoteControlBase::Focus_::calculationMethod() {
    return calculationMethod_;
}

}  // namespace quarn::live::remote
