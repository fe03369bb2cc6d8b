#include "legacy/platform/CFMQServerTask.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/detail/FMQSocketIo.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

std::atomic<unsigned> CFMQServerTask::mulForkCounter{0};

namespace {

// A listen that fails after a successful bind is tried again with a new socket, a few times:
// one that keeps failing would otherwise spin the task for ever, the failure never reported.
constexpr int kListenAttempts = 5;
constexpr int kBacklog = 10;

// Numbers the server tasks of the process, so that each connection's creations are told
// apart. 0 stands for the application and is skipped when the counter wraps.
std::uint32_t nextConnectionNumber() {
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t number = 0;
    while (number == 0)
        number = counter.fetch_add(1) + 1;
    return number;
}

void printFailure(const char* format, unsigned error) {
    std::printf(format, error);
    std::fflush(stdout);
}

}  // namespace

// Loopback by default: the server checks no peer, so on every address any host that reaches
// the port could read, write and delete the process's queues.
CFMQServerTask::CFMQServerTask()
    : mListenAddress(htonl(INADDR_LOOPBACK)), mConnectionNumber(nextConnectionNumber()) {}

CFMQServerTask::~CFMQServerTask() {
    closeSocket();
}

unsigned CFMQServerTask::Unload() {
    return ERR_OK;
}

unsigned CFMQServerTask::Init(char* name, unsigned prio, unsigned param, unsigned flags) {
    // A started body owns its socket; only a task that never ran forgets it.
    if (GetStateRequest() == REQUEST_NONE)
        closeSocket();
    return CTaskContainer::Init(name, prio, param, flags);
}

unsigned CFMQServerTask::Shutdown() {
    {
        std::scoped_lock guard(mSocketMutex);
        mShutdownRequested = true;
        if (mSocket >= 0)
            ::shutdown(mSocket, SHUT_RDWR);
    }
    return CTaskContainer::Shutdown();
}

unsigned short CFMQServerTask::GetPort() {
    std::scoped_lock guard(mSocketMutex);
    if (mSocket < 0)
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

unsigned CFMQServerTask::SetListenAddress(const char* address) {
    in_addr parsed{};
    if (!address || ::inet_pton(AF_INET, address, &parsed) != 1)
        return ERR_BAD_PARAMETER;
    mListenAddress.store(parsed.s_addr);
    return ERR_OK;
}

unsigned CFMQServerTask::SetRemoteQueueLimits(unsigned perConnection, unsigned ofAllConnections) {
    if (perConnection > ofAllConnections || ofAllConnections > kMostQueuesOfAllConnections)
        return ERR_BAD_PARAMETER;
    mQueuesPerConnection.store(perConnection);
    mQueuesOfAllConnections.store(ofAllConnections);
    return ERR_OK;
}

bool CFMQServerTask::adoptSocket(int socket) {
    std::scoped_lock guard(mSocketMutex);
    if (mShutdownRequested)
        return false;
    mSocket = socket;
    return true;
}

void CFMQServerTask::closeSocket() {
    int socket = -1;
    {
        std::scoped_lock guard(mSocketMutex);
        socket = mSocket;
        mSocket = -1;
    }
    if (socket >= 0)
        ::close(socket);
}

unsigned CFMQServerTask::taskbody(unsigned long long* args) {
    if (!args)
        return ERR_OK;
    switch (args[0]) {
    case kModeListen:
        return listenAndServe(static_cast<unsigned>(args[1] & 0xFFFF));
    case kModeConnection:
        serveConnection(static_cast<int>(args[1]));
        return ERR_OK;
    default:
        return ERR_OK;
    }
}

unsigned CFMQServerTask::listenAndServe(unsigned port) {
    FMQ_Init(nullptr);
    if (port == 0)
        port = kDefaultPort;
    else if (port == kAnyFreePort)
        port = 0;

    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            printFailure("CFMQServerTask socket failed %u\n", GetLastError());
            return ERR_NOHANDLE;
        }
        const int reuse = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = mListenAddress.load();
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            printFailure("CFMQServerTask bind failed %u\n", GetLastError());
            ::close(socket);
            return ERR_NOHANDLE;
        }
        if (::listen(socket, kBacklog) != 0) {
            printFailure("CFMQServerTask listen failed %u\n", GetLastError());
            ::close(socket);
            continue;
        }
        if (!adoptSocket(socket)) {
            ::close(socket);
            return ERR_OK;
        }
        const unsigned result = ManageConnection(socket);
        closeSocket();
        return result;
    }
    return ERR_NOHANDLE;
}

