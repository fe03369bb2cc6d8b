/*
 * Presents a stored thermal image as the frame's basic data: object parameters, scale, texts,
 * signal limits and colour table. Most calls pass straight to image_, which holds the values,
 * while the temperature and distance units are kept here and decide how values are presented.
 * Object temperatures are stored in kelvin and converted on reading. createColorLut combines the
 * image's parameters with the palette and the isotherms. Setters that write into the image's
 * calibration or adjustment record must call conversionChanged afterwards, or temperatures would
 * follow the old values.
 */
#include "core/formats/alpha/BasicImageData.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/filterchain/ColorLut.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/IsothermDataInternal.h"
#include "core/formats/alpha/PaletteDataInternal.h"
#include "core/formats/alpha/TemperatureUnits.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/CColorTable.h"

namespace quarn::formats::alpha {

namespace {

using image::TemperatureUnit;
using image::ThermalValue;

constexpr double kFeetPerMetre = 3.2808398950131235;
constexpr double kKelvinOffset = 273.15;
// A shift of 1 halves the signal, so signals 1000 and 1001 share entry 500.
constexpr unsigned int kColorLutShift = 1;
// Slots 0 to 5 lie ahead of the palette colours; the number must agree with the indices
// createColorLut gives to processPalColors.
constexpr std::size_t kSpecialColorSlots = 6;

// Numeric image information entries of the object parameters.
constexpr int kEmissivityEntry = 11;
// The image keeps the three temperatures in kelvin, the distance in metres and the humidity as a
// fraction from 0 to 1; the accessors below convert.
constexpr int kReflectedEntry = 12;
constexpr int kDistanceEntry = 13;
constexpr int kHumidityEntry = 14;
constexpr int kAtmosphereEntry = 15;
constexpr int kLensTransmissionEntry = 16;
constexpr int kOpticsTemperatureEntry = 17;
constexpr int kOpticsTransmissionEntry = 18;

// The colour table of a frame, built by the older library's colour table; the table keeps
// pointers to the palette colours and isotherm records held here.
class AlphaColorLut final : public filterChain::ColorLut {
public:
    ~AlphaColorLut() override = default;

    // The span covers the table's entries (one per two signal values), not the signal range of
    // 65536: a span of the signal range would run past the table's end.
    quarn::span<Color> getLut() override {
        // There is no table until createColorLut has made one; until then the span is empty and
        // the shift 0.
        if (!table) return {};
        auto* entries = reinterpret_cast<Color*>(const_cast<YCBCR_T*>(table->GetLut()));
        return quarn::span<Color>(entries, table->GetLutEntries());
    }
    quarn::span<Color const> getConstLut() const override {
        if (!table) return {};
        auto const* entries = reinterpret_cast<Color const*>(table->GetLut());
        return quarn::span<Color const>(entries, table->GetLutEntries());
    }
    int getLutShift() const override { return table ? static_cast<int>(table->GetLutShift()) : 0; }
    // The shift is fixed when the table is initialised, so a request to change it has no effect.
    void setLutShift(int /*shift*/) override {}
    ColorSpaceType getColorSpace() const override { return ColorSpaceType::ycbcrJfif; }
    // Refused, because the entries belong to the table, which createColorLut sizes and fills.
    bool allocateLut(std::uint64_t /*entries*/) override { return false; }

    std::unique_ptr<CColorTable> table;
    std::vector<CColorTable::ISO_DATA_T> isotherms;
    std::vector<YCBCR_T> colors;
    // Kept with the table because Init is given its address, and read again afterwards for the
    // signal range.
    PRES_PAR_T presentation{};
};

// getLut and getConstLut step through the table's entries as Color; with a different size, entries
// after the first would be read across their neighbours.
static_assert(sizeof(filterChain::ColorLut::Color) == sizeof(YCBCR_T), "colour table entries are 3 bytes");

// A signal clamped into 0..65535: cut to 16 bits, a signal below 0 or above the range would wrap
// to the other end of the colour table.
std::uint16_t signalBound(std::int64_t value) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535)); }

// Reported: a colour table that refused to initialise or build is left partly written, and a LUT
// over it would otherwise pass as made.
void throwIfFailed(std::uint32_t status, char const* what) {
    // Status 0 is success; other codes become "VREX internal" errors, so the exception carries the
    // older library's text as well as the name of the operation.
    if (status != 0) throw std::system_error(make_error_code(status), what);
}

}  // namespace

