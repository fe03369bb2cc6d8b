#pragma once

// The fusion settings of a network camera that span several resources:
//   ResTreePropertyStreamChannel  the active image channel (".image.services.channel.active",
//                                 as "IR", "VISUAL" or "FUSION"), changed through the camera's
//                                 staged channel service and followed through its stage end;
//   ResTreePropertyPipRectangle   the picture-in-picture window, kept by the camera as first
//                                 and last coordinates and shown as a corner and a size;
//   ResTreePropertyDisplayMode    the fusion mode, which also brings the span level and the
//                                 channel that the mode needs;
//   ResTreePropertyFusionRange    the fusion temperature interval, in kelvin on the camera.
//
// Reads of the channel and of the display mode forward to one resource and answer on the
// connection's request thread; the other gets and sets run on threads of their own (see
// AdapterMechanics.h). A multi-step write stops at the first failed step and reports its code;
// the steps before it stay written. Only the channel can be subscribed.

#include <functional>
#include <system_error>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/live/remote/ChannelType.h"
#include "core/live/remote/Fusion.h"
#include "core/live/remote/Range.h"
#include "core/live/remote/TransformedProperty.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::live::remote {

// The display modes in a valid-modes bit set: mode 0 always, then each mode n of 1 to 6 whose
// bit n is set, in mode order. Bit 0 and the bits above 6 are ignored.
std::vector<DisplayMode> toDisplayModesVector(int bits);

// The channel, with its commit and stage-end resources. A write is refused with the "remote"
// code blockedByDualStream while one of the engine's streams with the aligned visual image is
// streaming, and with unexpectedPropertyState for a value that is no channel, both on the
// caller's thread before anything is written; otherwise the text is written, then true to the
// commit, and onSuccess follows the commit. Each stage-end notification, whatever its value,
// reads the channel again for the subscriber; a failed read there is only logged.
class ResTreePropertyStreamChannel
    : public ResTreeAdapter<ChannelType, Subscriptions::subscribable, Access::readWrite> {
public:
    explicit ResTreePropertyStreamChannel(ResTreeRemoteControlBase& remote);

    using Property<ChannelType>::get;
    using Property<ChannelType>::set;
    void get(std::function<void(ChannelType)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(ChannelType const& channel, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;
    std::error_code subscribe(std::function<void(ChannelType)> const& onValue) const override;
    void unsubscribe() const override;

private:
    TransformedProperty<ChannelType, ResTreeTextProperty<Ascii, Subscriptions::notSubscribable>> channel_;
    ResTreeProperty<bool> commit_;
    ResTreeProperty<bool> stageEnd_;
};

// x and y are the first coordinates, the width and height the last ones minus the first. A
// write puts firstX, lastX, firstY and lastY in this order, without a range check: the camera
// judges the window.
class ResTreePropertyPipRectangle
    : public ResTreeAdapter<quarn::Rectangle, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyPipRectangle(ResTreeRemoteControlBase& remote);

    using Property<quarn::Rectangle>::get;
    using Property<quarn::Rectangle>::set;
    void get(std::function<void(quarn::Rectangle)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(quarn::Rectangle const& window, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    ResTreeProperty<int> firstX_;
    ResTreeProperty<int> lastX_;
    ResTreeProperty<int> firstY_;
    ResTreeProperty<int> lastY_;
};

// A write puts the fusion mode; a mode that needs a span level and a channel (0 to 3) then
// writes the span level and, when the active channel differs from the one it needs, the channel
// through a stream-channel adapter of its own (with its dual-stream check and commit).
class ResTreePropertyDisplayMode
    : public ResTreeAdapter<DisplayMode, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyDisplayMode(ResTreeRemoteControlBase& remote);

    using Property<DisplayMode>::get;
    using Property<DisplayMode>::set;
    void get(std::function<void(DisplayMode)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(DisplayMode const& mode, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    std::error_code writeDisplayMode(DisplayMode mode);

    ResTreePropertyStreamChannel activeChannel_;
    TransformedProperty<DisplayMode, ResTreeProperty<int, Subscriptions::notSubscribable>> displayMode_;
    TransformedProperty<FusionSpanLevel, ResTreeProperty<int, Subscriptions::notSubscribable>> fusionSpanLevel_;
};

// Reads answer kelvin values with state 1. A write reads the camera's current maximum, converts
// both ends to kelvin as toKelvin does (an end of another unit number passes as it is) and
// writes the maximum first when the new minimum lies above the current maximum (else the
// minimum first), so with a minimum at most its maximum the camera's minimum never passes its
// maximum. The range itself is not checked: the camera judges it.
class ResTreePropertyFusionRange
    : public ResTreeAdapter<Range<quarn::image::ThermalValue>, Subscriptions::notSubscribable, Access::readWrite> {
public:
    explicit ResTreePropertyFusionRange(ResTreeRemoteControlBase& remote);

    using Property<Range<quarn::image::ThermalValue>>::get;
    using Property<Range<quarn::image::ThermalValue>>::set;
    void get(std::function<void(Range<quarn::image::ThermalValue>)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(Range<quarn::image::ThermalValue> const& range, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

private:
    std::error_code writeRange(Range<quarn::image::ThermalValue> const& range);

    ResTreeProperty<double> rangeMin_;
    ResTreeProperty<double> rangeMax_;
};

}  // namespace quarn::live::remote
