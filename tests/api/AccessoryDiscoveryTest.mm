// Discovery of the accessory camera: the maker's first accessory at start:, accessories plugged
// in later, other makers ignored, and an unplugged camera passed on to the delegate and to the
// camera objects connected to it, also over the simulated Kestro accessory and its engine.

#import "api/VREXCamera.h"
#import "api/VREXDiscovery.h"
#import "api/VREXIdentity.h"
#import "api/platform/EAAccessory.h"
#import "api/platform/EAAccessoryManager.h"

#import "tests/api/support/AccessoryBridgeFixture.h"
#import "tests/api/support/ApiTest.h"
#import "tests/api/support/Utf8Text.h"

#include <atomic>
#include <string>

#include "core/live/Identity.h"
#include "tests/api/support/KestroLightningRoad.h"

// Hears cameras found; answers cameraLost: only when made to.
@interface AccessoryDiscoveryFinder : NSObject <VREXDiscoveryDelegate> {
@public
    NSMutableArray* found_;
}
@end

@implementation AccessoryDiscoveryFinder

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

@interface AccessoryDiscoveryListener : AccessoryDiscoveryFinder {
@public
    NSMutableArray* lost_;
}
@end

@implementation AccessoryDiscoveryListener

- (instancetype)init {
    if ((self = [super init])) {
        lost_ = [[NSMutableArray alloc] init];
    }
    return self;
}

- (void)dealloc {
    [lost_ release];
    [super dealloc];
}

- (void)cameraLost:(VREXIdentity*)identity {
    [lost_ addObject:identity];
}

@end

// A camera object's delegate that counts the disconnections it hears.
@interface AccessoryDiscoveryCameraDelegate : NSObject <VREXCameraDelegate> {
@public
    std::atomic<int> disconnections_;
    std::atomic<long> lastCode_;
}
@end

@implementation AccessoryDiscoveryCameraDelegate

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    ++disconnections_;
    lastCode_ = static_cast<long>([error code]);
}

- (void)imageReceived {
}

@end

