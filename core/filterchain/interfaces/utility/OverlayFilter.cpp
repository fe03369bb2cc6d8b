/*
 * Sets up the overlay filter's pins and named parameters and keeps the settings that the drawing
 * reads. Parameter setters go through updateParameter, and three of them also copy a changed value
 * into impl_, the drawing state. The per-measurement setters write straight into impl_, into one
 * store per kind of shape, and the matching getters read back through lookups that supply a
 * default. Values are stored as given, without a range check.
 */
#include "core/filterchain/interfaces/utility/OverlayFilter.h"

#include "core/filterchain/interfaces/utility/detail/OverlayState.h"

namespace quarn::filterChain {

char const* OverlayFilter::getInterfaceName() { return "OverlayFilter"; }

// The state is created first because impl_ is declared before the pins, and setters called later
// through the registry dereference it. The order of the registrations below is the parameters'
// index order, so inserting one in the middle shifts the index of those after it.
OverlayFilter::OverlayFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : impl_(std::make_unique<Impl_>()),
      input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    // Needs both pins, which the initialiser list has already created.
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("displayDPI", this, &OverlayFilter::getDisplayDPI, &OverlayFilter::setDisplayDPI);
    registry.registerParameter("alpha", this, &OverlayFilter::getAlpha, &OverlayFilter::setAlpha);
    registry.registerParameter("labelOrientation", this, &OverlayFilter::getLabelOrientation,
                               &OverlayFilter::setLabelOrientation);
    registry.registerParameter("labelFlip", this, &OverlayFilter::getLabelFlip, &OverlayFilter::setLabelFlip);
    registry.registerParameter("displayWidthPx", this, &OverlayFilter::getDisplayWidthPx,
                               &OverlayFilter::setDisplayWidthPx);
    registry.registerParameter("displayHeightPx", this, &OverlayFilter::getDisplayHeightPx,
                               &OverlayFilter::setDisplayHeightPx);
    registry.registerParameter("enableMeasurements", this, &OverlayFilter::getEnableMeasurements,
                               &OverlayFilter::setEnableMeasurements);
    registry.registerParameter("enableScale", this, &OverlayFilter::getEnableScale, &OverlayFilter::setEnableScale);
    registry.registerParameter("enableLogo", this, &OverlayFilter::getEnableLogo, &OverlayFilter::setEnableLogo);
    registry.registerParameter("enableLabels", this, &OverlayFilter::getEnableLabels, &OverlayFilter::setEnableLabels);
}

// Defined here and not in the header because destroying the unique_ptr needs the complete Impl_,
// which OverlayState.h provides to this file.
OverlayFilter::~OverlayFilter() = default;

char const* OverlayFilter::getDescription() const { return "A filter that adds overlay on the input image"; }

void OverlayFilter::setDisplayDPI(unsigned int dpi) { updateParameter(displayDpi_, dpi); }

void OverlayFilter::setDisplayWidthPx(unsigned int width) { updateParameter(displayWidthPx_, width); }

void OverlayFilter::setDisplayHeightPx(unsigned int height) { updateParameter(displayHeightPx_, height); }

// The value lives twice: alpha_ serves the getter, impl_->alpha the drawing. The copy is written
// only on a change, so both must start out equal: setting 128 on a new filter matches alpha_ and
// never reaches impl_.
void OverlayFilter::setAlpha(unsigned char alpha) {
    if (updateParameter(alpha_, alpha)) impl_->alpha = alpha;
}

// Copied to the drawing state on a change, as for alpha. The number is kept as given: after 45 the
// getter reports 45, although labels are then drawn as for 0.
void OverlayFilter::setLabelOrientation(int degrees) {
    if (updateParameter(labelOrientation_, degrees)) impl_->labelOrientation = degrees;
}

// Follows the same two-copy rule, so the initial labelFlip in the drawing state has to match
// labelFlip_.
void OverlayFilter::setLabelFlip(int flip) {
    if (updateParameter(labelFlip_, flip)) impl_->labelFlip = flip;
}

// The four switches have no copy in impl_; the members here are their single store.
void OverlayFilter::setEnableMeasurements(bool enable) { updateParameter(enableMeasurements_, enable); }

