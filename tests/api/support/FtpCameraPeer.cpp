/*
 * Wraps a connected FTP camera and writes test files straight to the local folder behind its disk.
 */
#include "tests/api/support/FtpCameraPeer.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/core/live/network/NetworkCameraFixture.h"

namespace quarn::testing {

FtpCameraPeer::FtpCameraPeer()
    : camera_(std::make_unique<network::ConnectedStorageCamera>(network::CameraTransfer::ftp)) {}

FtpCameraPeer::~FtpCameraPeer() = default;

std::error_code FtpCameraPeer::connectResult() const {
    return camera_->connectResult;
}

live::import::Importer* FtpCameraPeer::importer() {
    return camera_->engine.getImporter();
}

void FtpCameraPeer::putFile(std::string const& relative, std::size_t size) {
    std::filesystem::path const path = std::filesystem::path(camera_->disk().localRoot) / relative;
    // An output stream does not create missing folders, so they must exist before the file is
    // opened.
    std::filesystem::create_directories(path.parent_path());
    std::vector<char> bytes(size);
    // A repeatable pattern: byte 1 is 31, byte 9 is 279 & 255 = 23, and it starts over every 256
    // bytes.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) & 0xFF);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quarn::testing
