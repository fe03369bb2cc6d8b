#pragma once

// The value of one resource-tree node as the core library reads, writes and receives it.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarn/tools/Variant.h"

namespace quarn::live::remote {

// The tree's narrow text.
struct Ascii {
    std::string value;

    Ascii() = default;
    explicit Ascii(std::string text) : value(std::move(text)) {}
};

// The tree's wide text, held as UTF-8.
struct Unicode {
    std::string value;

    Unicode() = default;
    explicit Unicode(std::string text) : value(std::move(text)) {}
};

inline bool operator==(Ascii const& lhs, Ascii const& rhs) { return lhs.value == rhs.value; }
inline bool operator!=(Ascii const& lhs, Ascii const& rhs) { return !(lhs == rhs); }
inline bool operator==(Unicode const& lhs, Unicode const& rhs) { return lhs.value == rhs.value; }
inline bool operator!=(Unicode const& lhs, Unicode const& rhs) { return !(lhs == rhs); }

// bool, 32-bit int, double, narrow text, wide text (UTF-8) and the bytes of a binary value, in
// this order.
using ResourceValue = quarn::variant<bool, int, double, Ascii, Unicode, std::vector<char>>;

// The text of a narrow or wide text value (UTF-8); std::logic_error "Bad variant access" for
// the other alternatives.
inline std::string textValueToString(ResourceValue const& value) {
    if (holds_alternative<Ascii>(value)) return get<Ascii>(value).value;
    if (holds_alternative<Unicode>(value)) return get<Unicode>(value).value;
    throw std::logic_error("Bad variant access");
}

}  // namespace quarn::live::remote