BasicImageData::BasicImageData(SysImg& image, PaletteDataInternal const& palette, IsothermDataInternal const& isotherms)
    : image_(image), palette_(palette), isotherms_(isotherms) {}

BasicImageData::~BasicImageData() = default;

ThermalValue BasicImageData::toDataUnit(ThermalValue const& value) const {
    switch (temperatureUnit_) {
        case TemperatureUnit::celsius: return value.asCelsius();
        case TemperatureUnit::fahrenheit: return value.asFahrenheit();
        case TemperatureUnit::kelvin: return value.asKelvin();
    }
    // Reached only by a unit outside the enumeration; the value then keeps the unit it came with.
    return value;
}

// Reads a kelvin entry and gives it in the current unit: 293.15 becomes 20 in Celsius and 20 * 9 /
// 5 + 32 = 68 in Fahrenheit.
ThermalValue BasicImageData::objectTemperature(int entry) const {
    double const kelvin = image_.getNumericImageInfo(entry);
    switch (temperatureUnit_) {
        case TemperatureUnit::celsius: return ThermalValue(kelvin - kKelvinOffset, TemperatureUnit::celsius, 1);
        case TemperatureUnit::fahrenheit:
            return ThermalValue((kelvin - kKelvinOffset) * 9 / 5 + 32, TemperatureUnit::fahrenheit, 1);
        default: return ThermalValue(kelvin, TemperatureUnit::kelvin, 1);
    }
}

// --- Object parameters -----------------------------------------------------------------------------

double BasicImageData::getEmissivity() const { return image_.getNumericImageInfo(kEmissivityEntry); }

// Both limits are accepted; a refused value throws before the image is touched.
void BasicImageData::setEmissivity(double emissivity) {
    // NaN is refused with the range: stored, it would make every temperature NaN.
    if (!(emissivity >= 0.0 && emissivity <= 1.0)) throw std::invalid_argument("Emissivity must be in range 0-1");
    // Narrowed to float, so 0.95 is kept to about seven digits.
    image_.setEmissivity(static_cast<float>(emissivity));
}

ThermalValue BasicImageData::getReflTemp() const { return objectTemperature(kReflectedEntry); }

void BasicImageData::setReflTemp(ThermalValue const& temperature) {
    // The value carries its own unit, so temperatureUnit_ plays no part in setting.
    image_.setNumericImageInfo(kReflectedEntry, temperature.asKelvin().value);
}

double BasicImageData::getObjectDistancs() const {
    double const metres = image_.getNumericImageInfo(kDistanceEntry);
    switch (distanceUnit_) {
        case image::DistanceUnit::meters: return metres;
        // A stored 10 m reads as about 32.81 ft.
        case image::DistanceUnit::feet: return metres * kFeetPerMetre;
    }
    // An unknown unit throws instead of passing metres off as something else.
    throw std::logic_error("Invalid distance unit conversion");
}

// The plain number is taken in the current distance unit: with feet set, 32.81 is stored as about
// 10 m. Changing the unit later leaves the stored metres as they are.
void BasicImageData::setObjectDistancs(double distance) {
    double metres = distance;
    switch (distanceUnit_) {
        case image::DistanceUnit::meters: break;
        case image::DistanceUnit::feet: metres = distance / kFeetPerMetre; break;
        // Thrown ahead of the write, so the old distance stays.
        default: throw std::logic_error("Invalid distance unit conversion");
    }
    image_.setNumericImageInfo(kDistanceEntry, metres);
}

// The stored fraction 0.45 reads as 45 percent; the setter divides by 100 again.
double BasicImageData::getRelativeHumidity() const { return image_.getNumericImageInfo(kHumidityEntry) * 100.0; }

void BasicImageData::setRelativeHumidity(double percent) {
    // NaN is refused with the range: stored, it would make the atmosphere's transmission and
    // so every temperature NaN.
    if (!(percent >= 0.0 && percent <= 100.0)) {
        // Nothing has been stored yet at this point, so the previous humidity remains.
        throw std::invalid_argument("Relative humidity must be in range 0-100");
    }
    image_.setNumericImageInfo(kHumidityEntry, percent / 100.0);
}

ThermalValue BasicImageData::getAtmosphericTemp() const { return objectTemperature(kAtmosphereEntry); }

void BasicImageData::setAtmosphericTemp(ThermalValue const& temperature) {
    image_.setNumericImageInfo(kAtmosphereEntry, temperature.asKelvin().value);
}

