#pragma once

// An image the camera stored: its thermal file and, when the camera stored one with it, its
// visual file (nil otherwise).

#import <Foundation/Foundation.h>

#import "api/VREXFileReference.h"

#include "core/live/remote/Storage.h"

@interface VREXStoredImage : NSObject {
@private
    VREXFileReference* thermalImage_;
    VREXFileReference* visualImage_;
}

@property(nonatomic, retain) VREXFileReference* thermalImage;
@property(nonatomic, retain) VREXFileReference* visualImage;

+ (instancetype)storedImageWithFiles:(quarn::live::remote::Storage::StoredFile const&)files;

@end
