/*
 * Binds the switches of the scale and the overlay to their camera resources; auto-adjust alone
 * needs a conversion, between a mode text and bool, as the other two are bool resources already.
 */
#include "core/live/restree/ResTreeServices.h"

namespace quarn::live::remote {

namespace {

// Exactly "auto": case and blanks count.
bool toAutoAdjust(std::string const& mode) { return mode == "auto"; }

// Not an exact inverse of toAutoAdjust: any other mode text also reads as false, and writing that
// false back replaces it with "manual".
std::string fromAutoAdjust(bool automatic) { return automatic ? "auto" : "manual"; }

}  // namespace

ResTreeRemoteControlBase::Scale_::Scale_(ResTreeRemoteControlBase& base)
    : autoAdjust_(toAutoAdjust, fromAutoAdjust, base, ".image.contadj.adjMode"), active_(base, ".image.contadj.active") {}

Property<bool>& ResTreeRemoteControlBase::Scale_::autoAdjust() { return autoAdjust_; }
Property<bool>& ResTreeRemoteControlBase::Scale_::active() { return active_; }

ResTreeRemoteControlBase::Overlay_::Overlay_(ResTreeRemoteControlBase& base)
    : hide_(base, ".ui.userSettings.hideGraphics") {}

Property<bool>& ResTreeRemoteControlBase::Overlay_::hide() { return hide_; }

}  // namespace quarn::live::remote
