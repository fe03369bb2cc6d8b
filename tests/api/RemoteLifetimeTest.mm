// How long the remote-control objects a camera hands out live: a root and a child that
// subscribed and were released without unsubscribing go, and the camera engine they shared goes
// with them, while the emulated camera keeps notifying.

#import "api/VREXCamera.h"
#import "api/VREXIdentity.h"
#import "api/VREXRemoteControl.h"
#import "tests/api/support/ApiTest.h"
#import "tests/api/support/RemoteRecordingDelegate.h"
#import "tests/api/support/Utf8Text.h"

#include <chrono>
#include <memory>

#include "core/live/Identity.h"

// Hears the disconnection, which a camera needs to connect; nothing else.
@interface RemoteLifetimeCameraDelegate : NSObject <VREXCameraDelegate>
@end

@implementation RemoteLifetimeCameraDelegate
- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    (void)camera;
    (void)error;
}
- (void)imageReceived {
}
@end

// Counts its deallocations: a child keeps its delegate, so the count tells that the child went.
@interface RemoteLifetimeDelegate : RemoteRecordingDelegate {
@private
    int* deallocations_;
}
- (instancetype)initCounting:(int*)deallocations;
@end

@implementation RemoteLifetimeDelegate
- (instancetype)initCounting:(int*)deallocations {
    if ((self = [super init])) {
        deallocations_ = deallocations;
    }
    return self;
}
- (void)dealloc {
    ++*deallocations_;
    [super dealloc];
}
@end

namespace quarn::testing {
namespace {

using RemoteLifetimeTest = ApiTest;

TEST_F(RemoteLifetimeTest, SubscribersReleasedWithoutUnsubscribingGoWithTheirEngine) {
    int deallocations = 0;
    RemoteLifetimeDelegate* delegate = [[RemoteLifetimeDelegate alloc] initCounting:&deallocations];
    RemoteLifetimeCameraDelegate* cameraDelegate = [[[RemoteLifetimeCameraDelegate alloc] init] autorelease];
    std::weak_ptr<void const> engine;
    @autoreleasepool {
        VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
        [camera setDelegate:cameraDelegate];
        live::Identity core;
        core.communicationInterface = live::CommunicationInterface::emulator;
        core.deviceId = "C++ EmulatorId: 1";
        VREXIdentity* identity = [[[VREXIdentity alloc] init] autorelease];
        [identity setCameraIdentity:&core];
        NSError* error = nil;
        ASSERT_TRUE([camera connect:identity error:&error]) << utf8Text([error localizedDescription]);
        VREXRemoteControl* remote = [camera getRemoteControl];
        ASSERT_NE(remote, nil);
        engine = [remote coreOwner];
        ASSERT_FALSE(engine.expired());
        [remote setDelegate:delegate];
        // Camera information and camera state have no unsubscribe at all.
        ASSERT_TRUE([remote subscribeCameraInformation:&error]) << utf8Text([error localizedDescription]);
        ASSERT_TRUE([remote subscribeCameraState:&error]) << utf8Text([error localizedDescription]);
        ASSERT_TRUE([remote subscribeIsLaserOn:&error]) << utf8Text([error localizedDescription]);
        VREXBattery* battery = [remote getBattery];
        ASSERT_TRUE([battery subscribePercentage:&error]) << utf8Text([error localizedDescription]);
        ASSERT_TRUE([battery subscribeChargingState:&error]) << utf8Text([error localizedDescription]);
    }
    // A leaked root would still read its (unretained) delegate: the delegate outlives a failure.
    ASSERT_TRUE(runMainLoopUntil([&] { return engine.expired(); }, std::chrono::seconds(20)));
    EXPECT_EQ(deallocations, 0);
    [delegate release];
    EXPECT_EQ(deallocations, 1);
}

}  // namespace
}  // namespace quarn::testing
