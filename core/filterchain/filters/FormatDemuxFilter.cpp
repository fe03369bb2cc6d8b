/*
 * Takes a frame arriving at the single input pin and hands every added output its part: the frame
 * object itself, or a buffer with the infrared or visual pixels. Outputs are set up beforehand
 * through addOutput or addOutputPin, which keep name, data type, pin and buffer together as one
 * entry in Impl. A run passes from updateImpl or updateInlineImpl to updateOutputs, which serves
 * the entries in order through Impl::update and stops at the first failure. The entry's buffer
 * outlives the run and remembers the frame identity it was filled from, which is how the next run
 * decides whether to transfer again.
 */
#include "core/filterchain/filters/FormatDemuxFilter.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/BufferFactory.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"

namespace quarn::filterChain {

namespace {

constexpr char demuxAddOutputPinSignature[] =
    "virtual quarn::filterChain::OutputPin *quarn::filterChain::FormatDemuxFilter::addOutputPin(const char *, "
    "quarn::filterChain::Filter *, EnumFlags<quarn::filterChain::DeviceType>, "
    "EnumFlags<quarn::filterChain::PixelType>, EnumFlags<quarn::filterChain::DataType>)";

// The lowest flag set, or 0.
template <typename E>
E lowestDemuxFlag(EnumFlags<E> flags) {
    // Adding 1 to the complement gives the two's complement negative, and the AND keeps just the
    // lowest set bit: 0b0110 & 0b...1010 is 0b0010. For 0 the unsigned sum wraps to 0, so the
    // result is 0 as well.
    auto const bits = static_cast<unsigned>(flags.value());
    return static_cast<E>(bits & (~bits + 1u));
}

// A failure that names no filter, logged.
FilterResult demuxFailure(errc code) {
    FilterResult const result{make_error_code(code), nullptr};
    logFilterError(result);
    return result;
}

// Whether the CPU buffer is attached to exactly the view's memory and shape.
bool attachedToView(CPUBuffer const& buffer, CPUBufferView const& view) {
    return buffer.getData() == view.getData() && buffer.stride == view.stride && buffer.width == view.width &&
           buffer.height == view.height && buffer.pixelType == view.pixelType;
}

}  // namespace

struct FormatDemuxFilter::Impl {
    struct Output {
        std::string name;
        DataType dataType;
        std::unique_ptr<OutputPin> pin;
        std::unique_ptr<Buffer> buffer;  // empty for a device without buffers
    };

    explicit Impl(Filter* owner) : input("input", owner, {}, {}, DataType::frameObject) {}

    // Serves one output with its part of the frame.
    static FilterResult update(formats::Frame const& frame, DataType dataType, OutputPin& pin, Buffer* buffer,
                               Pipeline* pipeline, bool isInline);

    // Mutable: the const getPin forms hand the pins out writable.
    mutable InputPin input;
    // The position here fixes the pin index: entry 0 is pin 1, because pin 0 is the input.
    std::vector<Output> outputs;
};

FilterResult FormatDemuxFilter::Impl::update(formats::Frame const& frame, DataType dataType, OutputPin& pin,
                                             Buffer* buffer, Pipeline* pipeline, bool isInline) {
    // Tested before the frame is looked at, so an output whose pin is unavailable cannot fail the
    // run over a part the frame lacks.
    if (!pin.isAvailable()) return {};
    CPUBufferView view;
    switch (dataType) {
        // The cast only restores write access the caller had: isInline is true solely on the path
        // from updateInlineImpl, which receives a writable object.
        case DataType::frameObject:
            // The frame goes on as the object it is; an in-place run hands it on in place.
            return isInline ? pin.deliverInline(const_cast<formats::Frame&>(frame)) : pin.deliver(frame);
        case DataType::ir: {
            formats::Pixeldata const* infrared = frame.getPixeldata();
            if (infrared == nullptr) return demuxFailure(errc::invalidInput);
            view = infrared->getPixelData();
            break;
        }
        case DataType::visual: {
            formats::Fusiondata const* fusion = frame.getFusionData();
            if (fusion == nullptr) return demuxFailure(errc::invalidInput);
            view = fusion->getVisualData();
            break;
        }
        // addOutputPin accepts any nonzero data type, so an unsupported one first shows up here,
        // when a frame arrives.
        default:
            return demuxFailure(errc::invalidParameter);
    }
    // Placed after the switch because a frameObject output has returned by now and needs no
    // buffer.
    if (buffer == nullptr) return demuxFailure(errc::executionFailed);

    // The view's memory is read through its constant form (the writable form of a view has none).
    std::uint8_t const* const pixels = std::as_const(view).getData();
    auto* cpuBuffer = dynamic_cast<CPUBuffer*>(buffer);
    // Equal identity is enough for a buffer holding its own copy, but an attached one must also
    // match in address and shape: with the same identity and a new address it is attached again. A
    // view without memory counts as unchanged, so attach and assign only ever see non-null pixels.
    bool const unchanged = pixels == nullptr ||
                           (view.getFrameId() == buffer->getFrameId() &&
                            (cpuBuffer == nullptr || attachedToView(*cpuBuffer, view)));
    if (unchanged) return pin.deliverInline(*buffer);

    if (cpuBuffer != nullptr) {
        cpuBuffer->attach(static_cast<void const*>(pixels), view.stride, view.width, view.height,
                          view.pixelType);
    } else {
        // The context has to be set before assign below, which moves the pixels into the buffer.
        // Without a pipeline or a context the buffer keeps the one it has.
        if (auto* glBuffer = dynamic_cast<GLBuffer*>(buffer); glBuffer != nullptr && pipeline != nullptr) {
            if (auto context = pipeline->getGLContext()) glBuffer->setContext(std::move(context));
        }
        buffer->assign(view);
    }
    // Recorded only after the pixels are in place, since the next run compares against it. An
    // exception from attach or assign skips this line.
    buffer->setFrameId(view.getFrameId());
    buffer->colorSpace = view.colorSpace;
    // An attached CPU buffer points into the frame and goes on as a constant object.
    if (cpuBuffer != nullptr) return pin.deliver(*buffer);
    return pin.deliverInline(*buffer);
}

char const* FormatDemuxFilter::getInterfaceName() { return "FormatDemuxFilter"; }

Filter* FormatDemuxFilter::create() { return new FormatDemuxFilter(); }

FormatDemuxFilter::FormatDemuxFilter() : Impl_(std::make_unique<Impl>(this)) {
    setName(getInterfaceName());
    setInline(true);
}

FormatDemuxFilter::~FormatDemuxFilter() { clearOutputs(); }

char const* FormatDemuxFilter::getDescription() const { return "A format demux filter"; }

// Only for objects made with new, as create does; the pointer is dead afterwards.
void FormatDemuxFilter::release() { delete this; }

InputPin* FormatDemuxFilter::getInputPin() { return &Impl_->input; }

// The std::invalid_argument thrown for a missing data type derives from std::logic_error, so a
// caller catching the latter gets both failures.
OutputPin* FormatDemuxFilter::addOutput(char const* name, DeviceType device, DataType type) {
    OutputPin* pin = addOutputPin(name, this, device, {}, type);
    if (pin == nullptr) throw std::logic_error("could not add output pin");
    return pin;
}

OutputPin* FormatDemuxFilter::addOutputPin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes,
                                           EnumFlags<PixelType>, EnumFlags<DataType> dataTypes) {
    // With several flags the lowest wins and the rest are dropped: device bits 0b110 select 0b010.
    DeviceType const device = lowestDemuxFlag(deviceTypes);
    DataType const dataType = lowestDemuxFlag(dataTypes);
    if (dataType == DataType::undefined) {
        detail::logAndThrow<std::invalid_argument>(demuxAddOutputPinSignature, "No data type specified");
    }
    // Created before the entry is stored, so a throw here leaves the outputs as they were.
    std::unique_ptr<Buffer> buffer = BufferFactory::instance().create(device);
    auto pin = std::make_unique<OutputPin>(name, filter, EnumFlags<DeviceType>(), EnumFlags<PixelType>(),
                                           EnumFlags<DataType>());
    pin->setDeviceTypes(device);
    // Taken before the move below empties the unique_ptr. The pin lives on the heap, so the
    // pointer survives growth of the vector and stays valid until clearOutputs.
    OutputPin* const added = pin.get();
    Impl_->outputs.push_back({name, dataType, std::move(pin), std::move(buffer)});
    return added;
}