void OverlayFilter::setEnableScale(bool enable) { updateParameter(enableScale_, enable); }

void OverlayFilter::setEnableLogo(bool enable) { updateParameter(enableLogo_, enable); }

void OverlayFilter::setEnableLabels(bool enable) { updateParameter(enableLabels_, enable); }

// Each kind has its own store, so one id can be used in several: a colour set for spot 3 leaves
// circle 3 as it was. The setters cannot be const, since propagate_const makes the state read-only
// in const methods.
void OverlayFilter::setRectangleColor(int id, Rgb const& color) { impl_->rectangles.colors[id] = color; }
void OverlayFilter::setSpotColor(int id, Rgb const& color) { impl_->spots.colors[id] = color; }
void OverlayFilter::setLineColor(int id, Rgb const& color) { impl_->lines.colors[id] = color; }
void OverlayFilter::setEllipseColor(int id, Rgb const& color) { impl_->ellipses.colors[id] = color; }
void OverlayFilter::setCircleColor(int id, Rgb const& color) { impl_->circles.colors[id] = color; }
// The getters use colorOf rather than indexing, so asking for an id that was never set gives the
// default colour and adds no entry.
Rgb OverlayFilter::getRectangleColor(int id) const { return impl_->rectangles.colorOf(id); }
Rgb OverlayFilter::getSpotColor(int id) const { return impl_->spots.colorOf(id); }
Rgb OverlayFilter::getLineColor(int id) const { return impl_->lines.colorOf(id); }
Rgb OverlayFilter::getEllipseColor(int id) const { return impl_->ellipses.colorOf(id); }
Rgb OverlayFilter::getCircleColor(int id) const { return impl_->circles.colorOf(id); }

// Switching a measurement off keeps its colour and output type, which are held separately under
// the same id and apply again once it is switched on.
void OverlayFilter::setRectangleEnabled(int id, bool enabled) { impl_->rectangles.enabled[id] = enabled; }
void OverlayFilter::setSpotEnabled(int id, bool enabled) { impl_->spots.enabled[id] = enabled; }
void OverlayFilter::setLineEnabled(int id, bool enabled) { impl_->lines.enabled[id] = enabled; }
void OverlayFilter::setEllipseEnabled(int id, bool enabled) { impl_->ellipses.enabled[id] = enabled; }
void OverlayFilter::setCircleEnabled(int id, bool enabled) { impl_->circles.enabled[id] = enabled; }
bool OverlayFilter::getRectangleEnabled(int id) const { return impl_->rectangles.isEnabled(id); }
bool OverlayFilter::getSpotEnabled(int id) const { return impl_->spots.isEnabled(id); }
bool OverlayFilter::getLineEnabled(int id) const { return impl_->lines.isEnabled(id); }
bool OverlayFilter::getEllipseEnabled(int id) const { return impl_->ellipses.isEnabled(id); }
bool OverlayFilter::getCircleEnabled(int id) const { return impl_->circles.isEnabled(id); }

// Spots are left out of this group because they have no output type to choose.
void OverlayFilter::setRectangleOutputType(int id, TemperatureOutputType type) {
    impl_->rectangles.outputTypes[id] = type;
}
void OverlayFilter::setLineOutputType(int id, TemperatureOutputType type) { impl_->lines.outputTypes[id] = type; }
void OverlayFilter::setEllipseOutputType(int id, TemperatureOutputType type) {
    impl_->ellipses.outputTypes[id] = type;
}
void OverlayFilter::setCircleOutputType(int id, TemperatureOutputType type) { impl_->circles.outputTypes[id] = type; }
TemperatureOutputType OverlayFilter::getRectangleOutputType(int id) const {
    return impl_->rectangles.outputTypeOf(id);
}
TemperatureOutputType OverlayFilter::getLineOutputType(int id) const { return impl_->lines.outputTypeOf(id); }
TemperatureOutputType OverlayFilter::getEllipseOutputType(int id) const { return impl_->ellipses.outputTypeOf(id); }
TemperatureOutputType OverlayFilter::getCircleOutputType(int id) const { return impl_->circles.outputTypeOf(id); }

}  // namespace quarn::filterChain
