#include "legacy/systemimage/CColorTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "legacy/platform/ErrList.h"

namespace {

constexpr std::int64_t kMaxRaw = 65535;
constexpr std::int32_t kTransparentLow = 16;    // luminance of a transparent isotherm at the span's low end
constexpr std::int32_t kTransparentHigh = 127;  // and at its high end
constexpr std::int32_t kGradientFalling = 16;   // where a last falling gradient runs to
constexpr std::int32_t kGradientRising = 235;   // where a last rising one runs to

// Raw limits outside 0..65535 would place nodes past the end of the table, whose entries are then
// written out of bounds (a negative limit would wrap to a position above every other).
std::int64_t ClampRaw(std::int64_t value) {
    return std::clamp<std::int64_t>(value, 0, kMaxRaw);
}

// value(p) on the straight line through (from, a) and (to, b), in integers; a at a single point.
std::int64_t Interpolate(std::int64_t a, std::int64_t b, std::int64_t from, std::int64_t to, std::int64_t p) {
    return to == from ? a : a + (b - a) * (p - from) / (to - from);
}

void PutWord(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

// One isotherm interval of the boundary list: its limits, its luminance values at both ends and
// its index in the isotherm array.
struct CColorTable::Piece {
    std::int64_t start;
    std::int64_t end;
    std::int64_t startValue;
    std::int64_t endValue;
    std::uint32_t index;
};

CColorTable::CColorTable(TABLE_TYPE_T type, unsigned int sizeOrShift, const ADJUST_PAR_T* adjust,
                         const PRES_PAR_T* pres, const YCBCR_T* colors, unsigned int numColors, const ISO_DATA_T* iso,
                         unsigned int numIso, COLOR_SPACE_T colorSpace, HANDLE abortEvent) {
    Init(type, sizeOrShift, adjust, pres, colors, numColors, iso, numIso, colorSpace, abortEvent);
}

CColorTable::~CColorTable() = default;

unsigned int CColorTable::Init(TABLE_TYPE_T type, unsigned int sizeOrShift, const ADJUST_PAR_T* adjust,
                               const PRES_PAR_T* pres, const YCBCR_T* colors, unsigned int numColors,
                               const ISO_DATA_T* iso, unsigned int numIso, COLOR_SPACE_T colorSpace,
                               HANDLE abortEvent) {
    if (adjust == nullptr || pres == nullptr || (type == TABLE_TYPE_LUT && sizeOrShift > 16)) {
        return ERR_BAD_PARAMETER;
    }
    mTableType = type;
    if (type == TABLE_TYPE_LUT) {
        mLut.assign(std::size_t{65536} >> sizeOrShift, YCBCR_T{0, 0, 0});
        mLutShift = sizeOrShift;
        mTableSize = 65536;
        mIntervals.clear();
    } else {
        mIntervals.assign(kIntervalHeaderSize + std::size_t{kIntervalEntrySize} * sizeOrShift, 0xFF);
        mTableSize = sizeOrShift;
        mLutShift = 0;
        mLut.clear();
    }
    mAdjustPar = *adjust;
    mPresPar = *pres;
    mColors = colors;
    mNumColors = numColors;
    mIsoData = iso;
    mNumIso = iso != nullptr ? numIso : 0;
    mColorSpace = colorSpace;
    mAbortEvent = abortEvent;
    if (mPresPar.useHistogram != 0) {
        FitColorDistr();
    }
    return ERR_OK;
}

void CColorTable::FitColorDistr() {
    std::uint8_t* distr = mPresPar.colorDistr;
    auto sum = [distr] {
        std::int64_t total = 0;
        for (int i = 0; i < 32; ++i) {
            total += distr[i];
        }
        return total;
    };
    // At most three passes; each takes the excess off evenly, as far as the entries allow.
    for (int pass = 0; pass < 3; ++pass) {
        std::int64_t excess = sum() - mNumColors;
        if (excess <= 0) {
            return;
        }
        const float step = static_cast<float>(excess) * 0.03125f;
        float accumulator = 0.0f;
        for (int i = 0; i < 32 && excess > 0; ++i) {
            accumulator += step;
            if (accumulator > 1.0f) {
                const std::int64_t k =
                    std::min({static_cast<std::int64_t>(accumulator), static_cast<std::int64_t>(distr[i]), excess});
                distr[i] = static_cast<std::uint8_t>(distr[i] - k);
                accumulator -= static_cast<float>(k);
                excess -= k;
            }
        }
    }
}

bool CColorTable::Aborted() {
    if (mAbortEvent == kNoEvent) {
        return false;
    }
    if (FWaitForSingleObject(mAbortEvent, 0) != VREX::kWaitObject0) {
        return false;
    }
    FResetEvent(mAbortEvent);
    return true;
}

// The distribution may still spread beyond the palette after its passes; an unclamped slot would
// read past the colour array.
std::int32_t CColorTable::ClampSlot(std::int64_t slot) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(slot, 0, 5 + static_cast<std::int64_t>(mNumColors)));
}

