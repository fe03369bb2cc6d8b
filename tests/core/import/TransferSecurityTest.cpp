#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/import/CurlEngine.h"
#include "core/import/CurlError.h"
#include "core/import/SshKnownHosts.h"
#include "core/import/Transmission.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/PeerUnderTest.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/import/support/Transfers.h"

namespace quarn::import {
namespace {

using testing::DataDelivery;
using testing::HttpPeer;
using testing::pollUntilDelivered;
using testing::text;

// Downloads the request with a fresh engine of the settings.
std::unique_ptr<DataDelivery> fetch(Request const& request, CurlEngineSettings settings = {}) {
    CurlEngine engine(std::move(settings));
    auto delivery = std::make_unique<DataDelivery>();
    engine.download(request, delivery->onValue(), delivery->onError());
    pollUntilDelivered(engine, *delivery);
    return delivery;
}

Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

class HttpsPeer : public ::testing::Test {
protected:
    quarn::testing::ScratchDirectory root;
    testing::TestCertificates certificates;
    HttpPeer peer{root.path(), [&] {
                      HttpPeer::Options options;
                      options.tlsCertificate = certificates.serverCertificate();
                      options.tlsKey = certificates.serverKey();
                      return options;
                  }()};

    void SetUp() override { testing::writeTextFile(root / "hello.txt", "hello"); }
};

TEST_F(HttpsPeer, AnUnknownAuthorityIsRefusedAndTheConfiguredOneAccepted) {
    EXPECT_EQ(fetch(get(peer.url("hello.txt")))->error(), make_curl_error_code(60));

    CurlEngineSettings settings;
    settings.caFile = certificates.caFile();
    EXPECT_EQ(text(fetch(get(peer.url("hello.txt")), settings)->value()), "hello");
}

class Redirects : public ::testing::Test {
protected:
    quarn::testing::ScratchDirectory root;
    HttpPeer first{root.path()};
    HttpPeer second{root.path()};

    void SetUp() override { testing::writeTextFile(root / "hello.txt", "hello"); }

