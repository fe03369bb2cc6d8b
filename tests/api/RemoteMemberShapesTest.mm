#import "tests/api/support/RemoteErrorExpectation.h"
#import "tests/api/support/RemoteRootTest.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/support/ScriptedRemoteControl.h"

// The five member shapes of the remote-control objects, per class, over a remote control whose
// properties the tests script: values convert; a property the camera lacks gives the getter's
// default or "remote" 1; a failing or throwing read gives the failure value; a read-only
// property gives "remote" 2 and one that cannot be subscribed "remote" 3.

namespace quarn::testing {
namespace {

class RemoteMemberShapesTest : public RemoteRootTest<ScriptedCameraPeer> {
protected:
    ScriptedRemoteControl& fake() { return camera_.remoteControl(); }
};

struct GetterRow {
    char const* member;
    ScriptedBehaviour* property;
    std::function<double()> read;
    double value;    // what the scripted property's value reads as
    double failure;  // what a failed read gives
};

// Runs `check` with the property changed by `change`, then puts the property back as it was.
void withScriptedProperty(ScriptedBehaviour* property, std::function<void(ScriptedBehaviour&)> const& change,
                          std::function<void()> const& check) {
    ScriptedBehaviour const saved = *property;
    change(*property);
    check();
    *property = saved;
}

void scriptNull(ScriptedBehaviour& property) { property.makeNull(); }
void scriptCameraFailure(ScriptedBehaviour& property) {
    property.failure = make_error_code(live::errc::internalError);
}
void scriptThrow(ScriptedBehaviour& property) { property.throws = true; }

bool remoteShapeSame(double actual, double expected) {
    return std::isnan(expected) ? std::isnan(actual) : actual == expected;
}

TEST_F(RemoteMemberShapesTest, GettersConvertValuesAndAnswerTheirFailureValues) {
    VREXBattery* battery = [root_ getBattery];
    VREXCalibration* calibration = [root_ getCalibration];
    VREXSystem* system = [root_ getSystem];
    VREXFocus* focus = [root_ getFocus];
    VREXTemperatureRange* range = [root_ getTemperatureRange];
    VREXFusionController* fusion = [root_ getFusionController];
    VREXScaleController* scale = [root_ getScaleController];
    VREXOverlayController* overlay = [root_ getOverlayController];
    fake().calibration.interval.value = std::chrono::seconds(1LL << 40);  // saturates

    double const nan = std::nan("");
    std::vector<GetterRow> const rows = {
        {"getChargingState", &fake().battery.charging, [&] { return double([battery getChargingState]); }, 1, 10},
        {"getPercentage", &fake().battery.percent, [&] { return double([battery getPercentage]); }, 50, -1},
        {"getNucState", &fake().calibration.nucStateValue, [&] { return double([calibration getNucState]); }, 2, 0},
        {"getShutterState", &fake().calibration.shutter, [&] { return double([calibration getShutterState]); }, 1, 0},
        {"getNucInterval", &fake().calibration.interval, [&] { return double([calibration getNucInterval]); },
         2147483647.0, -1},
        {"getSystemUp", &fake().system.up, [&] { return double([system getSystemUp]); }, 1, 0},
        {"getDistance", &fake().focus.distanceValue, [&] { return double([focus getDistance]); }, 1, 0},
        {"getMode", &fake().focus.modeValue, [&] { return double([focus getMode]); }, 1, 0},
        {"getCalculationMethod", &fake().focus.method, [&] { return double([focus getCalculationMethod]); }, 1, 2},
        {"getSelectedIndex", &fake().range.selected, [&] { return double([range getSelectedIndex]); }, 1, -1},
        {"getActiveChannel", &fake().fusion.channel, [&] { return double([fusion getActiveChannel]); }, 2, 0},
        {"getVantixSupported", &fake().fusion.vantix, [&] { return double([fusion getVantixSupported]); }, 1, 0},
        {"getFusionAlwaysOn", &fake().fusion.alwaysOn, [&] { return double([fusion getFusionAlwaysOn]); }, 1, 0},
        {"getDisplayMode", &fake().fusion.display, [&] { return double([fusion getDisplayMode]); }, 5, 0},
        {"getFusionSpanLevel", &fake().fusion.span, [&] { return double([fusion getFusionSpanLevel]); }, 7, 0},
        {"getFusionDistance", &fake().fusion.fusionDistance, [&] { return [fusion getFusionDistance]; }, 2.5, nan},
        {"getAutoAdjust", &fake().scale.adjust, [&] { return double([scale getAutoAdjust]); }, 1, 0},
        {"scale getActive", &fake().scale.activeValue, [&] { return double([scale getActive]); }, 1, 0},
        {"getIsHidden", &fake().overlay.hidden, [&] { return double([overlay getIsHidden]); }, 1, 0},
        {"getLaserOn", &fake().laser, [&] { return double([root_ getLaserOn]); }, 1, 0},
        {"getCameraReady", &fake().state, [&] { return double([root_ getCameraReady]); }, 2, 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.member);
        EXPECT_PRED2(remoteShapeSame, row.read(), row.value);
        // A throwing read is logged, never raised.
        for (auto script : {scriptNull, scriptCameraFailure, scriptThrow}) {
            withScriptedProperty(row.property, script, [&] { EXPECT_PRED2(remoteShapeSame, row.read(), row.failure); });
        }
    }
}

struct WriteRow {
    char const* member;
    ScriptedBehaviour* property;
    std::function<BOOL(NSError**)> write;
};

TEST_F(RemoteMemberShapesTest, SettersAndActionsReportTheCoreCodeOrTheException) {
    VREXCalibration* calibration = [root_ getCalibration];
    VREXSystem* system = [root_ getSystem];
    VREXFocus* focus = [root_ getFocus];
    VREXTemperatureRange* range = [root_ getTemperatureRange];
    VREXFusionController* fusion = [root_ getFusionController];
    VREXScaleController* scale = [root_ getScaleController];
    VREXOverlayController* overlay = [root_ getOverlayController];
    std::vector<WriteRow> const rows = {
        {"performNUC:", &fake().calibration.nucCommand, [&](NSError** e) { return [calibration performNUC:e]; }},
        {"setNucInterval:", &fake().calibration.interval,
         [&](NSError** e) { return [calibration setNucInterval:60 error:e]; }},
        {"setTimeZoneName:", &fake().system.zone, [&](NSError** e) { return [system setTimeZoneName:@"UTC" error:e]; }},
        {"autofocus:", &fake().focus.autofocusCommand, [&](NSError** e) { return [focus autofocus:e]; }},
        {"setDistance:", &fake().focus.distanceValue, [&](NSError** e) { return [focus setDistance:2 error:e]; }},
        {"setMode:", &fake().focus.modeValue, [&](NSError** e) { return [focus setMode:0 error:e]; }},
        {"setCalculationMethod:", &fake().focus.method,
         [&](NSError** e) { return [focus setCalculationMethod:0 error:e]; }},
        {"setSelectedIndex:", &fake().range.selected, [&](NSError** e) { return [range setSelectedIndex:0 error:e]; }},
        {"setActiveChannel:", &fake().fusion.channel, [&](NSError** e) { return [fusion setActiveChannel:1 error:e]; }},
        {"setDisplayMode:", &fake().fusion.display, [&](NSError** e) { return [fusion setDisplayMode:2 error:e]; }},
        {"setFusionSpanLevel:", &fake().fusion.span,
         [&](NSError** e) { return [fusion setFusionSpanLevel:1 error:e]; }},
        {"setFusionDistance:", &fake().fusion.fusionDistance,
         [&](NSError** e) { return [fusion setFusionDistance:1.5 error:e]; }},
        {"setAutoAdjust:", &fake().scale.adjust, [&](NSError** e) { return [scale setAutoAdjust:NO error:e]; }},
        {"scale setActive:", &fake().scale.activeValue, [&](NSError** e) { return [scale setActive:NO error:e]; }},
        {"setIsHidden:", &fake().overlay.hidden, [&](NSError** e) { return [overlay setIsHidden:NO error:e]; }},
        {"setLaserOn:", &fake().laser, [&](NSError** e) { return [root_ setLaserOn:NO error:e]; }},
    };
    NSError* stale = [NSError errorWithDomain:@"stale" code:1 userInfo:nil];
    struct Refusal {
        void (*script)(ScriptedBehaviour&);
        char const* domain;
        long code;
    };
    Refusal const refusals[] = {{scriptNull, "remote", 1},
                                {scriptCameraFailure, "camera", static_cast<long>(live::errc::internalError)},
                                {scriptThrow, "Calvora", -1}};
    for (auto const& row : rows) {
        SCOPED_TRACE(row.member);
        int const setsBefore = row.property->sets;
        NSError* error = stale;
        EXPECT_TRUE(row.write(&error));
        EXPECT_EQ(error, nil);
        EXPECT_EQ(row.property->sets, setsBefore + 1);
        EXPECT_TRUE(row.write(nullptr));
        for (auto const& refusal : refusals) {
            withScriptedProperty(row.property, refusal.script, [&] {
                EXPECT_FALSE(row.write(&error));
                expectRemoteError(error, refusal.domain, refusal.code);
                EXPECT_FALSE(row.write(nullptr));
            });
        }
    }
    fake().laser.readOnly = true;
    NSError* error = nil;
    EXPECT_FALSE([root_ setLaserOn:YES error:&error]);
    expectRemoteError(error, "remote", 2);
}

// The enumerated settings take the camera's 32-bit numbers: a larger one is refused and nothing
// is sent, instead of reaching the camera cut to its low bits (4294967297 as 1) and answering YES.
TEST_F(RemoteMemberShapesTest, EnumeratedSettingsRefuseNumbersBeyondThirtyTwoBits) {
    VREXFocus* focus = [root_ getFocus];
    VREXFusionController* fusion = [root_ getFusionController];
    unsigned long long const beyond = 4294967297ULL;
    std::vector<WriteRow> const rows = {
        {"setDistance:", &fake().focus.distanceValue, [&](NSError** e) { return [focus setDistance:beyond error:e]; }},
        {"setMode:", &fake().focus.modeValue, [&](NSError** e) { return [focus setMode:beyond error:e]; }},
        {"setCalculationMethod:", &fake().focus.method,
         [&](NSError** e) { return [focus setCalculationMethod:beyond error:e]; }},
        {"setActiveChannel:", &fake().fusion.channel,
         [&](NSError** e) { return [fusion setActiveChannel:beyond error:e]; }},
        {"setDisplayMode:", &fake().fusion.display, [&](NSError** e) { return [fusion setDisplayMode:beyond error:e]; }},
        {"setFusionSpanLevel:", &fake().fusion.span,
         [&](NSError** e) { return [fusion setFusionSpanLevel:beyond error:e]; }},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.member);
        int const setsBefore = row.property->sets;
        NSError* error = nil;
        EXPECT_FALSE(row.write(&error));
        expectRemoteError(error, "generic", 22);
        EXPECT_FALSE(row.write(nullptr));
        EXPECT_EQ(row.property->sets, setsBefore);
    }
    // A negative camera number, as the getters give it back, still goes through.
    NSError* error = nil;
    EXPECT_TRUE([focus setMode:static_cast<unsigned long long>(-1) error:&error]);
    EXPECT_EQ(static_cast<std::int32_t>(fake().focus.modeValue.lastSent), -1);
}

struct SubscriptionRow {
    char const* member;
    ScriptedBehaviour* property;
    std::function<BOOL(NSError**)> subscribe;
    std::function<void()> unsubscribe;
};

TEST_F(RemoteMemberShapesTest, SubscriptionsReportTheCoreCode) {
    VREXBattery* battery = [root_ getBattery];
    VREXCalibration* calibration = [root_ getCalibration];
    VREXTemperatureRange* range = [root_ getTemperatureRange];
    VREXFusionController* fusion = [root_ getFusionController];
    VREXScaleController* scale = [root_ getScaleController];
    std::vector<SubscriptionRow> const rows = {
        {"ChargingState", &fake().battery.charging, [&](NSError** e) { return [battery subscribeChargingState:e]; },
         [&] { [battery unsubscribeChargingState]; }},
        {"Percentage", &fake().battery.percent, [&](NSError** e) { return [battery subscribePercentage:e]; },
         [&] { [battery unsubscribePercentage]; }},
        {"CalibrationState", &fake().calibration.nucStateValue,
         [&](NSError** e) { return [calibration subscribeCalibrationState:e]; },
         [&] { [calibration unsubscribeCalibrationState]; }},
        {"ShutterState", &fake().calibration.shutter, [&](NSError** e) { return [calibration subscribeShutterState:e]; },
         [&] { [calibration unsubscribeShutterState]; }},
        {"SelectedIndex", &fake().range.selected, [&](NSError** e) { return [range subscribeSelectedIndex:e]; },
         [&] { [range unsubscribeSelectedIndex]; }},
        {"ActiveChannel", &fake().fusion.channel, [&](NSError** e) { return [fusion subscribeActiveChannel:e]; },
         [&] { [fusion unsubscribeActiveChannel]; }},
        {"AutoAdjust", &fake().scale.adjust, [&](NSError** e) { return [scale subscribeAutoAdjust:e]; },
         [&] { [scale unsubscribeAutoAdjust]; }},
        {"IsLaserOn", &fake().laser, [&](NSError** e) { return [root_ subscribeIsLaserOn:e]; },
         [&] { [root_ unsubscribeIsLaserOn]; }},
        {"CameraState", &fake().state, [&](NSError** e) { return [root_ subscribeCameraState:e]; }, [] {}},
        {"CameraInformation", &fake().information, [&](NSError** e) { return [root_ subscribeCameraInformation:e]; },
         [] {}},
    };
    auto const scriptNotSubscribable = [](ScriptedBehaviour& property) { property.notSubscribable = true; };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.member);
        NSError* error = [NSError errorWithDomain:@"stale" code:1 userInfo:nil];
        EXPECT_TRUE(row.subscribe(&error));
        EXPECT_EQ(error, nil);
        row.unsubscribe();
        withScriptedProperty(row.property, scriptNull, [&] {
            EXPECT_FALSE(row.subscribe(&error));
            expectRemoteError(error, "remote", 1);
        });
        withScriptedProperty(row.property, scriptNotSubscribable, [&] {
            EXPECT_FALSE(row.subscribe(&error));
            expectRemoteError(error, "remote", 3);
        });
    }
}

