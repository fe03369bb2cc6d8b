/*
 * Merges objects that arrive on separate typed inputs into the one current frame of a target
 * format, then sends that frame on. The inputs sit in a map keyed by data type, so the pin lookups
 * here number and search the output first and the map after it. updateImpl finds the input by its
 * pin's address, loads the object through the call that fits the input's type, marks the input as
 * received and delivers when no input is still waiting. A target has to be set, by constructor or
 * setter, before the first update.
 */
#include "core/filterchain/filters/FormatMuxFilter.h"

#include <chrono>
#include <exception>
#include <map>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/utilities/DateTime.h"

namespace quarn::filterChain {

namespace {

// Spelled-out signature handed to logError as its first argument; it does not follow by itself
// when updateImpl or its parameters change.
constexpr char muxUpdateSignature[] =
    "virtual quarn::filterChain::FilterResult quarn::filterChain::FormatMuxFilter::updateImpl(const "
    "quarn::filterChain::Object &, const quarn::filterChain::InputPin &)";
constexpr char muxCurrentFrameSignature[] =
    "quarn::formats::Frame *quarn::filterChain::FormatMuxFilter::getCurrentFrame()";

// The wall-clock time of a steady-clock stamp, in microseconds truncated toward zero.
formats::BasicData::TimePoint muxWallClockOf(FrameId::TimePoint stamp) {
    // A steady clock has no calendar epoch, so the stamp is turned into its distance from now; a
    // stamp taken 1.5 ms ago gives -1500 microseconds.
    auto const sinceNow = std::chrono::duration_cast<std::chrono::microseconds>(
        stamp - std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now()));
    // The two clocks are read one after the other, so the result also carries the short time
    // between the reads.
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) + sinceNow;
}

}  // namespace

struct FormatMuxFilter::Impl_ {
    // What one input has to remember. The two marks have different lifetimes: received is cleared
    // at each delivery, while lastFrameId survives it and so still suppresses a repeated load in
    // the next round.
    struct PinData {
        std::unique_ptr<InputPin> pin;
        CPUBuffer scratch;  // receives a download when a buffer is not on the host
        // Set only after the object was loaded or recognised as a repeat, so an object that failed
        // can be sent again under the same identity.
        FrameId lastFrameId;
        bool received = false;
    };

    explicit Impl_(Filter* owner) : output("output", owner, {}, {}, DataType::frameObject) {}

    std::map<DataType, PinData> inputs;  // ascending data type
    formats::Format* target = nullptr;   // not owned
    // Mutable: the const getPin forms hand the pins out writable.
    mutable OutputPin output;
    bool overwriteTimestamp = false;
};

char const* FormatMuxFilter::getInterfaceName() { return "FormatMuxFilter"; }

Filter* FormatMuxFilter::create() { return new FormatMuxFilter(); }

FormatMuxFilter::FormatMuxFilter() : impl_(std::make_unique<Impl_>(this)) {
    setName(getInterfaceName());
    getParameterRegistry().registerParameter("overwriteTimestamp", this, &FormatMuxFilter::getOverwriteTimestamp,
                                             &FormatMuxFilter::setOverwriteTimestamp);
}

// Delegating first means impl_ exists before the target is stored in it.
FormatMuxFilter::FormatMuxFilter(formats::Format& target) : FormatMuxFilter() { impl_->target = &target; }

FormatMuxFilter::~FormatMuxFilter() = default;

char const* FormatMuxFilter::getDescription() const { return "A format mux filter"; }

// Counterpart of the new in create: the filter must live on the heap, and no pointer to it or its
// pins may be used afterwards.
void FormatMuxFilter::release() { delete this; }

void FormatMuxFilter::setTargetFormat(formats::Format& target) { impl_->target = &target; }

InputPin* FormatMuxFilter::addInput(char const* name, DataType type) {
    // The pin is made before the map is touched, so a throw from its constructor leaves an
    // existing input of this type as it was.
    auto pin = std::make_unique<InputPin>(name, this, EnumFlags<DeviceType>(), EnumFlags<PixelType>(),
                                          EnumFlags<DataType>(type));
    // Finds the entry of the type or makes an empty one. A std::map leaves its other entries in
    // place, so pins returned earlier for other types stay valid.
    Impl_::PinData& data = impl_->inputs[type];
    data.pin = std::move(pin);
    data.scratch.cleanup();
    // Without these resets a replacement pin would inherit the old one's marks: an object with the
    // old identity would not be loaded, and a delivery could happen before the new pin had
    // received anything.
    data.lastFrameId = {};
    data.received = false;
    return data.pin.get();
}

