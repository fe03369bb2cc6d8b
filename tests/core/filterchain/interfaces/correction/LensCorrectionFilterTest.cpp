// The lens-correction interface's own pins and parameter table, and the rule that a map
// matches its geometry.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/image/DetectorMap.h"
#include "legacy/platform/CMap.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "tests/core/filterchain/interfaces/CorrectionDoubles.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

using quarn::testing::thrownMessage;

using test::LensCorrectionDouble;

// A 160 × 120 map of distinct values, rows one after another.
std::vector<std::uint16_t> lensCorrectionMap() {
    std::vector<std::uint16_t> map(160 * 120);
    // The values do not repeat: 7919 is odd and the 19200 indexes stay below 65536, so the cut to
    // 16 bits maps no two of them to the same number. For example, i = 9 gives 71271, which is
    // stored as 5735. A shifted or swapped value therefore shows up in a comparison.
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 7919u);
    return map;
}

// Gives the values as bytes in the machine's own order, the form in which the "lcfMap" parameter
// takes them. The full map of 19200 values becomes 38400 bytes, copied so that the result does not
// depend on the source vector.
std::vector<char> lcfMapBytes(std::vector<std::uint16_t> const& map) {
    auto const* bytes = reinterpret_cast<char const*>(map.data());
    return std::vector<char>(bytes, bytes + map.size() * sizeof(std::uint16_t));
}

TEST(LensCorrectionFilter, AnswersFromItsOwnTableWithTheFrameworksTexts) {
    LensCorrectionDouble filter;
    Parameter parameter;
    // These are the nearest indexes outside the table on either side, as the valid ones run from 0
    // to 3.
    for (int index : {4, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(thrownMessage<std::out_of_range>([&] { filter.getParameter(index, parameter); }),
                  "Parameter index is out of range, must be within: [0, 4)");
    }
    // A null name is reported as an empty one and is kept apart from a name that is merely
    // unknown.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { filter.getParameter(nullptr, parameter); }),
              "Parameter name is empty");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { filter.getParameter("lcfOffset", parameter); }),
              "Unsupported parameter name: lcfOffset");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { filter.setParameter(Parameter("lcfOffset", 1)); }),
              "Unsupported parameter name: lcfOffset");
    // The registry holds nothing: the table answers alone.
    EXPECT_EQ(filter.getParameterRegistry().getCount(), 0);
}

TEST(LensCorrectionFilter, AnswersPinQueriesFromItsMembers) {
    LensCorrectionDouble filter;
    EXPECT_EQ(filter.getPin("input"), filter.getInputPin());
    EXPECT_EQ(filter.getPin("output"), filter.getOutputPin());
    // Pin names are matched with regard to case.
    EXPECT_EQ(filter.getPin("Output"), nullptr);
    // The cast selects the lookup by name; a null name finds no pin and does not throw, unlike the
    // parameter lookup above.
    EXPECT_EQ(filter.getPin(static_cast<char const*>(nullptr)), nullptr);
    EXPECT_EQ(filter.getPin(2), nullptr);
    EXPECT_EQ(filter.getPin(-1), nullptr);
    // The const reference requires that pins can also be looked up on a filter that may not be
    // changed, with the same pins as answer.
    LensCorrectionFilter const& constant = filter;
    EXPECT_EQ(constant.getPin(1), filter.getOutputPin());
    EXPECT_EQ(constant.getPin("input"), filter.getInputPin());
}

TEST(LensCorrectionFilter, HoldsNoMapUntilOneIsSet) {
    LensCorrectionDouble filter;
    // Reading by name throws while no map is held, whereas getLcfMap() answers null in that state.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { (void)filter.getParameter("lcfMap"); }),
              "The lcf map doesn't exist");
}

