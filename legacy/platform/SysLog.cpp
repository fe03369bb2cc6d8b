#include "legacy/platform/SysLog.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <sys/time.h>

#include "legacy/platform/OsLayer.h"

namespace VREX {
namespace SysLogExt {
namespace {

// The calling thread's identity for the appender slots: stable for the thread's life and
// never 0 while the thread lives.
std::uint64_t callingThread() {
    return GetCurrentThreadId();
}

// Receives the line; a slot's appender is called with the log's lock released.
struct AppenderSlot {
    std::uint64_t thread = 0;  // 0 = free
    unsigned reserve = 0;      // subtracted from the line limit; always 0
    ThreadAppenderFunc appender = nullptr;
    AppenderSlot* next = nullptr;  // the next slot in most-recently-used order
};

constexpr std::size_t kSlotCount = 8;

// The process-wide print hook: every line, with the log's lock held. None at start.
std::atomic<DoPrintFunc> g_fpDoPrint{nullptr};

class CSingleton {
public:
    CSingleton() {
        mMutex.Init(nullptr);
        mStartOffset = computeStartOffset();
        for (std::size_t i = 0; i + 1 < kSlotCount; ++i)
            mSlots[i].next = &mSlots[i + 1];
        mHead = &mSlots[0];
    }
    CSingleton(const CSingleton&) = delete;
    CSingleton& operator=(const CSingleton&) = delete;

    unsigned VPrintF(unsigned level, const char* format, va_list arguments);
    ThreadAppenderFunc InstallAppender(ThreadAppenderFunc appender);

    void SupressDbgOutput() { mDbgOutput.store(false); }
    bool isDbgOutputSupressed() const { return !mDbgOutput.load(); }

private:
    // Local time of day in milliseconds minus the processor time used so far. Kept for
    // diagnostics, never printed.
    static std::int32_t computeStartOffset() {
        timeval now{};
        gettimeofday(&now, nullptr);
        const std::time_t seconds = now.tv_sec;
        std::tm local{};
        localtime_r(&seconds, &local);
        const long long ofDay =
            ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + now.tv_usec / 1000;
        const long long cpuMs = static_cast<long long>(std::clock()) * 1000LL / CLOCKS_PER_SEC;
        return static_cast<std::int32_t>(ofDay - cpuMs);
    }

    // Takes the calling thread's slot and moves it to the front (most recently used).
    // Caller holds mMutex.
    AppenderSlot& claimSlot(std::uint64_t thread);

