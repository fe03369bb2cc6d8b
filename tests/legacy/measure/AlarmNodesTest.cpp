// Alarm value nodes in a published image: reads and writes reach the alarm, validated nodes
// refuse values outside their texts or limits, derived values stay computed.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "legacy/measure/CAHumidity.h"
#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CResAlarmNodes.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;
using mtest::kMain;

// Every value node class answers reads and writes through its own GetImpl and SetImpl overrides
// (a member taken through a class that only inherits it has the base's member-pointer type).
template <typename Node>
constexpr bool OverridesGetAndSet() {
    // The exact member-pointer types make this false for a node that inherits either function or
    // declares it with another signature. The third condition also ties the node to the common
    // alarm base.
    return std::is_same_v<decltype(&Node::GetImpl), unsigned int (Node::*)(CResourceValue&) const> &&
           std::is_same_v<decltype(&Node::SetImpl), unsigned int (Node::*)(CResourceValue&, bool&)> &&
           std::is_base_of_v<CResAlarmBase, Node>;
}
template <typename... Nodes>
constexpr bool AllOverrideGetAndSet() {
    // The fold requires the check to hold for each type in the list. One class that fails it makes
    // the whole result false.
    return (OverridesGetAndSet<Nodes>() && ...);
}
// Checked at compile time, so a class that loses one of its overrides stops the build instead of
// silently answering with the base's behaviour. A new value node class has to be added to the list
// by hand.
static_assert(AllOverrideGetAndSet<
              CResAlarmActive, CResAlarmLabel, CResAlarmType, CResAlarmIsoIndicatorId, CResAlarmIsoIndicationActive,
              CResAlarmIsoCoverageActive, CResAlarmAudioBeep, CResAlarmVisualBeep, CResAlarmDuration,
              CResAlarmHysteresis, CResAlarmIsoCoverageMBoxId, CResAlarmIsoCoverageThreshold, CResAlarmTrig,
              CResAlarmMeasFuncType, CResAlarmMeasFuncId, CResAlarmMeasFuncResType, CResAlarmMeasFuncThresholdTemp,
              CResAlarmMeasFuncUpdated, CResAlarmHumidityAtmTemp, CResAlarmRelAirHumidity,
              CResAlarmRelAirHumidityLevel, CResAlarmHumidityDewpoint, CResAlarmHumidityThresholdTemp,
              CResAlarmInsulationIndoorAirTemp, CResAlarmInsulationOutdoorAirTemp, CResAlarmInsulationFactor,
              CResAlarmInsulationTemp>());

// A resource tree with a published image on it, and helpers that address alarm nodes by their path
// below "alarms". Members are built in the order declared, so the user and the tree exist before
// the container that is given the tree's address.
struct AlarmImage {
    servertree_test::AsUser root{0, 0};
    VREX::CServerResourceTree tree;
    // Held by pointer so that a test can destroy the container and build another on the same tree.
    std::unique_ptr<CSystemImageContainer> container = std::make_unique<CSystemImageContainer>(&tree);
    AlarmImage() { EXPECT_EQ(container->InitStandalone(), ERR_OK); }
    // Takes the container down first, while the tree it points to is still alive. It does nothing
    // more if a test has already reset it.
    ~AlarmImage() { container.reset(); }

