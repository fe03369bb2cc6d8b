#include "legacy/resourcetree/CResourceTCPServerTask.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "legacy/resourcetree/detail/ServerConnections.h"
#include "legacy/supervisor/CSupervisor.h"

namespace VREX {

std::atomic<unsigned> CResourceTCPServerTask::mulForkCounter{0};

namespace {

// Set on the threads that serve a connection.
thread_local bool tServingNetworkPeer = false;

constexpr const char kFnTcpTaskbody[] = "virtual ULONG VREX::CResourceTCPServerTask::taskbody(ULONGLONG *)";
constexpr const char kFnReadExactly[] = "long VREX::CResourceTCPServerTask::ReadExactly(int, UCHAR *, size_t)";

constexpr int kListenBacklog = 10;
// The listener's user and group while it waits for connections; connection tasks start as them.
constexpr unsigned short kListenerUid = 2;
constexpr unsigned short kListenerGid = 4;
constexpr std::int64_t kNeverExpires = 0x7FFFFFFF;  // seconds: longer than any uptime
// How often a waiting listener looks at its stop event.
constexpr int kListenerPollMs = 250;
// How long a listener that shuts down waits for its connection tasks.
constexpr std::chrono::seconds kDrainTimeout{30};
// eventfd value that asks a task to end.
constexpr std::uint64_t kWakeToEnd = 1;
// A body longer than the request buffer grows in steps of at most this, as its bytes arrive.
constexpr std::size_t kBodyGrowth = 64 * 1024;

const unsigned char kSessionOpenedReply[] = {0xFE, 0, 0, 0, 0, 0, 0, 1, 0xC1};
const unsigned char kSessionClosedReply[] = {0xFE, 0, 0, 0, 0, 0, 0, 1, 0xC3};

std::uint16_t MapPort(unsigned int parameter) {
    const unsigned int port = parameter & 0xFFFFu;
    if (port == 0) {
        return CResourceTCPServerTask::kDefaultPort;
    }
    if (port == CResourceTCPServerTask::kAnyPortParameter) {
        return 0;
    }
    return static_cast<std::uint16_t>(port);
}

// Wipes a secret from memory in a way the compiler keeps.
void Wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        bytes[i] = 0;
    }
    secret.clear();
}

}  // namespace

CResourceTCPServerTask::CResourceTCPServerTask() = default;

CResourceTCPServerTask::~CResourceTCPServerTask() {
    Unload();
    // The listener's connection tasks give their slot back when they are gone.
    if (mConnections && mMode != kModeListener) {
        mConnections->Release();
    }
}

unsigned CResourceTCPServerTask::Init(char* name, unsigned prio, unsigned param, unsigned flags) {
    const unsigned status = CTaskContainer::Init(name, prio, param, flags);
    if (status != ERR_OK) {
        return status;
    }
    // A tree set beforehand is served; else the supervisor's local tree.
    CResourceTree* tree = GetTree() != nullptr ? GetTree() : CSupervisor().GetLocalResourceTree();
    if (tree == nullptr) {
        return kErrNoLocalTree;
    }
    SetTree(tree);
    mRequest.assign(kRequestBufferSize, 0);
    mInbox.assign(kRequestBufferSize, 0);
    mInboxStart = mInboxEnd = 0;
    if (InitReplyBuffer() != ERR_OK) {
        mRequest.clear();
        mRequest.shrink_to_fit();
        return kErrNoLocalTree;
    }
    const ResServerSettings& settings = GetSettings();
    EndLogins();
    mHosts.assign(kHostEntries, HOST_ENTRY_T{});
    mHosts[0] =
        HOST_ENTRY_T{htonl(INADDR_LOOPBACK), kNeverExpires, settings.loopbackUid, settings.loopbackGid, nullptr};
    mSocket.store(-1);
    if (mWakeFd < 0) {
        mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (mWakeFd < 0) {
            return kErrNoLocalTree;
        }
    }
    return ERR_OK;
}

