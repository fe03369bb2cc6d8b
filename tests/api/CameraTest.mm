// The public camera over the emulated cameras: the connect refusal without a disconnection
// delegate, frames on the stream's thread lent through withImage:, the streaming refusals, the
// disconnection told once per connection, the registry's cameraLost:, authentication's
// credentials (and a network camera's answers to it), the release of a streaming camera, and the
// objects a camera hands out outliving it.

#import "api/VREXCamera.h"

#import "api/VREXCameraEvent.h"
#import "api/VREXCameraImport.h"
#import "api/VREXIdentity.h"
#import "api/VREXRemoteControl.h"
#import "api/VREXThermalImage.h"
#import "api/platform/UIDevice.h"
#import "tests/api/support/ApiTest.h"
#import "tests/api/support/NotificationRecorder.h"
#import "tests/api/support/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "core/filterchain/Filter.h"
#include "core/image/ColorizeFilter.h"
#include "core/import/security/Certificate.h"
#include "core/live/Identity.h"
#include "tests/core/live/emulated/EmulatedStreamTestAccess.h"
#include "tests/api/support/CertificateUploadPeer.h"
#include "tests/api/support/LosableCameras.h"
#include "tests/support/LogCapture.h"

// Records what a camera tells its delegate; when asked, renders each frame through withImage:.
@interface CameraTestDelegate : NSObject <VREXCameraDelegate> {
@private
    std::atomic<int> disconnections_;
    std::atomic<int> frames_;
    std::atomic<int> renderedFrames_;
    std::atomic<int> framesOnMainThread_;
    std::atomic<int> cpuColorizedFrames_;
    std::atomic<long> lastErrorCode_;
    VREXCamera* camera_;
}
- (void)renderFramesOf:(VREXCamera*)camera;
- (int)disconnections;
- (int)frames;
- (int)renderedFrames;
- (int)framesOnMainThread;
- (int)cpuColorizedFrames;
- (long)lastErrorCode;
@end

@implementation CameraTestDelegate

- (void)renderFramesOf:(VREXCamera*)camera {
    camera_ = camera;
}

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    lastErrorCode_ = error != nil ? static_cast<long>([error code]) : 0;
    ++disconnections_;
}

- (void)imageReceived {
    ++frames_;
    if ([NSThread isMainThread]) {
        ++framesOnMainThread_;
    }
    [camera_ withImage:^(VREXThermalImage* image) {
        if ([image getImage] != nil) {
            ++renderedFrames_;
        }
        quarn::image::DynamicColorizer* colorizer = [image colorizer];
        if (colorizer != nullptr &&
            colorizer->colorizeFilter->getDeviceType() == quarn::filterChain::DeviceType::cpu) {
            ++cpuColorizedFrames_;
        }
    }];
}

- (int)disconnections {
    return disconnections_;
}
- (int)frames {
    return frames_;
}
- (int)renderedFrames {
    return renderedFrames_;
}
- (int)framesOnMainThread {
    return framesOnMainThread_;
}
- (int)cpuColorizedFrames {
    return cpuColorizedFrames_;
}
- (long)lastErrorCode {
    return lastErrorCode_;
}

@end

// Keeps the scale, object parameters and palette manager of the first frame's image, for use
// after the stream has ended.
@interface CameraTestViewKeeper : NSObject <VREXCameraDelegate> {
@private
    VREXCamera* camera_;
    std::atomic<bool> kept_;
    VREXScale* scale_;
    VREXImageParameters* parameters_;
    VREXPaletteManager* palettes_;
}
- (instancetype)initWithCamera:(VREXCamera*)camera;
- (BOOL)kept;
- (VREXScale*)scale;
- (VREXImageParameters*)parameters;
- (VREXPaletteManager*)palettes;
@end

@implementation CameraTestViewKeeper

- (instancetype)initWithCamera:(VREXCamera*)camera {
    if ((self = [super init])) {
        camera_ = camera;
    }
    return self;
}

- (void)dealloc {
    [scale_ release];
    [parameters_ release];
    [palettes_ release];
    [super dealloc];
}

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
}

- (void)imageReceived {
    if (kept_) {
        return;
    }
    [camera_ withImage:^(VREXThermalImage* image) {
        scale_ = [[image getScale] retain];
        parameters_ = [[image getImageParameters] retain];
        palettes_ = [[image PaletteManager] retain];
    }];
    kept_ = true;
}