TEST(LensCorrectionFilter, MapParameterNeedsTheGeometryFirst) {
    struct Row {
        char const* name;
        int width;
        int height;
    };
    // Each row leaves just one dimension at zero, so one missing dimension must be enough for a
    // refusal.
    Row const rows[] = {{"no height", 160, 0}, {"no width", 0, 120}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        LensCorrectionDouble filter;
        filter.setParameter(Parameter("lcfWidth", row.width));
        filter.setParameter(Parameter("lcfHeight", row.height));
        filter.setParameter(Parameter("nbrFractionBits", static_cast<unsigned char>(13)));
        // Writing the geometry may mark the filter dirty, so the flag is cleared here and can
        // afterwards be raised only by the map write.
        filter.setDirty(false);
        // This is a runtime_error because the calls came in the wrong order. A map that does not
        // fit its geometry gives an invalid_argument instead.
        EXPECT_EQ(thrownMessage<std::runtime_error>(
                      [&] { filter.setParameter(Parameter("lcfMap", lcfMapBytes(lensCorrectionMap()))); }),
                  "lcfWidth, lcfHeight, and nbrFractionBits must have been set prior to this");
        EXPECT_EQ(filter.mapWrites, 0);
        EXPECT_FALSE(filter.isDirty());
    }
    // A detector map with nothing loaded has no values and no size.
    LensCorrectionDouble filter;
    // This setter takes the size from the detector map itself, so no geometry has to be set before
    // it, and an empty map is refused as a bad argument.
    image::DetectorMap const empty;
    EXPECT_THROW(filter.setLcfMap(empty), std::invalid_argument);
    EXPECT_EQ(filter.mapWrites, 0);
}

TEST(LensCorrectionFilter, MapParameterMustHoldExactlyTheGeometrysBytes) {
    struct Row {
        char const* name;
        int width;
        int height;
        Parameter map;
        char const* message;
    };
    // The full map has 160 × 120 values of 2 bytes, which is 38400 bytes. The rows vary either the
    // data or the geometry: one value less gives 38398 bytes, and one line less in the geometry
    // expects 160 × 119 × 2 = 38080.
    std::vector<char> const full = lcfMapBytes(lensCorrectionMap());
    // A dimension of zero counts as not set, but a negative one passes that check and is refused
    // with its own text. In the huge geometry, 65536 × 65536 is 2 to the power of 32, which would
    // wrap to 0 in 32 bits.
    Row const rows[] = {
        {"one value short", 160, 120, Parameter("lcfMap", std::vector<char>(full.begin(), full.end() - 2)),
         "lcfMap holds 38398 bytes, expected 38400"},
        {"one value more", 160, 119, Parameter("lcfMap", full), "lcfMap holds 38400 bytes, expected 38080"},
        {"a number", 160, 120, Parameter("lcfMap", 7), "lcfMap holds 4 bytes, expected 38400"},
        {"no value", 160, 120, Parameter::fromVariant("lcfMap", {}), "lcfMap holds 0 bytes, expected 38400"},
        // The expected size is computed in 64 bits.
        {"a huge geometry", 65536, 65536, Parameter("lcfMap", full),
         "lcfMap holds 38400 bytes, expected 8589934592"},
        {"a negative width", -160, 120, Parameter("lcfMap", full),
         "The lcf map must be at least 1 x 1 values, not -160 x 120"},
        {"a negative height", 160, -1, Parameter("lcfMap", full),
         "The lcf map must be at least 1 x 1 values, not 160 x -1"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        LensCorrectionDouble filter;
        // The fraction bits are left at their starting value here, and the size check is reached
        // all the same.
        filter.setParameter(Parameter("lcfWidth", row.width));
        filter.setParameter(Parameter("lcfHeight", row.height));
        filter.setDirty(false);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { filter.setParameter(row.map); }), row.message);
        // The size is checked before anything is stored: no map write is counted, the filter stays
        // unmarked and no map is held afterwards.
        EXPECT_EQ(filter.mapWrites, 0);
        EXPECT_FALSE(filter.isDirty());
        EXPECT_EQ(filter.getLcfMap(), nullptr);
    }
}

