#include "legacy/resourcetree/CResourceClientLib.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/detail/ClientSocket.h"
#include "legacy/resourcetree/detail/ReplyDeadline.h"

namespace VREX {

namespace {

// The last error of a failed call, never 0, so that the failure cannot read as success.
int LastErrorCode() {
    const unsigned error = GetLastError();
    return error != 0 ? static_cast<int>(error) : EIO;
}

// Overwrites bytes that held a secret; the writes are not optimised away.
void Wipe(unsigned char* data, std::size_t size) {
    volatile unsigned char* p = data;
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

// Makes a reply's deadline the one that drains keep while the exchange runs.
class ExchangeScope {
public:
    ExchangeScope(const detail::ReplyDeadline*& current, const detail::ReplyDeadline& deadline) : m_current(current) {
        m_current = &deadline;
    }
    ~ExchangeScope() { m_current = nullptr; }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

private:
    const detail::ReplyDeadline*& m_current;
};

}  // namespace

int CResourceClientLib::GetHeaderSize(unsigned char version) {
    return ResWire::HeaderSize(version);
}

CResourceClientLib::CResourceClientLib(const char* host, unsigned short port)
    : m_port(port), m_host{}, m_hostTooLong(false) {
    if (host == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(host);
    m_hostTooLong = length >= HOST_SIZE;
    // Always terminated: a host text of HOST_SIZE characters or more is cut and marked as too long.
    std::memcpy(m_host, host, m_hostTooLong ? HOST_SIZE - 1 : length);
}

CResourceClientLib::~CResourceClientLib() = default;

void CResourceClientLib::FlushSock(ResCommType comm, const char* /*requestName*/) {
    if (!comm.isTcp()) {
        return;
    }
    const detail::ReplyDeadline deadline = DrainDeadline(comm);
    SetSocketBlocking(0);
    char scratch[512];
    std::size_t discarded = 0;
    bool cutByDeadline = false;
    while (discarded < DRAIN_LIMIT && !deadline.Passed()) {
        const ResCommType limited = deadline.Limit(comm);
        const int got = ResRecv(limited, scratch, sizeof scratch);
        if (got <= 0) {
            // Quiet, ended or failed; a wait that the deadline cut short is no sign of quiet.
            cutByDeadline = got == detail::TRANSFER_TIMED_OUT && limited.timeout < comm.timeout;
            break;
        }
        discarded += static_cast<std::size_t>(got);
    }
    if (discarded >= DRAIN_LIMIT || cutByDeadline || deadline.Passed()) {
        // Still coming: what follows could not be told from the next reply.
        Close();
        return;
    }
    SetSocketBlocking(1);
}

detail::ReplyDeadline CResourceClientLib::DrainDeadline(ResCommType comm) const {
    if (m_reply != nullptr) {
        return *m_reply;
    }
    detail::ReplyDeadline deadline(comm.timeout);
    deadline.Start();
    return deadline;
}

int CResourceClientLib::ResFlushBuffers(ResCommType /*comm*/) {
    return 0;
}

std::string CResourceClientLib::PeerFingerprint() const {
    return {};
}

int CResourceClientLib::peer_getsockname(ResCommType /*comm*/, sockaddr* /*address*/, unsigned* /*addressLength*/) {
    SetLastError(EINVAL);
    return -1;
}

int CResourceClientLib::LocalAddress(ResCommType comm, sockaddr_in& local) {
    local = sockaddr_in{};
    unsigned length = sizeof local;
    if (local_getsockname(comm, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) {
        return LastErrorCode();
    }
    return 0;
}

int CResourceClientLib::ReceiveFully(ResCommType comm, unsigned char* buffer, std::size_t count,
                                     detail::ReplyDeadline& deadline) {
    std::size_t done = 0;
    while (done < count) {
        if (deadline.Passed()) {
            Close();
            return detail::TRANSFER_TIMED_OUT;
        }
        const std::size_t left = count - done;
        const int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
        const int got = ResRecv(deadline.Limit(comm), reinterpret_cast<char*>(buffer + done), chunk);
        if (got < 0) {
            if (deadline.Passed()) {
                Close();
                return detail::TRANSFER_TIMED_OUT;
            }
            return got;
        }
        if (got == 0) {
            break;  // the stream ended
        }
        deadline.Start();
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int>(done);
}

int CResourceClientLib::ResSendAndReceive(ResCommType comm, const USER_IDENT_T* ident, unsigned char* sendBuf,
                                          CResourceValue::TRANSPARENT_FRAGMENT_T* fragments,
                                          unsigned int fixedLength, unsigned char* recvBuf, unsigned char** bigReply,
                                          int requestLength, int recvSize, int* replyLength, const char* name,
                                          unsigned char expectedReply, bool noReply, int itemCount) {
    if (replyLength != nullptr) {
        *replyLength = 0;
    }
    if (sendBuf == nullptr || recvBuf == nullptr || replyLength == nullptr || requestLength <= 0 ||
        recvSize < static_cast<int>(ResWire::kBaseHeaderSize) || itemCount < 0) {
        return static_cast<int>(ERR_BAD_DATA);
    }
    // The data of the fragments lie between the fixed part and the rest of the request.
    std::uint64_t dataSize = 0;
    for (const auto* f = fragments; f != nullptr; f = f->next) {
        dataSize += f->length;
    }
    if (fixedLength + dataSize > static_cast<std::uint64_t>(requestLength)) {
        return static_cast<int>(ERR_BAD_DATA);
    }
    const unsigned char version = comm.protocolVersion();
    ResWire::FrameIdentity identity{ident != nullptr ? ident->uid : get_user_id(),
                                    ident != nullptr ? ident->address : 0u};
    if (version >= 6 && identity.address == 0) {
        sockaddr_in local{};
        const int status = LocalAddress(comm, local);
        if (status != 0) {
            return status;
        }
        identity.address = local.sin_addr.s_addr;
    }
    if (ResWire::WriteRequestHeader(sendBuf, version, identity, static_cast<unsigned>(itemCount),
                                    static_cast<std::uint32_t>(requestLength)) != ERR_OK) {
        return static_cast<int>(ERR_OUT_OF_RANGE);
    }
    const int headerSize = GetHeaderSize(version);
    if (fragments == nullptr) {
        const int sent = ResSend(comm, reinterpret_cast<char*>(sendBuf), headerSize + requestLength);
        if (sent < 0) {
            return sent;
        }
    } else {
        // Header, items and fixed part; each fragment; then what follows the data (a time-out).
        const int rest = requestLength - static_cast<int>(fixedLength) - static_cast<int>(dataSize);
        int sent = ResSend(comm, reinterpret_cast<char*>(sendBuf), headerSize + static_cast<int>(fixedLength));
        for (auto* f = fragments; sent >= 0 && f != nullptr; f = f->next) {
            if (f->length > 0) {
                sent = ResSend(comm, f->data, static_cast<int>(f->length));
            }
        }
        if (sent >= 0 && rest > 0) {
            sent = ResSend(comm, reinterpret_cast<char*>(sendBuf) + headerSize + fixedLength, rest);
        }
        if (sent < 0) {
            return sent;
        }
    }
    if (noReply) {
        return 0;
    }

    detail::ReplyDeadline deadline(comm.timeout);
    const ExchangeScope exchange(m_reply, deadline);
    const int headerRead = ReceiveFully(comm, recvBuf, ResWire::kBaseHeaderSize, deadline);
    if (headerRead < 0) {
        return headerRead;
    }
    if (headerRead < static_cast<int>(ResWire::kBaseHeaderSize)) {
        return static_cast<int>(ERR_CANT_READ_SOCKET);  // closed without a whole reply: never a success
    }
    std::uint32_t bodyLength = 0;
    const int check = ResWire::CheckReplyHeader(recvBuf, static_cast<std::size_t>(recvSize), bigReply != nullptr,
                                                bodyLength);
    if (check != 0) {
        FlushSock(comm, name);
        return check;
    }
    if (bodyLength == 0) {
        FlushSock(comm, name);
        return ResWire::kResultUnexpectedReply;  // a reply without its code
    }
    unsigned char* body = recvBuf;
    if (bodyLength > static_cast<std::uint32_t>(recvSize)) {
        body = new (std::nothrow) unsigned char[bodyLength];
        if (body == nullptr) {
            FlushSock(comm, name);
            return static_cast<int>(ERR_OUT_OF_MEMORY);
        }
        *bigReply = body;
    }
    const int bodyRead = ReceiveFully(comm, body, bodyLength, deadline);
    if (bodyRead < 0) {
        return bodyRead;
    }
    *replyLength = bodyRead;
    if (static_cast<std::uint32_t>(bodyRead) < bodyLength) {
        return static_cast<int>(ERR_CANT_READ_SOCKET);
    }
    const int code = ResWire::CheckReplyCode(body, bodyLength, expectedReply);
    if (code == ResWire::kResultUnexpectedReply) {
        FlushSock(comm, name);
    }
    return code;
}

int CResourceClientLib::Send(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                             const USER_IDENT_T* ident, const ResWire::Bytes& request, const Exchange& how,
                             Reply& reply) {
    reply = Reply();
    if (sendBuf == nullptr || recvBuf == nullptr) {
        return static_cast<int>(ERR_BAD_DATA);
    }
    // The data of fragments are sent from where they are: the frame built here holds the bytes around them.
    std::uint64_t dataSize = 0;
    for (const auto* f = how.fragments; f != nullptr; f = f->next) {
        dataSize += f->length;
    }
    if (request.empty() || request.size() + dataSize > ResWire::kMaxMessageSize ||
        how.fixedLength > request.size()) {
        return static_cast<int>(ERR_BAD_PARAMETER);
    }
    const std::size_t headerSize = static_cast<std::size_t>(GetHeaderSize(comm.protocolVersion()));
    const std::size_t total = headerSize + request.size();
    // A request that does not fit the send buffer gets a buffer of its own: nothing is ever written past one.
    std::vector<unsigned char> own;
    unsigned char* frame = sendBuf;
    if (total > ResWire::kClientBufferSize) {
        own.resize(total);
        frame = own.data();
    }
    std::memcpy(frame + headerSize, request.data(), request.size());

    unsigned char* big = nullptr;
    int length = 0;
    const int result =
        ResSendAndReceive(comm, ident, frame, how.fragments, static_cast<unsigned int>(how.fixedLength), recvBuf,
                          how.longReply ? &big : nullptr, static_cast<int>(request.size() + dataSize),
                          static_cast<int>(ResWire::kClientBufferSize), &length, how.name, how.expected, how.noReply,
                          static_cast<int>(how.items));
    if (how.secret) {
        Wipe(frame, total);
    }
    reply.big.reset(big);
    reply.data = big != nullptr ? big : recvBuf;
    reply.size = static_cast<std::size_t>(length);
    return result;
}

int CResourceClientLib::StatusOrResult(int result, const Reply& reply) {
    // An error reply of 6 bytes or more carries the status at offset 2. A status of 0 cannot turn the failure
    // into a success, and a success reply is never read as a status.
    const bool errorReply = result >= static_cast<int>(ERR_REPLY_PATH_NOT_FOUND) && result <= 0xAE;
    if (errorReply && reply.size >= 6) {
        const std::uint32_t status = ResWire::GetBe32(reply.data + 2);
        if (status != 0) {
            return static_cast<int>(status);
        }
    }
    return result;
}

}  // namespace VREX
