/*
 * Exercises the Socket wrapper and its companion functions against real kernel sockets: descriptor
 * ownership, waiting for readable descriptors, sending complete buffers and reading interface
 * addresses. Small helpers supply connected pairs and turn setup errors into exceptions. Tests of
 * blocking calls run them in a second thread, which publishes its thread id through a promise; the
 * main thread then watches for the blocked system call before it sends data or a signal. The
 * SIGUSR1 action, its counter, descriptor 0 and the descriptor limit belong to the whole process,
 * so tests that touch them affect anything running beside them.
 */
#include "core/utilities/Socket.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BlockedThread.h"

namespace {

using namespace std::chrono_literals;
using quarn::Socket;

// F_GETFD fails for a number that is not in use. Success says only that the number is open, not
// that it still refers to the same socket.
bool isOpen(int descriptor) {
    return ::fcntl(descriptor, F_GETFD) != -1;
}

// Errors are thrown because the fatal ASSERT macros need a function that returns void. An
// exception that escapes the test body is reported as its failure.
std::pair<Socket, Socket> localPair() {
    auto pair = Socket::createLocalPair();
    if (auto ec = pair.error()) {
        throw std::system_error(ec);
    }
    return std::move(pair).value();
}

// A byte stream can accept part of a buffer, which the tests on partial sends rely on. Each raw
// descriptor goes straight into a Socket, which then closes it.
std::pair<Socket, Socket> streamPair() {
    int descriptors[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, descriptors) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    return {Socket(descriptors[0]), Socket(descriptors[1])};
}

// The ASSERTs leave this helper only; the calling test carries on with the failure recorded.
void sendByte(Socket& socket) {
    const std::uint8_t byte = 1;
    auto sent = quarn::send(socket, quarn::span<std::uint8_t const>(&byte, 1), 0);
    ASSERT_FALSE(sent.error()) << sent.error().message();
    ASSERT_EQ(sent.value(), 1u);
}

// An empty time-out waits without limit. On error the result is -1, which no count of ready
// descriptors can equal, so the caller's comparison fails as well.
int readySelecting(quarn::optional<std::chrono::microseconds> timeout, std::vector<int> descriptors) {
    auto ready = quarn::selectRead(timeout, quarn::span<int const>(descriptors));
    if (auto ec = ready.error()) {
        ADD_FAILURE() << ec.message();
        return -1;
    }
    return ready.value();
}

// How often the handler of InterruptingSignal has run.
std::atomic<int> signalsHandled{0};

// While alive, SIGUSR1 interrupts blocked system calls of the thread it is sent to
// (a handler that only counts, without SA_RESTART).
class InterruptingSignal {
public:
    // Zero-initialised flags leave out SA_RESTART, so an interrupted call returns to its caller
    // instead of being restarted by the kernel. The earlier action is saved for the destructor.
    InterruptingSignal() {
        struct sigaction interrupting {};
        interrupting.sa_handler = [](int) { ++signalsHandled; };
        ::sigaction(SIGUSR1, &interrupting, &previous_);
    }
    // Tests declare this object first, so it is destroyed last, after the sockets. The signalled
    // thread must be joined by then: under the default action a late SIGUSR1 would end the
    // process.
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    // A copy would restore the saved action a second time.
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

private:
    struct sigaction previous_ {};
};

TEST(Socket, OwnershipClosesEachDescriptorExactlyOnce) {
    auto [first, second] = localPair();
    const int descriptor = first.get();

    Socket moved(std::move(first));
    // Reading the moved-from socket is deliberate: it must hold noDescriptor, or its destructor
    // would close a number that now belongs to another owner.
    EXPECT_EQ(first.get(), Socket::noDescriptor);
    { Socket discard(std::move(first)); }  // a moved-from socket closes nothing
    EXPECT_TRUE(isOpen(descriptor));

    Socket target;
    target = std::move(moved);
    EXPECT_EQ(target.get(), descriptor);
    // Remember the number before the move, as second no longer holds it afterwards.
    const int other = second.get();
    target = std::move(second);  // the old descriptor is closed by the assignment
    EXPECT_FALSE(isOpen(descriptor));
    EXPECT_TRUE(isOpen(other));

    EXPECT_EQ(target.close(), 0);
    EXPECT_FALSE(isOpen(other));
    // The number may be handed out again at once; a second close must not touch it.
    auto reused = localPair();
    // POSIX hands out the lowest free numbers, so the new pair is likely to occupy those just
    // closed. A second system close of the old number would then show up in the two checks that
    // follow.
    EXPECT_EQ(target.close(), 0);
    EXPECT_TRUE(isOpen(reused.first.get()));
    EXPECT_TRUE(isOpen(reused.second.get()));
}

TEST(Socket, DescriptorZeroIsARealDescriptor) {
    // Standard input is about to be replaced, so keep a duplicate to put back at the end.
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    {
        auto [first, second] = localPair();
        // Makes 0 another descriptor for the same socket as first, so a byte sent by second
        // becomes readable on 0.
        ASSERT_EQ(::dup2(first.get(), 0), 0);
        Socket zero(0);
        EXPECT_EQ(readySelecting(0us, {0}), 0);
        sendByte(second);
        EXPECT_EQ(readySelecting(0us, {0}), 1);
        // Code that took 0 to mean "no descriptor" would skip this close and leave 0 open.
        EXPECT_EQ(zero.close(), 0);
        EXPECT_FALSE(isOpen(0));
    }
    ASSERT_EQ(::dup2(savedStdin, 0), 0);
    ::close(savedStdin);
}

TEST(Socket, CreateReportsTheSystemError) {
    auto created = Socket::create(AF_INET, SOCK_DGRAM, 0);
    ASSERT_FALSE(created.error());
    EXPECT_TRUE(isOpen(created.value().get()));

    auto failed = Socket::create(-1, SOCK_DGRAM, 0);
    // Equality of error codes compares the category as well as the number, so the error has to be
    // in the generic category.
    EXPECT_EQ(failed.error(), std::error_code(EAFNOSUPPORT, std::generic_category()));
}

TEST(Socket, ToTimevalTruncatesTowardZero) {
    struct Case {
        std::int64_t micros;
        long seconds;
        long microseconds;
    };
    // Seconds and remainder carry the same sign: -1500000 gives -1 and -500000, not -2 and
    // +500000. Adding the two parts always gives back the input.
    const Case cases[] = {{2500000, 2, 500000}, {0, 0, 0}, {999999, 0, 999999}, {-1500000, -1, -500000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micros);
        const timeval tv = quarn::toTimeval(std::chrono::microseconds(c.micros));
        EXPECT_EQ(tv.tv_sec, c.seconds);
        EXPECT_EQ(tv.tv_usec, c.microseconds);
    }
}

TEST(Socket, SelectReadReportsPendingDatagrams) {
    auto [reader, writer] = localPair();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readySelecting(0us, {reader.get()}), 0);
    EXPECT_EQ(readySelecting(20ms, {reader.get()}), 0);
    // Only the lower bound is checked, since a busy machine may return later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    sendByte(writer);
    // Only the reader has something to read, so two listed descriptors give a count of 1. The byte
    // stays unread, which lets the set form below find it again.
    EXPECT_EQ(readySelecting(0us, {reader.get(), writer.get()}), 1);

