/*
 * Checks time zone offsets, calendar conversions and the parsing of date texts against fixed
 * expected values. Tests whose result depends on the local zone set one first, and the listing
 * tests pass their own current time where the year has to be inferred, so those results do not
 * depend on the machine or the day. Parsed dates are compared field by field or through
 * formatTime, because the parsers keep impossible values such as 31 February as written; only the
 * conversion to a time point carries them over.
 */
#include "core/utilities/DateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <time.h>
#include <type_traits>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SmallStack.h"

namespace date_time_test {
using namespace std::chrono;
using namespace quarn::dateTime;
using quarn::timezone::formatTimezoneOffset;
using quarn::timezone::getCurrentTimezoneOffset;

namespace {

using quarn::testing::ScopedTimeZone;

// What `date +%z` prints for the current moment.
std::string systemOffsetText() {
    // Takes the offset from the C library, which gives the tests a reading that does not go
    // through the functions they check.
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof(text), "%z", &local);
    return text;
}

TimePoint at(std::time_t seconds) { return system_clock::from_time_t(seconds); }

// 2021-03-07 14:05:09 UTC.
constexpr std::time_t sample = 1615125909;

}  // namespace

TEST(TimezoneOffset, FormatsSignHoursAndMinutes) {
    struct Case { int minutes; char const* text; };
    // The sign belongs to the whole offset, not to the hours: -30 minutes has an hour part of 0
    // and must still give -0030, while 0 itself takes a plus.
    Case const cases[] = {{60, "+0100"},   {-330, "-0530"}, {0, "+0000"},  {-90, "-0130"},
                          {330, "+0530"},  {345, "+0545"},  {840, "+1400"}, {-720, "-1200"}, {-30, "-0030"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(formatTimezoneOffset(minutes(c.minutes)), c.text);
    }
}

TEST(TimezoneOffset, CurrentOffsetMatchesTheSystemsOwnFormatting) {
    struct Case { char const* rule; int minutes; char const* text; };
    // A POSIX zone rule states what to add to local time to reach UTC, so its sign is the reverse
    // of the printed one: IST-5:30 lies 330 minutes east and prints +0530, while XYZ3:30 gives
    // -210 and -0330.
    Case const cases[] = {{"IST-5:30", 330, "+0530"}, {"UTC0", 0, "+0000"}, {"EST5", -300, "-0500"},
                          {"NPT-5:45", 345, "+0545"}, {"XYZ3:30", -210, "-0330"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rule);
        // Has to be in force before either offset is read, since localtime_r works from the
        // process's zone.
        ScopedTimeZone zone(c.rule);
        EXPECT_EQ(getCurrentTimezoneOffset(), minutes(c.minutes));
        EXPECT_EQ(systemOffsetText(), c.text);
        EXPECT_EQ(formatTimezoneOffset(getCurrentTimezoneOffset()), systemOffsetText());
    }
}

TEST(CalendarTime, FormatsForLogsAndFileNames) {
    auto const time = createTm(2021, 3, 7, 14, 5, 9);
    EXPECT_EQ(formatTime(time), "2021-03-07 14:05:09");
    EXPECT_EQ(formatFileTimestamp(time), "20210307_140509");
    // Years below 1000 are padded to four digits, and time parts left out count as zero.
    EXPECT_EQ(formatTime(createTm(999, 12, 31)), "0999-12-31 00:00:00");
}

TEST(CalendarTime, CreatedFromPartsUnnormalised) {
    auto const time = createTm(2020, 1, 31);
    // A tm counts years from 1900 and months from 0, so January 2020 is 120 and 0.
    EXPECT_EQ(time.tm_year, 120);
    EXPECT_EQ(time.tm_mon, 0);
    EXPECT_EQ(time.tm_mday, 31);
    EXPECT_EQ(time.tm_hour + time.tm_min + time.tm_sec + time.tm_wday + time.tm_yday, 0);
    // The value -1 leaves it to the C library to work out whether daylight saving time applies.
    EXPECT_EQ(time.tm_isdst, -1);
    EXPECT_EQ(time.tm_gmtoff, 0);
    EXPECT_EQ(time.tm_zone, nullptr);
    EXPECT_EQ(createTm(2021, 2, 31).tm_mday, 31);
    // Values a camera reports unchecked wrap like its 32-bit integers rather than overflowing.
    auto const extreme = createTm(INT_MIN, INT_MIN, 1);
    // INT_MIN - 1900 wraps round to INT_MAX + 1 - 1900, which is INT_MAX - 1899; the month,
    // INT_MIN - 1, wraps to INT_MAX.
    EXPECT_EQ(extreme.tm_year, INT_MAX - 1899);
    EXPECT_EQ(extreme.tm_mon, INT_MAX);
}

TEST(CalendarTime, ConvertsToAndFromTimePoints) {
    // A time point in whole seconds of the system clock is taken as it is.
    static_assert(std::is_convertible_v<std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>,
                                        TimePoint>);
    // A zone away from UTC makes a mix-up of the local and UTC conversions show: 14:05:09 UTC is
    // 19:35:09 here.
    ScopedTimeZone zone("IST-5:30");
    // The 999 milliseconds must be dropped, not rounded up to second 10.
    auto const utc = toUtcTm(at(sample) + milliseconds(999));
    EXPECT_EQ(formatTime(utc), "2021-03-07 14:05:09");
    EXPECT_EQ(formatTime(toLocalTm(at(sample))), "2021-03-07 19:35:09");
    EXPECT_EQ(fromUtcTm(createTm(2021, 3, 7, 14, 5, 9)), at(sample));
    EXPECT_EQ(fromLocalTm(createTm(2021, 3, 7, 19, 35, 9)), at(sample));
    // Unnormalised fields are carried over by the conversion: 31 February is 3 March.
    EXPECT_EQ(formatTime(toUtcTm(fromUtcTm(createTm(2021, 2, 31)))), "2021-03-03 00:00:00");
    // Half a second before the epoch lies in the last second of 1969.
    EXPECT_EQ(formatTime(toUtcTm(at(0) - milliseconds(500))), "1969-12-31 23:59:59");
}

// Indices start at 0 as in tm_mon. Only the three-letter form counts, so a full month name throws
// just as an unknown or empty one does.
TEST(MonthNames, MapToIndicesInAnyCase) {
    EXPECT_EQ(monthToInt("jan"), 0);
    EXPECT_EQ(monthToInt("Sep"), 8);
    EXPECT_EQ(monthToInt("DEC"), 11);
    EXPECT_THROW(monthToInt("foo"), std::out_of_range);
    EXPECT_THROW(monthToInt("january"), std::out_of_range);
    EXPECT_THROW(monthToInt(""), std::out_of_range);
}

TEST(ListingDates, ParseEveryFormFtpListingsPrint) {
    ScopedTimeZone zone("UTC0");
    TimePoint const march2021 = fromUtcTm(createTm(2021, 3, 15, 12, 0, 0));
    TimePoint const september2021 = fromUtcTm(createTm(2021, 9, 15, 12, 0, 0));
    struct Case { char const* text; TimePoint now; char const* expected; };
    // A form without a year takes it from the current time. Seen from March 2021, June is three
    // months ahead and stays in 2021, while July is four ahead and falls in 2020; December seen
    // from September is again three ahead and stays. Two-digit years split at 70: 69 gives 2069
    // and 70 gives 1970.
    Case const cases[] = {
        {"Aug 14 09:30", march2021, "2020-08-14 09:30:00"},
        {"Jul 01 00:00", march2021, "2020-07-01 00:00:00"},
        {"Jun 30 23:59", march2021, "2021-06-30 23:59:00"},
        {"Feb 02 10:00", march2021, "2021-02-02 10:00:00"},
        {"Dec 01 08:00", september2021, "2021-12-01 08:00:00"},
        {"dec 1 08:00", september2021, "2021-12-01 08:00:00"},
        {"Jan 5 2019", march2021, "2019-01-05 00:00:00"},
        {"JAN 5 2019", march2021, "2019-01-05 00:00:00"},
        {"Feb 31 2021", march2021, "2021-02-31 00:00:00"},
        {"2020-02-29 13:45:10", march2021, "2020-02-29 13:45:10"},
        {"2020-02-29 13:45", march2021, "2020-02-29 13:45:00"},
        {"12-31-69 23:59", march2021, "2069-12-31 23:59:00"},
        {"01-01-70 00:00:30", march2021, "1970-01-01 00:00:30"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const parsed = parseDateTime(c.text, c.now);
        ASSERT_TRUE(parsed.has_value());
        // formatTime prints the fields as they stand, so 31 February shows up unchanged here.
        EXPECT_EQ(formatTime(*parsed), c.expected);
        EXPECT_EQ(parsed->tm_isdst, -1);
        // The weekday is left at zero, not worked out: 14 August 2020 was a Friday, which would be
        // 5.
        EXPECT_EQ(parsed->tm_wday, 0);
    }
}

TEST(ListingDates, RejectEverythingElseWithoutThrowing) {
    TimePoint const now = at(sample);
    // The entries without a remark fail on a trailing space, a doubled space between fields, an
    // hour of one digit, and a colon with no seconds after it.
    char const* const rejected[] = {
        "",
        "Foo 5 2019",               // no such month
        "2020-02-29T13:45",         // ISO with a T is not one of the forms
        " Jan 5 2019",              // the whole text must match
        "Jan 5 2019 ",
        "Jan  5 2019",
        "Aug 14 9:30",
        "Aug 99999999999 09:30",    // day beyond int
        "12-31-69 23:59:",
    };
    for (char const* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseDateTime(text, now).has_value());
    }
    // The current time may be left out; these forms carry their own year, so the outcome does not
    // depend on it.
    EXPECT_FALSE(parseDateTime("Foo 5 2019").has_value());
    EXPECT_TRUE(parseDateTime("Jan 5 2019").has_value());
}

// The fields come from listing lines of any length.
TEST(ListingDates, FieldsOfAnyLengthParseOrAreRefusedOnASmallStack) {
    TimePoint const now = at(sample);
    // About a million characters: a matcher that recursed once for each character would exhaust
    // the small stack, so the parser's stack use must not grow with the text.
    std::size_t const n = 1 << 20;
    quarn::testing::runOnSmallStack([&] {
        // Leading zeros do not change the value, so the day is still 5 however many there are.
        auto const padded = parseDateTime("Jan " + std::string(n, '0') + "5 2019", now);
        ASSERT_TRUE(padded.has_value());
        EXPECT_EQ(formatTime(*padded), "2019-01-05 00:00:00");
        auto const recent = parseDateTime("Feb " + std::string(n, '0') + "7 10:30", now);
        ASSERT_TRUE(recent.has_value());
        EXPECT_EQ(formatTime(*recent), "2021-02-07 10:30:00");
        // Refused here are a day too large for int, a year, month name or seconds part that is too
        // long, a run of spaces, and a text of digits alone.
        for (std::string const& text : {"Aug " + std::string(n, '1') + " 09:30", "Jan 5 " + std::string(n, '2'),
                                        std::string(n, 'A') + " 5 2019", "Jan " + std::string(n, ' ') + "5 2019",
                                        "2019-01-15 10:30" + std::string(n, '0'), std::string(n, '1')}) {
            // Only the start of the text goes into the trace, which keeps a failure message from
            // printing a megabyte.
            SCOPED_TRACE(text.substr(0, 24));
            EXPECT_FALSE(parseDateTime(text, now).has_value());
        }
    });
}

TEST(ListingDates, FieldsOutsideTheCalendarAreKeptUnnormalised) {
    TimePoint const now = at(sample);
    struct Case { char const* text; int year, mon, mday, hour, min, sec; };
    // The month is stored as the written number less one, with no range check: month 13 becomes 12
    // and month 00 becomes -1. Days, hours, minutes and seconds are kept as written, even 99.
    Case const cases[] = {
        {"Jan 0 2019", 119, 0, 0, 0, 0, 0},
        {"Feb 32 2019", 119, 1, 32, 0, 0, 0},
        {"13-01-20 10:00", 120, 12, 1, 10, 0, 0},
        {"00-01-20 24:60:99", 120, -1, 1, 24, 60, 99},
        {"2021-00-10 10:00:61", 121, -1, 10, 10, 0, 61},
        {"2021-13-45 99:99", 121, 12, 45, 99, 99, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const parsed = parseDateTime(c.text, now);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->tm_year, c.year);
        EXPECT_EQ(parsed->tm_mon, c.mon);
        EXPECT_EQ(parsed->tm_mday, c.mday);
        EXPECT_EQ(parsed->tm_hour, c.hour);
        EXPECT_EQ(parsed->tm_min, c.min);
        EXPECT_EQ(parsed->tm_sec, c.sec);
    }
    // The form without a year keeps day 0 and hour 24 as well.
    auto const recent = parseDateTime("Aug 0 24:00", now);
    ASSERT_TRUE(recent.has_value());
    EXPECT_EQ(recent->tm_mday, 0);
    EXPECT_EQ(recent->tm_hour, 24);
}

TEST(IsoDates, ParseWithOptionalSeconds) {
    auto const withSeconds = parseIsoDateTime("2021-03-07 14:05:09");
    ASSERT_TRUE(withSeconds.has_value());
    EXPECT_EQ(formatTime(*withSeconds), "2021-03-07 14:05:09");
    EXPECT_EQ(withSeconds->tm_mon, 2);
    EXPECT_EQ(withSeconds->tm_year, 121);
    auto const withoutSeconds = parseIsoDateTime("2021-03-07 14:05");
    ASSERT_TRUE(withoutSeconds.has_value());
    EXPECT_EQ(withoutSeconds->tm_sec, 0);
    // This parser takes the ISO form alone: two-digit years and month names, which parseDateTime
    // accepts in its own forms, are refused.
    EXPECT_FALSE(parseIsoDateTime("21-03-07 14:05").has_value());
    EXPECT_FALSE(parseIsoDateTime("Jan 5 2019").has_value());
    // Seconds may be missing, but when present they need two digits.
    EXPECT_FALSE(parseIsoDateTime("2021-03-07 14:05:9").has_value());
}

}  // namespace date_time_test
