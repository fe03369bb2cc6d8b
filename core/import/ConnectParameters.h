#pragma once

// What a caller gives with every camera connection: the time-out within which the engine
// must have connected.

#include <chrono>

namespace quarn::import {

struct ConnectParameters {
    // Milliseconds, a signed 64-bit count; the public camera object connects with 30 s.
    std::chrono::milliseconds timeout{30000};
};

}  // namespace quarn::import
