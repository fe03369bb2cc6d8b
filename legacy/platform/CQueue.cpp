#include "legacy/platform/CQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/IpcFMQ.h"
#include "legacy/platform/OsLayer.h"

namespace VREX {

std::atomic<std::uint32_t> CQueue::mhQueue{0xFFFFFFFFu};
std::atomic<std::uint32_t> CQueue::mulFMQver{1};
std::atomic<std::uint32_t> CQueue::mulRefCount{0};

namespace {

constexpr std::uint32_t kNoDriver = 0xFFFFFFFFu;

bool holdsEvent(HANDLE event) {
    return event != 0 && event != CQueue::kNoEvent;
}

}  // namespace

CQueue::CQueue() {
    ++mulRefCount;
}

CQueue::~CQueue() {
    if (holdsEvent(mhEvent))
        FCloseEvent(mhEvent);
    if (--mulRefCount == 0) {
        const std::uint32_t driverHandle = mhQueue.exchange(kNoDriver);
        if (driverHandle != kNoDriver && driverHandle != 0)
            IpcFMQCloseHandle();
    }
}

// Obtains the driver handle when the class has none. Init also reads the driver's version.
unsigned CQueue::ensureDriver(bool forInit) {
    std::uint32_t current = mhQueue.load();
    if (current != kNoDriver && !(forInit && current == 0))
        return ERR_OK;
    const std::uint32_t driverHandle = IpcFMQInit();
    if (driverHandle == 0 || driverHandle == kNoDriver) {
        IpcFMQCloseHandle();
        return forInit ? ERR_UNSUPPORTED : ERR_OK;
    }
    // Another object may have set it meanwhile: then this use is given back.
    if (!mhQueue.compare_exchange_strong(current, driverHandle))
        IpcFMQCloseHandle();
    if (forInit) {
        unsigned version = 1;
        if (IpcFMQQueryVersion(mhQueue.load(), &version) == ERR_OK)
            mulFMQver.store(version);
    }
    return ERR_OK;
}

unsigned CQueue::Init(const wchar_t* name, unsigned capacity, unsigned messageSize, unsigned discardThreshold,
                      bool) {
    // A second queue's event would replace the first's unclosed: that event would keep the
    // first name taken (creates of it fail with 183) for the life of the process.
    if (holdsEvent(mhEvent))
        return ERR_WRONG_STATE;
    if (const unsigned result = ensureDriver(true); result != ERR_OK)
        return result;
    const std::uint32_t driverHandle = mhQueue.load();
    const HANDLE event = IpcFMQCreateQueue(driverHandle, name, capacity, messageSize, discardThreshold);
    if (event == kNoEvent)
        return GetLastError();
    if (GetLastError() != ERR_OK) {
        // No queue was made, so the query by name would find none. The event is not kept: held
        // without a queue it would make every later create of the name fail as taken (183),
        // and this object refuse a second Init, until it is destroyed.
        FCloseEvent(event);
        return FMQ_ERR_NOT_FOUND;
    }
    mhEvent = event;
    FMQ_QUEUE_STATE_T state{};
    const unsigned result = IpcFMQQueryQueueState(driverHandle, name, &state);
    if (result == ERR_OK) {
        mulQueueID = state.ulQueueID;
        mulKey = state.ulKey;
        mulMsgSize = state.ulMsgSize;
    }
    return result;
}

unsigned CQueue::Attach(unsigned id) {
    ensureDriver(false);
    FMQ_QUEUE_STATE_T state{};
    const unsigned result = IpcFMQQueryQueueStateById(mhQueue.load(), id, &state);
    if (result == ERR_OK) {
        if (holdsEvent(mhEvent))
            FCloseEvent(mhEvent);
        mhEvent = kNoEvent;
        mulQueueID = id;
        mulKey = state.ulKey;
        mulMsgSize = state.ulMsgSize;
    }
    return result;
}

unsigned CQueue::Attach(const wchar_t* name) {
    ensureDriver(false);
    FMQ_QUEUE_STATE_T state{};
    const unsigned result = IpcFMQQueryQueueState(mhQueue.load(), name, &state);
    if (result == ERR_OK) {
        if (holdsEvent(mhEvent))
            FCloseEvent(mhEvent);
        mhEvent = kNoEvent;
        mulQueueID = state.ulQueueID;
        mulKey = state.ulKey;
        mulMsgSize = state.ulMsgSize;
    }
    return result;
}

unsigned CQueue::Detach() {
    return ERR_OK;
}

unsigned CQueue::Delete() {
    const unsigned result = IpcFMQCloseQueue(mhQueue.load(), mulQueueID, mulKey);
    if (result == ERR_OK && holdsEvent(mhEvent)) {
        FCloseEvent(mhEvent);
        mhEvent = kNoEvent;
    }
    return result;
}

unsigned CQueue::Send(unsigned* message, unsigned length) {
    return IpcFMQWriteQueue(mhQueue.load(), mulQueueID, message, length, mulKey);
}

unsigned CQueue::Receive(unsigned* buffer, FLAGS flags, unsigned timeoutMs, unsigned length) {
    if (!holdsEvent(mhEvent))
        return ERR_NOHANDLE;
    const std::uint32_t driverHandle = mhQueue.load();
    unsigned result = IpcFMQReadQueue(driverHandle, mulQueueID, buffer, length, mulKey);
    // A read that failed for another reason than an empty queue ends here, the event as it is.
    if (result != ERR_OK && result != FMQ_ERR_EMPTY)
        return result;
    if (result == FMQ_ERR_EMPTY && (flags & kWait) != 0) {
        using Clock = std::chrono::steady_clock;
        const bool limited = timeoutMs != 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Another reader of the queue may take the message that woke this one: then the
        // wait goes on until the deadline.
        while (result == FMQ_ERR_EMPTY) {
            DWORD waitMs = kInfiniteWait;
            if (limited) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    return ERR_TIMEOUT;
                waitMs = static_cast<DWORD>(std::min<long long>(left, kInfiniteWait - 1));
            }
            const DWORD woken = FWaitForSingleObject(mhEvent, waitMs);
            if (woken == kWaitTimeout)
                return ERR_TIMEOUT;
            if (woken == kWaitFailed)
                return ERR_BAD_DATA;
            result = IpcFMQReadQueue(driverHandle, mulQueueID, buffer, length, mulKey);
        }
    }
    if (mulFMQver.load() <= 1)
        FResetEvent(mhEvent);
    return result;
}