namespace quarn::testing {
namespace {

constexpr unsigned long long accessoryDiscoveryMask = 0x80;

EAAccessory* accessoryDiscoveryDevice(NSString* maker, NSString* serial) {
    return [[[EAAccessory alloc] initWithName:@"camera"
                                 manufacturer:maker
                                 serialNumber:serial
                              protocolStrings:@[]
                                endpointPaths:@[]] autorelease];
}

// Detaches what a test attached, also when it fails half-way.
class AttachedAccessories final {
public:
    AttachedAccessories() = default;
    ~AttachedAccessories() {
        for (EAAccessory* accessory in [[EAAccessoryManager sharedAccessoryManager] connectedAccessories]) {
            [[EAAccessoryManager sharedAccessoryManager] detachAccessory:accessory];
        }
        runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    AttachedAccessories(AttachedAccessories const&) = delete;
    AttachedAccessories& operator=(AttachedAccessories const&) = delete;

    void attach(EAAccessory* accessory) { [[EAAccessoryManager sharedAccessoryManager] attachAccessory:accessory]; }
    void detach(EAAccessory* accessory) { [[EAAccessoryManager sharedAccessoryManager] detachAccessory:accessory]; }
};

using AccessoryDiscoveryTest = ApiTest;
using AccessoryCameraDiscoveryTest = AccessoryBridgeFixture;

TEST_F(AccessoryDiscoveryTest, TheMakersFirstAccessoryIsFoundAtStartAndOthersAreIgnored) {
    AttachedAccessories accessories;
    accessories.attach(accessoryDiscoveryDevice(@"VREX Systems", @"K1001"));
    accessories.attach(accessoryDiscoveryDevice(@"VREX Systems", @"K1002"));
    AccessoryDiscoveryFinder* finder = [[[AccessoryDiscoveryFinder alloc] init] autorelease];
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    [discovery setDelegate:finder];
    [discovery start:accessoryDiscoveryMask];
    ASSERT_EQ([finder->found_ count], 1u);
    VREXIdentity* found = [finder->found_ objectAtIndex:0];
    EXPECT_EQ(utf8Text([found deviceId]), "K1001");
    EXPECT_EQ([found getCameraIdentity]->communicationInterface, live::CommunicationInterface::lightning);
    EXPECT_EQ([discovery kestroCamera], found);
    EXPECT_FALSE([discovery isDiscovering]);

    // Plugged in while a camera is known: ignored.
    accessories.attach(accessoryDiscoveryDevice(@"VREX Systems", @"K1003"));
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ([finder->found_ count], 1u);
    [discovery stop];
    EXPECT_EQ([discovery kestroCamera], nil);
    EXPECT_EQ([discovery ifaces], 0u);
}

TEST_F(AccessoryDiscoveryTest, OnlyTheMakersAccessoriesPluggedInLaterAreReported) {
    AttachedAccessories accessories;
    AccessoryDiscoveryFinder* finder = [[[AccessoryDiscoveryFinder alloc] init] autorelease];
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    [discovery setDelegate:finder];
    [discovery start:accessoryDiscoveryMask];
    accessories.attach(accessoryDiscoveryDevice(@"Other Maker", @"X1"));
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ([finder->found_ count], 0u);
    accessories.attach(accessoryDiscoveryDevice(@"VREX Systems", @"K2001"));
    ASSERT_TRUE(runMainLoopUntil([&] { return [finder->found_ count] == 1; }));
    EXPECT_EQ(utf8Text([[finder->found_ objectAtIndex:0] deviceId]), "K2001");
}

// The camera objects hear of the unplugging only through a delegate that answers cameraLost:.
TEST_F(AccessoryDiscoveryTest, AnUnpluggedCameraReachesItsCameraObjectsOnlyWhenTheDelegateHears) {
    // The camera objects are matched by device identifier; emulated connections stand in for
    // the accessory's.
    live::Identity connected;
    connected.communicationInterface = live::CommunicationInterface::emulator;
    connected.deviceId = "K3001";
    VREXIdentity* cameraIdentity = [[[VREXIdentity alloc] init] autorelease];
    [cameraIdentity setCameraIdentity:&connected];

    for (bool delegateHears : {true, false}) {
        SCOPED_TRACE(delegateHears ? "delegate answers cameraLost:" : "delegate does not");
        AttachedAccessories accessories;
        EAAccessory* device = accessoryDiscoveryDevice(@"VREX Systems", @"K3001");
        accessories.attach(device);
        AccessoryDiscoveryFinder* delegate = delegateHears ? [[[AccessoryDiscoveryListener alloc] init] autorelease]
                                                           : [[[AccessoryDiscoveryFinder alloc] init] autorelease];
        VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
        [discovery setDelegate:delegate];
        [discovery start:accessoryDiscoveryMask];
        ASSERT_EQ([delegate->found_ count], 1u);

        AccessoryDiscoveryCameraDelegate* heard = [[[AccessoryDiscoveryCameraDelegate alloc] init] autorelease];
        VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
        [camera setDelegate:heard];
        NSError* error = nil;
        ASSERT_TRUE([camera connect:cameraIdentity error:&error]) << utf8Text([error localizedDescription]);

        accessories.detach(device);
        ASSERT_TRUE(runMainLoopUntil([&] { return [discovery kestroCamera] == nil; }));
        EXPECT_EQ(heard->disconnections_.load(), delegateHears ? 1 : 0);
        if (delegateHears) {
            EXPECT_EQ(heard->lastCode_.load(), 19);
            NSArray* lost = static_cast<AccessoryDiscoveryListener*>(delegate)->lost_;
            ASSERT_EQ([lost count], 1u);
            EXPECT_EQ(utf8Text([[lost objectAtIndex:0] deviceId]), "K3001");
        }
        [camera disconnect];
        [discovery stop];
    }
}

TEST_F(AccessoryCameraDiscoveryTest, AFoundCameraConnectsThroughItsEngineAndIsToldOnceWhenUnplugged) {
    KestroLightningRoad road;
    EAAccessory* accessory = attachSimulatedCamera(road, nil, nil, @"K7001");
    AccessoryDiscoveryFinder* finder = [[[AccessoryDiscoveryFinder alloc] init] autorelease];
    VREXDiscovery* discovery = [[[VREXDiscovery alloc] init] autorelease];
    [discovery setDelegate:finder];
    [discovery start:accessoryDiscoveryMask];
    ASSERT_EQ([finder->found_ count], 1u);
    VREXIdentity* identity = [finder->found_ objectAtIndex:0];
    EXPECT_EQ([identity getCameraIdentity]->cameraType, live::CameraType::kestro);

    AccessoryDiscoveryCameraDelegate* heard = [[[AccessoryDiscoveryCameraDelegate alloc] init] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    [camera setDelegate:heard];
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

    // Discovery passes the unplugged camera on, and the engine notices its closed sessions too:
    // the camera object is told once.
    detachSimulatedCamera(accessory, road);
    ASSERT_TRUE(runMainLoopUntil([&] { return heard->disconnections_.load() >= 1 && ![camera isConnected]; }));
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(heard->disconnections_.load(), 1);
    EXPECT_EQ(heard->lastCode_.load(), 19);
    EXPECT_EQ([discovery kestroCamera], nil);
    [discovery stop];
}

}  // namespace
}  // namespace quarn::testing
