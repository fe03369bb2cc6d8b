/*
 * Reads and writes the camera's clock field by field, with each sequence bracketed by writes to
 * the control resource lock_. get and set pass readClock and writeClock to the adapter's
 * asynchronous helpers; both take operationMutex_, write "LOCKED" and then go through the fields
 * from year to second. A scope guard writes "RUNNING" on the early ways out, while a complete
 * write ends with "SET" instead. The time-zone name needs no bracket and goes straight to its text
 * property.
 */
#include "core/live/restree/ResTreePropertyTime.h"

#include <exception>
#include <limits>

#include "core/utilities/DateTime.h"
#include "quarn/tools/OnScopeExit.h"

namespace quarn::live::remote {

namespace {

// The camera counts the year and the month from 1900 and 1, so writing them adds to the
// fields. A field so large that the sum would overflow int (undefined behaviour) is refused
// before anything is written; every other value goes to the camera as it is.
void checkClockFields(std::tm const& time) {
    constexpr int intMax = std::numeric_limits<int>::max();
    // Subtracting from the limit keeps the check itself from overflowing. With a 32-bit int, a
    // tm_year of 2147481747 passes and 2147481748 is refused; negative fields pass, as adding to
    // them cannot overflow.
    if (time.tm_year > intMax - 1900 || time.tm_mon > intMax - 1) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Invalid clock time");
    }
}

}  // namespace

ResTreePropertyTime::ResTreePropertyTime(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), lock_(base, ".system.time.control"), year_(base, ".system.time.year"),
      month_(base, ".system.time.month"), day_(base, ".system.time.day"), hour_(base, ".system.time.hour"),
      minute_(base, ".system.time.min"), second_(base, ".system.time.sec") {}

void ResTreePropertyTime::get(std::function<void(std::tm)> const& onValue,
                              std::function<void(std::error_code)> const& onError) const {
    // readClock returns a failed "LOCKED" as a Result but throws for a failed field; value() turns
    // the first into an exception too, so both take the same way to onError.
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] { return readClock().value(); });
}

void ResTreePropertyTime::set(std::tm const& time, std::function<void()> const& onSuccess,
                              std::function<void(std::error_code)> const& onError) {
    // The callbacks run after writeClock has released the clock ("RUNNING" written after a
    // failed step) and operationMutex_ with it: a callback may then use the clock again.
    writeAsync<BodyErrors::systemOrInternal>(time, onSuccess, onError,
                                             [this](std::tm const& value) { return writeClock(value); });
}

// Runs from the scope guards, possibly while an exception is already unwinding, so a failure of
// setSync is caught and logged here: leaving a noexcept method by exception would end the program.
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
    // The guard is created only after this succeeds, so a clock that could not be locked gets no
    // "RUNNING" from this call.
    if (!trySetResource(lock_, "LOCKED", recordFailure, "lock_(LOCKED)")) return failure;
    // Declared after the mutex lock and so destroyed before it: "RUNNING" is written while
    // operationMutex_ is still held, also when one of the value() calls below throws.
    OnScopeExit running([this] { release(); });
    int const year = year_.getSync().value();
    int const month = month_.getSync().value();
    int const day = day_.getSync().value();
    int const hour = hour_.getSync().value();
    int const minute = minute_.getSync().value();
    int const second = second_.getSync().value();
    // All fields are in hand, so the clock is freed before the conversion, which needs nothing
    // more from the camera.
    running.execute();
    return quarn::dateTime::createTm(year, month, day, hour, minute, second);
}

std::error_code ResTreePropertyTime::writeClock(std::tm const& time) const {
    // Checked before the mutex is taken, so a refused time does not wait for another operation. It
    // leaves as an exception, whereas a failed write below leaves as a returned code.
    checkClockFields(time);
    std::scoped_lock operation(operationMutex_);
    std::error_code failure;
    auto const record = [&failure](std::error_code code) { failure = code; };
    if (!trySetResource(lock_, "LOCKED", record, "lock_(LOCKED)")) return failure;
    OnScopeExit running([this] { release(); });
    // The && chain stops at the first failed step, so failure keeps that step's code and neither
    // the later fields nor "SET" are written. For 5 March 2024, tm_year 124 and tm_mon 2 are
    // written as 2024 and 3.
    bool const written = trySetResource(year_, time.tm_year + 1900, record, "year_") &&
                         trySetResource(month_, time.tm_mon + 1, record, "month_") &&
                         trySetResource(day_, time.tm_mday, record, "day_") &&
                         trySetResource(hour_, time.tm_hour, record, "hour_") &&
                         trySetResource(minute_, time.tm_min, record, "minute_") &&
                         trySetResource(second_, time.tm_sec, record, "second_") &&
                         trySetResource(lock_, "SET", record, "lock_(SET)");
    // "SET" has already ended the bracket, so the guard must not add "RUNNING". After a failed
    // step it stays armed and release runs on return.
    if (written) running.dismiss();
    return failure;
}

ResTreePropertyTimeZoneName::ResTreePropertyTimeZoneName(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), name_(base, ".system.time.tzname") {}

void ResTreePropertyTimeZoneName::get(std::function<void(std::string)> const& onValue,
                                      std::function<void(std::error_code)> const& onError) const {
    name_.get(onValue, onError);
}

// The name is passed on as given, with no check here and without the clock's control resource.
void ResTreePropertyTimeZoneName::set(std::string const& name, std::function<void()> const& onSuccess,
                                      std::function<void(std::error_code)> const& onError) {
    name_.set(name, onSuccess, onError);
}

}  // namespace quarn::live::remote
