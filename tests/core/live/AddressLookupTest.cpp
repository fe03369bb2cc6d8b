/*
 * Checks name lookup, numeric address validation and socket address conversion, partly against
 * fixed tables and partly against the system's getent tool. The getent comparison walks the
 * machine's own /etc/hosts, so its names differ from host to host. A name with two addresses needs
 * a known hosts file. For that, the last test writes one, passes the host name in an environment
 * variable and starts this same executable again under a private mount. The child runs a single
 * test, and the parent judges its exit status and printed result.
 */
#include "core/live/AddressLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/utilities/FileSystem.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live::utility::network {
namespace {

using quarn::import::testing::runProgram;

// The addresses the system's own resolver tool gives for a name under IPv4, in its order.
std::vector<std::string> getentAddresses(std::string const& name, bool& found) {
    auto const result = runProgram({"getent", "ahostsv4", name});
    found = result.exitStatus == 0;
    std::vector<std::string> addresses;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string address;
        words >> address;
        if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

// localhost and every name of /etc/hosts; none of them needs a name server.
std::set<std::string> localNames() {
    // Seeding with localhost leaves one name to test even when /etc/hosts cannot be opened, since
    // the loop then ends at once.
    std::set<std::string> names{"localhost"};
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        // Without a '#', find gives npos and substr keeps the whole line; a line that is only a
        // comment becomes empty and adds no name.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address;
        // The first word is the address and is dropped; the words after it, aliases included, are
        // names.
        words >> address;
        for (std::string name; words >> name;) names.insert(name);
    }
    return names;
}

TEST(AddressLookup, ResolvesLocalNamesAsTheSystemResolverDoes) {
    for (auto const& name : localNames()) {
        SCOPED_TRACE(name);
        bool found = false;
        auto const expected = getentAddresses(name, found);
        auto const result = getIpByHostname(name);
        // Where getent finds no IPv4 address, the lookup has to fail as well, and there is no
        // value to compare.
        if (!found) {
            EXPECT_TRUE(result.error());
            continue;
        }
        ASSERT_FALSE(result.error()) << result.error().message();
        std::set<std::string> resolved;
        for (auto const& info : result.value()) {
            EXPECT_EQ(info.version, IPversion::ipv4);
            // The index is a position in the resolver's list without repeats, so with two distinct
            // addresses only 0 and 1 pass.
            EXPECT_LT(info.index, static_cast<int>(expected.size()));
            resolved.insert(info.address);
        }
        // Compared as sets because the lookup result is sorted by address while getent keeps the
        // resolver's order.
        EXPECT_EQ(resolved, std::set<std::string>(expected.begin(), expected.end()));
    }
}

TEST(AddressLookup, AcceptsOnlyNumericAddressesWhenValidating) {
    struct Case {
        char const* text;
        char const* normalised;  // null: refused
        std::error_condition refusal;
    };
    // "127.1" is the short numeric form whose last part fills the remaining three bytes, so it
    // comes back as 127.0.0.1. "localhost" would need a lookup and is refused, whereas "::1" is
    // numeric but of the wrong family and so has a condition of its own.
    Case const cases[] = {
        {"127.0.0.1", "127.0.0.1", {}},
        {"192.168.200.17", "192.168.200.17", {}},
        {"127.1", "127.0.0.1", {}},
        {"localhost", nullptr, errc::cannotResolve},
        {"256.1.1.1", nullptr, errc::cannotResolve},
        {" 127.0.0.1", nullptr, errc::cannotResolve},
        {"::1", nullptr, errc::addressFamilyNotSupported},
        {"", nullptr, std::errc::bad_address},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const result = validateIp(c.text);
        if (c.normalised != nullptr) {
            ASSERT_FALSE(result.error()) << result.error().message();
            EXPECT_EQ(result.value(), c.normalised);
        } else {
            // Comparing a code with a condition tests what the failure means, not its exact
            // category and value.
            EXPECT_TRUE(result.error() == c.refusal) << result.error().message();
        }
    }
}

TEST(AddressLookup, ReportsLookupFailuresAsCodes) {
    struct Case {
        char const* host;
        std::error_condition expected;
        int resolverValue;  // the code's value, for the address-lookup codes
    };
    Case const cases[] = {
        {"", std::errc::bad_address, 0},
        // Refused by the resolver itself, without asking a name server.
        {"bad..name", errc::cannotResolve, EAI_NONAME},
        // An IPv6 literal under IPv4 hints.
        {"::1", errc::addressFamilyNotSupported, EAI_ADDRFAMILY},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.host);
        auto const result = getIpByHostname(c.host);
        EXPECT_TRUE(result.error() == c.expected) << result.error().message();
        // The EAI constants are not zero, so 0 can mark the row whose error does not come from the
        // address-lookup category.
        if (c.resolverValue != 0) {
            EXPECT_EQ(result.error().category(), address_lookup_error_category());
            EXPECT_EQ(result.error().value(), c.resolverValue);
        }
    }
    auto const local = getIpByHostname("127.0.0.1");
    ASSERT_FALSE(local.error());
    // Must stop the test on a mismatch, because the lines below dereference begin().
    ASSERT_EQ(local.value().size(), 1u);
    EXPECT_EQ(local.value().begin()->address, "127.0.0.1");
    EXPECT_EQ(local.value().begin()->index, 0);
}

