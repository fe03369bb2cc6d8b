/*
 * Checks the change-notification datagrams in both directions, then the call that waits for them
 * on a UDP socket. The codec tests build datagrams with EncodeNotification or by hand, decode
 * them, and compare bytes, subscription id and value. The wait tests run over loopback with real
 * sockets: a first call on a descriptor of -1 opens the receiver, a helper looks up its port, and
 * a second socket sends to that port. A pipe with an unread byte stands in for the wake signal, so
 * a wait can be ended without any datagram.
 */
#include "legacy/resourcetree/ResNotify.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/ResFrame.h"
#include "tests/legacy/resourcetree/WireTestBytes.h"

namespace VREX {
namespace ResWire {
namespace {

using wiretest::B;
using wiretest::Hex;
using V = CResourceValue;

// Copies the first bytes of a datagram, so a test can compare the head without the zero fill
// behind it. The count must not exceed the size, because the iterators are not checked.
Bytes Head(const Bytes& datagram, std::size_t count) { return Bytes(datagram.begin(), datagram.begin() + count); }

// The basic layout is three big-endian words (first argument, value type, id) with the value at
// offset 12. The extended one has six: the first argument, 0x1002, the datagram size (0x03FC =
// 1020), the type, the fourth argument and the id, with the value at offset 24. Both are sent at
// full size however short the value is.
TEST(ResNotify, DatagramLayouts) {
    const Bytes basic = EncodeNotification(NotifyLayout::basic, 1, 77, 0, V(-2));
    ASSERT_EQ(basic.size(), 512u);
    EXPECT_EQ(Hex(Head(basic, 17)), Hex(B({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 77, 0xFF, 0xFF, 0xFF, 0xFE, 0})));

    const Bytes extended = EncodeNotification(NotifyLayout::extended, 9, 5, 2, V("hi"));
    ASSERT_EQ(extended.size(), 1020u);
    EXPECT_EQ(Hex(Head(extended, 28)), Hex(B({0, 0, 0, 9, 0, 0, 0x10, 0x02, 0, 0, 0x03, 0xFC, 0, 0, 0, 4, 0, 0, 0, 2,
                                             0, 0, 0, 5, "hi", 0, 0})));

    struct Case {
        const char* name;
        V value;
    };
    const Case cases[] = {{"bool", V(true)}, {"int32", V(123)}, {"double", V(2.5)}, {"narrow", V("text")},
                          {"wide", V(L"w\u00e9")}};
    for (const auto& c : cases) {
        for (auto layout : {NotifyLayout::basic, NotifyLayout::extended}) {
            SCOPED_TRACE(c.name);
            const Bytes datagram = EncodeNotification(layout, 1, 31, 0, c.value);
            std::uint32_t id = 0;
            V decoded;
            ASSERT_EQ(DecodeNotification(datagram.data(), datagram.size(), id, decoded), ERR_OK);
            EXPECT_EQ(id, 31u);
            EXPECT_EQ(decoded.Compare(c.value), 0u);
        }
    }
}

// A wide text with lone UTF-16 surrogates, as a peer may send it, goes on unchanged.
TEST(ResNotify, WideTextsWithLoneSurrogatesAreRelayedUnchanged) {
    // The last unit, 0xDBFF, is a high surrogate with only the closing zero after it, so it has no
    // partner. A conversion that repaired or dropped it would change the bytes compared below.
    const std::vector<unsigned short> units = {0x61, 0xD800, 0xDC00, 0xDBFF};  // the middle two are a pair
    for (auto layout : {NotifyLayout::basic, NotifyLayout::extended}) {
        const Bytes sent = EncodeNotification(layout, 1, 31, 0, V(L"x"));
        // The same datagram with the units in place of "x".
        Bytes datagram = sent;
        const std::size_t textAt = layout == NotifyLayout::basic ? 12 : 24;
        // Runs one step past the last unit to write the closing zero. The five units take 10 bytes
        // where "x" and its zero took 4; the bytes after them are still the zero fill, so the
        // whole datagram can be compared.
        for (std::size_t i = 0; i <= units.size(); ++i) {
            const unsigned short unit = i < units.size() ? units[i] : 0;
            // Copied as bytes because the text is addressed by byte offset in the buffer. The
            // units go in with the host's byte order, unlike the big-endian words of the head.
            std::memcpy(&datagram[textAt + 2 * i], &unit, 2);
        }
        std::uint32_t id = 0;
        V decoded;
        ASSERT_EQ(DecodeNotification(datagram.data(), datagram.size(), id, decoded), ERR_OK);
        EXPECT_EQ(Hex(EncodeNotification(layout, 1, 31, 0, decoded)), Hex(datagram));
    }
}

// One buffer carries a different id for each reading: 11 at offset 8 for the basic layout, 22 at
// offset 20 for the extended one. The id that comes out therefore tells which layout was chosen.
TEST(ResNotify, SecondWordChoosesTheLayout) {
    // 4096 is still the basic layout (an unknown type leaves the value), 4097 the extended one.
    Bytes datagram(40, 0);
    PutBe32(datagram.data() + 4, 4096);
    PutBe32(datagram.data() + 8, 11);
    PutBe32(datagram.data() + 12, 2);
    PutBe32(datagram.data() + 20, 22);
    PutBe32(datagram.data() + 24, 99);
    std::uint32_t id = 0;
    V value(7);
    ASSERT_EQ(DecodeNotification(datagram.data(), datagram.size(), id, value), ERR_OK);
    EXPECT_EQ(id, 11u);
    EXPECT_EQ(value.GetInt(), 7);
    PutBe32(datagram.data() + 4, 4097);
    ASSERT_EQ(DecodeNotification(datagram.data(), datagram.size(), id, value), ERR_OK);
    EXPECT_EQ(id, 22u);
    EXPECT_EQ(value.GetInt(), 99);
    // A bool is any non-zero word.
    const Bytes boolWord = B({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 1, 0});
    // The word is 0x00000100, whose lowest byte is zero, so a decoder that looked at the last byte
    // alone would give false here.
    ASSERT_EQ(DecodeNotification(boolWord.data(), boolWord.size(), id, value), ERR_OK);
    EXPECT_TRUE(value.GetBool());
}

TEST(ResNotify, MalformedDatagramsChangeNothing) {
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // The second case has 16 bytes: enough for the 12-byte basic head, but its second word 0x1002
    // selects the extended layout, which needs 24 bytes before the value.
    const Case cases[] = {
        {"shorter than the basic head", B({0, 0, 0, 1, 0, 0, 0, 2, 0, 0})},
        {"shorter than the extended head", B({0, 0, 0, 1, 0, 0, 0x10, 0x02, 0, 0, 0x03, 0xFC, 0, 0, 0, 2})},
        {"int32 cut short", B({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0})},
        {"double cut short", B({0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 5, 0x3F, 0xF0})},
        {"text without zero", B({0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 5, "abc"})},
        {"wide text without zero", B({0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 5, 0x61, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id and the value start with recognisable contents, so a decoder that stored the id
        // before it found the value cut short would be caught.
        std::uint32_t id = 1234;
        V value(42);
        EXPECT_EQ(DecodeNotification(c.datagram.data(), c.datagram.size(), id, value), ERR_BAD_DATA);
        EXPECT_EQ(id, 1234u);
        EXPECT_EQ(value.GetInt(), 42);
    }
}

TEST(ResNotify, LongTextsAreCutToTheDatagram) {
    const std::string longText(2000, 'x');
    const Bytes basic = EncodeNotification(NotifyLayout::basic, 1, 1, 0, V(longText.c_str()));
    ASSERT_EQ(basic.size(), 512u);
    std::uint32_t id = 0;
    V value;
    ASSERT_EQ(DecodeNotification(basic.data(), basic.size(), id, value), ERR_OK);
    // The 12-byte head and the closing zero leave 499 characters of the 512 bytes.
    EXPECT_EQ(value.GetLength(), 512u - 12u - 1u);
    // A multi-byte character is never split.
    const std::string accented = std::string(498, 'a') + "\xC3\xA9";
    // 498 letters and a two-byte character make 500 bytes, one more than the 499 that fit. Cutting
    // at 499 would keep half of the character, so the text must end at 498.
    const Bytes cut = EncodeNotification(NotifyLayout::basic, 1, 1, 0, V(accented.c_str()));
    ASSERT_EQ(DecodeNotification(cut.data(), cut.size(), id, value), ERR_OK);
    EXPECT_EQ(std::string(value.GetAscii()), std::string(498, 'a'));
}

// A UDP socket owned by the test.
class UdpSocket {
public:
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    // Takes over a descriptor opened elsewhere, here the one the wait call created, and closes it
    // at the end of the scope even when an ASSERT leaves the test early.
    explicit UdpSocket(int fd) : fd_(fd) {}
    ~UdpSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The wake signal of the wait tests. Nothing here reads the pipe, so one written byte keeps its
// read end readable for every later call.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds_[0]; }
    void wake() { EXPECT_EQ(::write(fds_[1], "w", 1), 1); }

private:
    int fds_[2];
};

std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// ASSERT_EQ needs a function returning void, and on failure it leaves this helper but not the test
// that called it.
void SendTo(const UdpSocket& sender, std::uint16_t port, const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(::sendto(sender.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
}

TEST(ResNotify, WaitForNotifyReceivesOverLoopbackAndWakesFirst) {
    Pipe wake;
    wake.wake();
    // A negative descriptor asks the wait call to open a socket and store it here; later calls
    // pass the same variable and reuse that socket.
    int receiver = -1;
    unsigned int id = 0;
    V value(0);
    // The first call opens the socket on a port the system chooses; the readable wake
    // descriptor ends it without reading.
    ASSERT_EQ(ResWaitForNotify(&receiver, 0, &id, value, wake.readEnd()), 0);
    ASSERT_GE(receiver, 0);
    const UdpSocket owned(receiver);  // closed by the test
    EXPECT_EQ(id, 0xFFFFFFFFu);

    UdpSocket sender;
    SendTo(sender, LocalPort(receiver), EncodeNotification(NotifyLayout::extended, 1, 4711, 0, V(99)));
    // Even with a datagram waiting, a readable wake descriptor wins.
    id = 0;
    ASSERT_EQ(ResWaitForNotify(&receiver, 0, &id, value, wake.readEnd()), 0);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(value.GetInt(), 0);

    // The originator becomes the sender and the receiving thread, whatever it was before.
    value.SetOriginator({0, 0, GetCurrentThreadId() + 1});
    // With -1 there is no wake descriptor and the call waits for data alone. It does not hang
    // because the datagram sent above is still queued.
    ASSERT_EQ(ResWaitForNotify(&receiver, 0, &id, value, -1), 0);
    EXPECT_EQ(id, 4711u);
    EXPECT_EQ(value.GetInt(), 99);
    V::ORIGINATOR_T originator{};
    value.GetOriginator(originator);
    EXPECT_EQ(originator.address, htonl(INADDR_LOOPBACK));
    // The sender was never bound explicitly; the system gave it a port at its first send, so the
    // port can be looked up only after SendTo. The address is compared in network byte order, the
    // port in host order.
    EXPECT_EQ(originator.port, LocalPort(sender.fd()));
    EXPECT_EQ(originator.threadId, GetCurrentThreadId());

    // A malformed datagram is reported and changes nothing.
    SendTo(sender, LocalPort(receiver), B({0, 0, 0, 1, 0, 0}));
    id = 5;
    EXPECT_EQ(ResWaitForNotify(&receiver, 0, &id, value, -1), kResultUnexpectedReply);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(value.GetInt(), 99);
}

// A wake descriptor that is no longer open fails the wait: the call must not block reading.
TEST(ResNotify, WaitForNotifyTreatsAClosedWakeDescriptorAsAFailedWait) {
    Pipe wake;
    wake.wake();
    int receiver = -1;
    unsigned int id = 0;
    V value(0);
    ASSERT_EQ(ResWaitForNotify(&receiver, 0, &id, value, wake.readEnd()), 0);
    ASSERT_GE(receiver, 0);
    const UdpSocket owned(receiver);
    int closed[2];
    // Opened just to obtain a descriptor number that is surely closed afterwards. Nothing may open
    // a descriptor between the closes and the wait, or the system could hand out the same number
    // again.
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    ::close(closed[1]);
    id = 0;
    ASSERT_EQ(ResWaitForNotify(&receiver, 0, &id, value, closed[0]), 0);
    EXPECT_EQ(id, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace ResWire
}  // namespace VREX
