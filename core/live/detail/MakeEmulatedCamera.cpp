#include "core/live/detail/Makers.h"

#include "core/live/CameraEngine.h"

namespace quarn::live::detail {

// The emulated engine is not built yet: no engine.
std::unique_ptr<CameraEngine> makeEmulatedCamera(Identity const&) { return nullptr; }

}  // namespace quarn::live::detail
