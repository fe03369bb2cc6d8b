#include "core/image/isotherms/Isotherms.h"

#include <stdexcept>

#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Isotherms.h"

namespace quarn::image::isotherms {

IsothermData Isotherms::const_iterator::operator*() const {
    if (!index_) throw std::logic_error("Value missing");
    quarn::optional<IsothermData> data = owner_->store().getIsotherm(*index_);
    if (!data) throw std::logic_error("Consuming finished iterator");
    return *data;
}

Isotherms::const_iterator& Isotherms::const_iterator::operator++() {
    if (!index_) throw std::logic_error("Value missing");
    index_ = owner_->store().getNext(*index_);
    return *this;
}

Isotherms::const_iterator Isotherms::const_iterator::operator++(int) {
    const_iterator old = *this;
    ++*this;
    return old;
}

Isotherms::Isotherms(formats::Frame& frame) : frame_(frame) { store(); }

Isotherms::~Isotherms() = default;

std::unique_ptr<Isotherms> Isotherms::create(formats::Frame& frame) {
    try {
        return std::make_unique<Isotherms>(frame);
    } catch (...) {
        return nullptr;
    }
}

formats::Isotherms& Isotherms::store() const {
    formats::Isotherms* isotherms = frame_.getIsotherms();
    if (isotherms == nullptr) throw std::logic_error("Isotherms are missing");
    return *isotherms;
}

std::size_t Isotherms::size() const { return store().getCount(); }

bool Isotherms::empty() const { return size() == 0; }

Isotherms::const_iterator Isotherms::begin() const { return const_iterator(*this, store().getFirst()); }

namespace {

// A limit as the store keeps it: the store holds raw signals and reads them back through the
// image's conversion, so a limit is compared after the same round trip. A limit read back is off
// by up to half a signal step, which for some limits is more than 0.01 K; compared with it alone
// those isotherms would never be found again, and setting one twice would add a second. So
// limits that read back alike (those on one signal, and those clipped to one end of the range)
// name the same isotherm.
// The store keeps no state of its own: it reads the conversion's state back (valid inside the
// measuring range, clipped outside it). A valid limit takes that state, as the limit set is kept
// clipped and is still the one set; any other state is the caller's and must match the stored
// one, so a limit without a valid value never stands for a valid isotherm.
// Without a temperature conversion every limit is kept as the same signal and reads back as 0 K
// without a valid value: the store cannot tell such limits apart, and those of one kind name
// one isotherm.
ThermalValue storedIsothermLimit(formats::BasicData const* basic, ThermalValue const& limit) {
    if (basic == nullptr) return limit;
    ThermalValue stored = basic->imageToTemp(basic->tempToImage(limit));
    if (limit.state != 1) stored.state = limit.state;
    return stored;
}

Condition storedIsothermCondition(formats::BasicData const* basic, Condition const& condition) {
    if (quarn::holds_alternative<isothermTypes::Above>(condition)) {
        return isothermTypes::Above{storedIsothermLimit(basic, quarn::get<isothermTypes::Above>(condition).threshold)};
    }
    if (quarn::holds_alternative<isothermTypes::Below>(condition)) {
        return isothermTypes::Below{storedIsothermLimit(basic, quarn::get<isothermTypes::Below>(condition).threshold)};
    }
    if (quarn::holds_alternative<isothermTypes::Interval>(condition)) {
        auto const& interval = quarn::get<isothermTypes::Interval>(condition);
        return isothermTypes::Interval{storedIsothermLimit(basic, interval.low), storedIsothermLimit(basic, interval.high)};
    }
    return condition;
}

}  // namespace

quarn::optional<Isotherms::Index> Isotherms::find(Condition const& condition) const {
    formats::Isotherms const& isotherms = store();
    Condition const wanted = storedIsothermCondition(static_cast<formats::Frame const&>(frame_).getBasicData(), condition);
    for (quarn::optional<Index> index = isotherms.getFirst(); index; index = isotherms.getNext(*index)) {
        quarn::optional<IsothermData> data = isotherms.getIsotherm(*index);
        if (data && (std::get<0>(*data) == condition || std::get<0>(*data) == wanted)) return index;
    }
    return {};
}

quarn::optional<Fill> Isotherms::get(Condition const& condition) const {
    quarn::optional<Index> const index = find(condition);
    if (!index) return {};
    quarn::optional<IsothermData> data = store().getIsotherm(*index);
    if (!data) return {};
    return std::get<1>(*data);
}

void Isotherms::set(Condition const& condition, Fill const& fill) {
    if (quarn::optional<Index> const index = find(condition)) {
        store().setData(*index, IsothermData{condition, fill});
    } else {
        store().add(IsothermData{condition, fill});
    }
}

void Isotherms::remove(Condition const& condition) {
    if (quarn::optional<Index> const index = find(condition)) store().remove(*index);
}

void Isotherms::clear() {
    formats::Isotherms& isotherms = store();
    quarn::optional<Index> index = isotherms.getFirst();
    while (index) {
        isotherms.remove(*index);
        index = isotherms.getNext(*index);
    }
}

Ycbcr Isotherms::toYcbCr(quarn::variant<PresetColor, Ycbcr> const& color) const { return store().toYcbCr(color); }

}  // namespace quarn::image::isotherms
