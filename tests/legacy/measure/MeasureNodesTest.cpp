// Measurement functions published in a server tree: definition nodes, result nodes written by
// CommitResult, calculation commands and the data-part nodes.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;

struct PublishedImage {
    servertree_test::AsUser root{0, 0};
    VREX::CServerResourceTree tree;
    std::unique_ptr<CSystemImageContainer> container = std::make_unique<CSystemImageContainer>(&tree);

    PublishedImage() {
        EXPECT_EQ(container->InitStandalone(), ERR_OK);
        CBasicImageData* basic = container->GetBasicImageData(kMain);
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.pixelSize = 2;
        g.imageWidth = 8;
        g.imageHeight = 6;
        g.lastValidX = 7;
        g.lastValidY = 5;
    }
    ~PublishedImage() { container.reset(); }

    CResource* Open(const std::string& path) {
        CResource* node = nullptr;
        const std::string full = "image.sysimgInstances.main.measureFuncs." + path;
        EXPECT_EQ(tree.OpenResource(CResourcePath(full.c_str()), &node, nullptr), ERR_OK) << full;
        return node;
    }
    unsigned Write(const std::string& path, const CResourceValue& value) {
        CResource* node = Open(path);
        if (node == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned status = node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return status;
    }
    CResourceValue Read(const std::string& path) {
        CResourceValue value;
        CResource* node = Open(path);
        if (node != nullptr) {
            EXPECT_EQ(node->Get(value, nullptr), ERR_OK) << path;
            node->Close();
        }
        return value;
    }
    CMSpot* Spot(unsigned id) {
        bool active = false;
        return container->GetMeasureData(kMain)->GetMSpot(id, active);
    }
};

TEST(MeasureNodes, DefinitionWritesValidateAndReachTheFunction) {
    PublishedImage image;
    CMSpot* spot = image.Spot(2);
    ASSERT_NE(spot, nullptr);
    struct Case {
        const char* node;
        CResourceValue value;
        unsigned status;
    };
    const Case cases[] = {
        {"spot.2.parMask", CResourceValue(0x400, CResourceValue::VALUE_HINT_HEX), ERR_BAD_DATA},
        {"spot.2.parMask", CResourceValue(0x3FF, CResourceValue::VALUE_HINT_HEX), ERR_OK},
        {"spot.2.calcMask", CResourceValue(0x4, CResourceValue::VALUE_HINT_HEX), ERR_BAD_DATA},
        {"spot.2.calcMask", CResourceValue(0x202, CResourceValue::VALUE_HINT_HEX), ERR_OK},
        {"spot.2.emissivity", CResourceValue(0.5), ERR_OK},
        // The coordinate limits are the valid area when the pool was made (an empty image here).
        {"spot.2.x", CResourceValue(1), ERR_OUT_OF_RANGE},
        {"spot.2.x", CResourceValue(0), ERR_OK},
        {"spot.2.referenceType", CResourceValue("nonsense"), ERR_BAD_DATA},
        {"spot.2.referenceType", CResourceValue("maxT"), ERR_OUT_OF_RANGE},  // not a spot's choice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(image.Write(c.node, c.value), c.status);
    }
    EXPECT_EQ(spot->GetLocalParamMask(), 0x3FF);
    EXPECT_EQ(spot->GetCalcMask(), 0x202);
    EXPECT_FLOAT_EQ(spot->GetLocalEmissivity(), 0.5f);
    int x = 0;
    int y = 0;
    spot->GetPos(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(image.Read("spot.2.x").GetInt(), 0);
}

TEST(MeasureNodes, ActiveWritesReportOnlyChanges) {
    PublishedImage image;
    CMeasureData* data = image.container->GetMeasureData(kMain);
    ASSERT_TRUE(image.Spot(1)->IsActive());
    const auto before = data->GetChangeCounter();
    EXPECT_EQ(image.Write("spot.1.active", CResourceValue(true)), ERR_OK);  // already active
    EXPECT_EQ(data->GetChangeCounter(), before);
    EXPECT_EQ(image.Write("spot.1.active", CResourceValue(false)), ERR_OK);
    EXPECT_FALSE(image.Spot(1)->IsActive());
    EXPECT_EQ(data->GetChangeCounter(), before + 1);
    EXPECT_FALSE(image.Read("spot.1.active").GetBool());
}

TEST(MeasureNodes, TemperatureResultsAreRoundedToThePresentationPrecision) {
    PublishedImage image;
    image.container->GetBasicImageData(kMain)->GetCalibParameters()->presPrec = 1;
    CResource* node = image.Open("spot.1.valueT");
    ASSERT_NE(node, nullptr);
    struct Case {
        double written;
        double stored;
    };
    const double zero = static_cast<double>(273.15f);
    for (const Case& c : {Case{300.1234, 27.0 + zero}, Case{300.16, 27.0 + zero}, Case{300.2, 27.1 + zero}}) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(node->Set(CResourceValue(c.written), CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
        CResourceValue value;
        ASSERT_EQ(node->Get(value, nullptr), ERR_OK);
        EXPECT_NEAR(value.GetDouble(), c.stored, 1e-9);
    }
    node->Close();
}

TEST(MeasureNodes, CommitResultPublishesTheSpotValue) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.container->GetMeasureData(kMain);
    std::vector<unsigned short> pixels(8 * 6, 20000);
    CMSpot* spot = image.Spot(1);
    spot->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
    spot->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
    EXPECT_EQ(spot->CommitResult(false), ERR_OK);
    EXPECT_EQ(image.Read("spot.1.valueS").GetInt(), spot->GetRawValue());
    double kelvin = 0;
    const MFR_RES_STATE_T state = spot->GetResult(MFR_VALUE, kelvin, true);
    EXPECT_STREQ(image.Read("spot.1.valueValid").GetUnicode(), CMeasureFunc::GetStatusWChar(state));
}

TEST(MeasureNodes, PreCalcRefusesAShortPixelBufferAndInactiveFunctions) {
    PublishedImage image;
    VREX::CServerResource* top = image.container->GetCurrentSysimg().GetTopNode();
    std::vector<char> shortBuffer(8 * 6 * 2 - 1, 1);
    CResourceValue bytes(CResourceValue::VALUE_TYPE_TRANSPARENT);
    bytes.Set(shortBuffer.data(), static_cast<unsigned>(shortBuffer.size()), CResourceValue::COPY_TYPE_COPY, 0);
    auto* holder = new VREX::CServerResource(CResourcePath("pixels"), bytes, 0x80000000u);
    ASSERT_EQ(top->AddChild(holder, nullptr), ERR_OK);
    const CResourceValue path("image.sysimgInstances.main.pixels");
    EXPECT_EQ(image.Write("spot.1.preCalc", path), ERR_BAD_DATA);
    std::vector<char> full(8 * 6 * 2, 1);
    bytes.Set(full.data(), static_cast<unsigned>(full.size()), CResourceValue::COPY_TYPE_COPY, 0);
    holder->Open();
    ASSERT_EQ(holder->Set(bytes, CResource::RES_WAIT_NONE, 0, nullptr), ERR_OK);
    holder->Close();
    EXPECT_EQ(image.Write("spot.1.preCalc", path), ERR_OK);
    EXPECT_EQ(image.Write("spot.2.preCalc", path), ERR_NOT_FOUND);  // inactive
}

}  // namespace

namespace {

TEST(MeasureNodes, BoxResultsArePublishedByCommitResult) {
    PublishedImage image;
    CBasicImageData* basic = image.container->GetBasicImageData(kMain);
    CMeasureData* data = image.container->GetMeasureData(kMain);
    VREX::CVrexRect frame;
    frame.Set(0, 0, 7, 5);
    data->SetFramebufRect(frame);
    bool active = false;
    CMBox* box = data->GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetActive(true, basic);
    ASSERT_EQ(box->SetPos(1, 1, 4, 3), ERR_OK);
    std::vector<unsigned short> pixels(8 * 6, 20000);
    pixels[2 * 8 + 3] = 21000;  // the hottest pixel, inside the box
    box->PreCalc(basic, basic->GetMeasureConv(), pixels.data(), data->GetMFuncList());
    box->FinalCalc(basic->GetMeasureConv(), data->GetMFuncList());
    EXPECT_EQ(box->CommitResult(false), ERR_OK);
    EXPECT_EQ(image.Read("mbox.1.maxS").GetInt(), 21000);
    EXPECT_EQ(image.Read("mbox.1.maxX").GetInt(), 3);
    EXPECT_EQ(image.Read("mbox.1.maxY").GetInt(), 2);
    EXPECT_NE(std::string(image.Read("mbox.1.maxAggregate").GetAscii()).find("\"valid\""), std::string::npos);
    EXPECT_EQ(box->CommitInactive(), ERR_OK);
    EXPECT_STREQ(image.Read("mbox.1.maxValid").GetUnicode(), L"U");
}

}  // namespace
