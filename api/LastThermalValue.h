#pragma once

// The last value object a member handed out, kept so that reading an unchanged value again
// hands out that same object instead of allocating another. Value objects are immutable, so
// sharing one is invisible to its holders; the object handed out always has the fields a fresh
// one would have, because every read compares the kept object with the value just read (bit
// for bit) and keeps a new object when they differ. Nothing is keyed on points, data or
// parameters, so a change of any of them cannot make the cache answer a stale value.
//
// Several threads may read through one holder at once: a reader takes the object out of the
// slot while it compares, so a reader that finds the slot empty simply makes a new object.

#import <Foundation/Foundation.h>

#include <atomic>

#include "core/image/ThermalValue.h"

@class VREXThermalValue;

namespace quarn::api::detail {

class LastThermalValue final {
public:
    LastThermalValue() noexcept = default;
    ~LastThermalValue();  // releases the kept object
    LastThermalValue(LastThermalValue const&) = delete;
    LastThermalValue& operator=(LastThermalValue const&) = delete;

    // An autoreleased value object with exactly the fields of `value`: the kept one when its
    // fields are the same, else a new one, which is kept from then on.
    VREXThermalValue* object(image::ThermalValue const& value);

private:
    // The kept VREXThermalValue, holding one reference to it; untyped, because clang forms no
    // atomic operation on an Objective-C object pointer.
    std::atomic<void*> kept_{nullptr};
};

}  // namespace quarn::api::detail
