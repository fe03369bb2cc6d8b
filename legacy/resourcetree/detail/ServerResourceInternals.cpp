/*
 * Lays out notification messages byte by byte, sends datagrams, waits for reply messages and
 * forwards calls to the client tree and the time-out task. Each Build function clears the whole
 * message before filling it, so CutMessageText and PutIndexName, which rewrite the bytes from
 * kValueOffset on, have to run after it. Narrow texts are cut to their room by Utf8Prefix. Nothing
 * is kept between calls here: ReceiveReply takes and gives back its driver use and its event
 * handle within one call.
 */
#include "legacy/resourcetree/detail/ServerResourceInternals.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/IpcFMQ.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"

#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceSubscrTimeoutTask.h"

namespace VREX {
namespace detail {

namespace {

// The byte at which the part of a message that depends on its kind begins: a value, an originator,
// an index name or a reply target.
constexpr std::size_t kValueOffset = 16;
constexpr std::size_t kIndexNameBytes = 48;

// The longest prefix of at most room bytes that does not end inside a UTF-8 sequence. A
// sequence continues for at most three bytes: a longer run of continuation bytes is no UTF-8
// and is cut at room, so that a cut text keeps at least room - 3 bytes.
std::size_t Utf8Prefix(const char* text, std::size_t length, std::size_t room) {
    if (length <= room) {
        return length;
    }
    std::size_t cut = room;
    // The byte at cut is the first one dropped, so cut moves back until that byte starts a
    // character. For "a" and a three-byte character (61 E2 82 AC) with room 3, it goes from 3 to 1
    // and only "a" is kept.
    while (cut > 0 && room - cut < kUtf8LongestContinuation &&
           (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    return (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u ? room : cut;
}

unsigned char* BytesOf(CResource::SubscrMsg& message) {
    return reinterpret_cast<unsigned char*>(&message);
}

// Closes a descriptor at the end of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    // A copy would close the same number twice, and by then it might belong to another descriptor.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

}  // namespace

bool ReadsAsNumber(const char* name, long long* number) {
    const char* text = name;
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) {
        ++text;
    }
    const char* digits = text;
    if (*digits == '+' || *digits == '-') {
        ++digits;
    }
    // A lone sign or a name without digits is refused here and leaves the number unset. Otherwise
    // "  -12abc" gives -12, and digits beyond the range of long long give its nearest limit.
    if (std::isdigit(static_cast<unsigned char>(*digits)) == 0) {
        return false;
    }
    *number = std::strtoll(text, nullptr, 10);
    return true;
}

void PutMessageValue(unsigned char* field, std::size_t room, const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_BOOL:
        field[0] = value.GetBool() ? 1 : 0;
        break;
    case CResourceValue::VALUE_TYPE_INT32: {
        const int number = value.GetInt();
        std::memcpy(field, &number, sizeof number);
        break;
    }
    case CResourceValue::VALUE_TYPE_DOUBLE: {
        const double number = value.GetDouble();
        std::memcpy(field, &number, sizeof number);
        break;
    }
    case CResourceValue::VALUE_TYPE_ASCII: {
        const char* text = value.GetAscii();
        const std::size_t length = Utf8Prefix(text, std::strlen(text), room - 1);
        std::memcpy(field, text, length);
        field[length] = 0;
        break;
    }
    case CResourceValue::VALUE_TYPE_UNICODE: {
        const wchar_t* text = value.GetUnicode();
        std::size_t length = std::wcslen(text);
        // One place is kept for the zero: a room of 48 bytes fits 48 / 4 - 1 = 11 characters.
        const std::size_t fit = room / sizeof(std::uint32_t) - 1;
        if (length > fit) {
            length = fit;
        }
        // Runs to length inclusive, so that the last round writes the zero. The copy by bytes
        // works for a field of any alignment.
        for (std::size_t i = 0; i <= length; ++i) {
            const auto character = i < length ? static_cast<std::uint32_t>(text[i]) : 0u;
            std::memcpy(field + i * sizeof character, &character, sizeof character);
        }
        break;
    }
    default:
        break;
    }
}

void BuildNodeMessage(CResource::SubscrMsg& message, CResource::RES_TRIGGER_CAUSE_T cause,
                      const CResourceValue& value) {
    // Clears the bytes no value will fill, so that no old memory contents go out to subscribers.
    std::memset(&message, 0, sizeof message);
    message.kind = CServerResource::RES_NOTIFY;
    message.valueType = value.Type();
    message.cause = cause;
    PutMessageValue(BytesOf(message) + kValueOffset, sizeof message - kValueOffset, value);
    BytesOf(message)[sizeof message - 1] = 0;
}

void BuildInfoMessage(CResource::SubscrMsg& message, const CResourceValue& value) {
    std::memset(&message, 0, sizeof message);
    message.kind = CServerResource::RES_NOTIFY_INFO;
    message.valueType = value.Type();
    // Starts as zeros, so a part that GetOriginator does not fill is sent as zero. The message
    // carries the value's type and its originator, but not the value itself.
    CResourceValue::ORIGINATOR_T originator{};
    value.GetOriginator(originator);
    unsigned char* field = BytesOf(message) + kValueOffset;
    std::memcpy(field, &originator.address, sizeof originator.address);
    std::memcpy(field + 4, &originator.port, sizeof originator.port);
    std::memcpy(field + 8, &originator.threadId, sizeof originator.threadId);
}

void CutMessageText(CResource::SubscrMsg& message, std::size_t end) {
    unsigned char* field = BytesOf(message) + kValueOffset;
    // The end counts from the start of the message and must not lie before kValueOffset. With an
    // end of 40 the room is 24: a plain text of 30 bytes keeps 24, and byte 40 becomes zero.
    const std::size_t room = end - kValueOffset;
    const std::size_t length = strnlen(reinterpret_cast<const char*>(field), sizeof message - kValueOffset);
    if (length > room) {
        const std::size_t keep = Utf8Prefix(reinterpret_cast<const char*>(field), length, room);
        // The text was longer than the room, so the zero at the end still lies within the message.
        std::memset(field + keep, 0, room + 1 - keep);
    }
}

void PutIndexName(CResource::SubscrMsg& message, const CText& name) {
    unsigned char* field = BytesOf(message) + kValueOffset;
    // Clearing the whole field removes what a value left there and supplies the zero after a name
    // of up to 47 bytes.
    std::memset(field, 0, kIndexNameBytes);
    const char* text = name.AsChar();
    const std::size_t length = Utf8Prefix(text, std::strlen(text), kIndexNameBytes - 1);
    std::memcpy(field, text, length);
}

void BuildReplyRequest(CResource::SubscrMsg& request, unsigned int valueType, unsigned int sendParam,
                       unsigned int replyKind, std::uint64_t replyTarget) {
    std::memset(&request, 0, sizeof request);
    request.kind = CServerResource::RES_REPLY_REQUEST;
    request.valueType = valueType;
    request.param = sendParam;
    unsigned char* bytes = BytesOf(request);
    std::memcpy(bytes + 16, &replyKind, sizeof replyKind);
    // The 64-bit target begins at byte 20, which is no multiple of 8, so it is copied and not
    // assigned through a pointer. It is followed by the tick at 28 and the process id, widened to
    // 64 bits, at 32.
    std::memcpy(bytes + 20, &replyTarget, sizeof replyTarget);
    const unsigned int tick = GetTickCount();
    std::memcpy(bytes + 28, &tick, sizeof tick);
    const std::uint64_t process = GetCurrentProcessId();
    std::memcpy(bytes + 32, &process, sizeof process);
}

bool SendDatagram(std::uint32_t address, unsigned short port, const unsigned char* data, std::size_t size) {
    Descriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
    if (socket.get() < 0) {
        SysLogExt::PrintF(3, "notification datagram to port %u not sent: no socket", port);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // Only the port is converted, as the address already comes in network order.
    to.sin_port = htons(port);
    ::sendto(socket.get(), data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return true;
}

unsigned int ReceiveReply(std::uint32_t queueId, unsigned int timeoutMs, unsigned int* message) {
    const unsigned int driver = IpcFMQInit();
    struct DriverUse {
        ~DriverUse() { IpcFMQCloseHandle(); }
    } use;
    FMQ_QUEUE_STATE_T state{};
    if (const unsigned int status = IpcFMQQueryQueueStateById(driver, queueId, &state); status != ERR_OK) {
        return status;
    }
    // The queue's readers are woken by its named event, which its owner holds.
    wchar_t eventName[14] = L"FMQEv";
    std::size_t length = 5;
    // The name follows the five characters of the prefix. The buffer of 14 has room for eight more
    // and the zero, so kFMQNameLength must not be above 8.
    for (unsigned int i = 0; i < kFMQNameLength && state.name[i] != 0; ++i) {
        eventName[length++] = static_cast<wchar_t>(state.name[i]);
    }
    eventName[length] = 0;
    const HANDLE event = FCreateEvent(nullptr, 0, 0, eventName);
    // Has to be asked right after FCreateEvent, before another call changes the last error. An
    // event that did not exist was made by this very call, so no owner would ever signal it.
    const bool existed = GetLastError() == kErrorAlreadyExists;
    if (event == 0 || event == static_cast<HANDLE>(-1)) {
        return ERR_NOHANDLE;
    }
    struct EventUse {
        HANDLE handle;
        ~EventUse() { FCloseEvent(handle); }
    } eventUse{event};
    if (!existed) {
        return FMQ_ERR_NO_EVENT;
    }
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs != kInfiniteWait;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Reads before it waits, so a message already in the queue is taken at once, even with a
        // time-out of 0. A wake-up only leads to another read: if the queue is still empty, the
        // wait goes on with the time left.
        const unsigned int read = IpcFMQReadQueue(driver, queueId, message, 64, state.ulKey);
        if (read != FMQ_ERR_EMPTY) {
            return read;
        }
        DWORD waitMs = kInfiniteWait;
        if (limited) {
            // Rounded up, so that a remainder below 1 ms is still waited for and the call does not
            // time out early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return ERR_TIMEOUT;
            }
            waitMs = static_cast<DWORD>(left);
        }
        const DWORD woken = FWaitForSingleObject(event, waitMs);
        if (woken == kWaitFailed) {
            return ERR_BAD_DATA;
        }
    }
}

// The conversion to the base class needs the full class definition, which this source file
// includes for its callers.
CResourceTree* AsResourceTree(CClientResourceTree* tree) {
    return tree;
}

unsigned int ReconnectMountedTree(CClientResourceTree* tree) {
    return tree->Reinit(nullptr, 0, true);
}

// The delete has to stand where the class is fully defined, or the tree's destructor might not
// run.
void DestroyMountedTree(CClientResourceTree* tree) {
    delete tree;
}

void RefreshTimeoutTask(CResourceSubscrTimeoutTask* task) {
    if (task != nullptr) {
        task->Refresh();
    }
}

}  // namespace detail
}  // namespace VREX
