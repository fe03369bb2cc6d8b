// Node writes from two threads while a third recalculates the image (holding the image's write
// lock around each pass, as a caller that serialises its calculations does). Every write must
// land whole, and the recalculation must see consistent definitions. Run once under
// ThreadSanitizer as well.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureRecalc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using mtest::kMain;
constexpr int kWidth = 32;
constexpr int kHeight = 24;

TEST(MeasureNodesConcurrency, NodeWritesFromTwoThreadsDuringRecalculation) {
    servertree_test::AsUser root(0, 0);
    VREX::CServerResourceTree tree;
    auto container = std::make_unique<CSystemImageContainer>(&tree);
    ASSERT_EQ(container->InitStandalone(), ERR_OK);
    CSystemImage& image = container->GetCurrentSysimg();
    CBasicImageData* basic = container->GetBasicImageData(kMain);
    CMeasureData* data = container->GetMeasureData(kMain);
    GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
    g.pixelSize = 2;
    g.imageWidth = kWidth;
    g.imageHeight = kHeight;
    g.lastValidX = kWidth - 1;
    g.lastValidY = kHeight - 1;
    VREX::CVrexRect frame;
    frame.Set(0, 0, kWidth - 1, kHeight - 1);
    data->SetFramebufRect(frame);
    std::vector<unsigned char> record(sizeof(GEOMETRIC_INFO_T) + kWidth * kHeight * 2, 0x50);
    std::memcpy(record.data(), &g, sizeof g);
    CResourceValue pixels(CResourceValue::VALUE_TYPE_TRANSPARENT);
    pixels.Set(reinterpret_cast<const char*>(record.data()), static_cast<unsigned>(record.size()),
               CResourceValue::COPY_TYPE_COPY, 100);
    ASSERT_EQ(image.GetPixelData()->InsertDataBlock(pixels, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    bool on = false;
    data->GetMBox(1, on)->SetActive(true, basic);

    auto open = [&](const char* path) {
        CResource* node = nullptr;
        EXPECT_EQ(tree.OpenResource(CResourcePath(path), &node, nullptr), ERR_OK) << path;
        return node;
    };
    CResource* emissivity = open("image.sysimgInstances.main.measureFuncs.spot.1.emissivity");
    CResource* parMask = open("image.sysimgInstances.main.measureFuncs.mbox.1.parMask");
    CResource* objectEmissivity = open("image.sysimgInstances.main.basicImgData.objectParams.emissivity");
    ASSERT_TRUE(emissivity != nullptr && parMask != nullptr && objectEmissivity != nullptr);

    // Result nodes that the recalculation writes (live functions) and the result functions'
    // nodes, read meanwhile.
    CResource* liveResult = open("image.sysimgInstances.main.measureFuncs.mbox.1.maxT");
    CResource* storedResult = open("image.sysimgInstances.main.measureResult.mbox.1.maxT");
    ASSERT_TRUE(liveResult != nullptr && storedResult != nullptr);

    std::atomic<int> writing{2};
    std::atomic<int> failures{0};
    auto writer = [&](CResource* first, CResource* second, bool doubles) {
        servertree_test::AsUser user(0, 0);
        for (int i = 0; i < 300; ++i) {
            const unsigned a = first->Set(doubles ? CResourceValue(0.5 + (i % 5) * 0.1) : CResourceValue(i & 0x3FF),
                                          CResource::RES_WAIT_NONE, 0, nullptr);
            const unsigned b = second->Set(CResourceValue(0.9 - (i % 3) * 0.1), CResource::RES_WAIT_NONE, 0, nullptr);
            if (a != ERR_OK || b != ERR_OK) {
                ++failures;
            }
        }
        --writing;
    };
    auto reader = [&] {
        servertree_test::AsUser user(0, 0);
        CResourceValue value;
        while (writing.load() > 0) {
            // A definition node's read takes its node lock and then the image lock.
            if (liveResult->Get(value, nullptr) != ERR_OK || storedResult->Get(value, nullptr) != ERR_OK ||
                emissivity->Get(value, nullptr) != ERR_OK) {
                ++failures;
            }
        }
    };
    std::thread one(writer, emissivity, objectEmissivity, true);
    std::thread two(writer, parMask, objectEmissivity, false);
    std::thread three(reader);
    CMeasureRecalc recalc(&image);
    int passes = 0;
    while (passes < 50 || writing.load() > 0) {
        container->WriteLock(kMain);
        recalc.Recalc(true);
        container->WriteUnlock(kMain);
        ++passes;
    }
    one.join();
    two.join();
    three.join();
    EXPECT_EQ(failures.load(), 0);
    bool active = false;
    const float local = data->GetMSpot(1, active)->GetLocalEmissivity();
    EXPECT_NEAR(local, 0.5 + (299 % 5) * 0.1, 1e-6);
    EXPECT_EQ(data->GetMBox(1, active)->GetLocalParamMask(), 299);
    for (CResource* node : {emissivity, parMask, objectEmissivity, liveResult, storedResult}) {
        node->Close();
    }
    container.reset();
}

}  // namespace
