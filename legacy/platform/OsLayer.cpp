/*
 * Provides a Win32-like system layer on POSIX calls: per-thread contexts, last error, ticks,
 * process control, calendar helpers and an integer square root. The contexts hang on one
 * process-wide key, made on first use through check_tls_index; create_tls_index then gives a
 * thread a zeroed context or resets the one it has. Each thread also remembers its own context in
 * t_ownContext, so that common_thread_deinit can free it after the key is gone. The last error is
 * simply errno.
 */
#include "legacy/platform/OsLayer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "legacy/platform/detail/ThreadContext.h"

namespace {

using VREX::detail::ThreadContext;

constexpr uint64_t kNoTlsKey = ~uint64_t{0};

// The key under which each thread keeps its context; all bits set until created.
std::atomic<uint64_t> g_TlsIndex{kNoTlsKey};
// Runs the key creation once even when threads race. It is not rearmed, so after delete_tls_key a
// new key takes a direct call of make_tls_key.
pthread_once_t g_TlsOnce = PTHREAD_ONCE_INIT;

// The context this thread made, kept beside the key: the key may be deleted at process end while
// a thread still runs, and its common_thread_deinit must then still find what to free.
thread_local ThreadContext* t_ownContext = nullptr;

// A thread that ends without common_thread_deinit still gets its context freed.
extern "C" void freeThreadContext(void* block) {
    // The thread-local copy must not keep pointing at the block that is freed here.
    if (block == t_ownContext) {
        t_ownContext = nullptr;
    }
    delete static_cast<ThreadContext*>(block);
}

extern "C" void makeTlsKeyOnce() {
    make_tls_key();
}

// Tests only the low 32 bits, the part that tlsKey uses as the key.
bool tlsKeyExists() {
    return (g_TlsIndex.load() & 0xFFFFFFFFu) != 0xFFFFFFFFu;
}

pthread_key_t tlsKey() {
    return static_cast<pthread_key_t>(g_TlsIndex.load());
}

// Call only after tlsKeyExists has said yes, since pthread_getspecific has no defined result for a
// key that was not created.
ThreadContext* storedContext() {
    return static_cast<ThreadContext*>(pthread_getspecific(tlsKey()));
}

}  // namespace

namespace VREX::detail {

// Returns the stored context unchanged when there is one and makes a zeroed one otherwise. The
// slot is read again after creation because create_tls_index does not report every failure in its
// result; null therefore means no key or no memory.
ThreadContext* currentThreadContext() {
    check_tls_index();
    if (!tlsKeyExists()) {
        return nullptr;
    }
    if (ThreadContext* context = storedContext()) {
        return context;
    }
    create_tls_index();
    return storedContext();
}

}  // namespace VREX::detail

