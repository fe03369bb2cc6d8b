#import "tests/api/support/RemoteRootTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/api/support/EmulatedCameraPeer.h"
#include "tests/support/LogCapture.h"

// Throws from PercentageChanged:, as a faulty application's delegate would; counts the calls.
@interface RemoteThrowingPercentageDelegate : NSObject <VREXRemoteDelegate> {
@public
    std::atomic<int> calls_;
}
@end

@implementation RemoteThrowingPercentageDelegate
- (void)PercentageChanged:(int)percentage {
    ++calls_;
    throw std::runtime_error("PercentageChanged: failed");
}
@end

// Throws when asked whether it answers PercentageChanged:; counts the questions.
@interface RemoteThrowingQuestionDelegate : RemoteThrowingPercentageDelegate
@end

@implementation RemoteThrowingQuestionDelegate
- (BOOL)respondsToSelector:(SEL)selector {
    if (sel_isEqual(selector, @selector(PercentageChanged:))) {
        ++calls_;
        throw std::runtime_error("respondsToSelector: failed");
    }
    return [super respondsToSelector:selector];
}
@end

// How the remote-control callbacks reach the delegate, over the emulated camera, whose
// properties notify on the thread that sets them: queued callbacks arrive only while the main
// loop runs; main-or-queued ones run at once under the test probe; a delegate that lacks a
// callback gets nothing and nothing is queued.

namespace quarn::testing {
namespace {

class RemoteDeliveryRoutesTest : public RemoteRootTest<EmulatedCameraPeer> {
protected:
    void TearDown() override {
        [XCTestProbe setAnswer:nil];
        RemoteRootTest::TearDown();
    }
    void endSubscriptions() override {
        live::remote::RemoteControl& remote = camera_.remoteControl();
        remote.cameraState().unsubscribe();
        remote.cameraInformation().unsubscribe();
        remote.getBattery()->percentage().unsubscribe();
        remote.getBattery()->chargingState().unsubscribe();
        remote.getCalibration()->nucState().unsubscribe();
    }

    // Runs `change` on a thread of its own, as a camera's notification thread would.
    static void onOtherThread(std::function<void()> const& change) { std::thread(change).join(); }
};

TEST_F(RemoteDeliveryRoutesTest, QueuedCallbacksArriveOnlyWhileTheMainLoopRuns) {
    ASSERT_TRUE([root_ subscribeCameraState:nullptr]);
    [XCTestProbe setAnswer:[NSNumber numberWithBool:YES]];  // the queued route ignores the probe
    camera_.setCameraState(live::remote::CameraState::notReady);
    onOtherThread([this] { camera_.setCameraState(live::remote::CameraState::ready); });
    EXPECT_EQ([[delegate_ events] count], 0u) << [[[delegate_ events] description] UTF8String];
    ASSERT_TRUE(runMainLoopUntil([this] { return [[delegate_ events] count] == 2; }));
    EXPECT_TRUE([[delegate_ events] isEqualToArray:(@[ @"cameraStateChanged: 1", @"cameraStateChanged: 2" ])]);
    EXPECT_EQ([delegate_ offMainThread], 0);
}

TEST_F(RemoteDeliveryRoutesTest, DelegateWithoutTheCallbackGetsNothingAndNothingIsQueued) {
    RemotePercentageOnlyDelegate* narrow = [[[RemotePercentageOnlyDelegate alloc] init] autorelease];
    [root_ setDelegate:narrow];
    ASSERT_TRUE([root_ subscribeCameraState:nullptr]);
    NSUInteger const held = [root_ retainCount];  // a queued delivery would hold the root
    onOtherThread([this] { camera_.setCameraState(live::remote::CameraState::notReady); });
    EXPECT_EQ([root_ retainCount], held);
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ([narrow percentageCalls], 0);
}

TEST_F(RemoteDeliveryRoutesTest, MainOrQueuedCallbacksRunInlineUnderTheProbeAndQueuedWithoutIt) {
    VREXBattery* battery = [root_ getBattery];
    ASSERT_TRUE([battery subscribePercentage:nullptr]);

    onOtherThread([this] { camera_.setPercentage(71); });
    EXPECT_FALSE([delegate_ hasEvent:@"PercentageChanged: 71"]);
    ASSERT_TRUE(runMainLoopUntil([this] { return [delegate_ hasEvent:@"PercentageChanged: 71"]; }));

    [XCTestProbe setAnswer:[NSNumber numberWithBool:YES]];
    int const offMainBefore = [delegate_ offMainThread];
    onOtherThread([this] { camera_.setPercentage(72); });
    EXPECT_TRUE([delegate_ hasEvent:@"PercentageChanged: 72"]);
    EXPECT_GT([delegate_ offMainThread], offMainBefore);
}

TEST_F(RemoteDeliveryRoutesTest, NucStateChangesPrintAndDeliverTheFlagBeforeTheState) {
    VREXCalibration* calibration = [root_ getCalibration];
    ASSERT_TRUE([calibration subscribeCalibrationState:nullptr]);
    struct Case {
        int state;
        char const* line;
        NSString* flag;
        NSString* number;
    };
    Case const cases[] = {{1, "Started calibrating\n", @"CalibrationStateChanged: 1", @"nucStateChanged: 1"},
                          {3, "Finished calibrating\n", @"CalibrationStateChanged: 0", @"nucStateChanged: 3"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.state);
        ::testing::internal::CaptureStdout();
        camera_.setNucState(c.state);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(c.line), std::string::npos);
        ASSERT_TRUE(runMainLoopUntil([&] { return [delegate_ hasEvent:c.number]; }));
        NSArray* events = [delegate_ events];
        NSUInteger const flagAt = [events indexOfObject:c.flag];
        ASSERT_NE(flagAt, static_cast<NSUInteger>(NSNotFound));
        EXPECT_LT(flagAt, [events indexOfObject:c.number]);
    }
}

TEST_F(RemoteDeliveryRoutesTest, ChargingStateWithoutEnumeratorIsPrintedAndDelivered) {
    VREXBattery* battery = [root_ getBattery];
    ASSERT_TRUE([battery subscribeChargingState:nullptr]);
    ::testing::internal::CaptureStdout();
    camera_.setChargingState(11);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Charging state changed: unknown ChargingState 11\n"),
              std::string::npos);
    ASSERT_TRUE(runMainLoopUntil([this] { return [delegate_ hasEvent:@"ChargingStateChanged: 11"]; }));
}

