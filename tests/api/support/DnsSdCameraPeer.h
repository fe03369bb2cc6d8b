#pragma once

// A camera published on the private DNS-SD daemon of the discovery tests (CTest runs the
// DnsSd... suites inside tests/core/live/peers/dnssd-namespace.sh). A plain C++ wrapper, so
// that the peer's C++ code, which catches exceptions, is compiled as C++ and never in a .mm.

#include <memory>
#include <string>
#include <vector>

namespace quarn::live::testing {
class PublishedCamera;
}

namespace quarn::testing {

// Whether this process runs beside the private daemon.
bool apiInsideDnsSdNamespace();

class DnsSdCameraPeer final {
public:
    // Host "cam-<number>.local" at the address, service "Cam <number>" with the TXT entries (SN
    // and sslport by default).
    DnsSdCameraPeer(int number, std::string const& address, std::vector<std::string> txt = {});
    ~DnsSdCameraPeer();
    DnsSdCameraPeer(DnsSdCameraPeer const&) = delete;
    DnsSdCameraPeer& operator=(DnsSdCameraPeer const&) = delete;

    std::string const& serviceName() const;
    std::string const& hostName() const;

private:
    std::unique_ptr<live::testing::PublishedCamera> camera_;
};

}  // namespace quarn::testing
