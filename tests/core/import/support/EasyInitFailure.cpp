#include "tests/core/import/support/EasyInitFailure.h"

#include <dlfcn.h>

#include <atomic>

#include <curl/curl.h>

namespace {

std::atomic<bool> easyInitFails{false};

}  // namespace

// The program's own definition comes before libcurl's for every caller in the program; it
// hands over to libcurl's unless a test has asked for the failure.
extern "C" CURL* curl_easy_init() {
    if (easyInitFails.load()) {
        return nullptr;
    }
    using EasyInit = CURL* (*)();
    static auto const libcurls = reinterpret_cast<EasyInit>(::dlsym(RTLD_NEXT, "curl_easy_init"));
    return libcurls != nullptr ? libcurls() : nullptr;
}

namespace quarn::import::testing {

EasyInitFailure::EasyInitFailure() { easyInitFails = true; }
EasyInitFailure::~EasyInitFailure() { easyInitFails = false; }

}  // namespace quarn::import::testing