- (BOOL)kept {
    return kept_ ? YES : NO;
}
- (VREXScale*)scale {
    return scale_;
}
- (VREXImageParameters*)parameters {
    return parameters_;
}
- (VREXPaletteManager*)palettes {
    return palettes_;
}

@end

// Stops streaming from inside its first frame's block, then still uses the image it was lent.
@interface CameraTestStopperInBlock : NSObject <VREXCameraDelegate> {
@private
    VREXCamera* camera_;
    std::atomic<bool> stopped_;
    std::atomic<bool> imageAnsweredAfterStop_;
}
- (instancetype)initWithCamera:(VREXCamera*)camera;
- (BOOL)stopped;
- (BOOL)imageAnsweredAfterStop;
@end

@implementation CameraTestStopperInBlock

- (instancetype)initWithCamera:(VREXCamera*)camera {
    if ((self = [super init])) {
        camera_ = camera;
    }
    return self;
}

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
}

- (void)imageReceived {
    if (stopped_) {
        return;
    }
    [camera_ withImage:^(VREXThermalImage* image) {
        [camera_ unsubscribeStream];
        imageAnsweredAfterStop_ = [image getImage] != nil;
    }];
    stopped_ = true;
}

- (BOOL)stopped {
    return stopped_ ? YES : NO;
}
- (BOOL)imageAnsweredAfterStop {
    return imageAnsweredAfterStop_ ? YES : NO;
}

@end

// Runs its first frame's block with a throw (caught outside withImage:), and notes how the lent
// image is held inside the block and after the throw.
@interface CameraTestThrowerInBlock : NSObject <VREXCameraDelegate> {
@private
    VREXCamera* camera_;
    std::atomic<bool> done_;
    std::atomic<NSUInteger> heldInside_;
    std::atomic<NSUInteger> heldAfter_;
    std::atomic<bool> attachedAfter_;
    std::atomic<bool> caught_;
}
- (instancetype)initWithCamera:(VREXCamera*)camera;
- (BOOL)done;
- (NSUInteger)heldInside;
- (NSUInteger)heldAfter;
- (BOOL)attachedAfter;
- (BOOL)caught;
@end

@implementation CameraTestThrowerInBlock

- (instancetype)initWithCamera:(VREXCamera*)camera {
    if ((self = [super init])) {
        camera_ = camera;
    }
    return self;
}

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
}

- (void)imageReceived {
    if (done_) {
        return;
    }
    __block VREXThermalImage* lent = nil;
    NSError* error = nil;
    [VREXCamera executeWithCatch:^{
        [camera_ withImage:^(VREXThermalImage* image) {
            lent = image;
            heldInside_ = [image retainCount];
            throw std::runtime_error("thrown by the block");
        }];
    }
                           error:&error];
    caught_ = error != nil;
    if (lent != nil) {
        heldAfter_ = [lent retainCount];
        attachedAfter_ = [lent getImage] != nil;
    }
    done_ = true;
}

- (BOOL)done {
    return done_ ? YES : NO;
}
- (NSUInteger)heldInside {
    return heldInside_;
}
- (NSUInteger)heldAfter {
    return heldAfter_;
}
- (BOOL)attachedAfter {
    return attachedAfter_ ? YES : NO;
}
- (BOOL)caught {
    return caught_ ? YES : NO;
}

@end

// Throws from every frame and from the disconnection report, as a faulty application's delegate
// would; counts both.
@interface CameraTestThrowingDelegate : NSObject <VREXCameraDelegate> {
@private
    std::atomic<int> disconnections_;
    std::atomic<int> frames_;
}
- (int)disconnections;
- (int)frames;
@end

@implementation CameraTestThrowingDelegate

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    ++disconnections_;
    throw std::runtime_error("thrown by onDisconnected");
}

- (void)imageReceived {
    ++frames_;
    throw std::runtime_error("thrown by imageReceived");
}

- (int)disconnections {
    return disconnections_;
}
- (int)frames {
    return frames_;
}

@end

// A camera that counts its ends.
@interface CameraTestCountedCamera : VREXCamera
+ (int)ended;
@end

namespace {
std::atomic<int> cameraTestCamerasEnded{0};
}  // namespace

@implementation CameraTestCountedCamera

+ (int)ended {
    return cameraTestCamerasEnded;
}

- (void)dealloc {
    ++cameraTestCamerasEnded;
    [super dealloc];
}

@end