extern "C" {

// --- Per-thread context -----------------------------------------------------

int make_tls_key() {
    pthread_key_t key;
    // Registering freeThreadContext makes the system call it at thread exit for each thread whose
    // slot is not null.
    const int result = pthread_key_create(&key, freeThreadContext);
    if (result == 0) {
        g_TlsIndex.store(static_cast<uint64_t>(key));
    }
    return result;
}

int delete_tls_key() {
    // The exchange withdraws the key before it is deleted, and of two simultaneous callers one
    // gets the key and the other EINVAL. Deleting a key runs no destructors, so the threads'
    // contexts stay allocated until their own clean-up.
    const uint64_t key = g_TlsIndex.exchange(kNoTlsKey);
    if ((key & 0xFFFFFFFFu) == 0xFFFFFFFFu) {
        return EINVAL;
    }
    return pthread_key_delete(static_cast<pthread_key_t>(key));
}

void check_tls_index() {
    if (!tlsKeyExists()) {
        pthread_once(&g_TlsOnce, makeTlsKeyOnce);
    }
}

uint64_t get_tls_index() {
    return g_TlsIndex.load();
}

int create_tls_index() {
    if (!tlsKeyExists()) {
        errno = EAGAIN;
        return 0;
    }
    // A thread that has a context gets it zeroed in place: the same fresh state without a heap
    // allocation on every entry into the library.
    if (ThreadContext* current = storedContext()) {
        *current = ThreadContext{};
        return 0;
    }
    auto* fresh = new (std::nothrow) ThreadContext{};
    if (fresh == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    // Ownership passes to the slot only on success; otherwise the block is freed at once and the
    // pthread error code returned.
    const int result = pthread_setspecific(tlsKey(), fresh);
    if (result != 0) {
        delete fresh;
        return result;
    }
    delete t_ownContext;  // one that clear_tls_value took off the key
    t_ownContext = fresh;
    return 0;
}

// Only empties the slot. The block stays reachable through t_ownContext and is freed by
// common_thread_deinit or by the next create_tls_index that stores a fresh one.
void clear_tls_value() {
    if (tlsKeyExists()) {
        pthread_setspecific(tlsKey(), nullptr);
    }
}

// Calling it again on the same thread wipes the context back to zero. The result is 1 even if no
// context could be made.
int common_thread_init() {
    check_tls_index();
    create_tls_index();
    return 1;
}

// The slot is emptied before the block is deleted, otherwise the destructor at thread exit would
// free it a second time. A second call finds null and does no harm.
int common_thread_deinit() {
    ThreadContext* const context = std::exchange(t_ownContext, nullptr);
    if (tlsKeyExists() && storedContext() != nullptr) {
        clear_tls_value();
    }
    delete context;
    return 1;
}

// --- Identifiers, ticks, sleeping, last error ------------------------------

uint64_t GetCurrentThreadId() {
    return static_cast<uint64_t>(pthread_self());
}

unsigned long GetCurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

int GetThreadPriority(uint64_t) {
    return 0;
}

int SetThreadPriority(uint64_t, int) {
    return 1;
}

// Milliseconds of the wall clock cut to 32 bits, so the value wraps about every 49.7 days.
// Unsigned subtraction still gives short intervals across a wrap: 5 - 4294967290 is 11.
unsigned GetTickCount() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
    return static_cast<unsigned>(ms);
}

int Sleep(unsigned long ms) {
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(ms / 1000u);
    // The remainder keeps the nanoseconds below one second, as nanosleep demands: 1500 ms becomes
    // 1 s and 500000000 ns. A signal can end the sleep early with -1.
    duration.tv_nsec = static_cast<long>((ms % 1000u) * 1000000u);
    return nanosleep(&duration, nullptr);
}

// errno is separate for each thread, but nearly any library call may change it, so it has to be
// read directly after the failure.
unsigned GetLastError() {
    return static_cast<unsigned>(errno);
}

void SetLastError(unsigned code) {
    errno = static_cast<int>(code);
}

unsigned long GetModuleFileName(void*, wchar_t* buffer, unsigned long size) {
    static constexpr wchar_t kName[] = L"POSIX";
    constexpr unsigned long kLength = sizeof(kName) / sizeof(kName[0]) - 1;
    // Five characters and a terminator are needed: a size of 5 fails and 6 succeeds with a result
    // of 5.
    if (buffer == nullptr || size <= kLength) {
        if (buffer != nullptr && size > 0) {
            buffer[0] = L'\0';
        }
        errno = ERANGE;
        return 0;
    }
    std::memcpy(buffer, kName, sizeof(kName));
    return kLength;
}

// On success returns the length without the terminator, otherwise the size needed with it. For the
// value "abc" a size of 4 returns 3, while a size of 3 returns 4, empties the buffer and sets
// ERANGE. An empty value also returns 0, as a missing one does.
unsigned long GetEnvironmentVariableA(const char* name, char* buffer, unsigned size) {
    if (name == nullptr) {
        errno = EINVAL;
        return 0;
    }
    const char* value = std::getenv(name);
    if (value == nullptr) {
        errno = ENOENT;
        return 0;
    }
    const size_t length = std::strlen(value);
    if (buffer != nullptr && length < size) {
        std::memcpy(buffer, value, length + 1);
        return static_cast<unsigned long>(length);
    }
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    errno = ERANGE;
    return static_cast<unsigned long>(length + 1);
}

// --- Threads and processes ---------------------------------------------------

int FSuspendThread(uint64_t) {
    return 1;
}

int FResumeThread(uint64_t) {
    return 1;
}

int FCloseThread(uint64_t) {
    return 1;
}

int FTerminateProcess(unsigned long pid, unsigned) {
    // kill() reads 0 and negative ids as process groups (-1 as every process).
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) {
        errno = EINVAL;
        return 0;
    }
    // SIGTERM is a request that the process may handle or ignore, so 1 means that the signal was
    // sent, not that the process has ended.
    return kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 1 : 0;
}

int FCloseProcess(unsigned long) {
    return 1;
}

// --- Time and calendar -------------------------------------------------------