// A subscription does not keep its object (the object keeps the engine, which keeps the
// callback): released while subscribed, the object goes, and a later notification reaches no
// one (ASan sees any use of the freed object).
TEST_F(RemoteMemberShapesTest, ASubscribedObjectReleasedWithoutUnsubscribingGoesAndHearsNothing) {
    RemoteRecordingDelegate* delegate = [[[RemoteRecordingDelegate alloc] init] autorelease];
    VREXBattery* battery = [[VREXBattery alloc] initWithRemoteControl:&fake() delegate:delegate];
    ASSERT_TRUE([battery subscribePercentage:nullptr]);
    EXPECT_EQ([battery retainCount], 1u);
    fake().battery.percent.notify(47);
    runMainLoopUntil([&] { return [delegate hasEvent:@"PercentageChanged: 47"]; });
    EXPECT_TRUE([delegate hasEvent:@"PercentageChanged: 47"]);
    NSUInteger const eventsBefore = [[delegate events] count];

    [battery release];
    EXPECT_EQ([delegate retainCount], 1u);  // the battery's dealloc let its delegate go
    fake().battery.percent.notify(48);
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ([[delegate events] count], eventsBefore);
}

// Notifications on another thread while the object's last reference goes: each callback either
// holds the object for its whole run or does not reach it at all (ASan sees any use of a freed
// object), and every object and delivery goes in the end.
TEST_F(RemoteMemberShapesTest, CallbacksUnderWayWhileTheObjectGoesNeverReachItFreed) {
    RemoteRecordingDelegate* delegate = [[[RemoteRecordingDelegate alloc] init] autorelease];
    for (int round = 0; round < 200; ++round) {
        VREXBattery* battery = [[VREXBattery alloc] initWithRemoteControl:&fake() delegate:delegate];
        ASSERT_TRUE([battery subscribePercentage:nullptr]);
        std::atomic<bool> started{false};
        std::thread notifier([&] {
            started = true;
            for (int percent = 0; percent < 20; ++percent) fake().battery.percent.notify(percent);
        });
        while (!started) std::this_thread::yield();
        [battery release];
        notifier.join();
    }
    EXPECT_TRUE(runMainLoopUntil([&] { return [delegate retainCount] == 1u; }, std::chrono::seconds(10)));
}

