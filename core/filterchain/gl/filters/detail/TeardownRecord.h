#pragma once

// A record of the inner parts the composite GL filters release in their destructors, for the
// tests that check the order. Outside test builds nothing is recorded.

#include <string>
#include <vector>

namespace quarn::filterChain::detail {

// Notes that part has just been released (kept only while a test records).
void noteTeardown(char const* part);

#ifdef CALVORA_TEST_HOOKS
// Test hook, process-wide: while on, noteTeardown keeps each part in the order released;
// turning it on forgets the earlier record.
void setRecordTeardownsForTesting(bool record);
std::vector<std::string> recordedTeardownsForTesting();
#endif

}  // namespace quarn::filterChain::detail
