/*
 * Turns a thermal frame into a colour picture by steering a set of owned sub-filters rather than
 * computing pixels itself. An object arriving at one of the three inputs goes through forward,
 * which hands it to the matching internal output pin, the source of the inner graph. A Frame first
 * passes updateFusionSettings, which writes its settings into the sub-filters, and
 * refreshFusionMode, which relinks when the mode differs from the stored one. The calls build on
 * one another: createFilters makes sub-filters and pins, addedToPipeline enters them and makes the
 * fixed links, and the mode's links follow with the first frame. The stored mode and output colour
 * space together decide, in routeThermalColours, which sub-filter writes the final colours.
 */
#include "core/image/ColorizeFilter.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/filterchain/interfaces/colour/AgcFilter.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/image/ImageErrors.h"
#include "core/image/fusion/Fusion.h"
#include "quarn/tools/optional"

namespace quarn::image {
namespace {

using filterChain::DeviceType;
using filterChain::Filter;
using filterChain::FilterPtr;
using filterChain::FilterRelease;
using filterChain::FilterResult;
using filterChain::InputPin;
using filterChain::OutputPin;
using filterChain::Parameter;

// These signature texts go to the error log to name the method at fault. They are plain literals,
// so renaming a method or changing its parameters does not update them.
constexpr char const* kCreateFiltersSignature = "void quarn::image::ColorizeFilter::createFilters()";
constexpr char const* kUpdateSignature =
    "virtual quarn::filterChain::FilterResult quarn::image::ColorizeFilter::updateImpl(const "
    "quarn::filterChain::Object &, const quarn::filterChain::InputPin &)";
constexpr char const* kUpdateInlineSignature =
    "virtual quarn::filterChain::FilterResult quarn::image::ColorizeFilter::updateInlineImpl("
    "quarn::filterChain::Object &, const quarn::filterChain::InputPin &)";
constexpr char const* kRefreshSignature =
    "quarn::filterChain::FilterResult "
    "quarn::image::ColorizeFilter::refreshFusionMode(quarn::image::fusion::FusionMode)";
constexpr char const* kBuildSignature =
    "void quarn::image::ColorizeFilter::buildFilterChain(quarn::filterChain::Pipeline *)";
constexpr char const* kUpdateFusionSignature =
    "quarn::filterChain::FilterResult quarn::image::ColorizeFilter::updateFusionSettings(const "
    "quarn::formats::Frame &)";

// Shared by requireComplete, which throws it, and refuseWithoutSubFilters, which logs it, so both
// kinds of refusal read the same.
constexpr char const* kSubFiltersMissing = "Colorize sub-filters are missing";

// Owns a sub-filter under its own type and gives it up through FilterRelease instead of a plain
// delete.
template <typename T>
using Owned = std::unique_ptr<T, FilterRelease>;

// The filter made for the interface, kept only when it is a T.
template <typename T>
Owned<T> createColorizeSubFilter(DeviceType device, char const* interfaceName) {
    FilterPtr made = filterChain::FilterFactory::instance().create(device, interfaceName, nullptr);
    auto* typed = dynamic_cast<T*>(made.get());
    // A null from the factory and a filter of another type both end here, since dynamic_cast of
    // null is null. In the second case made still owns the filter and releases it on return.
    if (typed == nullptr) return {};
    (void)made.release();
    // Ownership moves after the cast has succeeded, so the filter has one owner at a time and is
    // neither leaked nor released twice.
    return Owned<T>(typed);
}

// Sub-filters that run the fusions are made on the CPU when an OpenGL ES colorizer runs on
// a device below OpenGL ES 3, which the fusion shaders need.
DeviceType colorizeFusionDevice(DeviceType device) {
    if (device != DeviceType::gpuOpengl) return device;
    auto const version = filterChain::HardwareConfiguration::instance().getOpenGlesVersion();
    // An unknown version counts as 0 and therefore chooses the CPU. Version 2.x gives the CPU too,
    // while 3.x keeps OpenGL.
    int const major = version ? version->major : 0;
    return major < 3 ? DeviceType::cpu : device;
}

// Null when the pin found is not an input. Callers need no test of their own, because
// colorizeConnect counts a null pin as a refused link.
InputPin* colorizeInputPin(Filter& filter, char const* name) { return dynamic_cast<InputPin*>(filter.getPin(name)); }

// Searches the output pins by name and gives the first match, or null. The pin stays the filter's
// property, so the pointer must not outlive the filter.
OutputPin* colorizeOutputPin(Filter& filter, char const* name) {
    for (OutputPin& pin : filter.getOutputPins()) {
        // Going through std::string compares the characters; two C strings compared with == would
        // compare addresses.
        if (std::string(pin.getName()) == name) return &pin;
    }
    return nullptr;
}

// Whether output now delivers to input, directly or through the device conversion that the
// pipeline put between them.
bool colorizeLinked(OutputPin const& output, InputPin const& input) {
    filterChain::Pin const* const peer = input.getConnected();
    // The direct case: the input's peer is this very output.
    if (peer == &output) return true;
    filterChain::Pin const* const outputPeer = output.getConnected();
    // The case with a conversion C in between: output is tied to C's input and C's output to
    // input, so the two peers differ but belong to the same filter C. The last test rules out a
    // match in which that shared filter is the input's own.
    return peer != nullptr && outputPeer != nullptr && peer->getFilter() == outputPeer->getFilter() &&
           peer->getFilter() != input.getFilter();
}

// Makes one link and tells whether it holds; a pin that is missing is a refused link. Checked,
// because an unchecked refusal would leave a graph that delivers nothing while every run
// reports success. The framework's complaint is logged under the caller's signature.
bool colorizeConnect(filterChain::Pipeline& pipeline, OutputPin* output, InputPin* input, char const* signature) {
    if (output == nullptr || input == nullptr) return false;
    try {
        // Any std::exception thrown here becomes a plain false, which lets the callers choose
        // their own failure: buildFilterChain throws, while refreshFusionMode returns an error
        // result.
        pipeline.connect(*output, *input);
    } catch (std::exception const& error) {
        detail::logImageError(signature, error.what());
        return false;
    }
    // A connect that returns normally is not taken as proof; the pins themselves are asked whether
    // they are joined.
    return colorizeLinked(*output, *input);
}

// The value reaches Parameter with the type the caller passed, so the casts in
// updateFusionSettings decide whether a parameter is built from an int or a float. Dropping a cast
// changes the parameter's type, not just its precision.
template <typename T>
void setColorizeParameter(Filter& filter, char const* name, T value) {
    filter.setParameter(Parameter(name, value));
}

}  // namespace

// Holds the sub-filters, the pins and the two remembered choices. Members are destroyed in reverse
// order of declaration, so the internal pins go before the sub-filters they feed, and the LUT goes
// last.
struct ColorizeFilter::Impl {
    explicit Impl(DeviceType givenDevice) : device(givenDevice) {}

