#include "core/utilities/DateTime.h"

#include <exception>
#include <map>
// GCC 12 reports false "may be used uninitialized" warnings inside <regex> at low
// optimisation levels; they concern the library's own code, not ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/utilities/StringUtils.h"

namespace quarn::timezone {

std::chrono::minutes getCurrentTimezoneOffset() {
    auto const local = dateTime::toLocalTm(std::chrono::system_clock::now());
    return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
}

std::string formatTimezoneOffset(std::chrono::minutes offset) {
    // A negative duration brings its own minus sign.
    return fmt::format("{}{:%H%M}", offset.count() >= 0 ? "+" : "", offset);
}

}  // namespace quarn::timezone

namespace quarn::dateTime {
namespace {

std::time_t wholeSeconds(TimePoint time) {
    return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
}

// A decimal group of a match; std::out_of_range when it does not fit an int.
int readInt(std::string const& digits) {
    std::istringstream stream(digits);
    int value = 0;
    if (!(stream >> value)) {
        throw std::out_of_range("Number out of range: " + digits);
    }
    return value;
}

// The seconds group ":ss" of a match, 0 when it did not take part.
int readSeconds(std::ssub_match const& group) { return group.matched ? readInt(group.str().substr(1)) : 0; }

// tm_mon and the other fields as given, not normalised (a day of 31 in February stays 31).
std::tm makeTm(int year, int monthIndex, int day, int hour, int minute, int second) {
    return createTm(year, monthIndex + 1, day, hour, minute, second);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is exactly the digits and other bytes of the pattern, where '9' stands for
// any digit.
bool hasShape(std::string const& text, std::string_view pattern) {
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isDigit(text[i]) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// "<three letters> <digits> <rest>", the month and day of the two ls forms. Scanned by hand: the
// day is as long as the listing line makes it, and a regular expression's matcher would recurse
// once per digit.
struct MonthDay {
    std::string month;
    std::string day;
    std::string rest;
};

optional<MonthDay> splitMonthDay(std::string const& text) {
    auto const isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.size() < 4 || !isLetter(text[0]) || !isLetter(text[1]) || !isLetter(text[2]) || text[3] != ' ') {
        return {};
    }
    std::size_t dayEnd = 4;
    while (dayEnd < text.size() && isDigit(text[dayEnd])) {
        ++dayEnd;
    }
    if (dayEnd == 4 || dayEnd == text.size() || text[dayEnd] != ' ') {
        return {};
    }
    return MonthDay{text.substr(0, 3), text.substr(4, dayEnd - 4), text.substr(dayEnd + 1)};
}

optional<std::tm> parseListingForms(std::string const& text, TimePoint now) {
    // Patterns of fixed length: the matcher's depth is bounded by the pattern, not the text.
    static std::regex const usShort(R"(^(\d{2})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(:\d{2})?$)");

    auto const nowTm = toLocalTm(now);
    if (auto const monthDay = splitMonthDay(text)) {
        auto const& [monthName, day, rest] = *monthDay;
        if (hasShape(rest, "99:99")) {  // "Aug 14 09:30"
            int const month = monthToInt(monthName);
            int year = nowTm.tm_year + 1900;
            if (month > 5 && nowTm.tm_mon < 6) {
                --year;  // a month of the second half seen in the first half: last year's
            }
            return makeTm(year, month, readInt(day), readInt(rest.substr(0, 2)), readInt(rest.substr(3, 2)), 0);
        }
        if (hasShape(rest, "9999")) {  // "Aug 14 2019"
            return makeTm(readInt(rest), monthToInt(monthName), readInt(day), 0, 0, 0);
        }
    }
    std::smatch m;
    if (auto iso = parseIsoDateTime(text)) {
        return iso;
    }
    if (std::regex_match(text, m, usShort)) {
        int const shortYear = readInt(m[3].str());
        int const year = shortYear < 70 ? 2000 + shortYear : 1900 + shortYear;
        return makeTm(year, readInt(m[1].str()) - 1, readInt(m[2].str()), readInt(m[4].str()),
                           readInt(m[5].str()), readSeconds(m[6]));
    }
    return {};
}

}  // namespace

std::string formatTime(std::tm const& time) { return fmt::format("{:%Y-%m-%d %H:%M:%S}", time); }

std::string formatFileTimestamp(std::tm const& time) { return fmt::format("{:%Y%m%d_%H%M%S}", time); }

std::tm toUtcTm(TimePoint time) {
    auto const seconds = wholeSeconds(time);
    std::tm result{};
    ::gmtime_r(&seconds, &result);
    return result;
}

std::tm toLocalTm(TimePoint time) {
    auto const seconds = wholeSeconds(time);
    std::tm result{};
    ::localtime_r(&seconds, &result);
    return result;
}

TimePoint fromUtcTm(std::tm time) { return std::chrono::system_clock::from_time_t(::timegm(&time)); }

TimePoint fromLocalTm(std::tm time) { return std::chrono::system_clock::from_time_t(std::mktime(&time)); }

std::tm createTm(int year, int month, int day) { return createTm(year, month, day, 0, 0, 0); }

std::tm createTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm result{};
    // Fields come from cameras unchecked; the offsets wrap as 32-bit integers do instead of overflowing.
    result.tm_year = static_cast<int>(static_cast<unsigned>(year) - 1900u);
    result.tm_mon = static_cast<int>(static_cast<unsigned>(month) - 1u);
    result.tm_mday = day;
    result.tm_hour = hour;
    result.tm_min = minute;
    result.tm_sec = second;
    result.tm_wday = 0;
    result.tm_yday = 0;
    result.tm_isdst = -1;
    result.tm_gmtoff = 0;
    result.tm_zone = nullptr;
    return result;
}

int monthToInt(std::string const& name) {
    static std::map<std::string, int> const months = {{"jan", 0}, {"feb", 1}, {"mar", 2},  {"apr", 3},
                                                      {"may", 4}, {"jun", 5}, {"jul", 6},  {"aug", 7},
                                                      {"sep", 8}, {"oct", 9}, {"nov", 10}, {"dec", 11}};
    return months.at(toLower(name));
}

optional<std::tm> parseIsoDateTime(std::string const& text) {
    // A pattern of fixed length: the matcher's depth is bounded by the pattern, not the text.
    static std::regex const iso(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(:\d{2})?$)");
    try {
        std::smatch m;
        if (!std::regex_match(text, m, iso)) {
            return {};
        }
        return makeTm(readInt(m[1].str()), readInt(m[2].str()) - 1, readInt(m[3].str()), readInt(m[4].str()),
                           readInt(m[5].str()), readSeconds(m[6]));
    } catch (std::exception const&) {
        return {};
    }
}

optional<std::tm> parseDateTime(std::string const& text, TimePoint now) {
    try {
        return parseListingForms(text, now);
    } catch (std::exception const&) {
        return {};
    }
}

optional<std::tm> parseDateTime(std::string const& text) {
    return parseDateTime(text, std::chrono::system_clock::now());
}

}  // namespace quarn::dateTime
