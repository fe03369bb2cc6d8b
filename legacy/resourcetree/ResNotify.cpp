/*
 * Packs a resource value into a fixed-size UDP datagram and, on the receiving side, waits for such
 * a datagram and unpacks it. EncodeNotification writes the header words of the chosen layout, then
 * the value cut to the remaining room, then zeros up to the full size. ResWaitForNotify opens and
 * binds the socket when the caller has none yet, waits, and hands the received bytes to
 * DecodeNotification. The caller keeps the descriptor and passes it in again for the next wait;
 * nothing here closes it.
 */
#include "legacy/resourcetree/ResNotify.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResValueCodec.h"

namespace VREX {
namespace ResWire {

namespace {

using Value = CResourceValue;

// The longest prefix of text that fits in room bytes and does not end inside a UTF-8 sequence.
std::size_t Utf8Prefix(const char* text, std::size_t length, std::size_t room) {
    if (length <= room) {
        return length;
    }
    std::size_t cut = room;
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would fall inside a sequence, so it moves back to the lead byte, which is then left out too.
    // With room 4 and the bytes 61 62 63 C3 A9 the cut goes from 4 to 3 and "abc" remains.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return cut;
}

}  // namespace

Bytes EncodeNotification(NotifyLayout layout, std::uint32_t kind, std::uint32_t subscriptionId,
                         std::uint32_t cause, const CResourceValue& value) {
    const std::size_t total = layout == NotifyLayout::basic ? kBasicDatagramSize : kExtendedDatagramSize;
    Bytes datagram;
    ByteWriter w(datagram);
    w.be32(kind);
    if (layout == NotifyLayout::basic) {
        w.be32(value.Type());
        w.be32(subscriptionId);
    } else {
        w.be32(kExtendedLayoutMark);
        w.be32(static_cast<std::uint32_t>(kExtendedDatagramSize));
        w.be32(value.Type());
        w.be32(cause);
        w.be32(subscriptionId);
    }
    // What the header words leave for the value: 512 - 12 = 500 bytes in the basic layout, 1020 -
    // 24 = 996 in the extended one.
    const std::size_t room = total - datagram.size();
    switch (value.Type()) {
    case Value::VALUE_TYPE_BOOL:
        w.be32(value.GetBool() ? 1u : 0u);
        break;
    case Value::VALUE_TYPE_INT32:
        w.be32(static_cast<std::uint32_t>(value.GetInt()));
        break;
    case Value::VALUE_TYPE_DOUBLE:
        w.beDouble(value.GetDouble());
        break;
    case Value::VALUE_TYPE_ASCII: {
        const char* text = value.GetAscii();
        w.bytes(text, Utf8Prefix(text, value.GetLength(), room - 1));
        w.u8(0);
        break;
    }
    case Value::VALUE_TYPE_UNICODE: {
        std::vector<unsigned short> units = WideAsUtf16(value);
        std::size_t keep = units.size();
        // Counted in 16-bit units, less one for the terminator: 500 bytes hold 249 units and a
        // zero, 996 bytes hold 497.
        const std::size_t fit = room / 2 - 1;
        if (keep > fit) {
            keep = fit;
            if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) {
                --keep;  // never split a surrogate pair
            }
        }
        units.resize(keep);
        w.utf16z(units);
        break;
    }
    default:
        break;
    }
    datagram.resize(total, 0);
    return datagram;
}

unsigned int DecodeNotification(const unsigned char* data, std::size_t size, std::uint32_t& subscriptionId,
                                CResourceValue& value) {
    if (data == nullptr || size < 12) {
        return ERR_BAD_DATA;
    }
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::size_t at = 0;
    // In the basic layout this word is the value type. Any word above 4096, not just the mark
    // 4098, selects the extended layout, whose length and cause words are skipped without a check.
    if (GetBe32(data + 4) <= kBasicLayoutLimit) {
        type = GetBe32(data + 4);
        id = GetBe32(data + 8);
        at = 12;
    } else {
        if (size < 24) {
            return ERR_BAD_DATA;
        }
        type = GetBe32(data + 12);
        id = GetBe32(data + 20);
        at = 24;
    }
    ByteReader r(data + at, size - at);
    switch (type) {
    case Value::VALUE_TYPE_BOOL:
    case Value::VALUE_TYPE_INT32: {
        std::uint32_t word = 0;
        if (!r.be32(word)) {
            return ERR_BAD_DATA;
        }
        if (type == Value::VALUE_TYPE_BOOL) {
            value = (word != 0);
        } else {
            value = static_cast<int>(word);
        }
        break;
    }
    case Value::VALUE_TYPE_DOUBLE: {
        double d = 0.0;
        if (!r.beDouble(d)) {
            return ERR_BAD_DATA;
        }
        value = d;
        break;
    }
    case Value::VALUE_TYPE_ASCII: {
        std::string text;
        if (!r.cstr(text)) {
            return ERR_BAD_DATA;
        }
        value = text.c_str();
        break;
    }
    case Value::VALUE_TYPE_UNICODE: {
        std::vector<unsigned short> units;
        if (!r.utf16z(units)) {
            return ERR_BAD_DATA;
        }
        units.push_back(0);
        value.SetType(Value::VALUE_TYPE_UNICODE);
        value.Set(units.data());
        break;
    }
    default:
        break;  // not a type a datagram carries: the value stays
    }
    // The id is set after every read that can fail, so that an error return leaves both outputs as
    // they were.
    subscriptionId = id;
    return ERR_OK;
}

}  // namespace ResWire

int ResWaitForNotify(int* sock, unsigned short port, unsigned int* subscriptionId, CResourceValue& value,
                     int wakeDescriptor) {
    if (*sock == -1) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (fd < 0) {
            return fd;
        }
        *sock = fd;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            return -1;
        }
    }
    // Without a wake descriptor there is no poll, and the wait takes place in recvfrom below.
    if (wakeDescriptor >= 0) {
        pollfd fds[2] = {{*sock, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        int ready;
        do {
            ready = ::poll(fds, 2, -1);
        } while (ready < 0 && errno == EINTR);
        // A wake descriptor that is not open (POLLNVAL) fails the wait as well.
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            *subscriptionId = 0xFFFFFFFFu;
            // The wake descriptor wins when both are ready; the datagram stays queued in the
            // socket for a later call.
            return 0;
        }
    }
    unsigned char datagram[ResWire::kDatagramSize];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t received;
    do {
        received = ::recvfrom(*sock, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender),
                              &senderLength);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return -1;
    }
    // The decoder changes nothing when the datagram is malformed.
    std::uint32_t id = 0;
    if (ResWire::DecodeNotification(datagram, static_cast<std::size_t>(received), id, value) != ERR_OK) {
        return ResWire::kResultUnexpectedReply;
    }
    CResourceValue::ORIGINATOR_T originator{};
    // The address stays in network byte order while the port is turned to host order. The thread
    // id is that of the receiving thread, as the datagram carries none. This also happens for a
    // value type that left the value itself unchanged.
    originator.address = sender.sin_addr.s_addr;
    originator.port = ntohs(sender.sin_port);
    originator.threadId = GetCurrentThreadId();
    value.SetOriginator(originator);
    *subscriptionId = id;
    return 0;
}

}  // namespace VREX
