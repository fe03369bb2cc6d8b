/*
 * Reads the camera's measuring ranges into a table of rows and translates between positions in
 * that table and what the camera itself reports as selected. Reading, selecting and following the
 * selection each branch on hasTMaxIndex. The fetch functions fill rangeTable on first use;
 * ccaseToIndex and tmaxToIndex search it, and setSelectedIndex takes from it the row to write. The
 * index adapter at the end keeps no table of its own and forwards to the list object, which must
 * outlive it.
 */
#include "core/live/restree/ResTreeTemperatureRanges.h"

#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/live/Errors.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/ToKelvin.h"
#include "core/live/restree/detail/CaseRangeTexts.h"
#include "core/utilities/InternalLogger.h"
#include "quarn/tools/TransformToVector.h"

namespace quarn::live::remote {

namespace {

using TempRangeSettings = ResTreeTemperatureRanges::TempRangeSettings;

// One blocking read of a resource, for the paths that are not members.
template <typename T>
Result<T> readRangeResource(ResTreeRemoteControlBase& control, std::string const& path) {
    // The property lives only for this one read. The Result is handed back unopened so that
    // callers can look at the error code: the TMax table's end and the choice of lens both depend
    // on it.
    return ResTreeProperty<T, Subscriptions::notSubscribable, Access::readOnly>(control, path).getSync();
}

// Hands the range position of a notification to a subscriber. A notification that cannot be
// turned into a position, and an exception of the subscriber, are logged and dropped, so that
// the notifications that follow still arrive.
template <typename ToPosition>
void deliverRangePosition(std::function<void(int)> const& onValue, ToPosition const& toPosition) {
    int position = -1;
    // Translation and delivery have separate try blocks, so the log tells a notification that
    // could not be translated from a subscriber that threw.
    try {
        position = toPosition();
    } catch (...) {
        detail::logRemoteError("A temperature range notification that names no range was dropped: " +
                               quarn::internal::log::formatException(std::current_exception()));
        return;
    }
    try {
        onValue(position);
    } catch (...) {
        detail::logExceptionAfterAnswer(std::current_exception());
    }
}

std::string readRangeText(ResTreeRemoteControlBase& control, std::string const& path) {
    return ResTreeTextProperty<Ascii, Subscriptions::notSubscribable, Access::readOnly>(control, path)
        .getSync()
        .value();
}

template <typename T>
void writeRangeResource(ResTreeRemoteControlBase& control, std::string const& path, T const& value) {
    // A failed write becomes an exception, which ends a staging sequence before its commit is
    // reached.
    throwOnError(ResTreeProperty<T, Subscriptions::notSubscribable>(control, path).setSync(value));
}

void writeRangeText(ResTreeRemoteControlBase& control, std::string const& path, std::string const& text) {
    throwOnError(ResTreeTextProperty<Ascii, Subscriptions::notSubscribable>(control, path).setSync(text));
}

quarn::image::ThermalValue kelvinRangeEnd(double kelvin) { return quarn::image::ThermalValue::fromKelvin(kelvin); }

}  // namespace

// Nothing is read from the camera here: both lambdas run at first use. The table's generator
// captures this and asks hasTMaxIndex in turn, so the mode is settled before any range is read.
ResTreeTemperatureRanges::ResTreeTemperatureRanges(ResTreeRemoteControlBase& base)
    : ResTreeAdapter(base), tMaxIndex_(base, ".image.services.TMax.arrayIndex"),
      tMax_(base, ".image.services.TMax.TMax"), activeCase_(base, ".image.ccase.ccase"),
      hasTMaxIndex([&base] { return base.hasResource(".image.services.TMax.arrayIndex").value(); }),
      rangeTable([this] { return fetchTemperatureRanges(); }) {}

void ResTreeTemperatureRanges::get(std::function<void(RangeList)> const& onValue,
                                   std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] {
        // Converts inside the list's lock, so only the minimum and maximum of each row are copied
        // out, without the case texts.
        return rangeTable.with([](std::vector<TempRangeSettings> const& table) { return toRanges(table); });
    });
}

ResTreeTemperatureRanges::RangeList ResTreeTemperatureRanges::toRanges(quarn::span<TempRangeSettings const> settings) {
    return quarn::transformToVector(settings, &ResTreeTemperatureRanges::toRange);
}

Range<quarn::image::ThermalValue> ResTreeTemperatureRanges::toRange(TempRangeSettings settings) {
    return {settings.tMin, settings.tMax};
}

