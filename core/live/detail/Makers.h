#pragma once

// The engines and the network scanner that the built-in factory creators make. Each maker
// lives in a source file of its own, so that the subsystem that brings the engine replaces
// that one definition; until then a maker gives null, which the camera object reports as
// unsupportedCameraType.

#include <memory>

#include "core/live/Identity.h"

namespace quarn::live {
class CameraEngine;
namespace discovery {
class CameraScanner;
}
}  // namespace quarn::live

namespace quarn::live::detail {

// The network camera engine (core/live/detail/MakeNetworkCamera.cpp).
std::unique_ptr<CameraEngine> makeNetworkCamera(Identity const& identity);
// The emulated engine of the generic emulated camera (core/live/detail/MakeEmulatedCamera.cpp).
std::unique_ptr<CameraEngine> makeEmulatedCamera(Identity const& identity);
// The Kestro engine, for emulator, usb and lightning identities (core/live/kestro/MakeKestroCamera.cpp).
std::unique_ptr<CameraEngine> makeKestroCamera(Identity const& identity);
// The DNS-SD scanner of network cameras (core/live/detail/MakeBonjourScanner.cpp).
std::unique_ptr<discovery::CameraScanner> makeBonjourScanner();

}  // namespace quarn::live::detail
