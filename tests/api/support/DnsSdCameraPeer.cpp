/*
 * Passes a published DNS-SD camera's names on to tests and tells whether the process runs in the
 * discovery namespace.
 */
#include "tests/api/support/DnsSdCameraPeer.h"

#include "tests/core/live/peers/DnsSdPeer.h"

namespace quarn::testing {

bool apiInsideDnsSdNamespace() {
    return live::testing::insideDnsSdNamespace();
}

DnsSdCameraPeer::DnsSdCameraPeer(int number, std::string const& address, std::vector<std::string> txt)
    : camera_(std::make_unique<live::testing::PublishedCamera>(number, address, std::move(txt))) {}

DnsSdCameraPeer::~DnsSdCameraPeer() = default;

// The reference comes from the camera this object owns, so copy the name to keep it longer.
std::string const& DnsSdCameraPeer::serviceName() const {
    return camera_->serviceName();
}

std::string const& DnsSdCameraPeer::hostName() const {
    return camera_->hostName();
}

}  // namespace quarn::testing