// In its first frame, waits until the main thread says it has released the camera (as a
// delegate that waits for the main thread would); records whether that wait ran out.
@interface CameraTestWaitingDelegate : NSObject <VREXCameraDelegate> {
@private
    std::atomic<bool> entered_;
    std::atomic<bool> released_;
    std::atomic<bool> finished_;
    std::atomic<bool> waitRanOut_;
}
// Waits, the first time only, until cameraReleased is called (at most 30 s).
- (void)waitForTheReleaseOnce;
- (void)cameraReleased;
- (BOOL)entered;
- (BOOL)finished;
- (BOOL)waitRanOut;
@end

@implementation CameraTestWaitingDelegate

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
}

- (void)imageReceived {
    [self waitForTheReleaseOnce];
}

- (void)waitForTheReleaseOnce {
    if (entered_.exchange(true)) {
        return;
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waitRanOut_ = !released_;
    finished_ = true;
}

- (void)cameraReleased {
    released_ = true;
}
- (BOOL)entered {
    return entered_ ? YES : NO;
}
- (BOOL)finished {
    return finished_ ? YES : NO;
}
- (BOOL)waitRanOut {
    return waitRanOut_ ? YES : NO;
}

@end

// Waits in the disconnection report instead of a frame.
@interface CameraTestWaitingDisconnectionDelegate : CameraTestWaitingDelegate
@end

@implementation CameraTestWaitingDisconnectionDelegate

- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error {
    [self waitForTheReleaseOnce];
}

- (void)imageReceived {
}

@end

namespace quarn::testing {
namespace {

using CameraTest = ApiTest;

VREXIdentity* cameraTestIdentity(live::Identity const& core) {
    VREXIdentity* identity = [[[VREXIdentity alloc] init] autorelease];
    [identity setCameraIdentity:&core];
    return identity;
}

VREXIdentity* emulatedCameraTestIdentity() {
    live::Identity core;
    core.communicationInterface = live::CommunicationInterface::emulator;
    core.deviceId = "C++ EmulatorId: 1";
    return cameraTestIdentity(core);
}

void expectCameraTestError(NSError* error, std::string const& domain, NSInteger code, std::string const& text) {
    ASSERT_NE(error, nil);
    EXPECT_EQ(utf8Text([error domain]), domain);
    EXPECT_EQ([error code], code);
    EXPECT_EQ(utf8Text([error localizedDescription]), text);
}

TEST_F(CameraTest, ConnectRefusesWithoutADelegateThatHearsTheDisconnection) {
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    NSObject* deaf = [[[NSObject alloc] init] autorelease];
    for (id delegate : {static_cast<id>(nil), static_cast<id>(deaf)}) {
        [camera setDelegate:delegate];
        NSError* error = nil;
        EXPECT_FALSE([camera connect:emulatedCameraTestIdentity() error:&error]);
        expectCameraTestError(error, "Calvora", 1, "Camera delegate not set");
        EXPECT_FALSE([camera isConnected]);
        EXPECT_EQ([camera getIdentity], nil);
    }
}

// Without an identity there is nothing to connect to: the core camera is not asked.
TEST_F(CameraTest, ConnectWithoutAnIdentityIsRefusedWithoutTouchingTheCore) {
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    CameraTestDelegate* delegate = [[[CameraTestDelegate alloc] init] autorelease];
    [camera setDelegate:delegate];
    NSError* error = nil;
    EXPECT_FALSE([camera connect:nil error:&error]);
    expectCameraTestError(error, "Calvora", -1, "No camera identity given");
    EXPECT_FALSE([camera connect:nil error:nullptr]);
    EXPECT_FALSE([camera isConnected]);
    EXPECT_EQ([camera getIdentity], nil);
}

TEST_F(CameraTest, EmulatedFramesReachTheBlockOnTheStreamThreadUntilUnsubscribed) {
    CameraTestDelegate* delegate = [[[CameraTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    [camera setDelegate:delegate];
    [delegate renderFramesOf:camera];
    [camera setStreamingOptions:VREXStreamingOptionRenderOnCpu];

    NSError* error = nil;
    VREXIdentity* identity = emulatedCameraTestIdentity();
    ASSERT_TRUE([camera connect:identity error:&error]) << utf8Text([error localizedDescription]);
    EXPECT_EQ(error, nil);
    EXPECT_EQ([camera getIdentity], identity);
    EXPECT_NE([camera getRemoteControl], nil);
    EXPECT_FALSE([camera isGrabbing]);

    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate renderedFrames] >= 3; }));
    EXPECT_TRUE([camera isGrabbing]);
    EXPECT_EQ([delegate framesOnMainThread], 0);
    EXPECT_EQ([delegate cpuColorizedFrames], [delegate renderedFrames]);

    // A second subscription is refused and leaves the first running.
    EXPECT_FALSE([camera subscribeStream:&error]);
    expectCameraTestError(error, "NSPOSIXErrorDomain", 45, "Streaming already active");
    int const before = [delegate frames];
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate frames] > before; }));
    [camera withImage:nil];  // no block to call: nothing happens

    [camera unsubscribeStream];
    EXPECT_FALSE([camera isGrabbing]);
    int const stopped = [delegate frames];
    __block bool called = false;
    [camera withImage:^(VREXThermalImage*) {
        called = true;
    }];
    EXPECT_FALSE(called);
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ([delegate frames], stopped);
    [camera disconnect];
    EXPECT_FALSE([camera isConnected]);
}

