/*
 * Puts a list of named parameters into name order once, at construction, refuses repeated names,
 * and then answers lookups from that list.
 */
#include "core/filterchain/ParametersObject.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarn::filterChain {

ParametersObject::ParametersObject(std::vector<Parameter>&& parameters) : parameters_(std::move(parameters)) {
    std::sort(parameters_.begin(), parameters_.end(), [](Parameter const& lhs, Parameter const& rhs) {
        return std::strcmp(lhs.getName(), rhs.getName()) < 0;
    });
    // Sorting has put equal names side by side, so comparing neighbours finds every repeat: b, a,
    // b becomes a, b, b and the error names b.
    auto const duplicate = std::adjacent_find(parameters_.begin(), parameters_.end(),
                                              [](Parameter const& lhs, Parameter const& rhs) {
                                                  return std::strcmp(lhs.getName(), rhs.getName()) == 0;
                                              });
    if (duplicate != parameters_.end()) {
        throw std::invalid_argument(std::string("Duplicate parameters found: ") + duplicate->getName());
    }
    updateTimeStamp();
}

ParametersObject::~ParametersObject() = default;

Parameter const* ParametersObject::find(char const* name) const {
    if (name == nullptr) return nullptr;
    // The result points into the list, so it must not outlive this object.
    for (auto const& parameter : parameters_)
        if (std::strcmp(parameter.getName(), name) == 0) return &parameter;
    return nullptr;
}

}  // namespace quarn::filterChain
