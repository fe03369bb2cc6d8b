/*
 * Start-up runs its steps in sequence and reports failure only for a missing thread-context key;
 * shut-down leaves the random generator as it is.
 */
#include "legacy/platform/ProcessStartup.h"

#include <cstdint>

#include "legacy/platform/Events.h"
#include "legacy/platform/MersenneTwister.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/UserGroups.h"

namespace {

// get_tls_index() reports this in its low 32 bits while no key exists.
constexpr std::uint32_t kStartupNoTlsKey = 0xFFFFFFFFu;

bool startupTlsKeyExists() {
    return static_cast<std::uint32_t>(get_tls_index()) != kStartupNoTlsKey;
}

}  // namespace

extern "C" int common_proc_init() {
    unsigned long seed[2] = {static_cast<unsigned long>(static_cast<std::uint32_t>(unixtime(nullptr))),
                             static_cast<unsigned long>(GetTickCount())};
    init_by_array(seed, 2);
    FInitEventEmulation();
    // A root password set earlier survives this call; otherwise the environment supplies it now.
    init_user_list();
    check_tls_index();
    // check_tls_index returns nothing, so success is read back from the key.
    return startupTlsKeyExists() ? 1 : 0;
}

extern "C" int common_proc_deinit() {
    deinit_user_list();
    // After this, a later common_proc_init returns 0.
    delete_tls_key();
    FExitEventEmulation();
    return 1;
}
