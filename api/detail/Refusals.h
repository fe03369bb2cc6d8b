#pragma once

// Members of the interface that have no error argument still never let an exception out: they
// run their core work through runOrLogRefusal, which logs a refusal at error level and leaves
// the object as the core left it (the core checks before it changes anything). The catch keeps
// the application alive: in this runtime a C++ exception leaving an Objective-C method cannot be
// caught where the method was called, so a refusal let out would end the process.

#include <functional>

namespace quarn::api::detail {

// Runs `work` on the calling thread. What it throws is logged at error level as
// "<member>: <text>"; the answer is whether `work` returned.
bool runOrLogRefusal(char const* member, std::function<void()> const& work) noexcept;

// The value `work` answers, or `failure` (after the log line) when it throws.
template <typename T, typename Work>
T valueOrLogRefusal(char const* member, T failure, Work&& work) {
    T result = failure;
    runOrLogRefusal(member, [&] { result = work(); });
    return result;
}

}  // namespace quarn::api::detail