void CColorTable::InsertNode(const BOUNDARY_T& node) {
    // The list is walked to the last node before the position; the nodes at the position follow.
    auto prev = mBoundaries.before_begin();
    for (auto next = std::next(prev); next != mBoundaries.end() && next->position < node.position; ++next) {
        prev = next;
    }
    const auto atPosition = [&](auto it) { return it != mBoundaries.end() && it->position == node.position; };
    if (node.kind == NODE_ISO_END) {
        // An isotherm of one value ends after its own start, which may follow palette nodes there:
        // put before them, the end would come before its start and the whole table would fail.
        for (auto it = std::next(prev); atPosition(it); ++it) {
            if (it->kind == NODE_ISO_START && it->pairId == node.pairId) {
                prev = it;
                break;
            }
        }
        // It goes before the palette nodes and the starts of higher-indexed isotherms there.
        for (auto next = std::next(prev); atPosition(next); prev = next++) {
            if (next->kind == NODE_START || next->kind == NODE_END ||
                (next->kind == NODE_ISO_START && next->pairId > node.pairId)) {
                break;
            }
        }
    } else {
        // Any other node goes after all nodes of its position.
        for (auto next = std::next(prev); atPosition(next); prev = next++) {
        }
    }
    mBoundaries.insert_after(prev, node);
}

void CColorTable::AddInterval(std::int64_t start, std::int64_t end, std::int64_t startSlot, std::int64_t endSlot,
                              std::uint32_t& pairId) {
    start = ClampRaw(start);
    end = ClampRaw(end);
    if (start > end) {
        return;  // covers nothing; its end before its start would fail the whole table
    }
    const std::uint32_t id = pairId++;
    InsertNode({NODE_START, static_cast<std::uint32_t>(start), ClampSlot(startSlot), id, true});
    InsertNode({NODE_END, static_cast<std::uint32_t>(end), ClampSlot(endSlot), id, true});
}