long unixtime(long* out) {
    const long now = static_cast<long>(time(nullptr));
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

long unixmillitime(long* out, unsigned* ms) {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (out != nullptr) {
        *out = static_cast<long>(now.tv_sec);
    }
    if (ms != nullptr) {
        *ms = static_cast<unsigned>(now.tv_usec / 1000);
    }
    // Seconds and milliseconds come from the same reading, so they fit together even when a second
    // turns over.
    return static_cast<long>(now.tv_sec);
}

// The monotonic clock, not the wall clock: these stamps measure intervals (lease expiries,
// send and notification times), and the wall clock jumps when it is set.
long GetMonotonicTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

long GetMonotonicMilliTime(long* out, unsigned* ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (out != nullptr) {
        *out = static_cast<long>(now.tv_sec);
    }
    if (ms != nullptr) {
        *ms = static_cast<unsigned>(now.tv_nsec / 1000000);
    }
    return static_cast<long>(now.tv_sec);
}

double getsysuptime() {
    return 0.0;
}

void getloctime(long t, LOC_TIME_T* out) {
    if (out == nullptr) {
        errno = EINVAL;
        return;
    }
    const time_t seconds = static_cast<time_t>(t);
    tm fields{};
    // Fails when the year does not fit into tm's int; the caller then gets all fields zero instead
    // of leftovers.
    if (localtime_r(&seconds, &fields) == nullptr) {
        *out = LOC_TIME_T{};
        return;
    }
    // tm counts years from 1900 and months from 0: 125 and 0 become 2025 and 1.
    out->year = int64_t{fields.tm_year} + 1900;
    out->month = int64_t{fields.tm_mon} + 1;
    out->day = fields.tm_mday;
    out->hour = fields.tm_hour;
    out->minute = fields.tm_min;
    out->second = fields.tm_sec;
}

void convtoloctime(long t, LOC_TIME_T* out) {
    getloctime(t, out);
}

long unixtimefromloc(const LOC_TIME_T* in) {
    if (in == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int64_t year = in->year;
    const int64_t fields[] = {in->month, in->day, in->hour, in->minute, in->second};
    // The lower limits leave room for the later subtraction of 1900 from the year and 1 from the
    // month, which therefore cannot overflow an int.
    bool fits = year >= int64_t{INT_MIN} + 1900 && year <= int64_t{INT_MAX};
    for (int64_t value : fields) {
        fits = fits && value >= int64_t{INT_MIN} + 1 && value <= int64_t{INT_MAX};
    }
    // A field that tm's int cannot hold is refused, not wrapped: a wrapped field would be
    // converted as another, valid time.
    if (!fits) {
        errno = EOVERFLOW;
        return -1;
    }
    tm utc{};
    utc.tm_year = static_cast<int>(year - 1900);
    utc.tm_mon = static_cast<int>(in->month - 1);
    utc.tm_mday = static_cast<int>(in->day);
    utc.tm_hour = static_cast<int>(in->hour);
    utc.tm_min = static_cast<int>(in->minute);
    utc.tm_sec = static_cast<int>(in->second);
    // timegm carries surplus units onward, so month 13 is January of the next year. A result of -1
    // can also be a real time, the second before 1970 began; errno has to tell the two apart.
    return static_cast<long>(timegm(&utc));
}

long convtotime_t(const LOC_TIME_T* in) {
    return unixtimefromloc(in);
}

void setloctime(const LOC_TIME_T*) {}

int getloctimeweekday(const LOC_TIME_T*) {
    return -1;
}

const char* getmonthname(int month) {
    static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12) {
        // Out-of-range months get a placeholder, never null. The texts are static and must not be
        // freed.
        return "???";
    }
    return kNames[month - 1];
}

unsigned getdaysinmonth(unsigned year, int month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    if (month == 2) {
        // Full centuries are leap years only when divisible by 400: 1900 has 28 days in February,
        // 2000 has 29.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return kDays[month - 1];
}

// Computes the root of x times 2 to the power of 32, rounded down, and splits it into halves. For
// x = 2 the result is 92681, that is root 1 and fraction 27145, and 27145 / 65536 is about 0.4142.
// Either output pointer may be null.
void usqrt(unsigned x, unsigned short* root, unsigned short* fraction) {
    // Bitwise square root: two bits of x per step, 16 integer and 16 fraction bits.
    uint64_t remainder = 0;
    uint64_t result = 0;
    uint32_t bits = x;
    for (int step = 0; step < 32; ++step) {
        // Brings down the next two bits of x. After 16 steps x is used up and zeros follow, which
        // yields the fraction bits.
        remainder = (remainder << 2) + (bits >> 30);
        bits <<= 2;
        // The trial value is what the remainder must cover for the next result bit to be 1. It can
        // exceed 32 bits, hence the 64-bit variables.
        const uint64_t trial = (result << 2) + 1;
        if (remainder >= trial) {
            remainder -= trial;
            result = (result << 1) + 1;
        } else {
            result <<= 1;
        }
    }
    if (root != nullptr) {
        *root = static_cast<unsigned short>(result >> 16);
    }
    if (fraction != nullptr) {
        *fraction = static_cast<unsigned short>(result & 0xFFFFu);
    }
}

}  // extern "C"
