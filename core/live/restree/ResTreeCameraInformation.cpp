/*
 * Reads the camera's identification and image size as one record, and reads and writes the laser
 * switch as one bool over two resources. Both adapters hand a lambda to the shared readAsync or
 * writeAsync, which runs it and routes its result to the callbacks. Inside the lambda the
 * resources are accessed one after another with blocking calls, so the order of the statements is
 * the order of the requests.
 */
#include "core/live/restree/ResTreeCameraInformation.h"

#include <utility>

namespace quarn::live::remote {

ResTreeProperty<CameraInformation>::ResTreeProperty(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), serialNumber_(base, ".version.product.serial"), name_(base, ".version.product.name"),
      osImageKitName_(base, ".version.kits.osimgkit.name"), swCombinationVersion_(base, ".version.swcombination.ver"),
      article_(base, ".version.product.article"), date_(base, ".version.product.date"),
      confKitName_(base, ".version.kits.confkit.ver"), width_(base, ".image.framegrab.ir.geom.width"),
      height_(base, ".image.framegrab.ir.geom.height"), hwType_(base, ".version.hwtype") {}

void ResTreeProperty<CameraInformation>::get(std::function<void(CameraInformation)> const& onValue,
                                             std::function<void(std::error_code)> const& onError) const {
    // The lambda holds only this, so the adapter has to outlive a read still in progress.
    readAsync(onValue, onError, [this] { return read(); });
}

// Each value() leaves the function when its resource failed, so the half-filled record is
// discarded and the later resources are not requested.
CameraInformation ResTreeProperty<CameraInformation>::read() const {
    CameraInformation information;
    information.serialNumber = serialNumber_.getSync().value();
    information.name = name_.getSync().value();
    information.osImageKitName = osImageKitName_.getSync().value();
    information.swCombinationVersion = swCombinationVersion_.getSync().value();
    information.article = article_.getSync().value();
    information.date = date_.getSync().value();
    information.confKitName = confKitName_.getSync().value();
    information.resolution.width = width_.getSync().value();
    information.resolution.height = height_.getSync().value();
    // No value() here: a failed read leaves hwType empty and the record is still delivered.
    information.hwType = toOptional(hwType_.getSync());
    return information;
}

ResTreePropertyLaserOn::ResTreePropertyLaserOn(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), enable_(base, ".power.settings.laserEnable"),
      active_(base, ".power.settings.laserActive") {}

void ResTreePropertyLaserOn::get(std::function<void(bool)> const& onValue,
                                 std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        // value_or(false) turns a failed read into an answer: enable true with active unreadable
        // delivers false through onValue, not an error.
        bool const enabled = toOptional(enable_.getSync()).value_or(false);
        bool const active = toOptional(active_.getSync()).value_or(false);
        return enabled && active;
    });
}

void ResTreePropertyLaserOn::set(bool const& on, std::function<void()> const& onSuccess,
                                 std::function<void(std::error_code)> const& onError) {
    writeAsync(on, onSuccess, onError, [this](bool value) {
        std::error_code const enabled = enable_.setSync(value);
        // Returning here leaves active_ untouched. If the second write fails instead, enable_
        // already holds the new value and is not put back.
        if (enabled.value() != 0) return enabled;
        return active_.setSync(value);
    });
}

}  // namespace quarn::live::remote
