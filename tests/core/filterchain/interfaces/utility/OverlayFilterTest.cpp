/*
 * Checks that the overlay filter keeps its settings for spots, rectangles, lines, ellipses and
 * circles apart, each looked up by an integer id. A single test fills one filter through the
 * setters and reads it back, both for ids that were set and for ids that were not. The dirty flag
 * is cleared before the first setter and read after the last one, so the closing check covers them
 * all.
 */
#include "core/filterchain/interfaces/utility/OverlayFilter.h"

#include <gtest/gtest.h>

#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain {
namespace {

using OverlayDouble = test::InterfaceDouble<OverlayFilter>;
using TOT = TemperatureOutputType;
constexpr Rgb white{255, 255, 255};

TEST(OverlayFilterSettings, EachKindKeepsItsOwnEntriesWithDefaultsForTheRest) {
    OverlayDouble filter(DeviceType::cpu, PixelType::u8c3);
    filter.setDirty(false);

    // Id 5 goes to a spot and to a rectangle. With one table for both kinds, {4, 5, 6} would
    // replace {1, 2, 3} and the spot would read back wrong.
    filter.setSpotColor(5, {1, 2, 3});
    filter.setRectangleColor(5, {4, 5, 6});
    filter.setLineColor(1, {7, 8, 9});
    filter.setEllipseColor(2, {10, 11, 12});
    filter.setCircleColor(3, {13, 14, 15});
    filter.setCircleColor(3, {16, 17, 18});
    EXPECT_EQ(filter.getSpotColor(5), (Rgb{1, 2, 3}));
    EXPECT_EQ(filter.getSpotColor(6), white);
    EXPECT_EQ(filter.getRectangleColor(5), (Rgb{4, 5, 6}));
    EXPECT_EQ(filter.getRectangleColor(1), white);
    EXPECT_EQ(filter.getLineColor(1), (Rgb{7, 8, 9}));
    EXPECT_EQ(filter.getEllipseColor(2), (Rgb{10, 11, 12}));
    EXPECT_EQ(filter.getEllipseColor(5), white);
    EXPECT_EQ(filter.getCircleColor(3), (Rgb{16, 17, 18})) << "replaced";
    EXPECT_EQ(filter.getCircleColor(-1), white);

    filter.setRectangleEnabled(3, false);
    filter.setSpotEnabled(3, false);
    filter.setLineEnabled(4, false);
    filter.setEllipseEnabled(4, false);
    filter.setCircleEnabled(4, false);
    // Id 4 is switched off and on again, so the later write has to win here as well.
    filter.setCircleEnabled(4, true);
    EXPECT_FALSE(filter.getRectangleEnabled(3));
    EXPECT_TRUE(filter.getRectangleEnabled(4));
    EXPECT_FALSE(filter.getSpotEnabled(3));
    EXPECT_TRUE(filter.getSpotEnabled(4));
    EXPECT_FALSE(filter.getLineEnabled(4));
    EXPECT_FALSE(filter.getEllipseEnabled(4));
    EXPECT_TRUE(filter.getEllipseEnabled(3));
    EXPECT_TRUE(filter.getCircleEnabled(4));
    EXPECT_TRUE(filter.getCircleEnabled(8));

    filter.setRectangleOutputType(1, TOT::max);
    filter.setLineOutputType(1, TOT::min);
    filter.setEllipseOutputType(2, TOT::min);
    filter.setCircleOutputType(2, static_cast<TOT>(7));
    EXPECT_EQ(filter.getRectangleOutputType(1), TOT::max);
    EXPECT_EQ(filter.getRectangleOutputType(2), TOT::avg);
    EXPECT_EQ(filter.getLineOutputType(1), TOT::min);
    EXPECT_EQ(filter.getEllipseOutputType(2), TOT::min);
    EXPECT_EQ(filter.getEllipseOutputType(1), TOT::avg);
    EXPECT_EQ(filter.getCircleOutputType(2), static_cast<TOT>(7)) << "stored as given";
    EXPECT_EQ(filter.getCircleOutputType(1), TOT::avg);

    EXPECT_FALSE(filter.isDirty()) << "per-measurement settings are no parameters";
    EXPECT_EQ(filter.getParameterCount(), 10);
}

}  // namespace
}  // namespace quarn::filterChain
