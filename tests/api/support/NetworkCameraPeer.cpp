/*
 * Passes a test's calls to a connected camera fixture set up for FTP transfer with measurement
 * resources. The remote control and the importer come from the engine's side, while the server,
 * the disk and the slot resources belong to the simulated camera, so a test can act on one side
 * and check the other.
 */
#include "tests/api/support/NetworkCameraPeer.h"

#include <fstream>
#include <iterator>

#include "core/live/network/NetworkCameraSettings.h"
#include "tests/core/live/network/NetworkCameraFixture.h"
#include "tests/core/live/network/SimulatedFusionAndMeasurements.h"

namespace quarn::testing {

NetworkCameraPeer::NetworkCameraPeer()
    : camera_(std::make_unique<network::ConnectedStorageCamera>(network::CameraTransfer::ftp,
                                                               network::measurementResources())) {}

NetworkCameraPeer::~NetworkCameraPeer() = default;

std::error_code NetworkCameraPeer::connectResult() const { return camera_->connectResult; }

live::remote::RemoteControl& NetworkCameraPeer::remoteControl() { return camera_->remote(); }

live::import::Importer* NetworkCameraPeer::importer() { return camera_->engine.getImporter(); }

void NetworkCameraPeer::checkConnectionsEvery(std::chrono::milliseconds interval) {
    // Starts from the current settings so that only the heartbeat interval changes.
    auto settings = live::NetworkCameraSettings::current();
    settings.heartbeatInterval = interval;
    live::NetworkCameraSettings::set(settings);
}

void NetworkCameraPeer::stopServer() { camera_->camera().server.Stop(); }

std::error_code NetworkCameraPeer::storeImage() {
    return camera_->storage().snapshotTo().executeSync(live::import::Location::active).error();
}

std::vector<char> NetworkCameraPeer::cameraFile(std::string const& cameraPath) const {
    std::ifstream in(camera_->disk().localPath(cameraPath), std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int NetworkCameraPeer::slotNumber(std::string const& kind, int slot, std::string const& leaf) const {
    // The resource must hold an int.
    return get<int>(camera_->camera().read(network::measurementSlotPath(kind, slot, leaf)));
}

}  // namespace quarn::testing