    CMutex mMutex;
    std::int32_t mStartOffset = 0;
    std::array<AppenderSlot, kSlotCount> mSlots{};  // guarded by mMutex; linked through next
    AppenderSlot* mHead = nullptr;                  // guarded by mMutex; the most recently used slot
    std::atomic<bool> mDbgOutput{true};
};

AppenderSlot& CSingleton::claimSlot(std::uint64_t thread) {
    // A slot of the list with the slot before it (null for the head), so that it can be unlinked.
    struct Place {
        AppenderSlot* slot = nullptr;
        AppenderSlot* before = nullptr;
    };
    Place own;
    Place free;
    Place last;
    for (AppenderSlot *slot = mHead, *before = nullptr; slot; before = slot, slot = slot->next) {
        if (slot->thread == thread) {
            own = {slot, before};
            break;
        }
        if (!free.slot && slot->thread == 0)
            free = {slot, before};
        last = {slot, before};
    }
    const Place taken = own.slot ? own : free.slot ? free : last;
    if (!own.slot && !free.slot)
        taken.slot->reserve = 0;  // the least recently used slot is taken over; its appender stays
    taken.slot->thread = thread;
    if (taken.before) {
        taken.before->next = taken.slot->next;
        taken.slot->next = mHead;
        mHead = taken.slot;
    }
    return *taken.slot;
}

unsigned CSingleton::VPrintF(unsigned level, const char* format, va_list arguments) {
    // Each call formats into its own buffer: appenders read the line after the lock is
    // released, and a hook may log again from inside the lock.
    char line[kLineLimit] = {};
    unsigned length = 0;
    const std::uint64_t thread = callingThread();

    if (mMutex.Lock() == 0) {
        const unsigned limit = kLineLimit - mHead->reserve;
        const int written = format ? std::vsnprintf(line, limit, format, arguments) : 0;
        if (written < 0) {
            // Formatting failed: what the buffer holds is not trustworthy, so only the mark
            // of a cut line remains.
            std::strcpy(line, "...");
        } else if (static_cast<unsigned>(written) >= limit) {
            std::memcpy(line + limit - 4, "...", 4);
        } else {
            std::size_t n = static_cast<std::size_t>(written);
            if (n > 0 && line[n - 1] == '\n')
                line[--n] = '\0';
            if (n > 0 && line[n - 1] == '\r')
                line[--n] = '\0';
        }
        length = static_cast<unsigned>(std::strlen(line));
        mMutex.Unlock();
    }

    if (mMutex.Lock() == 0) {
        if (DoPrintFunc hook = g_fpDoPrint.load())
            hook(level, line);
        mMutex.Unlock();
    }

    ThreadAppenderFunc appender = nullptr;
    if (mMutex.Lock() == 0) {
        appender = claimSlot(thread).appender;
        mMutex.Unlock();
    }
    if (appender)
        appender(level, line, length, 0);
    return length;
}

ThreadAppenderFunc CSingleton::InstallAppender(ThreadAppenderFunc appender) {
    if (mMutex.Lock() != 0)
        return nullptr;
    AppenderSlot& slot = claimSlot(callingThread());
    ThreadAppenderFunc previous = slot.appender;
    slot.appender = appender;
    mMutex.Unlock();
    return previous;
}

// Made on first use and never destroyed, so that code running during process exit (static
// destructors of other objects) can still log safely.
CSingleton& singleton() {
    alignas(CSingleton) static unsigned char storage[sizeof(CSingleton)];
    static CSingleton* instance = new (storage) CSingleton();
    return *instance;
}

// Creates the log at load time, as the library's other static objects expect.
[[maybe_unused]] const bool kCreatedAtLoad = (singleton(), true);

unsigned levelOfCode(unsigned code) {
    const unsigned topByte = code >> 24;
    if (topByte == 0)
        return 5;
    if (topByte == 0xB0)
        return 4;
    return 2;
}

std::string hexText(const void* data, unsigned size) {
    if (!data)
        return "NULL";
    constexpr unsigned kShownWhole = 63;
    constexpr unsigned kShownCut = 62;
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned shown = size <= kShownWhole ? size : kShownCut;
    std::string text = "{";
    for (unsigned i = 0; i < shown; ++i) {
        if (i > 0)
            text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    if (shown < size)
        text += "...";
    text += '}';
    return text;
}

}  // namespace

unsigned VPrintF(unsigned level, const char* format, va_list arguments) {
    if (level > kMaxLevel)
        return 0;
    return singleton().VPrintF(level, format, arguments);
}

unsigned PrintF(unsigned level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const unsigned length = VPrintF(level, format, arguments);
    va_end(arguments);
    return length;
}

unsigned ResultF(unsigned code, unsigned maxLevel, const char* format, ...) {
    const unsigned level = levelOfCode(code);
    if (level > maxLevel)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    const unsigned length = VPrintF(level, format, arguments);
    va_end(arguments);
    return length;
}

void Dump(const char* name, const void* data, unsigned size) {
    PrintF(6, "%s = %s", name ? name : "", hexText(data, size).c_str());
}

void SupressDbgOutput() {
    singleton().SupressDbgOutput();
}

bool isDbgOutputSupressed() {
    return singleton().isDbgOutputSupressed();
}

}  // namespace SysLogExt
}  // namespace VREX

extern "C" DoPrintFunc InstallDoPrint(DoPrintFunc hook) {
    return VREX::SysLogExt::g_fpDoPrint.exchange(hook);
}

extern "C" ThreadAppenderFunc InstallThreadAppender(ThreadAppenderFunc appender) {
    return VREX::SysLogExt::singleton().InstallAppender(appender);
}
