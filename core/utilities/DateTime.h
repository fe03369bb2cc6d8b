#pragma once

// Conversions between clock time points and calendar time (tm), text forms for logs
// and file names, the local offset from UTC, and parsers for the date texts of camera
// file listings (the three forms FTP listings print and an ISO-like form).
//
// Every tm made here from parts has tm_wday = 0, tm_yday = 0, tm_isdst = -1 (let the
// conversion decide), no offset and no zone name; its fields are not normalised.

#include <chrono>
#include <ctime>
#include <string>

#include "quarn/tools/optional"

namespace quarn::timezone {

// The offset of local time from UTC now, east positive.
std::chrono::minutes getCurrentTimezoneOffset();

// "+0100", "-0530", "+0000".
std::string formatTimezoneOffset(std::chrono::minutes offset);

}  // namespace quarn::timezone

namespace quarn::dateTime {

// The clock's own time point. The calendar conversions use a time point's whole seconds, so a
// time point counted in whole seconds converts to this one unchanged.
using TimePoint = std::chrono::system_clock::time_point;

// "2021-03-07 14:05:09".
std::string formatTime(std::tm const& time);
// "20210307_140509", for file names.
std::string formatFileTimestamp(std::tm const& time);

// Calendar time of a time point's whole seconds (earlier ones for times before the epoch).
std::tm toUtcTm(TimePoint time);
std::tm toLocalTm(TimePoint time);
// The time point of a calendar time read as UTC, or as local time (normalising it).
TimePoint fromUtcTm(std::tm time);
TimePoint fromLocalTm(std::tm time);

// month 1 to 12.
std::tm createTm(int year, int month, int day);
std::tm createTm(int year, int month, int day, int hour, int minute, int second);

// 0 to 11 for "jan" ... "dec" in any case; std::out_of_range for other texts.
int monthToInt(std::string const& name);

// "YYYY-MM-DD hh:mm" with optional ":ss"; empty when the text is not of that form. The
// fields are taken as they stand, not normalised (month 13 gives tm_mon 12).
optional<std::tm> parseIsoDateTime(std::string const& text);

// The date forms of FTP directory listings, tried in this order:
//   "Aug 14 09:30"         (recent files: the year is now's, or the one before when
//                           the month lies in the second half of the year and now in
//                           the first),
//   "Aug 14 2019",
//   "YYYY-MM-DD hh:mm[:ss]",
//   "MM-DD-YY hh:mm[:ss]"  (YY below 70 is 20YY, otherwise 19YY).
// Fields are taken as they stand, not normalised. Empty when nothing matches, the month
// name is unknown or a number does not fit an int; never throws.
optional<std::tm> parseDateTime(std::string const& text, TimePoint now);
optional<std::tm> parseDateTime(std::string const& text);

}  // namespace quarn::dateTime
