#pragma once
// socat in front of a simulated camera: TLS on a loopback port with a throw-away server
// certificate, the client certificate required (verify=1), forwarding to the camera's port.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/import/support/Peers.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::testing::network {

class SocatTlsFront {
public:
    SocatTlsFront(unsigned short cameraPort, std::string clientCertificateFile)
        : cameraPort_(cameraPort), clientCertificateFile_(std::move(clientCertificateFile)) {
        start();
    }

    // Starts again with a new server certificate.
    void restartWithNewCertificate() {
        process_.reset();
        certificates_ = std::make_unique<quarn::import::testing::TestCertificates>();
        start();
    }

    unsigned short port() const { return port_; }
    quarn::import::testing::TestCertificates const& certificates() const { return *certificates_; }

private:
    // The port comes from freeLoopbackPort(), so another process may bind it before socat does:
    // socat then ends, and a probe would still connect (to the other program). Only socat's own
    // notice that it listens on the port shows that the port is the front's; otherwise it starts
    // again on another port.
    void start() {
        using quarn::import::testing::readTextFile;
        std::string const log = scratch_.path() + "/socat.log";
        for (int attempt = 0; attempt < quarn::import::testing::startAttempts; ++attempt) {
            port_ = quarn::import::testing::freeLoopbackPort();
            std::filesystem::remove(log);
            process_ = std::make_unique<quarn::import::testing::ChildProcess>(
                std::vector<std::string>{"socat", "-d", "-d",
                                         "OPENSSL-LISTEN:" + std::to_string(port_) +
                                             ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                             certificates_->serverCertificate() + ",key=" +
                                             certificates_->serverKey() + ",cafile=" + clientCertificateFile_ +
                                             ",verify=1",
                                         "TCP:127.0.0.1:" + std::to_string(cameraPort_)},
                log);
            std::string const listening = "listening on AF=2 127.0.0.1:" + std::to_string(port_) + "\n";
            bool ended = false;
            ASSERT_TRUE(quarn::testing::eventually(
                [&] {
                    ended = process_->hasExited();
                    return ended || readTextFile(log).find(listening) != std::string::npos;
                },
                quarn::import::testing::startupDeadline))
                << readTextFile(log);
            if (!ended) return;
        }
        FAIL() << "socat did not listen: " << readTextFile(log);
    }

    unsigned short cameraPort_;
    std::string clientCertificateFile_;
    quarn::testing::ScratchDirectory scratch_;
    std::unique_ptr<quarn::import::testing::TestCertificates> certificates_ =
        std::make_unique<quarn::import::testing::TestCertificates>();
    unsigned short port_ = 0;
    std::unique_ptr<quarn::import::testing::ChildProcess> process_;
};

}  // namespace quarn::testing::network