TEST(LensCorrectionFilter, RawMapRefusesNullAndEmptyGeometry) {
    std::vector<std::uint16_t> const map = lensCorrectionMap();
    struct Row {
        char const* name;
        std::uint16_t const* map;
        int width;
        int height;
    };
    Row const rows[] = {{"null map", nullptr, 160, 120},
                        {"no width", map.data(), 0, 120},
                        {"negative height", map.data(), 160, -120}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        LensCorrectionDouble filter;
        // This geometry differs from that of every row, so a setter that stored the new size
        // before checking its arguments would be caught below.
        filter.setParameter(Parameter("lcfWidth", 8));
        filter.setParameter(Parameter("lcfHeight", 6));
        filter.setDirty(false);
        EXPECT_THROW(filter.setLcfMap(row.map, row.width, row.height, 13), std::invalid_argument);
        EXPECT_EQ(filter.getLcfWidth(), 8);
        EXPECT_EQ(filter.getLcfHeight(), 6);
        EXPECT_EQ(filter.mapWrites, 0);
        EXPECT_FALSE(filter.isDirty());
    }
}

TEST(LensCorrectionFilter, MapReadsBackByteForByteWhicheverWayItWasSet) {
    std::vector<std::uint16_t> const map = lensCorrectionMap();
    std::vector<char> const bytes = lcfMapBytes(map);

    LensCorrectionDouble raw;
    raw.setDirty(false);
    // The raw setter takes map, geometry and fraction bits in one call, so nothing needs to be set
    // beforehand.
    raw.setLcfMap(map.data(), 160, 120, 13);
    EXPECT_TRUE(raw.isDirty());

    LensCorrectionDouble byName;
    // By name the order counts: the geometry goes in before the map, because the map's size is
    // checked against it.
    byName.setParameter(Parameter("lcfWidth", 160));
    byName.setParameter(Parameter("lcfHeight", 120));
    byName.setParameter(Parameter("nbrFractionBits", static_cast<unsigned char>(13)));
    byName.setDirty(false);
    byName.setParameter(Parameter("lcfMap", bytes));
    EXPECT_TRUE(byName.isDirty());

    // A detector map read from a map file of the same values.
    VREX::CVrexRect rect;
    // The corners are inclusive, so 0 to 159 and 0 to 119 describe 160 × 120 values.
    rect.Set(0, 0, 159, 119);
    VREX::CMap file(VREX::CMap::MAP_TYPE_T{7}, rect, 13);
    for (int y = 0; y < 120; ++y) {
        // The source is read row by row: x = 5, y = 2 takes element 2 × 160 + 5 = 325.
        for (int x = 0; x < 160; ++x) ASSERT_EQ(file.Set(x, y, map[static_cast<std::size_t>(y * 160 + x)]), ERR_OK);
    }
    char* fileBytes = nullptr;
    unsigned fileLength = 0;
    ASSERT_EQ(file.Write(&fileBytes, fileLength), ERR_OK);
    // The buffer filled in by Write belongs to the caller. Holding it here frees it with delete[]
    // even if a later assertion leaves the test early.
    std::unique_ptr<char[]> const ownedFile(fileBytes);
    image::DetectorMap detectorMap;
    ASSERT_TRUE(detectorMap.load(fileBytes, fileLength));
    LensCorrectionDouble fromDetector;
    fromDetector.setDirty(false);
    fromDetector.setLcfMap(detectorMap);
    EXPECT_TRUE(fromDetector.isDirty());

    for (LensCorrectionDouble* filter : {&raw, &byName, &fromDetector}) {
        SCOPED_TRACE(filter == &raw ? "raw" : filter == &byName ? "by name" : "detector map");
        // Each way stores the map exactly once; the separate geometry writes of the named way do
        // not count as map writes.
        EXPECT_EQ(filter->mapWrites, 1);
        EXPECT_EQ(filter->getParameter("lcfWidth").getAsInteger(), 160);
        EXPECT_EQ(filter->getParameter("lcfHeight").getAsInteger(), 120);
        EXPECT_EQ(filter->getParameter("nbrFractionBits").getAsVariant(),
                  ParameterValue(static_cast<unsigned char>(13)));
        // Index 3 is the last entry of the table, so this also checks the map's place in it.
        Parameter const read = filter->getParameter(3);
        EXPECT_STREQ(read.getName(), "lcfMap");
        // The sizes must agree before memcmp runs, or it could read beyond the shorter block.
        ASSERT_EQ(read.getSize(), static_cast<int>(bytes.size()));
        EXPECT_EQ(std::memcmp(read.getAsPointer(), bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
}  // namespace quarn::filterChain