    // The device asked for at construction. Individual sub-filters may run elsewhere: the LUT is
    // made for the CPU in any case, and createFilters moves others when the device cannot serve
    // them.
    DeviceType device;
    // Sub-filters whose own interface is called here are held under that type; those reached just
    // through named pins and parameters are plain FilterPtr.
    Owned<filterChain::CPULutFilter> lut;
    Owned<filterChain::IRColorizationFilter> irColorization;
    Owned<filterChain::ConversionFilter> conversion;
    Owned<filterChain::ConversionFilter> scaleConversion;
    FilterPtr overlay;
    FilterPtr blackAndWhite;
    FilterPtr affineTransform;
    FilterPtr thermalFusion;
    FilterPtr pictureInPicture;
    FilterPtr vantix;
    FilterPtr blending;
    Owned<filterChain::ConversionFilter> hsvConversion;
    FilterPtr nightVision;
    Owned<filterChain::ConversionFilter> ycbcrConversion;

    // Borrowed pointers to the pins registered on this filter. They double as flags: createFilters
    // registers a pin when its pointer is null.
    InputPin* inputIr = nullptr;
    InputPin* inputVisual = nullptr;
    InputPin* inputFrame = nullptr;
    // The sources of the inner graph, owned here and not registered as outputs of this filter.
    // forward delivers through them what arrived at the input of the same kind.
    std::unique_ptr<OutputPin> internalIr;
    std::unique_ptr<OutputPin> internalVisual;
    std::unique_ptr<OutputPin> internalFrame;
    // Borrowed as well, but these pins live in the overlay, the scale conversion and the LUT, so
    // they become invalid as soon as those sub-filters are released.
    OutputPin* output = nullptr;
    OutputPin* outputScale = nullptr;
    OutputPin* outputScaleParams = nullptr;

    // The mode whose links were last made completely. Empty means that no set of mode links can be
    // relied on, which forces refreshFusionMode to link again.
    quarn::optional<fusion::FusionMode> mode;
    quarn::optional<ColorSpaceType> outputSpace;  // as setOutputColorSpace last set it

