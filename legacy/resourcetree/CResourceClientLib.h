#pragma once

// The client end of the resource-tree protocol. The class is the transport base: a transport supplies the byte
// stream to the server through the virtual operations below. The client tree owns one transport per connection
// and calls it under its own lock, so a transport keeps no lock of its own.
//
// The non-virtual request functions build one request each, send it with ResSendAndReceive and decode the reply
// into the caller's objects. They take first the transport description, then the send and the receive buffer
// (kClientBufferSize bytes each, owned by the caller) and, for most requests, the identity on whose behalf the
// request runs (null: the calling thread's user id and the connection's local address). A request that does not
// fit the send buffer is built in a buffer of its own size; a reply longer than the receive buffer is read into a
// buffer of its own only by the functions marked "long reply", and fails with -105 otherwise.
//
// Results: 0; an error code 0xA0 to 0xAE from an error reply; -103 (unexpected reply code or malformed reply),
// -104 (no frame marker), -105 (reply too long); a negative transport result; ERR_CANT_READ_SOCKET when the stream
// ended before the reply was complete; the last error (never 0) when the local address cannot be read;
// ERR_BAD_DATA for null arguments and ERR_BAD_PARAMETER for fields that do not fit the request, with nothing sent;
// and, for the functions marked "status", the be32 status the server put into its error reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>

#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResAttr.h"
#include "legacy/resourcetree/ResCommType.h"
#include "legacy/resourcetree/ResWireBytes.h"

struct sockaddr;
struct sockaddr_in;

namespace VREX {

class CResourceSet;
class CResourceValueSet;

namespace detail {
class ReplyDeadline;
}  // namespace detail

class CResourceClientLib {
public:
    using USER_IDENT_T = CResource::USER_IDENT_T;

    // Longest host text kept, its terminating zero included.
    static constexpr unsigned HOST_SIZE = 128;
    // The most bytes FlushSock discards. A stream that still holds more, or that is still coming when the reply's
    // deadline passes (detail::ReplyDeadline), cannot be brought back in step with the requests: it is closed.
    static constexpr std::size_t DRAIN_LIMIT = 64 * 1024;

    CResourceClientLib(const char* host, unsigned short port);
    CResourceClientLib(const CResourceClientLib&) = delete;
    CResourceClientLib& operator=(const CResourceClientLib&) = delete;

