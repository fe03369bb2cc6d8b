#import "api/LastThermalValue.h"

#import "api/VREXThermalValue.h"

#include <cstdint>
#include <cstring>

namespace quarn::api::detail {
namespace {

// The same fields bit for bit: 0.0 and -0.0 differ, and a NaN matches only its own bits.
bool sameBits(image::ThermalValue const& lhs, image::ThermalValue const& rhs) noexcept {
    std::uint64_t lhsBits = 0;
    std::uint64_t rhsBits = 0;
    static_assert(sizeof lhsBits == sizeof lhs.value);
    std::memcpy(&lhsBits, &lhs.value, sizeof lhsBits);
    std::memcpy(&rhsBits, &rhs.value, sizeof rhsBits);
    return lhsBits == rhsBits && lhs.unit == rhs.unit && lhs.state == rhs.state;
}

}  // namespace

LastThermalValue::~LastThermalValue() {
    [static_cast<VREXThermalValue*>(kept_.load(std::memory_order_acquire)) release];
}

VREXThermalValue* LastThermalValue::object(image::ThermalValue const& value) {
    // Taken out of the slot, the kept object is this reader's alone while it compares.
    VREXThermalValue* answer = static_cast<VREXThermalValue*>(kept_.exchange(nullptr, std::memory_order_acquire));
    if (answer == nil || !sameBits(*[answer getQuarnValue], value)) {
        [answer release];
        answer = [[VREXThermalValue alloc] initWithThermalValue:&value];
    }
    // One reference goes back into the slot, one to the caller's autorelease pool. Another
    // reader may have filled the slot meanwhile; its object then stays and this one is not kept.
    [answer retain];
    void* empty = nullptr;
    if (!kept_.compare_exchange_strong(empty, answer, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        [answer release];
    }
    return [answer autorelease];
}

}  // namespace quarn::api::detail
