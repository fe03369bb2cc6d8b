#pragma once

// Adding, listing and removing the measurements of a network camera:
//   ResTreeCommandAdd<Kind>        puts a shape into the first free slot of its kind and
//                                  answers its handle; the slot's geometry is written first,
//                                  then its "active" flag;
//   ResTreePropertyAll<Kind>s      the handles of the active slots of a kind, in slot order;
//   ResTreeCommandRemoveShape      switches one slot off;
//   ResTreeCommandRemoveAll        switches every slot of every kind off.
//
// Slots are numbered from 1 and end at 8; every walk over them stops at the first missing
// slot. An add fails with the camera code unsupportedMeasurement when the camera lacks the
// kind's node, and with measurementLimitReached when no slot before the first missing one (or
// the ninth) is free; nothing is written then. A failed geometry write ends the add with its
// code and leaves the slot inactive with the leaves written before. Adds of one kind run one
// at a time, from the slot search to the activation, so two adds never take the same slot.
//
// Every add and list enters the measurements it meets into its kind's cache, where the
// measurement service finds their properties. Removing leaves the geometry and the caches
// alone: a later add or list of the same slot reuses the bundle. Everything runs on threads of
// its own (see AdapterMechanics.h); the lists are read only and nothing can be subscribed. An
// error callback of these operations that throws hears once more, of its own exception; what
// it throws then is logged.

#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/live/remote/Measurements.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeMeasurementAdapters.h"

namespace quarn::live::remote {

template <typename Handle>
class ResTreeCommandAddMeasurement : public Command<Handle(typename MeasurementKind<Handle>::Geometry)> {
public:
    using Geometry = typename MeasurementKind<Handle>::Geometry;

    ResTreeCommandAddMeasurement(ResTreeRemoteControlBase& remote, MeasurementCache<Handle>& cache)
        : remote_(remote), cache_(cache) {}
    ResTreeCommandAddMeasurement(ResTreeCommandAddMeasurement const&) = delete;
    ResTreeCommandAddMeasurement& operator=(ResTreeCommandAddMeasurement const&) = delete;
    ~ResTreeCommandAddMeasurement() override = default;

    bool isAvailable() const override { return true; }

    using Command<Handle(Geometry)>::execute;
    void execute(std::function<void(Handle)> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 Geometry geometry) override;

private:
    Handle add(Geometry const& geometry);

    ResTreeRemoteControlBase& remote_;
    MeasurementCache<Handle>& cache_;
    std::mutex addMutex_;  // held from the slot search to the activation
};

template <typename Handle>
class ResTreePropertyAllMeasurements : public ResTreeAdapter<std::vector<Handle>> {
public:
    ResTreePropertyAllMeasurements(ResTreeRemoteControlBase& remote, MeasurementCache<Handle>& cache)
        : ResTreeAdapter<std::vector<Handle>>(remote), cache_(cache) {}

    using Property<std::vector<Handle>>::get;
    void get(std::function<void(std::vector<Handle>)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

private:
    std::vector<Handle> activeMeasurements() const;

    MeasurementCache<Handle>& cache_;
};

using ResTreeCommandAddSpot = ResTreeCommandAddMeasurement<MeasurementSpot>;
using ResTreeCommandAddRectangle = ResTreeCommandAddMeasurement<MeasurementRectangle>;
using ResTreeCommandAddCircle = ResTreeCommandAddMeasurement<MeasurementCircle>;
using ResTreeCommandAddLine = ResTreeCommandAddMeasurement<MeasurementLine>;
using ResTreePropertyAllSpots = ResTreePropertyAllMeasurements<MeasurementSpot>;
using ResTreePropertyAllRectangles = ResTreePropertyAllMeasurements<MeasurementRectangle>;
using ResTreePropertyAllCircles = ResTreePropertyAllMeasurements<MeasurementCircle>;
using ResTreePropertyAllLines = ResTreePropertyAllMeasurements<MeasurementLine>;

extern template class ResTreeCommandAddMeasurement<MeasurementSpot>;
extern template class ResTreeCommandAddMeasurement<MeasurementRectangle>;
extern template class ResTreeCommandAddMeasurement<MeasurementCircle>;
extern template class ResTreeCommandAddMeasurement<MeasurementLine>;
extern template class ResTreePropertyAllMeasurements<MeasurementSpot>;
extern template class ResTreePropertyAllMeasurements<MeasurementRectangle>;
extern template class ResTreePropertyAllMeasurements<MeasurementCircle>;
extern template class ResTreePropertyAllMeasurements<MeasurementLine>;

// A write of false to the shape's "active" flag; its failure (a missing slot included) is
// the answer.
class ResTreeCommandRemoveShape : public Command<void(AnyShape)> {
public:
    explicit ResTreeCommandRemoveShape(ResTreeRemoteControlBase& remote) : remote_(remote) {}
    ResTreeCommandRemoveShape(ResTreeCommandRemoveShape const&) = delete;
    ResTreeCommandRemoveShape& operator=(ResTreeCommandRemoveShape const&) = delete;
    ~ResTreeCommandRemoveShape() override = default;

    bool isAvailable() const override { return true; }

    using Command<void(AnyShape)>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 AnyShape shape) override;

private:
    ResTreeRemoteControlBase& remote_;
};

// Spots, rectangles, circles and lines in this order, slots 1 to 8 of each: a missing slot
// ends its kind, any other failure ends the command with its code (the slots switched off
// before stay off).
class ResTreeCommandRemoveAll : public Command<void()> {
public:
    explicit ResTreeCommandRemoveAll(ResTreeRemoteControlBase& remote) : remote_(remote) {}
    ResTreeCommandRemoveAll(ResTreeCommandRemoveAll const&) = delete;
    ResTreeCommandRemoveAll& operator=(ResTreeCommandRemoveAll const&) = delete;
    ~ResTreeCommandRemoveAll() override = default;

    bool isAvailable() const override { return true; }

    using Command<void()>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError) override;

private:
    ResTreeRemoteControlBase& remote_;
};

}  // namespace quarn::live::remote
