#include "legacy/platform/ProcessStartup.h"

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "legacy/platform/Events.h"
#include "legacy/platform/MersenneTwister.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/UserGroups.h"

namespace {

bool tlsKeyExists() {
    return static_cast<std::uint32_t>(get_tls_index()) != 0xFFFFFFFFu;
}

// Each case runs in a child process: the thread-context key, once deleted, is never made again.
TEST(ProcessStartup, InitPreparesAndDeinitReleasesTheProcessState) {
    EXPECT_EXIT(
        {
            bool ok = common_proc_init() == 1;
            ok = ok && tlsKeyExists() && get_user_name(0) != nullptr;
            const HANDLE event = FCreateEvent(nullptr, 0, 1, nullptr);
            ok = ok && event != 0 && FWaitForSingleObject(event, 0) == VREX::kWaitObject0;
            FCloseEvent(event);
            ok = ok && common_proc_deinit() == 1;
            ok = ok && !tlsKeyExists() && get_user_name(0) == nullptr;
            // The key is not made again, and a new start-up says so.
            ok = ok && common_proc_init() == 0 && !tlsKeyExists();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The generator is seeded from the time and the tick count of the start-up: its first number
// is the first number of init_by_array over {unixtime, GetTickCount} as they were during the
// call (each read before and after it bounds the candidates).
bool seededFromTimeAndTicks() {
    const long timeBefore = unixtime(nullptr);
    const unsigned ticksBefore = GetTickCount();
    common_proc_init();
    const unsigned long first = genrand_int32();
    const unsigned ticksAfter = GetTickCount();
    const long timeAfter = unixtime(nullptr);
    for (long time = timeBefore; time <= timeAfter; ++time) {
        for (unsigned ticks = ticksBefore; ticks != ticksAfter + 1; ++ticks) {
            unsigned long key[2] = {static_cast<unsigned long>(static_cast<std::uint32_t>(time)), ticks};
            init_by_array(key, 2);
            if (genrand_int32() == first)
                return true;
        }
    }
    return false;
}

TEST(ProcessStartup, InitSeedsTheGeneratorFromTimeAndTicks) {
    EXPECT_EXIT(std::exit(seededFromTimeAndTicks() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
