/*
 * Turns spots, areas, lines, references and differences into calls on the older library's
 * measurement functions, and reads their results back as plain info structs. Creating takes the
 * lowest free function of a kind, sets it up, switches it on and has the image recalculate; moving
 * looks a function up by identifier and does the same. Reading goes through the same lookup and
 * gives results only for active functions, in the unit the basic data holds at that moment. The
 * active flag and calculation mask kept in the functions are the shared state: creation writes
 * both, and later calls switch single bits.
 */
#include "core/formats/alpha/MeasurementInternal.h"

#include <cwchar>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/formats/alpha/BasicImageData.h"
#include "core/formats/alpha/TemperatureUnits.h"
#include "core/formats/alpha/detail/TextConversion.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"

namespace quarn::formats::alpha {

namespace {

// Identifiers run from 1 to this number, in the lookup as well as in the loops over a kind. The
// limit texts below spell the 8 out, so they have to change along with it.
constexpr int kMeasureItemSlots = 8;

// Calculation mask bits: the result id each one enables.
constexpr int kMeasureValueBit = MFR_VALUE;
constexpr int kMeasureMaxBit = MFR_MAX;
// The position bits double as marker flags: setMaxMarker and setMinMarker switch them, and
// areaInfo reports them as the hot and cold spot markers.
constexpr int kMeasureHotSpotBit = MFR_MAXPOS;
constexpr int kMeasureMinBit = MFR_MIN;
constexpr int kMeasureColdSpotBit = MFR_MINPOS;
constexpr int kMeasureAverageBit = MFR_AVG;
constexpr int kMeasureAreaBit = MFR_DIM_VALID;

// The result id is the bit's place, so id 3 gives 0x0008. The mask has 16 bits: an id of 16 or
// more would be cut to 0 by the cast and enable nothing.
constexpr std::uint16_t measureMaskBit(int bit) { return static_cast<std::uint16_t>(1u << bit); }

// The value always, the minimum with its position and the maximum with its position on demand.
std::uint16_t measureCreateMask(bool withMin, bool withMax) {
    // Average and area stay off in a new mask; setAvgCalc and setAreaCalc switch them on
    // afterwards.
    std::uint16_t mask = measureMaskBit(kMeasureValueBit);
    if (withMin) mask |= measureMaskBit(kMeasureMinBit) | measureMaskBit(kMeasureColdSpotBit);
    if (withMax) mask |= measureMaskBit(kMeasureMaxBit) | measureMaskBit(kMeasureHotSpotBit);
    return mask;
}

// Circle and ellipse give the same kind, so an identifier names the same function under either
// type. A value outside the enumeration falls through to MFUNC_NONE, which the lookup answers with
// null.
MFUNC_TYPE_T measureFunctionKind(MeasureType type) {
    switch (type) {
        case MeasureType::spot: return MFUNC_SPOT;
        case MeasureType::rectangle: return MFUNC_BOX;
        case MeasureType::ellipse:
        case MeasureType::circle: return MFUNC_CIRCLE;
        case MeasureType::line: return MFUNC_LINE;
        case MeasureType::reference: return MFUNC_REFTEMP;
        case MeasureType::delta: return MFUNC_DIFF;
    }
    return MFUNC_NONE;
}

// Used for the text of a failed lookup, such as "No spot 9". Unlike the limit texts, it keeps
// circle and ellipse apart.
char const* measureKindName(MeasureType type) {
    switch (type) {
        case MeasureType::spot: return "spot";
        case MeasureType::rectangle: return "rectangle";
        case MeasureType::ellipse: return "ellipse";
        case MeasureType::circle: return "circle";
        case MeasureType::line: return "line";
        case MeasureType::reference: return "reference";
        case MeasureType::delta: return "delta";
    }
    return "measurement";
}

char const* measureLimitText(MeasureType type) {
    switch (type) {
        case MeasureType::spot: return "Spot limit 8 exceeded";
        case MeasureType::rectangle: return "Rectangle limit 8 exceeded";
        case MeasureType::ellipse:
        case MeasureType::circle: return "Ellipse limit 8 exceeded";
        case MeasureType::line: return "Line limit 8 exceeded";
        case MeasureType::reference: return "Reference limit 8 exceeded";
        case MeasureType::delta: return "Delta limit 8 exceeded";
    }
    return "Measurement limit 8 exceeded";
}

// The older library's status of setting a position: accepted, refused coordinates, or refused.
void verifyPosition(unsigned int status, char const* action) {
    // A status of 0 and this one both count as success; any other status becomes
    // std::invalid_argument.
    constexpr unsigned int kUnchanged = 0x640B0002;
    constexpr unsigned int kOutOfRange = 0x64070003;
    if (status == 0 || status == kUnchanged) return;
    // The action completes the text: "move spot" gives "Unable to move spot, the specified
    // coordinates are invalid" here, and just "Unable to move spot" for the remaining statuses.
    if (status == kOutOfRange) {
        throw std::invalid_argument(fmt::format("Unable to {}, the specified coordinates are invalid", action));
    }
    throw std::invalid_argument(fmt::format("Unable to {}", action));
}

// One member of a difference in the older library's terms.
struct MeasureDeltaTerm {
    MFUNC_TYPE_T kind;
    unsigned int id;
    MFRidEnum result;
};

constexpr char kUnsupportedDeltaMemberText[] =
    "Unsupported measure function for delta measurement member. Only spot, box, circle, line are currently "
    "supported.";

// Throws before anything is written, which lets createDelta and setDelta check both members first.
// An ellipse is refused although it shares the circle functions, so callers must name such a
// member as a circle. A difference cannot be a member of another difference.
MeasureDeltaTerm deltaTermOf(MeasureType type, int id, Measurement::ValueType value) {
    MFUNC_TYPE_T kind = MFUNC_NONE;
    switch (type) {
        case MeasureType::spot:
        case MeasureType::rectangle:
        case MeasureType::circle:
        case MeasureType::line:
        case MeasureType::reference: kind = measureFunctionKind(type); break;
        default: throw std::invalid_argument(kUnsupportedDeltaMemberText);
    }
    MFRidEnum result = MFR_NONE;
    switch (value) {
        case Measurement::ValueType::min: result = MFR_MIN; break;
        case Measurement::ValueType::max: result = MFR_MAX; break;
        case Measurement::ValueType::avg: result = MFR_AVG; break;
        case Measurement::ValueType::value: result = MFR_VALUE; break;
        default: throw std::invalid_argument("Invalid DeltaMemberValueType type.");
    }
    return {kind, static_cast<unsigned int>(id), result};
}

// The reverse of deltaTermOf: a term written through this class reads back with the same type,
// identifier and value. A term of another kind or result throws, and the exception passes through
// getDelta and through getMeasureItems for differences.
DeltaMeasureInfo deltaMemberOf(MFUNC_TYPE_T kind, unsigned int id, MFRidEnum result) {
    DeltaMeasureInfo member;
    member.id = static_cast<std::int32_t>(id);
    switch (kind) {
        case MFUNC_SPOT: member.memberShapeType = MeasureType::spot; break;
        case MFUNC_BOX: member.memberShapeType = MeasureType::rectangle; break;
        case MFUNC_CIRCLE: member.memberShapeType = MeasureType::circle; break;
        case MFUNC_LINE: member.memberShapeType = MeasureType::line; break;
        case MFUNC_REFTEMP: member.memberShapeType = MeasureType::reference; break;
        default: throw std::invalid_argument(kUnsupportedDeltaMemberText);
    }
    switch (result) {
        case MFR_VALUE: member.memberValueType = Measurement::ValueType::value; break;
        case MFR_MAX: member.memberValueType = Measurement::ValueType::max; break;
        case MFR_MIN: member.memberValueType = Measurement::ValueType::min; break;
        case MFR_AVG: member.memberValueType = Measurement::ValueType::avg; break;
        default:
            throw std::invalid_argument(
                "Unsupported MFRidEnum type for delta measurement member. Only min, max, avg and value are "
                "currently supported.");
    }
    return member;
}

// Hands the number over together with its own unit, so a reference can be given in a unit other
// than the one results are read in. The state in the value is not used.
CTemperature referenceTemperatureOf(image::ThermalValue const& value) {
    CTemperature temperature(CTemperature::TEMP_UNIT_KELVIN, false);
    temperature.Set(value.value, quarnToCbaTemperature(value.unit));
    return temperature;
}

std::int32_t measureStateOf(MFR_RES_STATE_T state) {
    return state >= 1 && state <= 7 ? static_cast<std::int32_t>(state) : 0;
}

}  // namespace

// The number is returned whatever state the function reported, so a caller has to look at the
// state before relying on it. The temperature object starts in kelvin, is filled by the function
// and converts on the way out.
image::ThermalValue getAbsoluteResult(CMeasureFunc const& function, MFRidEnum result, CTemperature::TEMP_UNIT_T unit) {
    CTemperature temperature(CTemperature::TEMP_UNIT_KELVIN, false);
    MFR_RES_STATE_T const state = function.GetResult(result, temperature);
    return {temperature.Value(unit), cbaToQuarnTemperature(unit), measureStateOf(state)};
}

image::ThermalDelta getDeltaResult(CMeasureFunc const& function, MFRidEnum result, CTemperature::TEMP_UNIT_T unit) {
    CTemperature temperature(CTemperature::TEMP_UNIT_KELVIN, false);
    MFR_RES_STATE_T const state = function.GetResult(result, temperature);
    return {temperature.Value(unit), cbaToQuarnTemperature(unit), measureStateOf(state)};
}

// Only references are kept: the image and the basic data must outlive this object.
MeasurementInternal::MeasurementInternal(SysImg& image, BasicImageData const& basicData)
    : image_(image), basicData_(basicData) {}

MeasurementInternal::~MeasurementInternal() = default;

// The common lookup behind creating, moving, reading and flag changes. A function that exists but
// is switched off still comes back non-null with active false, so callers needing a live item must
// test both.
CMeasureFunc* MeasurementInternal::function(MeasureType type, int id, bool& active) const {
    // Cleared first, so that active is false on the early null return as well.
    active = false;
    MFUNC_TYPE_T const kind = measureFunctionKind(type);
    // Asked anew on each call and not stored, so the lookup follows the image when its measurement
    // data changes.
    CMeasureData* data = image_.getMeasureData();
    // The identifier is checked while still signed: 0, 9 and -1 give null here, whereas -1 cast to
    // unsigned would become a huge number.
    if (kind == MFUNC_NONE || data == nullptr || id < 1 || id > kMeasureItemSlots) return nullptr;
    return data->GetMFunc(kind, static_cast<unsigned int>(id), active);
}

// The active state is ignored on purpose of a move: addressing a free function is allowed, and the
// move then switches it on. setSpot(3, x, y) therefore brings spot 3 into being if it was off.
CMeasureFunc& MeasurementInternal::existing(MeasureType type, int id) const {
    bool active = false;
    CMeasureFunc* found = function(type, id, active);
    if (found == nullptr) throw std::out_of_range(fmt::format("No {} {}", measureKindName(type), id));
    return *found;
}

// With identifiers 1 and 3 active this gives 2. Nothing is reserved: the function stays free until
// the caller switches it on, so two calls in a row return the same one. An image without
// measurement data has no function to offer and ends in the limit error too.
std::pair<CMeasureFunc*, int> MeasurementInternal::takeFree(MeasureType type) const {
    for (int id = 1; id <= kMeasureItemSlots; ++id) {
        bool active = false;
        CMeasureFunc* found = function(type, id, active);
        if (found != nullptr && !active) return {found, id};
    }
    throw std::length_error(measureLimitText(type));
}

// Read at each call, so a change of unit in the basic data shows in the next result without a
// recalculation.
CTemperature::TEMP_UNIT_T MeasurementInternal::resultUnit() const {
    return quarnToCbaTemperature(basicData_.getTemperatureUnit());
}

// --- Creating -------------------------------------------------------------------------------------

std::int32_t MeasurementInternal::createSpot(int x, int y) {
    // Only negative coordinates are refused here, and (0, 0) passes. Whether the point fits the
    // image is left to SetPos, whose status verifyPosition turns into an exception.
    if (x < 0 || y < 0) throw std::invalid_argument("Unable to create spot, position must be above (0, 0)");
    auto [spot, id] = takeFree(MeasureType::spot);
    // The position comes before activation: if it is refused, the function stays inactive and the
    // next create can take it again.
    verifyPosition(static_cast<CMSpot*>(spot)->SetPos(x, y), "create spot");
    spot->SetActive(true);
    image_.recalcMeasure();
    return id;
}

std::int32_t MeasurementInternal::createBox(int x, int y, int width, int height, bool withMin, bool withMax) {
    // Checked before a function is sought, so a bad size is reported even when all eight
    // rectangles are in use.
    if (width < 1 || height < 1) throw std::invalid_argument("Unable to create rectangle, size must be above zero");
    // The bound name hides the member function of the same name for the rest of this body.
    auto [function, id] = takeFree(MeasureType::rectangle);
    auto* box = static_cast<CMBox*>(function);
    verifyPosition(box->SetPos(x, y, width, height), "create rectangle");
    // Replaces the whole mask, so flags left from an earlier item in this place do not carry over.
    box->SetCalcMask(measureCreateMask(withMin, withMax));
    // The mask can change what the box accepts: its position is set once more.
    verifyPosition(box->SetPos(x, y, width, height), "create rectangle");
    box->SetActive(true);
    image_.recalcMeasure();
    return id;
}

std::int32_t MeasurementInternal::createEllipse(int x, int y, int radius, bool withMin, bool withMax) {
    if (radius < 1) throw std::invalid_argument("Unable to create ellipse, size must be above zero");
    auto [function, id] = takeFree(MeasureType::ellipse);
    auto* circle = static_cast<CMCircle*>(function);
    verifyPosition(circle->SetPos(x, y, radius), "create ellipse");
    circle->SetCalcMask(measureCreateMask(withMin, withMax));
    circle->SetActive(true);
    image_.recalcMeasure();
    return id;
}

// The form with separate width and height has no counterpart in the circle functions used here,
// which take one radius; it throws whatever the arguments.
std::int32_t MeasurementInternal::createEllipse(int, int, int, int, bool, bool) {
    throw std::logic_error("Ellipse not implemented");
}

std::int32_t MeasurementInternal::createCircle(int x, int y, int radius, bool withMin, bool withMax) {
    // Checked here so that the text says circle. Errors found further on, such as a refused
    // position or a full kind, come from createEllipse and speak of an ellipse.
    if (radius < 1) throw std::invalid_argument("Unable to create circle, size must be above zero");
    return createEllipse(x, y, radius, withMin, withMax);
}

std::int32_t MeasurementInternal::createLine(int x1, int y1, int x2, int y2, bool withMin, bool withMax) {
    // Passed as the cursor argument of SetPos; setLine hands over the same number, so the two
    // constants must stay equal.
    constexpr int kKeepLineCursor = 100000;
    auto [function, id] = takeFree(MeasureType::line);
    auto* line = static_cast<CMLine*>(function);
    verifyPosition(line->SetPos(x1, y1, x2, y2, kKeepLineCursor), "create line");
    line->SetCalcMask(measureCreateMask(withMin, withMax));
    line->SetActive(true);
    image_.recalcMeasure();
    return id;
}

std::int32_t MeasurementInternal::createDelta(MeasureType type1, int id1, ValueType value1, MeasureType type2,
                                              int id2, ValueType value2) {
    // A full kind is reported before the members are looked at; both members are checked
    // before either is written.
    auto [function, id] = takeFree(MeasureType::delta);
    MeasureDeltaTerm const first = deltaTermOf(type1, id1, value1);
    MeasureDeltaTerm const second = deltaTermOf(type2, id2, value2);
    auto* diff = static_cast<CMDiff*>(function);
    // Term 0 is the first member and term 1 the second; getDelta relies on this order when it
    // fills member1 and member2.
    diff->SetTerm(0, first.kind, first.id, first.result);
    diff->SetTerm(1, second.kind, second.id, second.result);
    diff->SetActive(true);
    image_.recalcMeasure();
    return id;
}

std::int32_t MeasurementInternal::createReference(image::ThermalValue const& value) {
    // A full kind is reported before the value's unit is looked at.
    auto [function, id] = takeFree(MeasureType::reference);
    CTemperature const temperature = referenceTemperatureOf(value);
    static_cast<CMRef*>(function)->SetRefVal(temperature);
    function->SetActive(true);
    image_.recalcMeasure();
    return id;
}

void MeasurementInternal::deleteMeasureItem(MeasureType type, int id) {
    bool active = false;
    // An unknown type or identifier is ignored, unlike in a move. The getters test the active
    // flag, so the item vanishes from them at once, though no recalculation is started here.
    if (CMeasureFunc* found = function(type, id, active)) found->SetActive(false);
}

// --- Moving ---------------------------------------------------------------------------------------

void MeasurementInternal::setSpot(int id, int x, int y) {
    // Comes before the lookup: a negative coordinate is reported even if the identifier is wrong
    // as well.
    if (x < 0 || y < 0) throw std::invalid_argument("Unable to move spot, position must be above (0, 0)");
    auto& spot = static_cast<CMSpot&>(existing(MeasureType::spot, id));
    spot.SetActive(true);
    verifyPosition(spot.SetPos(x, y), "move spot");
    image_.recalcMeasure();
}

void MeasurementInternal::setBox(int id, int x, int y, int width, int height) {
    auto& box = static_cast<CMBox&>(existing(MeasureType::rectangle, id));
    box.SetActive(true);
    verifyPosition(box.SetPos(x, y, width, height), "move rectangle");
    image_.recalcMeasure();
}

void MeasurementInternal::setEllipse(int id, int x, int y, int radius) {
    // The lookup comes first here, so identifier 9 with radius 0 gives std::out_of_range and not
    // the radius error.
    auto& circle = static_cast<CMCircle&>(existing(MeasureType::ellipse, id));
    // The radius is checked before the circle is switched on: a refused move must not leave an
    // item the caller never made showing at its old place.
    if (radius < 1) throw std::invalid_argument("Unable to move ellipse, size must be above zero");
    circle.SetActive(true);
    verifyPosition(circle.SetPos(x, y, radius), "move ellipse");
    image_.recalcMeasure();
}

void MeasurementInternal::setEllipse(int, int, int, int, int) { throw std::logic_error("Ellipse not implemented"); }

void MeasurementInternal::setLine(int id, int x1, int y1, int x2, int y2) {
    constexpr int kKeepLineCursor = 100000;
    auto& line = static_cast<CMLine&>(existing(MeasureType::line, id));
    line.SetActive(true);
    verifyPosition(line.SetPos(x1, y1, x2, y2, kKeepLineCursor), "move line");
    image_.recalcMeasure();
}

void MeasurementInternal::setDelta(int id, MeasureType type1, int id1, ValueType value1, MeasureType type2, int id2,
                                   ValueType value2) {
    auto& diff = static_cast<CMDiff&>(existing(MeasureType::delta, id));
    // Both members are checked before either is written, and before the difference is switched
    // on: a refused second member must not leave a difference of the new first member and the
    // old second one, and a refused move must not switch on a difference the caller never made.
    MeasureDeltaTerm const first = deltaTermOf(type1, id1, value1);
    MeasureDeltaTerm const second = deltaTermOf(type2, id2, value2);
    diff.SetActive(true);
    diff.SetTerm(0, first.kind, first.id, first.result);
    diff.SetTerm(1, second.kind, second.id, second.result);
    image_.recalcMeasure();
}

void MeasurementInternal::setReference(int id, image::ThermalValue const& value) {
    auto& reference = static_cast<CMRef&>(existing(MeasureType::reference, id));
    // The unit is checked before the reference is switched on (as for the ellipse's radius).
    CTemperature const temperature = referenceTemperatureOf(value);
    reference.SetActive(true);
    reference.SetRefVal(temperature);
    image_.recalcMeasure();
}

// --- Reading --------------------------------------------------------------------------------------

InfoMeasure MeasurementInternal::getSpot(int id) const {
    InfoMeasure info;
    info.id = id;
    bool active = false;
    auto const* spot = static_cast<CMSpot const*>(function(MeasureType::spot, id, active));
    // The caller then gets the identifier alone, without results; a missing item is not an error
    // when reading.
    if (spot == nullptr || !active) return info;
    info.active = true;
    SpotMeasureInfo result;
    spot->GetPos(result.x, result.y);
    result.value = getAbsoluteResult(*spot, MFR_VALUE, resultUnit());
    info.info = result;
    return info;
}

// Rectangles, circles and lines differ only in how their geometry is read; extremes, average,
// markers and dimensions take the same path for all three.
InfoMeasure MeasurementInternal::areaInfo(MeasureType type, int id) const {
    InfoMeasure info;
    info.id = id;
    bool active = false;
    CMeasureFunc const* found = function(type, id, active);
    if (found == nullptr || !active) return info;
    info.active = true;
    CTemperature::TEMP_UNIT_T const unit = resultUnit();
    AreaMeasureInfo area;
    switch (type) {
        case MeasureType::rectangle:
            static_cast<CMBox const*>(found)->GetPos(area.x, area.y, area.width, area.height);
            break;
        case MeasureType::line: {
            // GetPos demands a place for the cursor; its value is not passed on.
            unsigned int cursor = 0;
            static_cast<CMLine const*>(found)->GetPos(area.x, area.y, area.endX, area.endY, cursor);
            break;
        }
        default:
            static_cast<CMCircle const*>(found)->GetPos(area.x, area.y, area.radius);
            // Width and height are the diameter: a radius of 10 gives 20 by 20.
            area.width = area.height = 2 * area.radius;
            break;
    }
    // Asked for whatever the mask enables; the state inside each value tells whether the function
    // had a result.
    area.min = getAbsoluteResult(*found, MFR_MIN, unit);
    area.max = getAbsoluteResult(*found, MFR_MAX, unit);
    area.average = getAbsoluteResult(*found, MFR_AVG, unit);
    std::uint16_t const mask = found->GetCalcMask();
    // The markers follow the position bits, not the minimum and maximum bits, so a marker can be
    // off while its extreme is still calculated.
    area.hotSpotMarker = (mask & measureMaskBit(kMeasureHotSpotBit)) != 0;
    area.coldSpotMarker = (mask & measureMaskBit(kMeasureColdSpotBit)) != 0;
    // Both positions are filled in even when the matching marker is off.
    found->GetMxMnPos(MFR_MAXPOS, area.hotSpotX, area.hotSpotY);
    found->GetMxMnPos(MFR_MINPOS, area.coldSpotX, area.coldSpotY);
    info.info = area;

    double validity = 0.0;
    // Dimensions need two things: the area bit set in the mask, and the function reporting them as
    // valid. If either fails, info.dimensions is left untouched. The bit is tested first, so the
    // function is not asked when area calculation is off.
    if ((mask & measureMaskBit(kMeasureAreaBit)) != 0 && found->GetResult(MFR_DIM_VALID, validity, false) == MFR_STATE_VALID) {
        image::AreaDimensions dimensions;
        // The states of the single figures are not looked at; the validity asked above stands for
        // all five.
        found->GetResult(MFR_AREA, dimensions.area, false);
        found->GetResult(MFR_HEIGHT, dimensions.height, false);
        found->GetResult(MFR_WIDTH, dimensions.width, false);
        found->GetResult(MFR_LENGTH, dimensions.length, false);
        found->GetResult(MFR_RADIUS, dimensions.radius, false);
        dimensions.valid = true;
        info.dimensions = dimensions;
    }
    return info;
}

InfoMeasure MeasurementInternal::getBox(int id) const { return areaInfo(MeasureType::rectangle, id); }

// Both names read the same function, so a circle made by createCircle also shows up when ellipses
// are listed, under the same identifier.
InfoMeasure MeasurementInternal::getEllipse(int id) const { return getCircle(id); }

InfoMeasure MeasurementInternal::getCircle(int id) const { return areaInfo(MeasureType::circle, id); }

InfoMeasure MeasurementInternal::getLine(int id) const { return areaInfo(MeasureType::line, id); }

InfoMeasure MeasurementInternal::getDelta(int id) const {
    InfoMeasure info;
    info.id = id;
    bool active = false;
    auto const* diff = static_cast<CMDiff const*>(function(MeasureType::delta, id, active));
    if (diff == nullptr || !active) return info;
    info.active = true;
    DeltaMeasureResult result;
    for (unsigned int term = 0; term < 2; ++term) {
        MFUNC_TYPE_T kind = MFUNC_NONE;
        unsigned int memberId = 0;
        MFRidEnum memberResult = MFR_NONE;
        // Fills kind, identifier and result of one term, which deltaMemberOf then translates or
        // refuses.
        diff->GetTerm(term, kind, memberId, memberResult);
        (term == 0 ? result.member1 : result.member2) = deltaMemberOf(kind, memberId, memberResult);
    }
    result.value = getDeltaResult(*diff, MFR_VALUE, resultUnit());
    info.info = result;
    return info;
}

InfoMeasure MeasurementInternal::getReference(int id) const {
    InfoMeasure info;
    info.id = id;
    bool active = false;
    auto const* reference = static_cast<CMRef const*>(function(MeasureType::reference, id, active));
    if (reference == nullptr || !active) return info;
    info.active = true;
    CTemperature::TEMP_UNIT_T const unit = resultUnit();
    // This form of GetResult gives only a temperature and no state, so a fixed state of 1 is put
    // in.
    info.info = image::ThermalValue(reference->GetResult().Value(unit), cbaToQuarnTemperature(unit), 1);
    return info;
}

std::vector<InfoMeasure> MeasurementInternal::getMeasureItems(MeasureType type) const {
    // Picks the reader once, then runs it over all identifiers. It stays null for a value outside
    // the enumeration, which yields an empty list.
    InfoMeasure (MeasurementInternal::*getter)(int) const = nullptr;
    switch (type) {
        case MeasureType::spot: getter = &MeasurementInternal::getSpot; break;
        case MeasureType::rectangle: getter = &MeasurementInternal::getBox; break;
        case MeasureType::ellipse: getter = &MeasurementInternal::getEllipse; break;
        case MeasureType::circle: getter = &MeasurementInternal::getCircle; break;
        case MeasureType::line: getter = &MeasurementInternal::getLine; break;
        case MeasureType::reference: getter = &MeasurementInternal::getReference; break;
        case MeasureType::delta: getter = &MeasurementInternal::getDelta; break;
    }
    std::vector<InfoMeasure> items;
    if (getter == nullptr) return items;
    for (int id = 1; id <= kMeasureItemSlots; ++id) {
        InfoMeasure item = (this->*getter)(id);
        // Inactive places are skipped and the order is by identifier: with 2 and 5 active the list
        // has two entries, so an entry's place in it is not its identifier.
        if (item.active) items.push_back(std::move(item));
    }
    return items;
}

// --- Flags and labels -----------------------------------------------------------------------------

void MeasurementInternal::setMaskBit(MeasureType type, int id, int bit, bool on) {
    bool active = false;
    CMeasureFunc* found = function(type, id, active);
    if (found == nullptr) return;
    std::uint16_t const mask = found->GetCalcMask();
    // Other bits are kept: with mask 0x0005, switching bit 1 on gives 0x0007, and switching bit 2
    // off gives 0x0001. The casts are needed because the operators work in int.
    found->SetCalcMask(on ? static_cast<std::uint16_t>(mask | measureMaskBit(bit))
                          : static_cast<std::uint16_t>(mask & ~measureMaskBit(bit)));
}

bool MeasurementInternal::maskBit(MeasureType type, int id, int bit) const {
    bool active = false;
    CMeasureFunc const* found = function(type, id, active);
    // A missing function reads as false, the same as a bit that is off. An inactive function still
    // answers with its stored mask.
    return found != nullptr && (found->GetCalcMask() & measureMaskBit(bit)) != 0;
}

void MeasurementInternal::setMaxMarker(MeasureType type, int id, bool on) { setMaskBit(type, id, kMeasureHotSpotBit, on); }
void MeasurementInternal::setMinMarker(MeasureType type, int id, bool on) { setMaskBit(type, id, kMeasureColdSpotBit, on); }
bool MeasurementInternal::getAvgCalc(MeasureType type, int id) const { return maskBit(type, id, kMeasureAverageBit); }
void MeasurementInternal::setAvgCalc(MeasureType type, int id, bool on) { setMaskBit(type, id, kMeasureAverageBit, on); }
bool MeasurementInternal::getMinCalc(MeasureType type, int id) const { return maskBit(type, id, kMeasureMinBit); }
void MeasurementInternal::setMinCalc(MeasureType type, int id, bool on) { setMaskBit(type, id, kMeasureMinBit, on); }
bool MeasurementInternal::getMaxCalc(MeasureType type, int id) const { return maskBit(type, id, kMeasureMaxBit); }
void MeasurementInternal::setMaxCalc(MeasureType type, int id, bool on) { setMaskBit(type, id, kMeasureMaxBit, on); }
// This bit is what areaInfo tests before it fills in the dimensions.
void MeasurementInternal::setAreaCalc(MeasureType type, int id, bool on) { setMaskBit(type, id, kMeasureAreaBit, on); }
bool MeasurementInternal::getAreaCalc(MeasureType type, int id) const { return maskBit(type, id, kMeasureAreaBit); }

std::string MeasurementInternal::getLabel(MeasureType type, int id) const {
    bool active = false;
    CMeasureFunc const* found = function(type, id, active);
    // An empty text stands for a missing or inactive item as well as for an item without a label.
    if (found == nullptr || !active) return {};
    wchar_t const* label = found->GetLabel();
    return detail::unitsToUtf8(label, std::wcslen(label));
}

void MeasurementInternal::setLabel(MeasureType type, int id, std::string const& label) {
    std::u32string const characters = detail::utf8ToCodePoints(label);
    // The limit counts code points, not bytes: a letter that takes two bytes in UTF-8 counts once.
    // It is checked before the lookup, so a label that is too long throws even when there is no
    // such item.
    if (characters.size() > CMarkerBase::kLabelLength) throw std::invalid_argument("label too long");
    bool active = false;
    CMeasureFunc* found = function(type, id, active);
    // With no active item the label is dropped silently; moves, by contrast, throw for an unknown
    // identifier.
    if (found == nullptr || !active) return;
    std::wstring const wide(characters.begin(), characters.end());
    found->SetLabel(wide.c_str());
}

}  // namespace quarn::formats::alpha