    // Thermal only on the CPU, with a copying conversion (four-byte output) after the IR
    // colorization: the colorization converts its table once and writes the output space
    // itself, and the conversion, switched off, passes its image on. The bytes are the same;
    // the conversion of every pixel is saved. Anything else: the colorization writes YCbCr
    // and the conversion runs as setOutputColorSpace left it.
    void routeThermalColours() {
        auto* cpuColorization = dynamic_cast<filterChain::CPUIRColorizationFilter*>(irColorization.get());
        // Without a CPU colorization there is no table to convert directly, and without a chosen
        // space there is nothing to route, so the conversion stays as it is.
        if (cpuColorization == nullptr || !outputSpace) return;
        ColorSpaceType const space = *outputSpace;
        bool const fourBytes = space == ColorSpaceType::rgba || space == ColorSpaceType::bgra;
        bool const rgbFamily = fourBytes || space == ColorSpaceType::rgb || space == ColorSpaceType::bgr;
        // With rgba in thermalOnly mode and a copying CPU conversion this is true: the
        // colorization gets rgba and the conversion goes inactive. When the mode then becomes
        // blending it turns false, the colorization goes back to undefined and the conversion is
        // active again. For rgb it is false from the start, since three-byte output does not
        // qualify. The inline flag must already be set when this runs.
        bool const direct = fourBytes && mode && *mode == fusion::FusionMode::thermalOnly &&
                            conversion->getDeviceType() == DeviceType::cpu && !conversion->isInline();
        cpuColorization->setOutputColorSpace(direct ? space : ColorSpaceType::undefined);
        // A space outside the RGB family gives false here on either route, so the picture leaves
        // unconverted.
        conversion->setActive(rgbFamily && !direct);
    }

