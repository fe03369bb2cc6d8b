/*
 * Builds the accessory camera's engine for an identity and hands its ownership to the caller.
 */
#include "core/live/detail/Makers.h"

#include "core/live/kestro/KestroCamera.h"

namespace quarn::live::detail {

std::unique_ptr<CameraEngine> makeKestroCamera(Identity const& identity) {
    return std::make_unique<KestroCamera>(identity);
}

}  // namespace quarn::live::detail
