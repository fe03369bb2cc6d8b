/*
 * Gives the focus commands handlers that do nothing and report success, and hands out references
 * to the members behind the interface.
 */
#include "core/live/emulated/EmulatedFocus.h"

namespace quarn::live {

// A default-constructed std::error_code means no error. The distance handlers ignore their int, so
// zero and negative values succeed too, and no handler touches position_, distance_ or another
// setting.
EmulatedFocus::EmulatedFocus()
    : autofocus_([] { return std::error_code(); }),
      distanceStartIncrease_([](int) { return std::error_code(); }),
      distanceStartDecrease_([](int) { return std::error_code(); }),
      distanceStop_([] { return std::error_code(); }) {}

remote::Command<void()>& EmulatedFocus::autofocus() { return autofocus_; }
remote::Command<void(int)>& EmulatedFocus::distanceStartIncrease() { return distanceStartIncrease_; }
remote::Command<void(int)>& EmulatedFocus::distanceStartDecrease() { return distanceStartDecrease_; }
remote::Command<void()>& EmulatedFocus::distanceStop() { return distanceStop_; }
remote::Property<remote::Focus::AutoFocusMode>& EmulatedFocus::mode() { return mode_; }
remote::Property<double>& EmulatedFocus::absoluteDistance() { return absoluteDistance_; }
remote::Property<remote::Focus::Distance>& EmulatedFocus::distance() { return distance_; }
remote::Property<int>& EmulatedFocus::position() { return position_; }
remote::Property<remote::Focus::CalculationMethod>& EmulatedFocus::calculationMethod() { return calculationMethod_; }

}  // namespace quarn::live