    // Discards what the stream still holds after a protocol error. The base drains the TCP socket (kind bit 0)
    // until a read waits its time-out without a byte (or, without a time-out, finds nothing), and does nothing
    // for other kinds. A drain that reaches DRAIN_LIMIT or the reply's deadline closes the stream (Close).
    virtual void FlushSock(ResCommType comm, const char* requestName);
    // Non-zero makes the stream blocking, 0 non-blocking. 0, or a negative result.
    virtual int SetSocketBlocking(int blocking) = 0;
    virtual int ResSend(ResCommType comm, char* data, int length) = 0;
    virtual int ResRecv(ResCommType comm, char* buffer, int size) = 0;
    virtual ~CResourceClientLib();
    // 0 once connected.
    virtual std::uint32_t Open() = 0;
    virtual int Close() = 0;
    // The descriptor that carries the stream, or 1 where there is none to give.
    virtual int TmpGetSocket() = 0;
    // The local address of the connection; -1 with the last error set when the kind does not fit the transport.
    virtual int local_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) = 0;
    // Does nothing and returns 0.
    virtual int ResFlushBuffers(ResCommType comm);
    // Sets the send and receive time-outs of the stream; 0 or the first failing result.
    virtual int ResSetTimeout(unsigned milliseconds) = 0;
    // The address of the server at the other end of the connection, for the kinds local_getsockname accepts.
    // The base has no connection: -1 with the last error EINVAL.
    virtual int peer_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength);
    // The SHA-256 fingerprint of the certificate the server presented in the last handshake (64 lower-case hex
    // digits); empty for a transport without TLS or before a handshake.
    virtual std::string PeerFingerprint() const;

    // The size of a request header at this protocol version: 8 below version 5, 12 at 5, 18 above.
    static int GetHeaderSize(unsigned char version);

    const char* GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }

    // ---- The exchange ----

    // Sends the request of requestLength bytes that the caller has put at sendBuf + GetHeaderSize(version), with
    // the header and identity items of the protocol version written in front of it, and reads the reply: into
    // recvBuf when it fits recvSize, else, when bigReply is not null, into a new buffer stored in *bigReply (the
    // caller frees it with delete[], also on failure). *replyLength receives the number of body bytes read.
    // itemCount is the number of 0xF4 items of a batch (0 for a single request). With noReply nothing is read.
    // fragments (may be null) are the data of a transparent value, which belong after the first fixedLength
    // request bytes: they are not in the send buffer, whose request bytes after fixedLength are the ones that
    // follow the data (requestLength counts the data too). Such a request goes out as the header, items and
    // fixed part, then each fragment, then the bytes after the data, each in a call of its own.
    // 0 when the reply starts with expectedReply; the error code of an error reply; -103, -104, -105; a negative
    // transport result; ERR_CANT_READ_SOCKET when the stream ended before the reply was complete.
    // With a time-out in comm the reply has a deadline from its first byte (detail::ReplyDeadline): past it the
    // result is -106 and the stream is closed (Close), as it is when discarding after a bad reply finds no end.
    int ResSendAndReceive(ResCommType comm, const USER_IDENT_T* ident, unsigned char* sendBuf,
                          CResourceValue::TRANSPARENT_FRAGMENT_T* fragments, unsigned int fixedLength,
                          unsigned char* recvBuf, unsigned char** bigReply, int requestLength, int recvSize,
                          int* replyLength, const char* name, unsigned char expectedReply, bool noReply,
                          int itemCount);

    // ---- Requests ----

    int ResOpenSession(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, int flag);
    // Sent without waiting for the reply: 0, or the negative send result.
    int ResCloseSession(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf);
    // Long reply. A reply too short to hold a value leaves the value as it is.
    int ResReadData(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                    const char* path, CResourceValue& value);
    // Long reply. Attributes (attr may be null), value and limits in one request.
    int ResReadAttrDataLimits(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                              const USER_IDENT_T* ident, const char* path, ResAttr* attr, CResourceValue& value);
    // Long reply. One combined read per node of the set (null nodes are not asked for): per node one int32 status
    // into statuses and the 44-byte attribute record (or an empty value, or null for a missing node) into attrs;
    // the value goes into values at the node's position, which must exist.
    int ResReadDataMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                         const CResourceSet& nodes, CResourceValueSet& attrs, CResourceValueSet& values,
                         CResourceValueSet& statuses);
    int ResWriteData(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                     const char* path, const CResourceValue& value, int wait, unsigned int timeout);
    // Status. The originator is the value's own, or this connection's local end when its address is 0.
    int ResWriteDataEx(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                       const char* path, const CResourceValue& value, int wait, unsigned int timeout);
    // Writes the nodes (children of parent) in one request. Every node needs a value, a wait flag and a time-out
    // at its position: an empty set, or a set whose value sets do not pair up, is ERR_BAD_DATA with nothing sent
    // (a local address that cannot be read is reported first).
    int ResWriteDataMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                          const USER_IDENT_T* ident, const CResource* parent, const CResourceSet& nodes,
                          const CResourceValueSet& values, const CResourceValueSet& waits,
                          const CResourceValueSet& timeouts);
    // On success *name is a new text (delete[]) with the absolute path of the new node.
    int ResCreateInstance(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                          const USER_IDENT_T* ident, const char* path, int wait, unsigned int timeout, char** name);
    int ResCreateNamedInstance(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                               const USER_IDENT_T* ident, const char* path, const char* childName, int wait,
                               unsigned int timeout, char** name);
    int ResDeleteInstance(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                          const USER_IDENT_T* ident, const char* path, int wait, unsigned int timeout);
    // attr is cleared before the reply is read, so a reply too short to hold attributes leaves it
    // cleared, never holding fields of an earlier read.
    int ResReadAttributes(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const char* path,
                          ResAttr* attr);
    int ResSetAttributes(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                         const USER_IDENT_T* ident, const char* path, ResAttr* attr,
                         CResource::RES_RECURSIVE_T recursive, CResource::RES_OPERATOR_T op);
    int ResReadLimits(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                      const char* path, CResourceValue& value);
    int ResVerify(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                  const char* path);
    // One int32 result per path (narrow texts): 0 verified, else the error code of its sub-reply;
    // -103 for a sub-reply that is neither.
    int ResVerifyMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                       const CResourceValueSet& paths, CResourceValueSet& results);
    // On success *name is a new text (delete[]) with the name of the node found.
    int ResIterate(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                   const char* path, unsigned char mode, char** name);
    int ResRenameResource(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                          const USER_IDENT_T* ident, const char* path, const char* newName, char type, int wait,
                          unsigned int timeout);
    int ResDump(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                const char* path, const char* fileName, unsigned int pathType, const char* hashId,
                const char* idText, unsigned int persistence, unsigned int defaults, unsigned int gidFilter,
                unsigned int gid);
    int ResDumpSet(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                   const char* rootPath, CResourceSet* set, const char* fileName, unsigned int pathType,
                   const char* hashId, const char* idText, unsigned int persistence, unsigned int defaults,
                   unsigned int gidFilter, unsigned int gid);
    int ResReload(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                  const char* path, const char* fileName, unsigned char hashType, const char* hashId,
                  unsigned char infoType);
    // The password is never logged. The copies this library makes of it (its text, the encoded
    // request, the send buffer) are wiped once sent; the caller's text and what the transport
    // keeps (the socket's buffers, a TLS layer's records) are out of its reach. A user or password of
    // 20 to 255 characters gets the server's answer to it, ERR_REPLY_WRONG_INDATA_SIZE (0xA9),
    // without being sent; the client tree turns that into ERR_BAD_DATA.
    int ResSendAuth(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const char* user,
                    const char* password);
    int ResAddUDPSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                            const USER_IDENT_T* ident, const char* path, int kind, unsigned char transport,
                            unsigned int subscriptionId, unsigned short port, unsigned int interval);
    // Status.
    int ResAddSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                         const USER_IDENT_T* ident, const char* path, int kind, unsigned int subscriptionId,
                         unsigned char transport, unsigned long handle, unsigned long userData,
                         unsigned char replyKind, unsigned int replyHandle, unsigned int interval);
    // One int32 result per node: 0, the status or error code of its sub-reply, 0x64070002 for a null node;
    // -103 for a sub-reply that is neither.
    int ResAddSubscriberMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                              const USER_IDENT_T* ident, const CResourceSet& nodes, int kind,
                              const CResourceValueSet& subscriptionIds, unsigned char transport,
                              unsigned long handle, unsigned long userData, unsigned char replyKind,
                              unsigned int replyHandle, CResourceValueSet& results);
    int ResRemoveUDPSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                               const USER_IDENT_T* ident, const char* path, int kind, unsigned int subscriptionId,
                               unsigned short port);
    int ResRemoveSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                            const USER_IDENT_T* ident, const char* path, int kind, unsigned int subscriptionId,
                            unsigned char transport, unsigned long handle);
    int ResRemoveSubscriberMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                 const USER_IDENT_T* ident, const CResourceSet& nodes, int kind,
                                 const CResourceValueSet& subscriptionIds, unsigned char transport,
                                 unsigned long handle, CResourceValueSet& results);
    int ResAddTreeSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                             const USER_IDENT_T* ident, unsigned int subscriptionId, unsigned char transport,
                             int kind, unsigned long handle, unsigned short port, unsigned long userData);
    int ResRemoveTreeSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                const USER_IDENT_T* ident, unsigned int subscriptionId, unsigned char transport,
                                int kind, unsigned long handle, unsigned short port);
    // The host sent is this connection's local IPv4 address over TCP, else "127.0.0.1".
    int ResMountSubtree(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                        const USER_IDENT_T* ident, const char* mountDirectory, const char* name,
                        unsigned short port);
    int ResUnmountSubtree(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                          const USER_IDENT_T* ident, const char* path);
    int ResProtocolVersion(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                           unsigned char& version);
    int ResSendDebugCommand(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                            const USER_IDENT_T* ident, const char* path, unsigned char command);

