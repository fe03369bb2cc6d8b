#include "legacy/platform/FMQDriver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "legacy/platform/CMutex.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/MersenneTwister.h"
#include "legacy/platform/OsLayer.h"

namespace VREX {
namespace {

// The process-wide table. Never destroyed: task threads may still use it while the process
// exits.
struct Driver {
    Driver() { g_Mutex.Init(nullptr); }

    CMutex g_Mutex;
    std::unique_ptr<std::unique_ptr<FMQ_QUEUE_T>[]> g_ppQueues;  // guarded by g_Mutex; null before FMQ_Init
    unsigned g_nQueueCount = 0;                                  // guarded by g_Mutex
};

Driver& driver() {
    static Driver* instance = new Driver();
    return *instance;
}

class DriverLock {
public:
    explicit DriverLock(Driver& d) : mMutex(d.g_Mutex) { mMutex.Lock(); }
    ~DriverLock() { mMutex.Unlock(); }
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;

private:
    CMutex& mMutex;
};

std::uint32_t readWord(const unsigned char* bytes) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

bool slotIsDiscardable(const FMQ_QUEUE_T& q, const unsigned char* slot) {
    return q.ulMsgSize >= sizeof(std::uint32_t) && (readWord(slot) & kFMQDiscardable) != 0;
}

std::uint32_t nextIndex(const FMQ_QUEUE_T& q, std::uint32_t index) {
    return index + 1 >= q.ulCapacity ? 0 : index + 1;
}

unsigned char* slotAt(FMQ_QUEUE_T& q, std::uint32_t index) {
    return q.data.get() + static_cast<std::size_t>(index) * q.ulMsgSize;
}

FMQ_QUEUE_T* findByName(Driver& d, const std::uint32_t (&name)[kFMQNameLength]) {
    for (unsigned i = 0; i < kFMQMaxQueues; ++i) {
        FMQ_QUEUE_T* q = d.g_ppQueues[i].get();
        if (q && std::memcmp(q->name, name, sizeof q->name) == 0)
            return q;
    }
    return nullptr;
}

unsigned slotOf(Driver& d, const FMQ_QUEUE_T* q) {
    for (unsigned i = 0; i < kFMQMaxQueues; ++i)
        if (d.g_ppQueues[i].get() == q)
            return i;
    return kFMQMaxQueues;
}

// The queue of the request's id, checked against its key; the failure code otherwise.
FMQ_QUEUE_T* findByIdAndKey(Driver& d, const FMQ_REQUEST_T& in, unsigned& result) {
    if (in.ulQueueID >= kFMQMaxQueues || !d.g_ppQueues[in.ulQueueID]) {
        result = FMQ_ERR_NOT_FOUND;
        return nullptr;
    }
    FMQ_QUEUE_T* q = d.g_ppQueues[in.ulQueueID].get();
    if (q->ulKey != in.ulKey) {
        result = FMQ_ERR_WRONG_KEY;
        return nullptr;
    }
    result = ERR_OK;
    return q;
}

// Whether a network client may create one more queue: the queues that its connection, and
// that all connections, made and that still exist stay within the caller's limits.
bool remoteMayCreate(Driver& d, const FMQ_REMOTE_CALLER_T& caller) {
    unsigned own = 0;
    unsigned all = 0;
    for (unsigned i = 0; i < kFMQMaxQueues; ++i) {
        const FMQ_QUEUE_T* q = d.g_ppQueues[i].get();
        if (q && q->ulCreator != 0) {
            ++all;
            own += q->ulCreator == caller.connection ? 1 : 0;
        }
    }
    return own < caller.queuesPerConnection && all < caller.queuesOfAllConnections;
}

unsigned createQueue(Driver& d, const FMQ_REQUEST_T& in, const FMQ_REMOTE_CALLER_T* caller) {
    // Capacity and message size must both be present, and the data field holds 512 bytes.
    if (in.ulDataLength < 2 * sizeof(std::uint32_t) || in.ulDataLength > kFMQMaxData)
        return ERR_BAD_PARAMETER;
    // A name whose first character is 0 selects by id in a query: such a queue could never be
    // found by its name, nor replaced, and would only hold a slot.
    if (in.name[0] == 0)
        return ERR_BAD_PARAMETER;
    if (findByName(d, in.name))
        return FMQ_ERR_EXISTS;
    const std::uint32_t capacity = readWord(in.data);
    const std::uint32_t messageSize = readWord(in.data + 4);
    std::uint32_t threshold = in.ulDataLength >= 9 ? readWord(in.data + 8) : 0;
    if (threshold > capacity)
        threshold = 0;
    if (messageSize > kFMQMaxData)
        return FMQ_ERR_MSG_TOO_LARGE;
    const std::uint64_t bytes = static_cast<std::uint64_t>(capacity) * messageSize;
    if (bytes > kFMQMaxQueueBytes)
        return FMQ_ERR_NO_SLOT;
    if (caller && !remoteMayCreate(d, *caller))
        return FMQ_ERR_NO_SLOT;

    unsigned slot = 0;
    while (slot < kFMQMaxQueues && d.g_ppQueues[slot])
        ++slot;
    if (slot == kFMQMaxQueues)
        return FMQ_ERR_NO_SLOT;
    std::unique_ptr<FMQ_QUEUE_T> q(new (std::nothrow) FMQ_QUEUE_T());
    if (!q)
        return FMQ_ERR_NO_SLOT;
    q->data.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]());
    if (!q->data)
        return FMQ_ERR_NO_SLOT;

