/*
 * Turns queue calls into fixed-size request records and runs them in the local driver or over a
 * socket. The IpcFMQ calls zero a record on the stack, let FMQBuildInputBuffer fill it and hand it
 * with an operation code to runOperation, which makes a result code of the driver's yes or no.
 * Creation also relies on a named event whose existence marks a queue as live. The socket route
 * stands apart: FMQEmulSetSocket must supply a connection before FMQEmulIoCtl can exchange
 * anything, and one mutex covers both.
 */
#include "legacy/platform/IpcFMQ.h"

#include <cstring>
#include <mutex>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/detail/FMQSocketIo.h"

namespace VREX {
namespace {

constexpr unsigned kDriverHandle = 1;
constexpr HANDLE kNoEvent = static_cast<HANDLE>(-1);

// Never destroyed: queues may be used while the process exits.
struct ClientLayer {
    std::mutex useMutex;
    unsigned useCount = 0;       // guarded by useMutex
    std::mutex clientCallMutex;  // serialises FMQEmulIoCtl exchanges
    int g_FMQEmulSock = -1;      // guarded by clientCallMutex
};

// The local static is initialised once even when several threads make the first call together, so
// callers need no set-up step before taking a lock.
ClientLayer& layer() {
    static ClientLayer* instance = new ClientLayer();
    return *instance;
}

unsigned runOperation(unsigned handle, unsigned code, FMQ_REQUEST_T& request, void* out, unsigned outLength) {
    unsigned returned = outLength;
    if (FMQ_IOControl(handle, code, &request, sizeof request, out, outLength, &returned))
        return ERR_OK;
    // Read straight after the failed call, because another call in between could replace the
    // thread's last error.
    return GetLastError();
}

// "FMQEv" followed by up to 8 characters of the name, terminated.
void buildEventName(const wchar_t* name, wchar_t (&eventName)[14]) {
    // The 14 places are 5 for the prefix, 8 for the name and 1 for the terminator. "Scanner01"
    // gives "FMQEvScanner0", so names that differ only from the ninth character on share one
    // event. A null name leaves the bare prefix.
    const wchar_t prefix[] = L"FMQEv";
    std::size_t length = 0;
    for (; prefix[length] != 0; ++length)
        eventName[length] = prefix[length];
    for (unsigned i = 0; name && i < kFMQNameLength && name[i] != 0; ++i)
        eventName[length++] = name[i];
    eventName[length] = 0;
}

}  // namespace
}  // namespace VREX

using namespace VREX;

extern "C" unsigned IpcFMQInit() {
    ClientLayer& l = layer();
    std::scoped_lock guard(l.useMutex);
    ++l.useCount;
    return kDriverHandle;
}

extern "C" void IpcFMQCloseHandle() {
    ClientLayer& l = layer();
    std::scoped_lock guard(l.useMutex);
    // Surplus closes are ignored; without the test the unsigned count would wrap from 0 to its
    // largest value.
    if (l.useCount > 0)
        --l.useCount;
}

// Both refusals come before the first write, which keeps r untouched on failure. The operation
// code, the output length and the unused tail of the data field are not set here, so callers start
// from a zeroed record.
extern "C" FMQ_REQUEST_T* FMQBuildInputBuffer(FMQ_REQUEST_T* r, const wchar_t* name, unsigned id, const void* data,
                                              unsigned length, unsigned key, unsigned userValue) {
    if (!r || length > kFMQMaxData)
        return nullptr;
    // The length limit was already applied, so null data with an oversized length is still
    // refused, while any smaller length becomes an empty message.
    if (!data)
        length = 0;
    // Clearing the whole field pads short names, and leaves an all-zero name when the queue is to
    // be chosen by id.
    std::memset(r->name, 0, sizeof r->name);
    for (unsigned i = 0; name && i < kFMQNameLength && name[i] != 0; ++i)
        r->name[i] = static_cast<std::uint32_t>(name[i]);
    if (length)
        std::memcpy(r->data, data, length);
    r->ulQueueID = id;
    r->ulKey = key;
    r->ulUserValue = userValue;
    r->ulDataLength = length;
    return r;
}

// The event is made before the queue because its name decides ownership: an existing event means a
// live queue and ends the call, a new one allows a leftover queue to be removed. The caller must
// check the last error as well as the handle, since a valid handle can come back without a queue.
extern "C" HANDLE IpcFMQCreateQueue(unsigned handle, const wchar_t* name, unsigned capacity, unsigned messageSize,
                                    unsigned discardThreshold) {
    wchar_t eventName[14];
    buildEventName(name, eventName);
    const HANDLE event = FCreateEvent(nullptr, 0, 0, eventName);
    // Taken at once: "already exists" is reported beside a usable handle, and later calls may
    // overwrite it.
    const unsigned created = GetLastError();
    if (event == 0 || event == kNoEvent)
        return kNoEvent;
    if (created == kErrorAlreadyExists) {
        FCloseEvent(event);
        // Set again because closing the surplus handle may have changed the last error.
        SetLastError(kErrorAlreadyExists);
        return kNoEvent;
    }

    // A queue of this name whose event did not exist was left behind by an owner that is gone.
    FMQ_QUEUE_STATE_T state{};
    // The query supplies the id and key that deletion needs. Its failure is the normal case,
    // meaning that nothing was left behind.
    if (IpcFMQQueryQueueState(handle, name, &state) == ERR_OK)
        IpcFMQCloseQueue(handle, state.ulQueueID, state.ulKey);

    if (messageSize > kFMQMaxData) {
        SetLastError(FMQ_ERR_MSG_TOO_LARGE);
        return event;
    }
    // The creation parameters travel as three 32-bit words in this order, 12 bytes in the record's
    // data field.
    const std::uint32_t parameters[3] = {capacity, messageSize, discardThreshold};
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, name, 0, parameters, sizeof parameters, 0, 0);
    const unsigned result = runOperation(handle, FMQ_OP_CREATE, request, nullptr, 0);
    // Stored on success too, so that the failure left by the leftover query above is not taken for
    // the result of the creation.
    SetLastError(result);
    return event;
}

