#pragma once

// The reports of the thermal image model: "[" + the operation's signature + "]: " + message,
// written to the process log at error level and then thrown as E. The signatures are written
// out at each call, so the texts do not depend on the compiler.

#include <string>

namespace quarn::image::detail {

// Writes the report text to the process log at error level and returns it.
std::string logImageError(char const* signature, char const* message);

template <typename E>
[[noreturn]] void throwLogged(char const* signature, char const* message) {
    throw E(logImageError(signature, message));
}

}  // namespace quarn::image::detail