// Unsubscribing from inside the frame's block ends the stream; the lent image stays usable (as
// a detached image) until the block returns, and nothing freed is touched afterwards.
TEST_F(CameraTest, UnsubscribingInsideTheFramesBlockEndsTheStreamSafely) {
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    CameraTestStopperInBlock* stopper = [[[CameraTestStopperInBlock alloc] initWithCamera:camera] autorelease];
    [camera setDelegate:stopper];
    [camera setStreamingOptions:VREXStreamingOptionRenderOnCpu];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [stopper stopped]; }));
    EXPECT_FALSE([camera isGrabbing]);
    EXPECT_FALSE([stopper imageAnsweredAfterStop]);
    __block bool called = false;
    [camera withImage:^(VREXThermalImage*) {
        called = true;
    }];
    EXPECT_FALSE(called);
    // Streaming starts again after a stop from inside the block.
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    [camera unsubscribeStream];
    [camera disconnect];
}

// A block that throws lets go of the lent image as one that returns does: it is detached and
// no longer held for the block.
TEST_F(CameraTest, AThrowingFramesBlockLeavesTheImageDetachedAndReleased) {
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    CameraTestThrowerInBlock* thrower = [[[CameraTestThrowerInBlock alloc] initWithCamera:camera] autorelease];
    [camera setDelegate:thrower];
    [camera setStreamingOptions:VREXStreamingOptionRenderOnCpu];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [thrower done]; }));
    [camera unsubscribeStream];
    EXPECT_TRUE([thrower caught]);
    ASSERT_GT([thrower heldInside], 0u);
    EXPECT_EQ([thrower heldAfter], [thrower heldInside] - 1);
    EXPECT_FALSE([thrower attachedAfter]);
    [camera disconnect];
}

// What a delegate throws from a frame is logged and the stream goes on; the stream's thread and
// the camera then end cleanly (ASan sees anything the throws left behind).
TEST_F(CameraTest, ADelegateThrowingFromEveryFrameIsLoggedAndTheStreamGoesOn) {
    CameraTestThrowingDelegate* delegate = [[[CameraTestThrowingDelegate alloc] init] autorelease];
    CameraTestCountedCamera* camera = [[CameraTestCountedCamera alloc] init];
    [camera setDelegate:delegate];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    filterChain::test::LogCapture::instance().take();
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate frames] >= 3; }));
    [camera unsubscribeStream];
    int const endedBefore = [CameraTestCountedCamera ended];
    [camera release];
    ASSERT_TRUE(runMainLoopUntil([&] { return [CameraTestCountedCamera ended] == endedBefore + 1; }));
    auto const lines = filterChain::test::LogCapture::instance().take();
    EXPECT_GE(std::count(lines.begin(), lines.end(),
                         filterChain::test::LogLine{"error", "VREXCameraDelegate imageReceived: thrown by imageReceived"}),
              3);
}

// What a delegate throws from the disconnection report is logged and stays out of the thread
// that reported the loss, whether the core noticed it or discovery found the camera unplugged;
// the delegate is still told once.
TEST_F(CameraTest, ADelegateThrowingFromTheDisconnectionReportIsLoggedAndTheReporterGoesOn) {
    LosableCameras losable;
    live::Identity core;
    core.communicationInterface = live::CommunicationInterface::firewire;
    core.deviceId = "losable, throwing delegate";
    VREXIdentity* identity = cameraTestIdentity(core);
    struct Reporter {
        char const* name;
        std::function<void()> report;
    };
    Reporter const reporters[] = {
        {"the core's loss report", [&] { losable.loseConnections(); }},
        {"cameraLost:", [identity] { [VREXCamera cameraLost:identity]; }},
    };
    for (Reporter const& reporter : reporters) {
        SCOPED_TRACE(reporter.name);
        CameraTestThrowingDelegate* delegate = [[[CameraTestThrowingDelegate alloc] init] autorelease];
        VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
        [camera setDelegate:delegate];
        NSError* error = nil;
        ASSERT_TRUE([camera connect:identity error:&error]) << utf8Text([error localizedDescription]);
        filterChain::test::LogCapture::instance().take();
        std::thread(reporter.report).join();
        EXPECT_EQ([delegate disconnections], 1);
        auto const lines = filterChain::test::LogCapture::instance().take();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            filterChain::test::LogLine{"error", "VREXCameraDelegate onDisconnected: thrown by onDisconnected"}),
                  lines.end());
        [camera disconnect];
    }
}