    // The set form leaves only the ready descriptors in the set.
    fd_set set;
    const std::vector<int> both{reader.get(), writer.get()};
    // The set is passed uninitialised, so createFdSet has to clear it before adding descriptors.
    // It returns the highest descriptor itself, not that number plus one as select expects.
    const int highest = quarn::createFdSet(set, both);
    EXPECT_EQ(highest, std::max(reader.get(), writer.get()));
    auto ready = quarn::selectRead(0us, set, highest);
    ASSERT_FALSE(ready.error());
    EXPECT_EQ(ready.value(), 1);
    EXPECT_TRUE(FD_ISSET(reader.get(), &set));
    EXPECT_FALSE(FD_ISSET(writer.get(), &set));
}

TEST(Socket, SelectReadWithoutTimeOutWaitsUntilWoken) {
    auto [reader, writer] = localPair();
    std::promise<pid_t> tid;
    // Lambdas in C++17 cannot capture structured bindings, so the descriptor is copied through an
    // initialised capture.
    auto waiter = std::async(std::launch::async, [&, readerDescriptor = reader.get()] {
        tid.set_value(quarn::testing::currentThreadId());
        return readySelecting({}, {readerDescriptor});
    });
    // Sending before the thread blocks would let the wait return at once and prove nothing about
    // waking. Several system calls are listed because the wait may be carried out by any of them.
    ASSERT_TRUE(quarn::testing::waitUntilBlockedIn(tid.get_future().get(),
                                                   {SYS_select, SYS_pselect6, SYS_poll, SYS_ppoll}));
    sendByte(writer);
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 1);
}

