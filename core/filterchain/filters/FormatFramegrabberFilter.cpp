#include "core/filterchain/filters/FormatFramegrabberFilter.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"

namespace quarn::filterChain {

namespace {

constexpr int grabberParameterCount = 5;
constexpr char const* grabberParameterNames[grabberParameterCount] = {"isBlocking", "formatType", "copyDirection",
                                                                      "numBuffers", "streamType"};

int grabberParameterIndex(char const* name) {
    for (int index = 0; index < grabberParameterCount; ++index) {
        if (std::strcmp(name, grabberParameterNames[index]) == 0) return index;
    }
    return -1;
}

std::string grabberFormatTypeMessage() {
    std::ostringstream text;
    text << "Format type must be one of: " << DataType::ir << " or " << DataType::visual;
    return text.str();
}

// Whether the buffer can be downloaded straight into the frame's memory: only for the frame's
// own pixel type (u16c1 infrared, u8c3 visual) and size. A raw download does not convert, so a
// buffer of another pixel type would leave its bytes in the frame's rows, reinterpreted, as a
// success; setPixelData and setVisualData check it instead.
bool grabberFitsStraight(Buffer const& buffer, CPUBufferSpan& target) {
    return buffer.pixelType == target.pixelType && target.getData() != nullptr && buffer.width == target.width &&
           buffer.height == target.height;
}

}  // namespace

struct FormatFramegrabberFilter::Impl {
    // The pending inputs: the read-only form is always set, the writable one only when the
    // object arrived in place.
    struct Pending {
        Object const* object = nullptr;
        Object* writable = nullptr;
        void clear() { object = writable = nullptr; }
    };

    bool isBlocking = true;
    DataType formatType = DataType::undefined;
    CopyDirection direction = CopyDirection::bufferToFrame;
    int numBuffers = 2;
    int streamType = 0;
    Pending buffer;
    Pending frame;
    FrameId lastFrameId;   // the buffer's identity at the last copy (after it, into a buffer)
    FrameId lastSourceId;  // the frame pixels' identity at the last copy into a buffer
    InputPin* inputBuffer = nullptr;
    InputPin* inputFormat = nullptr;
    OutputPin* outputBuffer = nullptr;
    OutputPin* outputFormat = nullptr;
};

char const* FormatFramegrabberFilter::getInterfaceName() { return "FormatFramegrabberFilter"; }

Filter* FormatFramegrabberFilter::create() { return new FormatFramegrabberFilter(); }

FormatFramegrabberFilter::FormatFramegrabberFilter() : Impl_(std::make_unique<Impl>()) {
    Impl_->inputBuffer = addInputPin("input Buffer", this, {}, {}, {});
    Impl_->inputFormat = addInputPin("input Format", this, {}, {}, DataType::frameObject);
    Impl_->outputBuffer = addOutputPin("output Buffer", this, {}, {}, {});
    Impl_->outputFormat = addOutputPin("output Format", this, {}, {}, DataType::frameObject);
    Impl_->inputBuffer->forwardOnInactiveFilterTo(Impl_->outputBuffer);
    Impl_->inputFormat->forwardOnInactiveFilterTo(Impl_->outputFormat);
    setName(getInterfaceName());
}

FormatFramegrabberFilter::~FormatFramegrabberFilter() = default;

char const* FormatFramegrabberFilter::getDescription() const {
    return "A format framegrabber filter that read/write frame data";
}

void FormatFramegrabberFilter::release() { delete this; }

int FormatFramegrabberFilter::getParameterCount() const { return grabberParameterCount; }

void FormatFramegrabberFilter::getParameter(int index, Parameter& parameter) const {
    switch (index) {
        case 0:
            parameter = Parameter(grabberParameterNames[0], Impl_->isBlocking);
            return;
        case 1:
            parameter = Parameter(grabberParameterNames[1], static_cast<unsigned int>(Impl_->formatType));
            return;
        case 2:
            parameter = Parameter::fromEnum(grabberParameterNames[2], Impl_->direction);
            return;
        case 3:
            parameter = Parameter(grabberParameterNames[3], Impl_->numBuffers);
            return;
        case 4:
            parameter = Parameter(grabberParameterNames[4], Impl_->streamType);
            return;
        default:
            throw std::out_of_range(
                fmt::format("Parameter index is out of range, must be within: [0, {})", grabberParameterCount));
    }
}

void FormatFramegrabberFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    int const index = grabberParameterIndex(name);
    if (index < 0) throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
    getParameter(index, parameter);
}

