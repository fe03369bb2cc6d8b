#pragma once

// The clock of a network camera and its time-zone name.
//
// ResTreePropertyTime reads and writes the calendar fields under ".system.time." between two
// states of the clock's control resource: "LOCKED" before the first field, then "RUNNING" after
// a read (also a failed one) and after a failed write, or "SET" after a complete write. Each get
// and set runs on a thread of its own; the operations of one clock run one at a time, so two
// callers never interleave their brackets. The callbacks run after the bracket, once the clock
// is free (a failed step reaches onError after "RUNNING"), so a callback may use the clock
// again, through its blocking forms included. The fields are written as given, except a year or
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
    void set(std::tm const& time, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    // The bracketed sequences, run under operationMutex_ and calling no callback of the caller.
    // readClock throws the code of a failed field read; writeClock returns the code of the
    // first failed write, zero once "SET" was written.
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
    // Held across each bracket. Two brackets interleaved would share the clock's one control
    // resource and fields: one operation's "RUNNING" would free the clock while another still
    // writes, and two writes' fields would mix under one "SET", a time no caller gave, with
    // success reported to both. No callback of the caller runs under it: a callback's own clock
    // call would wait for it, and it for the callback, for ever.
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
    void set(std::string const& name, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    ResTreeTextProperty<Ascii> name_;
};

}  // namespace quarn::live::remote
