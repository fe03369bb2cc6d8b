#pragma once

// The measuring ranges of a network camera and the one selected.
//
// A camera keeps its ranges in one of two ways, chosen once by whether it has
// ".image.services.TMax.arrayIndex":
//   TMax mode  the rows of the user table under ".calib.detector.iTimeScaling.userTable.<row>.",
//              selected by writing the row's maximum to ".image.services.TMax.TMax" and
//              committing; the selection is the row in ".image.services.TMax.arrayIndex".
//   case mode  the calibration cases under ".calib.ccase.<n>." that the camera's case query
//              lists for the lens in use, selected by staging the case id's "ds", "ap" and
//              "fi" parts and committing; the selection is the case named by ".image.ccase.ccase".
//
// ResTreeTemperatureRanges is the read-only list; it reads the camera on first use and keeps
// the list and the mode for its own life, which spans the remote control's reconnections (a
// lens change is not seen). A failed read, the TMax table's included, keeps nothing, so the
// next use reads again; that table ends at the first row the camera lacks and is read for at
// most kMaxTMaxRows rows. ResTreeTemperatureRangeIndex is the selected position in that list:
// readable, writable and subscribable; selections run one at a time (see selectionMutex_).
//
// Gets and sets run on threads of their own (asyncBlock); subscription callbacks run on the
// connection's notification thread. Lock order: the selection lock, then the list's lock,
// then the mode's lock.

#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/live/remote/Range.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"
#include "quarn/tools/Lazy.h"
#include "quarn/tools/Span.h"

namespace quarn::live::remote {

class ResTreeTemperatureRanges : public ResTreeAdapter<std::vector<Range<quarn::image::ThermalValue>>> {
public:
    using RangeList = std::vector<Range<quarn::image::ThermalValue>>;

    // One range as the camera keeps it. In TMax mode caseNumber is the table row and the
    // texts are empty.
    struct TempRangeSettings {
        int caseNumber = 0;
        std::string caseId;
        std::string ds;
        std::string ap;
        std::string fi;
        quarn::image::ThermalValue tMin;
        quarn::image::ThermalValue tMax;
    };

    // The most rows read from the TMax table: a camera that answers every row ends there.
    static constexpr int kMaxTMaxRows = 64;

    explicit ResTreeTemperatureRanges(ResTreeRemoteControlBase& base);

    using Property<RangeList>::get;
    void get(std::function<void(RangeList)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

    // The blocking work of the selected index; they throw what fails.
    // The position of the camera's selected range: in TMax mode the camera's row as it stands,
    // in case mode -1 when the case is not in the list.
    int getSelectedIndex() const;
    // Selects the range at the position (std::errc::invalid_argument outside the list).
    void setSelectedIndex(int const& index);
    // The position of the case named by a text such as ".calib.ccase.7", or -1.
    int ccaseToIndex(std::string const& ccase) const;
    // The position of the range whose maximum lies within 0.01 K of the value, or -1.
    int tmaxToIndex(double kelvin) const;
    // Reads the camera's ranges in its mode (the list's generator; it keeps nothing itself).
    std::vector<TempRangeSettings> fetchTemperatureRanges() const;

    static RangeList toRanges(quarn::span<TempRangeSettings const> settings);
    static Range<quarn::image::ThermalValue> toRange(TempRangeSettings settings);

private:
    // The index adapter asks the mode through hasTMaxIndex and follows the selection through
    // the members below.
    friend class ResTreeTemperatureRangeIndex;

    ResTreeRemoteControlBase& control() const { return remote(); }
    ResTreeProperty<double>& tMaxProperty() const { return tMax_; }
    ResTreeTextProperty<Ascii>& activeCaseProperty() const { return activeCase_; }

    std::vector<TempRangeSettings> fetchTMaxRanges() const;
    std::vector<TempRangeSettings> fetchCaseRanges() const;
    std::vector<TempRangeSettings> rangeTableCopy() const;

    mutable ResTreeProperty<int> tMaxIndex_;
    mutable ResTreeProperty<double> tMax_;
    mutable ResTreeTextProperty<Ascii> activeCase_;
    // Whether the camera selects by TMax (asked once, on first use).
    quarn::Lazy<bool> hasTMaxIndex;
    quarn::Lazy<std::vector<TempRangeSettings>> rangeTable;
    // Held across a whole selection. A case selection stages "ds", "ap" and "fi" in the camera's
    // shared staging resources before its commit: two selections interleaved there would commit
    // a mix of both cases, a range no caller chose, and report success to both.
    std::mutex selectionMutex_;
};

class ResTreeTemperatureRangeIndex : public ResTreeAdapter<int, Subscriptions::subscribable, Access::readWrite> {
public:
    explicit ResTreeTemperatureRangeIndex(ResTreeTemperatureRanges& ranges);

    using Property<int>::get;
    using Property<int>::set;
    void get(std::function<void(int)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    void set(int const& index, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;
    // On the caller's thread; the first use asks the camera for the mode. A failure, of that
    // question or of the registration, is returned ("Not connected" as internalError).
    std::error_code subscribe(std::function<void(int)> const& onValue) const override;
    // On the caller's thread: removes the current mode's subscription. The first use asks the
    // camera for the mode, and what that question throws reaches the caller.
    void unsubscribe() const override;

private:
    ResTreeTemperatureRanges& ranges_;
};

}  // namespace quarn::live::remote
