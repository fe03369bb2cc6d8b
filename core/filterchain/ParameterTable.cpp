/*
 * Builds the exact texts and exception types for refused parameter table calls, out of line so
 * that the table template needs no formatting header.
 */
#include "core/filterchain/ParameterTable.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace quarn::filterChain::detail {

void throwParameterIndexOutOfRange(int count) {
    // The count is printed as the open end: three entries give "[0, 3)", an empty table gives "[0,
    // 0)".
    throw std::out_of_range(fmt::format("Parameter index is out of range, must be within: [0, {})", count));
}

void throwUnsupportedParameterIndex(int index) {
    throw std::out_of_range(fmt::format("Unsupported parameter index {}", index));
}

void throwParameterNameEmpty() { throw std::invalid_argument("Parameter name is empty"); }

void throwUnsupportedParameterName(char const* name) {
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

void throwParameterReadOnly(char const* name) { throw std::invalid_argument(fmt::format("{} is read only", name)); }

}  // namespace quarn::filterChain::detail
