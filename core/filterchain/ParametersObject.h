#pragma once

#include "core/filterchain/Object.h"
#include "core/filterchain/Parameter.h"
#include "quarn/tools/Span.h"

#include <vector>

namespace quarn::filterChain {

// A data object carrying a list of parameters, sorted by name (byte-wise, as strcmp orders)
// with unique names. The list does not change after construction.
class ParametersObject : public Object {
public:
    // Sorts the parameters and stamps the time; std::invalid_argument "Duplicate parameters
    // found: <name>" when two share a name.
    explicit ParametersObject(std::vector<Parameter>&& parameters);
    ~ParametersObject() override;

    // The parameter of that exact name, or null (also for a null name).
    Parameter const* find(char const* name) const;
    quarn::span<Parameter const> getParameters() const { return parameters_; }

private:
    std::vector<Parameter> parameters_;
};

}  // namespace quarn::filterChain
