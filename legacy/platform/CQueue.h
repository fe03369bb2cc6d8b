#pragma once

// A handle on one message queue of the process.
//
// The owner makes the queue with Init() and holds its event, so it can wait for messages;
// users bind to an existing queue with Attach() and can send but not receive. The queue
// stays in the driver's table when its CQueue goes; Delete() removes it.
//
// Results are 0, a driver failure code (FMQ_ERR_..., FMQDriver.h) or a status code.

#include <atomic>
#include <cstdint>

#include "legacy/platform/Events.h"

namespace VREX {

class CQueue {
public:
    using FLAGS = std::uint32_t;
    // Receive(): wait for a message when the queue is empty.
    static constexpr FLAGS kWait = 1;
    static constexpr std::uint32_t kNoQueue = 0xFFFFFFFFu;
    static constexpr HANDLE kNoEvent = static_cast<HANDLE>(-1);

    CQueue();
    // Closes the event handle this object holds; the queue stays in the table.
    ~CQueue();
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    // Creates the queue (replacing one of that name whose owner is gone) and keeps its event.
    // 183 when a live queue has the name; 0x20000003 when the driver made no queue (a message
    // size above 512, no free slot); 0x64090000 when this object already owns a queue. The flag
    // is not used.
    unsigned Init(const wchar_t* name, unsigned capacity, unsigned messageSize, unsigned discardThreshold,
                  bool unused = false);
    // Binds to an existing queue, without its event.
    unsigned Attach(unsigned id);
    unsigned Attach(const wchar_t* name);
    // Does nothing; returns 0.
    unsigned Detach();
    // Removes the queue from the table and closes the event handle.
    unsigned Delete();

    // Writes one message of at most 512 bytes.
    unsigned Send(unsigned* message, unsigned length);
    // Reads one message into buffer (at most `length` bytes). With kWait an empty queue is
    // waited for, up to timeoutMs on the monotonic clock (0: without limit): 0x64080000 on
    // time-out, 0x64070000 when the wait fails. Without an event (an attached queue):
    // 0x64040002.
    unsigned Receive(unsigned* buffer, FLAGS flags, unsigned timeoutMs, unsigned length);
    // Reads and discards messages until the queue is empty; returns 0.
    unsigned Empty();

    std::uint32_t GetQueueID() const { return mulQueueID; }
    std::uint32_t GetKey() const { return mulKey; }
    std::uint32_t GetMessageSize() const { return mulMsgSize; }
    HANDLE GetHandle() const { return mhEvent; }
    // Copies the queue's 8 name characters and a terminating zero (9 characters) to name.
    unsigned GetQueueName(wchar_t* name);
    // 1 when the queue exists with this object's key and its event exists, else 0.
    unsigned QueueValid();

private:
    static unsigned ensureDriver(bool initOrUnset);

    std::uint32_t mulQueueID = kNoQueue;
    std::uint32_t mulKey = 0;
    std::uint32_t mulMsgSize = 0;
    HANDLE mhEvent = kNoEvent;

    // Class-wide: the driver handle (all bits set before), the driver version (1 until
    // queried) and the number of live objects.
    static std::atomic<std::uint32_t> mhQueue;
    static std::atomic<std::uint32_t> mulFMQver;
    static std::atomic<std::uint32_t> mulRefCount;
};

}  // namespace VREX
