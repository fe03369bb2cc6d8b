#pragma once

// Sets or clears environment variables for one scope and puts back what they held before.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::testing {

class ScopedEnvironment final {
public:
    ScopedEnvironment() = default;
    // Sets `name` to `value`, or clears it when `value` is null.
    ScopedEnvironment(const char* name, const char* value) { set(name, value); }
    ~ScopedEnvironment() {
        // In reverse order, so that a variable set twice gets its first old value back.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            apply(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Sets `name` to `value` (clears it for a null value) until the scope ends.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

private:
    static void apply(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs a scope under a POSIX time-zone rule (no time-zone database needed).
class ScopedTimeZone final {
public:
    explicit ScopedTimeZone(const char* rule) {
        variable_.emplace("TZ", rule);
        ::tzset();
    }
    ~ScopedTimeZone() {
        variable_.reset();  // the old rule first, then tzset reads it
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironment> variable_;
};

}  // namespace quarn::testing
