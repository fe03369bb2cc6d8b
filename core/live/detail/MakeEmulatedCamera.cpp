/*
 * Builds an emulated engine for the given identity and returns it as a CameraEngine.
 */
#include "core/live/detail/Makers.h"

#include "core/live/emulated/EmulatedCamera.h"

namespace quarn::live::detail {

std::unique_ptr<CameraEngine> makeEmulatedCamera(Identity const& identity) {
    return std::make_unique<EmulatedCamera>(identity);
}

}  // namespace quarn::live::detail
