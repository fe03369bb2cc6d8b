// The public camera and its event listener over the simulated network camera on loopback: a
// network camera has no live stream, and an image the camera stores reaches the listener as
// "ImageSavedInCamera" with the stored thermal image's reference.

#import "api/VREXCamera.h"

#import "api/VREXCameraEvent.h"
#import "api/VREXCameraImport.h"
#import "api/VREXFileReference.h"
#import "api/VREXIdentity.h"
#import "api/VREXRemoteControl.h"
#import "api/VREXStorage.h"
#import "tests/api/support/ApiTest.h"
#import "tests/api/support/NotificationRecorder.h"
#import "tests/api/support/Utf8Text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "tests/api/support/NetworkCameraPeer.h"

// A camera delegate that counts the disconnections it hears.
@interface CameraNetworkTestDelegate : NSObject <VREXCameraDelegate> {
@public
    std::atomic<int> disconnections_;
}
@end

@implementation CameraNetworkTestDelegate
- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    ++disconnections_;
}
- (void)imageReceived {
}
@end

// Records notifications, and whether every one arrived on the main thread.
@interface CameraNetworkMainThreadRecorder : VREXTestNotificationRecorder {
@public
    BOOL allOnMain_;
}
@end

@implementation CameraNetworkMainThreadRecorder
- (instancetype)initWithName:(NSString*)name {
    if ((self = [super initWithName:name])) {
        allOnMain_ = YES;
    }
    return self;
}
- (void)received:(NSNotification*)notification {
    allOnMain_ = allOnMain_ && [NSThread isMainThread];
    [super received:notification];
}
@end

namespace quarn::testing {
namespace {

using CameraNetworkTest = ApiTest;

TEST_F(CameraNetworkTest, ANetworkCameraHasNoLiveStreamAndItsStoredImagesReachTheListener) {
    NetworkCameraPeer peer;
    ASSERT_FALSE(peer.connectResult()) << peer.connectResult().message();

    CameraNetworkTestDelegate* delegate = [[[CameraNetworkTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    [camera setDelegate:delegate];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:[[[VREXIdentity alloc] initWithIpAddr:@"127.0.0.1"] autorelease] error:&error])
        << utf8Text([error localizedDescription]);
    EXPECT_NE([camera getRemoteControl], nil);
    EXPECT_NE([camera getImport], nil);
    EXPECT_FALSE([camera subscribeStream:&error]);
    ASSERT_NE(error, nil);
    EXPECT_EQ(utf8Text([error domain]), "NSPOSIXErrorDomain");
    EXPECT_EQ([error code], ENOTSUP);
    EXPECT_EQ(utf8Text([error localizedDescription]), "Streaming not supported");
    EXPECT_FALSE([camera isGrabbing]);

    VREXTestNotificationRecorder* saved =
        [[[VREXTestNotificationRecorder alloc] initWithName:@"ImageSavedInCamera"] autorelease];
    VREXCameraEvent* listener = [[[VREXCameraEvent alloc] initWithCameraIpAddress:@"127.0.0.1"] autorelease];
    ASSERT_TRUE([listener listenForEvent:2]);
    ASSERT_FALSE(peer.storeImage());
    ASSERT_TRUE(runMainLoopUntil([&] { return [[saved objects] count] >= 1; }));
    id reference = [[saved objects] objectAtIndex:0];
    ASSERT_TRUE([reference isKindOfClass:[VREXFileReference class]]);
    EXPECT_FALSE(utf8Text([reference path]).empty());
    [listener stopListening];
    [saved stop];
    [camera disconnect];
}

// Released, the camera disconnects its engine; what it handed out keeps the engine and answers
// as over a disconnected camera (ASan sees any use of freed memory).
TEST_F(CameraNetworkTest, HandedOutObjectsRefuseCleanlyOnceTheCameraIsReleased) {
    NetworkCameraPeer peer;
    ASSERT_FALSE(peer.connectResult()) << peer.connectResult().message();
    CameraNetworkTestDelegate* delegate = [[[CameraNetworkTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[VREXCamera alloc] init];
    [camera setDelegate:delegate];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:[[[VREXIdentity alloc] initWithIpAddr:@"127.0.0.1"] autorelease] error:&error])
        << utf8Text([error localizedDescription]);
    VREXCameraImport* import = nil;
    VREXRemoteControl* remote = nil;
    VREXStorage* storage = nil;
    @autoreleasepool {
        import = [[camera getImport] retain];
        remote = [[camera getRemoteControl] retain];
        storage = [[remote getStorage] retain];
    }
    EXPECT_NE([import listImages:&error], nil) << utf8Text([error localizedDescription]);
    EXPECT_FALSE(peer.storeImage());
    EXPECT_NE([storage getLastStoredImage:&error], nil) << utf8Text([error localizedDescription]);
    [camera release];

    error = nil;
    EXPECT_EQ([import listImages:&error], nil);
    EXPECT_NE(error, nil);
    error = nil;
    EXPECT_EQ([remote getCameraInformation:&error], nil);
    EXPECT_NE(error, nil);
    [remote release];
    error = nil;
    EXPECT_EQ([storage getLastStoredImage:&error], nil);
    EXPECT_NE(error, nil);
    [storage release];
    [import release];
    EXPECT_EQ(delegate->disconnections_.load(), 0);
}

// A camera that goes away: the camera object is told once, and an event listener posts
// "CameraConnectionLost" on the main queue.
TEST_F(CameraNetworkTest, AStoppedCameraIsToldOnceAndItsListenerPostsTheLoss) {
    NetworkCameraPeer peer;
    ASSERT_FALSE(peer.connectResult()) << peer.connectResult().message();
    peer.checkConnectionsEvery(std::chrono::milliseconds(50));
    CameraNetworkTestDelegate* delegate = [[[CameraNetworkTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    [camera setDelegate:delegate];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:[[[VREXIdentity alloc] initWithIpAddr:@"127.0.0.1"] autorelease] error:&error])
        << utf8Text([error localizedDescription]);
    VREXCameraEvent* listener = [[[VREXCameraEvent alloc] initWithCameraIpAddress:@"127.0.0.1"] autorelease];
    ASSERT_TRUE([listener listenForEvent:2]);
    CameraNetworkMainThreadRecorder* lost =
        [[[CameraNetworkMainThreadRecorder alloc] initWithName:@"CameraConnectionLost"] autorelease];

    peer.stopServer();
    ASSERT_TRUE(runMainLoopUntil([&] { return [[lost objects] count] >= 1 && delegate->disconnections_.load() >= 1; }));
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));  // nothing more follows
    EXPECT_EQ([[lost objects] count], 1u);
    EXPECT_TRUE(lost->allOnMain_);
    EXPECT_EQ(delegate->disconnections_.load(), 1);
    EXPECT_FALSE([camera isConnected]);
    [lost stop];
}

}  // namespace
}  // namespace quarn::testing
