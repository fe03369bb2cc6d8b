// The public camera and its event listener over the simulated network camera on loopback: a
// network camera has no live stream, and an image the camera stores reaches the listener as
// "ImageSavedInCamera" with the stored thermal image's reference.

#import "api/VREXCamera.h"

#import "api/VREXCameraEvent.h"
#import "api/VREXCameraImport.h"
#import "api/VREXFileReference.h"
#import "api/VREXIdentity.h"
#import "api/VREXRemoteControl.h"
#import "tests/api/support/ApiTest.h"
#import "tests/api/support/NotificationRecorder.h"
#import "tests/api/support/Utf8Text.h"

#include <cerrno>
#include <string>

#include "tests/api/support/NetworkCameraPeer.h"

// A camera delegate that hears nothing in particular.
@interface CameraNetworkTestDelegate : NSObject <VREXCameraDelegate>
@end

@implementation CameraNetworkTestDelegate
- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
}
- (void)imageReceived {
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
    // What the camera hands out lives no longer than the camera.
    @autoreleasepool {
        EXPECT_NE([camera getRemoteControl], nil);
        EXPECT_NE([camera getImport], nil);
    }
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

}  // namespace
}  // namespace quarn::testing
