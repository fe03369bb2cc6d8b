#include "core/import/Upload.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/import/CurlError.h"
#include "core/import/security/CertificateUpload.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::import {
namespace {

using live::CertificateUploadResponse;
using testing::HttpPeer;

live::Identity networkIdentity(std::string address) {
    live::Identity identity;
    identity.communicationInterface = live::CommunicationInterface::network;
    identity.deviceId = "?";
    identity.ipSettings = live::IpSettings{};
    identity.ipSettings->ipAddress = std::move(address);
    return identity;
}

span<std::uint8_t const> bytesOf(std::string const& text) {
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

// The camera's side of a certificate upload.
class CameraPeer : public ::testing::Test {
protected:
    quarn::testing::ScratchDirectory root;
    std::unique_ptr<testing::LoopbackCameraPeer> camera;
    std::string address;

    void SetUp() override {
        try {
            camera = std::make_unique<testing::LoopbackCameraPeer>(root.path());
        } catch (testing::PeerUnavailable const& e) {
            GTEST_SKIP() << "port 80 is out of reach: " << e.what();
        }
        address = camera->address();
    }

    void reply(std::string const& status, std::string const& body) { camera->reply(status, body); }

    std::vector<std::string> requests() { return camera->requests(); }

    Result<CertificateUploadResponse> upload(std::string const& data = "cert",
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return security::upload(networkIdentity(address), bytesOf(data), timeout);
    }
};

TEST_F(CameraPeer, SendsOnePutOverHttp10WithItsLength) {
    std::string const data = "-----BEGIN CERTIFICATE-----\nabc\n-----END CERTIFICATE-----\nssh-rsa AAAA cam\n";
    auto const result = upload(data);
    ASSERT_FALSE(result.error()) << result.error().message();
    EXPECT_EQ(result.value(), CertificateUploadResponse::newCertReceived);
    ASSERT_EQ(requests().size(), 1u);
    auto const request = requests().front();
    for (std::string const& expected :
         {std::string(R"("method": "PUT")"), std::string(R"("path": "/m2m/uploadcert")"),
          std::string(R"("version": "HTTP/1.0")"), R"("contentLength": ")" + std::to_string(data.size()) + "\"",
          R"("body": ")" + testing::hexText(data) + "\""}) {
        EXPECT_NE(request.find(expected), std::string::npos) << expected << " in " << request;
    }

    ASSERT_FALSE(upload("").error());
    EXPECT_NE(requests().back().find(R"("contentLength": "0")"), std::string::npos) << requests().back();
}

TEST_F(CameraPeer, RepliesAsResponsesOrErrors) {
    struct Case {
        std::string status;
        std::string body;
        Result<CertificateUploadResponse> expected;
    };
    auto const generic = [](std::errc e) { return std::make_error_code(e); };
    Case const cases[] = {
        {"200", "OK:newcertreceived\n", CertificateUploadResponse::newCertReceived},
        {"200", "OK:alreadypending", CertificateUploadResponse::alreadyPending},
        {"200", "OK:alreadyapproved\r\n", CertificateUploadResponse::alreadyApproved},
        {"200", "OK: alreadyapproved\n", CertificateUploadResponse::alreadyApproved},
        {"200", "\xa0OK:already pending\t\n", CertificateUploadResponse::alreadyPending},
        {"200", "hello\nfree text\nOK:alreadyapproved\nERR:no file\n", CertificateUploadResponse::alreadyApproved},
        {"200", "OK:whatever\n", generic(std::errc::protocol_error)},
        {"200", "ERR:bad file\n", generic(std::errc::bad_file_descriptor)},
        {"200", "ERR: no file\r\n", generic(std::errc::no_such_file_or_directory)},
        {"200", "ERR:something else\n", generic(std::errc::protocol_error)},
        {"200", "", CertificateUploadResponse::noStatusLine},
        {"200", "<html>ok?</html>\n", CertificateUploadResponse::noStatusLine},
        {"404", "<html>Not Found</html>\n", CertificateUploadResponse::noStatusLine},
        {"200", std::string(70000, 'x'), make_curl_error_code(23)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status + " " + c.body.substr(0, 40));
        reply(c.status, c.body);
        auto const result = upload();
        EXPECT_EQ(result.error(), c.expected.error());
        if (!c.expected.error()) {
            EXPECT_EQ(result.value(), c.expected.value());
        }
    }
}

TEST_F(CameraPeer, GivesUpAfterTheTimeOut) {
    reply("stall", "");
    testing::CapturedLog log;
    auto const started = std::chrono::steady_clock::now();
    auto const result = upload("cert", std::chrono::milliseconds(500));
    EXPECT_EQ(result.error(), make_curl_error_code(28));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("libcurl request failed. Error: "));
    EXPECT_TRUE(log.contains("(code=28, category=curl). Reason: "));
}

TEST(CertificateUpload, RefusesOtherIdentitiesAndUnsafeAddressesWithoutARequest) {
    live::Identity emulator;
    emulator.communicationInterface = live::CommunicationInterface::emulator;
    emulator.ipSettings = live::IpSettings{};
    emulator.ipSettings->ipAddress = "127.0.0.1";
    live::Identity noSettings = networkIdentity("");
    noSettings.ipSettings.reset();
    for (auto const& identity : {emulator, noSettings}) {
        EXPECT_EQ(security::upload(identity, {}, std::chrono::seconds(1)).error(), std::errc::protocol_not_supported);
    }

    for (char const* address : {"", "127.0.0.1:8080", "user@127.0.0.1", "host/path", "host?x", "host#x", "::1",
                                "[::1", "[not-ipv6]", "exa mple", "h\xc3\xa5st", "host\n"}) {
        SCOPED_TRACE(address);
        auto const result = security::upload(networkIdentity(address), {}, std::chrono::seconds(1));
        EXPECT_EQ(result.error(), std::errc::invalid_argument);
    }
}

TEST(GeneralUpload, ReturnsTheReplyOrTheCurlCode) {
    quarn::testing::ScratchDirectory root;
    HttpPeer peer(root.path());
    testing::writeTextFile(peer.stateDirectory() + "/upload-reply", "200\nanything at all");
    auto const reply = upload(peer.url("m2m/uploadcert"), bytesOf("x"), std::chrono::seconds(20));
    EXPECT_EQ(reply.value(), "anything at all");
    // The reply's HTTP status is not examined: an error page is a reply like any other.
    EXPECT_EQ(upload(peer.url("elsewhere"), bytesOf("x"), std::chrono::seconds(20)).value(), "not here");
}

}  // namespace
}  // namespace quarn::import