extern "C" unsigned IpcFMQQueryQueueState(unsigned handle, const wchar_t* name, FMQ_QUEUE_STATE_T* out) {
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, name, 0, nullptr, 0, 0, 0);
    if (request.name[0] == 0) {
        // An empty name would select a queue by id.
        SetLastError(FMQ_ERR_NOT_FOUND);
        return FMQ_ERR_NOT_FOUND;
    }
    // A null out asks for no output bytes, which turns the query into a test of whether the queue
    // exists.
    return runOperation(handle, FMQ_OP_QUERY, request, out, out ? sizeof *out : 0);
}

extern "C" unsigned IpcFMQQueryQueueStateById(unsigned handle, unsigned id, FMQ_QUEUE_STATE_T* out) {
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, nullptr, id, nullptr, 0, 0, 0);
    return runOperation(handle, FMQ_OP_QUERY, request, out, out ? sizeof *out : 0);
}

extern "C" unsigned IpcFMQCloseQueue(unsigned handle, unsigned id, unsigned key) {
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, nullptr, id, nullptr, 0, key, 0);
    return runOperation(handle, FMQ_OP_DELETE, request, nullptr, 0);
}

extern "C" unsigned IpcFMQWriteQueue(unsigned handle, unsigned id, const unsigned* message, unsigned length,
                                     unsigned key) {
    FMQ_REQUEST_T request{};
    // The length comes from the caller here, so the builder can refuse it; the other calls pass
    // fixed, small sizes or no data.
    if (!FMQBuildInputBuffer(&request, nullptr, id, message, length, key, 0)) {
        SetLastError(FMQ_ERR_MSG_TOO_LARGE);
        return FMQ_ERR_MSG_TOO_LARGE;
    }
    return runOperation(handle, FMQ_OP_WRITE, request, nullptr, 0);
}

extern "C" unsigned IpcFMQReadQueue(unsigned handle, unsigned id, unsigned* buffer, unsigned length, unsigned key) {
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, nullptr, id, nullptr, 0, key, 0);
    // With a null buffer the output length is forced to 0, so the driver is never offered space
    // that does not exist.
    return runOperation(handle, FMQ_OP_READ, request, buffer, buffer ? length : 0);
}

extern "C" unsigned IpcFMQQueryVersion(unsigned handle, unsigned* version) {
    FMQ_REQUEST_T request{};
    FMQBuildInputBuffer(&request, nullptr, 0, nullptr, 0, 0, 0);
    return runOperation(handle, FMQ_OP_VERSION, request, version, version ? sizeof *version : 0);
}

// Waits for a running exchange to end, so the socket is not swapped between a request and its
// answer. The returned descriptor lets the caller restore or close the former one.
extern "C" int FMQEmulSetSocket(int socket) {
    ClientLayer& l = layer();
    std::scoped_lock guard(l.clientCallMutex);
    const int previous = l.g_FMQEmulSock;
    l.g_FMQEmulSock = socket;
    return previous;
}

// One exchange is: the record out, a 4-byte status in, outLength bytes in, a 4-byte tick count
// out. The caller's record is changed, as its code and output length are filled in here.
extern "C" int FMQEmulIoCtl(unsigned, unsigned code, FMQ_REQUEST_T* in, unsigned inLength, void* out,
                            unsigned outLength) {
    // Refused here what the server would refuse: the exchange stays in step.
    if (!in || inLength != sizeof *in || in->ulDataLength > kFMQMaxData || outLength > kFMQMaxData ||
        (outLength != 0 && !out)) {
        SetLastError(ERR_BAD_PARAMETER);
        return 0;
    }
    in->ulCode = code;
    in->ulOutLength = outLength;

    ClientLayer& l = layer();
    std::scoped_lock guard(l.clientCallMutex);
    const int socket = l.g_FMQEmulSock;
    if (socket < 0) {
        SetLastError(ERR_NOHANDLE);
        return 0;
    }
    if (!detail::fmqSendAll(socket, in, inLength)) {
        SetLastError(ERR_CANT_WRITE_SOCKET);
        return 0;
    }
    std::uint32_t status = 0;
    // The output bytes are read whatever the status says, otherwise they would be taken for the
    // next call's status. With outLength 20 the answer is 24 bytes, and out may be overwritten
    // although the call returns 0.
    if (detail::fmqRecvAll(socket, &status, sizeof status) <= 0 ||
        (outLength != 0 && detail::fmqRecvAll(socket, out, outLength) <= 0)) {
        SetLastError(ERR_CANT_READ_SOCKET);
        return 0;
    }
    const std::uint32_t acknowledgement = GetTickCount();
    // The acknowledgement goes out before the status is judged, because it closes the exchange for
    // refused operations too.
    if (!detail::fmqSendAll(socket, &acknowledgement, sizeof acknowledgement)) {
        SetLastError(ERR_CANT_WRITE_SOCKET);
        return 0;
    }
    if (status != ERR_OK) {
        SetLastError(status);
        return 0;
    }
    return 1;
}