// Pointers returned earlier by addOutput, addOutputPin or getPin for an output dangle after this
// call.
void FormatDemuxFilter::clearOutputs() {
    for (auto& output : Impl_->outputs) {
        output.buffer.reset();
        output.pin.reset();
    }
    Impl_->outputs.clear();
}

void FormatDemuxFilter::removePins() { clearOutputs(); }

Pin* FormatDemuxFilter::getPin(int index) const {
    if (index == 0) return &Impl_->input;
    // With two outputs, indexes 1 and 2 are valid and 3 gives null.
    if (index < 1 || index > static_cast<int>(Impl_->outputs.size())) return nullptr;
    return Impl_->outputs[static_cast<std::size_t>(index - 1)].pin.get();
}

Pin* FormatDemuxFilter::getPin(int index) {
    // The cast selects the const overload; without it this function would call itself forever.
    return static_cast<FormatDemuxFilter const*>(this)->getPin(index);
}

Pin* FormatDemuxFilter::getPin(char const* name) const {
    if (name == nullptr) return nullptr;
    std::string_view const wanted(name);
    if (wanted == Impl_->input.getName()) return &Impl_->input;
    // Names are not checked for duplicates when added, so the first match wins, and the input
    // hides an output sharing its name.
    for (auto const& output : Impl_->outputs) {
        if (wanted == output.name) return output.pin.get();
    }
    return nullptr;
}

Pin* FormatDemuxFilter::getPin(char const* name) {
    return static_cast<FormatDemuxFilter const*>(this)->getPin(name);
}

int FormatDemuxFilter::getNumPins() const { return 1 + static_cast<int>(Impl_->outputs.size()); }

FilterResult FormatDemuxFilter::updateImpl(Object const& object, InputPin const&) {
    return updateOutputs(object, false);
}

FilterResult FormatDemuxFilter::updateInlineImpl(Object& object, InputPin const&) {
    return updateOutputs(object, true);
}

FilterResult FormatDemuxFilter::updateOutputs(Object const& object, bool isInline) {
    auto const* frame = dynamic_cast<formats::Frame const*>(&object);
    if (frame == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    FilterResult result;
    for (auto& output : Impl_->outputs) {
        result = Impl::update(*frame, output.dataType, *output.pin, output.buffer.get(), getPipelinePtr(), isInline);
        // Outputs served before the failure have already been delivered: if the second of three
        // fails, the first has its data and the third gets none.
        if (!isSuccess(result)) break;
    }
    return result;
}

std::optional<OutputPin*> detail::addDemultiplexerOutput(Filter& filter, char const* name, DeviceType device,
                                                         DataType type) {
    auto* demux = dynamic_cast<FormatDemuxFilter*>(&filter);
    // An empty optional means the filter is no demultiplexer; a failure to add the output arrives
    // as an exception instead.
    if (demux == nullptr) return std::nullopt;
    return demux->addOutput(name, device, type);
}

}  // namespace quarn::filterChain
