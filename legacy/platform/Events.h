#pragma once
// Event objects in the Win32 manner, addressed by handles from a process-wide registry.
//
// An event is set or reset; an auto-reset event resets itself when a waiter takes it, a
// manual-reset event stays set until reset. Events may carry a name inside the process. A
// thread may wait for one event, or for any or all of several, with a time-out in
// milliseconds measured on the monotonic clock. Failures are reported the Win32 way: a false
// or special result, the thread's last error and a line on the system log.

#include <cstdint>

extern "C" {

typedef std::uint64_t HANDLE;
typedef std::uint32_t DWORD;
typedef std::int32_t BOOL;

}  // extern "C"

namespace VREX {

// Results of the waits.
inline constexpr DWORD kWaitObject0 = 0;
inline constexpr DWORD kWaitTimeout = 258;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFFu;
// A time-out without limit.
inline constexpr DWORD kInfiniteWait = 0xFFFFFFFFu;

// Where the event of one name was last found. While no name is added to or removed from the
// registry, the name stays bound to that event and FOpenNamedEvent skips the lookup. Holds no
// reference: the event still goes with its last opener. Its owner serialises the calls that
// pass it.
struct NamedEventCache {
    HANDLE handle = 0;
    std::uint64_t namesVersion = 0;  // of the registry's names when found; 0: nothing found
};

// Last errors set by the calls.
inline constexpr unsigned kErrorInvalidHandle = 6;
inline constexpr unsigned kErrorInvalidParameter = 87;
inline constexpr unsigned kErrorAlreadyExists = 183;

}  // namespace VREX

extern "C" {

// Prepares the registry; returns 0. The registry exists from load time, so calling this is
// harmless at any moment.
int FInitEventEmulation();
// Does nothing.
void FExitEventEmulation();

// A new event, or the existing event of that name (last error 183; then manualReset and
// initialState are ignored). attributes are ignored; name may be null.
HANDLE FCreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
// 1, or 0 for an invalid handle.
BOOL FSetEvent(HANDLE event);
BOOL FResetEvent(HANDLE event);
// Gives back the caller's reference; a named event goes with its last opener.
BOOL FCloseEvent(HANDLE event);

// 0 when the event was taken, 258 on time-out, 0xFFFFFFFF for an invalid handle.
DWORD FWaitForSingleObject(HANDLE event, DWORD timeoutMs);
// Wait for any: the index of the event that ended the wait; wait for all: 0. 258 on time-out;
// 0xFFFFFFFF for an invalid handle (last error 6) or when count is 0, handles is null or a
// handle is named twice (last error 87).
DWORD FWaitForMultipleObjects(DWORD count, HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

}  // extern "C"

namespace VREX {

// Opens the existing event of that name, as FCreateEvent does (the caller gives the reference
// back with FCloseEvent), but creates none: returns 0 when no event has the name. The last
// error is left unchanged.
HANDLE FOpenNamedEvent(const wchar_t* name, NamedEventCache& cache);

}  // namespace VREX