    std::string redirectTo(std::string const& target) { return first.url("redirect?to=" + target); }
};

TEST_F(Redirects, AreFollowedToHttpOnly) {
    EXPECT_EQ(text(fetch(get(redirectTo(second.url("hello.txt"))))->value()), "hello");
    // A redirect must not reach into the device's own files.
    EXPECT_EQ(fetch(get(redirectTo("file://" + (root / "hello.txt"))))->error(), make_curl_error_code(1));
    // A redirect to itself ends after five.
    EXPECT_EQ(fetch(get(first.url("redirect-loop")))->error(), make_curl_error_code(47));
}

TEST_F(Redirects, CarryNoCredentialsToAnotherPort) {
    auto withCredentials = [](std::string url) {
        Request request = get(std::move(url));
        request.credentials = PlainCredentials{"user", "password"};
        return request;
    };
    // The same peer sees them...
    EXPECT_EQ(text(fetch(withCredentials(first.url("echo-authorization")))->value()), "Basic dXNlcjpwYXNzd29yZA==");
    // ...the one behind a redirect does not.
    EXPECT_EQ(text(fetch(withCredentials(redirectTo(second.url("echo-authorization"))))->value()), "none");
}

TEST(StalledPeer, EndsWithATimeOut) {
    quarn::testing::ScratchDirectory root;
    HttpPeer peer(root.path());
    CurlEngineSettings settings;
    settings.lowSpeedLimit = 100;
    settings.lowSpeedTime = std::chrono::seconds(1);
    auto const started = std::chrono::steady_clock::now();
    auto const ec = fetch(get(peer.url("stall")), settings)->error();
    EXPECT_EQ(ec, make_curl_error_code(28));
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(CredentialsInLogs, FailingTransfersNeverLogThePassword) {
    std::string const password = "S3cret-Pa55";
    quarn::testing::ScratchDirectory root;
    HttpPeer http(root.path(), [&] {
        HttpPeer::Options options;
        options.password = password;
        return options;
    }());
    testing::FtpPeer ftp(root.path());
    testing::CapturedLog log;

    auto const inUrl = "http://user:" + password + "@127.0.0.1:" + std::to_string(http.port()) + "/missing";
    EXPECT_EQ(fetch(get(inUrl))->error(), make_curl_error_code(22));
    Request plain = get(http.url("private/missing"));
    plain.credentials = PlainCredentials{"user", password + "x"};
    EXPECT_EQ(fetch(plain)->error(), make_curl_error_code(22));
    plain.url = ftp.url("missing.jpg");
    plain.credentials = PlainCredentials{"bob", password};
    EXPECT_EQ(fetch(plain)->error(), make_curl_error_code(67));

    ASSERT_FALSE(log.lines().empty());
    for (auto const& line : log.lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
    EXPECT_TRUE(log.contains("http://user:***@127.0.0.1:" + std::to_string(http.port()) + "/missing"));
}

TEST(CredentialsInLogs, PasswordsHoldingUrlDelimitersStayOutOfTheLog) {
    quarn::testing::ScratchDirectory root;
    HttpPeer http(root.path());
    for (char const delimiter : {'#', '?', '/'}) {
        std::string const password = std::string("Pa") + delimiter + "55-secret";
        SCOPED_TRACE(password);
        testing::CapturedLog log;
        auto const url = "http://user:" + password + "@127.0.0.1:" + std::to_string(http.port()) + "/missing";
        EXPECT_TRUE(fetch(get(url))->error());
        ASSERT_FALSE(log.lines().empty());
        for (auto const& line : log.lines()) {
            EXPECT_EQ(line.find("55-secret"), std::string::npos) << line;
        }
        EXPECT_TRUE(log.contains("http://user:***@127.0.0.1:")) << log.lines().front();
    }
}

TEST(LoggedNames, ControlBytesCannotStartALineOfTheirOwn) {
    quarn::testing::ScratchDirectory root;
    HttpPeer http(root.path());
    testing::CapturedLog log;
    std::string const forged = "x.jpg\n[error] forged line\r";
    EXPECT_TRUE(fetch(get(http.url(forged)))->error());
    ASSERT_FALSE(log.lines().empty());
    for (auto const& line : log.lines()) {
        std::string const text = line.substr(0, line.find_last_not_of('\n') + 1);  // without the logger's end
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << line;
    }
    EXPECT_TRUE(log.contains("x.jpg\\x0a[error] forged line\\x0d"));
}

TEST(RedactUrl, ReplacesOnlyThePassword) {
    struct Case {
        char const* url;
        char const* redacted;
    };
    Case const cases[] = {{"ftp://user:pw@host/a", "ftp://user:***@host/a"},
                          {"sftp://user:p:w@d@host:22/a@b", "sftp://user:***@host:22/a@b"},
                          {"ftp://user:pa#ss@host/a", "ftp://user:***@host/a"},
                          {"ftp://user:pa?ss@host/a?b", "ftp://user:***@host/a?b"},
                          {"ftp://user:pa/ss@host/a", "ftp://user:***@host/a"},
                          {"ftp://user:pa/s@s@host/a", "ftp://user:***@host/a"},
                          {"http://user@host/a", "http://user@host/a"},
                          {"http://host/a?x=y:z@w", "http://host/a?x=y:z@w"},
                          {"file:///tmp/a:b@c", "file:///tmp/a:b@c"},
                          {"no url", "no url"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(redactUrl(c.url), c.redacted);
    }
}

// SFTP host keys against the process-wide store.
class SftpHostKeys : public ::testing::Test {
protected:
    testing::PeerUnderTest peer{testing::PeerKind::sftp};
    quarn::testing::ScratchDirectory scratch;

    std::error_code fetchHello() {
        auto const delivery = fetch(peer.request("hello.txt"));
        return delivery->count() == 1 && delivery->error() ? delivery->error() : std::error_code();
    }
    std::string fetchHelloText() { return text(fetch(peer.request("hello.txt"))->value()); }
};

TEST_F(SftpHostKeys, FirstUseIsAcceptedAndAChangedKeyRefused) {
    std::string const file = scratch / "known_hosts";
    ASSERT_FALSE(SshKnownHosts::instance().setFile(file));
    EXPECT_EQ(fetchHelloText(), "hello");
    // Remembered in the file as OpenSSH would write it.
    EXPECT_EQ(testing::readTextFile(file), peer.sftp()->knownHostsLine());
    EXPECT_EQ(fetchHelloText(), "hello");

    peer.sftp()->restartWithNewHostKey();
    testing::CapturedLog log;
    auto const delivery = fetch(peer.request("hello.txt"));
    EXPECT_EQ(delivery->error(), make_curl_error_code(60));
    EXPECT_TRUE(log.contains("does not match the known one"));
}

TEST_F(SftpHostKeys, APreloadedKnownHostsFileDecides) {
    std::string const file = scratch / "known_hosts";
    std::string const line = peer.sftp()->knownHostsLine();
    testing::writeTextFile(file, "# comment\n\n" + line);
    ASSERT_FALSE(SshKnownHosts::instance().setFile(file));
    EXPECT_EQ(fetchHelloText(), "hello");
    EXPECT_EQ(testing::readTextFile(file), "# comment\n\n" + line);  // nothing added

    // The same file refuses the server once its key has changed.
    peer.sftp()->restartWithNewHostKey();
    SshKnownHosts::instance().clear();
    ASSERT_FALSE(SshKnownHosts::instance().setFile(file));
    EXPECT_EQ(fetch(peer.request("hello.txt"))->error(), make_curl_error_code(60));
}

TEST_F(SftpHostKeys, HashedAndRevokedEntriesOfTheFileAreHonoured) {
    std::string const file = scratch / "known_hosts";
    testing::writeTextFile(file, peer.sftp()->knownHostsLine());
    auto const hashed = testing::runProgram({"ssh-keygen", "-H", "-f", file});
    ASSERT_EQ(hashed.exitStatus, 0) << hashed.output;
    ASSERT_EQ(testing::readTextFile(file).rfind("|1|", 0), 0u);
    ASSERT_FALSE(SshKnownHosts::instance().setFile(file));
    EXPECT_EQ(fetchHelloText(), "hello");

    SshKnownHosts::instance().clear();
    testing::writeTextFile(file, "@revoked " + peer.sftp()->knownHostsLine());
    ASSERT_FALSE(SshKnownHosts::instance().setFile(file));
    EXPECT_EQ(fetch(peer.request("hello.txt"))->error(), make_curl_error_code(60));
}

TEST_F(SftpHostKeys, KeyLoginsRewriteOstrelPaths) {
    // The camera family serves "<anything>/DCIM/..." at "/DCIM/...", which this server lacks.
    ASSERT_EQ(::mkdir((peer.root() + "/DCIM").c_str(), 0755), 0);
    testing::writeTextFile(peer.root() + "/DCIM/x.jpg", "x");
    auto const delivery = fetch(peer.request("DCIM/x.jpg"));
    EXPECT_EQ(delivery->error(), make_curl_error_code(78));

    struct Case {
        char const* url;
        char const* rewritten;
    };
    Case const cases[] = {
        {"sftp://camera/mnt/sd/DCIM/101/IR_0001.jpg", "sftp://camera/DCIM/101/IR_0001.jpg"},
        {"sftp://camera/DCIM/101/IR_0001.jpg", "sftp://camera/DCIM/101/IR_0001.jpg"},
        {"sftp://camera/mnt/IR_0001.jpg", "sftp://camera/mnt/IR_0001.jpg"},
        {"ftp://camera/mnt/DCIM/a.jpg", "ftp://camera/mnt/DCIM/a.jpg"},
        {"sftp://c/DCIM/", "sftp://c/DCIM/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(handleOstrelUrl(c.url), c.rewritten);
    }
}

TEST(EscapeRefusedUrlBytes, EncodesWhatTheUrlParserRefuses) {
    // "#" would end the path; space, control bytes and DEL make libcurl refuse the whole URL.
    // Every other byte is requested as it stands.
    EXPECT_EQ(escapeRefusedUrlBytes("ftp://h/a#b c\"<>\\^`{|}\x01\x7f\xc3\xa5%?~"),
              "ftp://h/a%23b%20c\"<>\\^`{|}%01%7F\xc3\xa5%?~");
}

// A scheme outside the usual ones, here scp from the SFTP peer, is used as libcurl offers it.
TEST(Schemes, AnySchemeOfLibcurlIsUsed) {
    testing::PeerUnderTest peer{testing::PeerKind::sftp};
    Request request = peer.request("hello.txt");
    ASSERT_EQ(request.url.rfind("sftp://", 0), 0u);
    request.url.replace(0, 4, "scp");
    EXPECT_EQ(text(fetch(request)->value()), "hello");
}

}  // namespace
}  // namespace quarn::import
