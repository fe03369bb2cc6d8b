// Threads entering the older image library: per-thread set-up, the shared user list and
// measurement recomputation of several adapters at once.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/systemimage/CSystemImage.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace quarn::formats::alpha {
namespace {

TEST(InitAlphaThread, GivesEveryThreadAFreshContextOfUserZero) {
    initAlphaThread();
    set_user_id(5);
    initAlphaThread();
    EXPECT_EQ(get_user_id(), 0);
    initAlphaThread();
    EXPECT_EQ(get_user_id(), 0);

    // Many threads, several calls each; their contexts are released at thread exit (the leak
    // checker sees any that is not).
    std::atomic<int> userZero{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&userZero] {
            for (int call = 0; call < 3; ++call) {
                initAlphaThread();
                set_user_id(3);
            }
            initAlphaThread();
            if (get_user_id() == 0) ++userZero;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(userZero.load(), 16);
}

TEST(UserListInitializer, AdaptersDestroyedOnTwoThreadsEndTheListOnce) {
    auto first = std::make_unique<SysImg>();
    auto second = std::make_unique<SysImg>();
    EXPECT_NE(get_user_name(0), nullptr);
    std::thread one([&first] { first.reset(); });
    one.join();
    EXPECT_NE(get_user_name(0), nullptr) << "one adapter is still alive";
    std::thread two([&second] { second.reset(); });
    two.join();
    EXPECT_EQ(get_user_name(0), nullptr);
    SysImg again;
    EXPECT_NE(get_user_name(0), nullptr);
}

TEST(RecalcMeasure, TwoAdaptersRecalculateAtOnce) {
    auto const prepare = [](SysImg& image, int seed) {
        auto const frame = formatstest::liveFrame(64, 48, seed);
        ASSERT_FALSE(image.loadFffFast(span<std::uint8_t const>(frame.data(), frame.size())));
        CMeasureData& measure = *image.getSystemImage().GetMeasureData();
        for (unsigned int slot = 1; slot <= 8; ++slot) {
            bool active = false;
            CMBox* box = measure.GetMBox(slot, active);
            ASSERT_NE(box, nullptr);
            box->SetActive(true);
            box->SetPos(static_cast<int>(slot) * 4, 4, 16, 16);
        }
    };
    SysImg left;
    SysImg right;
    prepare(left, 1);
    prepare(right, 2);
    std::thread other([&right] {
        for (int i = 0; i < 50; ++i) right.recalcMeasure();
    });
    for (int i = 0; i < 50; ++i) left.recalcMeasure();
    other.join();
    bool active = false;
    EXPECT_TRUE(left.getSystemImage().GetMeasureData()->GetMBox(1, active)->IsActive());
}

}  // namespace
}  // namespace quarn::formats::alpha