unsigned int CColorTable::BuildBoundaries() {
    mBoundaries.clear();
    const std::int64_t level = mPresPar.level;
    const std::int64_t span = mPresPar.span;
    const std::int64_t under = mAdjustPar.ipixUnderflow;
    const std::int64_t over = mAdjustPar.ipixOverflow;

    const std::int64_t lowRaw = level - span / 2;
    std::int64_t spanStart = lowRaw;
    std::int64_t firstPart = 0;
    if (lowRaw < under) {
        spanStart = under;
        if (span > 0) {
            firstPart = static_cast<std::int64_t>(static_cast<float>(under - lowRaw) / static_cast<float>(span) * 32.0f);
        }
    }
    const std::int64_t highRaw = level + span / 2;
    const std::int64_t limit = over < highRaw ? over : kMaxRaw;
    const std::int64_t spanEnd = std::min(highRaw, limit);
    std::int64_t lastPart = 31;
    if (highRaw >= limit && span > 0) {
        lastPart = static_cast<std::int64_t>(
            (1.0f - static_cast<float>(highRaw - limit) / static_cast<float>(span)) * 32.0f);
    }
    // A part number names one of the 32 entries of the distribution.
    firstPart = std::clamp<std::int64_t>(firstPart, 0, 31);
    lastPart = std::clamp<std::int64_t>(lastPart, 0, 31);
    mSpanStart = spanStart;
    mSpanEnd = spanEnd;

    std::uint32_t pairId = 0;
    if (under != 0) {
        AddInterval(0, under, 0, 0, pairId);
    }
    if (Aborted()) {
        return ERR_INTERRUPTED;
    }
    if (spanStart < spanEnd) {
        if (under < spanStart) {
            AddInterval(under, spanStart, 1, 1, pairId);
        }
        if (mPresPar.useHistogram != 0) {
            std::int64_t slot = 6;
            for (std::int64_t i = firstPart; i <= lastPart; ++i) {
                const std::int64_t from = std::max(lowRaw + span * i / 32, spanStart);
                const std::int64_t to = std::min(lowRaw + span * (i + 1) / 32, spanEnd);
                const std::int64_t entry = mPresPar.colorDistr[i];
                AddInterval(from, to, slot, entry == 0 ? slot : slot + entry - 1, pairId);
                slot += entry;
            }
        } else {
            // The body from slot 6 up to slot numColors - 1 (slot 6 alone for a short palette).
            AddInterval(spanStart, spanEnd, 6, std::max<std::int64_t>(6, static_cast<std::int64_t>(mNumColors) - 1),
                        pairId);
        }
        if (spanEnd < over) {
            AddInterval(spanEnd, over, 2, 2, pairId);
        }
    } else {
        mSpanEnd = mSpanStart - 1;  // no span
        const std::int64_t slot = lowRaw < under ? 2 : 1;
        AddInterval(under, over, slot, slot, pairId);
    }
    if (over != kMaxRaw) {
        AddInterval(over, kMaxRaw, 3, 3, pairId);
    }
    if (Aborted()) {
        return ERR_INTERRUPTED;
    }
    for (std::uint32_t j = 0; j < mNumIso; ++j) {
        const ISO_DATA_T& iso = mIsoData[j];
        const std::int64_t low = ClampRaw(iso.low);
        const std::int64_t high = ClampRaw(iso.high);
        // An isotherm whose low limit lies above its high one covers nothing and is left out: its
        // end would come before its start and fail the whole table, blanking every colour for
        // one bad isotherm (the colorizer hands on limits outside its span as they are).
        if (iso.enabled == 0 || low > high) {
            continue;
        }
        InsertNode({NODE_ISO_START, static_cast<std::uint32_t>(low), 0, j, true});
        InsertNode({NODE_ISO_END, static_cast<std::uint32_t>(high), 0, j, true});
    }
    if (Aborted()) {
        return ERR_INTERRUPTED;
    }
    return ERR_OK;
}

unsigned int CColorTable::CollectIsotherms(std::vector<Piece>& pieces) const {
    pieces.clear();
    std::vector<std::int64_t> open(mNumIso, -1);  // index into pieces of the open start
    for (const BOUNDARY_T& node : mBoundaries) {
        if (!node.valid || (node.kind != NODE_ISO_START && node.kind != NODE_ISO_END)) {
            continue;
        }
        if (node.pairId >= mNumIso) {
            return ERR_BAD_DATA;
        }
        std::int64_t& slot = open[node.pairId];
        if (node.kind == NODE_ISO_START) {
            if (slot >= 0) {
                return ERR_BAD_DATA;  // a start without its end
            }
            slot = static_cast<std::int64_t>(pieces.size());
            pieces.push_back({node.position, node.position, node.value, node.value, node.pairId});
        } else {
            if (slot < 0) {
                return ERR_BAD_DATA;  // an end while the isotherm is not open
            }
            pieces[static_cast<std::size_t>(slot)].end = node.position;
            pieces[static_cast<std::size_t>(slot)].endValue = node.value;
            slot = -1;
        }
    }
    for (std::int64_t slot : open) {
        if (slot >= 0) {
            return ERR_BAD_DATA;
        }
    }
    return ERR_OK;
}

void CColorTable::ReplaceIsotherms(const std::vector<Piece>& pieces) {
    mBoundaries.remove_if([](const BOUNDARY_T& n) { return n.kind == NODE_ISO_START || n.kind == NODE_ISO_END; });
    for (const Piece& p : pieces) {
        InsertNode({NODE_ISO_START, static_cast<std::uint32_t>(p.start), static_cast<std::int32_t>(p.startValue),
                    p.index, true});
        InsertNode({NODE_ISO_END, static_cast<std::uint32_t>(p.end), static_cast<std::int32_t>(p.endValue), p.index,
                    true});
    }
}

