// The network camera's services against the plain resource properties they are made of, on a
// resource server on loopback:
// - CameraInformation: cameraInformation().getSync() (ten reads on the adapter's own thread)
//   against the same ten ResTreeProperty getSync calls made in a row on the caller's thread;
// - CaseSelection: selectedIndex().setSync(i) of a case camera (its list read before the run;
//   four writes: "ds", "ap", "fi" and the commit) against the same four plain setSync writes.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/LoopbackResourceServer.h"
#include "bench/ResTreeBenchSupport.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/remote/TemperatureRange.h"
#include "core/live/restree/ResTreeProperty.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace {

using VREX::CResource;
using VREX::CResourceValue;
using VREX::CServerResource;
using quarn::live::remote::Ascii;
using quarn::live::remote::ResTreeProperty;
using quarn::live::remote::ResTreeTextProperty;

// The rows depend on each other. The query result "2: 5 7" lists two cases, 5 and 7, and each of
// them needs its TMin, TMax and ID under .calib.ccase. The ID of case 7, ds1_ap2_fi3_le4, supplies
// the texts that the CaseSelection anchor writes, so a change to it has to be made there as well.
std::vector<calvora_bench::BenchResource> servicesBenchResources() {
    return {
        {".version.product.serial", CResourceValue("55501234")},
        {".version.product.name", CResourceValue("Quarn T9")},
        {".version.kits.osimgkit.name", CResourceValue("os-9.1")},
        {".version.swcombination.ver", CResourceValue("3.4.5")},
        {".version.product.article", CResourceValue("T199000")},
        {".version.product.date", CResourceValue("2024-03-05")},
        {".version.kits.confkit.ver", CResourceValue("conf-2")},
        {".version.hwtype", CResourceValue("rev-b")},
        {".image.framegrab.ir.geom.width", CResourceValue(640)},
        {".image.framegrab.ir.geom.height", CResourceValue(480)},
        {".image.flow.lensExt.lensConnected", CResourceValue(true)},
        {".image.flow.lensExt.name", CResourceValue("ext1")},
        {".image.ccase.query.le", CResourceValue("")},
        {".image.ccase.query.ds", CResourceValue("")},
        {".image.ccase.query.ap", CResourceValue("")},
        {".image.ccase.query.result", CResourceValue("2: 5 7")},
        {".image.ccase.ccase", CResourceValue(".calib.ccase.5")},
        {".calib.ccase.5.TMin", CResourceValue(250.0)},
        {".calib.ccase.5.TMax", CResourceValue(400.0)},
        {".calib.ccase.5.ID", CResourceValue("ds0_ap0_fi0_le1")},
        {".calib.ccase.7.TMin", CResourceValue(270.0)},
        {".calib.ccase.7.TMax", CResourceValue(650.0)},
        {".calib.ccase.7.ID", CResourceValue("ds1_ap2_fi3_le4")},
        {".image.services.range.ds", CResourceValue("")},
        {".image.services.range.ap", CResourceValue("")},
        {".image.services.range.fi", CResourceValue("")},
        {".image.services.range.commit", CResourceValue(false)},
    };
}

// The helper creates the entries on the way from the paths: ".version.product.serial" makes the
// entries ".version" and ".version.product" and the value node "serial", and
// ".version.product.name" then reuses both entries. The order of the rows therefore does not
// matter for the parents.
void fillServicesBenchTree(CServerResource* root) { calvora_bench::fillBenchTree(root, servicesBenchResources()); }

struct ServicesBenchCamera {
    ServicesBenchCamera()
        : server("bench_services", fillServicesBenchTree,
                 quarn::live::NetworkCameraSettings::current().password.c_str()) {
        // Runs after the server member is constructed, since the port is known only then, and
        // before any connection is made, since connections take it from the settings.
        calvora_bench::useCameraPort(server.port);
    }

    calvora_bench::LoopbackResourceServer server;
};

