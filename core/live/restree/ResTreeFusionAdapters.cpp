#include "core/live/restree/ResTreeFusionAdapters.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/live/CameraEngine.h"
#include "core/live/Errors.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/ToKelvin.h"
#include "core/live/restree/detail/FusionSpanLevel.h"
#include "core/live/streaming/Stream.h"
#include "core/utilities/InternalLogger.h"

namespace quarn::live::remote {

namespace {

constexpr char kFusionDataPath[] = ".image.sysimg.fusion.fusionData.";
constexpr char kFusionExtraInfoPath[] = ".image.sysimg.fusion.extraInfo.";

std::string fusionDataPath(char const* leaf) { return kFusionDataPath + std::string(leaf); }
std::string fusionExtraInfoPath(char const* leaf) { return kFusionExtraInfoPath + std::string(leaf); }

// What a display mode needs of the channel and of the span level.
struct DisplayModeMapping {
    ChannelType channel;
    FusionSpanLevel spanLevel;
};

std::map<DisplayMode, DisplayModeMapping> const displayModeMappings = {
    {DisplayMode::thermalOnly, {ChannelType::visual, FusionSpanLevel::level0}},
    {DisplayMode::visualOnly, {ChannelType::fusion, FusionSpanLevel::level1}},
    {DisplayMode::blending, {ChannelType::fusion, FusionSpanLevel::level0}},
    {DisplayMode::vantix, {ChannelType::fusion, FusionSpanLevel::level7}},
};

// True while a stream that carries the aligned visual image is streaming: the channel may not
// change then.
bool dualStreamActive(CameraEngine& camera) {
    auto const visualAligned = static_cast<std::uint32_t>(streaming::StreamingType::visualAligned);
    for (streaming::Stream* stream : camera.getStreams()) {
        if (stream == nullptr) continue;
        auto const type = static_cast<std::uint32_t>(stream->getFormat().type);
        if ((type & visualAligned) != 0 && stream->isStreaming()) return true;
    }
    return false;
}

// The size of the window between the camera's first and last coordinate, wrapping like the
// camera's 32-bit integers instead of overflowing: the camera's values are taken as they come.
int windowSize(std::int32_t first, std::int32_t last) {
    return static_cast<int>(static_cast<std::uint32_t>(last) - static_cast<std::uint32_t>(first));
}

// The camera's fusion mode number as a display mode: 0 to 6 as they are, any other number 0.
DisplayMode toDisplayMode(int number) {
    return number >= 0 && number <= 6 ? static_cast<DisplayMode>(number) : DisplayMode::thermalOnly;
}

int fromDisplayMode(DisplayMode mode) { return static_cast<int>(mode); }

// Records the first failed step of a sequence of writes.
class FusionStepFailure {
public:
    std::function<void(std::error_code)> recorder() {
        return [this](std::error_code code) { code_ = code; };
    }
    std::error_code code() const { return code_; }

private:
    std::error_code code_;
};

}  // namespace

std::vector<DisplayMode> toDisplayModesVector(int bits) {
    auto const mask = static_cast<unsigned>(bits);
    std::vector<DisplayMode> modes{DisplayMode::thermalOnly};
    for (unsigned mode = 1; mode <= 6; ++mode) {
        if ((mask & (1u << mode)) != 0) modes.push_back(static_cast<DisplayMode>(mode));
    }
    return modes;
}

FusionSpanLevel toFusionSpanLevel(int number) {
    switch (number) {
        case 0: return FusionSpanLevel::level0;
        case 1: return FusionSpanLevel::level1;
        default: return FusionSpanLevel::level7;
    }
}

int fromFusionSpanLevel(FusionSpanLevel level) { return static_cast<int>(level); }

// ---- Stream channel ----

ResTreePropertyStreamChannel::ResTreePropertyStreamChannel(ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), channel_(toChannelType, fromChannelType, remote, ".image.services.channel.active"),
      commit_(remote, ".image.services.channel.commit"), stageEnd_(remote, ".image.services.channel.stage.end") {}

void ResTreePropertyStreamChannel::get(std::function<void(ChannelType)> const& onValue,
                                       std::function<void(std::error_code)> const& onError) const {
    channel_.get(onValue, onError);
}

void ResTreePropertyStreamChannel::set(ChannelType const& channel, std::function<void()> const& onSuccess,
                                       std::function<void(std::error_code)> const& onError) {
    std::error_code failure;
    bool blocked = false;
    wrapExceptions([&] { blocked = dualStreamActive(remote().getCamera()); },
                   [&failure](std::error_code code) { failure = code; });
    if (blocked) {
        // A plain call, as every refusal on the caller's thread: an empty onError throws
        // std::bad_function_call to the caller.
        onError(make_error_code(errc::blockedByDualStream));
        return;
    }
    if (failure) {
        // What the check threw, as wrapExceptions reports it: dropped when onError is empty.
        if (onError) onError(failure);
        return;
    }
    // The commit starts from the text write's answer. When the connection has dropped in
    // between, starting it fails ("Not connected"); the caller hears it once, as internalError,
    // the code of any other exception of a success callback.
    channel_.set(
        channel,
        [this, onSuccess, onError] {
            try {
                commit_.set(true, onSuccess, onError);
            } catch (std::logic_error const&) {
                if (onError) onError(make_error_code(quarn::live::errc::internalError));
            }
        },
        onError);
}

std::error_code ResTreePropertyStreamChannel::subscribe(std::function<void(ChannelType)> const& onValue) const {
    return stageEnd_.subscribe([this, onValue](bool) {
        get(onValue, [](std::error_code code) {
            detail::logRemoteError(fmt::format("Failed to get stream active channel type: {}",
                                               quarn::internal::log::formatErrorCode(code)));
        });
    });
}

void ResTreePropertyStreamChannel::unsubscribe() const { stageEnd_.unsubscribe(); }

// ---- Picture in picture ----

ResTreePropertyPipRectangle::ResTreePropertyPipRectangle(ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), firstX_(remote, fusionDataPath("firstFusionX")),
      lastX_(remote, fusionDataPath("lastFusionX")), firstY_(remote, fusionDataPath("firstFusionY")),
      lastY_(remote, fusionDataPath("lastFusionY")) {}

void ResTreePropertyPipRectangle::get(std::function<void(quarn::Rectangle)> const& onValue,
                                      std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        int const firstX = firstX_.getSync().value();
        int const lastX = lastX_.getSync().value();
        int const firstY = firstY_.getSync().value();
        int const lastY = lastY_.getSync().value();
        return quarn::Rectangle{firstX, firstY, windowSize(firstX, lastX), windowSize(firstY, lastY)};
    });
}

