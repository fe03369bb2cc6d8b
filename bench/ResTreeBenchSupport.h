#pragma once
// What the resource-tree benchmarks share: pointing the network camera settings at a loopback
// server, and a connection of the benchmarked remote control that skips the run when it fails.

#include <benchmark/benchmark.h>

#include "core/live/network/NetworkCameraSettings.h"
#include "tests/core/live/network/SimulatedCameraEngine.h"

namespace calvora_bench {

// Network cameras are reached at this TCP port from now on.
inline void useCameraPort(unsigned short port) {
    auto settings = quarn::live::NetworkCameraSettings::current();
    settings.tcpPort = port;
    quarn::live::NetworkCameraSettings::set(settings);
}

// Connects; a failed connection marks the benchmark skipped with an error.
inline bool connectedOrSkipped(benchmark::State& state, quarn::testing::network::SimulatedConnection& connection) {
    if (!connection.connect()) return true;
    state.SkipWithError("connect failed");
    return false;
}

}  // namespace calvora_bench
