#pragma once

// The hand-written parameter table of a filter that keeps its settings as plain members
// instead of registering them: a fixed list of entries in index order, each a name with a
// getter and a setter bound to the filter's members. The table answers the four parameter
// operations of a filter with fixed texts:
// - an index outside [0, count): std::out_of_range "Parameter index is out of range, must be
//   within: [0, <count>)";
// - an index inside the range that names no parameter (a reserved entry):
//   std::out_of_range "Unsupported parameter index <index>";
// - a null name: std::invalid_argument "Parameter name is empty";
// - a name not in the table: std::invalid_argument "Unsupported parameter name: <name>";
// - setting a read-only entry: std::invalid_argument "<name> is read only".
// A refused call changes nothing. Names match exactly, case-sensitively, in index order.
//
// Filters of every device use it: a filter holds one table and answers Filter's
// getParameterCount, getParameter and setParameter from it (ParameterTableFilter does that).

#include "core/filterchain/Filter.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParameterTraits.h"

#include <functional>
#include <utility>
#include <vector>

namespace quarn::filterChain {

class ParameterTable {
public:
    struct Entry {
        char const* name = nullptr;                          // null: a reserved index
        std::function<Parameter()> get;                      // the value as a named Parameter
        std::function<void(Parameter const&)> set;           // empty: read only
    };

    // An entry over typed functions; the value travels as T's own parameter type (an
    // enumeration as TYPE_ENUM) and a set value is converted to T.
    template <typename T>
    static Entry entry(char const* name, std::function<T()> getter, std::function<void(T)> setter) {
        Entry made;
        made.name = name;
        made.get = [name, getter = std::move(getter)] { return ParameterTraits<T>::set(name, getter()); };
        if (setter) {
            made.set = [setter = std::move(setter)](Parameter const& parameter) {
                setter(ParameterTraits<T>::get(parameter));
            };
        }
        return made;
    }

    // An entry over an owner's member getter and setter.
    template <typename T, typename F>
    static Entry entry(char const* name, F* owner, T (F::*getter)() const, void (F::*setter)(T)) {
        return entry<T>(name, std::function<T()>([owner, getter] { return (owner->*getter)(); }),
                        std::function<void(T)>([owner, setter](T value) { (owner->*setter)(std::move(value)); }));
    }

    // A read-only entry over an owner's member getter.
    template <typename T, typename F>
    static Entry readOnly(char const* name, F const* owner, T (F::*getter)() const) {
        return entry<T>(name, std::function<T()>([owner, getter] { return (owner->*getter)(); }), {});
    }

    // An index that names no parameter.
    static Entry reserved() { return {}; }

    ParameterTable() = default;
    explicit ParameterTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    int count() const { return static_cast<int>(entries_.size()); }
    void get(int index, Parameter& parameter) const;
    void get(char const* name, Parameter& parameter) const;
    void set(Parameter const& parameter) const;

private:
    Entry const& named(char const* name) const;

    std::vector<Entry> entries_;
};

// A filter whose parameters are a hand-written table: Filter's four parameter operations
// answer from the table given with setParameterTable.
class ParameterTableFilter : public virtual Filter {
public:
    int getParameterCount() const override { return table_.count(); }
    void getParameter(int index, Parameter& parameter) const override { table_.get(index, parameter); }
    void getParameter(char const* name, Parameter& parameter) const override { table_.get(name, parameter); }
    void setParameter(Parameter const& parameter) override { table_.set(parameter); }
    using Filter::getParameter;

protected:
    ParameterTableFilter() = default;
    void setParameterTable(ParameterTable table) { table_ = std::move(table); }

private:
    ParameterTable table_;
};

}  // namespace quarn::filterChain
