/*
 * Rejects a scan that lacks a required callback in one non-virtual place, then moves all four
 * callbacks into the concrete scanner's scanImpl.
 */
#include "core/live/discovery/CameraScanner.h"

#include <stdexcept>
#include <utility>

namespace quarn::live::discovery {

CameraScanner::~CameraScanner() = default;

std::error_code CameraScanner::scan(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError,
                                    OnCameraLost onCameraLost, OnDiscoveryFinished onDiscoveryFinished) {
    // Both checks come before the moves, so a throw leaves callbacks from an earlier scan armed.
    if (!onCameraFound) throw std::invalid_argument("onCameraFound must be provided");
    if (!onDiscoveryError) throw std::invalid_argument("onDiscoveryError must be provided");
    return scanImpl(std::move(onCameraFound), std::move(onDiscoveryError), std::move(onCameraLost),
                    std::move(onDiscoveryFinished));
}

}  // namespace quarn::live::discovery