    q->ulCapacity = capacity;
    q->ulMsgSize = messageSize;
    q->ulUserValue = in.ulUserValue;
    std::memcpy(q->name, in.name, sizeof q->name);
    const wchar_t prefix[] = L"FMQEv";
    std::size_t length = 0;
    for (; prefix[length] != 0; ++length)
        q->eventName[length] = prefix[length];
    for (unsigned i = 0; i < kFMQNameLength && in.name[i] != 0; ++i)
        q->eventName[length++] = static_cast<wchar_t>(in.name[i]);
    q->eventName[length] = 0;
    q->ulKey = static_cast<std::uint32_t>(genrand_int32());
    q->ulDiscardThreshold = threshold;
    q->ulCreator = caller ? caller->connection : 0;
    d.g_ppQueues[slot] = std::move(q);
    ++d.g_nQueueCount;
    return ERR_OK;
}

unsigned deleteQueue(Driver& d, const FMQ_REQUEST_T& in) {
    unsigned result = ERR_OK;
    if (!findByIdAndKey(d, in, result))
        return result;
    d.g_ppQueues[in.ulQueueID].reset();
    --d.g_nQueueCount;
    return ERR_OK;
}

unsigned queryQueue(Driver& d, const FMQ_REQUEST_T& in, void* out, unsigned outLength, unsigned* returned) {
    FMQ_QUEUE_T* q = nullptr;
    if (in.name[0] != 0)
        q = findByName(d, in.name);
    else if (in.ulQueueID < kFMQMaxQueues)
        q = d.g_ppQueues[in.ulQueueID].get();
    if (!q)
        return FMQ_ERR_NOT_FOUND;
    FMQ_QUEUE_STATE_T state{};
    std::memcpy(state.name, q->name, sizeof state.name);
    state.ulQueueID = slotOf(d, q);
    state.ulKey = q->ulKey;
    state.ulUserValue = q->ulUserValue;
    state.ulMsgSize = q->ulMsgSize;
    state.lCount = q->lCount;
    state.ulDiscardThreshold = q->ulDiscardThreshold;
    state.ulDiscardableCount = q->ulDiscardableCount;
    const unsigned copied = std::min<unsigned>(sizeof state, outLength);
    if (copied)
        std::memcpy(out, &state, copied);
    if (returned)
        *returned = copied;
    return ERR_OK;
}

