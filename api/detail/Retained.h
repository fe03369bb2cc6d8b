#pragma once

// A strong reference to an Objective-C object, for C++ code and for blocks: without ARC, and
// with a blocks runtime that does not retain the objects a copied block captures, a block or
// a std::function that must keep an object alive captures one of these by value.

#import <Foundation/Foundation.h>

#include <utility>

namespace quarn::api::detail {

template <typename T>
class Retained final {
public:
    Retained() = default;
    explicit Retained(T* object) : object_([object retain]) {}
    Retained(Retained const& other) : object_([other.object_ retain]) {}
    Retained(Retained&& other) noexcept : object_(std::exchange(other.object_, nil)) {}
    Retained& operator=(Retained other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Retained() { [object_ release]; }

    T* get() const { return object_; }

private:
    T* object_ = nil;
};

}  // namespace quarn::api::detail
