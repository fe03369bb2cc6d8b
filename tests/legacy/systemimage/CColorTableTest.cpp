/*
 * Checks how a colour table assigns palette slots to the raw values 0 to 65535, both as a full
 * lookup table and as a list of intervals. Scene feeds the table a slot array whose colours encode
 * their own index, and slotOf reads that index back out of the finished table. expectedSlot
 * computes the same answer from level, span and the under- and overflow counts, independently of
 * the table's own list. A table goes through Init and then Create, which lays isotherms over the
 * palette intervals. The last test covers how a palette record becomes a slot array.
 */
#include "legacy/systemimage/CColorTable.h"

#include <cstring>
#include <forward_list>
#include <memory>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

// The boundary list is a singly linked list that the table owns.
static_assert(std::is_same_v<decltype(std::declval<const CColorTable&>().GetBoundaries()),
                             const std::forward_list<CColorTable::BOUNDARY_T>&>);

using Iso = CColorTable::ISO_DATA_T;
// Marks colours that come from the slot array. The isotherms below use other Cr values, so slotOf
// can tell the two apart.
constexpr std::uint8_t kSlotCr = 77;

// Slot arrays whose colours name their slot: Y the low byte, Cb the high byte, Cr 77.
std::unique_ptr<YCBCR_T[]> codedSlots(unsigned int numColors) {
    // Six fixed slots come before the palette body: 0 underflow, 1 below the span, 2 above the
    // span, 3 overflow, 4 and 5 the isotherm colours. The first body colour is therefore slot 6,
    // and with 224 colours the last is slot 229.
    std::unique_ptr<YCBCR_T[]> slots(new YCBCR_T[6 + numColors]);
    for (unsigned int s = 0; s < 6 + numColors; ++s) {
        slots[s] = {static_cast<std::uint8_t>(s & 0xFF), static_cast<std::uint8_t>(s >> 8), kSlotCr};
    }
    return slots;
}

// Reverses codedSlots: Y 229 and Cb 0 give 229 + 256 * 0 = 229. A colour with another Cr, such as
// that of an isotherm, gives -1.
int slotOf(const YCBCR_T& c) {
    return c.Cr == kSlotCr ? c.Y + 256 * c.Cb : -1;
}

// Owns the parameter blocks and slots whose addresses go to Init. The tests declare the Scene
// before the table, so it is destroyed after it. Changing numColors later does not resize the 224
// slots.
struct Scene {
    ADJUST_PAR_T adjust{};
    PRES_PAR_T pres{};
    unsigned int numColors = 224;
    std::unique_ptr<YCBCR_T[]> slots = codedSlots(224);

    Scene(int level, int span, std::uint16_t under, std::uint16_t over) {
        adjust.ipixUnderflow = under;
        adjust.ipixOverflow = over;
        pres.level = level;
        pres.span = span;
    }
    // Returns the result of Create, so a test can expect a failure there. Init is checked inside
    // and has to succeed.
    unsigned int build(CColorTable& table, unsigned int shift = 0, const Iso* iso = nullptr, unsigned int numIso = 0,
                       COLOR_SPACE_T space = COLOR_SPACE_YCBCR_STUDIO, HANDLE abort = CColorTable::kNoEvent) {
        EXPECT_EQ(table.Init(CColorTable::TABLE_TYPE_LUT, shift, &adjust, &pres, slots.get(), numColors, iso, numIso,
                             space, abort),
                  ERR_OK);
        return table.Create(CColorTable::CREATE_NEW, false);
    }
};

