#include "core/formats/alpha/alpha_init_wrapper.h"

#include "legacy/platform/OsLayer.h"
#include "legacy/platform/ProcessStartup.h"

namespace quarn::formats::alpha {

namespace {

// One per process: releases the older library's process-wide state at exit (the user list,
// the context key, event emulation). Its constructor is not constexpr, so it is made after the
// older library's constant-initialised tables and destroyed before them.
class AlphaCommonProcessInit {
public:
    AlphaCommonProcessInit() noexcept;
    ~AlphaCommonProcessInit() { common_proc_deinit(); }
    AlphaCommonProcessInit(AlphaCommonProcessInit const&) = delete;
    AlphaCommonProcessInit& operator=(AlphaCommonProcessInit const&) = delete;
};

AlphaCommonProcessInit::AlphaCommonProcessInit() noexcept = default;

AlphaCommonProcessInit const alphaCommonProcessInit;

// One per thread, from its first initAlphaThread: frees the thread's context at thread exit.
class AlphaCommonThreadInit {
public:
    AlphaCommonThreadInit() = default;
    ~AlphaCommonThreadInit() { common_thread_deinit(); }
    AlphaCommonThreadInit(AlphaCommonThreadInit const&) = delete;
    AlphaCommonThreadInit& operator=(AlphaCommonThreadInit const&) = delete;

    int lastInitResult = 0;
};

}  // namespace

void initAlphaThread() {
    thread_local AlphaCommonThreadInit threadInit;
    check_tls_index();
    threadInit.lastInitResult = common_thread_init();
}

}  // namespace quarn::formats::alpha