unsigned readQueue(Driver& d, const FMQ_REQUEST_T& in, void* out, unsigned outLength, unsigned* returned) {
    unsigned result = ERR_OK;
    FMQ_QUEUE_T* q = findByIdAndKey(d, in, result);
    if (q && q->lCount == 0)
        result = FMQ_ERR_EMPTY;
    if (result != ERR_OK) {
        if (outLength)
            std::memset(out, 0, outLength);
        return result;
    }

    const unsigned char* slot = slotAt(*q, q->ulReadIndex);
    const unsigned copied = std::min(q->ulMsgSize, outLength);
    if (copied)
        std::memcpy(out, slot, copied);
    const bool discardable = slotIsDiscardable(*q, slot);
    q->ulReadIndex = nextIndex(*q, q->ulReadIndex);
    --q->lCount;
    if (discardable) {
        // The count follows the messages held, whether or not the queue discards.
        if (q->ulDiscardableCount > 0)
            --q->ulDiscardableCount;
        if (q->ulDiscardThreshold != 0 && copied >= sizeof(std::uint32_t)) {
            auto* bytes = static_cast<unsigned char*>(out);
            const std::uint32_t word = readWord(bytes) & ~kFMQDiscardable;
            std::memcpy(bytes, &word, sizeof word);
        }
    }
    if (returned)
        *returned = std::max(q->ulMsgSize, outLength);

    // The event wakes readers. An emptied queue takes a signal still pending; one that still
    // holds messages keeps it set, so that another waiting reader wakes for them.
    // Without its event the queue has no reader waiting.
    const HANDLE event = FOpenNamedEvent(q->eventName, q->event);
    if (event != 0) {
        if (q->lCount == 0)
            FWaitForSingleObject(event, 0);
        else
            FSetEvent(event);
        FCloseEvent(event);
    }
    return ERR_OK;
}

unsigned writeQueue(Driver& d, const FMQ_REQUEST_T& in) {
    unsigned result = ERR_OK;
    FMQ_QUEUE_T* q = findByIdAndKey(d, in, result);
    if (!q)
        return result;
    if (in.ulDataLength > kFMQMaxData)
        return FMQ_ERR_MSG_TOO_LARGE;
    // A queue whose owner closed the event takes no messages.
    const HANDLE event = FOpenNamedEvent(q->eventName, q->event);
    if (event == 0)
        return FMQ_ERR_NO_EVENT;
    if (!FMQWriteMessageToQueue(q, reinterpret_cast<const unsigned*>(in.data), in.ulDataLength)) {
        FCloseEvent(event);
        return FMQ_ERR_FULL;
    }
    FSetEvent(event);
    FCloseEvent(event);
    return ERR_OK;
}

// Moves the messages that may not be discarded, in order, to the start of the ring.
void compactQueue(FMQ_QUEUE_T& q) {
    const std::size_t ringBytes = static_cast<std::size_t>(q.ulCapacity) * q.ulMsgSize;
    std::unique_ptr<unsigned char[]> kept(new (std::nothrow) unsigned char[ringBytes]);
    if (!kept)
        return;
    std::uint32_t keptCount = 0;
    std::uint32_t index = q.ulReadIndex;
    for (std::int32_t i = 0; i < q.lCount; ++i, index = nextIndex(q, index)) {
        const unsigned char* slot = slotAt(q, index);
        if (slotIsDiscardable(q, slot))
            continue;
        std::memcpy(kept.get() + static_cast<std::size_t>(keptCount) * q.ulMsgSize, slot, q.ulMsgSize);
        ++keptCount;
    }
    std::memcpy(q.data.get(), kept.get(), static_cast<std::size_t>(keptCount) * q.ulMsgSize);
    q.lCount = static_cast<std::int32_t>(keptCount);
    q.ulReadIndex = 0;
    q.ulWriteIndex = keptCount >= q.ulCapacity ? 0 : keptCount;
    q.ulDiscardableCount = 0;
}

}  // namespace
}  // namespace VREX

using namespace VREX;