unsigned CFMQServerTask::ManageConnection(int socket) {
    CSupervisor supervisor;
    for (;;) {
        const int connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            const unsigned error = GetLastError();
            if (error == EINTR || error == ECONNABORTED)
                continue;
            printFailure("CFMQServerTask accept failed %u\n", error);
            return ERR_NOT_FOUND;
        }
        const int noDelay = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

        char name[32];
        std::snprintf(name, sizeof name, "fmqserv_%u", mulForkCounter.fetch_add(1));
        auto* task = new CFMQServerTask();
        task->SetRemoteQueueLimits(mQueuesPerConnection.load(), mQueuesOfAllConnections.load());
        if (task->Init(name, 0, 0, kNoHandshake) != ERR_OK ||
            supervisor.AddTask(task, CLibContainer::INITED) != ERR_OK) {
            // Nobody will serve the connection: closed here, it is neither leaked nor left
            // with a client waiting for ever for an answer.
            delete task;
            ::close(connection);
            continue;
        }
        unsigned long long args[4] = {kModeConnection, static_cast<unsigned long long>(connection), 0, 0};
        if (supervisor.Start(name, args) != ERR_OK) {
            // No thread took the connection: the task and its socket go here.
            supervisor.DeleteTask(task);
            ::close(connection);
        }
    }
}

void CFMQServerTask::serveConnection(int socket) {
    if (!adoptSocket(socket)) {
        ::close(socket);
        return;
    }
    while (ManageCommand(socket) > 0) {
    }
    closeSocket();
}

int CFMQServerTask::sockrecv(int socket, char* buffer, int length) {
    if (length <= 0)
        return 0;
    return static_cast<int>(detail::fmqRecvAll(socket, buffer, static_cast<std::size_t>(length)));
}

int CFMQServerTask::ManageCommand(int socket) {
    FMQ_REQUEST_T request;
    std::memset(&request, 0xFF, sizeof request);
    if (sockrecv(socket, reinterpret_cast<char*>(&request), sizeof request) <= 0) {
        printFailure("CFMQServerTask recv failed 0x%08x\n", GetLastError());
        return -1;
    }
    if (request.ulCode == FMQ_OP_END_CONNECTION)
        return -1;

    // Every length from the wire is checked before it is used. The client reads exactly the
    // output length it asked for, so exactly that many bytes follow the status (zeros beyond
    // what the operation wrote), unless the output length itself is out of bounds.
    std::array<unsigned char, kFMQMaxData> output{};
    const unsigned outLength = request.ulOutLength;
    unsigned sendLength = 0;
    std::uint32_t status = ERR_OK;
    if (outLength > kFMQMaxData) {
        status = ERR_BAD_PARAMETER;
    } else {
        sendLength = outLength;
        if (request.ulDataLength > kFMQMaxData) {
            status = ERR_BAD_PARAMETER;
        } else {
            unsigned returned = outLength;
            const FMQ_REMOTE_CALLER_T caller{mConnectionNumber, mQueuesPerConnection.load(),
                                             mQueuesOfAllConnections.load()};
            if (!FMQ_IOControlRemote(&caller, request.ulCode, &request, sizeof request,
                                     outLength ? output.data() : nullptr, outLength, &returned))
                status = GetLastError();
            // The key is the queue's access right: it stays in this process.
            if (request.ulCode == FMQ_OP_QUERY && outLength > kFMQKeyOffset)
                std::memset(output.data() + kFMQKeyOffset, 0,
                            std::min<unsigned>(outLength - kFMQKeyOffset, sizeof(std::uint32_t)));
        }
    }

    std::uint32_t acknowledgement = 0;
    if (!detail::fmqSendAll(socket, &status, sizeof status) ||
        (sendLength != 0 && !detail::fmqSendAll(socket, output.data(), sendLength)) ||
        sockrecv(socket, reinterpret_cast<char*>(&acknowledgement), sizeof acknowledgement) <= 0)
        return -1;
    return 1;
}

}  // namespace VREX
