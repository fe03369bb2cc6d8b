#include "core/live/restree/ResTreePropertyTime.h"

#include <cstdint>
#include <exception>

#include "core/utilities/DateTime.h"
#include "quarn/tools/OnScopeExit.h"

namespace quarn::live::remote {

namespace {

bool clockFieldInRange(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

// Refuses a calendar time whose fields, as the camera counts them, lie outside its clock.
void checkClockFields(std::tm const& time) {
    bool const valid = clockFieldInRange(std::int64_t{time.tm_year} + 1900, 1970, 9999) &&
                       clockFieldInRange(std::int64_t{time.tm_mon} + 1, 1, 12) &&
                       clockFieldInRange(time.tm_mday, 1, 31) && clockFieldInRange(time.tm_hour, 0, 23) &&
                       clockFieldInRange(time.tm_min, 0, 59) && clockFieldInRange(time.tm_sec, 0, 60);
    if (!valid) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Invalid clock time");
}

}  // namespace

ResTreePropertyTime::ResTreePropertyTime(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), lock_(base, ".system.time.control"), year_(base, ".system.time.year"),
      month_(base, ".system.time.month"), day_(base, ".system.time.day"), hour_(base, ".system.time.hour"),
      minute_(base, ".system.time.min"), second_(base, ".system.time.sec") {}

void ResTreePropertyTime::get(std::function<void(std::tm)> const& onValue,
                              std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] { return readClock().value(); });
}

void ResTreePropertyTime::set(std::tm const& time, std::function<void()> const& onSuccess,
                              std::function<void(std::error_code)> const& onError) {
    writeAsync(time, onSuccess, onError, [this](std::tm const& value) { return writeClock(value); });
}

void ResTreePropertyTime::release() const noexcept {
    try {
        logResult(lock_.setSync("RUNNING"), "lock_(RUNNING)");
    } catch (...) {
        logResult(toErrorCode(std::current_exception()), "lock_(RUNNING)");
    }
}

Result<std::tm> ResTreePropertyTime::readClock() const {
    std::scoped_lock operation(operationMutex_);
    std::error_code failure;
    auto const recordFailure = [&failure](std::error_code code) { failure = code; };
    if (!trySetResource(lock_, "LOCKED", recordFailure, "lock_(LOCKED)")) return failure;
    OnScopeExit running([this] { release(); });
    int const year = year_.getSync().value();
    int const month = month_.getSync().value();
    int const day = day_.getSync().value();
    int const hour = hour_.getSync().value();
    int const minute = minute_.getSync().value();
    int const second = second_.getSync().value();
    running.execute();
    return quarn::dateTime::createTm(year, month, day, hour, minute, second);
}

std::error_code ResTreePropertyTime::writeClock(std::tm const& time) const {
    checkClockFields(time);
    std::scoped_lock operation(operationMutex_);
    std::error_code failure;
    auto const recordFailure = [&failure](std::error_code code) { failure = code; };
    if (!trySetResource(lock_, "LOCKED", recordFailure, "lock_(LOCKED)")) return failure;
    OnScopeExit running([this] { release(); });
    bool const written = trySetResource(year_, time.tm_year + 1900, recordFailure, "year_") &&
                         trySetResource(month_, time.tm_mon + 1, recordFailure, "month_") &&
                         trySetResource(day_, time.tm_mday, recordFailure, "day_") &&
                         trySetResource(hour_, time.tm_hour, recordFailure, "hour_") &&
                         trySetResource(minute_, time.tm_min, recordFailure, "minute_") &&
                         trySetResource(second_, time.tm_sec, recordFailure, "second_") &&
                         trySetResource(lock_, "SET", recordFailure, "lock_(SET)");
    if (!written) return failure;
    running.dismiss();
    return {};
}

ResTreePropertyTimeZoneName::ResTreePropertyTimeZoneName(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), name_(base, ".system.time.tzname") {}

void ResTreePropertyTimeZoneName::get(std::function<void(std::string)> const& onValue,
                                      std::function<void(std::error_code)> const& onError) const {
    name_.get(onValue, onError);
}

void ResTreePropertyTimeZoneName::set(std::string const& name, std::function<void()> const& onSuccess,
                                      std::function<void(std::error_code)> const& onError) {
    name_.set(name, onSuccess, onError);
}

}  // namespace quarn::live::remote
