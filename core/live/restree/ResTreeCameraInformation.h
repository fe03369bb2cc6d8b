#pragma once

// The identification of a network camera and its laser switch.
//
// ResTreeProperty<CameraInformation> gathers the camera's version and image-geometry resources
// into one record on a thread of its own: read-only and not subscribable. The first required
// resource that cannot be read fails the read with the tree's code, and no record is delivered;
// ".version.hwtype" is optional. The fields the camera does not report keep their defaults.
//
// ResTreePropertyLaserOn switches the laser through ".power.settings.laserEnable" and
// ".power.settings.laserActive", always in that order; it reads true only when both read true
// (a failed read counts as false) and cannot be subscribed. A failed write stops the sequence.

#include <functional>
#include <system_error>

#include "core/live/Identity.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"

namespace quarn::live::remote {

template <>
class ResTreeProperty<CameraInformation> : public ResTreeAdapter<CameraInformation> {
public:
    explicit ResTreeProperty(ResTreeRemoteControlBase& base);

    using Property<CameraInformation>::get;
    void get(std::function<void(CameraInformation)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    CameraInformation read() const;

    ResTreeTextProperty<Ascii> serialNumber_;
    ResTreeTextProperty<Ascii> name_;
    ResTreeTextProperty<Ascii> osImageKitName_;
    ResTreeTextProperty<Ascii> swCombinationVersion_;
    ResTreeTextProperty<Ascii> article_;
    ResTreeTextProperty<Ascii> date_;
    ResTreeTextProperty<Ascii> confKitName_;
    ResTreeProperty<int> width_;
    ResTreeProperty<int> height_;
    ResTreeTextProperty<Ascii> hwType_;
};

class ResTreePropertyLaserOn : public ResTreeAdapter<bool, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyLaserOn(ResTreeRemoteControlBase& base);

    using Property<bool>::get;
    using Property<bool>::set;
    void get(std::function<void(bool)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(bool const& on, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    ResTreeProperty<bool> enable_;
    ResTreeProperty<bool> active_;
};

}  // namespace quarn::live::remote