// Interrupted waits go back to waiting, instead of reporting EINTR, until a descriptor
// is ready or the time-out (measured from the start) has passed.
TEST(Socket, SelectReadCarriesOnAfterASignal) {
    InterruptingSignal signal;
    auto [reader, writer] = localPair();
    const std::initializer_list<long> selecting{SYS_select, SYS_pselect6, SYS_poll, SYS_ppoll};

    // The untimed round comes first and takes its byte out again. A byte left behind would make
    // the timed round report 1 instead of running into its time-out.
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "with time-out" : "without time-out");
        std::promise<pid_t> tid;
        auto waiterTid = tid.get_future();
        int ready = -1;
        const auto start = std::chrono::steady_clock::now();
        std::thread waiter([&, readerDescriptor = reader.get()] {
            tid.set_value(quarn::testing::currentThreadId());
            ready = readySelecting(timed ? quarn::optional<std::chrono::microseconds>(300ms)
                                         : quarn::optional<std::chrono::microseconds>(),
                                   {readerDescriptor});
        });
        const pid_t waiting = waiterTid.get();
        ASSERT_TRUE(quarn::testing::waitUntilBlockedIn(waiting, selecting));
        ::pthread_kill(waiter.native_handle(), SIGUSR1);
        if (timed) {
            // Join before reading ready: it is a plain int written by the other thread.
            waiter.join();
            EXPECT_EQ(ready, 0);
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        } else {
            ASSERT_TRUE(quarn::testing::waitUntilBlockedIn(waiting, selecting));
            sendByte(writer);
            waiter.join();
            EXPECT_EQ(ready, 1);
            std::uint8_t byte = 0;
            ASSERT_EQ(::recv(reader.get(), &byte, 1, 0), 1);
        }
    }
}

TEST(Socket, SelectRefusesWhatADescriptorSetCannotHold) {
    auto [reader, writer] = localPair();
    // The pair is destroyed when the lambda returns, which leaves a number that was valid a moment
    // ago. It stays invalid only while nothing else opens a descriptor, so do not create sockets
    // between here and its use.
    const int closed = [] {
        auto [a, b] = localPair();
        return a.get();
    }();
    const auto invalid = std::make_error_code(std::errc::invalid_argument);
    const auto badDescriptor = std::make_error_code(std::errc::bad_file_descriptor);

    fd_set set;
    FD_ZERO(&set);
    // The last argument is the highest descriptor, and a set holds 0 to FD_SETSIZE - 1, so
    // FD_SETSIZE is the first value too large.
    EXPECT_EQ(quarn::selectRead(0us, set, FD_SETSIZE).error(), invalid);
    EXPECT_EQ(quarn::selectRead(0us, set, -2).error(), invalid);
    // A negative time-out is an error here, unlike in poll, where it means waiting without limit.
    EXPECT_EQ(quarn::selectRead(-1us, set, 0).error(), invalid);

    struct Case {
        const char* name;
        std::vector<int> descriptors;
        std::error_code expected;
    };
    // The system's poll skips negative entries silently, whereas here one bad descriptor fails the
    // call even beside a usable one.
    const Case cases[] = {
        {"negative descriptor", {reader.get(), -1}, badDescriptor},
        {"closed descriptor", {reader.get(), closed}, badDescriptor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quarn::selectRead(0us, quarn::span<int const>(c.descriptors)).error(), c.expected);
    }
    const std::vector<int> one{reader.get()};
    EXPECT_EQ(quarn::selectRead(-1us, quarn::span<int const>(one)).error(), invalid);

    // Setting a bit outside an fd_set writes past its storage, so both ends of the range must be
    // refused before that happens.
    for (int outside : {-1, static_cast<int>(FD_SETSIZE)}) {
        SCOPED_TRACE(outside);
        const std::vector<int> descriptors{reader.get(), outside};
        EXPECT_THROW(quarn::createFdSet(set, descriptors), std::invalid_argument);
    }
    // An empty list gives 0, the same as a list holding just descriptor 0, so the result does not
    // tell whether the set is empty.
    EXPECT_EQ(quarn::createFdSet(set, {}), 0);
}

