// The resource-tree connection over TLS: socat listens on loopback with a throw-away server
// certificate, demands the client certificate (verify=1) and forwards to the simulated camera.
// The camera's certificate is pinned on first use, unless a certificate authority is set.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/import/security/Certificate.h"
#include "core/live/network/KnownCameras.h"
#include "core/live/restree/ResTreeProperty.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/network/SimulatedNetworkCamera.h"
#include "tests/core/live/network/SocatTlsFront.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using quarn::import::testing::TestCertificates;
using quarn::live::KnownCameras;
using quarn::testing::network::SimulatedConnection;
using quarn::testing::network::SimulatedNetworkCamera;
using quarn::testing::network::SocatTlsFront;

// Fixture that gives each test a simulated camera whose .image.gain is 7, a freshly generated
// client certificate and a socat front that forwards TLS to the camera. Connects find the front
// through the process-wide NetworkCameraSettings, and pins gather in the one KnownCameras
// instance, so the fixture sets the first and empties the second around each test. A test changes
// the front or the settings and then calls connectWithCertificate.
class TlsConnection : public ::testing::Test {
protected:
    TlsConnection()
        : camera({{".image.gain", VREX::CResourceValue(7)}}),
          client(quarn::import::security::Certificate::generate({"calvora-test-client", {}, {}, {}, {}, {}})) {
        // Both files must be on disk before the front starts: socat gets the certificate's path as
        // its cafile and checks clients against it.
        client.store(scratch.path() + "/client-cert.pem", scratch.path() + "/client-key.pem");
        front = std::make_unique<SocatTlsFront>(camera.port(), scratch.path() + "/client-cert.pem");
        useTlsPort(front->port());
        KnownCameras::instance().clear();
    }
    ~TlsConnection() override { KnownCameras::instance().clear(); }

    // Copies the current settings, changes two fields and puts the whole back, so the other
    // settings keep their values. The authority path is replaced on each call: a call without
    // caFile takes away one that was set before.
    static void useTlsPort(unsigned short port, std::string caFile = {}) {
        auto settings = quarn::live::NetworkCameraSettings::current();
        settings.tlsPort = port;
        settings.certificateAuthorityFile = std::move(caFile);
        quarn::live::NetworkCameraSettings::set(settings);
    }

    // An empty code means connected, so the tests expect false for success.
    std::error_code connectWithCertificate(SimulatedConnection& connection) {
        return connection.tree.connect(connection.engine.getIdentity(),
                                       quarn::import::ConnectParameters{std::chrono::milliseconds(20000)}, client);
    }

    // Members are destroyed in reverse order: the front stops before the camera it forwards to,
    // and the folder with the certificate files goes last.
    quarn::testing::ScratchDirectory scratch;
    SimulatedNetworkCamera camera;
    quarn::import::security::Certificate client;
    std::unique_ptr<SocatTlsFront> front;
};

TEST_F(TlsConnection, AConnectWithACertificateUsesTlsAndTheFrontDemandsTheCertificate) {
    SimulatedConnection connection;
    ASSERT_FALSE(connectWithCertificate(connection));
    quarn::live::remote::ResTreeProperty<int> gain(connection.tree, ".image.gain");
    // The 7 comes from the camera's own tree, so it has travelled through the front.
    EXPECT_EQ(gain.getSync().value(), 7);
    EXPECT_TRUE(connection.tree.heartbeat());

    std::string const target = "127.0.0.1:" + std::to_string(front->port());
    // In TLS 1.2 the server checks the client's certificate inside the handshake, so a refusal
    // reaches the exit status. In TLS 1.3 the client can finish its handshake before the server
    // has judged the certificate.
    auto const without = quarn::import::testing::runProgram({"openssl", "s_client", "-tls1_2", "-connect", target});
    EXPECT_NE(without.exitStatus, 0) << without.output;
    auto const with = quarn::import::testing::runProgram({"openssl", "s_client", "-tls1_2", "-connect", target, "-cert",
                                                          scratch.path() + "/client-cert.pem", "-key",
                                                          scratch.path() + "/client-key.pem"});
    // The same command succeeds once the certificate is given, so its absence is what failed the
    // run above.
    EXPECT_EQ(with.exitStatus, 0) << with.output;
}

