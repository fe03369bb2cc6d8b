#include "api/detail/HostAddresses.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// getaddrinfo's addresses go to standard output, one line each; the last one is the answer.
TEST(HostAddresses, WritesEachAddressOfGetaddrinfoAsALine) {
    ::testing::internal::CaptureStdout();
    std::string const address = quarn::api::detail::lastAddressByGetaddrinfo("127.0.0.1");
    std::string const output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(output, "127.0.0.1\n");
}

}  // namespace
