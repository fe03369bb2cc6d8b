#pragma once

// A listener of one camera's events, over a connection of its own: each image the camera
// stores is posted as "ImageSavedInCamera" (object: a VREXFileReference to the stored thermal
// image, on the thread of the camera's report), and the end of the connection as
// "CameraConnectionLost" (object nil, on the main queue, after the listener stopped listening).
// One connection at a time: a second listenForEvent: replaces the first.

#import <Foundation/Foundation.h>

#include <cstdint>
#include <memory>

@class VREXCameraDeviceInfo;
@class VREXIdentity;

namespace quarn::api::detail {
class CameraEventSession;
}

extern NSString* const VREXImageSavedInCameraNotification;
extern NSString* const VREXCameraConnectionLostNotification;

@interface VREXCameraEvent : NSObject {
@private
    VREXIdentity* identity_;
    std::unique_ptr<quarn::api::detail::CameraEventSession> session_;
}

// nil for a nil identity or one without a communication interface.
- (instancetype)initWithIdentity:(VREXIdentity*)identity;
- (instancetype)initWithCameraIpAddress:(NSString*)ipAddress;
- (instancetype)initWithCameraDeviceInfo:(VREXCameraDeviceInfo*)deviceInfo;

// Kind 1 answers YES without connecting; any other kind connects (blocking, 30 s at most) and
// listens for stored images. NO when the connection fails or the camera has no storage.
- (BOOL)listenForEvent:(std::int64_t)kind;
- (void)stopListening;

@end
