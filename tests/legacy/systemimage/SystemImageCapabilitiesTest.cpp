// How the capability queries shape an image: the basic-data tag, and the GPS and gimbal parts
// when the configuration is not ignored.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "tests/legacy/resourcetree/PathTree.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"

namespace {

using resourcetree_test::PathTree;
using Image = CSystemImage;

// Adds a configuration capability with its "enabled" flag below ".caps.config"; its path.
std::string addCapability(PathTree& tree, std::initializer_list<const char*> path, bool enabled) {
    // Joins the names with dots below the configuration root: {"image", "sysimg", "gps"} gives
    // ".caps.config.image.sysimg.gps". The path comes back without ".enabled", so a caller can
    // append a sibling such as ".level" or ".calcMask".
    std::string node = ".caps.config";
    for (const char* name : path) {
        node = node + "." + name;
    }
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
    // void. After a failure the path is still returned and the test runs on.
    EXPECT_NE(tree.Value(node + ".enabled", VREX::CResourceValue(enabled)), nullptr) << node;
    return node;
}

// Installs a private resource tree as the supervisor's local tree for the length of one test.
// Capabilities have to be added before the image that should see them is initialised.
class CapabilityTree : public ::testing::Test {
protected:
    CapabilityTree() {
        tree.Entry("caps.hw");
        tree.Entry("caps.config");
        previous = VREX::CSupervisorTestAccess::swapLocalTree(&tree);
    }
    // The body runs before the members are destroyed, so the supervisor has its former tree back
    // before this one goes. Containers local to a test body are gone by then.
    ~CapabilityTree() override { VREX::CSupervisorTestAccess::swapLocalTree(previous); }

    PathTree tree;
    VREX::CServerResourceTree* previous = nullptr;
};

TEST_F(CapabilityTree, AnIncompatibleStoreLevelMovesTheBasicDataTag) {
    const std::string store = addCapability(tree, {"image", "services", "store", "incompatible"}, true);
    tree.Value(store + ".level", VREX::CResourceValue(1));
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    // The same query gives 0x20 in the next test, which configures no store capability.
    EXPECT_EQ(container.GetCurrentSysimg().GetPartTag(Image::SYSIMG_BASIC_IMG_DATA), 0x30u);
}

TEST_F(CapabilityTree, GpsAndGimbalNeedTheirCapabilitiesUnlessConfigurationIsIgnored) {
    addCapability(tree, {"image", "sysimg", "gps"}, false);
    addCapability(tree, {"system", "externalSensors"}, false);
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);  // ignores the configuration
    // GPS comes up although its capability was added as disabled, which shows that this way of
    // initialising does not consult it.
    EXPECT_TRUE(container.GetCurrentSysimg().GetPart(Image::SYSIMG_GPS)->IsInitialized());
    EXPECT_EQ(container.GetCurrentSysimg().GetPartTag(Image::SYSIMG_BASIC_IMG_DATA), 0x20u);

    // The second image type, initialised with the configuration, and without measure sets.
    Image& second = container.GetSystemImage(Image::SYSIMG_TYPE_SECOND);
    ASSERT_EQ(second.Init(nullptr, &container, Image::SYSIMG_TYPE_SECOND, nullptr, container.GetFrameBuffers(), false),
              ERR_OK);
    for (auto part : {Image::SYSIMG_GPS, Image::SYSIMG_GIMBAL}) {
        SCOPED_TRACE(part);
        EXPECT_FALSE(second.GetPart(part)->IsInitialized());
        EXPECT_EQ(second.GetVisibility(part), 0u);
    }
    // A refill sets every visibility word back to its default, these two included; they stay
    // uninitialised, so they take no record.
    VREX::CImageBuffer records(0);
    // The list holds no records, so whatever changes in the visibility words comes from the refill
    // itself.
    ASSERT_EQ(container.RecallBuffer(records, Image::SYSIMG_TYPE_SECOND, false), ERR_OK);
    const struct {
        Image::SYSIMG_PART_NAME_T part;
        std::uint32_t visibility;
    } defaults[] = {{Image::SYSIMG_GPS, 0x3D}, {Image::SYSIMG_GIMBAL, 0x31}};
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.part);
        EXPECT_EQ(second.GetVisibility(d.part), d.visibility);
        EXPECT_FALSE(second.GetPart(d.part)->IsInitialized());
        // Hides the fixture's member of the same name, which holds the tree to restore.
        std::uint32_t previous = 0;
        // Hands back the word it replaces, so the default is confirmed a second time through the
        // setter.
        ASSERT_EQ(second.SetVisibility(d.part, 0, previous), ERR_OK);
        EXPECT_EQ(previous, d.visibility);
    }
    // This part is absent altogether, so the query gives null. GPS and gimbal above do exist and
    // are merely uninitialised.
    EXPECT_EQ(second.GetPart(Image::SYSIMG_MEASURE_SETS), nullptr);
    EXPECT_TRUE(second.GetPart(Image::SYSIMG_PALETTE)->IsInitialized());

    // The external sensors alone bring both back.
    ASSERT_EQ(tree.Write(".caps.config.system.externalSensors.enabled", VREX::CResourceValue(true)), ERR_OK);
    CSystemImageContainer other(nullptr);
    Image& again = other.GetSystemImage(Image::SYSIMG_TYPE_SECOND);
    // Borrows the frame buffers of the first container, which is declared earlier and therefore
    // outlives this one.
    ASSERT_EQ(again.Init(nullptr, &other, Image::SYSIMG_TYPE_SECOND, nullptr, container.GetFrameBuffers(), false),
              ERR_OK);
    EXPECT_TRUE(again.GetPart(Image::SYSIMG_GPS)->IsInitialized());
    EXPECT_TRUE(again.GetPart(Image::SYSIMG_GIMBAL)->IsInitialized());
    EXPECT_EQ(tree.OpensBelowRoot(), 0u);
}