std::vector<TempRangeSettings> ResTreeTemperatureRanges::fetchTemperatureRanges() const {
    // The mode decides the source: user table rows when the camera has the index resource,
    // calibration cases otherwise.
    return hasTMaxIndex.get() ? fetchTMaxRanges() : fetchCaseRanges();
}

std::vector<TempRangeSettings> ResTreeTemperatureRanges::fetchTMaxRanges() const {
    std::vector<TempRangeSettings> rows;
    for (int row = 0; row < kMaxTMaxRows; ++row) {
        std::string const base = fmt::format(".calib.detector.iTimeScaling.userTable.{}.", row);
        Result<double> tMin = readRangeResource<double>(remote(), base + "TMin");
        // TMin serves as the probe for whether the row exists, which is why its error is inspected
        // here while TMax below is simply opened with value().
        if (std::error_code const error = tMin.error()) {
            // The first row the camera lacks ends the table. Any other failure (a time-out, a
            // dropped connection) fails the read: a shortened table would be kept as the list.
            if (error == std::errc::operation_not_supported) return rows;
            throw std::system_error(error);
        }
        TempRangeSettings settings;
        // Rows are read from 0 without gaps, so a row's number equals its position in the list.
        // getSelectedIndex relies on this when it returns the camera's row unchanged.
        settings.caseNumber = row;
        settings.tMin = kelvinRangeEnd(tMin.value());
        settings.tMax = kelvinRangeEnd(readRangeResource<double>(remote(), base + "TMax").value());
        rows.push_back(std::move(settings));
    }
    detail::logRemoteWarning(fmt::format("The camera's range table has more than {} rows; the list ends there",
                                         kMaxTMaxRows));
    return rows;
}

std::vector<TempRangeSettings> ResTreeTemperatureRanges::fetchCaseRanges() const {
    // Three outcomes pick the lens node: true takes the external lens, false the internal one, and
    // a failed read falls back to the plain lens node.
    Result<bool> const lensConnected = readRangeResource<bool>(remote(), ".image.flow.lensExt.lensConnected");
    std::string const lensBase = lensConnected.error()  ? ".image.flow.lens"
                                 : lensConnected.value() ? ".image.flow.lensExt"
                                                         : ".image.flow.lensInt";
    std::string const lensQuery = "le" + readRangeText(remote(), lensBase + ".name");

    // The camera's protocol stages the "fi" key on the "ap" query resource.
    writeRangeText(remote(), ".image.ccase.query.le", lensQuery);
    // The query keys are written before the result is read, because the result lists the cases
    // that answer them.
    writeRangeText(remote(), ".image.ccase.query.ds", "ds");
    writeRangeText(remote(), ".image.ccase.query.ap", "ap");
    writeRangeText(remote(), ".image.ccase.query.ap", "fi");

    std::vector<TempRangeSettings> cases;
    for (int const number : detail::caseNumbersOfQueryResult(readRangeText(remote(), ".image.ccase.query.result"))) {
        std::string const base = fmt::format(".calib.ccase.{}.", number);
        TempRangeSettings settings;
        // Case numbers are not positions: if the query yields cases 3 and 7, they stand at
        // positions 0 and 1. The number is kept so that ccaseToIndex can find the way back.
        settings.caseNumber = number;
        settings.tMin = kelvinRangeEnd(readRangeResource<double>(remote(), base + "TMin").value());
        settings.tMax = kelvinRangeEnd(readRangeResource<double>(remote(), base + "TMax").value());
        settings.caseId = readRangeText(remote(), base + "ID");
        // The id is split once here; setSelectedIndex later writes these parts to select the case.
        settings.ds = detail::caseIdPart(settings.caseId, "ds");
        settings.ap = detail::caseIdPart(settings.caseId, "ap");
        settings.fi = detail::caseIdPart(settings.caseId, "fi");
        cases.push_back(std::move(settings));
    }
    return cases;
}

// Hands out a copy so that callers can go on working, blocking writes included, without holding
// the list's lock.
std::vector<TempRangeSettings> ResTreeTemperatureRanges::rangeTableCopy() const { return rangeTable.get(); }

int ResTreeTemperatureRanges::getSelectedIndex() const {
    // In case mode the camera names a case, which has to be looked up: with cases 3 and 7 in the
    // table, an active case 7 gives position 1.
    if (!hasTMaxIndex.get()) return ccaseToIndex(activeCase_.getSync().value());
    return tMaxIndex_.getSync().value();
}