    // Returns the status of Set, so callers can expect refusals. A path that cannot be opened is a
    // test failure in its own right, and the status then returned keeps it from looking like a
    // successful write. The node is closed after use.
    unsigned Write(const std::string& path, const CResourceValue& value) {
        CResource* node = nullptr;
        const std::string full = "image.sysimgInstances.main.alarms." + path;
        if (tree.OpenResource(CResourcePath(full.c_str()), &node, nullptr) != ERR_OK) {
            ADD_FAILURE() << full;
            return ERR_NOT_FOUND;
        }
        const unsigned status = node->Set(value, CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return status;
    }
    // Reads through the node as a client would, not from the alarm object. If the path cannot be
    // opened, the failure is recorded and a default value is returned.
    CResourceValue Read(const std::string& path) {
        CResource* node = nullptr;
        CResourceValue value;
        const std::string full = "image.sysimgInstances.main.alarms." + path;
        if (tree.OpenResource(CResourcePath(full.c_str()), &node, nullptr) == ERR_OK) {
            EXPECT_EQ(node->Get(value, nullptr), ERR_OK) << full;
            node->Close();
        } else {
            ADD_FAILURE() << full;
        }
        return value;
    }
    // Gives the alarm object behind the nodes, so a test can compare the two sides or set values
    // without the nodes' validation. The active flag is required by the call and not used here.
    CAHumidity* Humidity(unsigned id) {
        bool active = false;
        return container->GetAlarmData(kMain)->GetHumidityAlarm(id, active);
    }
};

// Writes a series of values through the nodes first, then checks both the alarm object and what
// the nodes read back.
TEST(AlarmNodes, WritesAreValidatedAndReachTheAlarm) {
    AlarmImage image;
    struct Case {
        const char* node;
        CResourceValue value;
        unsigned status;
    };
    // The rows run in order and share one image. "SIDEWAYS" follows "ABOVE" so that the checks
    // below can show the accepted but unknown text left the condition alone, and the refused level
    // of 1.5 comes before the 0.95 that is kept.
    const Case cases[] = {
        {"humidity.1.relAirHumidityLevel", CResourceValue(1.5), ERR_OUT_OF_RANGE},
        {"humidity.1.relAirHumidityLevel", CResourceValue(0.95), ERR_OK},
        {"humidity.1.type", CResourceValue("ABOVE"), ERR_OK},
        {"humidity.1.type", CResourceValue("SIDEWAYS"), ERR_OK},  // another text changes nothing
        {"measfunc.1.measFuncType", CResourceValue("isotherm"), ERR_OUT_OF_RANGE},
        {"measfunc.1.measFuncType", CResourceValue("script"), ERR_OK},
        {"measfunc.1.measFuncResType", CResourceValue("maxT"), ERR_OK},
        {"humidity.1.dewpoint", CResourceValue(1.0), ERR_OK},
        {"insulation.1.duration", CResourceValue(7), ERR_OK},
        {"measfunc.3.duration", CResourceValue(7), ERR_NOT_FOUND},  // no such alarm node
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // Handled apart from Write, which would record a failure for a path that cannot be opened,
        // while here the failed open is the expected result.
        if (c.status == ERR_NOT_FOUND) {
            CResource* node = nullptr;
            EXPECT_NE(image.tree.OpenResource(CResourcePath(
                          (std::string("image.sysimgInstances.main.alarms.") + c.node).c_str()), &node, nullptr),
                      ERR_OK);
            continue;
        }
        EXPECT_EQ(image.Write(c.node, c.value), c.status);
    }
    CAHumidity* humidity = image.Humidity(1);
    ASSERT_NE(humidity, nullptr);
    float atm = 0, hum = 0, level = 0;
    humidity->GetAirParams(atm, hum, level);
    // The alarm holds the level as a float, so it is compared with 0.95f and not with the double
    // that was written.
    EXPECT_FLOAT_EQ(level, 0.95f);
    EXPECT_EQ(humidity->GetAlarmCondition(), AM_ALARM_ABOVE);
    EXPECT_STREQ(image.Read("humidity.1.type").GetAscii(), "ABOVE");
    EXPECT_STREQ(image.Read("measfunc.1.measFuncType").GetAscii(), "none");  // "script" stores type 0
    EXPECT_STREQ(image.Read("measfunc.1.measFuncResType").GetAscii(), "maxT");
    // The write of 1.0 was answered with ERR_OK but has no lasting effect: the node still reads
    // the dewpoint that the alarm computes from its air values.
    EXPECT_NEAR(image.Read("humidity.1.dewpoint").GetDouble(), humidity->GetDewpoint(), 1e-6);
    EXPECT_EQ(image.Read("insulation.1.duration").GetInt(), 7);

    // A result type that no text names reads back as "(unsupported)".
    bool active = false;
    CAMeasFunc* measFunc = image.container->GetAlarmData(kMain)->GetMeasFuncAlarm(1, active);
    ASSERT_NE(measFunc, nullptr);
    MFUNC_TYPE_T type{};
    unsigned id = 0;
    MFRidEnum kind{};
    // The current settings are fetched first, so that each SetMeasFunc below changes one of them
    // and puts the other two back as they were.
    measFunc->GetMeasFunc(type, id, kind);
    measFunc->SetMeasFunc(type, id, MFR_MAXPOS);
    EXPECT_STREQ(image.Read("measfunc.1.measFuncResType").GetAscii(), "(unsupported)");
    // A function type without a resource name (a free-form box) reads as "none", not as a failure.
    measFunc->SetMeasFunc(MFUNC_FREEFORM, id, kind);
    EXPECT_STREQ(image.Read("measfunc.1.measFuncType").GetAscii(), "none");
}

// A read of the function and result type carries the node's names, so a client can offer them;
// only a value the names do not hold ("none", "(unsupported)") is read without them.
TEST(AlarmNodes, TypeReadsCarryTheNamesWhenTheyHoldTheValue) {
    // Sets the function and result type on the alarm itself, because the nodes would not accept
    // names for values outside their lists, and then looks at the limits that come with each read.
    AlarmImage image;
    bool active = false;
    CAMeasFunc* measFunc = image.container->GetAlarmData(kMain)->GetMeasFuncAlarm(1, active);
    ASSERT_NE(measFunc, nullptr);
    // typeName and kindName are the texts the two nodes must give. limits applies to both nodes of
    // a row, as each row uses two named values or two unnamed ones.
    struct Case {
        MFUNC_TYPE_T type;
        MFRidEnum kind;
        const char* typeName;
        const char* kindName;
        CResourceValue::LIMIT_TYPE_T limits;
    };
    const Case cases[] = {
        {MFUNC_BOX, MFR_MAX, "mbox", "maxT", CResourceValue::LIMIT_TYPE_ASCII_LIST},
        {MFUNC_FREEFORM, MFR_MAXPOS, "none", "(unsupported)", CResourceValue::LIMIT_TYPE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        measFunc->SetMeasFunc(c.type, 1, c.kind);
        for (const auto& [node, name] : {std::pair{"measfunc.1.measFuncType", c.typeName},
                                         std::pair{"measfunc.1.measFuncResType", c.kindName}}) {
            SCOPED_TRACE(node);
            const CResourceValue value = image.Read(node);
            EXPECT_STREQ(value.GetAscii(), name);
            EXPECT_EQ(value.LimitType(), c.limits);
        }
    }
}

// An alarm may hold a value outside its node's limits (an alarm record's value is taken as
// stored): the read gives it, without the limits, rather than failing.
TEST(AlarmNodes, ANumberOutsideTheNodesLimitsIsReadAsTheAlarmHoldsIt) {
    AlarmImage image;
    CAHumidity* humidity = image.Humidity(1);
    ASSERT_NE(humidity, nullptr);
    // Set on the alarm object, which takes the humidity of 1.5 as it is. The level stays at a
    // valid 0.95, so one image shows a value outside its limits and one inside.
    humidity->SetAirParams(300.0f, 1.5f, 0.95f, false);
    const CResourceValue value = image.Read("humidity.1.relAirHumidity");
    EXPECT_DOUBLE_EQ(value.GetDouble(), 1.5);
    EXPECT_EQ(value.LimitType(), CResourceValue::LIMIT_TYPE_NONE);
    // 0.95f widened to double is not the double 0.95, so the expected value goes through float as
    // the alarm's value does.
    EXPECT_DOUBLE_EQ(image.Read("humidity.1.relAirHumidityLevel").GetDouble(), static_cast<double>(0.95f));
}

// A write of "type" refreshes the measurement functions, whatever its text.
TEST(AlarmNodes, EveryTypeWriteRefreshesTheMeasurementFunctions) {
    // Subscribes a queue to the measurement functions' node and counts the messages that one write
    // of "type" causes.
    AlarmImage image;
    CResource* functions = nullptr;
    ASSERT_EQ(image.tree.OpenResource(CResourcePath("image.sysimgInstances.main.measureFuncs"), &functions, nullptr),
              ERR_OK);
    servertree_test::TestQueue queue(L"anfuncs");
    ASSERT_EQ(functions->AddSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 3, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_OK);
    // One text that sets a condition and one that changes nothing. Both must cause the refresh, so
    // it cannot depend on whether the alarm's condition changed.
    for (const char* text : {"ABOVE", "SIDEWAYS"}) {
        SCOPED_TRACE(text);
        // Empties the queue first, so that messages from the subscription or from the earlier pass
        // are not counted with this write.
        queue.Drain();
        EXPECT_EQ(image.Write("humidity.1.type", CResourceValue(text)), ERR_OK);
        EXPECT_EQ(queue.Drain().size(), 1u);
    }
    // The subscription is removed with the same queue and number it was added with, before the
    // node is closed and the queue goes out of scope.
    functions->RemoveSubscr(CResource::QUEUE_FOREVER, queue.id(), 0, 3, nullptr);
    functions->Close();
}

// Starts from the value that is read, so the test does not depend on the default. Writing it back
// is reported as no change, and writing its opposite is accepted.
TEST(AlarmNodes, UnchangedIndicationAnswersNoChange) {
    AlarmImage image;
    const bool on = image.Read("humidity.1.isoIndicationActive").GetBool();
    EXPECT_EQ(image.Write("humidity.1.isoIndicationActive", CResourceValue(on)), ERR_NO_CHANGE);
    EXPECT_EQ(image.Write("humidity.1.isoIndicationActive", CResourceValue(!on)), ERR_OK);
}

// A container built again on a tree that still holds the alarm nodes of an earlier one takes
// those nodes over: every kind's alarms have their nodes and read their saved settings.
TEST(AlarmNodes, AContainerBuiltAgainTakesTheAlarmNodesLeftInTheTree) {
    AlarmImage image;
    image.container.reset();  // the image is closed; its nodes stay in the tree
    // Each parent has its own entry line before its children, down to the one value saved for
    // humidity alarm 1. The path repeats that of the image's own node, with "registry." in front.
    const char saved[] =
        "registry entry\r\nregistry.image entry\r\nregistry.image.sysimgInstances entry\r\n"
        "registry.image.sysimgInstances.main entry\r\nregistry.image.sysimgInstances.main.alarms entry\r\n"
        "registry.image.sysimgInstances.main.alarms.humidity entry\r\n"
        "registry.image.sysimgInstances.main.alarms.humidity.1 entry\r\n"
        "registry.image.sysimgInstances.main.alarms.humidity.1.atmTemp double 301.5\r\n";
    CResource* root = image.tree.OpenRoot();
    // The length leaves out the literal's terminating zero. The text is loaded before the new
    // container is built, since it is during its start that the saved settings are taken up.
    ASSERT_EQ(image.tree.ReloadMemory(root, saved, static_cast<unsigned>(sizeof saved - 1), 0,
                                      VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                                      VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_OK);
    root->Close();
    image.container = std::make_unique<CSystemImageContainer>(&image.tree);
    ASSERT_EQ(image.container->InitStandalone(), ERR_OK);

    CAlarmData* part = image.container->GetAlarmData(kMain);
    // One alarm of each kind is checked, so a kind that failed to take over its old node would be
    // named in the trace.
    for (const auto& [type, name] : {std::pair{ALARM_TYPE_MEASFUNC, "measfunc"},
                                     std::pair{ALARM_TYPE_HUMIDITY, "humidity"},
                                     std::pair{ALARM_TYPE_INSULATION, "insulation"}}) {
        SCOPED_TRACE(name);
        bool active = false;
        const CAlarm* alarm = part->GetAlarm(type, 1, active);
        ASSERT_NE(alarm, nullptr);
        CResource* node = nullptr;
        const std::string path = std::string("image.sysimgInstances.main.alarms.") + name + ".1";
        ASSERT_EQ(image.tree.OpenResource(CResourcePath(path.c_str()), &node, nullptr), ERR_OK);
        // Compares pointers: the alarm must be tied to the very node that the path leads to, not
        // to a second one with equal content.
        EXPECT_EQ(alarm->GetResource(), node);
        node->Close();
    }
    float atm = 0, hum = 0, level = 0;
    ASSERT_NE(image.Humidity(1), nullptr);
    image.Humidity(1)->GetAirParams(atm, hum, level);
    // The saved value must have reached the alarm object itself. 301.5 has an exact float form, so
    // nothing is lost on the way from the text.
    EXPECT_FLOAT_EQ(atm, 301.5f);
}

}  // namespace
