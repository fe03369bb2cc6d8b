#pragma once

// Collects the lines of the older library's system log while a test runs, through its print
// hook. One capture at a time: the hook is process-wide, so the lines are kept in one store.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "legacy/platform/SysLog.h"

namespace quarn::testing {

struct SysLogLine {
    unsigned level;
    std::string text;
};

class SysLogCapture final {
public:
    // Starts empty and installs the hook; the hook that was installed before comes back
    // with the destructor. The lines stay readable after that.
    SysLogCapture() {
        clear();
        previous_ = InstallDoPrint(&hook);
    }
    ~SysLogCapture() { InstallDoPrint(previous_); }
    SysLogCapture(const SysLogCapture&) = delete;
    SysLogCapture& operator=(const SysLogCapture&) = delete;

    static std::vector<SysLogLine> lines() {
        std::scoped_lock guard(mutex());
        return store();
    }
    // The lines as "<level>:<text>".
    static std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (const auto& line : lines()) {
            result.push_back(std::to_string(line.level) + ":" + line.text);
        }
        return result;
    }
    // texts(), and the store starts empty again.
    static std::vector<std::string> take() {
        std::vector<std::string> result = texts();
        clear();
        return result;
    }
    static void clear() {
        std::scoped_lock guard(mutex());
        store().clear();
    }
    // The number of lines that contain `part`.
    static int count(const std::string& part) {
        int n = 0;
        for (const auto& line : lines()) {
            n += line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Whether a line of that level reads exactly `text`.
    static bool has(unsigned level, const std::string& text) {
        for (const auto& line : lines()) {
            if (line.level == level && line.text == text) {
                return true;
            }
        }
        return false;
    }

private:
    static void hook(unsigned level, const char* line) {
        std::scoped_lock guard(mutex());
        store().push_back({level, line});
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<SysLogLine>& store() {
        static std::vector<SysLogLine> s;  // guarded by mutex()
        return s;
    }

    DoPrintFunc previous_ = nullptr;
};

}  // namespace quarn::testing
