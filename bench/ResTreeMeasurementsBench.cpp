// The network camera's measurement service against the plain resource properties it is made
// of, on a resource server on loopback:
// - AddSpot: addSpot().executeSync(point) on a camera whose spot slots 1 and 2 are active and
//   whose slot 3 stays inactive (7 exchanges: the kind check, 3 slot reads, "x", "y" and
//   "active") against the same 7 plain getSync and setSync calls on the caller's thread;
// - Spots: spots().getSync() with 3 active slots (4 exchanges: slots 1 to 3 and the missing
//   slot 4) against the same 4 plain getSync calls.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/LoopbackResourceServer.h"
#include "bench/ResTreeBenchSupport.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/remote/Measurements.h"
#include "core/live/restree/ResTreeProperty.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace {

using VREX::CResourceValue;
using quarn::live::remote::Ascii;
using quarn::live::remote::ResTreeProperty;
using quarn::live::remote::ResTreeTextProperty;

std::string spotSlotPath(int id, char const* leaf) {
    return ".image.sysimg.measureFuncs.spot." + std::to_string(id) + "." + leaf;
}

// A slot flag that takes every write and stays off, so every add finds the same free slot.
class StaysInactiveNode : public VREX::CServerResource {
public:
    using VREX::CServerResource::CServerResource;

protected:
    unsigned int SetImpl(VREX::CResourceValue&, bool& changed) override {
        changed = false;
        return 0;
    }
};

// Three spot slots: the first activeSlots are on; with a free third slot, that one stays off.
std::vector<calvora_bench::BenchResource> spotBenchResources(int activeSlots) {
    std::vector<calvora_bench::BenchResource> resources;
    for (int id = 1; id <= 3; ++id) {
        resources.push_back({spotSlotPath(id, "active"), CResourceValue(id <= activeSlots)});
        resources.push_back({spotSlotPath(id, "x"), CResourceValue(0)});
        resources.push_back({spotSlotPath(id, "y"), CResourceValue(0)});
    }
    return resources;
}

struct MeasurementsBenchCamera {
    explicit MeasurementsBenchCamera(int activeSlots)
        : server(
              "bench_measurements",
              [activeSlots](VREX::CServerResource* root) {
                  calvora_bench::fillBenchTree(root, spotBenchResources(activeSlots),
                                               [](calvora_bench::BenchResource const& resource, char const* name)
                                                   -> VREX::CServerResource* {
                                                   if (resource.path == spotSlotPath(3, "active")) {
                                                       return new StaysInactiveNode(name, resource.value,
                                                                                    calvora_bench::kBenchNodeAttr);
                                                   }
                                                   return calvora_bench::makePlainBenchNode(resource, name);
                                               });
              },
              quarn::live::NetworkCameraSettings::current().password.c_str()) {
        calvora_bench::useCameraPort(server.port);
    }

    calvora_bench::LoopbackResourceServer server;
};

void AddSpotOurs(benchmark::State& state) {
    MeasurementsBenchCamera camera(2);
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto& add = connection.tree.getMeasurements()->addSpot();
    for (auto _ : state) {
        auto const added = add.executeSync(quarn::Point{12, 34});
        if (added.error() || added.value().id != 3) {
            state.SkipWithError("the add did not take slot 3");
            return;
        }
    }
    state.counters["exchanges"] = 7;
}
BENCHMARK(AddSpotOurs)->Name("AddSpot/ours")->UseRealTime();

void AddSpotAnchor(benchmark::State& state) {
    MeasurementsBenchCamera camera(2);
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto& tree = connection.tree;
    ResTreeTextProperty<Ascii> kind(tree, ".image.sysimg.measureFuncs.spot");
    std::vector<std::unique_ptr<ResTreeProperty<bool>>> flags;
    for (int id = 1; id <= 3; ++id) {
        flags.push_back(std::make_unique<ResTreeProperty<bool>>(tree, spotSlotPath(id, "active")));
    }
    ResTreeProperty<int> x(tree, spotSlotPath(3, "x"));
    ResTreeProperty<int> y(tree, spotSlotPath(3, "y"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kind.getSync().error());
        for (auto& flag : flags) benchmark::DoNotOptimize(flag->getSync().value());
        benchmark::DoNotOptimize(x.setSync(12));
        benchmark::DoNotOptimize(y.setSync(34));
        benchmark::DoNotOptimize(flags[2]->setSync(true));
    }
    state.counters["exchanges"] = 7;
}
BENCHMARK(AddSpotAnchor)->Name("AddSpot/anchor")->UseRealTime();

void SpotsOurs(benchmark::State& state) {
    MeasurementsBenchCamera camera(3);
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto const& spots = connection.tree.getMeasurements()->spots();
    for (auto _ : state) {
        auto const listed = spots.getSync();
        if (listed.error() || listed.value().size() != 3) {
            state.SkipWithError("unexpected spot list");
            return;
        }
    }
    state.counters["exchanges"] = 4;
}
BENCHMARK(SpotsOurs)->Name("Spots/ours")->UseRealTime();

void SpotsAnchor(benchmark::State& state) {
    MeasurementsBenchCamera camera(3);
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto& tree = connection.tree;
    std::vector<std::unique_ptr<ResTreeProperty<bool>>> flags;
    for (int id = 1; id <= 4; ++id) {
        flags.push_back(std::make_unique<ResTreeProperty<bool>>(tree, spotSlotPath(id, "active")));
    }
    for (auto _ : state) {
        for (auto& flag : flags) benchmark::DoNotOptimize(flag->getSync().error());
    }
    state.counters["exchanges"] = 4;
}
BENCHMARK(SpotsAnchor)->Name("Spots/anchor")->UseRealTime();

}  // namespace
