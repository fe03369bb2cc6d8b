#import "api/VREXCameraEvent.h"

#import "api/VREXCameraDeviceInfo.h"
#import "api/VREXFileReference.h"
#import "api/VREXIdentity.h"
#import "api/platform/Dispatch.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "api/detail/ExceptionCapture.h"
#include "api/detail/Refusals.h"
#include "core/live/Camera.h"
#include "core/live/remote/RemoteControl.h"
#include "core/live/remote/Storage.h"

NSString* const VREXImageSavedInCameraNotification = @"ImageSavedInCamera";
NSString* const VREXCameraConnectionLostNotification = @"CameraConnectionLost";

namespace quarn::api::detail {

// What the core's callbacks reach of a listener: cleared under the mutex when the listener is
// released, so that a queued report finds no listener rather than a freed one.
struct CameraEventLink {
    std::recursive_mutex mutex;
    VREXCameraEvent* owner = nil;  // unretained; nil once released
};

class CameraEventSession {
public:
    std::unique_ptr<live::Camera> camera;
    live::remote::Storage* storage = nullptr;  // of `camera`; null without a subscription
    std::shared_ptr<CameraEventLink> link = std::make_shared<CameraEventLink>();
};

}  // namespace quarn::api::detail

namespace {

using quarn::api::detail::CameraEventLink;

constexpr std::int64_t cameraEventKindWithoutConnection = 1;
constexpr std::chrono::milliseconds cameraEventConnectTimeout{30000};

// Queued to the main queue when the listener's connection ends. The link is taken by value:
// a block captures a reference parameter as a reference, and the caller's link (in a copy of
// the core's callback) may be gone by the time the main queue runs the block.
void reportCameraEventConnectionLost(std::shared_ptr<CameraEventLink> link) {
    dispatch_async(dispatch_get_main_queue(), ^{
        {
            std::scoped_lock const lock(link->mutex);
            [link->owner stopListening];
        }
        [[NSNotificationCenter defaultCenter] postNotificationName:VREXCameraConnectionLostNotification object:nil];
    });
}

void postImageSavedInCamera(quarn::live::remote::Storage::StoredFile const& stored) {
    @autoreleasepool {
        VREXFileReference* reference =
            [[[VREXFileReference alloc] initWithFileReference:stored.thermalImage] autorelease];
        // What an observer throws is logged and stops here, inside the pool: let through, it
        // would skip the pool's pop (the pool left behind releases freed objects when the
        // thread ends, a crash) and reach the camera's notifying thread.
        quarn::api::detail::runOrLogRefusal("VREXCameraEvent ImageSavedInCamera", [reference] {
            [[NSNotificationCenter defaultCenter] postNotificationName:VREXImageSavedInCameraNotification
                                                                object:reference];
        });
    }
}

}  // namespace

@implementation VREXCameraEvent

- (instancetype)initWithIdentity:(VREXIdentity*)identity {
    if (identity == nil || [identity communicationInterface] == 0) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        identity_ = [identity retain];
        session_ = std::make_unique<quarn::api::detail::CameraEventSession>();
        session_->link->owner = self;
    }
    return self;
}

- (instancetype)initWithCameraIpAddress:(NSString*)ipAddress {
    return [self initWithIdentity:[[[VREXIdentity alloc] initWithIpAddr:ipAddress] autorelease]];
}

- (instancetype)initWithCameraDeviceInfo:(VREXCameraDeviceInfo*)deviceInfo {
    return [self initWithCameraIpAddress:[deviceInfo ipAddress]];
}

- (void)dealloc {
    if (session_) {
        {
            std::scoped_lock const lock(session_->link->mutex);
            session_->link->owner = nil;
        }
        [self stopListening];
        quarn::api::detail::CameraEventSession* session = session_.get();
        quarn::api::detail::runOrLogRefusal("VREXCameraEvent release", [session] { session->camera.reset(); });
    }
    [identity_ release];
    [super dealloc];
}

- (BOOL)listenForEvent:(std::int64_t)kind {
    if (kind == cameraEventKindWithoutConnection) {
        return YES;
    }
    [self stopListening];
    quarn::api::detail::CameraEventSession* session = session_.get();
    std::shared_ptr<CameraEventLink> link = session->link;
    quarn::live::Identity const identity = *[identity_ getCameraIdentity];
    bool listening = false;
    quarn::api::detail::runOrLogRefusal("VREXCameraEvent listenForEvent", [&] {
        // The camera held before goes first: one connection at a time.
        session->camera.reset();
        std::unique_ptr<quarn::live::Camera> camera;
        // A connection that fails raises a system error: the answer NO is all the caller hears of
        // it, nothing is logged. Anything else is logged as a refusal.
        std::exception_ptr const refused = quarn::api::detail::captureException([&] {
            camera = std::make_unique<quarn::live::Camera>(
                identity, [link](std::error_code) { reportCameraEventConnectionLost(link); },
                quarn::import::ConnectParameters{cameraEventConnectTimeout});
        });
        if (refused) {
            if (quarn::api::detail::classifyException(refused).kind == quarn::api::detail::ExceptionKind::systemError) {
                return;
            }
            std::rethrow_exception(refused);
        }
        quarn::live::remote::RemoteControl* remote = camera->getRemoteControl();
        quarn::live::remote::Storage* storage = remote != nullptr ? remote->getStorage() : nullptr;
        if (storage == nullptr) {
            return;
        }
        session->camera = std::move(camera);
        session->storage = storage;
        listening = !storage->lastStoredImage().subscribe(&postImageSavedInCamera);
    });
    return listening ? YES : NO;
}

- (void)stopListening {
    quarn::api::detail::CameraEventSession* session = session_.get();
    if (session == nullptr || session->storage == nullptr) {
        return;
    }
    quarn::live::remote::Storage* storage = std::exchange(session->storage, nullptr);
    quarn::api::detail::runOrLogRefusal("VREXCameraEvent stopListening",
                                        [storage] { storage->lastStoredImage().unsubscribe(); });
}

@end
