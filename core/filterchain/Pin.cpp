/*
 * Links the ends of filters and carries objects across the links. Connecting compares the accepted
 * sets, then points both pins at each other, while each pin also remembers who points at it so
 * that its destruction can clear those pointers. A delivery goes from an output pin, under its
 * mutex, to the partner input pin, which calls into its filter; that filter may deliver again
 * before the first call returns. Results travel back along the same nested calls.
 */
#include "core/filterchain/Pin.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/filterchain/CreateUniqueLock.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "quarn/tools/ToOstreamString.h"

namespace quarn::filterChain {

namespace {

constexpr char forwardSignature[] =
    "void quarn::filterChain::InputPin::forwardOnInactiveFilterTo(quarn::filterChain::OutputPin *)";

// Whether two accepted sets agree: an empty set accepts anything.
template <typename E>
bool setsAgree(EnumFlags<E> a, EnumFlags<E> b) {
    // The sets are bit masks and one shared bit is enough: 0b0011 and 0b0110 share 0b0010 and
    // agree, while 0b0001 and 0b0110 share nothing.
    return a.empty() || b.empty() || (a.value() & b.value()) != 0;
}

template <typename E>
bool checkSets(Pin const& self, EnumFlags<E> mine, Pin const& other, EnumFlags<E> theirs) {
    if (setsAgree(mine, theirs)) return true;
    detail::logErrorLine(fmt::format("Could not connect pins {} ({}) and {} ({})", self.getName(),
                                     toOstreamString(mine), other.getName(), toOstreamString(theirs)));
    return false;
}

FilterResult outputPinDisconnected(Filter* filter) { return {make_error_code(errc::outputPinDisconnected), filter}; }

}  // namespace

struct Pin::Impl {
    bool active = true;
    std::string name;
    std::recursive_mutex* mutex = nullptr;
    // The pins whose partner is this pin; cleared when this pin goes.
    std::vector<Pin*> referrers;
};

Pin::Pin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes,
         EnumFlags<DataType> dataTypes)
    : Impl_(std::make_unique<Impl>()),
      filter_(filter),
      deviceTypes_(deviceTypes),
      pixelTypes_(pixelTypes),
      dataTypes_(dataTypes) {
    // Checked before the assignment below, since a std::string must not be given a null pointer.
    if (name == nullptr) throw std::invalid_argument("Pin name is nullptr");
    Impl_->name = name;
}

Pin::Pin(char const* name, Filter* filter, StreamType const& streamType)
    : Pin(name, filter, streamType.deviceTypes, streamType.pixelTypes, streamType.dataTypes) {}

// Leaves the partner's referrer list first, then clears the pins that point here. Their connected_
// is written directly, because setConnected would erase from the very list this loop walks.
Pin::~Pin() {
    setConnected(nullptr);
    for (Pin* referrer : Impl_->referrers) referrer->connected_ = nullptr;
}

// Keeps one rule: a pin stands in another pin's referrers exactly once while its connected_ points
// there, and not otherwise. The early return preserves this, as repeating a connection would add a
// second entry.
void Pin::setConnected(Pin* other) {
    if (connected_ == other) return;
    if (connected_ != nullptr) {
        auto& referrers = connected_->Impl_->referrers;
        auto const self = std::find(referrers.begin(), referrers.end(), this);
        if (self != referrers.end()) referrers.erase(self);
    }
    connected_ = other;
    if (other != nullptr) other->Impl_->referrers.push_back(this);
}

bool Pin::checkConnect(Pin const& other) const {
    return checkSets(*this, deviceTypes_, other, other.deviceTypes_) &&
           checkSets(*this, pixelTypes_, other, other.pixelTypes_) &&
           checkSets(*this, dataTypes_, other, other.dataTypes_);
}

FilterResult Pin::waitForFinish() {
    if (connected_ != nullptr && connected_->filter_ != nullptr) {
        FilterResult result = connected_->filter_->waitForFinish();
        if (!isSuccess(result)) return result;
    }
    if (filter_ != nullptr) return filter_->waitForFinish();
    return {};
}

char const* Pin::getName() const { return Impl_->name.c_str(); }

bool Pin::isActive() const { return Impl_->active; }

