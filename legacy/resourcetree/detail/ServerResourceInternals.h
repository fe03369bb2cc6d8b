#pragma once
// Private parts shared by the source files of the server nodes: the node lock holder, the
// state of one notification pass, the notification messages, and the bridges to the client
// tree and the subscription time-out task.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CResourceSubscrTimeoutTask;

// Holds the lock of a node (the nearest lock up its parent chain) for one scope, or until
// Release(). The mutex is kept alive by the holder, so a node that goes away meanwhile cannot
// take it along.
class CServerResource::LockHold {
public:
    LockHold() = default;
    ~LockHold() { Release(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    // Takes the node's lock; 0, or the mutex's failure (logged). A node without a lock (one
    // outside any tree without a lock of its own) takes nothing and answers 0.
    unsigned int Take(const CServerResource& node);
    void Release();
    bool Held() const { return mHeld; }
    // Hands the held lock over to a callee that releases it (told so by a `locked` argument):
    // forgets it without unlocking. Whether a lock was held.
    bool HandOver();
    // Takes over the node's lock that this thread holds and a caller handed over: it is released
    // by this holder, without being locked again. The lock a node resolves to cannot change while
    // it is held, so this is the mutex the caller took.
    void Adopt(const CServerResource& node);

private:
    std::shared_ptr<CMutex> mMutex;
    bool mHeld = false;
};

// A subscriber chosen for delivery, copied out of the list under the lock.
struct CServerResource::PassCopy {
    SubscrRecord record;
    bool ownsReplyEvent = false;  // ReplyParam holds an event this pass made
};

namespace detail {

// What a notification pass carries beside its two messages: the value in full (a datagram
// holds longer texts than a message does), the parent the pass climbs to (a deleted node's
// subscribers still reach the parent it has just left) and the tree whose aggregates receive
// it (a deleted node has already left its tree). A null parent or tree stands for the node's
// own; a pass without a value sends no datagrams.
struct PassSource {
    const CResourceValue* value = nullptr;
    CServerResource* parent = nullptr;
    CServerResourceTree* tree = nullptr;
};

// Whether a child's name reads as a decimal number the way "%d" of scanf reads it: blanks, a
// sign, at least one digit; what follows the digits does not count.
bool ReadsAsNumber(const char* name, long long* number);

// Function texts of the node's log lines.
inline constexpr const char kFnInternalLock[] = "ULONG VREX::CServerResource::InternalLock() const";
inline constexpr const char kFnInternalUnlock[] = "ULONG VREX::CServerResource::InternalUnlock() const";

// The continuation bytes a UTF-8 sequence may have: a narrow text cut before a character that
// does not fit whole loses at most this many bytes of the room.
inline constexpr std::size_t kUtf8LongestContinuation = 3;

// Writes a value into a message field of room bytes: bool one byte, int32 four, double eight,
// a narrow text of at most room - 1 bytes (cut before a character that does not fit whole, so
// one cut keeps at least room - 4) and a zero, a wide text of at most room / 4 - 1 characters
// and a 32-bit zero. Other types write nothing.
void PutMessageValue(unsigned char* field, std::size_t room, const CResourceValue& value);

// The node notification (kind 1) and the information message (kind 9) of a change.
void BuildNodeMessage(CResource::SubscrMsg& message, CResource::RES_TRIGGER_CAUSE_T cause,
                      const CResourceValue& value);
void BuildInfoMessage(CResource::SubscrMsg& message, const CResourceValue& value);
// Ends a narrow text value of a message before byte end of the message (at the latest with a
// zero at end), before a character that does not fit whole. A shorter text stays as it is.
void CutMessageText(CResource::SubscrMsg& message, std::size_t end);
// Puts the name of an index into bytes 16 to 63 (at most 47 characters, the rest zero).
void PutIndexName(CResource::SubscrMsg& message, const CText& name);
// A reply request for a notification with the value type given.
void BuildReplyRequest(CResource::SubscrMsg& request, unsigned int valueType, unsigned int sendParam,
                       unsigned int replyKind, std::uint64_t replyTarget);

// Sends one datagram to an IPv4 address (network order) and port (host order) from a new UDP
// socket. False when no socket could be opened.
bool SendDatagram(std::uint32_t address, unsigned short port, const unsigned char* data, std::size_t size);

// Receives one reply message (64 bytes) from the queue with that id, waiting up to timeoutMs
// (0xFFFFFFFF: without limit) for the queue's event. 0, ERR_TIMEOUT, ERR_BAD_DATA when the wait
// fails, or the queue layer's failure (no such queue, no live owner).
unsigned int ReceiveReply(std::uint32_t queueId, unsigned int timeoutMs, unsigned int* message);

// The client tree of a mount point through the generic tree interface: the server tree's
// sources reach a mounted tree only through these, so that they need not include the client
// tree's header.
CResourceTree* AsResourceTree(CClientResourceTree* tree);
// Reconnects the client tree to the same server (Reinit with the current address).
unsigned int ReconnectMountedTree(CClientResourceTree* tree);
void DestroyMountedTree(CClientResourceTree* tree);
void RefreshTimeoutTask(CResourceSubscrTimeoutTask* task);

}  // namespace detail

}  // namespace VREX