    // The sub-filters in member order.
    std::array<Filter*, 14> members() const {
        // Entries can be null while a sub-filter is missing, so a caller that has not called
        // requireComplete must test them. A new sub-filter has to be added here and to the array
        // size, or it would neither join the pipeline nor count in complete; cleanupFilters and
        // createFilters name the members separately.
        return {lut.get(),         irColorization.get(), conversion.get(),      scaleConversion.get(),
                overlay.get(),     blackAndWhite.get(),  affineTransform.get(), thermalFusion.get(),
                pictureInPicture.get(), vantix.get(),    blending.get(),        hsvConversion.get(),
                nightVision.get(), ycbcrConversion.get()};
    }
    // Every sub-filter and input pin is there: false between cleanupFilters and createFilters.
    bool complete() const {
        auto const all = members();
        return std::all_of(all.begin(), all.end(), [](Filter const* filter) { return filter != nullptr; }) &&
               inputIr != nullptr && inputVisual != nullptr && inputFrame != nullptr;
    }
    // After cleanupFilters the operations that use the sub-filters refuse rather than follow
    // null; createFilters makes them usable again.
    void requireComplete() const {
        if (!complete()) throw std::logic_error(kSubFiltersMissing);
    }
};

// For methods that report through a FilterResult instead of throwing. The message goes to the
// image log, and the result, which names this filter as its source, goes to the filter log.
FilterResult ColorizeFilter::refuseWithoutSubFilters(char const* signature) {
    detail::logImageError(signature, kSubFiltersMissing);
    FilterResult const result{filterChain::make_error_code(filterChain::errc::executionFailed), this};
    filterChain::logFilterError(result);
    return result;
}

ColorizeFilter::ColorizeFilter(DeviceType device) : Impl_(std::make_unique<Impl>(device)) {
    setName("ColorizeFilter");
    setInline(true);
    // Needs Impl_ to exist already. An exception from here leaves the constructor, so a
    // ColorizeFilter that was constructed has its sub-filters.
    createFilters();
}

// This body runs before Impl_ is destroyed, and the base class goes after that, so without this
// call the base would still hold pins of sub-filters that are gone.
ColorizeFilter::~ColorizeFilter() {
    // The registered outputs belong to sub-filters: forget them before those go.
    removePins();
}

DeviceType ColorizeFilter::getDeviceType() const { return Impl_->device; }
char const* ColorizeFilter::getDescription() const { return "Fusion colorization filter"; }
// The object deletes itself, so it must have been made with new and must not be touched after this
// call.
void ColorizeFilter::release() { delete this; }

// Makes what is missing and keeps what is there, which lets the same method serve the constructor
// and a restart after cleanupFilters. Sub-filters come first, because the pins are derived from
// them.
void ColorizeFilter::createFilters() {
    Impl& impl = *Impl_;
    DeviceType const device = impl.device;
    if (!impl.lut) impl.lut = createColorizeSubFilter<filterChain::CPULutFilter>(DeviceType::cpu, "LutFilter");
    // For example, an OpenGL device with version 2 yields the CPU for IR colorization, thermal
    // fusion, picture in picture and night vision, while the blending and Vantix fusions stay on
    // the requested device.
    DeviceType const fusionDevice = colorizeFusionDevice(device);
    auto const makeFilter = [](FilterPtr& member, DeviceType on, char const* key) {
        if (!member) member = filterChain::FilterFactory::instance().create(on, key, nullptr);
    };
    auto const makeConversion = [](Owned<filterChain::ConversionFilter>& member, DeviceType on) {
        if (!member) member = createColorizeSubFilter<filterChain::ConversionFilter>(on, "ConversionFilter");
    };
    if (!impl.irColorization) {
        impl.irColorization =
            createColorizeSubFilter<filterChain::IRColorizationFilter>(fusionDevice, "IRColorizationFilter");
    }
    makeConversion(impl.conversion, device);
    makeConversion(impl.scaleConversion, device);
    // An OpenCL device gets its overlay on the CPU; for other devices the overlay follows the
    // requested one.
    makeFilter(impl.overlay, device == DeviceType::gpuOpencl ? DeviceType::cpu : device, "OverlayFilter");
    makeFilter(impl.blackAndWhite, device, "BlackAndWhiteFilter");
    makeFilter(impl.affineTransform, device, "AffineTransformFilter");
    makeFilter(impl.thermalFusion, fusionDevice, "ThermalFusionFilter");
    makeFilter(impl.pictureInPicture, fusionDevice, "PipFusionFilter");
    makeFilter(impl.vantix, device, "VantixFusionFilter");
    makeFilter(impl.blending, device, "BlendingFusionFilter");
    makeConversion(impl.hsvConversion, device);
    makeFilter(impl.nightVision, fusionDevice, "ColorNightVisionFusionFilter");
    makeConversion(impl.ycbcrConversion, device);

    // The checks come before the pins are registered, so a missing sub-filter throws first. The
    // message names the first one missing in this order, for example "Could not create LUT
    // filter".
    auto const require = [](Filter const* filter, char const* label) {
        if (filter == nullptr) throw std::runtime_error(std::string("Could not create ") + label + " filter");
    };
    require(impl.lut.get(), "LUT");
    require(impl.irColorization.get(), "IR colorization");
    require(impl.conversion.get(), "Conversion");
    require(impl.scaleConversion.get(), "Scale conversion");
    // The overlay has no label of its own; the graph cannot work without it.
    require(impl.overlay.get(), "Overlay");
    require(impl.blackAndWhite.get(), "Black and white");
    require(impl.affineTransform.get(), "Affine transform");
    require(impl.thermalFusion.get(), "Thermal fusion");
    require(impl.pictureInPicture.get(), "Picture in picture");
    require(impl.vantix.get(), "Vantix");
    require(impl.blending.get(), "Blending fusion");
    require(impl.hsvConversion.get(), "HSV conversion");
    require(impl.nightVision.get(), "Night vision");
    require(impl.ycbcrConversion.get(), "YCbCr conversion");

    impl.blackAndWhite->setInline(false);
    // The two conversions are opposites and enclose the night vision fusion: it receives its
    // visual image as HSV, and its result returns to YCbCr, the form in which the other modes also
    // reach the output conversion.
    impl.hsvConversion->setConversionType(ConversionType::ycbcrJfifToHsv);
    impl.ycbcrConversion->setConversionType(ConversionType::hsvToYcbcrJfif);

    using filterChain::DataType;
    using filterChain::PixelType;
    // The pin takes the device of the IR colorization, which can be the CPU although this filter's
    // device is OpenGL; the visual pin below keeps the filter's own device.
    if (impl.inputIr == nullptr) {
        impl.inputIr = addInputPin("input IR", this, impl.irColorization->getDeviceType(), EnumFlags<PixelType>(),
                                   DataType::ir);
    }
    if (impl.inputVisual == nullptr) {
        impl.inputVisual = addInputPin("input Visual", this, device, EnumFlags<PixelType>(), DataType::visual);
    }
    if (impl.inputFrame == nullptr) {
        impl.inputFrame = addInputPin("input Frame", this, DeviceType::undefined, EnumFlags<PixelType>(),
                                      DataType::frameObject);
    }
    if (impl.inputIr == nullptr || impl.inputVisual == nullptr || impl.inputFrame == nullptr) {
        detail::throwLogged<std::runtime_error>(kCreateFiltersSignature, "Could not setup input pins");
    }

    // A pointer already set is left alone, so a second call does not register the same output
    // twice. A pin that is missing or that addOutputPin does not accept ends in an exception.
    auto const expose = [this](OutputPin*& member, OutputPin* pin, char const* name) {
        if (member != nullptr) return;
        if (pin == nullptr || (member = addOutputPin(name, pin)) == nullptr) throw std::logic_error("Internal error");
    };
    // The overlay is the last step for the picture, so its output stands for that of the whole
    // filter. The scale image leaves after its own conversion, the scale parameters straight from
    // the LUT.
    expose(impl.output, colorizeOutputPin(*impl.overlay, "output"), "output");
    expose(impl.outputScale, impl.scaleConversion->getOutputPin(), "output Scale");
    expose(impl.outputScaleParams, impl.lut->getOutputScaleParamsPin(), "output ScaleParams");

    // Copies the device types, pixel types and data type of the input, so that the internal output
    // offers the same kinds of object that the input accepts.
    auto const mirror = [this](InputPin const& input, char const* name) {
        return std::make_unique<OutputPin>(name, this, input.getDeviceTypes(), input.getPixelTypes(),
                                           input.getDataType());
    };
    // Unlike the pins above, these are made anew at each call, and links of the earlier ones end
    // with them. buildFilterChain and a relink of the mode must therefore come afterwards.
    impl.internalIr = mirror(*impl.inputIr, "internal output IR");
    impl.internalVisual = mirror(*impl.inputVisual, "internal output Visual");
    impl.internalFrame = mirror(*impl.inputFrame, "internal output Frame");
}

void ColorizeFilter::addedToPipeline() {
    filterChain::Pipeline* const pipeline = getPipelinePtr();
    if (pipeline == nullptr) return;
    // Refused before any sub-filter joins, so a cleaned-up filter adds nothing half-linked.
    Impl_->requireComplete();
    // The sub-filters must be in the pipeline before buildFilterChain asks that pipeline to
    // connect their pins.
    for (Filter* filter : Impl_->members()) {
        if (filter != nullptr) pipeline->addFilter(filter);
    }
    buildFilterChain(pipeline);
}

// Lays the parts of the path shared by the modes: the visual image through the affine transform to
// black and white, the frame to the LUT, and the conversion to the overlay. The ends left open
// here, namely the LUT and black-and-white outputs, the internal IR pin and the conversion's
// input, are tied by refreshFusionMode.
void ColorizeFilter::buildFilterChain(filterChain::Pipeline* pipeline) {
    if (pipeline == nullptr) throw std::logic_error("Internal error");
    Impl& impl = *Impl_;
    impl.requireComplete();
    auto const in = [](Filter& filter, char const* name) { return colorizeInputPin(filter, name); };
    auto const out = [](Filter& filter, char const* name) { return colorizeOutputPin(filter, name); };
    std::pair<OutputPin*, InputPin*> const links[] = {
        {impl.internalVisual.get(), in(*impl.affineTransform, "input")},
        {impl.internalFrame.get(), impl.lut->getInputPin()},
        {out(*impl.affineTransform, "output"), in(*impl.blackAndWhite, "input")},
        {impl.conversion->getOutputPin(), in(*impl.overlay, "input")},
        {impl.lut->getOutputScalePin(), impl.scaleConversion->getInputPin()},
        {impl.hsvConversion->getOutputPin(), in(*impl.nightVision, "input Visual")},
        {out(*impl.nightVision, "output"), impl.ycbcrConversion->getInputPin()},
    };
    // A null pin from a lookup by name arrives here as a refused link, so a misspelt pin name
    // shows up as an exception when the filter joins a pipeline.
    for (auto const& [output, input] : links) {
        if (!colorizeConnect(*pipeline, output, input, kBuildSignature)) throw std::logic_error("Internal error");
    }
}

void ColorizeFilter::removedFromPipeline() {
    for (Filter* filter : Impl_->members()) {
        // The entries can be null when cleanupFilters ran before the filter left the pipeline.
        if (filter != nullptr) filter->setPipeline(nullptr);
    }
}

void ColorizeFilter::cleanupFilters() {
    Impl& impl = *Impl_;
    impl.lut.reset();
    impl.irColorization.reset();
    impl.conversion.reset();
    impl.scaleConversion.reset();
    impl.overlay.reset();
    impl.blackAndWhite.reset();
    impl.affineTransform.reset();
    impl.thermalFusion.reset();
    impl.pictureInPicture.reset();
    impl.vantix.reset();
    impl.blending.reset();
    impl.hsvConversion.reset();
    impl.nightVision.reset();
    impl.ycbcrConversion.reset();
    // The registered outputs are pins of the sub-filters just released: forget every pin, so
    // that none is left pointing at a released pin; createFilters makes them all again, the
    // outputs from the new sub-filters. The framework forgets pins only all at once, so the
    // input pins, and any links to them, go too.
    removePins();
    // createFilters makes a pin when its pointer is null. A pointer left set would make it skip
    // the registration and keep the address of a pin already forgotten.
    impl.inputIr = nullptr;
    impl.inputVisual = nullptr;
    impl.inputFrame = nullptr;
    impl.output = nullptr;
    impl.outputScale = nullptr;
    impl.outputScaleParams = nullptr;
    // The stored mode and colour space described the released sub-filters. Kept, the first
    // frame of that mode after createFilters would link nothing and fail on an unlinked pin,
    // and the new conversions would be routed for a space never set on them.
    impl.mode.reset();
    impl.outputSpace.reset();
}

// The input is recognised by the pin's address, not its name. Both update methods share this
// routing and differ in the deliver step they pass in. IR and visual images carry no settings:
// they run through the links and parameters that are in force when they arrive.
template <typename Deliver>
FilterResult ColorizeFilter::forward(filterChain::Object const& object, InputPin const& pin, char const* signature,
                                     Deliver&& deliver) {
    Impl& impl = *Impl_;
    if (&pin == impl.inputIr) return deliver(*impl.internalIr);
    if (&pin == impl.inputVisual) return deliver(*impl.internalVisual);
    if (&pin == impl.inputFrame) {
        // The pin's data type alone is not relied on; an object that is not a Frame gives
        // invalidInput and leaves settings and links untouched.
        auto const* frame = dynamic_cast<formats::Frame const*>(&object);
        if (frame == nullptr) {
            detail::logImageError(signature, "Failed to run the filter chain, input is not a Frame");
            FilterResult const result{filterChain::make_error_code(filterChain::errc::invalidInput), this};
            filterChain::logFilterError(result);
            return result;
        }
        // Must come before the delivery, so that the LUT and the filters behind it already run
        // with this frame's settings and links. When it fails, the frame is not delivered.
        FilterResult const updated = updateFusionSettings(*frame);
        if (!filterChain::isSuccess(updated)) return updated;
        return deliver(*impl.internalFrame);
    }
    detail::logImageError(signature, ("Invalid pin name: " + std::string(pin.getName())).c_str());
    FilterResult const result{filterChain::make_error_code(filterChain::errc::invalidInputPin), this};
    filterChain::logFilterError(result);
    return result;
}

FilterResult ColorizeFilter::updateImpl(filterChain::Object const& object, InputPin const& pin) {
    return forward(object, pin, kUpdateSignature, [&object](OutputPin& target) { return target.deliver(object); });
}

FilterResult ColorizeFilter::updateInlineImpl(filterChain::Object& object, InputPin const& pin) {
    // The lambda runs before this call returns, so capturing the object by reference is sound.
    // deliverInline gets it non-const, where updateImpl delivers a const one.
    return forward(object, pin, kUpdateInlineSignature,
                   [&object](OutputPin& target) { return target.deliverInline(object); });
}

FilterResult ColorizeFilter::updateFusionSettings(formats::Frame const& frame) {
    if (!Impl_->complete()) return refuseWithoutSubFilters(kUpdateFusionSignature);
    formats::Fusiondata const* const data = frame.getFusionData();
    // The parameters of earlier frames stay in the fusion filters. That has no effect on the
    // picture, because the thermal-only links lead past those filters.
    if (data == nullptr) return refreshFusionMode(fusion::FusionMode::thermalOnly);
    formats::Pixeldata const* const pixels = frame.getPixeldata();
    if (pixels == nullptr) {
        // The registration needs the IR image's size.
        detail::logImageError(kUpdateFusionSignature, "Frame has fusion data but no pixel data");
        FilterResult const result{filterChain::make_error_code(filterChain::errc::invalidInput), this};
        filterChain::logFilterError(result);
        return result;
    }
    Impl& impl = *Impl_;
    fusion::FusionMode const mode = data->getFusionMode();
    int const width = pixels->width();
    int const height = pixels->height();
    int const visualWidth = data->getVisualWidth();
    int const visualHeight = data->getVisualHeight();
    // Just the widths are compared. An IR image 320 wide with a visual image 640 wide gives true;
    // equal widths give false.
    bool const useVisualDimensions = width < visualWidth;

    Filter& affine = *impl.affineTransform;
    setColorizeParameter(affine, "angleZ", data->getRotateDeg());
    setColorizeParameter(affine, "translateX", static_cast<float>(data->getXpanVal()));
    setColorizeParameter(affine, "translateY", static_cast<float>(data->getYpanVal()));
    // The same factor goes to both axes, so zooming does not distort the visual image.
    setColorizeParameter(affine, "scaleX", data->getZoomFactor());
    setColorizeParameter(affine, "scaleY", data->getZoomFactor());
    // Takes the larger value for each axis separately: 320x240 IR with 640x480 visual gives
    // 640x480, and 320x240 with 640x200 would give 640x240.
    setColorizeParameter(affine, "dstWidth", std::max(width, visualWidth));
    setColorizeParameter(affine, "dstHeight", std::max(height, visualHeight));

    bool const colourFusion = mode == fusion::FusionMode::blending || mode == fusion::FusionMode::vantix ||
                              mode == fusion::FusionMode::colorNightVision;
    // Gray data in thermalFusion mode switches the filter on; gray data in blending mode does not,
    // as that fusion uses the visual image's colours. It has to be set for each frame here,
    // because refreshFusionMode returns early when the mode is unchanged, and a change of colour
    // mode alone would otherwise go unnoticed.
    impl.blackAndWhite->setActive(!colourFusion && data->getColorMode() == fusion::ColorMode::gray);

    // The interval is computed as signals, the unit in which the thermal fusion takes its two
    // limits.
    SignalRange const interval = fusion::thermalFusionSignals(*data);
    setColorizeParameter(*impl.thermalFusion, "useVisualDimensions", useVisualDimensions);
    setColorizeParameter(*impl.thermalFusion, "minSignal", interval.low);
    setColorizeParameter(*impl.thermalFusion, "maxSignal", interval.high);
    Filter& pip = *impl.pictureInPicture;
    setColorizeParameter(pip, "useVisualDimensions", useVisualDimensions);
    setColorizeParameter(pip, "firstFusionX", static_cast<int>(data->getFirstFusionX()));
    setColorizeParameter(pip, "firstFusionY", static_cast<int>(data->getFirstFusionY()));
    setColorizeParameter(pip, "lastFusionX", static_cast<int>(data->getLastFusionX()));
    setColorizeParameter(pip, "lastFusionY", static_cast<int>(data->getLastFusionY()));
    setColorizeParameter(*impl.vantix, "useVisualDimensions", useVisualDimensions);
    setColorizeParameter(*impl.vantix, "alpha", data->getHcfAlpha());
    // One blend value serves both the blending fusion and night vision.
    auto const blend = static_cast<float>(data->getBlend());
    setColorizeParameter(*impl.blending, "useVisualDimensions", useVisualDimensions);
    setColorizeParameter(*impl.blending, "blend", blend);
    setColorizeParameter(*impl.nightVision, "useVisualDimensions", useVisualDimensions);
    setColorizeParameter(*impl.nightVision, "blend", blend);
    // Comes last: the fusion filters have been given this frame's values whatever the mode, so a
    // filter that is newly linked does not start with those of an older frame.
    return refreshFusionMode(mode);
}

FilterResult ColorizeFilter::refreshFusionMode(fusion::FusionMode mode) {
    Impl& impl = *Impl_;
    if (!impl.complete()) return refuseWithoutSubFilters(kRefreshSignature);
    // In the usual run of frames with the same mode the links stay as they are. This relies on the
    // stored mode being set after complete linking and cleared whenever the links are in doubt.
    if (impl.mode && *impl.mode == mode) return {};
    filterChain::Pipeline* const pipeline = getPipelinePtr();
    if (pipeline == nullptr) {
        FilterResult const result{filterChain::make_error_code(filterChain::errc::notInPipeline), this};
        filterChain::logFilterError(result);
        return result;
    }
    // Undoes what the previous mode switched off before the new mode chooses again. Going from
    // visualOnly to thermalOnly, for instance, brings the IR input back and then switches the
    // visual one off.
    impl.inputIr->setActive(true);
    impl.inputVisual->setActive(true);
    // The frame is switched off at this internal pin and not at the input, so that frames still
    // reach forward and can bring a change of mode.
    impl.internalFrame->setActive(true);

    auto const in = [](Filter& filter, char const* name) { return colorizeInputPin(filter, name); };
    auto const out = [](Filter& filter, char const* name) { return colorizeOutputPin(filter, name); };
    OutputPin* const lut = impl.lut->getOutputPin();
    OutputPin* const blackAndWhite = out(*impl.blackAndWhite, "output");
    InputPin* const conversion = impl.conversion->getInputPin();
    OutputPin* const internalIr = impl.internalIr.get();
    Filter& irColorization = *impl.irColorization;

    std::vector<std::pair<OutputPin*, InputPin*>> links;
    // For fusions that take an already coloured IR image: LUT and IR meet in the colorization, and
    // its output joins the visual image in the fusion. The black-and-white filter stays in the
    // path but is inactive, so the visual colours are kept.
    auto const throughIrColorization = [&](Filter& fusion) {
        impl.blackAndWhite->setActive(false);
        links = {{lut, in(irColorization, "input LUT")},
                 {internalIr, in(irColorization, "input IR")},
                 {out(irColorization, "output"), in(fusion, "input IR")},
                 {blackAndWhite, in(fusion, "input Visual")},
                 {out(fusion, "output"), conversion}};
    };
    // For fusions that apply the LUT themselves: they take the table and the uncoloured IR image
    // directly, and the IR colorization is bypassed.
    auto const withLut = [&](Filter& fusion) {
        links = {{lut, in(fusion, "input LUT")},
                 {internalIr, in(fusion, "input IR")},
                 {blackAndWhite, in(fusion, "input Visual")},
                 {out(fusion, "output"), conversion}};
    };
    switch (mode) {
        case fusion::FusionMode::thermalOnly:
            // No link of this mode uses the visual image, so its input is switched off.
            impl.inputVisual->setActive(false);
            links = {{internalIr, in(irColorization, "input IR")},
                     {lut, in(irColorization, "input LUT")},
                     {out(irColorization, "output"), conversion}};
            break;
        case fusion::FusionMode::visualOnly:
            // The picture comes from the visual path alone, so neither the IR image nor the frame
            // needs to travel into the graph.
            impl.inputIr->setActive(false);
            impl.internalFrame->setActive(false);
            links = {{blackAndWhite, conversion}};
            break;
        case fusion::FusionMode::blending:
            throughIrColorization(*impl.blending);
            break;
        case fusion::FusionMode::vantix:
            throughIrColorization(*impl.vantix);
            break;
        case fusion::FusionMode::thermalFusion:
            withLut(*impl.thermalFusion);
            break;
        case fusion::FusionMode::pictureInPicture:
            withLut(*impl.pictureInPicture);
            break;
        case fusion::FusionMode::colorNightVision:
            impl.blackAndWhite->setActive(false);
            impl.internalFrame->setActive(false);
            // These three links complete the fixed ones of buildFilterChain: visual image, HSV
            // conversion, night vision, YCbCr conversion, output conversion. The LUT has no place
            // in this path, hence the internal frame pin is off.
            links = {{blackAndWhite, impl.hsvConversion->getInputPin()},
                     {internalIr, in(*impl.nightVision, "input IR")},
                     {impl.ycbcrConversion->getOutputPin(), conversion}};
            break;
        default:
            break;
    }
    for (auto const& [output, input] : links) {
        if (!colorizeConnect(*pipeline, output, input, kRefreshSignature)) {
            detail::logImageError(kRefreshSignature, "A link of the fusion mode was refused");
            // The pins are half switched over to the new mode. Kept, the stored mode would let
            // a frame of that old mode through unlinked, reporting success over a stale
            // picture; forgotten, the next frame of any mode relinks.
            impl.mode.reset();
            // With the mode now empty the direct route is ruled out, so a conversion that
            // thermal-only had switched off works again for RGB output.
            impl.routeThermalColours();
            FilterResult const result{filterChain::make_error_code(filterChain::errc::executionFailed), this};
            filterChain::logFilterError(result);
            return result;
        }
    }
    // Stored once the last link holds, and before the routing, which reads the stored mode.
    impl.mode = mode;
    impl.routeThermalColours();
    return {};
}

void ColorizeFilter::setOutputColorSpace(ColorSpaceType space) {
    Impl& impl = *Impl_;
    impl.requireComplete();
    bool const rgbFamily = space == ColorSpaceType::rgb || space == ColorSpaceType::rgba ||
                           space == ColorSpaceType::bgr || space == ColorSpaceType::bgra;
    // Set ahead of both branches because routeThermalColours, called at the end of each, reads it.
    impl.outputSpace = space;
    if (!rgbFamily) {
        for (filterChain::ConversionFilter* conversion : {impl.conversion.get(), impl.scaleConversion.get()}) {
            conversion->setInline(false);
            // Inactive conversions let the YCbCr images through to both outputs unchanged.
            conversion->setActive(false);
        }
        impl.routeThermalColours();
        return;
    }
    auto const type = filterChain::ConversionFilter::toConversionType(ColorSpaceType::ycbcrJfif, space);
    if (!type) throw std::logic_error("Value missing");
    // rgb and bgr are converted in place; rgba and bgra need the copying form. routeThermalColours
    // later reads this choice through isInline.
    bool const threeChannels = filterChain::ConversionFilter::getPixelType(space) == filterChain::PixelType::u8c3;
    for (filterChain::ConversionFilter* conversion : {impl.conversion.get(), impl.scaleConversion.get()}) {
        conversion->setConversionType(*type);
        conversion->setInline(threeChannels);
        conversion->setActive(true);
    }
    // Must follow the loop, which has just activated both conversions: in thermal-only mode the
    // routing may switch the picture's conversion off again. The scale conversion is not part of
    // that shortcut and stays active.
    impl.routeThermalColours();
}

ColorSpaceType ColorizeFilter::getOutputColorSpace() const {
    Impl_->requireComplete();
    // Reads the target half of the conversion's type, so ycbcrJfif to rgba answers rgba. The
    // thermal-only shortcut switches the conversion off without changing its type, so the answer
    // remains the same.
    return filterChain::ConversionFilter::fromConversionType(Impl_->conversion->getConversionType()).second;
}

void ColorizeFilter::setAutoScale(bool autoScale) {
    Impl_->requireComplete();
    // The setting lives in the LUT filter and is not kept here, so a LUT made after cleanupFilters
    // does not inherit it.
    Impl_->lut->getAgcFilter().setAutoAdjust(autoScale);
}
bool ColorizeFilter::isAutoScale() const {
    Impl_->requireComplete();
    return Impl_->lut->getAgcFilter().isAutoAdjust();
}

// This getter and those below lend pointers without giving up ownership. One fetched before
// cleanupFilters must not be used afterwards; fetch it again once createFilters has run.
InputPin* ColorizeFilter::getInputFramePin() const { return Impl_->inputFrame; }
InputPin* ColorizeFilter::getInputIrPin() const { return Impl_->inputIr; }
InputPin* ColorizeFilter::getInputVisualPin() const { return Impl_->inputVisual; }
OutputPin* ColorizeFilter::getOutputPin() const { return Impl_->output; }
OutputPin* ColorizeFilter::getOutputScalePin() const { return Impl_->outputScale; }
OutputPin* ColorizeFilter::getOutputScaleParamsPin() const { return Impl_->outputScaleParams; }
void ColorizeFilter::requireSubFilters() const { Impl_->requireComplete(); }

Filter* ColorizeFilter::getOverlayFilter() const { return Impl_->overlay.get(); }
filterChain::CPULutFilter* ColorizeFilter::getLutFilter() const { return Impl_->lut.get(); }
filterChain::ConversionFilter* ColorizeFilter::getConversionFilter() const { return Impl_->conversion.get(); }

}  // namespace quarn::image