void CameraInformationOurs(benchmark::State& state) {
    ServicesBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    // A reference into connection.tree, valid as long as the connection lives.
    auto const& information = connection.tree.cameraInformation();
    for (auto _ : state) benchmark::DoNotOptimize(information.getSync().value());
}
// Measured in wall time because the reads run on the adapter's thread while the caller waits.
BENCHMARK(CameraInformationOurs)->Name("CameraInformation/ours")->UseRealTime();

void CameraInformationAnchor(benchmark::State& state) {
    ServicesBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto& tree = connection.tree;
    std::vector<std::unique_ptr<ResTreeTextProperty<Ascii>>> texts;
    // The eight text nodes; with width and height they make the ten reads of one iteration. A path
    // added or dropped here changes the number of exchanges, and the pair would no longer compare
    // equal work.
    for (char const* path : {".version.product.serial", ".version.product.name", ".version.kits.osimgkit.name",
                             ".version.swcombination.ver", ".version.product.article", ".version.product.date",
                             ".version.kits.confkit.ver", ".version.hwtype"}) {
        // Held by pointer, so the properties stay where they are when the vector grows. They are
        // built before the loop, which leaves only the reads in the timing.
        texts.push_back(std::make_unique<ResTreeTextProperty<Ascii>>(tree, path));
    }
    ResTreeProperty<int> width(tree, ".image.framegrab.ir.geom.width");
    ResTreeProperty<int> height(tree, ".image.framegrab.ir.geom.height");
    for (auto _ : state) {
        // The reads run strictly one after another: each getSync waits for its answer before the
        // next is sent.
        for (auto& text : texts) benchmark::DoNotOptimize(text->getSync().value());
        benchmark::DoNotOptimize(width.getSync().value());
        benchmark::DoNotOptimize(height.getSync().value());
    }
}
BENCHMARK(CameraInformationAnchor)->Name("CameraInformation/anchor")->UseRealTime();

void CaseSelectionOurs(benchmark::State& state) {
    ServicesBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto& ranges = *connection.tree.getTemperatureRange();
    // This read comes before the loop for two reasons: the selection works from the list, and
    // reading it here keeps its exchanges out of the timing. Two ranges are expected because the
    // query result names cases 5 and 7; any other size skips the run, as index 1 might then mean
    // another case or none.
    if (ranges.ranges().getSync().value().size() != 2) {
        state.SkipWithError("unexpected range list");
        return;
    }
    // Index 1 counts from zero and means the second range, case 7. The nodes on this server only
    // store what is written, so the commit does not move .image.ccase.ccase away from case 5, and
    // every iteration starts from the same state.
    for (auto _ : state) benchmark::DoNotOptimize(ranges.selectedIndex().setSync(1));
}
BENCHMARK(CaseSelectionOurs)->Name("CaseSelection/ours")->UseRealTime();

void CaseSelectionAnchor(benchmark::State& state) {
    ServicesBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    auto& tree = connection.tree;
    // The four properties are made once, outside the timing, like the selection object on the
    // other side.
    ResTreeTextProperty<Ascii> ds(tree, ".image.services.range.ds");
    ResTreeTextProperty<Ascii> ap(tree, ".image.services.range.ap");
    ResTreeTextProperty<Ascii> fi(tree, ".image.services.range.fi");
    ResTreeProperty<bool> commit(tree, ".image.services.range.commit");
    for (auto _ : state) {
        // The parts of case 7's ID, ds1_ap2_fi3_le4, without the last one, le4, for which there is
        // no write.
        benchmark::DoNotOptimize(ds.setSync("ds1"));
        benchmark::DoNotOptimize(ap.setSync("ap2"));
        benchmark::DoNotOptimize(fi.setSync("fi3"));
        // The commit goes last, after the three values it applies to. The node keeps true from the
        // first iteration on, and the later ones write it again.
        benchmark::DoNotOptimize(commit.setSync(true));
    }
}
BENCHMARK(CaseSelectionAnchor)->Name("CaseSelection/anchor")->UseRealTime();

}  // namespace
