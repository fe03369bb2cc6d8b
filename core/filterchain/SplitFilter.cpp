/*
 * Passes one incoming object to two output pins in a fixed order; when output 1 fails, its result
 * is returned and output 2 gets nothing. Both update methods first ask copyInputBuffer whether the
 * object goes out as copy_; otherwise the object itself is delivered. Output 2 is served last, so
 * it is the pin that can be handed the object inline. Of the two parameters, one switches the
 * copying on and the other sets the device types of the pins.
 */
#include "core/filterchain/SplitFilter.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/detail/BufferCopy.h"

namespace quarn::filterChain {

namespace {

constexpr char copyInputBufferName[] = "copyInputBuffer";
constexpr char streamTypeName[] = "streamType";
constexpr int splitParameterCount = 2;

}  // namespace

char const* SplitFilter::getInterfaceName() { return "SplitFilter"; }

Filter* SplitFilter::create() { return new SplitFilter(); }

// setParameter looks the pins up by these same names, so a pin renamed here must be renamed there
// too.
SplitFilter::SplitFilter()
    : input_(addInputPin("input", this, {}, {}, {})),
      output1_(addOutputPin("output 1", this, {}, {}, {})),
      output2_(addOutputPin("output 2", this, {}, {}, {})) {
    setName(getInterfaceName());
}

SplitFilter::~SplitFilter() = default;

char const* SplitFilter::getDescription() const { return "A filter that splits the signal in two output signals"; }

// The object deletes itself, so it must come from new, as in create(), and must not be touched
// after this call.
void SplitFilter::release() { delete this; }

int SplitFilter::getParameterCount() const { return splitParameterCount; }

void SplitFilter::getParameter(int index, Parameter& parameter) const {
    switch (index) {
        case 0:
            parameter = Parameter(copyInputBufferName, copyInputBuffer_);
            return;
        case 1:
            parameter = Parameter(streamTypeName, streamType_);
            return;
        default:
            throw std::out_of_range(
                fmt::format("Parameter index is out of range, must be within: [0, {})", splitParameterCount));
    }
}

void SplitFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    // Names are mapped to indices, so the values are read in one place, the switch above.
    if (std::strcmp(name, copyInputBufferName) == 0) return getParameter(0, parameter);
    if (std::strcmp(name, streamTypeName) == 0) return getParameter(1, parameter);
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

void SplitFilter::setParameter(Parameter const& parameter) {
    char const* const name = parameter.getName();
    if (std::strcmp(name, copyInputBufferName) == 0) {
        copyInputBuffer_ = parameter.getAsBoolean();
        return;
    }
    if (std::strcmp(name, streamTypeName) != 0) {
        throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
    }
    int const streamType = parameter.getAsInteger();
    // Setting the current value again returns here, so the pins keep their device types and the
    // filter is not marked dirty.
    if (streamType == streamType_) return;
    streamType_ = streamType;
    auto const devices = EnumFlags<DeviceType>::fromValue(streamType);
    for (char const* pinName : {"input", "output 1", "output 2"}) {
        if (Pin* pin = getPin(pinName)) pin->setDeviceTypes(devices);
    }
    setDirty(true);
}

bool SplitFilter::copyInputBuffer(Object const& object) {
    if (!copyInputBuffer_) return false;
    // An object that is not a buffer, or a buffer with an undefined device type, is not copied and
    // goes out as it is.
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    if (buffer == nullptr || buffer->deviceType == DeviceType::undefined) return false;
    return detail::copyBufferInto(copy_, *buffer) != nullptr;
}

FilterResult SplitFilter::updateImpl(Object const& object, InputPin const&) {
    if (copyInputBuffer(object)) {
        FilterResult first = output1_->deliver(*copy_);
        if (!isSuccess(first)) return first;
        // The copy belongs to this filter and output 1 has already been served, so output 2 can
        // take it inline even though the input is const.
        return output2_->deliverInline(*copy_);
    }
    FilterResult first = output1_->deliver(object);
    if (!isSuccess(first)) return first;
    return output2_->deliver(object);
}

FilterResult SplitFilter::updateInlineImpl(Object& object, InputPin const&) {
    if (copyInputBuffer(object)) {
        FilterResult first = output1_->deliver(*copy_);
        if (!isSuccess(first)) return first;
        return output2_->deliverInline(*copy_);
    }
    // Output 1 must come before the inline delivery, which hands the same object on as non-const.
    FilterResult first = output1_->deliver(object);
    if (!isSuccess(first)) return first;
    return output2_->deliverInline(object);
}

}  // namespace quarn::filterChain
