#pragma once

#include "core/filterchain/Object.h"

#include <utility>

namespace quarn::filterChain {

// An Object that carries one value of type T, so that any value can travel through pins.
// Destroying the object does nothing to what the value refers to (a wrapped pointer is
// not deleted).
template <typename T>
class WrappedObject : public Object {
public:
    explicit WrappedObject(T value) : value_(std::move(value)) {}

    T& get() { return value_; }
    T const& get() const { return value_; }

private:
    T value_;
};

}  // namespace quarn::filterChain