double BasicImageData::getFtransm() const { return image_.getNumericImageInfo(kLensTransmissionEntry); }

void BasicImageData::setFtransm(double transmission) { image_.setNumericImageInfo(kLensTransmissionEntry, transmission); }

ThermalValue BasicImageData::getOptTemp() const { return objectTemperature(kOpticsTemperatureEntry); }

void BasicImageData::setOptTemp(ThermalValue const& temperature) {
    image_.setNumericImageInfo(kOpticsTemperatureEntry, temperature.asKelvin().value);
}

double BasicImageData::getOptTransm() const { return image_.getNumericImageInfo(kOpticsTransmissionEntry); }

void BasicImageData::setOptTransm(double transmission) {
    image_.setNumericImageInfo(kOpticsTransmissionEntry, transmission);
}

// --- Signal range ------------------------------------------------------------------------------------

ThermalValue BasicImageData::getUnderflow() const { return imageToTemp(image_.getUnderflow()); }
// The same limit as getSignalOverflow, converted into the current temperature unit.
ThermalValue BasicImageData::getOverflow() const { return imageToTemp(image_.getOverflow()); }
int BasicImageData::getSignalUnderflow() const { return image_.getUnderflow(); }
int BasicImageData::getSignalOverflow() const { return image_.getOverflow(); }
std::uint16_t BasicImageData::getMaxSignalValue() const { return image_.getMaxSignalValue(); }
std::uint16_t BasicImageData::getMinSignalValue() const { return image_.getMinSignalValue(); }

// --- Texts and information -------------------------------------------------------------------------

std::string BasicImageData::getInfoDescription() const { return image_.getInfoDescription(); }

// A null description is refused, not taken as an empty one that clears the description.
bool BasicImageData::setInfoDescription(char const* description) {
    // The null test has to come first, as the && then keeps a null from reaching the image. False
    // therefore means either a null or the image's own false.
    return description != nullptr && image_.setInfoDescription(description);
}

bool BasicImageData::hasVoiceAnnotation() const { return image_.hasVoiceAnnotation(); }
quarn::optional<image::VoiceAnnotation> BasicImageData::getVoiceAnnotation() const { return image_.getVoiceAnnotation(); }
std::string BasicImageData::getTextComment() const { return image_.getTextComment(); }
void BasicImageData::setTextComment(std::string const& comment) { image_.setTextComment(comment); }
std::vector<BasicData::TextAnnotation> BasicImageData::getTextAnnotations() const { return image_.getTextAnnotations(); }

void BasicImageData::setTextAnnotations(quarn::span<TextAnnotation const> annotations) {
    image_.setTextAnnotations(annotations);
}

image::CompassInformation BasicImageData::getCompassInformation() const { return image_.getCompassInformation(); }

void BasicImageData::setCompassInformation(image::CompassInformation const& compass) {
    image_.setCompassInformation(compass);
}

image::GpsInformation BasicImageData::getGpsInformation() const { return image_.getGpsInformation(); }
void BasicImageData::setGpsInformation(image::GpsInformation const& gps) { image_.setGpsInformation(gps); }
image::CameraInformation BasicImageData::getCameraInformation() const { return image_.getCameraInformation(); }

void BasicImageData::setCameraInformation(image::CameraInformation const& camera) {
    image_.setCameraInformation(camera);
}

BasicData::TimePoint BasicImageData::getImageCreationTimePoint() const { return image_.getImageCreationDateInfo().time; }

// Comes from the same record as the time point, but may be empty.
quarn::optional<std::chrono::minutes> BasicImageData::getImageCreationTimeZoneOffset() const {
    return image_.getImageCreationDateInfo().offset;
}

// Sets both parts together; a time cannot be stored through here without an offset.
void BasicImageData::setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset) {
    image_.setImageCreationDateInfo(time, offset);
}

// --- Scale and colours -------------------------------------------------------------------------------

void BasicImageData::setScale(ThermalValue const& min, ThermalValue const& max) {
    image_.setPaletteTemperatureSpan(min, max);
}

// Converted on each reading, so after setTemperatureUnit the same scale appears in the new unit
// without another setScale.
ThermalValue BasicImageData::getScaleMin() const { return toDataUnit(image_.getSpanTemperatureMinValue()); }
ThermalValue BasicImageData::getScaleMax() const { return toDataUnit(image_.getSpanTemperatureMaxValue()); }

