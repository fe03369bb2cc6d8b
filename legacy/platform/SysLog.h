#pragma once
// The older library's diagnostic system log and its post log.
//
// The system log formats one line per call (levels 0 to 6) and hands it to two optional
// receivers: a process-wide print hook and an appender of the calling thread. It keeps no
// file of its own; with no receiver installed, lines go nowhere.
//
// The post log appends time-stamped lines to "postlog.txt" in the temporary directory.

#include <cstdarg>

#include "legacy/platform/CMutex.h"

#if defined(__GNUC__)
#define VREX_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define VREX_PRINTF_LIKE(fmt, first)
#endif

extern "C" {
// Receives every line of the system log, with the log's lock held.
typedef void (*DoPrintFunc)(unsigned level, const char* line);
// Receives the lines logged by one thread, on that thread, without the log's lock.
typedef void (*ThreadAppenderFunc)(unsigned level, const char* line, unsigned length, unsigned reserve);

// Replaces the process-wide print hook (null removes it); returns the previous hook.
DoPrintFunc InstallDoPrint(DoPrintFunc hook);
// Replaces the calling thread's appender (null removes it); returns the previous one,
// or null when the log's lock cannot be taken.
ThreadAppenderFunc InstallThreadAppender(ThreadAppenderFunc appender);
}

namespace VREX {

namespace SysLogExt {

// Highest level the log accepts; 1-2 failures, 3 warnings, 4 notices, 5 successes, 6 dumps.
constexpr unsigned kMaxLevel = 6;
// Longest line handed to the receivers, including the terminating zero.
constexpr unsigned kLineLimit = 384;

// Logs one printf-style line; returns its length, 0 (and nothing logged) above level 6.
unsigned PrintF(unsigned level, const char* format, ...) VREX_PRINTF_LIKE(2, 3);
unsigned VPrintF(unsigned level, const char* format, va_list arguments) VREX_PRINTF_LIKE(2, 0);

// Logs at the level a status code implies (5 for success and plain values, 4 for codes whose
// top byte is 0xB0, else 2) unless that level is above maxLevel; returns the line's length.
unsigned ResultF(unsigned code, unsigned maxLevel, const char* format, ...) VREX_PRINTF_LIKE(3, 4);

// Logs "name = {0A FF ...}" at level 6; null data is shown as "NULL".
void Dump(const char* name, const void* data, unsigned size);

// The debug-output flag: informative only, it does not change the output.
void SupressDbgOutput();
bool isDbgOutputSupressed();

}  // namespace SysLogExt

// Appends time-stamped lines to "postlog.txt" in the temporary directory. All post logs of
// the process share one named mutex, so their lines never interleave.
class CPostLog {
public:
    CPostLog();
    // Named, never implied: any number, character or pointer would otherwise pass for the flag.
    explicit CPostLog(bool longLines);
    ~CPostLog();
    CPostLog(const CPostLog&) = delete;
    CPostLog& operator=(const CPostLog&) = delete;

    // Writes one line: header, message, cut to 97 characters (509 with long lines), newline.
    void Log(const char* format, ...) VREX_PRINTF_LIKE(2, 3);
    // Appends text to the post-log file; the file starts again empty once it exceeds 100000 bytes.
    void LogToFile(const char* text);

private:
    CMutex mMutex;  // named "POSTMutex": shared by every post log of the process
    bool mLongLines;
};

}  // namespace VREX
