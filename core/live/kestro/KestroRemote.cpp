/*
 * Connects the remote control's properties to the camera and its stream, and converts calibration
 * limits to thermal values and back. A selected span index passes through fromIndex to become a
 * gain mode, whose property action calls the camera's setGainMode; toIndex maps the other way.
 * Indexes and the span list line up because both follow the order of supportedGainModes. The spans
 * themselves sit in names_, replaced by updateGainModeRange and read by getDefaultRanges.
 */
#include "core/live/kestro/KestroRemote.h"

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "core/live/kestro/KestroCamera.h"
#include "core/live/kestro/KestroStream.h"
#include "core/live/remote/ForwardToCallbacks.h"

namespace quarn::live::remote {

namespace {

using quarn::image::TemperatureUnit;
using quarn::image::ThermalValue;

// The unit crosses as its bare number in both directions, so the two sides must number their units
// alike.
ThermalValue toThermalValue(fff::CalibLimit const& limit) {
    return ThermalValue(limit.value, static_cast<TemperatureUnit>(limit.unit), limit.state);
}

fff::CalibLimit toCalibLimit(ThermalValue const& value) {
    return fff::CalibLimit{value.value, static_cast<std::int32_t>(value.unit), value.state};
}

}  // namespace

KestroCalibration::KestroCalibration(KestroCamera& camera)
    : nuc_([&camera]() -> std::error_code {
          camera.forceFFC();
          // Success means only that forceFFC returned without throwing.
          return {};
      }),
      nucInterval_(std::chrono::seconds(30), [&camera](std::chrono::seconds const& interval) {
          // Only the sign of the interval counts: 30 s and 300 s both enable automatic correction,
          // 0 s disables it, and the length itself is not passed on.
          camera.setAutoFFCEnabled(interval > std::chrono::seconds(0));
      }) {}

// Members are built in declaration order: selectedGainMode_ must precede selectedIndex_, which
// refers to it, and names_ comes last, so the range generator must not run during construction.
// The lambdas hold this, which ties them to the object's address.
KestroTemperatureRange::KestroTemperatureRange(KestroCamera& camera)
    : camera_(camera),
      ranges_([this] { return getDefaultRanges(); }),
      selectedGainMode_(fff::GainMode::high, [&camera](fff::GainMode const& mode) { camera.setGainMode(mode); }),
      selectedIndex_([this](fff::GainMode mode) { return toIndex(mode); }, [this](int index) { return fromIndex(index); },
                     selectedGainMode_) {}

// High gain must stay first in each list, because toIndex returns 0 for it without searching.
std::vector<fff::GainMode> KestroTemperatureRange::supportedGainModes() const {
    switch (camera_.getType()) {
        case KestroType::seriesC:
        case KestroType::unknown: return {fff::GainMode::high, fff::GainMode::low};
        case KestroType::seriesCLite:
        case KestroType::seriesB:
        case KestroType::seriesA: return {fff::GainMode::high};
    }
    throw std::logic_error("Invalid kestro type");
}

std::vector<KestroTemperatureRange::Span> KestroTemperatureRange::getDefaultRanges() const {
    std::vector<fff::GainMode> const modes = supportedGainModes();
    // Copies both records out, so the lock is not held while the spans are built.
    GainModeNames const names = names_.with([](GainModeNames const& held) { return held; });
    std::vector<Span> spans;
    for (fff::GainMode const mode : modes) {
        if (mode == fff::GainMode::high) {
            spans.push_back({toThermalValue(names.high.lowLimit), toThermalValue(names.high.highLimit)});
        } else if (mode == fff::GainMode::low) {
            spans.push_back({toThermalValue(names.low.lowLimit), toThermalValue(names.low.highLimit)});
        } else {
            // Guards against a mode being added to supportedGainModes without a span here.
            throw std::logic_error("Invalid gain mode range requested");
        }
    }
    return spans;
}

// For seriesC, low gives 1; for seriesA, whose list holds high alone, low throws. The list is
// fetched first, so an invalid camera type throws even for high.
int KestroTemperatureRange::toIndex(fff::GainMode mode) const {
    std::vector<fff::GainMode> const modes = supportedGainModes();
    if (mode == fff::GainMode::high) return 0;
    for (std::size_t i = 1; i < modes.size(); ++i) {
        if (modes[i] == mode) return static_cast<int>(i);
    }
    throw std::invalid_argument("Unsupported gain mode");
}

fff::GainMode KestroTemperatureRange::fromIndex(int index) const {
    std::vector<fff::GainMode> const modes = supportedGainModes();
    if (index < 0 || static_cast<std::size_t>(index) >= modes.size()) {
        throw std::out_of_range("Temperature range index out of range");
    }
    return modes[static_cast<std::size_t>(index)];
}

// The camera type is not consulted: a low span is stored even for a seriesB camera, but
// getDefaultRanges does not list it there.
void KestroTemperatureRange::updateGainModeRange(ThermalValue min, ThermalValue max, fff::GainMode mode) {
    if (mode != fff::GainMode::high && mode != fff::GainMode::low) {
        throw std::logic_error("Invalid gain mode type requested for update");
    }
    names_.with([&](GainModeNames& names) {
        fff::CalibResourceNames& record = mode == fff::GainMode::low ? names.low : names.high;
        record.lowLimit = toCalibLimit(min);
        record.highLimit = toCalibLimit(max);
    });
}

KestroStream& FusionDistanceProperty::getStream() const {
    std::vector<streaming::Stream*> streams = static_cast<CameraEngine&>(camera_).getStreams();
    if (streams.empty()) throw std::out_of_range("The camera has no stream");
    auto* stream = dynamic_cast<KestroStream*>(streams.front());
    if (stream == nullptr) throw std::bad_cast();
    return *stream;
}

// The stream is looked up inside the wrapped call, so a missing stream takes the same error path
// as a failed read.
void FusionDistanceProperty::get(std::function<void(double)> const& onValue,
                                 std::function<void(std::error_code)> const& onError) const {
    wrapExceptions([&] { onValue(getStream().getFusionDistance()); }, onError);
}

void FusionDistanceProperty::set(double const& distance, std::function<void()> const& onSuccess,
                                 std::function<void(std::error_code)> const& onError) {
    wrapExceptions(
        [&] {
            // Throws for a distance such as 0.05 or 12.0, in which case onSuccess is not called.
            getStream().setFusionDistance(distance);
            onSuccess();
        },
        onError);
}

// The callback is dropped, so callers learn of a new distance by calling get again.
std::error_code FusionDistanceProperty::subscribe(std::function<void(double)> const&) const {
    return make_error_code(errc::propertyNotSubscribable);
}

// The three parts keep references to the camera, which must outlive them.
KestroRemote::KestroRemote(KestroCamera& camera) : calibration_(camera), temperatureRange_(camera), fusion_(camera) {}

}  // namespace quarn::live::remote
