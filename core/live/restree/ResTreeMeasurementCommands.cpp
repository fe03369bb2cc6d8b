#include "core/live/restree/ResTreeMeasurementCommands.h"

#include <array>

#include "core/live/Errors.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/detail/ResTreeMeasurementLayout.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

// Every body here keeps the code of a std::system_error and reports any other exception, of the
// body or of a callback, as the camera's internal error (BodyErrors::systemOrInternal).

namespace {

constexpr int kLastMeasurementSlot = 8;

// True when the camera has the kind's node; any answer to its read counts, whatever its value
// (a value of another type than text comes back as unexpectedPropertyState).
bool isMeasurementSupported(ResTreeRemoteControlBase& control, MeasurementType type) {
    std::error_code const error = ResTreeTextProperty<Ascii>(control, toResourceTreePath(type)).getSync().error();
    if (!error || error == make_error_code(errc::unexpectedPropertyState)) return true;
    if (isMissingResource(error)) return false;
    throw std::system_error(error);
}

// The lowest inactive slot of the kind, or nothing when every slot before the first missing
// one (or the ninth) is active.
quarn::optional<int> findFirstAvailableMeasurement(ResTreeRemoteControlBase& control, MeasurementType type) {
    for (int id = 1; id <= kLastMeasurementSlot; ++id) {
        Result<bool> active = readActiveFlag(control, toResourceTreePath(type, id, "active"));
        if (std::error_code const error = active.error()) {
            if (isMissingResource(error)) return {};
            throw std::system_error(error);
        }
        if (!active.value()) return id;
    }
    return {};
}

std::error_code writeActiveFlag(ResTreeRemoteControlBase& control, std::string const& path, bool active) {
    return ResTreeProperty<bool>(control, path).setSync(active);
}

// The error callback these bodies call: one guard covers a body's whole sequence, its callbacks
// included, so an error callback that throws hears once more, of its own exception (a
// std::system_error keeps its code, anything else is the internal error). What it throws then
// leaves the body and is logged. An empty callback stays empty.
std::function<void(std::error_code)> hearingOnceMore(std::function<void(std::error_code)> const& onError) {
    if (!onError) return onError;
    return [onError](std::error_code code) {
        std::error_code again;
        try {
            onError(code);
            return;
        } catch (std::system_error const& error) {
            again = error.code();
        } catch (...) {
            again = make_error_code(live::errc::internalError);
        }
        onError(again);
    };
}

}  // namespace

template <typename Handle>
void ResTreeCommandAddMeasurement<Handle>::execute(std::function<void(Handle)> const& onSuccess,
                                                   std::function<void(std::error_code)> const& onError,
                                                   Geometry geometry) {
    asyncBlock<Handle, BodyErrors::systemOrInternal>(remote_, onSuccess, hearingOnceMore(onError),
                                                     [this, geometry] { return add(geometry); });
}

template <typename Handle>
Handle ResTreeCommandAddMeasurement<Handle>::add(Geometry const& geometry) {
    constexpr MeasurementType type = MeasurementKind<Handle>::type;
    std::scoped_lock adding(addMutex_);
    if (!isMeasurementSupported(remote_, type)) {
        throw std::system_error(make_error_code(live::errc::unsupportedMeasurement));
    }
    quarn::optional<int> const slot = findFirstAvailableMeasurement(remote_, type);
    if (!slot.has_value()) throw std::system_error(make_error_code(live::errc::measurementLimitReached));
    Handle const handle{slot.value()};
    throwOnError(writeSlotLeaves(remote_, type, handle.id, geometryWrites(geometry)));
    throwOnError(writeActiveFlag(remote_, toResourceTreePath(type, handle.id, "active"), true));
    addToRemoteMeasurementsCache(cache_, handle, remote_);
    return handle;
}

template <typename Handle>
void ResTreePropertyAllMeasurements<Handle>::get(std::function<void(std::vector<Handle>)> const& onValue,
                                                 std::function<void(std::error_code)> const& onError) const {
    this->template readAsync<BodyErrors::systemOrInternal>(onValue, hearingOnceMore(onError),
                                                           [this] { return activeMeasurements(); });
}

template <typename Handle>
std::vector<Handle> ResTreePropertyAllMeasurements<Handle>::activeMeasurements() const {
    constexpr MeasurementType type = MeasurementKind<Handle>::type;
    std::vector<Handle> active;
    for (int id = 1; id <= kLastMeasurementSlot; ++id) {
        Result<bool> flag = readActiveFlag(this->remote(), toResourceTreePath(type, id, "active"));
        if (std::error_code const error = flag.error()) {
            if (isMissingResource(error)) break;
            throw std::system_error(error);
        }
        if (!flag.value()) continue;
        active.push_back(Handle{id});
        addToRemoteMeasurementsCache(cache_, Handle{id}, this->remote());
    }
    return active;
}

template class ResTreeCommandAddMeasurement<MeasurementSpot>;
template class ResTreeCommandAddMeasurement<MeasurementRectangle>;
template class ResTreeCommandAddMeasurement<MeasurementCircle>;
template class ResTreeCommandAddMeasurement<MeasurementLine>;
template class ResTreePropertyAllMeasurements<MeasurementSpot>;
template class ResTreePropertyAllMeasurements<MeasurementRectangle>;
template class ResTreePropertyAllMeasurements<MeasurementCircle>;
template class ResTreePropertyAllMeasurements<MeasurementLine>;

void ResTreeCommandRemoveShape::execute(std::function<void()> const& onSuccess,
                                        std::function<void(std::error_code)> const& onError, AnyShape shape) {
    // A refused write is thrown with its code rather than returned: hearingOnceMore alone then
    // gives a throwing error callback its second call (asyncBlock would give another).
    asyncBlock<BodyErrors::systemOrInternal>(remote_, shape, onSuccess, hearingOnceMore(onError),
                                             [this](AnyShape const& removed) {
        throwOnError(writeActiveFlag(remote_, toResourceTreePath(removed, "active"), false));
    });
}

void ResTreeCommandRemoveAll::execute(std::function<void()> const& onSuccess,
                                      std::function<void(std::error_code)> const& onError) {
    constexpr std::array<MeasurementType, 4> kinds = {MeasurementType::spot, MeasurementType::rectangle,
                                                      MeasurementType::circle, MeasurementType::line};
    using Kinds = std::array<MeasurementType, 4>;
    // A refused write is thrown with its code, as in ResTreeCommandRemoveShape.
    asyncBlock<BodyErrors::systemOrInternal>(remote_, kinds, onSuccess, hearingOnceMore(onError),
                                             [this](Kinds const& cleared) {
        for (MeasurementType const type : cleared) {
            for (int id = 1; id <= kLastMeasurementSlot; ++id) {
                std::error_code const error = writeActiveFlag(remote_, toResourceTreePath(type, id, "active"), false);
                if (isMissingResource(error)) break;
                throwOnError(error);
            }
        }
    });
}

}  // namespace quarn::live::remote
