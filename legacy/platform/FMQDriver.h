#pragma once

// The message-queue driver: a process-wide table of up to 1024 named, bounded queues of
// fixed-size messages, served by one entry point with six numbered operations.
//
// Every operation runs under the driver's lock, so the queues are shared by all threads of the
// process. A failure returns 0 and leaves its code (FMQ_ERR_..., or a status code for a request
// that is malformed) in the thread's last error; the table is left unchanged.

#include <cstdint>
#include <memory>

#include "legacy/platform/Events.h"

namespace VREX {

// Operation codes of FMQ_IOControl and of the queue server's requests.
inline constexpr std::uint32_t FMQ_OP_CREATE = 1;
inline constexpr std::uint32_t FMQ_OP_DELETE = 2;
inline constexpr std::uint32_t FMQ_OP_QUERY = 3;
inline constexpr std::uint32_t FMQ_OP_READ = 4;
inline constexpr std::uint32_t FMQ_OP_WRITE = 5;
inline constexpr std::uint32_t FMQ_OP_VERSION = 6;
// On the wire: the client ends the connection.
inline constexpr std::uint32_t FMQ_OP_END_CONNECTION = 0xFFFFFFFFu;

// Driver failure codes.
inline constexpr std::uint32_t FMQ_ERR_NO_SLOT = 0x20000001u;       // no free slot, or no memory
inline constexpr std::uint32_t FMQ_ERR_EXISTS = 0x20000002u;        // a queue of that name exists
inline constexpr std::uint32_t FMQ_ERR_NOT_FOUND = 0x20000003u;     // no queue with that id or name
inline constexpr std::uint32_t FMQ_ERR_MSG_TOO_LARGE = 0x20000004u; // message above 512 bytes
inline constexpr std::uint32_t FMQ_ERR_WRONG_KEY = 0x20000005u;
inline constexpr std::uint32_t FMQ_ERR_NO_EVENT = 0x20000007u;      // the queue's event is gone
inline constexpr std::uint32_t FMQ_ERR_FULL = 0x20000008u;
inline constexpr std::uint32_t FMQ_ERR_EMPTY = 0x20000009u;

inline constexpr unsigned kFMQMaxQueues = 1024;
inline constexpr unsigned kFMQNameLength = 8;
// The data field of a request, the largest message and the largest output of one operation.
inline constexpr unsigned kFMQMaxData = 512;
// The largest ring a create may ask for (capacity × message size): 2048 messages of 512
// bytes. Creates also arrive from the network, so 1024 queues must stay affordable.
inline constexpr std::uint64_t kFMQMaxQueueBytes = 1024u * 1024u;
// The version the driver reports.
inline constexpr std::uint32_t kFMQDriverVersion = 2;
// Bit 31 of a message's first word: the message may be discarded.
inline constexpr std::uint32_t kFMQDiscardable = 0x80000000u;

// The request record (568 bytes, host byte order). The operation code and output length are
// used on the wire only; the driver takes them as arguments.
struct FMQ_REQUEST_T {
    std::uint32_t ulCode;
    std::uint32_t ulOutLength;
    std::uint32_t name[kFMQNameLength];  // wide characters, zero-padded
    std::uint32_t ulQueueID;
    std::uint32_t ulKey;
    std::uint32_t ulUserValue;           // create
    std::uint32_t ulDataLength;
    unsigned char data[kFMQMaxData];     // the message, or capacity, message size, threshold
};
static_assert(sizeof(FMQ_REQUEST_T) == 568, "the request record is 568 bytes");

// A queue's state: the output of the query operation (60 bytes).
struct FMQ_QUEUE_STATE_T {
    std::uint32_t name[kFMQNameLength];
    std::uint32_t ulQueueID;
    std::uint32_t ulKey;
    std::uint32_t ulUserValue;
    std::uint32_t ulMsgSize;
    std::int32_t lCount;
    std::uint32_t ulDiscardThreshold;
    std::uint32_t ulDiscardableCount;
};
static_assert(sizeof(FMQ_QUEUE_STATE_T) == 60, "the queue state is 60 bytes");
inline constexpr unsigned kFMQKeyOffset = 36;  // of ulKey in the state

// One queue of the table.
struct FMQ_QUEUE_T {
    std::uint32_t ulCapacity = 0;   // message slots
    std::uint32_t ulMsgSize = 0;    // bytes per slot
    std::int32_t lCount = 0;        // messages held
    std::uint32_t name[kFMQNameLength] = {};
    wchar_t eventName[14] = {};     // "FMQEv" + name, terminated
    NamedEventCache event;          // where eventName was last found; guarded by the driver's lock
    std::unique_ptr<unsigned char[]> data;  // the ring: capacity × message size bytes
    std::uint32_t ulReadIndex = 0;
    std::uint32_t ulWriteIndex = 0;
    std::uint32_t ulUserValue = 0;
    std::uint32_t ulKey = 0;
    std::uint32_t ulDiscardableCount = 0;
    std::uint32_t ulDiscardThreshold = 0;  // 0: no discarding
    std::uint32_t ulCreator = 0;           // the network connection that made it; 0 the application
};

// Who runs an operation from outside the process: a network client of the queue server. Its
// creations are bounded, so that the application's own creations never fail because of what
// network clients made.
struct FMQ_REMOTE_CALLER_T {
    std::uint32_t connection;  // non-zero, one number per connection
    unsigned queuesPerConnection;   // queues that this connection's creations may hold at once
    unsigned queuesOfAllConnections;  // queues that the creations of all connections may hold
};

}  // namespace VREX

extern "C" {

// Prepares the table (once; later calls keep it). Returns 1, or 0 when it cannot be allocated.
// Until then every operation but the version fails.
int FMQ_Init(void* reserved);

// Runs one operation. handle and inLength are not used. Returns 1 on success, 0 on failure
// with the last error set. Codes outside 1..6 return 1 and do nothing.
int FMQ_IOControl(unsigned handle, unsigned code, VREX::FMQ_REQUEST_T* in, unsigned inLength, void* out,
                  unsigned outLength, unsigned* returned);

// FMQ_IOControl on behalf of a network client (the application's own calls pass null). A create
// that would give the connection or all connections more queues than their limits allow fails
// with FMQ_ERR_NO_SLOT.
int FMQ_IOControlRemote(const VREX::FMQ_REMOTE_CALLER_T* caller, unsigned code, VREX::FMQ_REQUEST_T* in,
                        unsigned inLength, void* out, unsigned outLength, unsigned* returned);

// Stores one message in the queue, discarding as its threshold says. The caller holds the
// driver's lock. 1 written (or dropped as discardable), 0 full.
int FMQWriteMessageToQueue(VREX::FMQ_QUEUE_T* queue, const unsigned* message, unsigned length);

}  // extern "C"
