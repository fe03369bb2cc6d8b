/*
 * Builds the network camera's engine for an identity, not yet connected and owned by the caller.
 */
#include "core/live/detail/Makers.h"

#include "core/live/network/NetworkCamera.h"

namespace quarn::live::detail {

std::unique_ptr<CameraEngine> makeNetworkCamera(Identity const& identity) {
    return std::make_unique<NetworkCamera>(identity);
}

}  // namespace quarn::live::detail
