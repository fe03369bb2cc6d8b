#pragma once

// The FTP camera of the network camera tests: a simulated network camera whose disk vsftpd
// serves on loopback, connected through the network camera engine. A plain C++ wrapper, so
// that the fixture's C++ code, which catches exceptions, is compiled as C++ and never in a .mm.

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

namespace quarn::live::import {
class Importer;
}

namespace quarn::testing {
namespace network {
class ConnectedStorageCamera;
}

class FtpCameraPeer final {
public:
    FtpCameraPeer();
    ~FtpCameraPeer();
    FtpCameraPeer(FtpCameraPeer const&) = delete;
    FtpCameraPeer& operator=(FtpCameraPeer const&) = delete;

    // What the engine's connect answered; the importer exists only after a connect that worked.
    std::error_code connectResult() const;
    live::import::Importer* importer();

    // Writes a file of `size` bytes at `relative` below the camera's root ("images/100/x.jpg"),
    // making its folders.
    void putFile(std::string const& relative, std::size_t size);

private:
    std::unique_ptr<network::ConnectedStorageCamera> camera_;
};

}  // namespace quarn::testing
