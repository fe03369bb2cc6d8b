#pragma once
// socat in front of a simulated camera: TLS on a loopback port with a throw-away server
// certificate, the client certificate required (verify=1), forwarding to the camera's port.

#include <sys/socket.h>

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
    void start() {
        port_ = quarn::import::testing::freeLoopbackPort();
        process_ = std::make_unique<quarn::import::testing::ChildProcess>(
            std::vector<std::string>{"socat",
                                     "OPENSSL-LISTEN:" + std::to_string(port_) +
                                         ",bind=127.0.0.1,reuseaddr,fork,cert=" + certificates_->serverCertificate() +
                                         ",key=" + certificates_->serverKey() + ",cafile=" + clientCertificateFile_ +
                                         ",verify=1",
                                     "TCP:127.0.0.1:" + std::to_string(cameraPort_)},
            scratch_.path() + "/socat.log");
        ASSERT_TRUE(quarn::testing::eventually([&] {
            quarn::import::testing::Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            auto const address = quarn::import::testing::loopback(port_);
            return ::connect(probe.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
        })) << quarn::import::testing::readTextFile(scratch_.path() + "/socat.log");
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