int ResTreeTemperatureRanges::ccaseToIndex(std::string const& ccase) const {
    int const number = detail::caseNumberOfActiveCase(ccase);
    return rangeTable.with([number](std::vector<TempRangeSettings> const& table) {
        for (std::size_t position = 0; position < table.size(); ++position) {
            if (table[position].caseNumber == number) return static_cast<int>(position);
        }
        return -1;
    });
}

// A TMax notification carries a temperature and no row, so the row is found by its maximum.
// Against a maximum of 393.15 K, 393.155 matches (0.005 apart) and 393.17 does not (0.02 apart).
// The first row within the tolerance wins.
int ResTreeTemperatureRanges::tmaxToIndex(double kelvin) const {
    std::vector<TempRangeSettings> const table = rangeTableCopy();
    for (std::size_t position = 0; position < table.size(); ++position) {
        // A maximum whose state is not 1 is left out of the comparison, so its row is never the
        // answer here.
        if (table[position].tMax.state != 1) continue;
        if (std::abs(toKelvin(table[position].tMax) - kelvin) <= 0.01) return static_cast<int>(position);
    }
    return -1;
}

void ResTreeTemperatureRanges::setSelectedIndex(int const& index) {
    std::scoped_lock selection(selectionMutex_);
    std::vector<TempRangeSettings> const table = rangeTableCopy();
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. With three ranges 0 to 2 pass; an empty table refuses every index.
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Range index outside the list");
    }
    TempRangeSettings const& chosen = table[static_cast<std::size_t>(index)];
    if (hasTMaxIndex.get()) {
        // The maximum goes first and the commit second; if this write fails, the exception leaves
        // the function and no commit is sent.
        throwOnError(tMax_.setSync(toKelvin(chosen.tMax)));
        // The camera names its commit resource without the leading dot.
        writeRangeResource(remote(), "image.services.TMax.commit", true);
        return;
    }
    // Empty parts are not written. The commit comes last because it applies the staged parts
    // together, and a part that fails to write throws before it.
    if (!chosen.ds.empty()) writeRangeText(remote(), ".image.services.range.ds", chosen.ds);
    if (!chosen.ap.empty()) writeRangeText(remote(), ".image.services.range.ap", chosen.ap);
    if (!chosen.fi.empty()) writeRangeText(remote(), ".image.services.range.fi", chosen.fi);
    writeRangeResource(remote(), ".image.services.range.commit", true);
}

ResTreeTemperatureRangeIndex::ResTreeTemperatureRangeIndex(ResTreeTemperatureRanges& ranges)
    : ResTreeAdapter(ranges.control()), ranges_(ranges) {}

void ResTreeTemperatureRangeIndex::get(std::function<void(int)> const& onValue,
                                       std::function<void(std::error_code)> const& onError) const {
    readAsync(onValue, onError, [this] { return ranges_.getSelectedIndex(); });
}

void ResTreeTemperatureRangeIndex::set(int const& index, std::function<void()> const& onSuccess,
                                       std::function<void(std::error_code)> const& onError) {
    // The range check happens inside setSelectedIndex, on the table as the list holds it, so no
    // position is refused before that call.
    writeAsync(index, onSuccess, onError, [this](int position) { ranges_.setSelectedIndex(position); });
}

std::error_code ResTreeTemperatureRangeIndex::subscribe(std::function<void(int)> const& onValue) const {
    try {
        if (ranges_.hasTMaxIndex.get()) {
            // Follows the TMax value and not the row index, hence the translation through
            // tmaxToIndex. A value that matches no row reaches the subscriber as -1. The callback
            // holds this and a copy of onValue, so the adapter must live as long as the
            // subscription.
            return ranges_.tMaxProperty().subscribe([this, onValue](double kelvin) {
                deliverRangePosition(onValue, [&] { return ranges_.tmaxToIndex(kelvin); });
            });
        }
        return ranges_.activeCaseProperty().subscribe([this, onValue](std::string const& ccase) {
            deliverRangePosition(onValue, [&] { return ranges_.ccaseToIndex(ccase); });
        });
    } catch (...) {
        // A failed answer to the mode's probe (std::system_error with its code), "Not connected"
        // (internalError, as a get or set of the index reports it), or no memory.
        return toErrorCode(std::current_exception());
    }
}

// Removes the subscription of the current mode's property; the mode's question throws what fails.
void ResTreeTemperatureRangeIndex::unsubscribe() const {
    // The mode is kept once it has been read, so this picks the same property that subscribe
    // registered with.
    if (ranges_.hasTMaxIndex.get()) {
        ranges_.tMaxProperty().unsubscribe();
    } else {
        ranges_.activeCaseProperty().unsubscribe();
    }
}

}  // namespace quarn::live::remote
