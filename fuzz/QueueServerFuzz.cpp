// libFuzzer target for the queue server's request parser: the input is what a network client
// sends over one connection (request records and acknowledgements, in any shape); the server
// serves it command by command from a socket pair until the stream ends or a command fails.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/QueueServerFuzzSession.h"
#include "legacy/platform/CFMQServerTask.h"

namespace {

// Every answer (at most 516 bytes) to a command (at least 572 bytes) fits the socket pair's
// buffers alongside the input, so neither side ever waits for the other.
constexpr std::size_t kMaxInput = 64 * 1024;

bool sendAll(int socket, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The server prints the end of each stream as a failed receive.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return 0;
    static VREX::CFMQServerTask* server = new VREX::CFMQServerTask();
    fuzzing::QueueServerFuzzSession session;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    if (sendAll(pair[0], data, size)) {
        ::shutdown(pair[0], SHUT_WR);
        while (server->ManageCommand(pair[1]) > 0) {
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
