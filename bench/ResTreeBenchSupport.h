#pragma once
// What the resource-tree benchmarks share: pointing the network camera settings at a loopback
// server, and a connection of the benchmarked remote control that skips the run when it fails.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/live/network/NetworkCameraSettings.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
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

// One value node of a benchmark tree: its dot-separated path and its value.
struct BenchResource {
    std::string path;
    VREX::CResourceValue value;
};

// Makes the value node of a resource under its last name.
using BenchNodeMaker = std::function<VREX::CServerResource*(BenchResource const&, std::string const& name)>;

// Builds the tree under root with the attributes given: the entries on each path's way are made
// once and kept open while the tree is filled; makeNode, when given, makes the value nodes.
inline void fillBenchTree(VREX::CServerResource* root, std::vector<BenchResource> const& resources, unsigned attr,
                          BenchNodeMaker const& makeNode = {}) {
    std::map<std::string, VREX::CServerResource*> entries;
    for (auto const& resource : resources) {
        VREX::CServerResource* parent = root;
        std::size_t start = 1;
        for (;;) {
            std::size_t const dot = resource.path.find('.', start);
            std::string const name = resource.path.substr(start, dot == std::string::npos ? dot : dot - start);
            if (dot == std::string::npos) {
                VREX::CServerResource* node = makeNode ? makeNode(resource, name)
                                                       : new VREX::CServerResource(name.c_str(), resource.value, attr);
                parent->AddChild(node, nullptr);
                break;
            }
            VREX::CServerResource*& entry = entries[resource.path.substr(0, dot)];
            if (entry == nullptr) {
                entry = new VREX::CServerResource(name.c_str(), VREX::CResource::RES_TYPE_ENTRY, attr);
                parent->AddChild(entry, nullptr);
                entry->Open();
            }
            parent = entry;
            start = dot + 1;
        }
    }
    for (auto& [path, entry] : entries) entry->Close();
}

}  // namespace calvora_bench
