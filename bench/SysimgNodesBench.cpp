// Resource nodes of a system image published in a server tree.
//
// FieldNodeRead/ours: reading the float field "objectParams.emissivity" of the basic image data
// through its node (image lock, part lookup, field read). FieldNodeRead/anchor: reading a plain
// double CServerResource of the same tree. Target: within 1.5x.
//
// FuncFieldNodeRead/ours: reading the local emissivity of spot 14 through its node
// "measureFuncs.spot.14.emissivity" (image lock, function lookup by type and id).
// FuncFieldNodeRead/anchor: the same plain double node as above.
//
// CommitResults/ours: CommitResult of 14 spots and 6 boxes into their result nodes, as once per
// recalculation with a tree. CommitResults/anchor: setting the same number of plain double nodes
// (5 per spot, 33 per box). Target: within 1.5x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// Times access to system image values through resource tree nodes, against plain nodes of the same
// tree. One Published object holds the tree, the container, the opened nodes and the measurement
// functions; it is built on first use and shared by the benchmarks here. Its constructor sets up
// the image and opens the nodes, then places the spots and boxes and calculates them once, so the
// timed loops contain only reads or commits. Because the object is shared, values written by one
// benchmark remain in the tree for the next.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;
constexpr int kSpots = 14;
constexpr int kBoxes = 6;
constexpr int kWritesPerSpot = 5;
constexpr int kWritesPerBox = 33;

// The container is given a pointer to tree, so tree is declared first: members are destroyed in
// reverse order, and the tree thus outlives the container. The raw pointers are kept for use in
// the timed loops and are not deleted here.
struct Published {
    VREX::CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container;
    VREX::CResource* field = nullptr;
    VREX::CResource* funcField = nullptr;
    VREX::CServerResource* plainRead = nullptr;
    std::vector<VREX::CServerResource*> plainWrites;
    std::vector<CMeasureFunc*> functions;

    Published() : container(std::make_unique<CSystemImageContainer>(&tree)) {
        container->InitStandalone();
        CBasicImageData* basic = container->GetBasicImageData(kMain);
        CMeasureData* data = container->GetMeasureData(kMain);
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        // Two bytes for each pixel, matching the unsigned short pixels passed to PreCalc below.
        g.pixelSize = 2;
        g.imageWidth = kWidth;
        g.imageHeight = kHeight;
        // These are the last valid indices, not sizes: 159 and 119 for a 160 x 120 image.
        g.lastValidX = kWidth - 1;
        g.lastValidY = kHeight - 1;
        basic->GetObjectParameters()->objectDistance = 10.0f;
        basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                               CSystemImagePart::LOCK_NOTIFY_NONE);
        VREX::CVrexRect frame;
        frame.Set(0, 0, kWidth - 1, kHeight - 1);
        data->SetFramebufRect(frame);
        // The nodes are opened once and their pointers kept, so resolving the path is not part of
        // the timed reads.
        tree.OpenResource(VREX::CResourcePath("image.sysimgInstances.main.basicImgData.objectParams.emissivity"),
                          &field, nullptr);
        tree.OpenResource(VREX::CResourcePath("image.sysimgInstances.main.measureFuncs.spot.14.emissivity"), &funcField,
                          nullptr);

        VREX::CServerResource* top = container->GetCurrentSysimg().GetTopNode();
        plainRead = new VREX::CServerResource(VREX::CResourcePath("plainRead"), VREX::CResourceValue(0.95), 0x444003);
        top->AddChild(plainRead, nullptr);
        plainRead->Open();
        auto* folder = new VREX::CServerResource(VREX::CResourcePath("plainWrites"), VREX::CResource::RES_TYPE_ENTRY,
                                                 0x80000000u);
        top->AddChild(folder, nullptr);
        folder->Open();
        // 14 * 5 + 6 * 33 = 268 nodes, named by their index from 0 to 267. A change to the number
        // of spots or boxes carries over to this count.
        for (int i = 0; i < kSpots * kWritesPerSpot + kBoxes * kWritesPerBox; ++i) {
            auto* node = new VREX::CServerResource(VREX::CResourcePath(static_cast<unsigned int>(i)),
                                                   VREX::CResourceValue(0.0), 0x4113 | 0x400000);
            folder->AddChild(node, nullptr);
            node->Open();
            plainWrites.push_back(node);
        }
        folder->Close();

