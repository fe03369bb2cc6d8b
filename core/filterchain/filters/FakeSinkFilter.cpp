/*
 * Ends a chain by storing the address of whatever arrives; both update paths report success
 * without inspecting the object.
 */
#include "core/filterchain/filters/FakeSinkFilter.h"

namespace quarn::filterChain {

char const* FakeSinkFilter::getInterfaceName() { return "FakeSinkFilter"; }

Filter* FakeSinkFilter::create() { return new FakeSinkFilter(); }

FakeSinkFilter::FakeSinkFilter() : FakeSinkFilter(EnumFlags<DeviceType>()) {}

FakeSinkFilter::FakeSinkFilter(EnumFlags<DeviceType> deviceTypes)
    : input_(addInputPin("input", this, deviceTypes, {}, {})) {
    setName(getInterfaceName());
    setType(FilterType::sink);
}

FakeSinkFilter::~FakeSinkFilter() = default;

char const* FakeSinkFilter::getDescription() const {
    return "A dummy filter that receives the result of the entire filter chain";
}

void FakeSinkFilter::release() { delete this; }

FilterResult FakeSinkFilter::updateImpl(Object const& object, InputPin const&) {
    data_ = &object;
    // Cleared so that getInlineData() cannot return an object from an earlier in-place delivery.
    inlineData_ = nullptr;
    return {};
}

FilterResult FakeSinkFilter::updateInlineImpl(Object& object, InputPin const&) {
    // Set here too, so getData() gives the latest object whichever way it came.
    data_ = &object;
    inlineData_ = &object;
    return {};
}

}  // namespace quarn::filterChain