// Descriptors at or above FD_SETSIZE are waited for with poll; the results match
// what select gives below it.
TEST(Socket, SelectReadHandlesDescriptorsBeyondTheSetCapacity) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A process may raise its soft limit up to the hard one without privileges. If even the hard
    // limit leaves no room above FD_SETSIZE, such a descriptor cannot exist and the test is
    // skipped.
    if (limit.rlim_cur <= FD_SETSIZE + 8) {
        if (limit.rlim_max <= FD_SETSIZE + 8) {
            GTEST_SKIP() << "the descriptor limit stays at or below FD_SETSIZE";
        }
        limit.rlim_cur = FD_SETSIZE + 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    auto [lowReader, lowWriter] = localPair();
    auto [reader, writer] = localPair();
    // F_DUPFD picks the lowest free number at or above its argument. The duplicate refers to the
    // same socket as reader, so bytes from writer arrive on it too.
    Socket highReader(::fcntl(reader.get(), F_DUPFD, FD_SETSIZE));
    ASSERT_GE(highReader.get(), FD_SETSIZE);

    EXPECT_EQ(readySelecting(0us, {highReader.get(), lowReader.get()}), 0);
    EXPECT_EQ(readySelecting(20ms, {highReader.get()}), 0);
    sendByte(writer);
    EXPECT_EQ(readySelecting(0us, {highReader.get(), lowReader.get()}), 1);
    // Both sockets are now readable. The next list has three entries but two distinct descriptors;
    // poll counts entries and would say 3.
    sendByte(lowWriter);
    // Each ready descriptor counts once, also when listed twice.
    EXPECT_EQ(readySelecting(0us, {highReader.get(), lowReader.get(), highReader.get()}), 2);

    const int highNumber = highReader.get();
    highReader.close();
    const std::vector<int> closed{highNumber};
    // For a closed descriptor poll itself succeeds and flags the entry, whereas select fails. The
    // caller must see the same error in both cases.
    EXPECT_EQ(quarn::selectRead(0us, quarn::span<int const>(closed)).error(),
              std::make_error_code(std::errc::bad_file_descriptor));
}

// A signal that interrupts a blocked send makes the system call return early with
// the bytes it has taken so far; send carries on until all are sent.
TEST(Socket, SendDeliversEverythingAcrossInterruptedShortWrites) {
    InterruptingSignal signal;
    auto [sender, receiver] = streamPair();
    // A small send buffer makes the 1 MiB send block again and again, which gives the signals
    // something to interrupt.
    const int small = 4096;
    ::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<std::uint8_t> data(1 << 20);
    std::iota(data.begin(), data.end(), std::uint8_t{0});

    std::promise<pid_t> tid;
    auto senderTid = tid.get_future();
    std::atomic<bool> finished{false};
    // Starts as an error, so a result that was never assigned cannot pass for success.
    quarn::Result<std::size_t> sent = std::make_error_code(std::errc::operation_canceled);
    std::thread sending([&] {
        tid.set_value(quarn::testing::currentThreadId());
        sent = quarn::send(sender, quarn::span<std::uint8_t const>(data), 0);
        finished = true;
    });
    const pid_t sendingTid = senderTid.get();

    std::vector<std::uint8_t> got;
    std::uint8_t chunk[2048];
    int interruptions = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal only while the thread sits in the send call; one that arrives elsewhere would
        // interrupt nothing.
        if (quarn::testing::blockingSyscall(sendingTid) == SYS_sendto) {
            ::pthread_kill(sending.native_handle(), SIGUSR1);
            ++interruptions;
        }
        // MSG_DONTWAIT keeps this thread free to look at the sender again. Reading at most 2048
        // bytes at a time frees little room, so the sender soon blocks once more.
        const ssize_t n = ::recv(receiver.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
        } else if (finished) {
            break;
        }
    }
    sending.join();

    EXPECT_GT(interruptions, 0);
    ASSERT_FALSE(sent.error()) << sent.error().message();
    EXPECT_EQ(sent.value(), data.size());
    EXPECT_EQ(got, data);
}

// An empty datagram is still a datagram: a send of it that a signal interrupts is
// retried, not reported as sent.
TEST(Socket, InterruptedEmptyDatagramIsStillSent) {
    InterruptingSignal signal;
    auto [sender, receiver] = localPair();
    const std::uint8_t filler = 1;
    // Fill the queue until a send would block, so that the empty datagram has no room. The check
    // of errno must follow directly, before another call can change it.
    while (::send(sender.get(), &filler, 1, MSG_DONTWAIT) == 1) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    std::promise<pid_t> tid;
    std::atomic<bool> finished{false};
    quarn::Result<std::size_t> sent = std::make_error_code(std::errc::operation_canceled);
    std::thread sending([&, &sender = sender] {
        tid.set_value(quarn::testing::currentThreadId());
        sent = quarn::send(sender, quarn::span<std::uint8_t const>(), 0);
        finished = true;
    });
    ASSERT_TRUE(quarn::testing::waitUntilBlockedIn(tid.get_future().get(), {SYS_sendto}));
    // Take the count before sending the signal; afterwards the handler may already have run.
    const int handledBefore = signalsHandled;
    ::pthread_kill(sending.native_handle(), SIGUSR1);
    // The handler runs once the system call has returned: interrupted, as nothing was
    // read yet to make room.
    const auto handledBy = std::chrono::steady_clock::now() + 30s;
    while (signalsHandled == handledBefore && std::chrono::steady_clock::now() < handledBy) {
        std::this_thread::yield();
    }
    ASSERT_NE(signalsHandled, handledBefore);

    // Drain the receiver; the empty datagram arrives once there is room for it.
    bool gotEmpty = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!gotEmpty && std::chrono::steady_clock::now() < deadline) {
        // Sample the flag before receiving. If the send had already finished and the queue is then
        // empty, nothing more can come; sampled afterwards, the flag could turn true just after
        // the last datagram slipped in.
        const bool senderDone = finished;
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(receiver.get(), &byte, 1, MSG_DONTWAIT);
        // Fillers return 1, an empty queue returns -1, and only the empty datagram returns 0.
        gotEmpty = n == 0;
        if (n < 0 && senderDone) {
            break;  // everything sent has been read
        }
    }
    sending.join();
    // The returned count is 0 whether or not the datagram went out, so its arrival is the real
    // evidence.
    EXPECT_TRUE(gotEmpty);
    ASSERT_FALSE(sent.error()) << sent.error().message();
    EXPECT_EQ(sent.value(), 0u);
}