extern "C" int FMQ_Init(void*) {
    Driver& d = driver();
    DriverLock guard(d);
    // Every listening task calls this: a new table would drop the queues in use, their readers
    // and writers then failing.
    if (d.g_ppQueues)
        return 1;
    d.g_ppQueues.reset(new (std::nothrow) std::unique_ptr<FMQ_QUEUE_T>[kFMQMaxQueues]);
    d.g_nQueueCount = 0;
    return d.g_ppQueues ? 1 : 0;
}

extern "C" int FMQWriteMessageToQueue(FMQ_QUEUE_T* q, const unsigned* message, unsigned length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(message);
    if (!bytes)
        length = 0;
    const unsigned copied = std::min(q->ulMsgSize, length);
    // The message as it will stand in its slot: what is given, then zeros.
    unsigned char head[sizeof(std::uint32_t)] = {};
    if (copied)
        std::memcpy(head, bytes, std::min<unsigned>(copied, sizeof head));
    const bool discardable = q->ulMsgSize >= sizeof head && (readWord(head) & kFMQDiscardable) != 0;

    const std::uint32_t threshold = q->ulDiscardThreshold;
    if (threshold >= 1 && static_cast<std::uint32_t>(q->lCount) >= threshold) {
        if (q->ulDiscardableCount > 0)
            compactQueue(*q);
        else if (discardable)
            return 1;
    }
    if (static_cast<std::uint32_t>(q->lCount) >= q->ulCapacity)
        return 0;

    unsigned char* slot = slotAt(*q, q->ulWriteIndex);
    if (copied)
        std::memcpy(slot, bytes, copied);
    // No bytes of an earlier message stay behind a short one.
    std::memset(slot + copied, 0, q->ulMsgSize - copied);
    q->ulWriteIndex = nextIndex(*q, q->ulWriteIndex);
    ++q->lCount;
    if (discardable)
        ++q->ulDiscardableCount;
    return 1;
}

extern "C" int FMQ_IOControl(unsigned, unsigned code, FMQ_REQUEST_T* in, unsigned inLength, void* out,
                             unsigned outLength, unsigned* returned) {
    return FMQ_IOControlRemote(nullptr, code, in, inLength, out, outLength, returned);
}

extern "C" int FMQ_IOControlRemote(const FMQ_REMOTE_CALLER_T* caller, unsigned code, FMQ_REQUEST_T* in, unsigned,
                                   void* out, unsigned outLength, unsigned* returned) {
    if (code < FMQ_OP_CREATE || code > FMQ_OP_VERSION)
        return 1;
    unsigned result = ERR_OK;
    // Only what the operation goes through must be there: the version reads no request, and
    // create, delete and write give no output.
    const bool readsRequest = code != FMQ_OP_VERSION;
    const bool writesOutput = code == FMQ_OP_QUERY || code == FMQ_OP_READ || code == FMQ_OP_VERSION;
    if ((readsRequest && !in) || (writesOutput && outLength != 0 && !out)) {
        result = ERR_BAD_PARAMETER;
    } else if (code == FMQ_OP_VERSION) {
        if (outLength >= sizeof(std::uint32_t))
            std::memcpy(out, &kFMQDriverVersion, sizeof kFMQDriverVersion);
        else
            result = ERR_BAD_PARAMETER;
    } else {
        Driver& d = driver();
        DriverLock guard(d);
        if (!d.g_ppQueues) {
            result = code == FMQ_OP_CREATE ? FMQ_ERR_NO_SLOT : FMQ_ERR_NOT_FOUND;
            if (code == FMQ_OP_READ && outLength)
                std::memset(out, 0, outLength);
        } else {
            switch (code) {
            case FMQ_OP_CREATE:
                result = createQueue(d, *in, caller);
                break;
            case FMQ_OP_DELETE:
                result = deleteQueue(d, *in);
                break;
            case FMQ_OP_QUERY:
                result = queryQueue(d, *in, out, outLength, returned);
                break;
            case FMQ_OP_READ:
                result = readQueue(d, *in, out, outLength, returned);
                break;
            default:
                result = writeQueue(d, *in);
                break;
            }
        }
    }
    if (result != ERR_OK) {
        SetLastError(result);
        return 0;
    }
    return 1;
}
