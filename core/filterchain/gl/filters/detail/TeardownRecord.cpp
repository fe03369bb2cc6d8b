/*
 * Keeps one process-wide list of part names behind a mutex, with an atomic switch read first, so a
 * release takes no lock while recording is off.
 */
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <atomic>
#include <mutex>

namespace quarn::filterChain::detail {

#ifdef CALVORA_TEST_HOOKS

namespace {

std::atomic<bool> recordTeardowns{false};
std::mutex recordedTeardownsMutex;
std::vector<std::string> recordedTeardowns;  // guarded by recordedTeardownsMutex

}  // namespace

void noteTeardown(char const* part) {
    if (!recordTeardowns.load()) return;
    std::lock_guard<std::mutex> const lock(recordedTeardownsMutex);
    recordedTeardowns.emplace_back(part);
}

void setRecordTeardownsForTesting(bool record) {
    std::lock_guard<std::mutex> const lock(recordedTeardownsMutex);
    // Only switching on empties the list, so a test can stop recording and still read what was
    // kept.
    if (record) recordedTeardowns.clear();
    recordTeardowns.store(record);
}

std::vector<std::string> recordedTeardownsForTesting() {
    std::lock_guard<std::mutex> const lock(recordedTeardownsMutex);
    return recordedTeardowns;
}

#else

void noteTeardown(char const*) {}

#endif

}  // namespace quarn::filterChain::detail
