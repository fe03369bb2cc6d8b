#pragma once

#include <sstream>
#include <string>

namespace quarn {

// The text that the value's operator<< writes.
template <typename T>
std::string toOstreamString(T const& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace quarn
