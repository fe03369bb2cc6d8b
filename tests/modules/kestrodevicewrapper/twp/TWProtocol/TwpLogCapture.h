#pragma once
// Captures what the packet library logs, through its process-wide logging callback, while the
// capture lives; the do-nothing default callback is back afterwards.

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"

namespace twptest {

struct LogEntry {
    int32_t level;
    std::string file;
    std::string function;
    int32_t line;
    std::string message;
};

class LogCapture {
public:
    LogCapture() {
        {
            std::scoped_lock lock(mutex());
            entries().clear();
        }
        TWProtocol_setLoggingCallback(&LogCapture::record);
    }
    ~LogCapture() { TWProtocol_setLoggingCallback(&TWProtocol_defaultLogCallback); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> all() const {
        std::scoped_lock lock(mutex());
        return entries();
    }
    void clear() {
        std::scoped_lock lock(mutex());
        entries().clear();
    }
    // Entries whose message holds the text.
    std::vector<LogEntry> with(const std::string& text) const {
        std::vector<LogEntry> found;
        for (const LogEntry& entry : all()) {
            if (entry.message.find(text) != std::string::npos) found.push_back(entry);
        }
        return found;
    }
    size_t count(const std::string& text) const { return with(text).size(); }
    // Entries at the level or above.
    size_t countAtLeast(int32_t level) const {
        size_t n = 0;
        for (const LogEntry& entry : all()) n += entry.level >= level ? 1 : 0;
        return n;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogEntry>& entries() {
        static std::vector<LogEntry> e;
        return e;
    }
    static void record(TWProtocolLogLevel level, const char* file, const char* function, int32_t line,
                       const char* message) {
        std::scoped_lock lock(mutex());
        entries().push_back({level, file, function, line, message});
    }
};

// The line of a library source on which a text first stands (0 when it does not), so that a
// check's report can be compared with where the check is written.
inline int32_t lineOfText(const std::string& sourceName, const std::string& text) {
    std::ifstream in(std::string(TWP_SOURCE_DIR) + "/" + sourceName + ".cpp");
    std::string line;
    for (int32_t number = 1; std::getline(in, line); ++number) {
        if (line.find(text) != std::string::npos) return number;
    }
    return 0;
}

}  // namespace twptest