OutputPin* FormatMuxFilter::getOutputPin() { return &impl_->output; }

Pin* FormatMuxFilter::getPin(int index) const {
    if (index == 0) return &impl_->output;
    // With two inputs, indexes 1 and 2 advance 0 and 1 entries into the map, while -1 and 3 give
    // null.
    if (index < 1 || index > static_cast<int>(impl_->inputs.size())) return nullptr;
    auto input = impl_->inputs.begin();
    std::advance(input, index - 1);
    return input->second.pin.get();
}

Pin* FormatMuxFilter::getPin(int index) {
    // The cast selects the const overload; without it this function would call itself without end.
    return static_cast<FormatMuxFilter const*>(this)->getPin(index);
}

Pin* FormatMuxFilter::getPin(char const* name) const {
    if (name == nullptr) return nullptr;
    std::string_view const wanted(name);
    // The output is compared first, so an input that shares its name cannot be found by name.
    // Among inputs with equal names the lowest data type wins.
    if (wanted == impl_->output.getName()) return &impl_->output;
    for (auto const& [type, data] : impl_->inputs) {
        if (wanted == data.pin->getName()) return data.pin.get();
    }
    return nullptr;
}

Pin* FormatMuxFilter::getPin(char const* name) {
    return static_cast<FormatMuxFilter const*>(this)->getPin(name);
}

int FormatMuxFilter::getNumPins() const { return 1 + static_cast<int>(impl_->inputs.size()); }

bool FormatMuxFilter::getOverwriteTimestamp() const { return impl_->overwriteTimestamp; }

void FormatMuxFilter::setOverwriteTimestamp(bool overwrite) { impl_->overwriteTimestamp = overwrite; }

formats::Frame* FormatMuxFilter::getCurrentFrame() {
    // A missing target is not logged here; updateImpl checks and reports it before calling this
    // function.
    if (impl_->target == nullptr) return nullptr;
    if (formats::Frame* frame = impl_->target->getFrame()) return frame;
    if (std::error_code const error = impl_->target->loadNOP(Size{1, 1}, Size{1, 1})) {
        detail::logError(muxCurrentFrameSignature, fmt::format("Could not load Frame: {}", error.message()));
        return nullptr;
    }
    // loadNOP returns just an error code, so the frame is asked for again, and its absence after a
    // successful load is reported separately.
    formats::Frame* frame = impl_->target->getFrame();
    if (frame == nullptr) detail::logError(muxCurrentFrameSignature, "No Frame available");
    return frame;
}

