#pragma once

// Whether a network camera has finished starting up: read-only and not subscribable. A read
// runs on a thread of its own and compares the camera's current start-up item with the number
// of items.

#include <functional>
#include <system_error>

#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"

namespace quarn::live::remote {

class ResTreeSystemStartup : public ResTreeAdapter<bool> {
public:
    explicit ResTreeSystemStartup(ResTreeRemoteControlBase& base);

    using Property<bool>::get;
    // True when the current item number is at least the number of items.
    void get(std::function<void(bool)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    ResTreeProperty<int> numItems_;
    ResTreeProperty<int> currentItem_;
};

}  // namespace quarn::live::remote