void BasicImageData::setColorization(ColorDistribution distribution) {
    // Setting the current distribution again stops here and does not reach the image.
    if (distribution == getColorization()) return;
    image_.setColorization(distribution);
}

ColorDistribution BasicImageData::getColorization() const { return image_.getColorization(); }

void BasicImageData::getSpanColors(filterChain::CPUBuffer& out, filterChain::ColorLut const& lut, int count) const {
    // Kelvin regardless of temperatureUnit_, because the image's tempToImage takes kelvin. The
    // coldest and hottest temperatures become the two signals between which the table picks its
    // colours.
    image::ImageStatistics const statistics = image_.getImageStatistics(CTemperature::TEMP_UNIT_KELVIN);
    int const low = image_.tempToImage(statistics.min.value);
    int const high = image_.tempToImage(statistics.max.value);
    // Clamped, since a signal of -20 simply cut to 16 bits would become 65516, at the hot end.
    lut.getSpanColors(out, count, signalBound(low), signalBound(high));
}

image::ImageStatistics BasicImageData::getImageStatistics() const {
    // The image is asked for the current unit directly, so the result needs no toDataUnit.
    return image_.getImageStatistics(quarnToCbaTemperature(temperatureUnit_));
}

int BasicImageData::tempToImage(ThermalValue const& temperature) const {
    // Any unit is accepted in the argument, since it is converted to kelvin first.
    return image_.tempToImage(temperature.asKelvin().value);
}

ThermalValue BasicImageData::imageToTemp(long signal) const { return toDataUnit(image_.imageToTemp(signal)); }

// --- Units -----------------------------------------------------------------------------------------

TemperatureUnit BasicImageData::getTemperatureUnit() const { return temperatureUnit_; }
// Converts nothing stored; only later readings change.
void BasicImageData::setTemperatureUnit(TemperatureUnit unit) { temperatureUnit_ = unit; }
image::DistanceUnit BasicImageData::getDistanceUnit() const { return distanceUnit_; }
// Distances are plain numbers without a unit of their own, so this governs how setObjectDistancs
// reads its argument as well as what the getter returns.
void BasicImageData::setDistanceUnit(image::DistanceUnit unit) { distanceUnit_ = unit; }

// --- Colour table and the rest ---------------------------------------------------------------------

BasicData::ColorLutResult BasicImageData::createColorLut(bool autoAdjust,
                                                          std::unique_ptr<filterChain::ColorLut>&& reuse) const {
    std::unique_ptr<AlphaColorLut> lut;
    // Only a table of this class can be refilled. The cast also gives null for an empty pointer; a
    // table of another class is left with the caller, and a new one is made.
    if (dynamic_cast<AlphaColorLut*>(reuse.get()) != nullptr) {
        // From here the caller's pointer is empty, so if a later step throws, the reused table is
        // destroyed with lut.
        lut.reset(static_cast<AlphaColorLut*>(reuse.release()));
    } else {
        lut = std::make_unique<AlphaColorLut>();
    }
    ADJUST_PAR_T const* adjust = image_.getAdjustParameters();
    lut->presentation = image_.createPresentParams(autoAdjust, getColorization());

    std::size_t const count = palette_.getNoOfColors();
    // A palette of 120 colours needs 126 entries, the palette taking 6 to 125. Starting at zero
    // matters when the palette reports a count but gives no colours: processPalColors then leaves
    // the body unwritten.
    std::vector<Palettedata::TableEntry> slots(count + kSpecialColorSlots, Palettedata::TableEntry{{0, 0, 0}});
    palette_.processPalColors(slots.data(), PalProcessIndices{0, 1, 2, 3, 4, 5, 6});
    // The table keeps a pointer to its colours, so they must live in lut; slots is gone when this
    // method returns.
    lut->colors.resize(slots.size());
    std::transform(slots.begin(), slots.end(), lut->colors.begin(),
                   [](Palettedata::TableEntry const& entry) { return YCBCR_T{entry[0], entry[1], entry[2]}; });

    // A reused table still holds the isotherms of its previous build.
    lut->isotherms.clear();
    for (auto it = isotherms_.begin(); it != isotherms_.end(); ++it) {
        // An isotherm for which toCbaIsoData gives nothing is left out, so the number passed to
        // Init can be smaller than the number of active ones.
        if (auto record = isotherms_.toCbaIsoData(*it)) lut->isotherms.push_back(*record);
    }

    if (!lut->table) lut->table = std::make_unique<CColorTable>();
    CColorTable::ISO_DATA_T const* isotherms = lut->isotherms.empty() ? nullptr : lut->isotherms.data();
    // Must follow the filling of both vectors: resizing or appending may move their storage, and a
    // reused table would still point to the old place. The colour count excludes the six special
    // slots, although the array starts with them.
    throwIfFailed(lut->table->Init(CColorTable::TABLE_TYPE_LUT, kColorLutShift, adjust, &lut->presentation,
                                   lut->colors.data(), static_cast<unsigned int>(count), isotherms,
                                   static_cast<unsigned int>(lut->isotherms.size()), COLOR_SPACE_YCBCR_FULL,
                                   CColorTable::kNoEvent),
                  "createColorLut");
    throwIfFailed(lut->table->Create(CColorTable::CREATE_NEW, true), "createColorLut");
    // Reached only when Init and Create have both succeeded, so a failed build is not stamped as
    // updated.
    lut->updateTimeStamp();

    // The range is level plus and minus half the span: level 30000 and span 5000 give 27500 to
    // 32500, while level 1000 and span 4000 give -1000, clamped to 0, to 3000. Working in 64 bits
    // keeps the sums from overflowing before the clamp.
    std::int64_t const half = lut->presentation.span / 2;
    std::uint16_t const lower = signalBound(std::int64_t{lut->presentation.level} - half);
    std::uint16_t const upper = signalBound(std::int64_t{lut->presentation.level} + half);
    // The bounds are computed beforehand because lut is given away here.
    return ColorLutResult(std::unique_ptr<filterChain::ColorLut>(std::move(lut)), std::make_pair(lower, upper));
}