// The frame, its scale and its parameters end with the stream: views kept from a frame then
// answer as for a missing image.
TEST_F(CameraTest, ViewsKeptFromAFrameAnswerAsWithoutAnImageOnceUnsubscribed) {
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    CameraTestViewKeeper* keeper = [[[CameraTestViewKeeper alloc] initWithCamera:camera] autorelease];
    [camera setDelegate:keeper];
    [camera setStreamingOptions:VREXStreamingOptionRenderOnCpu];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [keeper kept]; }));
    [camera unsubscribeStream];
    ASSERT_NE([keeper scale], nil);
    ASSERT_NE([keeper parameters], nil);
    ASSERT_NE([keeper palettes], nil);

    VREXScale* scale = [keeper scale];
    [scale setRangeMin:[[[VREXThermalValue alloc] initWithValue:290 andUnit:2] autorelease]];
    EXPECT_EQ([scale getRangeMin], nil);
    EXPECT_FALSE([scale isAutoAdjustEnabled]);
    EXPECT_EQ([scale getImage], nil);
    [[keeper parameters] setTransmission:0.5f];
    EXPECT_EQ([[keeper parameters] transmission], 0.0f);
    EXPECT_EQ([[keeper palettes] fromImage], nil);
    [camera disconnect];
}

TEST_F(CameraTest, SubscribingWithoutALiveStreamIsNotSupported) {
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    NSError* error = nil;
    EXPECT_FALSE([camera subscribeStream:&error]);
    expectCameraTestError(error, "NSPOSIXErrorDomain", 45, "Streaming not supported");
    __block bool called = false;
    [camera withImage:^(VREXThermalImage*) {
        called = true;
    }];
    EXPECT_FALSE(called);
    EXPECT_EQ([camera getRemoteControl], nil);
    EXPECT_EQ([camera getImport], nil);
}