        // The pixels live only as long as this constructor, so the pointer passed to PreCalc must
        // not be used for a later calculation.
        std::vector<unsigned short> pixels(kWidth * kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            // Spreads the counts over 20000 to 21999 in a fixed, repeatable order: index 1 gives
            // 21919 and index 2 gives 21838. As 7919 shares no factor with 2000, any 2000
            // successive pixels take 2000 different values. The largest product, 19199 * 7919,
            // still fits in a 32-bit int.
            pixels[i] = static_cast<unsigned short>(20000 + (i * 7919) % 2000);
        }
        bool on = false;
        for (unsigned int id = 1; id <= kSpots; ++id) {
            CMSpot* spot = data->GetMSpot(id, on);
            // Spot 14 lands on (140, 112), inside the image; a fifteenth would fall on row 120,
            // just below it.
            spot->SetPos(static_cast<int>(id) * 10, static_cast<int>(id) * 8);
            spot->SetActive(true, basic);
            functions.push_back(spot);
        }
        for (unsigned int id = 1; id <= kBoxes; ++id) {
            CMBox* box = data->GetMBox(id, on);
            // Box 6 starts at (60, 30) and, being 40 x 30, ends at (100, 60), well within the
            // image.
            box->SetPos(static_cast<int>(id) * 10, static_cast<int>(id) * 5, 40, 30);
            box->SetActive(true, basic);
            functions.push_back(box);
        }
        // PreCalc reads the pixels and FinalCalc follows it for the same function, so each one has
        // been calculated before CommitOurs first commits it.
        for (CMeasureFunc* f : functions) {
            f->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
            f->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
        }
    }
};

// The first caller pays for building the object, and the benchmarks call this ahead of their timed
// loops.
Published& published() {
    static Published p;
    return p;
}

void FieldReadOurs(benchmark::State& state) {
    Published& p = published();
    // One value object is filled again on each pass, so its construction stays out of the timing.
    VREX::CResourceValue value;
    for (auto _ : state) {
        p.field->Get(value, nullptr);
        benchmark::DoNotOptimize(value.GetDouble());
    }
}

void FieldReadAnchor(benchmark::State& state) {
    Published& p = published();
    VREX::CResourceValue value;
    for (auto _ : state) {
        p.plainRead->Get(value, nullptr);
        benchmark::DoNotOptimize(value.GetDouble());
    }
}

void FuncFieldReadOurs(benchmark::State& state) {
    Published& p = published();
    VREX::CResourceValue value;
    for (auto _ : state) {
        p.funcField->Get(value, nullptr);
        benchmark::DoNotOptimize(value.GetDouble());
    }
}

void CommitOurs(benchmark::State& state) {
    Published& p = published();
    for (auto _ : state) {
        for (CMeasureFunc* f : p.functions) {
            // Nothing is recalculated between passes, so the same results are committed again each
            // time.
            f->CommitResult(false);
        }
        benchmark::ClobberMemory();
    }
}

void CommitAnchor(benchmark::State& state) {
    Published& p = published();
    const VREX::CResourceValue value(300.15);
    for (auto _ : state) {
        for (VREX::CServerResource* node : p.plainWrites) {
            // Both notification arguments are off and no waiting is requested, so the loop times
            // setting the values. After the first pass each node already holds 300.15.
            node->Set(value, VREX::CServerResource::NOTIFY_OFF, VREX::CServerResource::NOTIFY_OFF,
                      VREX::CResource::RES_WAIT_NONE, 0, VREX::CServerResource::kNoExcludeId,
                      VREX::CServerResource::kNoExcludeId2, nullptr);
        }
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(FieldReadOurs)->Name("FieldNodeRead/ours");
BENCHMARK(FieldReadAnchor)->Name("FieldNodeRead/anchor");
BENCHMARK(FuncFieldReadOurs)->Name("FuncFieldNodeRead/ours");
// The same anchor function is registered under a second name, so this pair too has a partner with
// a matching prefix.
BENCHMARK(FieldReadAnchor)->Name("FuncFieldNodeRead/anchor");
BENCHMARK(CommitOurs)->Name("CommitResults/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(CommitAnchor)->Name("CommitResults/anchor")->Unit(benchmark::kMicrosecond);
