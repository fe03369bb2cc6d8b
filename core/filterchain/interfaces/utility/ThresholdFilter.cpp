/*
 * Keeps the threshold mode and four threshold values, and answers parameter access by index and by
 * name itself instead of registering with the parameter registry. The mode is a plain member at
 * index 0; the values sit in a table behind it. Named access and the typed accessors reach the
 * same table entries, so both see the same values.
 */
#include "core/filterchain/interfaces/utility/ThresholdFilter.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace quarn::filterChain {

namespace {

// One mode plus the four table entries; it has to grow with the table, because the index check in
// getParameter relies on it.
constexpr int thresholdParameterCount = 5;
constexpr char const* thresholdModeName = "thresholdMode";

}  // namespace

// The four values in table order (indexes 1 to 4), each a Parameter under its own name.
struct ThresholdFilter::Impl_ {
    // The order matters twice: it sets the public indexes, and the typed accessors at the end of
    // the file use fixed positions 0 to 3. Each value starts out as an empty variant.
    std::array<Parameter, 4> values{
        Parameter::fromVariant("thresholdMaxValue", {}),
        Parameter::fromVariant("maxValue", {}),
        Parameter::fromVariant("thresholdMinValue", {}),
        Parameter::fromVariant("minValue", {}),
    };

    // The position of the value parameter of that name, or -1.
    int indexOf(char const* name) const {
        for (std::size_t index = 0; index < values.size(); ++index) {
            if (std::strcmp(values[index].getName(), name) == 0) return static_cast<int>(index);
        }
        // Callers test for a negative result before indexing the table.
        return -1;
    }
};

char const* ThresholdFilter::getInterfaceName() { return "ThresholdFilter"; }

ThresholdFilter::ThresholdFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : impl_(std::make_unique<Impl_>()) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, pixelTypes, {}));
}

ThresholdFilter::~ThresholdFilter() = default;

char const* ThresholdFilter::getDescription() const {
    return "A filter that performs thresholding on the input image/array";
}

int ThresholdFilter::getParameterCount() const { return thresholdParameterCount; }

void ThresholdFilter::getParameter(int index, Parameter& parameter) const {
    if (index < 0 || index >= thresholdParameterCount) {
        throw std::out_of_range(
            fmt::format("Parameter index is out of range, must be within: [0, {})", thresholdParameterCount));
    }
    if (index == 0) {
        parameter = Parameter::fromEnum(thresholdModeName, thresholdMode_);
    } else {
        // The mode takes index 0, so the table is shifted by one: index 3 reads values[2],
        // "thresholdMinValue".
        parameter = impl_->values[static_cast<std::size_t>(index - 1)];
    }
}

void ThresholdFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    // The mode is not in the table, so it has to be matched before the lookup, which would report
    // it as unsupported.
    if (std::strcmp(name, thresholdModeName) == 0) {
        parameter = Parameter::fromEnum(thresholdModeName, thresholdMode_);
        return;
    }
    int const index = impl_->indexOf(name);
    if (index < 0) throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
    parameter = impl_->values[static_cast<std::size_t>(index)];
}

void ThresholdFilter::setParameter(Parameter const& parameter) {
    char const* name = parameter.getName();
    if (std::strcmp(name, thresholdModeName) == 0) {
        // Goes through the setter, so a mode set by name gets the same updateParameter handling as
        // one set directly.
        setThresholdMode(static_cast<ThresholdMode>(parameter.getAsInteger()));
        return;
    }
    int const index = impl_->indexOf(name);
    if (index < 0) throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
    // Only the value is taken over; the incoming name has done its work in choosing the entry.
    impl_->values[static_cast<std::size_t>(index)].setValue(parameter.getAsVariant());
}

void ThresholdFilter::setThresholdMode(ThresholdMode mode) { updateParameter(thresholdMode_, mode); }

// The fixed positions here and in the setters below must follow the table: 0 and 1 belong to the
// upper threshold, 2 and 3 to the lower.
ParameterValue const& ThresholdFilter::getThresholdMaxValue() const { return impl_->values[0].getAsVariant(); }

ParameterValue const& ThresholdFilter::getMaxValue() const { return impl_->values[1].getAsVariant(); }

ParameterValue const& ThresholdFilter::getThresholdMinValue() const { return impl_->values[2].getAsVariant(); }

ParameterValue const& ThresholdFilter::getMinValue() const { return impl_->values[3].getAsVariant(); }

void ThresholdFilter::setThresholdMaxValue(ParameterValue value) { impl_->values[0].setValue(std::move(value)); }

void ThresholdFilter::setMaxValue(ParameterValue value) { impl_->values[1].setValue(std::move(value)); }

void ThresholdFilter::setThresholdMinValue(ParameterValue value) { impl_->values[2].setValue(std::move(value)); }

void ThresholdFilter::setMinValue(ParameterValue value) { impl_->values[3].setValue(std::move(value)); }

}  // namespace quarn::filterChain
