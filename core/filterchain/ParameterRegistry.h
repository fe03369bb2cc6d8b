#pragma once

// The register of a filter's settings: each registered once, under a fixed name, as a getter
// that returns the setting as a Parameter and a setter that takes a Parameter and converts
// it to the setting's type. The registry stores no values; entries keep their registration
// order, which is the index order.

#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParameterTraits.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarn::filterChain {

class ParameterRegistry {
public:
    struct RegisteredParameter {
        std::function<Parameter()> getter;
        std::function<void(Parameter const&)> setter;
    };

    ParameterRegistry() = default;

    // Appends the entry; a name registered again resolves to the later entry, while the
    // earlier one stays reachable by its index. std::invalid_argument "Parameter name is
    // empty" for a null name.
    void registerParameter(char const* name, RegisteredParameter&& entry);

    // Wraps typed functions: the getter's value becomes a Parameter named name (the text
    // must live as long as the registry); the setter receives the Parameter converted to T.
    template <typename T>
    void registerParameter(char const* name, std::function<T()> getter, std::function<void(T)> setter) {
        RegisteredParameter entry;
        entry.getter = [name, getter = std::move(getter)] { return ParameterTraits<T>::set(name, getter()); };
        entry.setter = [setter = std::move(setter)](Parameter const& parameter) {
            setter(ParameterTraits<T>::get(parameter));
        };
        registerParameter(name, std::move(entry));
    }

    // Binds a filter's member getter and setter.
    template <typename T, typename F>
    void registerParameter(char const* name, F* filter, T (F::*getter)() const, void (F::*setter)(T)) {
        registerParameter<T>(name, std::function<T()>([filter, getter] { return (filter->*getter)(); }),
                             std::function<void(T)>([filter, setter](T value) { (filter->*setter)(std::move(value)); }));
    }

    int getCount() const { return static_cast<int>(entries_.size()); }

    // std::out_of_range "Parameter index is out of range, must be within: [0, <count>)";
    // std::invalid_argument "Unsupported parameter: <index>" for an entry without a getter.
    Parameter getParameter(int index) const;
    // std::invalid_argument "Parameter name is empty" for null, "Unsupported parameter
    // name: <name>" for a name not registered.
    Parameter getParameter(char const* name) const;
    // Hands the parameter to the setter registered under its name: std::invalid_argument
    // "Unsupported parameter name: <name>" or "Unsupported parameter: <name>" (no setter).
    void setParameter(Parameter const& parameter);

private:
    std::vector<RegisteredParameter> entries_;
    std::map<std::string, int> indexByName_;
};

}  // namespace quarn::filterChain
