#pragma once

// The isotherms of a thermal image's frame, found by their condition. Nothing is kept here:
// every call asks the frame for its isotherm store, so the object stays valid while the frame's
// content is replaced in place, and a frame without a store gives "Isotherms are missing".

#include <cstddef>
#include <iterator>
#include <memory>

#include "core/image/isotherms/IsothermTypes.h"
#include "core/imageprocessing/PixelTypes.h"
#include "quarn/tools/optional"

namespace quarn::formats {
class Frame;
class Isotherms;
}  // namespace quarn::formats

namespace quarn::image::isotherms {

class Isotherms {
public:
    using Index = unsigned long;

    // Walks the isotherms in the store's order; an iterator without an index is the end.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = IsothermData;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = IsothermData;

        const_iterator(Isotherms const& owner, quarn::optional<Index> index) : owner_(&owner), index_(index) {}

        // std::logic_error "Value missing" at the end, "Consuming finished iterator" when the
        // store has no isotherm at the index any more.
        IsothermData operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int);
        quarn::optional<Index> index() const { return index_; }

        friend bool operator==(const_iterator const& lhs, const_iterator const& rhs) {
            return lhs.owner_ == rhs.owner_ && lhs.index_ == rhs.index_;
        }
        friend bool operator!=(const_iterator const& lhs, const_iterator const& rhs) { return !(lhs == rhs); }

    private:
        Isotherms const* owner_;
        quarn::optional<Index> index_;
    };

    // std::logic_error "Isotherms are missing" when the frame has no isotherm store.
    explicit Isotherms(formats::Frame& frame);
    virtual ~Isotherms();

    // The constructor's object, or null instead of an exception.
    static std::unique_ptr<Isotherms> create(formats::Frame& frame);

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const { return const_iterator(*this, {}); }

    // An isotherm matches a condition that equals its own, or one whose limits, kept by the store
    // and read back, equal its own in value and state (a valid limit takes the state it reads
    // back with; any other state must be the stored one).
    // The fill of the first matching isotherm.
    quarn::optional<Fill> get(Condition const& condition) const;
    // Replaces the first matching isotherm, or adds one.
    void set(Condition const& condition, Fill const& fill);
    // Removes the first matching isotherm, if any.
    void remove(Condition const& condition);
    void clear();
    // An explicit colour unchanged; a preset as the store defines it.
    Ycbcr toYcbCr(quarn::variant<PresetColor, Ycbcr> const& color) const;

private:
    formats::Isotherms& store() const;
    quarn::optional<Index> find(Condition const& condition) const;

    formats::Frame& frame_;
};

}  // namespace quarn::image::isotherms