void FormatFramegrabberFilter::setParameter(Parameter const& parameter) {
    switch (grabberParameterIndex(parameter.getName())) {
        case 0:
            setIsBlocking(parameter.getAsBoolean());
            return;
        case 1:
            setFormatType(static_cast<DataType>(parameter.getAsUnsignedInteger()));
            return;
        case 2:
            setCopyDirection(static_cast<std::int32_t>(parameter.getAsEnum()) == 0 ? CopyDirection::bufferToFrame
                                                                                  : CopyDirection::frameToBuffer);
            return;
        case 3:
            setNumBackbuffers(parameter.getAsInteger());
            return;
        case 4: {
            int const streamType = parameter.getAsInteger();
            if (updateParameter(Impl_->streamType, streamType)) {
                auto const devices = EnumFlags<DeviceType>::fromValue(streamType);
                Impl_->inputBuffer->setDeviceTypes(devices);
                Impl_->outputBuffer->setDeviceTypes(devices);
            }
            return;
        }
        default:
            throw std::invalid_argument(std::string("Unsupported parameter name: ") + parameter.getName());
    }
}

void FormatFramegrabberFilter::setIsBlocking(bool isBlocking) { updateParameter(Impl_->isBlocking, isBlocking); }

bool FormatFramegrabberFilter::isBlocking() const { return Impl_->isBlocking; }

void FormatFramegrabberFilter::setFormatType(DataType type) {
    if (type != DataType::ir && type != DataType::visual) throw std::invalid_argument(grabberFormatTypeMessage());
    updateParameter(Impl_->formatType, type);
}

DataType FormatFramegrabberFilter::getFormatType() const { return Impl_->formatType; }

void FormatFramegrabberFilter::setCopyDirection(CopyDirection direction) {
    if (!updateParameter(Impl_->direction, direction)) return;
    Impl_->buffer.clear();
    Impl_->frame.clear();
}

FormatFramegrabberFilter::CopyDirection FormatFramegrabberFilter::getCopyDirection() const {
    return Impl_->direction;
}

void FormatFramegrabberFilter::setNumBackbuffers(int numBuffers) { updateParameter(Impl_->numBuffers, numBuffers); }

int FormatFramegrabberFilter::getNumBackbuffers() const { return Impl_->numBuffers; }

FilterResult FormatFramegrabberFilter::updateImpl(Object const& object, InputPin const& pin) {
    return take(&object, nullptr, pin);
}

FilterResult FormatFramegrabberFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return take(&object, &object, pin);
}

FilterResult FormatFramegrabberFilter::take(Object const* readOnly, Object* writable, InputPin const& pin) {
    if (!isActive()) return detail::loggedFailure(this, errc::filterInactive);
    bool const toFrame = Impl_->direction == CopyDirection::bufferToFrame;
    if (&pin == Impl_->inputBuffer) {
        // The buffer is written when the copy goes into it.
        if (dynamic_cast<Buffer const*>(readOnly) == nullptr || (!toFrame && writable == nullptr)) {
            return detail::loggedFailure(this, errc::invalidInput);
        }
        Impl_->buffer = {readOnly, writable};
    } else if (&pin == Impl_->inputFormat) {
        if (dynamic_cast<formats::Frame const*>(readOnly) == nullptr || (toFrame && writable == nullptr)) {
            return detail::loggedFailure(this, errc::invalidInput);
        }
        Impl_->frame = {readOnly, writable};
    } else {
        return detail::loggedFailure(this, errc::invalidInputPin);
    }
    return tryCopy();
}

FilterResult FormatFramegrabberFilter::tryCopy() {
    if (Impl_->frame.object == nullptr) {
        if (!Impl_->inputFormat->isActive()) return detail::loggedFailure(this, errc::invalidInput);
        return {};
    }
    if (Impl_->buffer.object == nullptr) return {};
    Impl::Pending const buffer = Impl_->buffer;
    Impl::Pending const frame = Impl_->frame;
    Impl_->buffer.clear();
    Impl_->frame.clear();
    if (Impl_->direction == CopyDirection::bufferToFrame) {
        return update(dynamic_cast<Buffer const&>(*buffer.object), dynamic_cast<formats::Frame&>(*frame.writable));
    }
    return update(dynamic_cast<Buffer&>(*buffer.writable), dynamic_cast<formats::Frame const&>(*frame.object));
}