unsigned int CColorTable::FixupTransparentIsotherms() {
    std::vector<Piece> pieces;
    const unsigned int status = CollectIsotherms(pieces);
    if (status != ERR_OK) {
        return status;
    }
    const std::int64_t bandLow = std::max<std::int64_t>(static_cast<std::int64_t>(mPresPar.level) - mPresPar.span / 2, 0);
    const std::int64_t bandHigh =
        std::min<std::int64_t>(static_cast<std::int64_t>(mPresPar.level) + mPresPar.span / 2, kMaxRaw);
    auto luminance = [bandLow, bandHigh](std::int64_t p) -> std::int64_t {
        if (p <= bandLow) {
            return kTransparentLow;
        }
        if (p >= bandHigh) {
            return kTransparentHigh;
        }
        return Interpolate(kTransparentLow, kTransparentHigh, bandLow, bandHigh, p);
    };
    std::vector<Piece> fixed;
    bool changed = false;
    for (const Piece& piece : pieces) {
        if (mIsoData[piece.index].colorMode != 1) {
            fixed.push_back(piece);
            continue;
        }
        // Split where the isotherm crosses an edge of the band, so that its luminance follows
        // the band's ramp.
        std::int64_t cuts[4] = {piece.start};
        int n = 1;
        for (std::int64_t edge : {bandLow, bandHigh}) {
            if (piece.start < edge && edge < piece.end && edge > cuts[n - 1]) {
                cuts[n++] = edge;
            }
        }
        cuts[n++] = piece.end;
        for (int i = 0; i + 1 < n; ++i) {
            const Piece part{cuts[i], cuts[i + 1], luminance(cuts[i]), luminance(cuts[i + 1]), piece.index};
            changed = changed || part.start != piece.start || part.end != piece.end ||
                      part.startValue != piece.startValue || part.endValue != piece.endValue;
            fixed.push_back(part);
        }
    }
    if (changed) {
        ReplaceIsotherms(fixed);
    }
    return ERR_OK;
}

unsigned int CColorTable::FixupHiddenTableEntries() {
    std::vector<Piece> pieces;
    const unsigned int status = CollectIsotherms(pieces);
    if (status != ERR_OK) {
        return status;
    }
    bool changed = false;
    // Cut the lower-indexed of each overlapping pair until none overlap; each cut removes an
    // overlap for good, so this ends.
    for (bool again = true; again;) {
        again = false;
        for (std::size_t a = 0; a < pieces.size() && !again; ++a) {
            for (std::size_t b = 0; b < pieces.size() && !again; ++b) {
                const Piece& lower = pieces[a];
                const Piece& upper = pieces[b];
                if (a == b || !(lower.start < upper.end && upper.start < lower.end)) {
                    continue;
                }
                if (lower.index == upper.index) {
                    return ERR_BAD_DATA;
                }
                if (lower.index > upper.index) {
                    continue;
                }
                const Piece cut = lower;
                auto value = [&cut](std::int64_t p) {
                    return Interpolate(cut.startValue, cut.endValue, cut.start, cut.end, p);
                };
                std::vector<Piece> rest;
                if (cut.start < upper.start) {
                    rest.push_back({cut.start, upper.start, cut.startValue, value(upper.start), cut.index});
                }
                if (cut.end > upper.end) {
                    rest.push_back({upper.end, cut.end, value(upper.end), cut.endValue, cut.index});
                }
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(a));
                pieces.insert(pieces.end(), rest.begin(), rest.end());
                again = changed = true;
            }
        }
    }
    if (changed) {
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const Piece& x, const Piece& y) { return x.start < y.start; });
        ReplaceIsotherms(pieces);
    }
    return ERR_OK;
}

YCBCR_T CColorTable::ToColorSpace(const YCBCR_T& color) const {
    if (mColorSpace == COLOR_SPACE_YCBCR_STUDIO) {
        return color;
    }
    YCBCR_T out = color;
    if (mColorSpace == COLOR_SPACE_YCBCR_FULL) {
        ConvertYCBCRtoYCBCR(&color, &out, COLOR_SPACE_YCBCR_STUDIO, COLOR_SPACE_YCBCR_FULL);
        return out;
    }
    RGB_T rgb{};
    ConvertYCBCRtoRGB(&color, &rgb, COLOR_SPACE_YCBCR_STUDIO);
    return YCBCR_T{rgb.R, rgb.G, rgb.B};
}

