#pragma once
// A simulated network camera with its storage, its store behaviour and its file system behind a
// real transfer peer on loopback, and the network camera engine connected to it:
//   an FTP camera     vsftpd serves the disk; the camera names paths with backslashes; the
//                     engine connects over plain TCP;
//   an SFTP camera    sshd serves the disk (public-key login of the current user); the camera
//                     names absolute slash paths; the engine connects over TLS through socat
//                     with a client certificate and the SSH keys of the login.
// The fixture sets the transfer ports and the SSH user in the network camera settings; the
// simulated camera puts the settings back when it goes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/import/SshKnownHosts.h"
#include "core/import/security/Certificate.h"
#include "core/import/security/SSHCredentials.h"
#include "core/live/Identity.h"
#include "core/live/network/KnownCameras.h"
#include "core/live/network/NetworkCamera.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "core/live/restree/ResTreeStorage.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/network/SimulatedCameraStorage.h"
#include "tests/core/live/network/SocatTlsFront.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::testing::network {

enum class CameraTransfer { ftp, sftp };

inline void PrintTo(CameraTransfer kind, std::ostream* out) { *out << (kind == CameraTransfer::ftp ? "ftp" : "sftp"); }

// Small stand-ins for a camera's radiometric JPEG and its visual companion.
inline std::vector<char> thermalJpegBytes() {
    std::vector<char> bytes{'\xFF', '\xD8', '\xFF', '\xE1'};
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xFF));
    return bytes;
}
inline std::vector<char> visualJpegBytes() {
    std::vector<char> bytes{'\xFF', '\xD8', '\xFF', '\xE0'};
    for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<char>((i * 13) & 0xFF));
    return bytes;
}

// The simulated camera, its disk and its transfer peer; the engine is the test's.
class StorageCameraSetup {
public:
    explicit StorageCameraSetup(CameraTransfer kind, std::vector<SimulatedResource> extra = {},
                                std::vector<std::string> const& missing = {},
                                std::vector<char> thermal = thermalJpegBytes())
        : kind_(kind), disk_{scratch_ / "camera", kind == CameraTransfer::ftp},
          camera_(withResources(concat(storageResources(disk_), paletteResources(disk_)), missing, extra)),
          store_(camera_, disk_, std::move(thermal), visualJpegBytes()) {
        auto settings = live::NetworkCameraSettings::current();
        if (kind == CameraTransfer::ftp) {
            ftp_ = std::make_unique<quarn::import::testing::FtpPeer>(disk_.localRoot);
            settings.ftpPort = ftp_->port();
        } else {
            quarn::import::SshKnownHosts::instance().clear();
            live::KnownCameras::instance().clear();
            client_ = std::make_unique<quarn::import::security::Certificate>(
                quarn::import::security::Certificate::generate({"calvora-test-client", {}, {}, {}, {}, {}}));
            client_->store(scratch_ / "client-cert.pem", scratch_ / "client-key.pem");
            keys_ = std::make_unique<quarn::import::security::SSHCredentials>(
                quarn::import::security::SSHCredentials::generate(
                    *client_, quarn::import::security::SSHCredentials::createPrivateName(scratch_.path(), "client"),
                    quarn::import::security::SSHCredentials::createPublicName(scratch_.path(), "client")));
            sftp_ = std::make_unique<quarn::import::testing::SftpPeer>(keys_->publicData());
            front_ = std::make_unique<SocatTlsFront>(camera_.port(), scratch_ / "client-cert.pem");
            settings.sftpPort = sftp_->port();
            settings.sshUser = quarn::import::testing::currentUserName();
            settings.tlsPort = front_->port();
        }
        live::NetworkCameraSettings::set(settings);
    }
    ~StorageCameraSetup() { live::KnownCameras::instance().clear(); }

    // The security a connect of this camera uses.
    live::SecurityChoice security() const {
        if (kind_ == CameraTransfer::ftp) return quarn::import::security::DefaultSecurity{};
        return quarn::import::security::SecurityInfo{*client_, *keys_};
    }

    CameraTransfer kind() const { return kind_; }
    CameraDisk const& disk() const { return disk_; }
    SimulatedNetworkCamera& camera() { return camera_; }
    SimulatedStore& store() { return store_; }
    std::string scratch(std::string const& name) const { return scratch_ / name; }

private:
    static std::vector<SimulatedResource> concat(std::vector<SimulatedResource> a,
                                                 std::vector<SimulatedResource> const& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    CameraTransfer kind_;
    ScratchDirectory scratch_;
    CameraDisk disk_;
    SimulatedNetworkCamera camera_;
    SimulatedStore store_;
    std::unique_ptr<quarn::import::testing::FtpPeer> ftp_;
    std::unique_ptr<quarn::import::security::Certificate> client_;
    std::unique_ptr<quarn::import::security::SSHCredentials> keys_;
    std::unique_ptr<quarn::import::testing::SftpPeer> sftp_;
    std::unique_ptr<SocatTlsFront> front_;
};

// The setup with a network camera engine connected to it.
class ConnectedStorageCamera : public StorageCameraSetup {
public:
    explicit ConnectedStorageCamera(CameraTransfer kind, std::vector<SimulatedResource> extra = {},
                                    std::vector<std::string> const& missing = {},
                                    std::vector<char> thermal = thermalJpegBytes())
        : StorageCameraSetup(kind, std::move(extra), missing, std::move(thermal)),
          engine(live::Identity::fromIpAddress("127.0.0.1")) {
        connectResult = engine.connect(quarn::import::ConnectParameters{std::chrono::milliseconds(20000)}, security());
    }

    live::remote::ResTreeRemoteControlBase& remote() {
        return dynamic_cast<live::remote::ResTreeRemoteControlBase&>(*engine.getRemoteControl());
    }
    live::remote::ResTreeStorage& storage() { return remote().getStorageRef(); }

    live::NetworkCamera engine;
    std::error_code connectResult;
};

}  // namespace quarn::testing::network