TEST(AddressLookup, TurnsSocketAddressesIntoText) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.33", &ipv4.sin_addr), 1);
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    // The text is already in its shortest form, with the first of two equally long zero runs
    // compressed, so converting it back can give the identical string.
    ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1:0:0:1", &ipv6.sin6_addr), 1);
    // A Unix socket address holds no IP address; it is expected to be treated exactly like a null
    // pointer, in both the text and the error.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;

    auto const* asIpv4 = reinterpret_cast<sockaddr const*>(&ipv4);
    auto const* asIpv6 = reinterpret_cast<sockaddr const*>(&ipv6);
    auto const* asLocal = reinterpret_cast<sockaddr const*>(&local);
    EXPECT_EQ(sockaddrToString(asIpv4), "192.0.2.33");
    EXPECT_EQ(sockaddrToString(asIpv6), "2001:db8::1:0:0:1");
    EXPECT_EQ(sockaddrToString(asLocal), "");
    EXPECT_EQ(sockaddrToString(nullptr), "");

    EXPECT_EQ(validateIp(asIpv4).value(), "192.0.2.33");
    EXPECT_TRUE(validateIp(asIpv6).error() == errc::addressFamilyNotSupported);
    EXPECT_EQ(validateIp(asLocal).error(), std::errc::bad_address);
    // The cast says which overload is meant, since validateIp also takes text.
    EXPECT_EQ(validateIp(static_cast<sockaddr const*>(nullptr)).error(), std::errc::bad_address);
}

TEST(IPInfoLT, OrdersByVersionThenByAddressGreatestFirst) {
    std::set<IPInfo, IPInfoLT> const set = {
        {"10.1.2.3", IPversion::ipv4, 0}, {"10.1.2.30", IPversion::ipv4, 1}, {"::1", IPversion::ipv6, 2},
        {"10.1.2.3", IPversion::ipv4, 3}, {"9.0.0.1", IPversion::ipv4, 4},
    };
    std::vector<std::string> order;
    std::vector<int> indices;
    for (auto const& info : set) {
        order.push_back(info.address);
        indices.push_back(info.index);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"::1", "9.0.0.1", "10.1.2.30", "10.1.2.3"}));
    EXPECT_EQ(indices, (std::vector<int>{2, 4, 1, 0}));  // the first of two equal entries stays
}

// Serves both as the switch that enables the child's test and as the host name it looks up.
constexpr char const* twoAddressVariable = "CALVORA_LIVE_TWO_ADDRESS_HOST";

// Runs only inside the child process of the next test, whose /etc/hosts gives the host two
// addresses.
TEST(AddressLookupInPrivateHosts, ListsBothAddressesGreatestFirst) {
    char const* host = std::getenv(twoAddressVariable);
    if (host == nullptr) {
        GTEST_SKIP() << "runs inside ResolvesANameWithTwoAddresses only";
    }
    auto const result = getIpByHostname(host);
    ASSERT_FALSE(result.error()) << result.error().message();
    std::vector<std::string> addresses;
    std::vector<int> indices;
    for (auto const& info : result.value()) {
        addresses.push_back(info.address);
        indices.push_back(info.index);
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.1.2.30", "10.1.2.3"}));
    EXPECT_EQ(indices, (std::vector<int>{1, 0}));
}

TEST(AddressLookup, ResolvesANameWithTwoAddresses) {
    quarn::testing::ScratchDirectory folder;
    std::string const hosts = folder / "hosts";
    quarn::import::testing::writeTextFile(hosts,
                                          "127.0.0.1 localhost\n10.1.2.3 calvora-two-address\n"
                                          "10.1.2.30 calvora-two-address\n");
    // Has to be set before the child starts, as the child inherits its environment at that moment.
    quarn::testing::ScopedEnvironment environment(twoAddressVariable, "calvora-two-address");
    // After sh -c the script's arguments count from $0, so $0 is the hosts file and $1 this
    // executable, and neither path has to be quoted into the script. The bind mount exists only in
    // the child's mount namespace, which leaves the machine's /etc/hosts as it was. Because of
    // exec, the exit status is that of the test program.
    auto const child = runProgram({"unshare", "--mount", "sh", "-c",
                                   "mount --bind \"$0\" /etc/hosts && exec \"$1\" "
                                   "--gtest_filter=AddressLookupInPrivateHosts.ListsBothAddressesGreatestFirst",
                                   hosts, filesystem::getExecutableFile()});
    // No RUN line means the child failed before reaching the test, for example because unshare was
    // not permitted. Once the test has started, a non-zero status is a real failure.
    if (child.exitStatus != 0 && child.output.find("[ RUN      ]") == std::string::npos) {
        GTEST_SKIP() << "no private mount namespace here: " << child.output;
    }
    EXPECT_EQ(child.exitStatus, 0) << child.output;
    // The exit status is also 0 when the child skips its test or the filter matches nothing, so
    // one passed test is demanded explicitly.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
}  // namespace quarn::live::utility::network
