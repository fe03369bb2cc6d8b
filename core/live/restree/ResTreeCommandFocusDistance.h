#pragma once

// The focus motion commands of a network camera: each execution writes the speed resource once.
// ResTreeCommandFocusDistance<void(int)> writes the speed times its factor (+1 moves the focus
// distance up, -1 down; no range test, so 0 writes 0 and a negative speed reverses the
// direction; a product past the int range writes the nearest int);
// ResTreeCommandFocusDistance<void()> writes 0 and stops the motion. The callbacks
// run on the connection's request thread and report the write, not the end of the motion.

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/live/remote/Property.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "core/live/restree/ResourceValue.h"

namespace quarn::live::remote {

template <typename Signature>
class ResTreeCommandFocusDistance;

template <>
class ResTreeCommandFocusDistance<void(int)> : public Command<void(int)> {
public:
    ResTreeCommandFocusDistance(ResTreeRemoteControlBase& base, std::string path, int multiplier)
        : base_(base), path_(std::move(path)), factor(multiplier) {}
    ResTreeCommandFocusDistance(ResTreeCommandFocusDistance const&) = delete;
    ResTreeCommandFocusDistance& operator=(ResTreeCommandFocusDistance const&) = delete;

    bool isAvailable() const override { return true; }
    ~ResTreeCommandFocusDistance() override = default;

    using Command<void(int)>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 int speed) override {
        // In 64 bits, held to the int range: the one speed without a negation would overflow, and
        // a wrapped product would keep its sign and drive the focus the other way.
        long long const product = static_cast<long long>(speed) * factor;
        auto const written = static_cast<int>(std::clamp<long long>(product, std::numeric_limits<int>::min(),
                                                                    std::numeric_limits<int>::max()));
        base_.set(path_, ResourceValue(written), onSuccess, onError);
    }

private:
    ResTreeRemoteControlBase& base_;
    std::string path_;
    int factor;
};

template <>
class ResTreeCommandFocusDistance<void()> : public Command<void()> {
public:
    ResTreeCommandFocusDistance(ResTreeRemoteControlBase& base, std::string path)
        : base_(base), path_(std::move(path)) {}
    ResTreeCommandFocusDistance(ResTreeCommandFocusDistance const&) = delete;
    ResTreeCommandFocusDistance& operator=(ResTreeCommandFocusDistance const&) = delete;

    bool isAvailable() const override { return true; }
    ~ResTreeCommandFocusDistance() override = default;

    using Command<void()>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError) override {
        base_.set(path_, ResourceValue(0), onSuccess, onError);
    }

private:
    ResTreeRemoteControlBase& base_;
    std::string path_;
};

}  // namespace quarn::live::remote