void ResTreePropertyPipRectangle::set(quarn::Rectangle const& window, std::function<void()> const& onSuccess,
                                      std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(window, onSuccess, onError, [this](quarn::Rectangle const& value) {
        FusionStepFailure failure;
        auto const record = failure.recorder();
        // The window is the camera's to judge: the ends are computed as the camera stores them,
        // wrapping like its 32-bit integers instead of overflowing.
        auto const end = [](std::int32_t start, std::int32_t size) {
            return static_cast<int>(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(size));
        };
        static_cast<void>(trySetResource(firstX_, value.x, record, "firstX_") &&
                          trySetResource(lastX_, end(value.x, value.width), record, "lastX_") &&
                          trySetResource(firstY_, value.y, record, "firstY_") &&
                          trySetResource(lastY_, end(value.y, value.height), record, "lastY_"));
        return failure.code();
    });
}

// ---- Display mode ----

ResTreePropertyDisplayMode::ResTreePropertyDisplayMode(ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), activeChannel_(remote),
      displayMode_(toDisplayMode, fromDisplayMode, remote, fusionDataPath("fusionMode")),
      fusionSpanLevel_(toFusionSpanLevel, fromFusionSpanLevel, remote, fusionDataPath("useLevelSpan")) {}

void ResTreePropertyDisplayMode::get(std::function<void(DisplayMode)> const& onValue,
                                     std::function<void(std::error_code)> const& onError) const {
    displayMode_.get(onValue, onError);
}

void ResTreePropertyDisplayMode::set(DisplayMode const& mode, std::function<void()> const& onSuccess,
                                     std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(mode, onSuccess, onError,
                                             [this](DisplayMode value) { return writeDisplayMode(value); });
}

std::error_code ResTreePropertyDisplayMode::writeDisplayMode(DisplayMode mode) {
    FusionStepFailure failure;
    auto const record = failure.recorder();
    if (!trySetResource(displayMode_, mode, record, "displayMode_")) return failure.code();
    auto const mapping = displayModeMappings.find(mode);
    if (mapping == displayModeMappings.end()) return {};
    if (!trySetResource(fusionSpanLevel_, mapping->second.spanLevel, record, "fusionSpanLevel_")) {
        return failure.code();
    }
    if (activeChannel_.getSync().value() == mapping->second.channel) return {};
    static_cast<void>(trySetResource(activeChannel_, mapping->second.channel, record, "activeChannel_"));
    return failure.code();
}

// ---- Fusion range ----

ResTreePropertyFusionRange::ResTreePropertyFusionRange(ResTreeRemoteControlBase& remote)
    : ResTreeAdapter(remote), rangeMin_(remote, fusionExtraInfoPath("fusionLowT")),
      rangeMax_(remote, fusionExtraInfoPath("fusionHighT")) {}

void ResTreePropertyFusionRange::get(std::function<void(Range<quarn::image::ThermalValue>)> const& onValue,
                                     std::function<void(std::error_code)> const& onError) const {
    readAsync<BodyErrors::systemOrInternal>(onValue, onError, [this] {
        double const low = rangeMin_.getSync().value();
        double const high = rangeMax_.getSync().value();
        return Range<quarn::image::ThermalValue>{quarn::image::ThermalValue::fromKelvin(low),
                                                 quarn::image::ThermalValue::fromKelvin(high)};
    });
}

void ResTreePropertyFusionRange::set(Range<quarn::image::ThermalValue> const& range,
                                     std::function<void()> const& onSuccess,
                                     std::function<void(std::error_code)> const& onError) {
    writeAsync<BodyErrors::systemOrInternal>(
        range, onSuccess, onError, [this](Range<quarn::image::ThermalValue> const& value) { return writeRange(value); });
}

std::error_code ResTreePropertyFusionRange::writeRange(Range<quarn::image::ThermalValue> const& range) {
    // The range is the camera's to judge, a minimum above the maximum included: it is written as
    // given, in the order that the camera's current maximum asks for.
    double const currentHigh = rangeMax_.getSync().value();
    double const low = toKelvin(range.min);
    double const high = toKelvin(range.max);
    FusionStepFailure failure;
    auto const record = failure.recorder();
    if (low > currentHigh) {
        static_cast<void>(trySetResource(rangeMax_, high, record, "rangeMax_") &&
                          trySetResource(rangeMin_, low, record, "rangeMin_"));
    } else {
        static_cast<void>(trySetResource(rangeMin_, low, record, "rangeMin_") &&
                          trySetResource(rangeMax_, high, record, "rangeMax_"));
    }
    return failure.code();
}

}  // namespace quarn::live::remote
