#pragma once

// The isotherms of a frame: up to fourteen, each addressed by an index from 1, each a condition
// (above, below, between limits, dew point) and a fill. Every change gives the list a new frame
// id, which colour tables compare to decide whether to rebuild.

#include <cstddef>
#include <iterator>

#include "core/filterchain/FrameId.h"
#include "core/image/isotherms/IsothermTypes.h"
#include "core/imageprocessing/PixelTypes.h"
#include "quarn/tools/Variant.h"
#include "quarn/tools/optional"

namespace quarn::formats {

class Isotherms {
public:
    using Index = unsigned long;
    using IsothermData = image::isotherms::IsothermData;

    // Walks the active isotherms in increasing index order; the end is an iterator without an
    // index. Dereferencing or advancing the end throws std::logic_error "Value missing", and so
    // does dereferencing an index that no longer holds an active isotherm; advancing from such
    // an index moves on to the next active one.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = IsothermData;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = IsothermData;

        const_iterator(Isotherms const& owner, quarn::optional<Index> index) : owner_(&owner), index_(index) {}

        IsothermData operator*() const;
        const_iterator& operator++();
        quarn::optional<Index> index() const { return index_; }

        friend bool operator==(const_iterator const& lhs, const_iterator const& rhs) {
            return lhs.owner_ == rhs.owner_ && lhs.index_ == rhs.index_;
        }
        friend bool operator!=(const_iterator const& lhs, const_iterator const& rhs) { return !(lhs == rhs); }

    private:
        Isotherms const* owner_;
        quarn::optional<Index> index_;
    };

    virtual ~Isotherms();

    // The number of active isotherms.
    virtual std::size_t getCount() const = 0;
    virtual quarn::optional<Index> getFirst() const = 0;
    virtual quarn::optional<Index> getNext(Index index) const = 0;
    // Nothing (the frame id unchanged) when there is no active isotherm at the index.
    virtual void remove(Index index) = 0;
    // Takes the lowest free index; std::runtime_error "Failed to add an isotherm" when all are
    // in use.
    virtual Index add(IsothermData const& data) = 0;
    // Nothing when there is no active isotherm at the index.
    virtual void setData(Index index, IsothermData const& data) = 0;
    // Empty when there is no active isotherm at the index.
    virtual quarn::optional<IsothermData> getIsotherm(Index index) const = 0;
    virtual filterChain::FrameId getFrameId() const = 0;
    // The colour of a preset or an explicit colour.
    virtual Ycbcr toYcbCr(quarn::variant<image::isotherms::PresetColor, Ycbcr> const& color) const = 0;

    const_iterator begin() const { return const_iterator(*this, getFirst()); }
    const_iterator end() const { return const_iterator(*this, {}); }

protected:
    Isotherms() = default;
    Isotherms(Isotherms const&) = default;
    Isotherms& operator=(Isotherms const&) = default;
};

}  // namespace quarn::formats
