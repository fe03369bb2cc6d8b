/*
 * Holds back buffers from two inputs until both slots are filled, then sends the two copies out
 * together. Both update entry points lead to receive, which decides whether the buffer is stored,
 * dropped or replaces something, and then calls deliverPair. That does nothing while a slot is
 * empty, and otherwise delivers both copies and resets. The slots and the receive count are the
 * shared state; the count grows with dropped buffers too, and eventually overrides the comparison
 * of frame indexes.
 */
#include "core/filterchain/filters/BufferSyncFilter.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/detail/BufferCopy.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

namespace {

constexpr int parameterCount = 2;
// These three tables and slots_ share one index: entry i of each belongs to the same stream, so
// their order must stay aligned.
constexpr char const* inputNames[] = {"input 1", "input 2"};
constexpr char const* outputNames[] = {"output 1", "output 2"};
constexpr char const* parameterNames[] = {"streamType 1", "streamType 2"};

// 0 or 1 for "input 1" and "input 2", -1 for any other pin.
int inputNumber(InputPin const& pin) {
    for (int i = 0; i < 2; ++i) {
        if (std::strcmp(pin.getName(), inputNames[i]) == 0) return i;
    }
    return -1;
}

// The creation failure of the device the copy lives on.
errc copyFailure(DeviceType device) {
    // The copy is made on the source's own device, so that device decides the code.
    switch (device) {
        case DeviceType::gpuOpengl: return errc::glBufferCreationFailed;
        case DeviceType::gpuOpencl:
        case DeviceType::cpuOpencl: return errc::clBufferCreationFailed;
        case DeviceType::gpuCuda: return errc::cudaBufferCreationFailed;
        default: return errc::cpuBufferCreationFailed;
    }
}

}  // namespace

char const* BufferSyncFilter::getInterfaceName() { return "BufferSyncFilter"; }

Filter* BufferSyncFilter::create() { return new BufferSyncFilter(); }

BufferSyncFilter::BufferSyncFilter() {
    EnumFlags<DeviceType> const gl(DeviceType::gpuOpengl);
    addInputPin(inputNames[0], this, gl, {}, {});
    addInputPin(inputNames[1], this, gl, {}, {});
    addOutputPin(outputNames[0], this, gl, {}, {});
    addOutputPin(outputNames[1], this, gl, {}, {});
    setName(getInterfaceName());
}

BufferSyncFilter::~BufferSyncFilter() = default;

char const* BufferSyncFilter::getDescription() const { return "A filter that synchronize two incomming buffers"; }

void BufferSyncFilter::release() { delete this; }

void BufferSyncFilter::reset() {
    receiveCount_ = 0;
    // Only the flags are cleared; the copies stay allocated so that the next pair can reuse their
    // memory.
    for (auto& slot : slots_) slot.filled = false;
}

int BufferSyncFilter::getParameterCount() const { return parameterCount; }

void BufferSyncFilter::getParameter(int index, Parameter& parameter) const {
    if (index < 0 || index >= parameterCount) {
        throw std::out_of_range(fmt::format("Parameter index is out of range, must be within: [0, {})", parameterCount));
    }
    Pin const* input = getPin(inputNames[index]);
    if (input == nullptr) throw std::runtime_error(std::string(inputNames[index]) + " pin is missing");
    // The input pin speaks for both pins of the stream, since setParameter gives the output the
    // same flags.
    parameter = Parameter(parameterNames[index], static_cast<unsigned int>(input->getDeviceTypes().value()));
}

void BufferSyncFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    for (int i = 0; i < parameterCount; ++i) {
        if (std::strcmp(name, parameterNames[i]) == 0) return getParameter(i, parameter);
    }
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

