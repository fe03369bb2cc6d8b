#include "core/utilities/Url.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace url_test {
using namespace quarn;

TEST(UrlSplit, CutsEveryPartAndJoinsBackToTheSameText) {
    std::string const url = "ftp://guest@10.0.0.5:2121/dir/a.jpg?x=1#top";
    auto const parts = splitUrl(url);
    EXPECT_EQ(parts.scheme, "ftp");
    ASSERT_TRUE(parts.authority.has_value());
    EXPECT_EQ(parts.authority->userInfo.value(), "guest");
    EXPECT_EQ(parts.authority->host, "10.0.0.5");
    EXPECT_EQ(parts.authority->port.value(), 2121);
    EXPECT_EQ(parts.path, "/dir/a.jpg");
    EXPECT_EQ(parts.query.value(), "x=1");
    EXPECT_EQ(parts.fragment.value(), "top");
    EXPECT_EQ(joinUrl(parts), url);
}

TEST(UrlSplit, RoundTripsWhateverItAccepts) {
    char const* const urls[] = {"file:/var/x",       "http://host",          "sftp://u:p@h:22/",
                                "http://h/p#frag?q", "mailto:someone@x.org", "http:///path?",
                                "x:",                "ftp://@h"};
    for (char const* url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(joinUrl(splitUrl(url)), url);
    }
}

TEST(UrlSplit, FollowsTheFirstDelimiterOfEachKind) {
    auto const file = splitUrl("file:/var/x");
    EXPECT_EQ(file.scheme, "file");
    EXPECT_FALSE(file.authority.has_value());
    EXPECT_EQ(file.path, "/var/x");

    auto const bare = splitUrl("http://host");
    EXPECT_EQ(bare.authority->host, "host");
    EXPECT_FALSE(bare.authority->port.has_value());
    EXPECT_FALSE(bare.authority->userInfo.has_value());
    EXPECT_EQ(bare.path, "");

    auto const fragmentFirst = splitUrl("http://h/p#frag?q");
    EXPECT_EQ(fragmentFirst.fragment.value(), "frag?q");
    EXPECT_FALSE(fragmentFirst.query.has_value());
    EXPECT_EQ(fragmentFirst.path, "/p");

    // A password in the user information stays there: the port is looked for after "@".
    auto const credentials = splitUrl("sftp://user:secret@cam:22/x");
    EXPECT_EQ(credentials.authority->userInfo.value(), "user:secret");
    EXPECT_EQ(credentials.authority->host, "cam");
    EXPECT_EQ(credentials.authority->port.value(), 22);

    auto const emptyQuery = splitUrl("http://h/a?");
    EXPECT_EQ(emptyQuery.query.value(), "");
}

TEST(UrlSplit, RefusesTextsItCannotRead) {
    try {
        splitUrl("no colon here");
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Invalid URL");
    }
    EXPECT_THROW(splitUrl("http://host:abc/x"), std::invalid_argument);
    EXPECT_THROW(splitUrl("http://host:/x"), std::invalid_argument);
    EXPECT_THROW(splitUrl("http://host:99999999999/x"), std::out_of_range);
    EXPECT_THROW(splitUrl("http://host:65536/x"), std::out_of_range);
    EXPECT_THROW(splitUrl("http://host:-1/x"), std::out_of_range);
    EXPECT_THROW(readIpPart("nothing"), std::invalid_argument);
    EXPECT_THROW(stripIpPart("nothing"), std::invalid_argument);
}

TEST(UrlAuthorityText, SplitsAndJoins) {
    auto const authority = splitUrlAuthority("me@host: 8080x");
    EXPECT_EQ(authority.userInfo.value(), "me");
    EXPECT_EQ(authority.host, "host");
    EXPECT_EQ(authority.port.value(), 8080);  // blanks before and text after the digits pass
    EXPECT_EQ(joinUrlAuthority(authority), "me@host:8080");
    EXPECT_EQ(splitUrlAuthority("h:65535").port.value(), 65535);
    EXPECT_EQ(splitUrlAuthority("h:0").port.value(), 0);
    EXPECT_EQ(joinUrlAuthority(UrlAuthority{{}, "h", {}}), "h");
}

TEST(UrlParts, ReducedToAddressOrPath) {
    EXPECT_EQ(readIpPart("http://host:80/a"), "http://host:80");
    EXPECT_EQ(readIpPart("ftp://u@h/a/b?q#f"), "ftp://u@h");
    EXPECT_EQ(readIpPart("file:/var/x"), "file:");
    EXPECT_EQ(stripIpPart("http://host:80/a"), "/a");
    EXPECT_EQ(stripIpPart("http://host:80/a?q=1#f"), "/a");
    EXPECT_EQ(stripIpPart("http://host"), "");
}

TEST(UrlPaths, SlashesAreEnforcedAndJoined) {
    EXPECT_TRUE(isSftpUrl("sftp://h"));
    EXPECT_FALSE(isSftpUrl("SFTP://h"));
    EXPECT_FALSE(isSftpUrl("sftp:/h"));

    std::string const a = "a";
    EXPECT_EQ(enforceLeadingSlash(a), "/a");
    EXPECT_EQ(enforceLeadingSlash(std::string("/a")), "/a");
    EXPECT_EQ(enforceLeadingSlash(std::string()), "/");
    EXPECT_EQ(enforceEndingSlash(a), "a/");
    EXPECT_EQ(enforceEndingSlash(std::string("a/")), "a/");
    EXPECT_EQ(enforceEndingSlash(std::string("a\\")), "a\\/");
    EXPECT_EQ(enforceEndingSlash(std::string()), "/");

    struct Case { char const* base; char const* path; char const* joined; };
    Case const cases[] = {{"a", "b", "a/b"},   {"a/", "/b", "a/b"}, {"", "b", "/b"},   {"a", "", "a/"},
                          {"a/", "//b", "a//b"}, {"", "", "/"},     {"a/", "b/", "a/b/"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        EXPECT_EQ(joinUrlPaths(c.base, c.path), c.joined);
    }
}

}  // namespace url_test