TEST_F(CapabilityTree, EachTypesCalcMaskCapabilityReachesEveryFunctionOfItsPool) {
    // The pool is built type after type; the spots' and the boxes' capabilities must each reach
    // all 14 functions of their type and no other, whatever the order of the reads.
    tree.Value(addCapability(tree, {"image", "sysimg", "measureFuncs", "spot"}, true) + ".calcMask",
               VREX::CResourceValue(0x3));
    // The masks 0x3 and 0x5 share bit 0 but each has a bit the other lacks, so a mask that reached
    // the wrong type can show up.
    tree.Value(addCapability(tree, {"image", "sysimg", "measureFuncs", "mbox"}, true) + ".calcMask",
               VREX::CResourceValue(0x5));
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    CMeasureData* data = container.GetCurrentSysimg().GetMeasureData();
    ASSERT_NE(data, nullptr);
    std::size_t spots = 0;
    std::size_t boxes = 0;
    for (const CMarkerBase* m = data->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        // A cast to a reference throws std::bad_cast for a marker that is no measure function, so
        // such an entry fails the test instead of being skipped.
        const auto& function = dynamic_cast<const CMeasureFunc&>(*m);
        SCOPED_TRACE(::testing::Message() << "type " << m->FuncType() << ", id " << m->Id());
        switch (m->FuncType()) {
        case MFUNC_SPOT:
            ++spots;
            // The configured mask is cut down to the bits the function supports: with a valid mask
            // of 0x6, 0x3 would leave 0x2.
            EXPECT_EQ(function.GetCalcMask(), 0x3 & function.GetValidCalcMask());
            break;
        case MFUNC_BOX:
            ++boxes;
            EXPECT_EQ(function.GetCalcMask(), 0x5 & function.GetValidCalcMask());
            break;
        default:
            EXPECT_EQ(function.GetCalcMask(), function.GetValidCalcMask());  // the default mask 0xFFFF
        }
    }
    // An empty list would pass the loop without a single check, so the counts prove that both
    // types were really visited.
    EXPECT_EQ(spots, 14u);
    EXPECT_EQ(boxes, 14u);
}

TEST_F(CapabilityTree, TheDistanceCapabilitiesSetTheSourceLimitsOfAConfiguredImage) {
    addCapability(tree, {"image", "sysimg", "distanceInfo"}, true);
    const std::string scalar = addCapability(tree, {"image", "sysimg", "distanceInfo", "scalar"}, true);
    tree.Value(scalar + ".maxCount", VREX::CResourceValue(3));
    // The counts are static and not tied to an image, so both get a known value first. Starting at
    // 7, above the configured 3, tells assignment from taking the larger value, which would leave
    // 7.
    CDistanceInfoData::SetDISourceCount(DI_SOURCE_SCALAR, 7);  // assigned, not raised
    CDistanceInfoData::SetDISourceCount(DI_SOURCE_MAP, 1);
    CSystemImageContainer container(nullptr);
    Image& image = container.GetSystemImage(Image::SYSIMG_TYPE_SECOND);
    ASSERT_EQ(image.Init(nullptr, &container, Image::SYSIMG_TYPE_SECOND, nullptr, container.GetFrameBuffers(), false),
              ERR_OK);
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(DI_SOURCE_SCALAR), 3);
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(DI_SOURCE_MAP), 1);  // no map capability: kept
    // Starts as true so that the false expected at the end must have been written by a query.
    bool active = true;
    // The limit itself is still a valid source number: with a limit of 3, source 3 is found and
    // source 4 gives null.
    EXPECT_NE(image.GetDistanceInfoData()->GetDISource(DI_SOURCE_SCALAR, 3, active), nullptr);
    EXPECT_EQ(image.GetDistanceInfoData()->GetDISource(DI_SOURCE_SCALAR, 4, active), nullptr);
    EXPECT_NE(image.GetDistanceInfoData()->GetDISource(DI_SOURCE_MAP, 1, active), nullptr);
    EXPECT_FALSE(active);
}

}  // namespace