unsigned CQueue::Empty() {
    std::uint32_t buffer[kFMQMaxData / sizeof(std::uint32_t)];
    const unsigned length = std::min<unsigned>(mulMsgSize, sizeof buffer);
    while (IpcFMQReadQueue(mhQueue.load(), mulQueueID, buffer, length, mulKey) == ERR_OK) {
    }
    return ERR_OK;
}

unsigned CQueue::GetQueueName(wchar_t* name) {
    FMQ_QUEUE_STATE_T state{};
    const unsigned result = IpcFMQQueryQueueStateById(mhQueue.load(), mulQueueID, &state);
    if (result == ERR_OK && name) {
        for (unsigned i = 0; i < kFMQNameLength; ++i)
            name[i] = static_cast<wchar_t>(state.name[i]);
        name[kFMQNameLength] = 0;
    }
    return result;
}

unsigned CQueue::QueueValid() {
    if (mhEvent == 0)
        return 1;
    const std::uint32_t driverHandle = mhQueue.load();
    FMQ_QUEUE_STATE_T state{};
    if (IpcFMQQueryQueueStateById(driverHandle, mulQueueID, &state) != ERR_OK)
        return 0;
    wchar_t eventName[14] = L"FMQEv";
    std::size_t length = 5;
    for (unsigned i = 0; i < kFMQNameLength && state.name[i] != 0; ++i)
        eventName[length++] = static_cast<wchar_t>(state.name[i]);
    eventName[length] = 0;
    const HANDLE event = FCreateEvent(nullptr, mulFMQver.load() < 2 ? 1 : 0, 0, eventName);
    const bool existed = GetLastError() == kErrorAlreadyExists;
    if (!holdsEvent(event))
        return 0;
    FCloseEvent(event);
    if (!existed)
        return 0;
    if (IpcFMQQueryQueueStateById(driverHandle, mulQueueID, &state) != ERR_OK)
        return 0;
    return state.ulKey == mulKey ? 1 : 0;
}

}  // namespace VREX