// The slot the table should show at a raw value for a span without histogram, by the interval
// rule written out: the later interval wins a shared boundary.
int expectedSlot(long long r, long long level, long long span, long long under, long long over, int numColors) {
    // 64-bit arithmetic keeps a level of 2147483647 plus half a span exact. The division
    // truncates, so a span of 1 has a half of 0 and covers nothing. A span of -300 at level 5000
    // puts the low end at 5150, above the high end at 4850.
    const long long lowRaw = level - span / 2;
    const long long highRaw = level + span / 2;
    const long long start = std::max(lowRaw, under);
    // An overflow count below the high limit cuts the span there; otherwise the 16-bit maximum of
    // 65535 is the bound.
    const long long end = std::min(highRaw, over < highRaw ? over : 65535);
    int slot = -1;
    // The intervals are tried in ascending order without an early return, so a value on a shared
    // boundary ends up with the later slot. An underflow count of 0 means that there is no
    // underflow interval, as 65535 does for the overflow below.
    if (under != 0 && r <= under) {
        slot = 0;
    }
    if (start < end) {
        if (under < start && r >= under && r <= start) {
            slot = 1;
        }
        if (r >= start && r <= end) {
            // Runs from slot 6 at the start to numColors - 1 at the end. For a span of 900 to 1100
            // and 224 colours, raw 1099 gives 6 + 217 * 199 / 200 = 221.9, cut to 221.
            slot = static_cast<int>(6.0 + static_cast<double>(numColors - 1 - 6) / (end - start) * (r - start));
        }
        if (end < over && r >= end && r <= over) {
            slot = 2;
        }
    } else if (r >= under && r <= over) {
        // No part of the span is left, so everything between the counts takes one slot. A span of
        // 75 to 125 with an underflow count of 1000 gives slot 2, above the span. A span of 59000
        // to 61000 with an overflow count of 50000 gives slot 1, below it.
        slot = lowRaw < under ? 2 : 1;
    }
    if (over != 65535 && r >= over) {
        slot = 3;
    }
    return slot;
}

