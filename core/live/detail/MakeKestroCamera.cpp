#include "core/live/detail/Makers.h"

#include "core/live/CameraEngine.h"

namespace quarn::live::detail {

// The Kestro engine is not built yet: no engine.
std::unique_ptr<CameraEngine> makeKestroCamera(Identity const&) { return nullptr; }

}  // namespace quarn::live::detail