TEST_F(RemoteMemberShapesTest, MissingServicesGiveNilChildrenOrTheRemoteError) {
    fake().calibrationService = nullptr;
    fake().systemService = nullptr;
    fake().rangeService = nullptr;
    fake().focusService = nullptr;
    fake().paletteService = nullptr;
    fake().fusionService = nullptr;
    fake().scaleService = nullptr;
    fake().overlayService = nullptr;
    EXPECT_EQ([root_ getCalibration], nil);
    EXPECT_EQ([root_ getStorage], nil);
    EXPECT_EQ([root_ getSystem], nil);
    EXPECT_EQ([root_ getTemperatureRange], nil);
    EXPECT_EQ([root_ getFocus], nil);
    EXPECT_EQ([root_ getPaletteController], nil);
    EXPECT_EQ([root_ getFusionController], nil);
    EXPECT_EQ([root_ getMeasurementsController], nil);
    EXPECT_EQ([root_ getScaleController], nil);
    EXPECT_EQ([root_ getOverlayController], nil);

    // The battery object is always made; without a battery service it answers as for a
    // setting the camera lacks.
    fake().batteryService = nullptr;
    VREXBattery* battery = [root_ getBattery];
    ASSERT_NE(battery, nil);
    EXPECT_EQ([battery getPercentage], -1);
    NSError* error = nil;
    EXPECT_FALSE([battery subscribePercentage:&error]);
    expectRemoteError(error, "remote", 1);
}