protected:
    // The deadline a drain keeps: that of the reply under way, or, outside an exchange, one that starts now.
    detail::ReplyDeadline DrainDeadline(ResCommType comm) const;

    // True when the host text given to the constructor did not fit into HOST_SIZE - 1 characters. Such a host is
    // never connected to: its cut text would name another machine.
    bool HostTooLong() const { return m_hostTooLong; }

private:
    // A reply body: in the caller's receive buffer, or in a buffer of its own.
    struct Reply {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        std::unique_ptr<unsigned char[]> big;
    };
    // How one request is exchanged.
    struct Exchange {
        unsigned char expected;   // the reply code
        const char* name;         // the request's name, for FlushSock
        bool longReply = false;   // a reply longer than the receive buffer is read into a buffer of its own
        bool noReply = false;     // nothing is read
        unsigned items = 0;       // 0xF4 items of a batch
        bool secret = false;      // the request bytes are wiped once sent
        // The data of a transparent value sent from its own fragments, after the first fixedLength request bytes.
        CResourceValue::TRANSPARENT_FRAGMENT_T* fragments = nullptr;
        std::size_t fixedLength = 0;
    };

    // Puts the request behind the header room of the send buffer (or of a buffer of its own when it does not fit)
    // and exchanges it; the reply is left in reply.
    int Send(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
             const ResWire::Bytes& request, const Exchange& how, Reply& reply);
    // Encodes the request (ERR_BAD_PARAMETER when it refuses) and sends it.
    template <typename Request>
    int EncodeAndSend(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                      const Request& request, const Exchange& how, Reply& reply);
    // A write of a transparent value: the request bytes around the data are encoded (EncodeApart) and the data
    // go out from the value's own fragments, never copied. ERR_BAD_DATA for a value whose fragments do not hold
    // its size.
    template <typename Request>
    int SendWithFragments(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                          const USER_IDENT_T* ident, const Request& request, const CResourceValue& data,
                          Exchange how, Reply& reply);
    // The status of a 6-byte error reply, when it is not 0; else the exchange result.
    static int StatusOrResult(int result, const Reply& reply);
    // Reads count bytes, call after call: the count read (short when the stream ended), or a negative result.
    // The first byte starts the deadline; once it has passed, the stream is closed and the result is -106.
    int ReceiveFully(ResCommType comm, unsigned char* buffer, std::size_t count, detail::ReplyDeadline& deadline);
    // The local IPv4 end of the connection: 0, or the last error (never 0).
    int LocalAddress(ResCommType comm, sockaddr_in& local);
    // One batch of 0xF4 items; each sub-reply is handed to each() in order. 0, -103 for a malformed reply, or
    // the exchange's failure.
    template <typename Each>
    int SendBatch(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, const USER_IDENT_T* ident,
                  const std::vector<ResWire::Bytes>& requests, const char* name, bool longReply, Each each);

    unsigned short m_port;
    char m_host[HOST_SIZE];
    bool m_hostTooLong;
    const detail::ReplyDeadline* m_reply = nullptr;  // the deadline of the exchange under way, while there is one
};

}  // namespace VREX
