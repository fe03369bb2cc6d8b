#include "core/filterchain/ParameterTable.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace quarn::filterChain {

void ParameterTable::get(int index, Parameter& parameter) const {
    if (index < 0 || index >= count()) {
        throw std::out_of_range(fmt::format("Parameter index is out of range, must be within: [0, {})", count()));
    }
    Entry const& entry = entries_[static_cast<std::size_t>(index)];
    if (entry.name == nullptr || !entry.get) {
        throw std::out_of_range(fmt::format("Unsupported parameter index {}", index));
    }
    parameter = entry.get();
}

void ParameterTable::get(char const* name, Parameter& parameter) const { parameter = named(name).get(); }

void ParameterTable::set(Parameter const& parameter) const {
    Entry const& entry = named(parameter.getName());
    if (!entry.set) throw std::invalid_argument(fmt::format("{} is read only", parameter.getName()));
    entry.set(parameter);
}

ParameterTable::Entry const& ParameterTable::named(char const* name) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    for (Entry const& entry : entries_) {
        if (entry.name != nullptr && entry.get && std::strcmp(entry.name, name) == 0) return entry;
    }
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

}  // namespace quarn::filterChain