unsigned int CColorTable::ConvertTableListToArray(bool flag) {
    const bool lut = mTableType == TABLE_TYPE_LUT;
    const std::int64_t step = std::int64_t{1} << mLutShift;
    const std::size_t slots = 6 + static_cast<std::size_t>(mNumColors);
    std::vector<YCBCR_T> converted(slots);
    for (std::size_t s = 0; s < slots; ++s) {
        converted[s] = ToColorSpace(mColors[s]);
    }
    std::vector<Piece> pieces;
    unsigned int status = CollectIsotherms(pieces);
    if (status != ERR_OK) {
        return status;
    }
    bool paletteLuma = false;
    for (const Piece& p : pieces) {
        paletteLuma = paletteLuma || mIsoData[p.index].colorMode == 2;
    }
    // The palette slot of every entry, for isotherms that show the palette's luminance.
    std::vector<std::uint16_t> slotOf(paletteLuma && lut ? mLut.size() : 0, 0);

    std::uint32_t entries = 0;
    auto addEntry = [&](std::int64_t first, std::int64_t last, std::uint16_t startValue, std::uint16_t endValue,
                        std::uint8_t byte1, std::uint8_t byte2) -> bool {
        if (entries >= mTableSize) {
            return false;
        }
        std::uint8_t* at = mIntervals.data() + kIntervalHeaderSize + std::size_t{kIntervalEntrySize} * entries++;
        PutWord(at, static_cast<std::uint16_t>(first));
        PutWord(at + 2, static_cast<std::uint16_t>(last));
        PutWord(at + 4, startValue);
        PutWord(at + 6, endValue);
        at[8] = byte1;
        at[9] = byte2;
        return true;
    };

    // The palette intervals of an interval list, for isotherms that show the palette's luminance.
    struct PaletteRun {
        std::int64_t start, end, startSlot, endSlot;
    };
    std::vector<PaletteRun> runs;

    // The palette intervals, each written when its end is reached.
    std::vector<std::int64_t> openStart;
    std::vector<std::int32_t> openSlot;
    for (const BOUNDARY_T& node : mBoundaries) {
        if (!node.valid) {
            continue;
        }
        if (node.kind > NODE_ISO_END) {
            return ERR_UNSUPPORTED;
        }
        if (node.kind == NODE_ISO_START || node.kind == NODE_ISO_END) {
            continue;
        }
        if (node.pairId >= openStart.size()) {
            openStart.resize(node.pairId + 1, -1);
            openSlot.resize(node.pairId + 1, 0);
        }
        if (node.kind == NODE_START) {
            openStart[node.pairId] = node.position;
            openSlot[node.pairId] = node.value;
            continue;
        }
        const std::int64_t start = openStart[node.pairId];
        if (start < 0) {
            return ERR_BAD_DATA;  // an end without its start
        }
        openStart[node.pairId] = -1;
        const std::int64_t end = node.position;
        const std::int64_t startSlot = ClampSlot(openSlot[node.pairId]);
        const std::int64_t endSlot = ClampSlot(node.value);
        if (lut) {
            const std::int64_t last = start + (end - start) / step * step;  // the last raw value written
            if (startSlot == endSlot && slotOf.empty()) {
                std::fill(mLut.begin() + (start >> mLutShift), mLut.begin() + (last >> mLutShift) + 1,
                          converted[static_cast<std::size_t>(startSlot)]);
                continue;
            }
            const double rate = end == start ? 0.0 : static_cast<double>(endSlot - startSlot) / static_cast<double>(end - start);
            // The slot of the k-th written value start + k * step (entry (start >> shift) + k).
            const auto slotAt = [&](std::int64_t k) {
                return ClampSlot(static_cast<std::int64_t>(static_cast<double>(startSlot) +
                                                           rate * static_cast<double>(k * step)));
            };
            // Rounding, truncation and clamping keep the slot monotonic in k, so every slot
            // covers one run of entries: each run is found by a binary search for its last
            // entry and filled whole, with the same slots as an evaluation per entry.
            const std::int64_t lastK = end < start ? -1 : (end - start) / step;
            const auto firstEntry = static_cast<std::size_t>(start >> mLutShift);
            for (std::int64_t k = 0; k <= lastK;) {
                const std::int32_t slot = slotAt(k);
                std::int64_t low = k;  // slotAt(low) == slot
                std::int64_t high = lastK + 1;  // past the run
                while (high - low > 1) {
                    const std::int64_t middle = low + (high - low) / 2;
                    (slotAt(middle) == slot ? low : high) = middle;
                }
                const std::size_t from = firstEntry + static_cast<std::size_t>(k);
                const std::size_t to = firstEntry + static_cast<std::size_t>(low) + 1;
                std::fill(mLut.begin() + from, mLut.begin() + to, converted[static_cast<std::size_t>(slot)]);
                if (!slotOf.empty()) {
                    std::fill(slotOf.begin() + from, slotOf.begin() + to, static_cast<std::uint16_t>(slot));
                }
                k = low + 1;
            }
        } else {
            std::uint16_t startWord = static_cast<std::uint16_t>(startSlot);
            if (mSpanStart <= mSpanEnd && start == mSpanStart && startSlot >= 6) {
                startWord |= kIntervalSpanStart;
            }
            if (mSpanStart <= mSpanEnd && end == mSpanEnd && endSlot >= 6) {
                startWord |= kIntervalSpanEnd;
            }
            if (!addEntry(start, end, startWord, static_cast<std::uint16_t>(endSlot), 0x80, 0x80)) {
                return ERR_OUT_OF_RANGE;
            }
            if (paletteLuma) {
                runs.push_back({start, end, startSlot, endSlot});
            }
        }
    }
    for (std::int64_t start : openStart) {
        if (start >= 0) {
            return ERR_BAD_DATA;  // a start without its end
        }
    }

    // The isotherms over the palette, lower indexes first so that a higher one owns a shared
    // boundary value.
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&pieces](std::size_t x, std::size_t y) { return pieces[x].index < pieces[y].index; });
    // The luminance each gradient isotherm runs to: the next gradient isotherm's in the list,
    // else 16 or 235 by the direction of the last gradient found.
    std::vector<std::int64_t> gradientTo(pieces.size(), kGradientFalling);
    bool rising = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ISO_DATA_T& iso = mIsoData[pieces[i].index];
        if (iso.colorMode != 3) {
            continue;
        }
        std::size_t next = i + 1;
        while (next < pieces.size() &&
               (mIsoData[pieces[next].index].colorMode != 3 || pieces[next].index == pieces[i].index)) {
            ++next;
        }
        if (next < pieces.size()) {
            const std::int64_t to = mIsoData[pieces[next].index].Y;
            if (to != iso.Y) {
                rising = to > iso.Y;
            }
            gradientTo[i] = to;
        } else {
            gradientTo[i] = rising ? kGradientRising : kGradientFalling;
        }
    }
    auto paletteY = [&](std::int64_t r) -> std::int64_t {
        if (!lut) {
            // The slot the palette interval holding r gives it (the later one on a shared boundary).
            for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
                if (r >= run->start && r <= run->end) {
                    const double rate = run->end == run->start ? 0.0
                                                               : static_cast<double>(run->endSlot - run->startSlot) /
                                                                     static_cast<double>(run->end - run->start);
                    return mColors[ClampSlot(static_cast<std::int64_t>(static_cast<double>(run->startSlot) +
                                                                       rate * static_cast<double>(r - run->start)))]
                        .Y;
                }
            }
            return mColors[0].Y;
        }
        if (slotOf.empty()) {
            return mColors[0].Y;
        }
        return mColors[slotOf[static_cast<std::size_t>(r >> mLutShift)]].Y;
    };
    for (std::size_t i : order) {
        const Piece& p = pieces[i];
        const ISO_DATA_T& iso = mIsoData[p.index];
        auto lumaAt = [&](std::int64_t r) -> std::int64_t {
            switch (iso.colorMode) {
                case 0:
                    return iso.Y;
                case 1:
                    return Interpolate(p.startValue, p.endValue, p.start, p.end, r);
                case 2:
                    return paletteY(r);
                case 3:
                    return Interpolate(iso.Y, gradientTo[i], p.start, p.end, r);
                default:
                    return iso.Y;
            }
        };
        if (lut && iso.colorMode == 0) {
            const std::int64_t last = p.start + (p.end - p.start) / step * step;
            std::fill(mLut.begin() + (p.start >> mLutShift), mLut.begin() + (last >> mLutShift) + 1,
                      ToColorSpace(YCBCR_T{iso.Y, iso.Cb, iso.Cr}));
        } else if (lut) {
            for (std::int64_t r = p.start; r <= p.end; r += step) {
                const YCBCR_T color{static_cast<std::uint8_t>(std::clamp<std::int64_t>(lumaAt(r), 0, 255)), iso.Cb,
                                    iso.Cr};
                mLut[static_cast<std::size_t>(r >> mLutShift)] = ToColorSpace(color);
            }
        } else {
            const auto startY = static_cast<std::uint16_t>(std::clamp<std::int64_t>(lumaAt(p.start), 0, 255));
            const auto endY = static_cast<std::uint16_t>(std::clamp<std::int64_t>(lumaAt(p.end), 0, 255));
            if (!addEntry(p.start, p.end, static_cast<std::uint16_t>(startY | kIntervalIsotherm), endY, iso.Cr,
                          iso.Cb)) {
                return ERR_OUT_OF_RANGE;
            }
        }
    }
    if (!lut) {
        PutWord(mIntervals.data(), 256);
        PutWord(mIntervals.data() + 2, static_cast<std::uint16_t>(entries));
        PutWord(mIntervals.data() + 4, 0);
        PutWord(mIntervals.data() + 6, flag ? 1 : 0);
    }
    return ERR_OK;
}

