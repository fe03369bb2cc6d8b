#pragma once
// UDP notification datagrams of the resource-tree protocol and their receiver.
//
// A server node tells a UDP subscriber about a change with one datagram in one of two layouts,
// told apart by the second 32-bit word: the basic layout (512 bytes: kind, value type,
// subscription id, value) and the extended layout (1020 bytes: kind, the mark 4098, the length
// 1020, value type, cause, subscription id, value). All words are big-endian; texts are
// zero-terminated, wide texts as UTF-16 in native order.

#include <cstddef>
#include <cstdint>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {

namespace ResWire {

inline constexpr std::size_t kBasicDatagramSize = 512;
inline constexpr std::size_t kExtendedDatagramSize = 1020;
inline constexpr std::uint32_t kExtendedLayoutMark = 4098;
// A second word above this marks the extended layout.
inline constexpr std::uint32_t kBasicLayoutLimit = 4096;

enum class NotifyLayout { basic, extended };

// Builds a datagram for a bool, int32, double, narrow or wide text value (any other type is
// sent as its type word without value bytes). A text longer than the datagram's room is cut at
// a character boundary and keeps its terminator.
Bytes EncodeNotification(NotifyLayout layout, std::uint32_t kind, std::uint32_t subscriptionId,
                         std::uint32_t cause, const CResourceValue& value);

// Reads a datagram: the subscription id and, for types 1 to 4 and 7, the value. Other types
// leave the value as it was. ERR_BAD_DATA for a datagram too short for its layout or its value
// (nothing is changed then).
unsigned int DecodeNotification(const unsigned char* data, std::size_t size, std::uint32_t& subscriptionId,
                                CResourceValue& value);

}  // namespace ResWire

// Waits for one notification datagram on the UDP socket *socket, opening it and binding it to
// port first when *socket is -1. With wakeDescriptor >= 0 the wait also ends when that
// descriptor becomes readable: then *subscriptionId is 0xFFFFFFFF and no datagram is read.
// Returns 0; the negative result of a failing socket(); -1 when binding or receiving fails;
// -103 for a datagram that does not hold what its layout says (the outputs stay untouched).
int ResWaitForNotify(int* socket, unsigned short port, unsigned int* subscriptionId, CResourceValue& value,
                     int wakeDescriptor);

}  // namespace VREX
