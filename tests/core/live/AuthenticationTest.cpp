/*
 * Checks how authentication turns a camera's reply, or the kind of interface, into a status, an
 * error and optional credentials. The fixture's tests talk over HTTP to a local peer: a test sets
 * the reply, calls the authenticator, then reads back the requests the peer recorded. The last
 * test uses no peer and covers identities that are approved without an upload, along with refusals
 * that come before one. Credentials live in scratch folders under a name prefix, so a second call
 * with the same folder and name is expected to find the first call's files.
 */
#include "core/live/Camera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/live/AddressLookup.h"
#include "core/live/CameraAuthenticator.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live {
namespace {

using quarn::import::testing::LoopbackCameraPeer;
using quarn::import::testing::readTextFile;

quarn::import::security::Subject phoneSubject() {
    quarn::import::security::Subject subject;
    subject.commonName = "phone";
    return subject;
}

// A network camera's answers to certificate uploads: the python peer on port 80 of a
// loopback address of its own, which is the camera's address in the identity.
class AuthenticationAgainstCamera : public ::testing::Test {
protected:
    // Declared before the peer that is built on its path: members are destroyed in reverse order,
    // so the folder outlives the peer.
    quarn::testing::ScratchDirectory root;
    quarn::testing::ScratchDirectory credentials;
    std::unique_ptr<LoopbackCameraPeer> camera;
    Identity identity;

    void SetUp() override {
        // Only an unavailable peer skips the test; another exception leaves SetUp and counts as a
        // failure. After a skip here the test body does not run, so tests may use camera without a
        // null check.
        try {
            camera = std::make_unique<LoopbackCameraPeer>(root.path());
        } catch (quarn::import::testing::PeerUnavailable const& e) {
            GTEST_SKIP() << "port 80 is out of reach: " << e.what();
        }
        identity = Identity::fromIpAddress(camera->address());
    }
};

TEST_F(AuthenticationAgainstCamera, MapsTheCamerasRepliesToStatusAndCredentials) {
    // Created once for the whole table, so each row uploads the same file and the request bodies
    // can be checked together at the end.
    auto const loaded = CameraAuthenticator::create(credentials.path(), "phone", phoneSubject());
    struct Case {
        std::string status;
        std::string body;
        std::error_code error;  // zero: an answer
        AuthenticationStatus answer;
        // Second half of the pair that upload returns; the response of authenticate is not checked
        // for it.
        std::int32_t mark;
        bool withCredentials;
    };
    // The error checks compare codes, which must agree in category as well as value, so the
    // expected ones are built in the generic category.
    auto const generic = [](std::errc e) { return std::make_error_code(e); };
    // Three known OK words give a status with credentials. A reply without an OK or ERR prefix, an
    // empty one or a 404 is still an answer, but unknown and without credentials. Two ERR texts
    // have errors of their own, while another ERR text and an unfamiliar OK word both end as
    // protocol_error.
    Case const cases[] = {
        {"200", "OK:newcertreceived\n", {}, AuthenticationStatus::pending, 0, true},
        {"200", "OK:alreadypending\n", {}, AuthenticationStatus::pending, 0, true},
        {"200", "OK:alreadyapproved\n", {}, AuthenticationStatus::approved, 0, true},
        // Any host that answers at the address without a status line is no approval.
        {"200", "<html>welcome</html>\n", {}, AuthenticationStatus::unknown, 2, false},
        {"200", "", {}, AuthenticationStatus::unknown, 2, false},
        {"200", "ERR:bad file\n", generic(std::errc::bad_file_descriptor), {}, 0, false},
        {"200", "ERR:no file\n", generic(std::errc::no_such_file_or_directory), {}, 0, false},
        {"200", "ERR:locked\n", generic(std::errc::protocol_error), {}, 0, false},
        {"200", "OK:maybe\n", generic(std::errc::protocol_error), {}, 0, false},
        {"404", "<html>Not Found</html>\n", {}, AuthenticationStatus::unknown, 2, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status + " " + c.body);
        // Set once per row and served twice: first to the bare upload, then to the upload inside
        // authenticate.
        camera->reply(c.status, c.body);
        auto const upload = CameraAuthenticator::upload(identity, loaded.authenticationFile, std::chrono::seconds(20));
        auto const response = Camera::authenticate(identity, loaded, std::chrono::seconds(20));
        EXPECT_EQ(upload.error(), c.error);
        EXPECT_EQ(response.error(), c.error);
        // A failed call has no value to look at, so the remaining checks apply to answers only.
        if (c.error) continue;
        EXPECT_EQ(upload.value(), std::make_pair(c.answer, c.mark));
        EXPECT_EQ(response.value().status, c.answer);
        // Stops the test on a mismatch, because the next check dereferences securityInfo.
        ASSERT_EQ(response.value().securityInfo.has_value(), c.withCredentials);
        if (c.withCredentials) {
            // Equal paths show that the response hands back the credentials passed in, not newly
            // made ones.
            EXPECT_EQ(response.value().securityInfo->certificate.getPublicCertificatePath(),
                      loaded.securityInfo.certificate.getPublicCertificatePath());
        }
    }
    // Every request carried the authorization file.
    auto const requests = camera->requests();
    // Ten rows with two calls each make 20 requests, so replies that end in an error must have
    // been preceded by a request too.
    ASSERT_EQ(requests.size(), 2 * std::size(cases));
    // The peer records a request body as hex text. Including the quotes at both ends makes the
    // match cover the whole body, so a truncated or extended upload would not pass.
    std::string const body =
        R"("body": ")" + quarn::import::testing::hexText(readTextFile(loaded.authenticationFile.path)) + "\"";
    for (auto const& request : requests) {
        EXPECT_NE(request.find(R"("path": "/m2m/uploadcert")"), std::string::npos) << request;
        EXPECT_NE(request.find(body), std::string::npos);
    }
}

