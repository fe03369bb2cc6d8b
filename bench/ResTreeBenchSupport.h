#pragma once
// What the resource-tree benchmarks share: filling a server tree from a table of resources,
// pointing the network camera settings at a loopback server, and a connection of the
// benchmarked remote control that skips the run when it fails.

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

constexpr unsigned kBenchNodeAttr = VREX::CResource::RES_ATTR_ADD_DEFAULTS | VREX::CResource::RES_ATTR_OTHER_GET |
                                    VREX::CResource::RES_ATTR_OTHER_SET | VREX::CResource::RES_ATTR_SUBSCR;

// One value node of a benchmark tree: its dot-separated path and its value.
struct BenchResource {
    std::string path;
    VREX::CResourceValue value;
};

// Makes the value node of a resource under its name; the tree takes it.
using BenchNodeMaker = std::function<VREX::CServerResource*(BenchResource const& resource, char const* name)>;

inline VREX::CServerResource* makePlainBenchNode(BenchResource const& resource, char const* name) {
    return new VREX::CServerResource(name, resource.value, kBenchNodeAttr);
}

// Builds the tree under root: the entries on each path's way are made once and kept open
// while the tree is filled.
inline void fillBenchTree(VREX::CServerResource* root, std::vector<BenchResource> const& resources,
                          BenchNodeMaker const& makeNode = makePlainBenchNode) {
    std::map<std::string, VREX::CServerResource*> entries;
    for (auto const& resource : resources) {
        VREX::CServerResource* parent = root;
        std::size_t start = 1;
        for (;;) {
            std::size_t const dot = resource.path.find('.', start);
            std::string const name = resource.path.substr(start, dot == std::string::npos ? dot : dot - start);
            if (dot == std::string::npos) {
                parent->AddChild(makeNode(resource, name.c_str()), nullptr);
                break;
            }
            VREX::CServerResource*& entry = entries[resource.path.substr(0, dot)];
            if (entry == nullptr) {
                entry = new VREX::CServerResource(name.c_str(), VREX::CResource::RES_TYPE_ENTRY, kBenchNodeAttr);
                parent->AddChild(entry, nullptr);
                entry->Open();
            }
            parent = entry;
            start = dot + 1;
        }
    }
    for (auto& [path, entry] : entries) entry->Close();
}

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