TEST(Socket, SendReportsPartialProgressOfANonBlockingSocket) {
    auto [sender, receiver] = streamPair();
    ASSERT_EQ(::fcntl(sender.get(), F_SETFL, O_NONBLOCK), 0);
    const std::vector<std::uint8_t> data(8 << 20, 7);  // more than the socket buffers hold
    // The receiver reads nothing, so the 8 MiB send stops once the buffers are full. Bytes already
    // taken are reported as a count, because an error would hide from the caller where to resume.
    auto sent = quarn::send(sender, quarn::span<std::uint8_t const>(data), 0);
    ASSERT_FALSE(sent.error()) << sent.error().message();
    EXPECT_GT(sent.value(), 0u);
    EXPECT_LT(sent.value(), data.size());

    // Nothing more fits: that is an error, not a count of 0.
    auto more = quarn::send(sender, quarn::span<std::uint8_t const>(data), 0);
    EXPECT_EQ(more.error(), std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(Socket, SendToAClosedPeerFailsWithoutSigpipe) {
    auto [sender, receiver] = streamPair();
    receiver.close();
    const std::uint8_t byte = 1;
    auto sent = quarn::send(sender, quarn::span<std::uint8_t const>(&byte, 1), 0);
    // The default action of SIGPIPE ends the process, so merely reaching this check shows that the
    // signal was not raised with that action.
    EXPECT_EQ(sent.error(), std::make_error_code(std::errc::broken_pipe));

    Socket none;
    EXPECT_EQ(quarn::send(none, quarn::span<std::uint8_t const>(&byte, 1), 0).error(),
              std::make_error_code(std::errc::bad_file_descriptor));
}

TEST(Socket, InterfaceAddresses) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    // inet_pton stores the address in network byte order, and the expected value below is that
    // same field, so no conversion is needed on any host.
    ASSERT_EQ(::inet_pton(AF_INET, "192.168.1.20", &ipv4.sin_addr), 1);
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;

    struct Case {
        const char* name;
        sockaddr* address;
        std::uint32_t expected;
        const char* text;
    };
    const Case cases[] = {
        {"eth0", reinterpret_cast<sockaddr*>(&ipv4), ipv4.sin_addr.s_addr, "192.168.1.20"},
        {"eth1", reinterpret_cast<sockaddr*>(&ipv6), 0, "0.0.0.0"},
        {"tun0", nullptr, 0, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ifaddrs entry{};
        entry.ifa_name = const_cast<char*>(c.name);
        entry.ifa_addr = c.address;
        EXPECT_EQ(quarn::getIpAddress(entry), c.expected);
        EXPECT_EQ(quarn::getIpAddressString(entry), c.text);
        EXPECT_EQ(quarn::getDescriptionString(entry), c.name);
    }
}

TEST(Socket, ReadsTheLoopbackInterface) {
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    // One freeifaddrs call releases the whole list, so entries must not be used after owner is
    // gone. The owner also covers the early exit through GTEST_SKIP.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The address is in network byte order, while INADDR_LOOPBACK is a host-order constant,
        // hence htonl.
        if (quarn::getIpAddress(*entry) == htonl(INADDR_LOOPBACK)) {
            found = true;
            EXPECT_EQ(quarn::getIpAddressString(*entry), "127.0.0.1");
            EXPECT_FALSE(quarn::getDescriptionString(*entry).empty());
        }
    }
    if (!found) {
        GTEST_SKIP() << "no IPv4 loopback interface";
    }
}

}  // namespace