TEST_F(RemoteDeliveryRoutesTest, CameraInformationArrivesAsNotified) {
    ASSERT_TRUE([root_ subscribeCameraInformation:nullptr]);
    live::CameraInformation information;
    information.name = "Renamed emulator";
    onOtherThread([&] { camera_.setCameraInformation(information); });
    information.name = "Changed after the notification";
    ASSERT_TRUE(runMainLoopUntil([this] { return [[delegate_ events] count] == 1; }));
    EXPECT_TRUE([delegate_ hasEvent:@"cameraInformationChanged: Renamed emulator"]);
}

// What a delegate throws while a change reaches it (from its callback, or from the question
// whether it has one) is logged and stays out of the camera's notifying thread: each change
// still reaches it, and the thread ends cleanly.
TEST_F(RemoteDeliveryRoutesTest, WhatADelegateThrowsIsLoggedAndEachChangeStillArrives) {
    struct Case {
        RemoteThrowingPercentageDelegate* delegate;
        char const* line;
    };
    Case const cases[] = {
        {[[[RemoteThrowingPercentageDelegate alloc] init] autorelease], "VREXCamera onMainAsync: PercentageChanged: failed"},
        {[[[RemoteThrowingQuestionDelegate alloc] init] autorelease], "Remote subscription: respondsToSelector: failed"},
    };
    [XCTestProbe setAnswer:[NSNumber numberWithBool:YES]];
    int percentage = 40;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        [root_ setDelegate:c.delegate];
        VREXBattery* battery = [root_ getBattery];  // takes the root's delegate
        ASSERT_TRUE([battery subscribePercentage:nullptr]);
        filterChain::test::LogCapture::instance().take();
        for (int i = 0; i < 2; ++i) {
            onOtherThread([this, p = ++percentage] { camera_.setPercentage(p); });
        }
        EXPECT_EQ(c.delegate->calls_.load(), 2);
        auto const lines = filterChain::test::LogCapture::instance().take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), filterChain::test::LogLine{"error", c.line}), 2);
        [battery unsubscribePercentage];
    }
    [root_ setDelegate:delegate_];
}

// The subscription belongs to the core property: a second battery object ends the first one's.
TEST_F(RemoteDeliveryRoutesTest, UnsubscribeThroughASecondBatteryEndsTheFirstOnesSubscription) {
    VREXBattery* first = [root_ getBattery];
    VREXBattery* second = [root_ getBattery];
    EXPECT_NE(first, second);
    ASSERT_TRUE([first subscribePercentage:nullptr]);
    [second unsubscribePercentage];
    [XCTestProbe setAnswer:[NSNumber numberWithBool:YES]];
    camera_.setPercentage(73);
    EXPECT_FALSE([delegate_ hasEvent:@"PercentageChanged: 73"]);
}

}  // namespace
}  // namespace quarn::testing
