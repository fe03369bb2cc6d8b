#pragma once

// The clock of a network camera and its time-zone name.
//
// ResTreePropertyTime reads and writes the calendar fields under ".system.time." between two
// states of the clock's control resource: "LOCKED" before the first field, then "RUNNING" after
// a read (also a failed one) and after a failed write, or "SET" after a complete write. Each get
// and set runs on a thread of its own; the operations of one clock run one at a time, so two
// callers never interleave their brackets. A write is checked before anything is written: the
// year 1970 to 9999, the month 1 to 12, the day 1 to 31, the hour 0 to 23, the minute 0 to 59
// and the second 0 to 60 (as the camera counts them, tm_year + 1900 and tm_mon + 1); any other
// value fails with the generic code invalid_argument. Neither property can be subscribed.

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"
#include "quarn/tools/Result.h"

namespace quarn::live::remote {

class ResTreePropertyTime : public ResTreeAdapter<std::tm, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyTime(ResTreeRemoteControlBase& base);

    using Property<std::tm>::get;
    using Property<std::tm>::set;
    void get(std::function<void(std::tm)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    void set(std::tm const& time, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

    // The bracketed sequences, run under operationMutex_. readClock throws the code of a failed
    // field read; writeClock returns the code of the first failed write.
    Result<std::tm> readClock() const;
    std::error_code writeClock(std::tm const& time) const;
    // Writes "RUNNING" and waits for it; the outcome is not reported.
    void release() const noexcept;

    mutable ResTreeTextProperty<Ascii> lock_;
    mutable ResTreeProperty<int> year_;
    mutable ResTreeProperty<int> month_;
    mutable ResTreeProperty<int> day_;
    mutable ResTreeProperty<int> hour_;
    mutable ResTreeProperty<int> minute_;
    mutable ResTreeProperty<int> second_;
    mutable std::mutex operationMutex_;
};

class ResTreePropertyTimeZoneName
    : public ResTreeAdapter<std::string, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyTimeZoneName(ResTreeRemoteControlBase& base);

    using Property<std::string>::get;
    using Property<std::string>::set;
    void get(std::function<void(std::string)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    void set(std::string const& name, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

    ResTreeTextProperty<Ascii> name_;
};

}  // namespace quarn::live::remote
