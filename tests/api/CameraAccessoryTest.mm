// The public camera over the accessory camera: found by discovery on the simulated Kestro
// accessory, connected through the lightning engine, and told once when it is unplugged.

#import "api/VREXCamera.h"
#import "api/VREXDiscovery.h"
#import "api/VREXIdentity.h"
#import "tests/api/support/AccessoryBridgeFixture.h"
#import "tests/api/support/Utf8Text.h"

#include <atomic>
#include <chrono>
#include <string>

#include "core/live/Identity.h"
#include "tests/api/support/KestroLightningRoad.h"

// Keeps the cameras discovery finds.
@interface CameraAccessoryFinder : NSObject <VREXDiscoveryDelegate> {
@public
    NSMutableArray* found_;
}
@end

@implementation CameraAccessoryFinder
- (instancetype)init {
    if ((self = [super init])) {
        found_ = [[NSMutableArray alloc] init];
    }
    return self;
}
- (void)dealloc {
    [found_ release];
    [super dealloc];
}
- (void)cameraFound:(VREXIdentity*)identity {
    [found_ addObject:identity];
}
@end

// Counts the disconnections a camera tells, with the last error code.
@interface CameraAccessoryDelegate : NSObject <VREXCameraDelegate> {
@public
    std::atomic<int> disconnections_;
    std::atomic<long> lastCode_;
}
@end

@implementation CameraAccessoryDelegate
- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    lastCode_ = error != nil ? static_cast<long>([error code]) : 0;
    ++disconnections_;
}
- (void)imageReceived {
}
@end

namespace quarn::testing {
namespace {

using CameraAccessoryTest = AccessoryBridgeFixture;

TEST_F(CameraAccessoryTest, AFoundAccessoryCameraConnectsAndIsToldOnceWhenUnplugged) {
    KestroLightningRoad road;
    EAAccessory* accessory = attachSimulatedCamera(road, nil, nil, @"K7001");
    CameraAccessoryFinder* finder = [[[CameraAccessoryFinder alloc] init] autorelease];
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    [discovery setDelegate:finder];
    [discovery start:0x80];
    ASSERT_EQ([finder->found_ count], 1u);
    VREXIdentity* identity = [finder->found_ objectAtIndex:0];
    EXPECT_EQ([identity getCameraIdentity]->cameraType, live::CameraType::kestro);

    CameraAccessoryDelegate* delegate = [[[CameraAccessoryDelegate alloc] init] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    [camera setDelegate:delegate];
    // Connecting waits for the main run loop, which serves the accessory's sessions.
    std::atomic<bool> connected{false};
    std::string failure;
    runOnWorker([&] {
        NSError* error = nil;
        connected = [camera connect:identity error:&error] == YES;
        failure = utf8Text([error localizedDescription]);
    });
    ASSERT_TRUE(connected.load()) << failure;
    EXPECT_TRUE([camera isConnected]);
    EXPECT_NE([camera getRemoteControl], nil);

    detachSimulatedCamera(accessory, road);
    // Discovery passes the unplugged camera on, and the engine notices its closed sessions too:
    // the camera object is told once.
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->disconnections_.load() >= 1 && ![camera isConnected]; }));
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(delegate->disconnections_.load(), 1);
    EXPECT_EQ(delegate->lastCode_.load(), 19);
    EXPECT_EQ([discovery kestroCamera], nil);
    [discovery stop];
}

}  // namespace
}  // namespace quarn::testing
