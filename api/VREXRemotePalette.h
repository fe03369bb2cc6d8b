#pragma once

// A palette of the camera: its name, whether it is shown inverted, and its file on the camera.

#import <Foundation/Foundation.h>

#import "api/VREXFileReference.h"

#include "core/live/remote/Palette.h"

@interface VREXRemotePalette : NSObject {
@private
    NSString* name_;
    BOOL isInverted_;
    VREXFileReference* fileReference_;
}

@property(nonatomic, retain) NSString* name;
@property(nonatomic, assign) BOOL isInverted;
@property(nonatomic, retain) VREXFileReference* fileReference;

+ (instancetype)vrexRemotePalette:(quarn::live::remote::RemotePalette const&)palette;

// The core record: the name's UTF-8 text, the flag, and the file reference (the location
// active with an empty path when there is none).
- (quarn::live::remote::RemotePalette)remotePalette;

@end