void Pin::setActive(bool active) { Impl_->active = active; }

std::recursive_mutex* Pin::getMutext() const { return Impl_->mutex; }

void Pin::setMutext(std::recursive_mutex* mutex) { Impl_->mutex = mutex; }

bool Pin::isAvailable() const { return isActive() && connected_ != nullptr && connected_->isActive(); }

// Both checks run before either pin changes, so a refused connection leaves the earlier partners
// in place. checkConnect is virtual, so the two directions may answer differently.
bool Pin::connect(Pin* other) {
    if (other == nullptr) return false;
    if (!checkConnect(*other) || !other->checkConnect(*this)) return false;
    setConnected(other);
    other->setConnected(this);
    return true;
}

// Unlike connect, this compares no accepted sets.
bool Pin::receiveConnection(Pin* other) {
    if (other == nullptr) return false;
    setConnected(other);
    return true;
}

void Pin::disconnect() { setConnected(nullptr); }

InputPin* Pin::getConnectedInput() const { return dynamic_cast<InputPin*>(connected_); }

namespace {

// receive and receiveInline: the filter's std::system_error becomes a result naming it.
template <typename Run>
FilterResult catchSystemError(Filter* filter, Run&& run) {
    // Only std::system_error and types derived from it become results; another exception, such as
    // std::logic_error, passes through to whoever delivered the object.
    try {
        return run();
    } catch (std::system_error const& error) {
        return {error.code(), filter};
    }
}

}  // namespace

FilterResult InputPin::receive(Object const& object) {
    if (!isActive()) return {};
    Filter* const filter = getFilter();
    // With passthrough on, the object leaves through the target output pin as if this filter were
    // not in the chain. Without passthrough, an inactive filter still gets its update call.
    if (passthrough_ && !filter->isActive()) {
        return forwardTarget_ != nullptr ? forwardTarget_->deliver(object) : FilterResult{};
    }
    return catchSystemError(filter, [&] { return filter->update(object, *this); });
}

FilterResult InputPin::receiveInline(Object& object) {
    if (!isActive()) return {};
    Filter* const filter = getFilter();
    if (passthrough_ && !filter->isActive()) {
        return forwardTarget_ != nullptr ? forwardTarget_->deliverInline(object) : FilterResult{};
    }
    return catchSystemError(filter, [&] { return filter->updateInline(object, *this); });
}

bool InputPin::connect(OutputPin& output) { return Pin::connect(&output); }

void InputPin::forwardOnInactiveFilterTo(OutputPin* target) {
    // All the checks come before the two assignments, so a refused call leaves passthrough as it
    // was.
    if (passthrough_) {
        detail::logAndThrow<std::logic_error>(forwardSignature,
                                              fmt::format("Pin \"{}\" has already enabled passthrough", getName()));
    }
    if (target != nullptr && target->getFilter() != getFilter()) {
        detail::logAndThrow<std::invalid_argument>(forwardSignature,
                                                   "Target pin and forwarding pin must belong to the same filter");
    }
    if (target != nullptr && !checkConnect(*target)) {
        detail::logAndThrow<std::invalid_argument>(forwardSignature, "Incompatible pins");
    }
    // Set for a null target too: dropping counts as enabled, and a second call is then refused.
    passthrough_ = true;
    forwardTarget_ = target;
}

FilterResult OutputPin::deliver(Object const& object) {
    if (!isActive()) return {};
    InputPin* const input = getConnectedInput();
    // Comes after the activity test, so an inactive pin without a partner reports success rather
    // than this error.
    if (input == nullptr) return outputPinDisconnected(getFilter());
    // Held until receive returns, which covers all deliveries nested inside it. The mutex is
    // recursive, so output pins further down that share it can lock it again on the same thread.
    auto const lock = createUniqueLock(getMutext());
    return input->receive(object);
}

FilterResult OutputPin::deliverInline(Object& object) {
    if (!isActive()) return {};
    InputPin* const input = getConnectedInput();
    if (input == nullptr) return outputPinDisconnected(getFilter());
    auto const lock = createUniqueLock(getMutext());
    return input->receiveInline(object);
}

bool OutputPin::connect(InputPin& input) { return Pin::connect(&input); }

}  // namespace quarn::filterChain