TEST_F(TlsConnection, TheFirstCertificateIsPinnedAndAnotherIsRefusedUntilForgotten) {
    {
        // This connection ends before the front restarts; what the next one meets is the pin it
        // left in KnownCameras.
        SimulatedConnection connection;
        ASSERT_FALSE(connectWithCertificate(connection));
    }
    auto const pinned = KnownCameras::instance().pinned("127.0.0.1");
    ASSERT_TRUE(pinned.has_value());

    front->restartWithNewCertificate();
    // The restarted front takes a new port as well as a new certificate. The pin is looked up by
    // address without a port, so it still applies.
    useTlsPort(front->port());
    SimulatedConnection connection;
    std::error_code refused;
    auto const lines = quarn::filterChain::test::linesLoggedBy([&] { refused = connectWithCertificate(connection); });
    EXPECT_EQ(refused, std::errc::permission_denied);
    EXPECT_FALSE(connection.tree.isConnected());
    bool named = false;
    for (auto const& line : lines) {
        // Address and pinned text must stand in the same error line; two lines with one each do
        // not count.
        if (line.level == "error" && line.message.find("127.0.0.1") != std::string::npos &&
            line.message.find(pinned.value()) != std::string::npos) {
            named = true;
        }
    }
    EXPECT_TRUE(named);

    KnownCameras::instance().forget("127.0.0.1");
    EXPECT_FALSE(connectWithCertificate(connection));
    // The refused connection object connects once the pin is forgotten, and the new certificate is
    // pinned in place of the old one.
    EXPECT_NE(KnownCameras::instance().pinned("127.0.0.1").value(), pinned.value());
}

TEST_F(TlsConnection, ACertificateAuthoritySettingVerifiesInsteadOfPinning) {
    SimulatedConnection connection;
    useTlsPort(front->port(), front->certificates().caFile());
    EXPECT_FALSE(connectWithCertificate(connection));
    EXPECT_FALSE(KnownCameras::instance().pinned("127.0.0.1").has_value());

    // A second set of certificates has another authority, which did not sign the front's
    // certificate. The object that was connected above must end up disconnected.
    TestCertificates other;
    useTlsPort(front->port(), other.caFile());
    EXPECT_TRUE(connectWithCertificate(connection));
    EXPECT_FALSE(connection.tree.isConnected());
}

TEST(KnownCamerasFile, PinsPersistAndForgettingRewritesTheFile) {
    quarn::testing::ScratchDirectory scratch;
    std::string const file = scratch.path() + "/known_cameras";
    std::string const first(64, 'a');
    std::string const second(64, 'b');
    {
        KnownCameras store;
        ASSERT_FALSE(store.setFile(file));
        EXPECT_EQ(store.check("10.0.0.1", first), KnownCameras::Verdict::added);
        EXPECT_EQ(store.check("10.0.0.2", second), KnownCameras::Verdict::added);
        EXPECT_EQ(store.check("10.0.0.1", first), KnownCameras::Verdict::known);
        // Forgetting has to reach the file before this store goes, since the next store knows only
        // what the file holds.
        store.forget("10.0.0.2");
    }
    KnownCameras reread;
    ASSERT_FALSE(reread.setFile(file));
    // The mismatch shows that the first pin was read back with its value, and the added verdict
    // shows that the forgotten one was not.
    EXPECT_EQ(reread.check("10.0.0.1", second), KnownCameras::Verdict::mismatch);
    EXPECT_EQ(reread.check("10.0.0.2", first), KnownCameras::Verdict::added);
}

// A pins file that is there but cannot be read is refused and never written over: adopting it
// would replace the pins it holds with those in memory at the next change.
TEST(KnownCamerasFile, AFileThatCannotBeReadIsRefusedAndLeftAlone) {
    quarn::testing::ScratchDirectory scratch;
    std::string const directory = scratch / "a-directory";  // opens, but every read fails
    std::filesystem::create_directory(directory);
    std::string const plain = scratch / "plain";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loop uses it.
    std::ofstream(plain) << "not a folder\n";
    struct Case {
        char const* what;
        std::string path;
    };
    for (Case const& unreadable : {Case{"a directory", directory}, Case{"a path below a file", plain + "/pins"}}) {
        KnownCameras store;
        EXPECT_TRUE(store.setFile(unreadable.path)) << unreadable.what;
        // The store still pins in memory after the refusal. This check changes its pins, so a
        // write would happen here if the refused path had been kept.
        EXPECT_EQ(store.check("10.0.0.1", std::string(64, 'a')), KnownCameras::Verdict::added) << unreadable.what;
        EXPECT_FALSE(std::filesystem::exists(unreadable.path + ".new")) << unreadable.what;
    }
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

}  // namespace
