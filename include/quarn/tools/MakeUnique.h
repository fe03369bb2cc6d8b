#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace quarn {

// A std::unique_ptr to a new T built from the arguments (not for arrays).
template <typename T, typename... Args>
std::unique_ptr<T> make_unique(Args&&... args) {
    static_assert(!std::is_array_v<T>, "make_unique is not for array types");
    return std::unique_ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace quarn
