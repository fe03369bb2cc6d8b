#pragma once
// The ids of a connection's resource-tree subscriptions. The camera echoes the id in every
// notification; the notification thread reads the id 0xFFFFFFFF as its own wake-up and ends, so
// no subscription is given that id, whatever the random base of the ids.

#include <cstdint>

namespace quarn::live::remote {

inline constexpr unsigned kWokenNotificationId = 0xFFFFFFFFu;

// Takes the next id (the low 32 bits of nextId) and advances nextId, passing over the wake-up id.
inline unsigned takeSubscriptionId(std::uint64_t& nextId) {
    if ((nextId & 0xFFFFFFFFu) == kWokenNotificationId) ++nextId;
    unsigned const id = static_cast<unsigned>(nextId & 0xFFFFFFFFu);
    ++nextId;
    return id;
}

}  // namespace quarn::live::remote
