// Threads entering the older image library: per-thread set-up, the shared user list and
// measurement recomputation of several adapters at once.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/systemimage/CSystemImage.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace quarn::formats::alpha {
namespace {

// Setting the id to 5 first matters: the 0 read afterwards can then only come from initAlphaThread
// putting a new context in place of the changed one. The call after that, with no change in
// between, shows that repeating the set-up on a fresh context gives user 0 as well.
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
        // The counter is captured by reference, which holds because the threads are all joined
        // before it leaves scope; it is atomic because several threads may raise it at once.
        threads.emplace_back([&userZero] {
            for (int call = 0; call < 3; ++call) {
                initAlphaThread();
                set_user_id(3);
            }
            // The loop leaves the id at 3, so a thread counts only if this last call brings it
            // back to 0. Sixteen threads counting once each give the 16 expected below.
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
    // A non-null name of user 0 serves as the probe for the list being alive; the test reads it
    // after each step of the adapters' lifetimes.
    EXPECT_NE(get_user_name(0), nullptr);
    std::thread one([&first] { first.reset(); });
    // Joining before the check makes sure the first destructor has finished, so exactly one
    // adapter is left when the name is read.
    one.join();
    EXPECT_NE(get_user_name(0), nullptr) << "one adapter is still alive";
    std::thread two([&second] { second.reset(); });
    two.join();
    EXPECT_EQ(get_user_name(0), nullptr);
    // Ending the list is not final: an adapter made after the last one died has to set it up
    // again.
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
            // The first argument runs from 4 for slot 1 to 32 for slot 8, so no two boxes are
            // placed alike; even 32 + 16 = 48 stays within the 64 x 48 frame.
            box->SetPos(static_cast<int>(slot) * 4, 4, 16, 16);
        }
    };
    SysImg left;
    SysImg right;
    prepare(left, 1);
    prepare(right, 2);
    // Each thread touches only its own adapter, so whatever the two can disturb in each other lies
    // in the library state beneath them.
    std::thread other([&right] {
        for (int i = 0; i < 50; ++i) right.recalcMeasure();
    });
    for (int i = 0; i < 50; ++i) left.recalcMeasure();
    other.join();
    bool active = false;
    EXPECT_TRUE(left.getSystemImage().GetMeasureData()->GetMBox(1, active)->IsActive());
}

// Two formats, each on a thread of its own, open, measure and save at once; each thread's saves
// open again to its own image.
TEST(FormatAlphaThreads, TwoFormatsOpenMeasureAndSaveAtOnce) {
    // The result goes out through ok because a thread's return value is lost. It is false from the
    // start and becomes true only after the last round, so every early return counts as a failure.
    auto const work = [](int seed, bool& ok) {
        ok = false;
        auto const frame = formatstest::liveFrame(48, 36, seed);
        std::unique_ptr<Format> format = FormatFactory::instance().createDefault();
        for (int round = 0; round < 20; ++round) {
            if (format->openBuffer(span<std::uint8_t const>(frame.data(), frame.size()))) return;
            Measurement& measure = *format->getFrame()->getMeasurement();
            int const box = measure.createBox(2, 2, 20, 20, true, true);
            // The spot moves from 5 in round 0 to 24 in round 19, inside the 48 x 36 frame.
            measure.createSpot(5 + round, 5);
            if (!measure.getBox(box).active) return;
            std::vector<char> saved;
            if (format->getFrame()->saveTo(saved, image::FileFormat::fff)) return;
            std::unique_ptr<Format> again = FormatFactory::instance().createDefault();
            if (again->openBuffer(span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(saved.data()),
                                                           saved.size()))) {
                return;
            }
            if (formatstest::countsOf(static_cast<Format_Alpha&>(*again).getSysImg()) !=
                formatstest::irCounts(48, 36, seed)) {
                return;
            }
            // Each round reopens the original bytes, so exactly one spot must come back; a spot
            // surviving from the round before would make it two.
            if (again->getFrame()->getMeasurement()->getMeasureItems(MeasureType::spot).size() != 1) return;
        }
        ok = true;
    };
    bool first = false;
    bool second = false;
    // Each flag is written by one thread and read after the join, so plain bools are enough.
    std::thread other([&] { work(2, second); });
    work(1, first);
    other.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace quarn::formats::alpha
