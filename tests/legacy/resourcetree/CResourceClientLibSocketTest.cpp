/*
 * Drives the socket transport against peers on the loopback interface and pins down the status
 * codes, the waiting times and the descriptor state a caller sees. Typically a test starts a peer
 * with one fixed behaviour, builds a transport on its port, calls Open, and only then sends,
 * receives or flushes. Limits reach the transport in two ways, set on the socket through
 * ResSetTimeout or carried by the communication value of a single call, and the tests combine
 * them. Where time is measured, the lower bound is close to the expected wait and the upper one is
 * loose, so a slow machine does not fail the test. One test goes below the transport and checks
 * what its wait function hands to the kernel.
 */
#include "legacy/resourcetree/CResourceClientLibSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/detail/ClientSocket.h"
#include "tests/support/BlockedThread.h"
#include "tests/legacy/resourcetree/TransportTestPeers.h"

namespace VREX {
namespace {

using testing_peers::LoopbackServer;
using Clock = std::chrono::steady_clock;

// A time-out of 0 stands for a call without a limit of its own; other values are milliseconds.
constexpr ResCommType Tcp(unsigned timeout = 0) {
    return ResCommType{ResCommType::KIND_TCP, timeout, 6};
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Receives exactly size bytes (the stream may split them).
std::string ReceiveExactly(CResourceClientLibSocket& transport, ResCommType comm, std::size_t size) {
    std::string received;
    char buffer[256];
    while (received.size() < size) {
        // Asks for a full buffer, not for the bytes still missing, so the result can be longer
        // than size when the peer has sent more. Callers that compare the whole string therefore
        // also notice surplus bytes.
        const int done = transport.ResRecv(comm, buffer, static_cast<int>(sizeof buffer));
        // Both the end of the stream (0) and an error (negative) must leave the loop, or it would
        // spin on a closed connection. ADD_FAILURE is used because the ASSERT macros cannot return
        // from a function with a result.
        if (done <= 0) {
            ADD_FAILURE() << "receive returned " << done;
            break;
        }
        received.append(buffer, static_cast<std::size_t>(done));
    }
    return received;
}

TEST(CResourceClientLibSocket, RoundTripThroughEchoServer) {
    LoopbackServer server(LoopbackServer::Mode::echo);
    struct Case { const char* host; unsigned timeout; };
    const Case cases[] = {{"127.0.0.1", 0}, {"localhost", 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " time-out " + std::to_string(c.timeout));
        CResourceClientLibSocket transport(c.host, server.port());
        ASSERT_EQ(transport.Open(), 0u);
        EXPECT_GE(transport.TmpGetSocket(), 0);
        // Untimed calls still get a generous limit on the socket, so that a broken peer cannot hang the test.
        ASSERT_EQ(transport.ResSetTimeout(c.timeout != 0 ? c.timeout : 20000), 0);
        char request[] = "hello, server";
        // 13 is the length of the text without its terminating zero, which is not sent.
        EXPECT_EQ(transport.ResSend(Tcp(c.timeout), request, 13), 13);
        EXPECT_EQ(ReceiveExactly(transport, Tcp(c.timeout), 13), "hello, server");
        EXPECT_EQ(transport.Close(), 0);
        EXPECT_EQ(transport.TmpGetSocket(), -1);
    }
}

TEST(CResourceClientLibSocket, OpenFailsOnUnknownHostRefusedConnectionAndOverlongHost) {
    const std::string overlong(140, 'h');
    // A label longer than 63 characters cannot be looked up: the resolver refuses it without asking a server.
    const std::string unresolvable = std::string(100, 'x') + ".invalid";
    struct Case { std::string host; unsigned short port; int expected; };
    const Case cases[] = {
        {unresolvable, 22136, -102},
        {"127.0.0.1", testing_peers::ClosedPort(), -1},   // refused: never reported as connected
        {overlong, 22136, -102},                           // never connects to a cut name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        CResourceClientLibSocket transport(c.host.c_str(), c.port);
        // Failures are negative codes carried in an unsigned status: -102 reads as 4294967194
        // until the cast to int brings it back.
        EXPECT_EQ(static_cast<int>(transport.Open()), c.expected);
        EXPECT_EQ(transport.TmpGetSocket(), -1);
        // Checked for the 140-character host above all: the stored name has to leave room for its
        // terminator.
        EXPECT_LT(std::strlen(transport.GetHost()), CResourceClientLib::HOST_SIZE);
    }
}

// A transport of its own that sees how Open switches the socket, and can refuse one switch.
class SwitchWatchingSocket : public CResourceClientLibSocket {
public:
    using CResourceClientLibSocket::CResourceClientLibSocket;
    // The argument is recorded before it is refused, so a failing switch shows up in the list too.
    // The -7 is a value of this test's own, which lets the caller see that Open passes on the
    // override's status.
    int SetSocketBlocking(int blocking) override {
        switches.push_back(blocking);
        return blocking == refused ? -7 : CResourceClientLibSocket::SetSocketBlocking(blocking);
    }
    std::vector<int> switches;
    // The default -1 equals neither 0 nor 1, the arguments Open uses, so no switch is refused.
    int refused = -1;  // the argument whose switch fails
};

TEST(CResourceClientLibSocket, OpenSwitchesTheSocketThroughSetSocketBlockingAndStopsAtItsFailure) {
    LoopbackServer server(LoopbackServer::Mode::echo);
    struct Case { int refused; int expected; };
    const Case cases[] = {{-1, 0}, {0, -7}, {1, -7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("refused switch " + std::to_string(c.refused));
        SwitchWatchingSocket transport("127.0.0.1", server.port());
        transport.refused = c.refused;
        EXPECT_EQ(static_cast<int>(transport.Open()), c.expected);
        // Non-blocking for the connect, blocking again after it; nothing after a failed switch.
        const std::vector<int> expected = c.refused == 0 ? std::vector<int>{0} : std::vector<int>{0, 1};
        EXPECT_EQ(transport.switches, expected);
        // A descriptor may be held exactly when Open succeeded; after a refused switch none is
        // left.
        EXPECT_EQ(transport.TmpGetSocket() >= 0, c.expected == 0);
    }
}

// The descriptors this process has open.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(CResourceClientLibSocket, ConnectThatIsNeverAnsweredGivesUpAfterFiveSecondsAndClosesTheSocket) {
    testing_peers::UnansweredPort server;
    CResourceClientLibSocket transport("127.0.0.1", server.port());
    // Counted after the peer and the transport exist, so that a difference later can only come
    // from Open.
    const std::size_t descriptors = OpenDescriptors();
    const auto start = Clock::now();
    EXPECT_EQ(static_cast<int>(transport.Open()), -1);
    const auto elapsed = MillisecondsSince(start);
    // Slightly under the five seconds, to allow for timer and rounding differences.
    EXPECT_GE(elapsed, 4900);
    EXPECT_LT(elapsed, 60000);  // a hang guard
    EXPECT_EQ(transport.TmpGetSocket(), -1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(CResourceClientLibSocket, ReceiveOnSilentPeerTimesOut) {
    // With the socket's own time-out the receive gives up after it and one more wait; without it the time-out of
    // the communication value still bounds the wait.
    struct Case { bool socketTimeout; };
    for (const auto& c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.socketTimeout ? "socket time-out set" : "socket time-out not set");
        LoopbackServer server(LoopbackServer::Mode::silent);
        CResourceClientLibSocket transport("127.0.0.1", server.port());
        ASSERT_EQ(transport.Open(), 0u);
        if (c.socketTimeout) {
            ASSERT_EQ(transport.ResSetTimeout(200), 0);
        }
        char buffer[16];
        const auto start = Clock::now();
        EXPECT_EQ(transport.ResRecv(Tcp(200), buffer, sizeof buffer), -106);
        const auto elapsed = MillisecondsSince(start);
        // Two waits of 200 ms make 400 ms, less 20 ms of slack. Giving up after a single wait
        // would end near 200 and fail here.
        EXPECT_GE(elapsed, 380);
        EXPECT_LT(elapsed, 20000);  // a hang guard
    }
}

// The time-out poll was handed by a thread that waits in it, read from the kernel's record of the call.
int PollTimeoutOf(pid_t tid) {
    std::ifstream record("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string fds, count, timeout;
    // The call's number comes first in decimal, followed by its arguments in hexadecimal, which is
    // why those are read as text.
    record >> number >> fds >> count >> timeout;
    EXPECT_EQ(number, SYS_poll);
    // The record shows a whole register, of which the int is the low 32 bits. Cutting it first
    // keeps the sign: 7fffffff gives INT_MAX, while ffffffff would give -1.
    return static_cast<int>(static_cast<std::uint32_t>(std::stoull(timeout, nullptr, 16)));
}

TEST(CResourceClientLibSocket, AWaitBeyondPollsRangeStaysBoundedAndEndsWhenTheSocketIsReady) {
    // poll takes its time-out as an int: a limit of 2^31 ms or more must not reach it as a negative (unlimited) one.
    for (unsigned limit : {0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(limit);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::promise<pid_t> waiter;
        auto waiterId = waiter.get_future();
        // The wait needs a thread of its own, since this one has to inspect it and then end it.
        // The thread publishes its id before it starts to wait.
        auto ready = std::async(std::launch::async, [&waiter, fd = pair[0], limit] {
            waiter.set_value(quarn::testing::currentThreadId());
            // With false the wait is for data to read. An idle socket of the pair can be written
            // at once, so a wait for writing would not block here.
            return detail::WaitForSocket(fd, false, limit);
        });
        const pid_t tid = waiterId.get();
        // Reading the record too early would show another call, so the thread must first be seen
        // inside poll.
        if (quarn::testing::waitUntilBlockedIn(tid, {SYS_poll})) {
            const int handed = PollTimeoutOf(tid);
            EXPECT_GT(handed, 0);
            EXPECT_EQ(handed, INT_MAX);
        } else {
            ADD_FAILURE() << "the wait never reached poll";
        }
        // This byte is what ends the wait: INT_MAX milliseconds are almost 25 days, so ready.get()
        // would otherwise not return in any useful time.
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        EXPECT_EQ(ready.get(), 1);
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST(CResourceClientLibSocket, SendToPeerThatDoesNotReadTimesOutInsteadOfStoppingShort) {
    LoopbackServer server(LoopbackServer::Mode::silent);
    CResourceClientLibSocket transport("127.0.0.1", server.port());
    ASSERT_EQ(transport.Open(), 0u);
    // 8 MiB. The kernel takes the first part and then no more because the peer does not read, so
    // the send has moved some bytes when its time runs out. The result must still be the time-out
    // code, not the partial count.
    std::vector<char> large(8u << 20, 'x');   // beyond both socket buffers
    EXPECT_EQ(transport.ResSend(Tcp(100), large.data(), static_cast<int>(large.size())), -106);
}

TEST(CResourceClientLibSocket, PeerCloseEndsStreamAndLaterSendsFailWithoutSignal) {
    LoopbackServer server(LoopbackServer::Mode::close);
    for (unsigned timeout : {0u, 1000u}) {
        SCOPED_TRACE(timeout);
        CResourceClientLibSocket transport("127.0.0.1", server.port());
        ASSERT_EQ(transport.Open(), 0u);
        char buffer[16];
        // 0 reports the orderly end of the stream. Waiting for it also makes sure that the peer
        // has closed before the sends begin.
        EXPECT_EQ(transport.ResRecv(Tcp(5000), buffer, sizeof buffer), 0);
        // The first send may still be taken by the kernel; a later one meets the reset or the broken pipe. The
        // broken-pipe signal would end this process.
        char request[] = "request";
        int result = 0;
        // Repeats because the moment the failure shows is up to the kernel; the bound of 100 keeps
        // a send that goes on succeeding from looping forever, and the checks below then fail.
        for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
            result = transport.ResSend(Tcp(timeout), request, 7);
        }
        // Without a limit the send returns the negated errno, and which of the two it is depends
        // on timing. With a limit the transport reports its own code, -103.
        if (timeout == 0) {
            EXPECT_TRUE(result == -EPIPE || result == -ECONNRESET) << result;
        } else {
            EXPECT_EQ(result, -103);
        }
    }
}

TEST(CResourceClientLibSocket, FlushSockDrainsOnlyTheTcpKindAndLeavesSocketBlocking) {
    LoopbackServer server(LoopbackServer::Mode::echo);
    CResourceClientLibSocket transport("127.0.0.1", server.port());
    ASSERT_EQ(transport.Open(), 0u);
    char request[] = "leftover";
    ASSERT_EQ(transport.ResSend(Tcp(), request, 8), 8);
    pollfd watched{transport.TmpGetSocket(), POLLIN, 0};
    // The echo must have arrived before the flush, or there would be nothing to drain and the
    // bytes could turn up afterwards.
    ASSERT_EQ(poll(&watched, 1, 10000), 1);

    transport.FlushSock(ResCommType{ResCommType::KIND_BIO, 0, 6}, "GET");
    // A zero time-out only asks for the present state, and poll goes on reporting unread bytes, so
    // 1 means the leftover is still there.
    ASSERT_EQ(poll(&watched, 1, 0), 1) << "another kind leaves the stream alone";

    transport.FlushSock(Tcp(), "GET");
    EXPECT_EQ(poll(&watched, 1, 0), 0);
    EXPECT_EQ(fcntl(transport.TmpGetSocket(), F_GETFL) & O_NONBLOCK, 0);
    char buffer[16];
    // Confirms the drain through the transport itself: a leftover byte would be returned as a
    // count, whereas an empty stream runs into the time-out.
    EXPECT_EQ(transport.ResRecv(Tcp(100), buffer, sizeof buffer), -106);
}

TEST(CResourceClientLibSocket, LocalAddressAndBadArguments) {
    LoopbackServer server(LoopbackServer::Mode::echo);
    CResourceClientLibSocket transport("127.0.0.1", server.port());
    ASSERT_EQ(transport.Open(), 0u);

    sockaddr_in address{};
    unsigned length = sizeof address;
    ASSERT_EQ(transport.local_getsockname(Tcp(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(address.sin_port, 0);

    // The length is both input and output, so it is set again before the next call.
    length = sizeof address;
    EXPECT_EQ(transport.local_getsockname(ResCommType{ResCommType::KIND_BIO, 0, 6},
                                          reinterpret_cast<sockaddr*>(&address), &length),
              -1);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(EINVAL));
    // Clears the code left by the call before; otherwise the next check would pass even if the
    // null address set no error.
    SetLastError(0);
    EXPECT_EQ(transport.local_getsockname(Tcp(), nullptr, &length), -1);
    EXPECT_EQ(GetLastError(), static_cast<unsigned>(EINVAL));

    char buffer[4];
    // A negative size comes back as a negated errno in the result itself, unlike
    // local_getsockname, which returns -1 and leaves the code in the last error.
    EXPECT_EQ(transport.ResSend(Tcp(), buffer, -1), -EINVAL);
    EXPECT_EQ(transport.ResRecv(Tcp(100), buffer, -1), -EINVAL);
    EXPECT_EQ(transport.ResFlushBuffers(Tcp()), 0);
}

}  // namespace
}  // namespace VREX
