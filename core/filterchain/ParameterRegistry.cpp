/*
 * Resolves a setting by index or name and calls its stored getter or setter. The name map holds
 * indexes into entries_, so the lookup by name ends in the one by index and shares its checks.
 * Entries are only appended, which keeps the indexes valid.
 */
#include "core/filterchain/ParameterRegistry.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace quarn::filterChain {

namespace {

[[noreturn]] void throwUnsupportedName(char const* name) {
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

}  // namespace

void ParameterRegistry::registerParameter(char const* name, RegisteredParameter&& entry) {
    // Comes first because building the map's std::string key from null is undefined.
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    // Taken before push_back, when the count equals the new entry's index.
    int const index = getCount();
    indexByName_[name] = index;
    entries_.push_back(std::move(entry));
}

Parameter ParameterRegistry::getParameter(int index) const {
    if (index < 0 || index >= getCount()) {
        throw std::out_of_range(fmt::format("Parameter index is out of range, must be within: [0, {})", getCount()));
    }
    auto const& getter = entries_[static_cast<std::size_t>(index)].getter;
    if (!getter) throw std::invalid_argument("Unsupported parameter: " + std::to_string(index));
    return getter();
}

Parameter ParameterRegistry::getParameter(char const* name) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    auto const found = indexByName_.find(name);
    if (found == indexByName_.end()) throwUnsupportedName(name);
    return getParameter(found->second);
}

void ParameterRegistry::setParameter(Parameter const& parameter) {
    // getName() returns c_str(), so no null test is needed.
    auto const found = indexByName_.find(parameter.getName());
    if (found == indexByName_.end()) throwUnsupportedName(parameter.getName());
    auto const& setter = entries_[static_cast<std::size_t>(found->second)].setter;
    // Calling an empty std::function would throw std::bad_function_call, which does not name the
    // setting.
    if (!setter) throw std::invalid_argument(std::string("Unsupported parameter: ") + parameter.getName());
    setter(parameter);
}

}  // namespace quarn::filterChain
