#pragma once

// A network camera's certificate upload for the authentication tests: the python HTTP peer on
// port 80 of a loopback address of its own (127.x.y.z), which is the camera's address. A plain
// C++ wrapper, so that the peer's C++ code, which catches exceptions, is compiled as C++ and
// never in a .mm.

#include <cstddef>
#include <memory>
#include <string>

#include "tests/support/ScratchDirectory.h"

namespace quarn::import::testing {
class LoopbackCameraPeer;
}

namespace quarn::testing {

class CertificateUploadPeer final {
public:
    CertificateUploadPeer();
    ~CertificateUploadPeer();
    CertificateUploadPeer(CertificateUploadPeer const&) = delete;
    CertificateUploadPeer& operator=(CertificateUploadPeer const&) = delete;

    // Why the peer could not start here (port 80 out of reach); empty when it runs.
    std::string const& unavailableReason() const;
    std::string const& address() const;
    // The camera's next answers: the status code and the body.
    void reply(std::string const& status, std::string const& body);
    // The uploads received so far.
    std::size_t uploads() const;

private:
    ScratchDirectory root_;
    std::unique_ptr<import::testing::LoopbackCameraPeer> peer_;
    std::string unavailableReason_;
};

}  // namespace quarn::testing