// Updates the measuring rectangle before recomputing the measurements. The result is true whenever
// it returns, so a failure could show only as an exception.
bool BasicImageData::recalc() {
    image_.updateMeasureRect();
    image_.recalcMeasure();
    return true;
}

void BasicImageData::setLevelSpan(int level, int span) { image_.setLevelSpan(level, span); }
void BasicImageData::getLevelSpan(int& level, int& span) const { image_.getLevelSpan(level, span); }
quarn::span<std::uint8_t const> BasicImageData::getColorSlots() const { return image_.getColorSlots(); }
void BasicImageData::setColorSlots(quarn::span<std::uint8_t const> slots) { image_.setColorSlots(slots); }

CalibParameters BasicImageData::getCalibParameters() const {
    // Checked before the record is dereferenced; an image without basic data gives default
    // parameters.
    if (!image_.hasBasicData()) return {};
    TEMP_CALIB_T const& calibration = *image_.getCalibParameters();
    return CalibParameters{calibration.R, calibration.B, calibration.F};
}

void BasicImageData::setCalibParameters(CalibParameters const& parameters) {
    // Without basic data there is no record to write to, and the call does nothing.
    if (!image_.hasBasicData()) return;
    // A reference into the image's own record, so the assignments change the image at once, but
    // its converter knows nothing of them until conversionChanged.
    TEMP_CALIB_T& calibration = *image_.getCalibParameters();
    calibration.R = parameters.R;
    calibration.B = parameters.B;
    calibration.F = parameters.F;
    // conversionChanged re-initialises the converter: asking the basic data for it would keep the
    // converter of the old calibration, which still counts as valid.
    image_.conversionChanged();
}

AdjustParameters BasicImageData::getAdjustParameters() const {
    // The same guard as for the calibration: default parameters when the image has no basic data.
    if (!image_.hasBasicData()) return {};
    ADJUST_PAR_T const& adjust = *image_.getAdjustParameters();
    return AdjustParameters{adjust.normOffset, adjust.normGain};
}

void BasicImageData::setAdjustParameters(AdjustParameters const& parameters) {
    if (!image_.hasBasicData()) return;
    ADJUST_PAR_T& adjust = *image_.getAdjustParameters();
    // Reduced to the low 32 bits and then read as signed: -4000 stays -4000, while a larger number
    // loses its upper bits.
    adjust.normOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(parameters.normOffset));
    adjust.normGain = parameters.normGain;
    // Needed as after a calibration change, so that the converter takes up the new offset and
    // gain.
    image_.conversionChanged();
}

quarn::optional<image::DisplaySettings> BasicImageData::getDisplaySettings() const {
    return image_.getDisplaySettings();
}

void BasicImageData::setDisplaySettings(image::DisplaySettings const& settings) { image_.setDisplaySettings(settings); }

}  // namespace quarn::formats::alpha