TEST_F(AuthenticationAgainstCamera, CreatesCredentialsOnceAndLoadsThemAfterwards) {
    camera->reply("200", "OK:newcertreceived\n");
    auto const first =
        Camera::authenticate(identity, credentials.path(), "phone", phoneSubject(), std::chrono::seconds(20));
    ASSERT_FALSE(first.error()) << first.error().message();
    EXPECT_EQ(first.value().status, AuthenticationStatus::pending);
    ASSERT_TRUE(first.value().securityInfo.has_value());
    EXPECT_TRUE(CameraAuthenticator::hasStoredCredentials(credentials.path(), "phone"));
    // Kept to compare after the second call, which uses the same folder and name.
    auto const certificate = readTextFile(credentials / "phone-cert-public.pem");

    camera->reply("200", "OK:alreadyapproved\n");
    auto const second =
        Camera::authenticate(identity, credentials.path(), "phone", phoneSubject(), std::chrono::seconds(20));
    ASSERT_FALSE(second.error()) << second.error().message();
    EXPECT_EQ(second.value().status, AuthenticationStatus::approved);
    // Newly made credentials would have changed this file, so equal contents show that the second
    // call loaded the stored ones.
    EXPECT_EQ(readTextFile(credentials / "phone-cert-public.pem"), certificate);
    // One upload per call: creating credentials does not cause an extra request.
    EXPECT_EQ(camera->requests().size(), 2u);
}

TEST(CameraAuthentication, ApprovesEmulatedCamerasWithCredentialsAndOthersWithoutFiles) {
    quarn::testing::ScratchDirectory credentials;
    Identity emulated;
    emulated.communicationInterface = CommunicationInterface::emulator;
    // An emulated camera has no address here and gets a timeout of zero, yet is approved, and its
    // credentials are still written to the folder.
    auto const response =
        Camera::authenticate(emulated, credentials.path(), "emu", phoneSubject(), std::chrono::milliseconds(0));
    ASSERT_FALSE(response.error());
    EXPECT_EQ(response.value().status, AuthenticationStatus::approved);
    ASSERT_TRUE(response.value().securityInfo.has_value());
    EXPECT_TRUE(CameraAuthenticator::hasStoredCredentials(credentials.path(), "emu"));
    auto const again =
        Camera::authenticate(emulated, credentials.path(), "emu", phoneSubject(), std::chrono::milliseconds(0));
    // The same public key on both calls means the second one read the stored credentials and did
    // not generate a new pair.
    EXPECT_EQ(again.value().securityInfo->sshCredentials.publicData(),
              response.value().securityInfo->sshCredentials.publicData());

    Identity lightning;
    lightning.communicationInterface = CommunicationInterface::lightning;
    // The folder does not exist, and the name and subject are left blank as well. Approval must
    // come without using them, and the folder must not be created as a side effect.
    std::string const missing = credentials / "missing";
    auto const plain = Camera::authenticate(lightning, missing, "", {}, std::chrono::milliseconds(0));
    ASSERT_FALSE(plain.error());
    EXPECT_EQ(plain.value().status, AuthenticationStatus::approved);
    EXPECT_FALSE(plain.value().securityInfo.has_value());
    EXPECT_FALSE(std::filesystem::exists(missing));

    // With loaded credentials as well: emulated cameras get them, others do not.
    auto const loaded = CameraAuthenticator::load(credentials.path(), "emu");
    // Same timeout and same loaded credentials in both calls, so the interface alone decides
    // whether they are returned.
    EXPECT_TRUE(Camera::authenticate(emulated, loaded, std::chrono::milliseconds(0)).value().securityInfo.has_value());
    EXPECT_FALSE(
        Camera::authenticate(lightning, loaded, std::chrono::milliseconds(0)).value().securityInfo.has_value());

    // A network identity is checked before anything is read, made or sent.
    auto const refused = Camera::authenticate(Identity::fromIpAddress("bad..name"), credentials.path(), "net",
                                              phoneSubject(), std::chrono::seconds(20));
    EXPECT_TRUE(refused.error() == utility::network::errc::cannotResolve);
    // Credentials for the name "net" would have put their public certificate at this path, so its
    // absence shows that the host check came first.
    EXPECT_FALSE(std::filesystem::exists(credentials / "net-cert-public.pem"));
    // The authenticator's refusals pass out.
    EXPECT_THROW(Camera::authenticate(Identity::fromIpAddress("127.0.0.1"), loaded, std::chrono::milliseconds(9999)),
                 std::invalid_argument);
}

}  // namespace
}  // namespace quarn::live
