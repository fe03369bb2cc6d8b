#include "tests/core/import/support/GlobalInitCalls.h"

#include <dlfcn.h>

#include <atomic>

#include <curl/curl.h>

namespace {

std::atomic<int> calls{0};

}  // namespace

// The program's own definition comes before libcurl's for every caller in the program.
extern "C" CURLcode curl_global_init(long flags) {
    ++calls;
    using GlobalInit = CURLcode (*)(long);
    static auto const libcurls = reinterpret_cast<GlobalInit>(::dlsym(RTLD_NEXT, "curl_global_init"));
    return libcurls != nullptr ? libcurls(flags) : CURLE_FAILED_INIT;
}

namespace quarn::import::testing {

int globalInitCalls() { return calls.load(); }

}  // namespace quarn::import::testing
