/*
 * Stepping and dereferencing for the isotherm iterator, which holds just an owner and an index and
 * asks the owner afresh at each step, so edits made during a walk show up in it.
 */
#include "core/formats/Isotherms.h"

#include <stdexcept>

namespace quarn::formats {

Isotherms::~Isotherms() = default;

Isotherms::IsothermData Isotherms::const_iterator::operator*() const {
    if (!index_) throw std::logic_error("Value missing");
    quarn::optional<IsothermData> data = owner_->getIsotherm(*index_);
    if (!data) throw std::logic_error("Value missing");
    return *data;
}

Isotherms::const_iterator& Isotherms::const_iterator::operator++() {
    if (!index_) throw std::logic_error("Value missing");
    index_ = owner_->getNext(*index_);
    return *this;
}

}  // namespace quarn::formats
