#pragma once

// Whether a filter class answers the parameter operations itself: a pointer to a member that a
// base class supplies has that base's type, so a filter that took its parameter operations from
// a helper base would fail this check.

#include <type_traits>

#include "core/filterchain/Parameter.h"

namespace quarn::test {

template <typename F>
constexpr bool answersItsParameterOperations() {
    return std::is_same_v<decltype(&F::getParameterCount), int (F::*)() const> &&
           std::is_same_v<decltype(&F::setParameter), void (F::*)(filterChain::Parameter const&)>;
}

}  // namespace quarn::test