unsigned int CColorTable::Create(CREATE_TYPE_T createType, bool flag) {
    if (mColors == nullptr || mNumColors == 0) {
        return ERR_BAD_DATA;
    }
    if (mLut.empty() && mIntervals.empty()) {
        return ERR_WRONG_STATE;  // not initialised
    }
    unsigned int status = ERR_OK;
    if (createType == CREATE_NEW) {
        status = BuildBoundaries();
        if (status != ERR_OK) {
            return status;
        }
    } else {
        mSpanEnd = mSpanStart - 1;  // a reused list is written without a span
    }
    status = FixupTransparentIsotherms();
    if (status != ERR_OK) {
        return status;
    }
    if (Aborted()) {
        return ERR_INTERRUPTED;
    }
    status = FixupHiddenTableEntries();
    if (status != ERR_OK) {
        return status;
    }
    if (Aborted()) {
        return ERR_INTERRUPTED;
    }
    return ConvertTableListToArray(flag);
}

unsigned int CColorTable::GetTableSize() const {
    if (mTableType == TABLE_TYPE_LUT) {
        return 65536;
    }
    return kIntervalEntrySize * mTableSize + kIntervalHeaderSize;
}

YCBCR_T* CColorTable::ProcessPalColors(const PALETTE_DATA_T* palette, const YCBCR_T* body) {
    if (palette == nullptr) {
        return nullptr;
    }
    const std::uint32_t n = body != nullptr ? palette->noOfColors : 0;
    std::unique_ptr<YCBCR_T[]> slots(new YCBCR_T[6 + n]);
    // The record keeps its colours as Y, Cr, Cb.
    auto fromRecord = [](const std::uint8_t* yCrCb) { return YCBCR_T{yCrCb[0], yCrCb[2], yCrCb[1]}; };
    const bool extremes = palette->useExtremes != 0 || n == 0;
    YCBCR_T below = extremes ? fromRecord(&palette->belowSpanColorY) : body[0];
    YCBCR_T above = extremes ? fromRecord(&palette->aboveSpanColorY) : body[n - 1];
    if (palette->reversed != 0) {
        std::swap(below, above);
        for (std::uint32_t i = 0; i < n; ++i) {
            slots[6 + i] = body[n - 1 - i];
        }
    } else if (n > 0) {
        std::memcpy(&slots[6], body, sizeof(YCBCR_T) * n);
    }
    slots[1] = below;
    slots[2] = above;
    slots[3] = (palette->useUnderOverflow & 2) != 0 ? fromRecord(&palette->overflowColorY) : above;
    slots[0] = (palette->useUnderOverflow & 1) != 0 ? fromRecord(&palette->underflowColorY) : below;
    slots[4] = fromRecord(&palette->isotherm1ColorY);
    slots[5] = fromRecord(&palette->isotherm2ColorY);
    return slots.release();  // the caller's, freed with delete[]
}
