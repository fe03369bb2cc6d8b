/*
 * Keeps one read view, bytes_, over memory that is either the object's own vector or the caller's.
 * Copying and moving must leave that view on the right memory, which is why these members are
 * written by hand.
 */
#include "core/filterchain/BinaryDataObject.h"

#include <utility>

namespace quarn::filterChain {

BinaryDataObject::BinaryDataObject(std::vector<std::uint8_t>&& bytes) : ownedBytes_(std::move(bytes)) {
    bytes_ = ownedBytes_;
    updateTimeStamp();
}

BinaryDataObject::BinaryDataObject(Attached, quarn::span<std::uint8_t const> bytes) : bytes_(bytes) {
    updateTimeStamp();
}

BinaryDataObject BinaryDataObject::attachTo(quarn::span<std::uint8_t const> bytes) {
    return BinaryDataObject(Attached{}, bytes);
}

// The copied vector has a new address, so the view is set from it and not from other.
BinaryDataObject::BinaryDataObject(BinaryDataObject const& other) : Object(other), ownedBytes_(other.ownedBytes_) {
    bytes_ = ownedBytes_;
}

BinaryDataObject& BinaryDataObject::operator=(BinaryDataObject const& other) {
    Object::operator=(other);
    if (this != &other) ownedBytes_ = other.ownedBytes_;
    bytes_ = ownedBytes_;
    return *this;
}

// A moved vector keeps its heap block, so the source's view stays valid here, for owned and
// attached bytes alike.
BinaryDataObject::BinaryDataObject(BinaryDataObject&& other) noexcept
    : Object(other), ownedBytes_(std::move(other.ownedBytes_)), bytes_(other.bytes_) {
    other.bytes_ = {};
}

BinaryDataObject& BinaryDataObject::operator=(BinaryDataObject&& other) noexcept {
    if (this == &other) return *this;
    Object::operator=(other);
    ownedBytes_ = std::move(other.ownedBytes_);
    bytes_ = other.bytes_;
    other.bytes_ = {};
    return *this;
}

BinaryDataObject::~BinaryDataObject() = default;

}  // namespace quarn::filterChain