TEST(ColorTable, EdgeCasesOfTheSpan) {
    struct Case {
        const char* name;
        int level;
        int span;
        std::uint16_t under;
        std::uint16_t over;
    };
    const Case cases[] = {
        {"level 1000, span 200", 1000, 200, 1, 65534},
        {"span below the underflow count", 100, 50, 1000, 65534},
        {"span above the overflow count", 60000, 2000, 1, 50000},
        {"span across both limits", 30000, 80000, 100, 60000},
        {"span 0", 5000, 0, 1, 65535},
        {"span 1", 5000, 1, 0, 65535},
        {"negative span", 5000, -300, 1, 65534},
        {"extreme level", 2147483647, 2147483647, 1, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.level, c.span, c.under, c.over);
        CColorTable table;
        ASSERT_EQ(scene.build(table), ERR_OK);
        ASSERT_EQ(table.GetLutEntries(), 65536u);
        int mismatches = 0;
        for (int r = 0; r < 65536; ++r) {
            const int expected = expectedSlot(r, c.level, c.span, c.under, c.over, 224);
            // Describes the first four mismatches and merely counts the rest, since one wrong
            // boundary could otherwise fill the log with thousands of lines.
            if (slotOf(table.GetLut()[r]) != expected && ++mismatches < 5) {
                ADD_FAILURE() << "raw " << r << ": slot " << slotOf(table.GetLut()[r]) << ", expected " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // The first case as the rule states it.
    Scene scene(1000, 200, 1, 65534);
    CColorTable table;
    ASSERT_EQ(scene.build(table), ERR_OK);
    const YCBCR_T* lut = table.GetLut();
    // Raw 1, 900, 1100 and 65534 are shared boundaries, and each shows the slot of the interval
    // that begins there.
    EXPECT_EQ(slotOf(lut[0]), 0);
    EXPECT_EQ(slotOf(lut[1]), 1);
    EXPECT_EQ(slotOf(lut[899]), 1);
    EXPECT_EQ(slotOf(lut[900]), 6);
    EXPECT_EQ(slotOf(lut[1099]), 6 + 217 * 199 / 200);
    EXPECT_EQ(slotOf(lut[1100]), 2);
    EXPECT_EQ(slotOf(lut[65533]), 2);
    EXPECT_EQ(slotOf(lut[65534]), 3);
    EXPECT_EQ(slotOf(lut[65535]), 3);
}

TEST(ColorTable, ShiftOneHalvesTheTable) {
    // Level 1001 with a half span of 150 gives the limits 851 and 1151. Both are odd, so each
    // falls inside a pair of raw values that share one entry of the halved table.
    Scene scene(1001, 301, 1, 65534);
    CColorTable full;
    CColorTable half;
    ASSERT_EQ(scene.build(full, 0), ERR_OK);
    ASSERT_EQ(scene.build(half, 1), ERR_OK);
    ASSERT_EQ(half.GetLutEntries(), 32768u);
    EXPECT_EQ(half.GetTableSize(), 65536u);
    for (int k = 0; k < 32768; ++k) {
        // Entry k stands for raw 2k and 2k + 1. Where the two differ in colour, either one is
        // accepted.
        const int s = slotOf(half.GetLut()[k]);
        ASSERT_TRUE(s == slotOf(full.GetLut()[2 * k]) || s == slotOf(full.GetLut()[2 * k + 1])) << k;
    }
}

TEST(ColorTable, TheDistributionIsFittedToThePaletteAndSlotsStayInside) {
    Scene scene(30000, 20000, 1, 65534);
    scene.pres.useHistogram = 1;
    for (int i = 0; i < 32; ++i) {
        scene.pres.colorDistr[i] = i < 12 ? 10 : 9;  // 300 colours for 224
    }
    CColorTable table;
    ASSERT_EQ(scene.build(table), ERR_OK);
    const std::uint8_t* d = table.GetPresPar().colorDistr;
    // The input sums to 12 * 10 + 20 * 9 = 300; the fitted counts, read back from the table, must
    // use up the 224 colours exactly.
    EXPECT_EQ(std::accumulate(d, d + 32, 0), 224);
    // Each part of the span runs through its own colours, in order.
    int previous = 6;
    // Stops before 40000, which belongs to the interval above the span and would show slot 2. The
    // bound 229 is 5 + 224, the last slot of the body.
    for (int r = 20000; r < 40000; ++r) {
        const int s = slotOf(table.GetLut()[r]);
        ASSERT_GE(s, previous) << r;
        ASSERT_LE(s, 229) << r;
        previous = s;
    }
    EXPECT_EQ(slotOf(table.GetLut()[20000]), 6);

    // A distribution that stays far over after three passes: the slots never pass 5 + 224.
    const std::uint8_t stubborn[32] = {0, 3, 255, 255, 255, 0,  1, 0, 2, 255, 2, 2,  40, 2,   255, 0,
                                       0, 2, 0,   255, 2,   2, 3, 255, 255, 0, 40, 2, 1, 40, 255, 0};
    std::memcpy(scene.pres.colorDistr, stubborn, 32);
    CColorTable over;
    ASSERT_EQ(scene.build(over), ERR_OK);
    // Confirms that this input does stay above 224 after the fit; otherwise the slot limit below
    // would not be put to the test.
    EXPECT_GT(std::accumulate(over.GetPresPar().colorDistr, over.GetPresPar().colorDistr + 32, 0), 224);
    for (int r = 0; r < 65536; ++r) {
        ASSERT_LE(slotOf(over.GetLut()[r]), 229) << r;
    }
}

TEST(ColorTable, IsothermsPaintOverThePaletteAndTheHigherIndexWins) {
    Scene scene(30000, 20000, 1, 65534);
    // Each isotherm has its own Y, which names it in the checks. The values are the first and last
    // raw value, both included, then after an unused 0 the colour mode, Y, Cb, Cr and the enable
    // flag.
    const Iso iso[] = {
        {2000, 3000, 0, 0, 81, 90, 200, 1},     // solid
        {2500, 2700, 0, 0, 82, 91, 201, 1},     // over the first
        {-50, 100, 0, 0, 83, 92, 202, 1},       // clamped to 0
        {65000, 70000, 0, 0, 84, 93, 203, 1},   // clamped to 65535
        {9000, 8000, 0, 0, 85, 94, 204, 1},     // inverted: covers nothing
        {40000, 41000, 0, 0, 86, 95, 205, 0},   // disabled
    };
    CColorTable table;
    ASSERT_EQ(scene.build(table, 0, iso, 6), ERR_OK);
    const YCBCR_T* lut = table.GetLut();
    auto yAt = [lut](int r) { return lut[r].Y; };
    EXPECT_EQ(slotOf(lut[1999]), 1);
    EXPECT_EQ(yAt(2000), 81);
    EXPECT_EQ(yAt(2499), 81);
    EXPECT_EQ(yAt(2500), 82);
    EXPECT_EQ(yAt(2700), 82);
    // Past the end of the second isotherm the first one shows again, up to its own last value of
    // 3000.
    EXPECT_EQ(yAt(2701), 81);
    EXPECT_EQ(yAt(3000), 81);
    EXPECT_EQ(lut[3000].Cb, 90);
    EXPECT_EQ(lut[3000].Cr, 200);
    EXPECT_EQ(slotOf(lut[3001]), 1);
    EXPECT_EQ(yAt(0), 83);
    EXPECT_EQ(yAt(100), 83);
    EXPECT_EQ(yAt(65535), 84);
    // Neither the inverted nor the disabled isotherm leaves a trace: 8500 keeps slot 1, below the
    // span, and 40500 keeps slot 2, above it.
    EXPECT_EQ(slotOf(lut[8500]), 1);
    EXPECT_EQ(slotOf(lut[40500]), 2);
}

// An isotherm of one signal value builds where palette intervals meet too (its end follows its
// own start), and colours just that value.
TEST(ColorTable, AnIsothermOfOneValueColoursItAlsoAtAPaletteBoundary) {
    Scene scene(30000, 20000, 1, 65534);
    // These are the two ends of the raw range and the scene's shared palette boundaries 1, 20000,
    // 40000 and 65534.
    for (int at : {0, 1, 20000, 40000, 65534, 65535}) {
        SCOPED_TRACE(at);
        const Iso single[] = {{at, at, 0, 0, 87, 96, 206, 1}};
        CColorTable table;
        ASSERT_EQ(scene.build(table, 0, single, 1), ERR_OK);
        const YCBCR_T* lut = table.GetLut();
        EXPECT_EQ(lut[at].Y, 87);
        for (int beside : {at - 1, at + 1}) {
            // Raw 0 has no lower neighbour and 65535 no upper one. The others must keep their
            // palette slot, which shows that the isotherm did not spread.
            if (beside >= 0 && beside <= 65535) {
                EXPECT_EQ(slotOf(lut[beside]), expectedSlot(beside, 30000, 20000, 1, 65534, 224)) << beside;
            }
        }
    }
}

TEST(ColorTable, ColourModesOfIsotherms) {
    // Palette body with Y rising 16 + slot - 6 so that the palette's luminance is known.
    Scene scene(1000, 200, 1, 65534);
    // Mode 1 maps the palette to a luminance of 16 to 127 and takes Cb and Cr from the isotherm.
    // The middle of the span, raw 1000, gives 16 + 111 * 100 / 200 = 71. Values below and above
    // the span get 16 and 127.
    const Iso transparent[] = {{0, 65535, 0, 1, 0, 60, 180, 1}};
    CColorTable t1;
    ASSERT_EQ(scene.build(t1, 0, transparent, 1), ERR_OK);
    EXPECT_EQ(t1.GetLut()[0].Y, 16);
    EXPECT_EQ(t1.GetLut()[900].Y, 16);
    EXPECT_EQ(t1.GetLut()[1000].Y, 16 + 111 * 100 / 200);
    EXPECT_EQ(t1.GetLut()[1100].Y, 127);
    EXPECT_EQ(t1.GetLut()[65535].Y, 127);
    EXPECT_EQ(t1.GetLut()[1000].Cb, 60);
    EXPECT_EQ(t1.GetLut()[1000].Cr, 180);

    // Mode 2 keeps the palette's own Y and replaces Cb and Cr. At raw 1000 the slot is 6 + 217 *
    // 100 / 200 = 114, cut from 114.5, and with these slots that number is also the Y.
    const Iso underneath[] = {{950, 1050, 0, 2, 0, 61, 181, 1}};
    CColorTable t2;
    ASSERT_EQ(scene.build(t2, 0, underneath, 1), ERR_OK);
    for (int r : {950, 1000, 1050}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(t2.GetLut()[r].Y, expectedSlot(r, 1000, 200, 1, 65534, 224) & 0xFF);
        EXPECT_EQ(t2.GetLut()[r].Cb, 61);
    }

    // Two gradients: the first runs to the second's luminance, the last one (rising) to 235.
    const Iso gradients[] = {{2000, 2100, 0, 3, 50, 62, 182, 1}, {3000, 3100, 0, 3, 200, 63, 183, 1}};
    CColorTable t3;
    ASSERT_EQ(scene.build(t3, 0, gradients, 2), ERR_OK);
    EXPECT_EQ(t3.GetLut()[2000].Y, 50);
    // Halfway through the first gradient the luminance is 50 + (200 - 50) * 50 / 100 = 125.
    EXPECT_EQ(t3.GetLut()[2050].Y, 125);
    EXPECT_EQ(t3.GetLut()[2100].Y, 200);
    EXPECT_EQ(t3.GetLut()[3000].Y, 200);
    EXPECT_EQ(t3.GetLut()[3100].Y, 235);
    // The last gradient has no successor to run to, so its direction follows the step before it:
    // after 50 to 200 it rises to 235, after 200 to 50 it falls to 16.
    const Iso falling[] = {{2000, 2100, 0, 3, 200, 62, 182, 1}, {3000, 3100, 0, 3, 50, 63, 183, 1}};
    CColorTable t4;
    ASSERT_EQ(scene.build(t4, 0, falling, 2), ERR_OK);
    EXPECT_EQ(t4.GetLut()[3100].Y, 16);
}

TEST(ColorTable, CreateFailsCleanly) {
    Scene scene(1000, 200, 1, 65534);
    CColorTable table;
    EXPECT_EQ(table.Create(CColorTable::CREATE_NEW, false), ERR_BAD_DATA);  // never initialised: no colours
    // Init accepts zero colours; it is Create that reports the lack of them.
    scene.numColors = 0;
    EXPECT_EQ(scene.build(table), ERR_BAD_DATA);
    ADJUST_PAR_T adjust{};
    PRES_PAR_T pres{};
    // A shift of 17 exceeds the 16 bits of a raw value. This and the null parameter block below
    // are refused by Init already.
    EXPECT_EQ(table.Init(CColorTable::TABLE_TYPE_LUT, 17, &adjust, &pres, scene.slots.get(), 1, nullptr, 0, 0,
                         CColorTable::kNoEvent),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(table.Init(CColorTable::TABLE_TYPE_LUT, 0, nullptr, &pres, scene.slots.get(), 1, nullptr, 0, 0,
                         CColorTable::kNoEvent),
              ERR_BAD_PARAMETER);

    // A signalled abort event stops Create and is reset.
    const HANDLE event = FCreateEvent(nullptr, 1, 1, nullptr);
    scene.numColors = 224;
    CColorTable aborted;
    EXPECT_EQ(scene.build(aborted, 0, nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, event), ERR_INTERRUPTED);
    // The immediate timeout shows that the event is no longer signalled, so the second Create on
    // the same table can run to its end.
    EXPECT_EQ(FWaitForSingleObject(event, 0), VREX::kWaitTimeout);
    EXPECT_EQ(aborted.Create(CColorTable::CREATE_NEW, false), ERR_OK);
    FCloseEvent(event);
    // Only the "no event" handle is left untested; any other, 0 too, is waited on.
    sitest::LogCapture log;
    CColorTable zero;
    EXPECT_EQ(scene.build(zero, 0, nullptr, 0, COLOR_SPACE_YCBCR_STUDIO, 0), ERR_OK);
    // The wait on handle 0 fails and is logged, but the build still succeeds.
    EXPECT_FALSE(sitest::LogCapture::matching({"FWaitForSingleObject", "ERROR_INVALID_HANDLE (0)"}).empty());
}

// In an interval list a palette-luminance isotherm takes the Y the palette gives at its ends.
TEST(ColorTable, IntervalListIsothermTakesThePalettesLuminance) {
    Scene scene(1000, 200, 1, 65534);
    // The isotherm's own Y of 90 must not appear in the entry, since mode 2 takes the luminance
    // from the palette.
    const Iso iso[] = {{950, 1050, 0, 2, 90, 100, 110, 1}};
    CColorTable table;
    ASSERT_EQ(table.Init(CColorTable::TABLE_TYPE_INTERVALS, 8, &scene.adjust, &scene.pres, scene.slots.get(), 224,
                         iso, 1, 0, CColorTable::kNoEvent),
              ERR_OK);
    ASSERT_EQ(table.Create(CColorTable::CREATE_NEW, false), ERR_OK);
    const std::vector<std::uint8_t>& bytes = table.GetIntervals();
    // The words are read with memcpy because a position in a byte vector need not be aligned for a
    // 16-bit type.
    auto word = [&bytes](std::size_t at) {
        std::uint16_t w;
        std::memcpy(&w, &bytes[at], 2);
        return w;
    };
    ASSERT_EQ(word(2), 6);
    // An 8-byte header and ten bytes per entry. The five palette intervals come first, so the
    // isotherm is entry 5, at byte 58.
    const std::size_t at = 8 + 10 * 5;
    EXPECT_EQ(word(at), 950);
    EXPECT_EQ(word(at + 2), 1050);
    // Slots 6..223 over 900..1100: slot 6 + 217 * 50 / 200 = 60 at 950, 6 + 217 * 150 / 200 = 168 at 1050.
    EXPECT_EQ(word(at + 4), 60 | 0x200);
    EXPECT_EQ(word(at + 6), 168);
}

TEST(ColorTable, IntervalListHoldsHeaderAndEntries) {
    Scene scene(1000, 200, 1, 65534);
    const Iso iso[] = {{2000, 2100, 0, 0, 90, 100, 110, 1}};
    CColorTable table;
    // For an interval list the second argument is the number of entries it may hold, not a shift.
    // Eight entries of ten bytes and the header make 88 bytes.
    ASSERT_EQ(table.Init(CColorTable::TABLE_TYPE_INTERVALS, 8, &scene.adjust, &scene.pres, scene.slots.get(), 224,
                         iso, 1, 0, CColorTable::kNoEvent),
              ERR_OK);
    EXPECT_EQ(table.GetTableSize(), 8u * 10 + 8);
    ASSERT_EQ(table.Create(CColorTable::CREATE_NEW, true), ERR_OK);
    const std::vector<std::uint8_t>& bytes = table.GetIntervals();
    auto word = [&bytes](std::size_t at) {
        std::uint16_t w;
        std::memcpy(&w, &bytes[at], 2);
        return w;
    };
    EXPECT_EQ(word(0), 256);
    EXPECT_EQ(word(2), 6);
    EXPECT_EQ(word(4), 0);
    EXPECT_EQ(word(6), 1);
    struct Entry {
        std::uint16_t first, last, start, end;
        std::uint8_t b1, b2;
    };
    // Five palette intervals in raw order, then the isotherm. The span's entry carries the marks
    // 0x400 and 0x800 on its start slot. The isotherm's entry carries 0x200 with its Y in place of
    // a slot, and its last two bytes are Cr 110 and Cb 100, in that order.
    const Entry expected[] = {
        {0, 1, 0, 0, 0x80, 0x80},
        {1, 900, 1, 1, 0x80, 0x80},
        {900, 1100, 6 | 0x400 | 0x800, 223, 0x80, 0x80},
        {1100, 65534, 2, 2, 0x80, 0x80},
        {65534, 65535, 3, 3, 0x80, 0x80},
        {2000, 2100, 90 | 0x200, 90, 110, 100},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const std::size_t at = 8 + 10 * i;
        EXPECT_EQ(word(at), expected[i].first);
        EXPECT_EQ(word(at + 2), expected[i].last);
        EXPECT_EQ(word(at + 4), expected[i].start);
        EXPECT_EQ(word(at + 6), expected[i].end);
        EXPECT_EQ(bytes[at + 8], expected[i].b1);
        EXPECT_EQ(bytes[at + 9], expected[i].b2);
    }
    // The six entries end at byte 68. The two unused ones, up to byte 88, are filled with 0xFF.
    for (std::size_t at = 8 + 60; at < bytes.size(); ++at) {
        EXPECT_EQ(bytes[at], 0xFF);
    }

    // Reusing the list writes the same intervals without a span: no entry carries the marks.
    ASSERT_EQ(table.Create(CColorTable::CREATE_REUSE, true), ERR_OK);
    // bytes refers to the table's own vector, so word reads the rewritten list without fetching it
    // again.
    EXPECT_EQ(word(2), 6);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // 0xC00 is 0x400 | 0x800. Without them the span starts with a plain 6, while the isotherm
        // keeps its 0x200.
        EXPECT_EQ(word(8 + 10 * i + 4), expected[i].start & ~0xC00);
    }

    // Even without an isotherm this scene needs five intervals, and there is room for three.
    CColorTable small;
    ASSERT_EQ(small.Init(CColorTable::TABLE_TYPE_INTERVALS, 3, &scene.adjust, &scene.pres, scene.slots.get(), 224,
                         nullptr, 0, 0, CColorTable::kNoEvent),
              ERR_OK);
    EXPECT_EQ(small.Create(CColorTable::CREATE_NEW, false), ERR_OUT_OF_RANGE);
}

TEST(ColorTable, PaletteColoursBecomeSlots) {
    PALETTE_DATA_T palette{};
    palette.noOfColors = 3;
    palette.aboveSpanColorY = 200;  // Y, Cr, Cb
    palette.aboveSpanColorCr = 10;
    palette.aboveSpanColorCb = 20;
    palette.belowSpanColorY = 30;
    palette.belowSpanColorCr = 40;
    palette.belowSpanColorCb = 50;
    palette.overflowColorY = 60;
    palette.underflowColorY = 70;
    palette.isotherm1ColorY = 80;
    palette.isotherm1ColorCr = 81;
    palette.isotherm1ColorCb = 82;
    palette.isotherm2ColorY = 90;
    // Body colours are given as Y, Cb, Cr, unlike the Y, Cr, Cb of the palette record.
    const YCBCR_T body[3] = {{100, 1, 2}, {110, 3, 4}, {120, 5, 6}};
    struct Case {
        const char* name;
        std::uint8_t useExtremes, reversed, useUnderOverflow;
        std::uint8_t y[9];  // Y of slots 0 to 8
    };
    // Without their own colours, slots 0 and 3 repeat slots 1 and 2. Reversing turns the body
    // round and swaps the two extremes, also when they come from the record: 200 below and 30
    // above. In useUnderOverflow, 1 selects the underflow colour and 2 the overflow colour; the
    // underflow colour stays in slot 0 when reversed.
    const Case cases[] = {
        {"body ends", 0, 0, 0, {100, 100, 120, 120, 80, 90, 100, 110, 120}},
        {"own extremes", 1, 0, 0, {30, 30, 200, 200, 80, 90, 100, 110, 120}},
        {"reversed", 0, 1, 0, {120, 120, 100, 100, 80, 90, 120, 110, 100}},
        {"under- and overflow colours", 0, 0, 3, {70, 100, 120, 60, 80, 90, 100, 110, 120}},
        {"reversed own extremes with underflow", 1, 1, 1, {70, 200, 30, 30, 80, 90, 120, 110, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        palette.useExtremes = c.useExtremes;
        palette.reversed = c.reversed;
        palette.useUnderOverflow = c.useUnderOverflow;
        // The returned array belongs to the caller, so the unique_ptr frees it.
        const std::unique_ptr<YCBCR_T[]> slots(CColorTable::ProcessPalColors(&palette, body));
        for (int s = 0; s < 9; ++s) {
            EXPECT_EQ(slots[s].Y, c.y[s]) << s;
        }
    }
    palette.useExtremes = 1;
    palette.reversed = 0;
    const std::unique_ptr<YCBCR_T[]> slots(CColorTable::ProcessPalColors(&palette, body));
    EXPECT_EQ(slots[2].Cb, 20);  // the record's Y, Cr, Cb become Y, Cb, Cr
    EXPECT_EQ(slots[2].Cr, 10);
    EXPECT_EQ(slots[4].Cb, 82);
    // No body: the record's own extremes.
    palette.noOfColors = 0;
    // With no body there are no end colours to borrow, so 30 and 200 come from the record. Just
    // the fixed slots are read here.
    const std::unique_ptr<YCBCR_T[]> none(CColorTable::ProcessPalColors(&palette, nullptr));
    EXPECT_EQ(none[1].Y, 30);
    EXPECT_EQ(none[2].Y, 200);
    EXPECT_EQ(CColorTable::ProcessPalColors(nullptr, body), nullptr);
}

}  // namespace