TEST_F(RemoteMemberShapesTest, OverlayGoneAfterCreationIsRefusedWithoutSending) {
    VREXOverlayController* overlay = [root_ getOverlayController];
    ASSERT_NE(overlay, nil);
    EXPECT_TRUE([overlay getIsAvailable]);
    fake().overlayService = nullptr;
    EXPECT_FALSE([overlay getIsAvailable]);
    EXPECT_FALSE([overlay getIsHidden]);
    NSError* error = nil;
    EXPECT_FALSE([overlay setIsHidden:YES error:&error]);
    expectRemoteError(error, "Calvora", -1);
    EXPECT_STREQ([[error localizedDescription] UTF8String], "overlay not available");
    EXPECT_EQ(fake().overlay.hidden.sets, 0);
}

TEST_F(RemoteMemberShapesTest, AvailabilityFollowsTheCoreProperty) {
    VREXScaleController* scale = [root_ getScaleController];
    EXPECT_TRUE([scale autoAdjustAvailable]);
    EXPECT_TRUE([scale activeAvailable]);
    fake().scale.adjust.makeNull();
    fake().scale.activeValue.makeNull();
    EXPECT_FALSE([scale autoAdjustAvailable]);
    EXPECT_FALSE([scale activeAvailable]);
    EXPECT_FALSE([scale getAutoAdjust]);
}

TEST_F(RemoteMemberShapesTest, CameraInformationReadReportsTheCoreCode) {
    live::CameraInformation information;
    information.name = "Bench camera";
    fake().information.value = information;
    NSError* error = [NSError errorWithDomain:@"stale" code:1 userInfo:nil];
    VREXCameraInformation* read = [root_ getCameraInformation:&error];
    EXPECT_EQ(error, nil);
    EXPECT_STREQ([[read name] UTF8String], "Bench camera");
    fake().information.failure = make_error_code(live::errc::internalError);
    EXPECT_EQ([root_ getCameraInformation:&error], nil);
    expectRemoteError(error, "camera", static_cast<long>(live::errc::internalError));
}

}  // namespace
}  // namespace quarn::testing