unsigned CResourceTCPServerTask::Unload() {
    mRequest.clear();
    mRequest.shrink_to_fit();
    mInbox.clear();
    mInbox.shrink_to_fit();
    mInboxStart = mInboxEnd = 0;
    ReplyBuffer().Unload();
    EndLogins();
    mHosts.clear();
    if (mWakeFd >= 0) {
        ::close(mWakeFd);
        mWakeFd = -1;
    }
    return ERR_OK;
}

unsigned CResourceTCPServerTask::Shutdown() {
    if (GetStateRequest() == REQUEST_START && mWakeFd >= 0) {
        // The body ends once it reads this; nothing of the task is touched afterwards, since the
        // task may be gone as soon as the write returns. The body closes its own socket: closed
        // from here, its descriptor could be reused under the body's read. The end asked for is
        // 0: a refusal would have the unloader stop and shut down again a task that may be gone.
        const int wake = mWakeFd;
        const std::uint64_t value = kWakeToEnd;
        return ::write(wake, &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? ERR_OK : ERR_IO;
    }
    return CTaskContainer::Shutdown();
}

bool CResourceTCPServerTask::ServingNetworkPeer() {
    return tServingNetworkPeer;
}

unsigned short CResourceTCPServerTask::GetPort() {
    const int socket = mSocket.load();
    if (socket < 0) {
        return 0;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool CResourceTCPServerTask::PauseBeforeRetry() {
    pollfd wake{mWakeFd, POLLIN, 0};
    if (::poll(&wake, 1, kListenerPollMs) > 0 && (wake.revents & POLLIN) != 0 && WakeRequested()) {
        return false;
    }
    return !(FWaitForSingleObject(GetStopEvent(), 0) == kWaitObject0 && StopReceived() == kTaskMustEnd);
}

bool CResourceTCPServerTask::WakeRequested() {
    std::uint64_t value = 0;
    return mWakeFd >= 0 && ::read(mWakeFd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

unsigned CResourceTCPServerTask::taskbody(unsigned long long* params) {
    mMode = params[0];
    switch (mMode) {
    case kModeListener:
        return ListenerBody(static_cast<unsigned short>(params[1] & 0xFFFFu));
    case kModeSession:
    case kModeConnection:
        ServeConnection(static_cast<int>(params[1]), static_cast<unsigned int>(params[2]), mMode == kModeSession);
        return ERR_OK;
    default:
        return ERR_OK;
    }
}

// ---- Listener ----

unsigned CResourceTCPServerTask::ListenerBody(unsigned short portParameter) {
    mConnections = std::make_shared<detail::ServerConnections>(GetSettings().maxConnections);
    in_addr_t bindAddress = htonl(INADDR_ANY);
    if (const std::string& listen = GetSettings().listenAddress; !listen.empty()) {
        in_addr parsed{};
        if (::inet_pton(AF_INET, listen.c_str(), &parsed) != 1) {
            SysLogExt::PrintF(1, "%s[%p](): bad listen address '%s'", kFnTcpTaskbody, static_cast<void*>(this),
                              listen.c_str());
            return ERR_BAD_PARAMETER;
        }
        bindAddress = parsed.s_addr;
    }
    unsigned int parameter = portParameter;
    bool socketFailed = false;
    bool listenFailed = false;
    // Every port from the first one up is bound once at most, so that an address no port can be
    // bound on (one not of this host) ends the task instead of spinning for ever; a socket that
    // cannot be had, or that cannot listen on its port, is tried again after a pause until the
    // task is ended.
    for (unsigned attempt = 0; attempt <= 0xFFFFu;) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (listener < 0) {
            if (!socketFailed) {
                SysLogExt::PrintF(1, "%s[%p](): socket failed, errno=%d", kFnTcpTaskbody, static_cast<void*>(this),
                                  errno);
                socketFailed = true;
            }
            if (!PauseBeforeRetry()) {
                return ERR_OK;
            }
            continue;
        }
        // Lets a restarted server bind its port while old connections linger; unlike
        // SO_REUSEPORT it never lets two servers listen on one port.
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = bindAddress;
        address.sin_port = htons(MapPort(parameter));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(listener);
            ++attempt;
            parameter = (MapPort(parameter) + 1u) & 0xFFFFu;
            if (parameter == 0) {
                break;  // past the last port
            }
            continue;
        }
        if (::listen(listener, kListenBacklog) != 0) {
            if (!listenFailed) {
                SysLogExt::PrintF(1, "%s[%p](): listen failed, errno=%d", kFnTcpTaskbody, static_cast<void*>(this),
                                  errno);
                listenFailed = true;
            }
            ::close(listener);
            if (!PauseBeforeRetry()) {
                return ERR_OK;
            }
            continue;  // the same port again
        }
        mSocket.store(listener);
        const unsigned result = ManageConnection(listener);
        mSocket.store(-1);
        ::close(listener);
        return result;
    }
    SysLogExt::PrintF(1, "%s[%p](): no port to bind", kFnTcpTaskbody, static_cast<void*>(this));
    return ERR_NOHANDLE;
}

unsigned CResourceTCPServerTask::ManageConnection(int listenSocket) {
    for (;;) {
        set_user_id(kListenerUid);
        set_group_id(kListenerGid);
        pollfd waits[2] = {{listenSocket, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, kListenerPollMs);
        if (ready < 0 && errno != EINTR) {
            return ERR_NOT_FOUND;
        }
        if ((waits[1].revents & POLLIN) != 0 && WakeRequested()) {
            mConnections->CloseAll();
            if (!mConnections->WaitIdle(kDrainTimeout)) {
                SysLogExt::PrintF(2, "%s[%p](): %u connections still open", kFnTcpTaskbody, static_cast<void*>(this),
                                  mConnections->Count());
            }
            return ERR_OK;
        }
        if (FWaitForSingleObject(GetStopEvent(), 0) == kWaitObject0 && StopReceived() == kTaskMustEnd) {
            mConnections->CloseAll();
            mConnections->WaitIdle(kDrainTimeout);
            return ERR_OK;
        }
        if ((waits[0].revents & POLLIN) == 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int connection =
            ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory for now: pause and go on accepting once the
                // connections have had time to end. Ending the listener here would let a peer
                // that opens enough connections take the tree server off the network for good.
                std::this_thread::sleep_for(std::chrono::milliseconds(kListenerPollMs));
                continue;
            }
            return ERR_NOT_FOUND;
        }
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Every accepted connection is served by a task of its own, also one that never opens a
        // session (which then makes no new task): served here, a peer that connects and sends
        // nothing would hold the listener for the idle time-out and with it every other client.
        if (!StartConnectionTask(connection, peer.sin_addr.s_addr)) {
            ::close(connection);
        }
    }
}

bool CResourceTCPServerTask::StartConnectionTask(int socket, unsigned int peerAddress) {
    // Connections past the bound are closed at once: each holds a task, a thread and a
    // descriptor, which peers opening connections without end would otherwise exhaust.
    if (!mConnections->Admit(socket)) {
        return false;
    }
    char name[32];
    std::snprintf(name, sizeof name, "tcpserver_%u", mulForkCounter.fetch_add(1));
    auto* task = new CResourceTCPServerTask();
    task->SetSettings(GetSettings());
    task->mConnections = mConnections;
    task->mMode = kModeConnection;  // from here on the task gives its slot back when destroyed
    task->SetTree(GetTree());
    CSupervisor supervisor;
    bool started = false;
    if (task->Init(name, 0, 0, kNoHandshake) == ERR_OK) {
        if (supervisor.AddTask(task, CLibContainer::INITED) == ERR_OK) {
            unsigned long long params[4] = {kModeConnection, static_cast<unsigned long long>(socket), peerAddress, 0};
            // Once the unload has begun the listener still accepts until it is ended, after the
            // libraries; the unload told the tasks to end before that, so a connection task
            // started now would serve requests while the libraries go. The check and the start
            // are made under the list's read lock, and the unload sets its mark under the write
            // lock: either the task has its thread before the mark (the unload finds it running
            // and waits for it before the libraries go), or the check finds the mark. Checked
            // apart from the start, a task could get its thread after the unload looked whether
            // it had one, and would not be waited for.
            if (supervisor.InternalReadLock() == ERR_OK) {
                started = !supervisor.IsUnloading() && supervisor.Start(name, params) == ERR_OK;
                supervisor.InternalReadUnlock();
            }
            if (!started) {
                supervisor.RemoveTask(task);
            }
        }
    }
    if (!started) {
        mConnections->Forget(socket);
        task->WaitUntilOpenCountAtMost(0);  // a lookup's holder may still use it
        delete task;  // gives the slot back
    }
    return started;
}

// ---- Connections ----

void CResourceTCPServerTask::ServeConnection(int socket, unsigned int peerAddress, bool session) {
    tServingNetworkPeer = true;  // this thread serves nothing else until it ends
    mSocket.store(socket);
    mSession = session;
    if (!mHosts.empty()) {
        // The settings may have changed since Init.
        mHosts[0].uid = GetSettings().loopbackUid;
        mHosts[0].gid = GetSettings().loopbackGid;
    }
    if (const std::uint32_t idle = GetSettings().idleTimeoutMs; idle != 0) {
        // A peer that stops reading cannot hold a reply's send for ever.
        timeval timeout{static_cast<time_t>(idle / 1000), static_cast<suseconds_t>((idle % 1000) * 1000)};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    for (;;) {
        const long result = ManageCommand(socket, peerAddress);
        if (result == kSessionOpened) {
            continue;
        }
        if (result <= 0 || !mSession) {
            break;
        }
    }
    mSocket.store(-1);
    // The connection's logins end with it, and so does what was subscribed under them.
    EndLogins();
    SetLogin(nullptr);
    if (mConnections) {
        mConnections->Forget(socket);
    }
    ::close(socket);
}

void CResourceTCPServerTask::StartFrameClock() {
    if (!mFrameStarted) {
        mFrameStarted = true;
        mFrameDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GetSettings().idleTimeoutMs);
    }
}

int CResourceTCPServerTask::WaitLimitMs() const {
    const std::uint32_t idle = GetSettings().idleTimeoutMs;
    if (idle == 0) {
        return -1;
    }
    if (!mFrameStarted) {
        return static_cast<int>(std::min<std::uint32_t>(idle, std::numeric_limits<int>::max()));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(mFrameDeadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

long CResourceTCPServerTask::ReadExactly(int socket, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Bytes received ahead of this read come first.
        if (mInboxStart < mInboxEnd) {
            const std::size_t take = std::min(size - done, mInboxEnd - mInboxStart);
            std::memcpy(buffer + done, mInbox.data() + mInboxStart, take);
            mInboxStart += take;
            done += take;
            StartFrameClock();
            continue;
        }
        // Large rests go straight to the caller; small ones through the inbox, which also takes
        // what the peer sent after them (the next header, a pipelined request).
        const bool direct = size - done >= mInbox.size();
        unsigned char* target = direct ? buffer + done : mInbox.data();
        const std::size_t room = direct ? size - done : mInbox.size();
        ssize_t got = ::recv(socket, target, room, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A connection may be silent for the idle time-out between frames; once a frame has
            // begun, all of it must arrive within that time, however its bytes are spread.
            // Without these bounds a peer that goes silent or vanishes without closing (or sends
            // a byte now and then) would hold its task, its descriptor and a connection slot for
            // ever; enough of them would leave no slot for any other client.
            pollfd waits[2] = {{socket, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
            const int limit = WaitLimitMs();
            const int ready = limit == 0 ? 0 : ::poll(waits, 2, limit);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            if (ready == 0 && mFrameStarted) {
                SysLogExt::PrintF(2,
                                  "%s[%p](): request frame not complete %u ms after its first byte; connection "
                                  "closed",
                                  kFnReadExactly, static_cast<void*>(this), GetSettings().idleTimeoutMs);
                return 0;
            }
            if (ready == 0 || (waits[1].revents & POLLIN) != 0) {
                return 0;  // silent for too long, or asked to end
            }
            got = ::recv(socket, target, room, MSG_DONTWAIT);
        }
        if (got == 0) {
            return 0;
        }
        if (got > 0) {
            StartFrameClock();
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return -1;
        }
        if (direct) {
            done += static_cast<std::size_t>(got);
        } else {
            mInboxStart = 0;
            mInboxEnd = static_cast<std::size_t>(got);
        }
    }
    return static_cast<long>(done);
}

bool CResourceTCPServerTask::SendAll(int socket, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t sent = ::send(socket, data + done, size - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool CResourceTCPServerTask::SendReply(int socket) {
    CDynamicBufferIterator chunks(ReplyBuffer());
    unsigned length = 0;
    while (const unsigned char* chunk = chunks.Next(length)) {
        if (length > 0 && !SendAll(socket, chunk, length)) {
            return false;
        }
    }
    return true;
}

long CResourceTCPServerTask::ManageCommand(int socket, unsigned int peerAddress) {
    mFrameStarted = false;  // the clock of this frame starts with its first byte
    unsigned char header[ResWire::kBaseHeaderSize];
    // All of the header is read before it is used: one receive may return fewer bytes, and the
    // body length would then be taken from bytes of an earlier request, losing the framing.
    const long got = ReadExactly(socket, header, sizeof header);
    if (got <= 0) {
        return got;
    }
    ResWire::FrameHeader frame;
    if (ResWire::DecodeFrameHeader(header, sizeof header, frame) != ERR_OK ||
        frame.bodyLength > GetSettings().maxRequestBody) {
        // A stream that lost its framing, or a body past the bound this server takes (a peer's
        // claimed lengths would otherwise exhaust its memory): nothing that follows can be read
        // as a request.
        return 0;
    }
    // The body: in the request buffer when it fits, else in a buffer that grows as the bytes
    // arrive, so that a length the peer merely claims allocates nothing.
    std::vector<unsigned char> large;
    unsigned char* body = mRequest.data();
    if (frame.bodyLength > ResWire::kServerBodyInBuffer) {
        std::size_t have = 0;
        while (have < frame.bodyLength) {
            const std::size_t step = std::min<std::size_t>(kBodyGrowth, frame.bodyLength - have);
            large.resize(have + step);
            const long part = ReadExactly(socket, large.data() + have, step);
            if (part <= 0) {
                return part;
            }
            have += step;
        }
        body = large.data();
    } else if (frame.bodyLength > 0) {
        const long part = ReadExactly(socket, body, frame.bodyLength);
        if (part <= 0) {
            return part;
        }
    }

    SetAuthenticated(CheckHostAuth(peerAddress) == ERR_OK);
    const USER_IDENT_T ident{get_user_id(), peerAddress};
    CDynamicBuffer& reply = ReplyBuffer();
    reply.Flush();
    unsigned char* replyHeader = reply.AllocSpace(ResWire::kBaseHeaderSize);
    if (replyHeader == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    long result = 0;
    ResWire::RequestFrame request;
    if (ResWire::DecodeRequestBody(frame, body, frame.bodyLength, request) != ERR_OK) {
        if (ErrorResponse(static_cast<unsigned char>(ERR_REPLY_WRONG_INDATA_SIZE)) >= 0x01000000u) {
            reply.Flush();
            return ERR_OUT_OF_MEMORY;
        }
    } else {
        // The user and address items are the client's claims: the identity comes from the
        // connection alone.
        for (const ResWire::ByteView& item : request.batch) {
            unsigned char* itemHeader = reply.AllocSpace(6);
            if (itemHeader == nullptr) {
                reply.Flush();
                return ERR_OUT_OF_MEMORY;
            }
            const unsigned int length =
                ProcessData(const_cast<unsigned char*>(item.data), static_cast<unsigned int>(item.size), &ident);
            if (length >= 0x01000000u) {
                reply.Flush();
                return static_cast<long>(length);
            }
            itemHeader[0] = ResWire::kItemReply;
            itemHeader[1] = 0x04;
            ResWire::PutBe32(itemHeader + 2, length);
            reply.SWAlign();
        }
        if (request.request.size > 0) {
            unsigned char* proper = const_cast<unsigned char*>(request.request.data);
            const auto length = static_cast<unsigned int>(request.request.size);
            switch (proper[0]) {
            case ResWire::kOpenSession:
                OpenSession(proper, length, socket, peerAddress);
                reply.Flush();
                return kSessionOpened;
            case ResWire::kCloseSession:
                CloseSession(proper, length, socket, peerAddress);
                reply.Flush();
                return 0;
            case ResWire::kAuthHost: {
                const unsigned authenticated = AuthHost(proper, length, peerAddress);
                if (authenticated != ERR_OK) {
                    reply.Flush();
                    return static_cast<long>(authenticated);
                }
                break;
            }
            default: {
                const unsigned int processed = ProcessData(proper, length, &ident);
                if (processed >= 0x01000000u) {
                    reply.Flush();
                    return static_cast<long>(processed);
                }
                break;
            }
            }
        }
    }
    if (reply.GetTotal() > ResWire::kBaseHeaderSize) {
        replyHeader[0] = ResWire::kFrameMarker;
        replyHeader[1] = 0;
        replyHeader[2] = 0;
        replyHeader[3] = 0;
        ResWire::PutBe32(replyHeader + 4, reply.GetTotal() - static_cast<std::uint32_t>(ResWire::kBaseHeaderSize));
        result = SendReply(socket) ? 1 : -1;
    }
    reply.Flush();
    return result;
}

// ---- Authentication and sessions ----

unsigned CResourceTCPServerTask::CheckHostAuth(unsigned int address) {
    const std::int64_t now = GetMonotonicTime();
    for (std::size_t i = 1; i < mHosts.size(); ++i) {
        HOST_ENTRY_T& entry = mHosts[i];
        if (entry.address != address || entry.expiry <= now) {
            continue;
        }
        if (entry.login != nullptr && entry.login->Live()) {
            set_user_id(entry.uid);
            set_group_id(entry.gid);
            SetLogin(entry.login);
            return ERR_OK;
        }
        // The account is gone (removed, its slot perhaps given to another): so is the login.
        if (entry.login != nullptr) {
            entry.login->End();
        }
        entry = HOST_ENTRY_T{};
    }
    // Not logged in: the identity of a connection that never logged in, whatever a login that
    // ended had set on this thread.
    SetLogin(nullptr);
    if (!mHosts.empty() && address == mHosts[0].address) {
        set_user_id(mHosts[0].uid);
        set_group_id(mHosts[0].gid);
    } else {
        set_user_id(kListenerUid);
        set_group_id(kListenerGid);
    }
    return ERR_NOT_FOUND;
}

unsigned CResourceTCPServerTask::AddToHostAuth(unsigned int address, unsigned short user, unsigned short group) {
    return AddLogin(address, user, group, user_account_number(user));
}

unsigned CResourceTCPServerTask::AddLogin(unsigned int address, unsigned short user, unsigned short group,
                                          unsigned long long account) {
    const std::int64_t now = GetMonotonicTime();
    const std::int64_t expiry = now + kLoginSeconds;
    // One login per address of this connection: the latest one counts, and a login as another
    // account replaces the live one. Kept side by side, the lookup would go on taking the first,
    // and the new login, though answered as made, would have no effect.
    HOST_ENTRY_T* slot = nullptr;
    for (std::size_t i = 1; i < mHosts.size(); ++i) {
        if (mHosts[i].address == address && mHosts[i].expiry > now) {
            slot = &mHosts[i];
            break;
        }
    }
    if (slot != nullptr && slot->uid == user && slot->login != nullptr && slot->login->Account() == account &&
        slot->login->Live()) {
        // The same account again: its login, and what was subscribed under it, lasts on.
        slot->expiry = expiry;
        slot->gid = group;
        slot->login->SetExpiry(expiry);
        return ERR_OK;
    }
    for (std::size_t i = 1; slot == nullptr && i < mHosts.size(); ++i) {
        if (mHosts[i].expiry < now) {
            slot = &mHosts[i];
        }
    }
    if (slot == nullptr) {
        return ERR_NOHANDLE;
    }
    std::shared_ptr<detail::PeerLogin> login;
    try {
        login = std::make_shared<detail::PeerLogin>(user, account, expiry);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    // The login replaced (another account's, or one over) ends with what was made under it.
    if (slot->login != nullptr) {
        slot->login->End();
    }
    *slot = HOST_ENTRY_T{address, expiry, user, group, std::move(login)};
    return ERR_OK;
}

void CResourceTCPServerTask::EndLogins() {
    for (HOST_ENTRY_T& entry : mHosts) {
        if (entry.login != nullptr) {
            entry.login->End();
            entry = HOST_ENTRY_T{};
        }
    }
}

unsigned CResourceTCPServerTask::AuthHost(unsigned char* request, unsigned int length, unsigned int address) {
    ResWire::AuthHostRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        Wipe(decoded.password);
        return ErrorResponse(static_cast<unsigned char>(ERR_REPLY_WRONG_INDATA_SIZE)) >= 0x01000000u
                   ? ERR_OUT_OF_MEMORY
                   : ERR_OK;
    }
    // The reply's two bytes first: without room no login is made.
    unsigned char* space = ReplyBuffer().AllocSpace(2);
    if (space == nullptr) {
        Wipe(decoded.password);
        std::memset(request, 0, length);
        return ERR_OUT_OF_MEMORY;
    }
    unsigned char code = static_cast<unsigned char>(ERR_REPLY_AUTHENTICATION_FAILED);
    unsigned short user = 0;
    unsigned short group = 0;
    unsigned long long account = 0;
    // The password check and the account it names are read together: the login is bound to
    // that account, never to one that takes its slot later.
    if (get_user_account(decoded.user.c_str(), decoded.password.c_str(), &user, &group, &account) != 0 &&
        AddLogin(address, user, group, account) == ERR_OK) {
        code = 0;
    }
    Wipe(decoded.password);
    // The request still holds the password: clear it too.
    std::memset(request, 0, length);
    space[0] = code == 0 ? static_cast<unsigned char>(ResWire::kAuthHost + 1) : ResWire::kErrorReplyCode;
    space[1] = code;
    return ERR_OK;
}

unsigned CResourceTCPServerTask::OpenSession(unsigned char* /*request*/, unsigned int /*length*/, int socket,
                                             unsigned int /*address*/) {
    if (SendAll(socket, kSessionOpenedReply, sizeof kSessionOpenedReply)) {
        mSession = true;
    }
    return ERR_OK;
}

int CResourceTCPServerTask::CloseSession(unsigned char* /*request*/, unsigned int /*length*/, int socket,
                                         unsigned int /*address*/) {
    mSession = false;
    return SendAll(socket, kSessionClosedReply, sizeof kSessionClosedReply)
               ? static_cast<int>(sizeof kSessionClosedReply)
               : -1;
}

}  // namespace VREX
