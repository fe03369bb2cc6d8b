#pragma once

// The clock of a network camera and its time-zone name.
//
// ResTreePropertyTime reads and writes the calendar fields under ".system.time." between two
// states of the clock's control resource: "LOCKED" before the first field, then "RUNNING" after
// a read (also a failed one) and after a failed write, or "SET" after a complete write. A failed
// write step reaches onError before "RUNNING" is written; a failed read after it. Each get and
// set runs on a thread of its own; the operations of one clock run one at a time, so two
// callers never interleave their brackets. The fields are written as given, except a year or
// month so large that tm_year + 1900 or tm_mon + 1 would overflow int: that write fails with
// the generic code invalid_argument before anything is written. An exception of a body or of
// its callbacks reaches onError as its std::system_error code, or else as the camera's
// internalError. Neither property can be subscribed.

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
    // field read; writeClock hands the code of the first failed write to onError and returns
    // whether "SET" was written.
    Result<std::tm> readClock() const;
    bool writeClock(std::tm const& time, std::function<void(std::error_code)> const& onError) const;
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