// Runs in a fixed order: checks, load, optional time stamp, marks, delivery. Each failure returns
// before the marks are written, so a failed object does not count as received. Parts that other
// inputs loaded earlier stay in the frame.
FilterResult FormatMuxFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (impl_->target == nullptr) {
        detail::logError(muxUpdateSignature, "No target Format");
        return detail::loggedFailure(this, errc::invalidParameter);
    }
    // Pins are matched by address, not name, so a pin of another filter is refused even when it is
    // called the same.
    auto input = impl_->inputs.begin();
    while (input != impl_->inputs.end() && input->second.pin.get() != &pin) ++input;
    if (input == impl_->inputs.end()) {
        detail::logError(muxUpdateSignature, fmt::format("Unknown pin name: {}", pin.getName()));
        return detail::loggedFailure(this, errc::invalidInputPin);
    }
    DataType const type = input->first;
    Impl_::PinData& data = input->second;
    // Fetched before the identity check because the delivery at the end needs the frame even when
    // loading is skipped.
    formats::Frame* frame = getCurrentFrame();
    if (frame == nullptr) return detail::loggedFailure(this, errc::executionFailed);

    // The format's own refusal: the code, named after this filter, logged by the message and then
    // as a filter failure. A refused fff load is reported by its message alone.
    auto const refused = [this](char const* what, std::error_code error, bool logResult = true) {
        detail::logError(muxUpdateSignature, fmt::format("{}: {}", what, error.message()));
        FilterResult const result{error, this};
        if (logResult) logFilterError(result);
        return result;
    };

    // With ir and visual inputs, an ir object sent twice under one identity and then a visual
    // object give one ir load and one delivery. Identities are compared within an input, not
    // across inputs, so a delivered frame may combine parts with different identities.
    if (object.getFrameId() != data.lastFrameId) {
        switch (type) {
            case DataType::fff: {
                auto const* bytes = dynamic_cast<BinaryDataObject const*>(&object);
                if (bytes == nullptr) {
                    detail::logError(muxUpdateSignature, "Invalid FFF data");
                    return detail::loggedFailure(this, errc::executionFailed);
                }
                std::error_code error;
                try {
                    error = impl_->target->loadFffFast(bytes->getBytes(), object.getFrameId());
                } catch (std::exception const& failure) {
                    // A format refuses some malformed images by throwing; the bytes come from
                    // outside, so this is the filter's failure, never an exception through the pin.
                    detail::logError(muxUpdateSignature, fmt::format("Load FFF failed: {}", failure.what()));
                    return detail::loggedFailure(this, errc::executionFailed);
                }
                if (error) return refused("Load FFF failed", error, false);
                // Loading may have made a new frame object.
                frame = impl_->target->getFrame();
                // Here no empty frame is made as a substitute: a load that reports success but
                // leaves no frame is a failure.
                if (frame == nullptr) return detail::loggedFailure(this, errc::executionFailed);
                break;
            }
            case DataType::ir:
            case DataType::visual: {
                // Exactly one of the two pointers below is looked up and the other stays null, so
                // the joint null test checks the one this type needs.
                bool const ir = type == DataType::ir;
                formats::Pixeldata* pixels = ir ? frame->getPixeldata() : nullptr;
                formats::Fusiondata* fusion = ir ? nullptr : frame->getFusionData();
                if (pixels == nullptr && fusion == nullptr) {
                    detail::logError(muxUpdateSignature, "No pixeldata");
                    return detail::loggedFailure(this, errc::executionFailed);
                }
                auto const* buffer = dynamic_cast<Buffer const*>(&object);
                if (buffer == nullptr) return detail::loggedFailure(this, errc::invalidInput);
                std::error_code error;
                try {
                    // The view may refer to memory in data.scratch, which therefore has to stay
                    // unchanged until the set call has returned.
                    CPUBufferView const view = asCpuBuffer(*buffer, data.scratch);
                    error = ir ? pixels->setPixelData(view) : fusion->setVisualData(view);
                } catch (std::runtime_error const& failure) {
                    // A refused download is this filter's failure, never an exception through the pin.
                    detail::logError(muxUpdateSignature, failure.what());
                    return detail::loggedFailure(this, errc::executionFailed);
                }
                if (error) return refused(ir ? "Set IR data failed" : "Set visual data failed", error);
                break;
            }
            case DataType::calibration: {
                auto const* bytes = dynamic_cast<BinaryDataObject const*>(&object);
                if (bytes == nullptr) {
                    detail::logError(muxUpdateSignature, "Invalid calibration data");
                    return detail::loggedFailure(this, errc::executionFailed);
                }
                if (std::error_code const error = impl_->target->parseCalibrationData(bytes->getBytes())) {
                    return refused("Parse calibration data failed", error);
                }
                break;
            }
            default:
                // addInput accepts any data type, so an input of a type without a loader is
                // refused here, when an object reaches it.
                return detail::loggedFailure(this, errc::invalidInput);
        }
        // Sits inside the identity check, so a repeated object does not change the time. With both
        // an fff and an ir input, the one loaded last decides it.
        if (impl_->overwriteTimestamp && (type == DataType::fff || type == DataType::ir)) {
            if (formats::BasicData* basic = frame->getBasicData()) {
                basic->setImageCreationDateInfo(muxWallClockOf(object.getFrameId().timeStamp),
                                                quarn::timezone::getCurrentTimezoneOffset());
            }
        }
    }
    data.lastFrameId = object.getFrameId();
    data.received = true;

    for (auto const& [inputType, inputData] : impl_->inputs) {
        // An empty result means success: waiting for the other inputs is no error. With three
        // inputs the first two updates of a round end here and the third goes on to deliver.
        if (!inputData.received) return {};
    }
    // Cleared before the delivery, so a new round starts even when the delivery fails.
    for (auto& [inputType, inputData] : impl_->inputs) inputData.received = false;
    // Hands on the target's own frame by non-const reference, so the filters behind this one can
    // change it in place.
    return impl_->output.deliverInline(*frame);
}

}  // namespace quarn::filterChain
