#pragma once

// The Win32-style system interface of the older image library, on POSIX.
//
// Every function here has C linkage. Booleans are 32-bit integers, nonzero for
// true; a failing call leaves its reason in the calling thread's last error
// (the platform's errno). Wide texts are 32-bit code points; wide paths are
// converted to UTF-8 before they reach the platform, and a path whose UTF-8 does
// not fit the layer's buffers fails with ENAMETOOLONG instead of being cut.

#include <cstdint>
#include <cstdio>
#include <memory>

extern "C" {

// Calendar fields of one second.
struct LOC_TIME_T {
    int64_t year;    // full year, e.g. 2019
    int64_t month;   // 1-12
    int64_t day;     // 1-31
    int64_t hour;    // 0-23
    int64_t minute;  // 0-59
    int64_t second;  // 0-60
};

// --- Per-thread context -----------------------------------------------------

// Gives the calling thread a fresh zeroed context (user 0, group 0): a context the thread
// already has is zeroed in place. Returns 1.
int common_thread_init();
// Frees the calling thread's context, if any. Returns 1.
int common_thread_deinit();
// Creates the thread-context key once.
void check_tls_index();
// The thread-context key; all bits set in its low 32 bits before creation.
uint64_t get_tls_index();
// The work of common_thread_init: zeroes the thread's context, or allocates and stores a
// zeroed one; 0 when the block cannot be allocated, else the platform's result (0).
int create_tls_index();
// Sets the calling thread's context slot to none (without freeing it).
void clear_tls_value();
// Creates the key; called only through the once-flag. Returns the platform's result.
int make_tls_key();
// Deletes the key at process shut-down and marks it as not created; it is not
// created again afterwards, and the context calls then find no context.
// Returns the platform's result (0), or EINVAL when there is no key.
int delete_tls_key();

// --- Identifiers, ticks, sleeping, last error ------------------------------

// A number unique among living threads, never 0, stable for the thread's life.
uint64_t GetCurrentThreadId();
unsigned long GetCurrentProcessId();
int GetThreadPriority(uint64_t thread);
int SetThreadPriority(uint64_t thread, int priority);
// Milliseconds of the wall clock, truncated to 32 bits (wraps; not monotonic).
unsigned GetTickCount();
// Suspends the thread; 0, or -1 when a signal ended the sleep early.
int Sleep(unsigned long ms);
unsigned GetLastError();
void SetLastError(unsigned code);

// --- Files ------------------------------------------------------------------

// access: bit 0 read, bit 1 write. disposition: 1 create new, 2 create always,
// 3 open existing, 4 open always, 5 truncate existing. Share, security, flags
// and template are ignored.
FILE* FCreateFile(const wchar_t* path, unsigned access, unsigned share, void* security,
                  unsigned disposition, unsigned flags = 0, void* templateFile = nullptr);
int FReadFile(FILE* f, void* buf, unsigned n, unsigned* got, void* overlapped = nullptr);
int FWriteFile(FILE* f, const void* data, unsigned n, unsigned* put, void* overlapped = nullptr);
// method: 1 from the current position, 2 from the end, else from the start.
unsigned FSetFilePointer(FILE* f, int low, int* high, int method);
int FFlush(FILE* f);
int FDeleteFile(const wchar_t* path);
int FMoveFile(const wchar_t* from, const wchar_t* to);
// Only the first two characters of the mode count.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
// Writes "POSIX" (5 characters and a terminator) and returns 5; when `size` is
// below 6 writes an empty text (if it can) and fails with ERANGE, returning 0.
unsigned long GetModuleFileName(void* module, wchar_t* buffer, unsigned long size);
// 0 when the variable is not set. When its value and a terminator fit `size`
// bytes, copies them and returns the value's length; otherwise copies nothing
// (an empty text when size > 0) and returns the size needed, terminator included.
unsigned long GetEnvironmentVariableA(const char* name, char* buffer, unsigned size);

// --- Threads, processes, libraries -----------------------------------------

int FSuspendThread(uint64_t thread);
int FResumeThread(uint64_t thread);
int FCloseThread(uint64_t thread);
// Sends SIGTERM to the process; ids 0 and above INT_MAX (which the platform
// reads as process groups) fail with EINVAL.
int FTerminateProcess(unsigned long pid, unsigned exitCode = 0);
int FCloseProcess(unsigned long process);
// Opens a shared library (lazy binding, local symbols); null on failure.
void* FLoadLibrary(const wchar_t* path);
// The address of the function (or data) a library from FLoadLibrary exports under that name;
// null, with ENOENT, when it exports none (EINVAL for a null library or name).
void* FGetProcAddress(void* library, const char* name);
// Closes a library from FLoadLibrary; true on success.
int FFreeLibrary(void* library);

// --- Time and calendar -------------------------------------------------------

long unixtime(long* out);
long unixmillitime(long* out, unsigned* ms);
// Seconds of the monotonic clock: they never jump with the wall clock.
long GetMonotonicTime();
long GetMonotonicMilliTime(long* out, unsigned* ms);
double getsysuptime();
void getloctime(long t, LOC_TIME_T* out);
void convtoloctime(long t, LOC_TIME_T* out);
// The fields read as UTC.
long unixtimefromloc(const LOC_TIME_T* in);
long convtotime_t(const LOC_TIME_T* in);
void setloctime(const LOC_TIME_T* in);
int getloctimeweekday(const LOC_TIME_T* in);
const char* getmonthname(int month);
// Gregorian calendar; 0 for a month outside 1 to 12.
unsigned getdaysinmonth(unsigned year, int month);

// Integer square root: integer part and 16 bits of fraction.
void usqrt(unsigned x, unsigned short* root, unsigned short* fraction);

}  // extern "C"

namespace VREX {

struct LibraryCloser {
    void operator()(void* library) const noexcept { FFreeLibrary(library); }
};
// Owns a library opened with FLoadLibrary.
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

}  // namespace VREX