FilterResult FormatFramegrabberFilter::update(Buffer const& buffer, formats::Frame& frame) {
    if (isDirty() || buffer.getFrameId() != Impl_->lastFrameId) {
        // Downloads into the frame are synchronous whatever "isBlocking" says: the frame's
        // memory has no way to wait for a pending copy, and recalc and the delivery read it.
        std::error_code error;
        bool transferred = true;
        try {
            switch (Impl_->formatType) {
                case DataType::ir: {
                    formats::Pixeldata* pixels = frame.getPixeldata();
                    if (pixels == nullptr) return detail::loggedFailure(this, errc::invalidInput);
                    CPUBufferSpan target = pixels->getPixelData();
                    if (grabberFitsStraight(buffer, target)) {
                        transferred = buffer.download(target);
                    } else {
                        withCpuBuffer(buffer, [&](CPUBufferView const& view) { error = pixels->setPixelData(view); });
                    }
                    if (transferred && !error) {
                        if (formats::BasicData* basic = frame.getBasicData()) basic->recalc();
                    }
                    break;
                }
                case DataType::visual: {
                    formats::Fusiondata* fusion = frame.getFusionData();
                    if (fusion == nullptr) return detail::loggedFailure(this, errc::invalidInput);
                    CPUBufferSpan target = fusion->getVisualData();
                    if (grabberFitsStraight(buffer, target)) {
                        transferred = buffer.download(target);
                    } else {
                        withCpuBuffer(buffer, [&](CPUBufferView const& view) { error = fusion->setVisualData(view); });
                    }
                    break;
                }
                default:
                    return detail::loggedFailure(this, errc::invalidParameter);
            }
        } catch (std::runtime_error const&) {
            transferred = false;  // the host copy of the buffer was refused
        }
        // A failed copy keeps the identity and the dirty flag, so the same buffer is tried again
        // instead of being skipped with the frame delivered unwritten, as a success.
        if (!transferred) return detail::loggedFailure(this, errc::executionFailed);
        if (error) {
            FilterResult const result{error, this};
            logFilterError(result);
            return result;
        }
        Impl_->lastFrameId = buffer.getFrameId();
        setDirty(false);
    }
    return deliverBoth(&buffer, nullptr, nullptr, &frame);
}

FilterResult FormatFramegrabberFilter::update(Buffer& buffer, formats::Frame const& frame) {
    // The frame's pixels are looked at before the skip test, which needs their identity: a frame
    // without them is refused rather than passed on with a buffer copied from an earlier frame.
    CPUBufferView source;
    switch (Impl_->formatType) {
        case DataType::ir: {
            formats::Pixeldata const* pixels = frame.getPixeldata();
            if (pixels == nullptr) return detail::loggedFailure(this, errc::invalidInput);
            source = pixels->getPixelData();
            break;
        }
        case DataType::visual: {
            formats::Fusiondata const* fusion = frame.getFusionData();
            if (fusion == nullptr) return detail::loggedFailure(this, errc::invalidInput);
            source = fusion->getVisualData();
            break;
        }
        default:
            return detail::loggedFailure(this, errc::invalidParameter);
    }
    // The copy is skipped only when neither side changed: the buffer still carries the identity
    // it had after the last upload, and the frame's pixels are the ones copied then. A buffer
    // handed back unchanged while the frame was loaded anew is written again.
    if (isDirty() || buffer.getFrameId() != Impl_->lastFrameId || source.getFrameId() != Impl_->lastSourceId) {
        auto const async = createAsyncParameters(Impl_->isBlocking, Impl_->numBuffers);
        // A failed upload records nothing, so the same buffer is written again next time instead
        // of going on unwritten as a success.
        if (!buffer.upload(source, async)) return detail::loggedFailure(this, errc::executionFailed);
        Impl_->lastFrameId = buffer.getFrameId();
        Impl_->lastSourceId = source.getFrameId();
        setDirty(false);
    }
    return deliverBoth(nullptr, &buffer, &frame, nullptr);
}

FilterResult FormatFramegrabberFilter::deliverBoth(Buffer const* constBuffer, Buffer* buffer,
                                                   formats::Frame const* constFrame, formats::Frame* frame) {
    // What was read goes on as a constant object, what was written in place.
    FilterResult result =
        buffer != nullptr ? Impl_->outputBuffer->deliverInline(*buffer) : Impl_->outputBuffer->deliver(*constBuffer);
    if (!isSuccess(result)) return result;
    return frame != nullptr ? Impl_->outputFormat->deliverInline(*frame) : Impl_->outputFormat->deliver(*constFrame);
}

}  // namespace quarn::filterChain
