#pragma once

// The hand-written parameter table of a filter that keeps its settings as plain members
// instead of registering them: a fixed list of entries in index order, each a name with a
// function that reads the value from the filter and one that stores a value into it. The
// table is one per filter class, shared by all its objects, and holds no state of any filter:
// each call names the filter it works on. A filter answers Filter's getParameterCount,
// getParameter and setParameter from its class's table, with fixed texts:
// - an index outside [0, count): std::out_of_range "Parameter index is out of range, must be
//   within: [0, <count>)";
// - an index inside the range that names no parameter (a reserved entry):
//   std::out_of_range "Unsupported parameter index <index>";
// - a null name: std::invalid_argument "Parameter name is empty";
// - a name not in the table: std::invalid_argument "Unsupported parameter name: <name>";
// - setting a read-only entry: std::invalid_argument "<name> is read only".
// A refused call changes nothing. Names match exactly, case-sensitively, in index order.

#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParameterTraits.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace quarn::filterChain {

namespace detail {

[[noreturn]] void throwParameterIndexOutOfRange(int count);
[[noreturn]] void throwUnsupportedParameterIndex(int index);
[[noreturn]] void throwParameterNameEmpty();
[[noreturn]] void throwUnsupportedParameterName(char const* name);
[[noreturn]] void throwParameterReadOnly(char const* name);

// The value type a getter gives: a const member function without arguments, or a function
// taking the owner.
template <typename Getter>
struct ParameterGetterValue;
template <typename T, typename C>
struct ParameterGetterValue<T (C::*)() const> {
    using type = std::decay_t<T>;
};
template <typename T, typename C>
struct ParameterGetterValue<T (C::*)() const noexcept> {
    using type = std::decay_t<T>;
};
template <typename T, typename O>
struct ParameterGetterValue<T (*)(O)> {
    using type = std::decay_t<T>;
};

}  // namespace detail

template <typename Owner>
class ParameterTable {
public:
    // The entry's value read from the owner, as a Parameter of the given name.
    using Get = Parameter (*)(Owner const& owner, char const* name);
    // The parameter's value converted and stored into the owner.
    using Set = void (*)(Owner& owner, Parameter const& parameter);

    struct Entry {
        char const* name = nullptr;  // null: a reserved index
        Get get = nullptr;
        Set set = nullptr;  // null: read only
    };

    // An entry whose value travels as T's own parameter type (an enumeration as TYPE_ENUM),
    // T being what getter gives unless named; a set value is converted to T. getter and setter
    // are member functions of the owner (or of one of its bases), or functions taking the owner.
    template <auto getter, auto setter, typename T = typename detail::ParameterGetterValue<decltype(getter)>::type>
    static Entry entry(char const* name) {
        return {name, &read<getter, T>, [](Owner& owner, Parameter const& parameter) {
                    std::invoke(setter, owner, ParameterTraits<T>::get(parameter));
                }};
    }

    // A read-only entry over a getter.
    template <auto getter, typename T = typename detail::ParameterGetterValue<decltype(getter)>::type>
    static Entry readOnly(char const* name) {
        return {name, &read<getter, T>, nullptr};
    }

    // An index that names no parameter.
    static Entry reserved() { return {}; }

    ParameterTable(std::initializer_list<Entry> entries) : entries_(entries) {}

    int count() const { return static_cast<int>(entries_.size()); }

    void get(Owner const& owner, int index, Parameter& parameter) const {
        if (index < 0 || index >= count()) detail::throwParameterIndexOutOfRange(count());
        Entry const& entry = entries_[static_cast<std::size_t>(index)];
        if (entry.name == nullptr || entry.get == nullptr) detail::throwUnsupportedParameterIndex(index);
        parameter = entry.get(owner, entry.name);
    }

    void get(Owner const& owner, char const* name, Parameter& parameter) const {
        Entry const& entry = named(name);
        parameter = entry.get(owner, entry.name);
    }

    void set(Owner& owner, Parameter const& parameter) const {
        Entry const& entry = named(parameter.getName());
        if (entry.set == nullptr) detail::throwParameterReadOnly(parameter.getName());
        entry.set(owner, parameter);
    }

private:
    template <auto getter, typename T>
    static Parameter read(Owner const& owner, char const* name) {
        return ParameterTraits<T>::set(name, static_cast<T>(std::invoke(getter, owner)));
    }

    Entry const& named(char const* name) const {
        // A null name is refused before it reaches strcmp or the error text.
        if (name == nullptr) detail::throwParameterNameEmpty();
        for (Entry const& entry : entries_) {
            if (entry.name != nullptr && entry.get != nullptr && std::strcmp(entry.name, name) == 0) return entry;
        }
        detail::throwUnsupportedParameterName(name);
    }

    std::vector<Entry> entries_;
};

}  // namespace quarn::filterChain
