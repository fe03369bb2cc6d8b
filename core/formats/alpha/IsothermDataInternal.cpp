#include "core/formats/alpha/IsothermDataInternal.h"

#include <stdexcept>
#include <tuple>
#include <utility>

#include "core/formats/alpha/systemimage.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/platform/ColorSpace.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImage.h"

namespace quarn::formats::alpha {

namespace {

namespace iso = image::isotherms;

constexpr unsigned long kIsothermFunctions = 14;
// A limit outside every signal: the limit a condition does not use.
constexpr int kUnusedLimit = CMIsotherm::kKeepSignal;
constexpr std::uint32_t kNoFillAttribute = 4;
constexpr std::uint32_t kLastBlendingMode = 3;
constexpr std::uint32_t kLastPresetKind = 8;

// The fixed preset colours, Y, Cb, Cr, from red on.
constexpr Ycbcr kPresetColors[] = {{65, 99, 211},  {112, 72, 57},   {34, 211, 114}, {161, 44, 141},
                                   {131, 156, 44}, {83, 183, 198}, {126, 128, 128}};

Ycbcr stored(std::uint8_t y, std::uint8_t cr, std::uint8_t cb) { return Ycbcr{y, cb, cr}; }

}  // namespace

// An isotherm in the functions' terms.
struct IsothermDataInternal::Translation {
    MFIsoType type = MF_ISO_BELOW;
    int limit1 = kUnusedLimit;  // the high limit
    int limit2 = kUnusedLimit;  // the low limit
    bool unused = false;        // no condition
    std::uint32_t attribute = kNoFillAttribute;
    std::uint32_t colorKind = MF_ISO_COL_PALETTE1;
    quarn::optional<Ycbcr> color;                // an explicit colour
    quarn::optional<std::vector<Ycbcr>> palette;  // a palette fill
};

IsothermDataInternal::IsothermDataInternal(SysImg& image) : image_(image) {}

IsothermDataInternal::~IsothermDataInternal() = default;

CMIsotherm* IsothermDataInternal::function(Index index, bool& active) const {
    active = false;
    if (index < 1 || index > kIsothermFunctions) return nullptr;
    return image_.getIsotherm(static_cast<unsigned int>(index), active);
}

std::size_t IsothermDataInternal::getCount() const { return image_.getIsothermCount(); }

quarn::optional<Isotherms::Index> IsothermDataInternal::getFirst() const {
    quarn::optional<unsigned int> const first = image_.getFirst();
    if (!first) return {};
    return Index{*first};
}

quarn::optional<Isotherms::Index> IsothermDataInternal::getNext(Index index) const {
    if (index >= kIsothermFunctions) return {};
    quarn::optional<unsigned int> const next = image_.getNext(static_cast<unsigned int>(index));
    if (!next) return {};
    return Index{*next};
}

void IsothermDataInternal::remove(Index index) {
    bool active = false;
    CMIsotherm* isotherm = function(index, active);
    // An inactive function is no isotherm (as the count and the walk see it): nothing to remove.
    if (isotherm == nullptr || !active) return;
    isotherm->SetActive(false);
    image_.recalcMeasure();
    setDirty();
}

Isotherms::Index IsothermDataInternal::add(IsothermData const& data) {
    // Data that cannot be written is refused before a function is taken: else the function
    // would be switched on and left holding whatever an earlier isotherm wrote there.
    translate(data);
    for (Index index = 1; index <= kIsothermFunctions; ++index) {
        bool active = false;
        CMIsotherm* isotherm = function(index, active);
        if (isotherm == nullptr || active) continue;
        isotherm->SetActive(true, image_.getSystemImage().GetBasicImageData());
        setData(index, data);
        return index;
    }
    throw std::runtime_error("Failed to add an isotherm");
}

void IsothermDataInternal::setData(Index index, IsothermData const& data) {
    bool active = false;
    CMIsotherm* isotherm = function(index, active);
    if (isotherm == nullptr || !active) return;
    write(index, *isotherm, data);
    setDirty();
    image_.recalcMeasure();
}

void IsothermDataInternal::write(Index index, CMIsotherm& isotherm, IsothermData const& data) {
    Translation const t = translate(data);
    std::vector<Ycbcr>& colors = paletteColors_[index];
    if (t.palette) colors = *t.palette;
    YCBCR_T ycbcr{};
    YCBCR_T const* explicitColor = nullptr;
    if (t.color) {
        ycbcr = YCBCR_T{t.color->y, t.color->cb, t.color->cr};
        explicitColor = &ycbcr;
    }
    auto const attribute = static_cast<MFIsoAttr>(t.attribute);
    auto const colorKind = static_cast<MFIsoCol>(t.colorKind);
    if (!t.unused) {
        isotherm.SetIsotherm(t.type, attribute, colorKind, explicitColor, t.limit1, t.limit2, true);
        return;
    }
    // The function's own setter keeps a limit given as 0x100000: the unused limits come from a
    // function made with them, which takes over this one's settings and place.
    if (explicitColor == nullptr) isotherm.GetIsoData(nullptr, nullptr, nullptr, nullptr, &ycbcr);
    CMIsotherm made(nullptr, isotherm.GetContainer(), isotherm.GetSysimgType(), isotherm.GetOwner(), isotherm.Id(),
                    MF_ISO_BELOW, attribute < kNoFillAttribute ? attribute : isotherm.GetAttr(), colorKind, &ycbcr,
                    kUnusedLimit, kUnusedLimit, 0, 0.0f, 0.0f);
    std::uint32_t ownerType = 0;
    std::uint32_t ownerId = 0;
    isotherm.GetOwnerFunc(ownerType, ownerId);
    made.SetOwnerFunc(ownerType, ownerId);
    made.SetLabel(isotherm.GetLabel());
    made.SetCalcMask(isotherm.GetCalcMask());
    made.SetPrioFunc(isotherm.GetPrioFunc());
    made.SetLocalParamMask(isotherm.GetLocalParamMask());
    made.SetLocalEmissivity(isotherm.GetLocalEmissivity());
    made.SetLocalDistance(isotherm.GetLocalDistance());
    made.SetLocalTAmb(isotherm.GetLocalTAmb());
    made.SetLatchMode(isotherm.GetLatchMode());
    made.SetMFROverride(isotherm.GetMFROverride());
    made.SetReferenceType(isotherm.GetReferenceType());
    CTemperature reference(CTemperature::TEMP_UNIT_KELVIN, false);
    isotherm.GetReferenceTemp(reference);
    made.SetReferenceTemp(reference);
    made.SetUsesGrid(isotherm.UsesGrid());
    made.SetActive(isotherm.IsActive());
    isotherm.CopyContent(&made);
}

quarn::optional<Isotherms::IsothermData> IsothermDataInternal::getIsotherm(Index index) const {
    bool active = false;
    CMIsotherm const* isotherm = function(index, active);
    if (isotherm == nullptr || !active) return {};
    return getData(index, *isotherm);
}

filterChain::FrameId IsothermDataInternal::getFrameId() const { return frameId_; }

void IsothermDataInternal::setDirty() { frameId_ = filterChain::nextFrameId(frameId_); }

Ycbcr IsothermDataInternal::toYcbCr(Color const& color) const {
    if (holds_alternative<Ycbcr>(color)) return get<Ycbcr>(color);
    auto const preset = static_cast<std::int32_t>(get<iso::PresetColor>(color));
    PALETTE_DATA_T const* palette = image_.getPaletteData();
    // Without a palette record there is no isotherm colour to read: black.
    if (preset >= 2 && preset <= static_cast<std::int32_t>(kLastPresetKind)) return kPresetColors[preset - 2];
    if (palette == nullptr) return Ycbcr{0, 0, 0};
    if (preset == 1) return stored(palette->isotherm2ColorY, palette->isotherm2ColorCr, palette->isotherm2ColorCb);
    return stored(palette->isotherm1ColorY, palette->isotherm1ColorCr, palette->isotherm1ColorCb);
}

// The signals at the ends of what the calibration can measure: those of the coldest and the
// hottest temperature it gives, which every signal beyond reads as. Empty without a conversion.
quarn::optional<std::pair<int, int>> IsothermDataInternal::measurableSignals() const {
    image::ThermalValue const coldest = image_.imageToTemp(CMeasureConv::IPIX_UNDERFLOW);
    image::ThermalValue const hottest = image_.imageToTemp(CMeasureConv::IPIX_OVERFLOW);
    if (coldest.state == 0 || hottest.state == 0) return {};
    return std::make_pair(image_.tempToImage(coldest.value), image_.tempToImage(hottest.value));
}

// A threshold beyond what the calibration can measure converts to the signal at that end of the
// range. A condition that only temperatures beyond one end meet ("above" the hottest, "below"
// the coldest, or an interval wholly beyond either) holds for no measured pixel, so the table
// gets no interval for it; one that covers the whole range keeps its limits at the ends and
// colours every measured pixel, as at the edge of the range.
bool IsothermDataInternal::beyondMeasurableRange(Translation const& t) const {
    if (t.type != MF_ISO_ABOVE && t.type != MF_ISO_BELOW && t.type != MF_ISO_INTERVAL) return false;
    quarn::optional<std::pair<int, int>> const ends = measurableSignals();
    if (!ends) return false;
    auto const [coldest, hottest] = *ends;
    switch (t.type) {
        case MF_ISO_ABOVE: return t.limit1 >= hottest;
        case MF_ISO_BELOW: return t.limit1 <= coldest;
        default: return t.limit2 >= hottest || t.limit1 <= coldest;
    }
}

IsothermDataInternal::Translation IsothermDataInternal::translate(IsothermData const& data) const {
    Translation t;
    auto const signal = [this](image::ThermalValue const& value) { return image_.tempToImage(value.asKelvin().value); };
    iso::Condition const& condition = std::get<0>(data);
    switch (condition.index()) {
        case 0: t.unused = true; break;
        case 1:
            t.type = MF_ISO_ABOVE;
            t.limit1 = signal(get<iso::isothermTypes::Above>(condition).threshold);
            break;
        case 2:
            t.type = MF_ISO_BELOW;
            t.limit1 = signal(get<iso::isothermTypes::Below>(condition).threshold);
            break;
        case 3: {
            auto const& interval = get<iso::isothermTypes::Interval>(condition);
            t.type = MF_ISO_INTERVAL;
            t.limit1 = signal(interval.high);
            t.limit2 = signal(interval.low);
            break;
        }
        case 4: t.type = MF_ISO_DEWPOINT; break;
        default: throw std::logic_error("Bad variant access");
    }
    iso::Fill const& fill = std::get<1>(data);
    switch (fill.index()) {
        case 0: break;
        case 1: {
            auto const& [mode, color] = get<iso::ColorFill>(fill);
            auto const blending = static_cast<std::uint32_t>(mode);
            t.attribute = blending <= kLastBlendingMode ? blending : 0;
            if (holds_alternative<Ycbcr>(color)) {
                t.colorKind = MF_ISO_COL_YCBCR;
                t.color = get<Ycbcr>(color);
            } else {
                auto const preset = static_cast<std::uint32_t>(get<iso::PresetColor>(color));
                t.colorKind = preset <= kLastPresetKind ? preset : 0;
            }
            break;
        }
        case 2:
            t.attribute = 0;
            t.colorKind = MF_ISO_COL_PALETTE;
            t.palette = get<iso::fillModes::Palette>(fill).colors;
            break;
        default: throw std::logic_error("Bad variant access");
    }
    return t;
}

quarn::optional<CColorTable::ISO_DATA_T> IsothermDataInternal::toCbaIsoData(IsothermData const& data) const {
    Translation const t = translate(data);
    // An isotherm without a condition colours nothing: as a "below" record with unused limits
    // it would colour every pixel.
    if (t.unused || beyondMeasurableRange(t)) return {};
    CColorTable::ISO_DATA_T record{};
    // The table colours the interval from low to high: an unused upper limit is the top of the
    // signal range (0x100000 is clamped to it), an unused lower one its bottom.
    switch (t.type) {
        case MF_ISO_ABOVE:
            record.low = t.limit1;
            record.high = kUnusedLimit;
            break;
        case MF_ISO_BELOW:
            record.low = 0;
            record.high = t.limit1;
            break;
        default:
            record.low = t.limit2;
            record.high = t.limit1;
            break;
    }
    record.type = t.type;
    record.colorMode = t.attribute;
    // A preset fill, and no fill (read back as preset 0), carries its preset's colour: the table
    // paints a solid isotherm with the record's colour, so zero bytes would paint every preset
    // isotherm black instead of the colour it reads back with.
    Ycbcr color{0, 0, 0};
    if (t.color) {
        color = *t.color;
    } else if (t.colorKind <= kLastPresetKind) {
        color = toYcbCr(static_cast<iso::PresetColor>(t.colorKind));
    }
    record.Y = color.y;
    record.Cb = color.cb;
    record.Cr = color.cr;
    record.enabled = 1;
    return record;
}

IsothermDataInternal::Color IsothermDataInternal::getColor(CMIsotherm const& isotherm) const {
    MFIsoCol kind = MF_ISO_COL_PALETTE1;
    YCBCR_T ycbcr{};
    isotherm.GetIsoData(nullptr, nullptr, nullptr, &kind, &ycbcr);
    if (kind == MF_ISO_COL_YCBCR) return Ycbcr{ycbcr.Y, ycbcr.Cb, ycbcr.Cr};
    if (kind >= 1 && kind <= kLastPresetKind) return static_cast<iso::PresetColor>(kind);
    return iso::PresetColor::palette1;
}

Isotherms::IsothermData IsothermDataInternal::getData(Index index, CMIsotherm const& isotherm) const {
    int limit1 = 0;
    int limit2 = 0;
    MFIsoAttr attribute = MF_ISO_ATTR_SOLID;
    MFIsoCol kind = MF_ISO_COL_PALETTE1;
    isotherm.GetIsoData(&limit1, &limit2, &attribute, &kind, nullptr);
    auto const temperature = [this](int signal) { return image_.imageToTemp(signal); };

    iso::Condition condition;
    switch (isotherm.GetType()) {
        case MF_ISO_BELOW:
            // A function whose limits are both unused was written without a condition and reads
            // back so; read as "below" the temperature of the unused limit, it would colour
            // every pixel once written back.
            if (limit1 != kUnusedLimit || limit2 != kUnusedLimit) {
                condition = iso::isothermTypes::Below{temperature(limit1)};
            }
            break;
        case MF_ISO_ABOVE: condition = iso::isothermTypes::Above{temperature(limit1)}; break;
        case MF_ISO_INTERVAL: condition = iso::isothermTypes::Interval{temperature(limit2), temperature(limit1)}; break;
        case MF_ISO_DEWPOINT: condition = iso::isothermTypes::Dew{}; break;
        default: break;
    }

    iso::Fill fill;
    if (kind == MF_ISO_COL_PALETTE) {
        auto const found = paletteColors_.find(index);
        fill = iso::fillModes::Palette{found != paletteColors_.end() ? found->second : std::vector<Ycbcr>{}};
    } else if (attribute <= kLastBlendingMode) {
        fill = iso::ColorFill{static_cast<iso::fillModes::BlendingMode>(attribute), getColor(isotherm)};
    }
    return IsothermData{condition, fill};
}

}  // namespace quarn::formats::alpha
