#pragma once

// The identification of a live camera: a copy of its core information record, each field
// converted when it is read (a new object on every call). Until it is given a record, it reads
// "Unknown" for every text but the date (empty) and a size of 0 by 0.

#import <Foundation/Foundation.h>

#include "core/live/Identity.h"

@interface VREXCameraInformation : NSObject {
@private
    quarn::live::CameraInformation info;
}

// Takes over the record.
- (instancetype)initWithCameraInformation:(quarn::live::CameraInformation)information;

// The model name, "Unknown" when the camera has none.
- (NSString*)modelName;
- (NSString*)name;
- (NSString*)displayName;
// The record's description field, which is also the object's description.
- (NSString*)description;
- (NSString*)serialNumber;
// Both selectors answer the same.
- (NSString*)osImageKitName;
- (NSString*)osImagekitName;
- (NSString*)swCombinationVersion;
- (NSString*)confKitName;
- (NSString*)article;
- (NSString*)date;
- (long long)width;
- (long long)height;
- (NSString*)firmwareRevision;
// The hardware type, "Unknown" when the camera has none.
- (NSString*)hwType;

@end