void BufferSyncFilter::setParameter(Parameter const& parameter) {
    char const* const name = parameter.getName();
    for (int i = 0; i < parameterCount; ++i) {
        if (std::strcmp(name, parameterNames[i]) != 0) continue;
        auto const devices = EnumFlags<DeviceType>::fromValue(static_cast<int>(parameter.getAsUnsignedInteger()));
        for (char const* pinName : {inputNames[i], outputNames[i]}) {
            Pin* pin = getPin(pinName);
            // Pins already set as asked are skipped, so repeating a value does not mark the filter
            // dirty.
            if (pin == nullptr || pin->getDeviceTypes() == devices) continue;
            pin->setDeviceTypes(devices);
            setDirty(true);
        }
        return;
    }
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

bool BufferSyncFilter::store(Slot& slot, Buffer const& buffer) {
    // A filled slot is copied into through its spare, so a copy that fails leaves the stored
    // buffer as it was; an empty slot reuses its own copy.
    std::unique_ptr<Buffer>& target = slot.filled ? slot.spare : slot.copy;
    Buffer* copy = detail::copyBufferInto(target, buffer);
    if (copy == nullptr) return false;
    // Set separately because receive compares the frame index of the stored copy.
    copy->setFrameId(buffer.getFrameId());
    // The new copy moves into place and the replaced one becomes the spare, ready to take the next
    // replacement.
    if (slot.filled) std::swap(slot.copy, slot.spare);
    slot.filled = true;
    return true;
}

FilterResult BufferSyncFilter::receive(Object const& object, InputPin const& pin) {
    int const number = inputNumber(pin);
    if (number < 0) return detail::loggedFailure(this, errc::invalidInputPin);
    // Checked before the type test and the slots, so an inactive filter also passes objects that
    // are not buffers and leaves stored state alone.
    if (!isActive()) {
        auto* output = dynamic_cast<OutputPin*>(getPin(outputNames[number]));
        if (output == nullptr) return {make_error_code(errc::outputPinDisconnected), this};
        return output->deliver(object);
    }
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    if (buffer == nullptr) return detail::loggedFailure(this, errc::invalidInput);

    Slot& mine = slots_[number];
    Slot& other = slots_[1 - number];
    bool storing = false;
    bool dropsOther = false;
    // From the fourth buffer since the last reset on, every one is stored. Say input 1 brings
    // frame 5 (stored), then 6 (dropped, slot full), and input 2 brings 3 (older than 5, dropped).
    // If input 2 now brings 4, it is stored and the pair 5 and 4 goes out.
    if (receiveCount_ + 1 >= forcingLimit_) {
        storing = true;
    } else if (mine.filled) {
        // The stored buffer stays; the new one is dropped.
    } else if (!other.filled) {
        storing = true;
    } else {
        auto const index = buffer->getFrameIndex();
        auto const otherIndex = other.copy->getFrameIndex();
        // With frame 5 waiting in the other slot, an arriving 4 is dropped, a 5 completes the
        // pair, and a 7 is stored while the 5 is given up, leaving 7 to wait for its partner.
        storing = index >= otherIndex;
        dropsOther = otherIndex < index;  // the older frame is dropped
    }
    // A buffer that cannot be copied fails the update and changes nothing: neither slot nor
    // the count, so no empty copy is ever delivered under the frame's identity.
    if (storing && !store(mine, *buffer)) return detail::loggedFailure(this, copyFailure(buffer->deviceType));
    ++receiveCount_;
    // Done only after the store succeeded; emptying the other slot earlier would lose its frame
    // when the copy fails.
    if (dropsOther) other.filled = false;
    return deliverPair();
}

FilterResult BufferSyncFilter::deliverPair() {
    // An incomplete pair is a success with nothing delivered.
    if (!slots_[0].filled || !slots_[1].filled) return {};
    for (int i = 0; i < 2; ++i) {
        auto* output = dynamic_cast<OutputPin*>(getPin(outputNames[i]));
        if (output == nullptr) return {make_error_code(errc::outputPinDisconnected), this};
        FilterResult result = output->deliver(*slots_[i].copy);
        // Returning before the reset keeps both slots filled, so the next buffer that is received
        // without error starts the delivery again from output 1.
        if (!isSuccess(result)) return result;
    }
    reset();
    return {};
}

FilterResult BufferSyncFilter::updateImpl(Object const& object, InputPin const& pin) { return receive(object, pin); }

// In-place updates are handled as read-only ones: the pair may wait beyond this call, so a copy is
// needed either way.
FilterResult BufferSyncFilter::updateInlineImpl(Object& object, InputPin const& pin) { return receive(object, pin); }

}  // namespace quarn::filterChain
