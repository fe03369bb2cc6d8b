#include "legacy/platform/ProcessStartup.h"

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "legacy/platform/Events.h"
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

}  // namespace