// The emulator's test identity loses its connection a few seconds into every stream. The
// delegate hears of a loss once in the camera's life: neither the core's report of the second
// connection's loss nor an unplugging after it reaches it again.
TEST_F(CameraTest, OnlyTheFirstLossIsToldEvenAcrossReconnects) {
    CameraTestDelegate* delegate = [[[CameraTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    [camera setDelegate:delegate];
    VREXIdentity* identity = cameraTestIdentity(live::EmulatedStreamTestAccess::testIdentity());
    NSError* error = nil;
    ASSERT_TRUE([camera connect:identity error:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate disconnections] == 1; }, std::chrono::seconds(120)));
    EXPECT_NE([delegate lastErrorCode], 0);
    [camera unsubscribeStream];

    ASSERT_TRUE([camera connect:identity error:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    // The stream stops when the emulator reports the loss.
    ASSERT_TRUE(runMainLoopUntil([&] { return ![camera isGrabbing]; }, std::chrono::seconds(120)));
    [VREXCamera cameraLost:identity];
    EXPECT_EQ([delegate disconnections], 1);
    [camera unsubscribeStream];
}

// Only the first camera object of the device in registry order that has not heard of a loss is
// told, whether or not it is still connected; one never connected has no device to match.
TEST_F(CameraTest, CameraLostTellsTheFirstUntoldCameraOfTheDevice) {
    CameraTestDelegate* delegates[4];
    VREXCamera* cameras[4];
    for (int i = 0; i < 4; ++i) {
        delegates[i] = [[[CameraTestDelegate alloc] init] autorelease];
        cameras[i] = [[[VREXCamera alloc] init] autorelease];
        [cameras[i] setDelegate:delegates[i]];
    }
    NSError* error = nil;
    // cameras[0] is never connected; cameras[1] connected and then disconnected by the application.
    ASSERT_TRUE([cameras[1] connect:emulatedCameraTestIdentity() error:&error]);
    [cameras[1] disconnect];
    ASSERT_TRUE([cameras[2] connect:emulatedCameraTestIdentity() error:&error]);
    ASSERT_TRUE([cameras[3] connect:emulatedCameraTestIdentity() error:&error]);

    live::Identity other;
    other.communicationInterface = live::CommunicationInterface::emulator;
    other.deviceId = "C++ EmulatorId: 2";
    [VREXCamera cameraLost:cameraTestIdentity(other)];
    EXPECT_EQ([delegates[1] disconnections], 0);

    int const expected[][4] = {{0, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 1, 1}, {0, 1, 1, 1}};
    for (auto const& told : expected) {
        [VREXCamera cameraLost:emulatedCameraTestIdentity()];
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ([delegates[i] disconnections], told[i]) << "camera " << i;
        }
    }
    EXPECT_EQ([delegates[1] lastErrorCode], 19);

    // An application that lets its delegate go sets it to nil first: nothing reaches it after.
    VREXCamera* silenced = [[[VREXCamera alloc] init] autorelease];
    CameraTestDelegate* gone = [[[CameraTestDelegate alloc] init] autorelease];
    [silenced setDelegate:gone];
    ASSERT_TRUE([silenced connect:emulatedCameraTestIdentity() error:&error]);
    [silenced setDelegate:nil];
    [VREXCamera cameraLost:emulatedCameraTestIdentity()];
    EXPECT_EQ([gone disconnections], 0);
}

// A frame in its delegate call when the camera is released keeps the camera until it returns:
// the camera ends on the main queue then, and no frame comes after.
TEST_F(CameraTest, AReleasedStreamingCameraStopsAndLeavesTheRegistry) {
    CameraTestDelegate* delegate = [[[CameraTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[CameraTestCountedCamera alloc] init];
    [camera setDelegate:delegate];
    [delegate renderFramesOf:camera];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]);
    ASSERT_TRUE([camera subscribeStream:&error]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate frames] >= 2; }));
    [delegate renderFramesOf:nil];
    int const endedBefore = [CameraTestCountedCamera ended];
    [camera release];
    ASSERT_TRUE(runMainLoopUntil([&] { return [CameraTestCountedCamera ended] == endedBefore + 1; }));
    int const released = [delegate frames];
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ([delegate frames], released);
    // The released camera is no longer in the registry (ASan sees any use of it).
    [VREXCamera cameraLost:emulatedCameraTestIdentity()];
    EXPECT_EQ([delegate disconnections], 0);
}

// What a camera hands out shares the camera's engine: it still answers after the camera connects
// another device, which changes the engine, and after the camera is released (ASan sees any use
// of freed memory). The emulated engine answers while disconnected.
TEST_F(CameraTest, HandedOutObjectsOutliveTheirEngineChangeAndTheCamera) {
    CameraTestDelegate* delegate = [[[CameraTestDelegate alloc] init] autorelease];
    VREXCamera* camera = [[VREXCamera alloc] init];
    [camera setDelegate:delegate];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    VREXCameraImport* import = nil;
    VREXRemoteControl* remote = nil;
    VREXBattery* battery = nil;
    VREXMeasurementsController* measurements = nil;
    VREXRemoteSpot* spot = nil;
    @autoreleasepool {
        import = [[camera getImport] retain];
        remote = [[camera getRemoteControl] retain];
        battery = [[remote getBattery] retain];
        measurements = [[remote getMeasurementsController] retain];
        spot = [[measurements addSpot:CGPoint{5, 6} error:&error] retain];
    }
    ASSERT_NE(import, nil);
    ASSERT_NE(spot, nil) << utf8Text([error localizedDescription]);
    int const percentage = [battery getPercentage];

    live::Identity other;
    other.communicationInterface = live::CommunicationInterface::emulator;
    other.deviceId = "C++ EmulatorId: 2";
    ASSERT_TRUE([camera connect:cameraTestIdentity(other) error:&error]) << utf8Text([error localizedDescription]);
    for (char const* moment : {"after another connect", "after the release"}) {
        SCOPED_TRACE(moment);
        error = nil;
        EXPECT_NE([import listImages:&error], nil) << utf8Text([error localizedDescription]);
        EXPECT_NE([remote getCameraInformation:&error], nil) << utf8Text([error localizedDescription]);
        EXPECT_EQ([battery getPercentage], percentage);
        EXPECT_EQ([spot getPosition].x, 5);
        EXPECT_EQ([[measurements getSpots] count], 1u);
        [camera release];
        camera = nil;
    }
    // The children let go of the engine in any order.
    [measurements release];
    [remote release];
    EXPECT_EQ([spot getPosition].y, 6);
    [spot release];
    [battery release];
    [import release];
}

