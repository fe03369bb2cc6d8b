// The public camera and its event listener over the simulated network camera on loopback: a
// network camera has no live stream, an image the camera stores reaches the listener as
// "ImageSavedInCamera" with the stored thermal image's reference, what the camera hands out
// outlives it, and a camera that goes away is told once and posted as "CameraConnectionLost".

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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "tests/api/support/NetworkCameraPeer.h"
#include "tests/support/LogCapture.h"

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

// Records notifications, then throws, as a faulty application's observer would.
@interface CameraNetworkThrowingRecorder : VREXTestNotificationRecorder
@end

@implementation CameraNetworkThrowingRecorder
- (void)received:(NSNotification*)notification {
    [super received:notification];
    throw std::runtime_error("observer failed");
}
@end

namespace quarn::testing {
namespace {

// The simulated network camera on loopback, and camera objects with a counting delegate.
class CameraNetworkTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        delegate_ = [[[CameraNetworkTestDelegate alloc] init] autorelease];
        ASSERT_FALSE(peer_.connectResult()) << peer_.connectResult().message();
    }

    // A new camera object, connected to the simulated camera (autoreleased); nil, with the
    // test failed, when the connect fails.
    VREXCamera* connectedCamera() {
        VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
        [camera setDelegate:delegate_];
        NSError* error = nil;
        if (![camera connect:[[[VREXIdentity alloc] initWithIpAddr:@"127.0.0.1"] autorelease] error:&error]) {
            ADD_FAILURE() << "connect: " << utf8Text([error localizedDescription]);
            return nil;
        }
        return camera;
    }

    NetworkCameraPeer peer_;
    CameraNetworkTestDelegate* delegate_ = nil;
};

TEST_F(CameraNetworkTest, ANetworkCameraHasNoLiveStreamAndItsStoredImagesReachTheListener) {
    VREXCamera* camera = connectedCamera();
    ASSERT_NE(camera, nil);
    EXPECT_NE([camera getRemoteControl], nil);
    EXPECT_NE([camera getImport], nil);
    NSError* error = nil;
    EXPECT_FALSE([camera subscribeStream:&error]);
    ASSERT_NE(error, nil);
    EXPECT_EQ(utf8Text([error domain]), "NSPOSIXErrorDomain");
    EXPECT_EQ([error code], 45);
    EXPECT_EQ(utf8Text([error localizedDescription]), "Streaming not supported");
    EXPECT_FALSE([camera isGrabbing]);

    VREXTestNotificationRecorder* saved =
        [[[VREXTestNotificationRecorder alloc] initWithName:@"ImageSavedInCamera"] autorelease];
    VREXCameraEvent* listener = [[[VREXCameraEvent alloc] initWithCameraIpAddress:@"127.0.0.1"] autorelease];
    ASSERT_TRUE([listener listenForEvent:2]);
    ASSERT_FALSE(peer_.storeImage());
    ASSERT_TRUE(runMainLoopUntil([&] { return [[saved objects] count] >= 1; }));
    id reference = [[saved objects] objectAtIndex:0];
    ASSERT_TRUE([reference isKindOfClass:[VREXFileReference class]]);
    EXPECT_FALSE(utf8Text([reference path]).empty());
    [listener stopListening];
    [saved stop];
    [camera disconnect];
}

// What an observer of "ImageSavedInCamera" throws is logged and stays out of the thread that
// posts: the next stored image is still posted, and the thread ends cleanly.
TEST_F(CameraNetworkTest, AThrowingObserverOfStoredImagesIsLoggedAndTheNextImageIsStillPosted) {
    CameraNetworkThrowingRecorder* saved =
        [[[CameraNetworkThrowingRecorder alloc] initWithName:@"ImageSavedInCamera"] autorelease];
    VREXCameraEvent* listener = [[VREXCameraEvent alloc] initWithCameraIpAddress:@"127.0.0.1"];
    ASSERT_TRUE([listener listenForEvent:2]);
    filterChain::test::LogCapture::instance().take();
    for (NSUInteger stored = 1; stored <= 2; ++stored) {
        ASSERT_FALSE(peer_.storeImage());
        ASSERT_TRUE(runMainLoopUntil([&] { return [[saved objects] count] >= stored; }));
    }
    [listener release];
    [saved stop];
    auto const lines = filterChain::test::LogCapture::instance().take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         filterChain::test::LogLine{"error", "VREXCameraEvent ImageSavedInCamera: observer failed"}),
              2);
}

// Released, the camera disconnects its engine; what it handed out keeps the engine and answers
// as over a disconnected camera (ASan sees any use of freed memory).
TEST_F(CameraNetworkTest, HandedOutObjectsRefuseCleanlyOnceTheCameraIsReleased) {
    VREXCamera* camera = nil;
    VREXCameraImport* import = nil;
    VREXRemoteControl* remote = nil;
    VREXStorage* storage = nil;
    @autoreleasepool {
        camera = [connectedCamera() retain];
        import = [[camera getImport] retain];
        remote = [[camera getRemoteControl] retain];
        storage = [[remote getStorage] retain];
    }
    ASSERT_NE(camera, nil);
    NSError* error = nil;
    EXPECT_NE([import listImages:&error], nil) << utf8Text([error localizedDescription]);
    EXPECT_FALSE(peer_.storeImage());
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
    EXPECT_EQ(delegate_->disconnections_.load(), 0);
}

// A camera that goes away: the camera object is told once, and an event listener posts
// "CameraConnectionLost" on the main queue. The camera counts as connected until it is
// disconnected (the engine keeps its connection after a failed heartbeat).
TEST_F(CameraNetworkTest, AStoppedCameraIsToldOnceAndItsListenerPostsTheLoss) {
    peer_.checkConnectionsEvery(std::chrono::milliseconds(50));
    VREXCamera* camera = connectedCamera();
    ASSERT_NE(camera, nil);
    VREXCameraEvent* listener = [[[VREXCameraEvent alloc] initWithCameraIpAddress:@"127.0.0.1"] autorelease];
    ASSERT_TRUE([listener listenForEvent:2]);
    CameraNetworkMainThreadRecorder* lost =
        [[[CameraNetworkMainThreadRecorder alloc] initWithName:@"CameraConnectionLost"] autorelease];

    peer_.stopServer();
    bool const told =
        runMainLoopUntil([&] { return [[lost objects] count] >= 1 && delegate_->disconnections_.load() >= 1; });
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));  // nothing more follows
    [lost stop];
    ASSERT_TRUE(told);
    EXPECT_EQ([[lost objects] count], 1u);
    EXPECT_TRUE(lost->allOnMain_);
    EXPECT_EQ(delegate_->disconnections_.load(), 1);
    EXPECT_TRUE([camera isConnected]);
    [camera disconnect];
    EXPECT_FALSE([camera isConnected]);
}

}  // namespace
}  // namespace quarn::testing
