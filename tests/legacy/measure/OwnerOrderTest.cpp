// The order in which both record writers (the measurement functions, the measurement results)
// store functions: a function follows its owner once the owner stands before it in the list,
// whether the owner is stored or not.
#include "legacy/measure/detail/OwnerOrder.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMSpot.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using mtest::MeasuredImage;

CMSpot& SpotOf(MeasuredImage& image, unsigned int id) {
    bool active = false;
    return *image.data->GetMSpot(id, active);
}

bool SpotsOnly(unsigned int type) {
    return type == MFUNC_SPOT;
}

TEST(OwnerFirstOrder, AnOwnerCountsWhereverItStandsInTheListStoredOrNot) {
    MeasuredImage image(32, 24);
    for (unsigned int id = 1; id <= 7; ++id) {
        SpotOf(image, id).SetActive(true);
    }
    SpotOf(image, 7).SetActive(false);
    SpotOf(image, 2).SetOwnerFunc(MFUNC_SPOT, 5);    // later in the list: stored behind it
    SpotOf(image, 3).SetOwnerFunc(MFUNC_SPOT, 7);    // inactive, not stored: still an owner
    SpotOf(image, 4).SetOwnerFunc(MFUNC_BOX, 1);     // of a type these writers leave out
    SpotOf(image, 5).SetOwnerFunc(MFUNC_SPOT, 99);   // not in the list: left out
    SpotOf(image, 6).SetOwnerFunc(MFUNC_SPOT, 6);    // its own owner: left out
    std::vector<std::pair<unsigned int, unsigned int>> stored;
    {
        const sitest::LogCapture log;
        for (const CMeasureFunc* f : measure_detail::OwnerFirstOrder(*image.functions(), &SpotsOnly)) {
            stored.emplace_back(f->FuncType(), f->Id());
        }
        EXPECT_TRUE(sitest::LogCapture::matching({"not stored"}).empty());  // left out silently
    }
    // Spot 2 waits for spot 5, which never comes.
    const std::vector<std::pair<unsigned int, unsigned int>> expected = {{MFUNC_SPOT, 1}, {MFUNC_SPOT, 3},
                                                                          {MFUNC_SPOT, 4}};
    EXPECT_EQ(stored, expected);

    SpotOf(image, 5).SetOwnerFunc(0, 1);
    stored.clear();
    for (const CMeasureFunc* f : measure_detail::OwnerFirstOrder(*image.functions(), &SpotsOnly)) {
        stored.emplace_back(f->FuncType(), f->Id());
    }
    // Without an owner spot 5 is stored in its place; spot 2 follows it once the rest is passed.
    const std::vector<std::pair<unsigned int, unsigned int>> behind = {
        {MFUNC_SPOT, 1}, {MFUNC_SPOT, 5}, {MFUNC_SPOT, 2}, {MFUNC_SPOT, 3}, {MFUNC_SPOT, 4}};
    EXPECT_EQ(stored, behind);
}

}  // namespace