// The main thread releases the camera while the delegate, inside a frame, waits for the main
// thread: the release must not wait for the frame, and the camera ends once the frame is done.
TEST_F(CameraTest, ReleasingTheCameraDuringAFrameNeitherWaitsForItNorEndsTheCameraUnderIt) {
    CameraTestWaitingDelegate* delegate = [[[CameraTestWaitingDelegate alloc] init] autorelease];
    CameraTestCountedCamera* camera = [[CameraTestCountedCamera alloc] init];
    [camera setDelegate:delegate];
    [camera setStreamingOptions:VREXStreamingOptionRenderOnCpu];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE([camera subscribeStream:&error]) << utf8Text([error localizedDescription]);
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate entered]; }));
    int const endedBefore = [CameraTestCountedCamera ended];

    [camera release];
    [delegate cameraReleased];
    EXPECT_EQ([CameraTestCountedCamera ended], endedBefore);
    ASSERT_TRUE(runMainLoopUntil([&] { return [delegate finished]; }));
    EXPECT_FALSE([delegate waitRanOut]);
    EXPECT_TRUE(runMainLoopUntil([&] { return [CameraTestCountedCamera ended] == endedBefore + 1; }));
}

// The main thread releases the camera while the delegate, told of a lost connection on the
// thread that noticed it, waits for the main thread: the release must not wait for the report.
TEST_F(CameraTest, ReleasingTheCameraDuringADisconnectionReportDoesNotWaitForIt) {
    LosableCameras losable;
    live::Identity core;
    core.communicationInterface = live::CommunicationInterface::firewire;
    core.deviceId = "losable";
    CameraTestWaitingDisconnectionDelegate* delegate =
        [[[CameraTestWaitingDisconnectionDelegate alloc] init] autorelease];
    CameraTestCountedCamera* camera = [[CameraTestCountedCamera alloc] init];
    [camera setDelegate:delegate];
    NSError* error = nil;
    ASSERT_TRUE([camera connect:cameraTestIdentity(core) error:&error]) << utf8Text([error localizedDescription]);
    int const endedBefore = [CameraTestCountedCamera ended];
    std::thread noticing([&] { losable.loseConnections(); });
    if (!runMainLoopUntil([&] { return [delegate entered]; })) {
        [delegate cameraReleased];
        noticing.join();
        [camera release];
        FAIL() << "the delegate was not told of the lost connection";
    }

    [camera release];
    [delegate cameraReleased];
    noticing.join();
    EXPECT_TRUE([delegate finished]);
    EXPECT_FALSE([delegate waitRanOut]);
    EXPECT_TRUE(runMainLoopUntil([&] { return [CameraTestCountedCamera ended] == endedBefore + 1; }));
}

TEST_F(CameraTest, AuthenticationWithoutANameUsesTheDeviceNameAndKeepsTheCredentials) {
    NSArray* folders = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, YES);
    ASSERT_GT([folders count], 0u);
    std::string const folder = utf8Text([[folders objectAtIndex:0] stringByExpandingTildeInPath]);
    std::string const publicPath = import::security::Certificate::createPublicCertificateKeyPath(folder, "calvora");
    std::string const privatePath = import::security::Certificate::createPrivateKeyPath(folder, "calvora");
    std::remove(publicPath.c_str());
    std::remove(privatePath.c_str());

    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    EXPECT_EQ([camera authenticate:emulatedCameraTestIdentity() trustedConnectionName:nil], 1u);
    import::security::Certificate const stored = import::security::Certificate::load(publicPath, privatePath);
    EXPECT_EQ(stored.getSubject().commonName, utf8Text([[UIDevice currentDevice] name]));

    // The credentials are passed to the next connect, which the emulator accepts.
    CameraTestDelegate* delegate = [[[CameraTestDelegate alloc] init] autorelease];
    [camera setDelegate:delegate];
    NSError* error = nil;
    EXPECT_TRUE([camera connect:emulatedCameraTestIdentity() error:&error]) << utf8Text([error localizedDescription]);
    EXPECT_EQ([camera authenticate:nil trustedConnectionName:@"app"], 2u);
}

// A camera that is neither a network camera nor the emulator is approved without client
// credentials: reading them fails with the logic error "Value missing", logged with that text,
// and the approval still stands (at once, without the pause of an unapproved status).
TEST_F(CameraTest, AnApprovalWithoutCredentialsLogsTheErrorsTextAndKeepsTheStatus) {
    live::Identity core;
    core.communicationInterface = live::CommunicationInterface::firewire;
    core.deviceId = "without credentials";
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    filterChain::test::LogCapture::instance().take();
    EXPECT_EQ([camera authenticate:cameraTestIdentity(core) trustedConnectionName:@"app"], 1u);
    auto const lines = filterChain::test::LogCapture::instance().take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), filterChain::test::LogLine{"error", "authenticate Value missing"}),
              lines.end());
}

// A network camera answers the upload of the client certificate: the status of the answer, and
// unknown (2) for an answer that is no status; the stored private key is the user's alone.
TEST_F(CameraTest, ANetworkCameraAnswersTheCertificateUpload) {
    CertificateUploadPeer peer;
    if (!peer.unavailableReason().empty()) {
        GTEST_SKIP() << "port 80 is out of reach: " << peer.unavailableReason();
    }
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithIpAddr:@(peer.address().c_str())] autorelease];
    VREXCamera* camera = [[[VREXCamera alloc] init] autorelease];
    struct Answer {
        char const* status;
        char const* body;
        unsigned long long expected;
    };
    Answer const answers[] = {
        {"200", "OK:newcertreceived\n", 0u},
        {"200", "OK:alreadyapproved\n", 1u},
        {"200", "<html>welcome</html>\n", 2u},
        {"404", "<html>not found</html>\n", 2u},
    };
    for (Answer const& answer : answers) {
        SCOPED_TRACE(::testing::Message() << answer.status << " " << answer.body);
        peer.reply(answer.status, answer.body);
        EXPECT_EQ([camera authenticate:identity trustedConnectionName:@"app"], answer.expected);
    }
    EXPECT_EQ(peer.uploads(), std::size(answers));

    NSArray* folders = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, YES);
    std::string const folder = utf8Text([[folders objectAtIndex:0] stringByExpandingTildeInPath]);
    struct stat key {};
    ASSERT_EQ(::stat(import::security::Certificate::createPrivateKeyPath(folder, "calvora").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
}

TEST_F(CameraTest, AnEventListenerNeedsAnIdentityAndListensOverItsOwnConnection) {
    EXPECT_EQ([[VREXCameraEvent alloc] initWithIdentity:nil], nil);
    EXPECT_EQ([[VREXCameraEvent alloc] initWithIdentity:[[[VREXIdentity alloc] init] autorelease]], nil);

    // Kind 1 answers at once, without connecting to the (closed) address.
    VREXCameraEvent* unreachable = [[[VREXCameraEvent alloc] initWithCameraIpAddress:@"127.0.0.1"] autorelease];
    ASSERT_NE(unreachable, nil);
    EXPECT_TRUE([unreachable listenForEvent:1]);
    // Any other kind connects: a refused connection answers NO, and the listener logs nothing of
    // its own (the core logs what it met).
    filterChain::test::LogCapture::instance().take();
    EXPECT_FALSE([unreachable listenForEvent:2]);
    for (auto const& line : filterChain::test::LogCapture::instance().take()) {
        EXPECT_EQ(line.message.find("VREXCameraEvent"), std::string::npos) << line;
    }

    VREXCameraEvent* listener = [[[VREXCameraEvent alloc] initWithIdentity:emulatedCameraTestIdentity()] autorelease];
    EXPECT_TRUE([listener listenForEvent:2]);
    // A second listen replaces the first connection.
    EXPECT_TRUE([listener listenForEvent:2]);
    [listener stopListening];
}

// The core calls the disconnection callback through a copy that ends when the call returns;
// the queued report must not depend on it.
TEST_F(CameraTest, ALostListenerConnectionIsReportedOnTheMainQueue) {
    LosableCameras losable;
    live::Identity core;
    core.communicationInterface = live::CommunicationInterface::firewire;
    core.deviceId = "losable";
    VREXCameraEvent* listener = [[[VREXCameraEvent alloc] initWithIdentity:cameraTestIdentity(core)] autorelease];
    ASSERT_TRUE([listener listenForEvent:2]);
    VREXTestNotificationRecorder* lost =
        [[[VREXTestNotificationRecorder alloc] initWithName:@"CameraConnectionLost"] autorelease];
    ASSERT_EQ(losable.loseConnections(), 1);
    EXPECT_TRUE(runMainLoopUntil([&] { return [[lost objects] count] == 1; }));
    [lost stop];
}

}  // namespace
}  // namespace quarn::testing
