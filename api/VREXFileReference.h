#pragma once

// One file or folder in a camera: a location in the camera's storage and a path inside it, a
// copy of the core record. The public location: 1 the active image folder, 2 the image base
// folder, 0 any other core location (0 cannot be set).

#import <Foundation/Foundation.h>

#include "core/live/import/FileReference.h"

typedef NSInteger VREXFileLocation;

@interface VREXFileReference : NSObject {
@private
    quarn::live::import::FileReference reference_;
}

// The image base folder (2), path "/".
- (instancetype)init;
- (instancetype)initWithFileReference:(quarn::live::import::FileReference)reference;

- (VREXFileLocation)location;
// 1 and 2 set their location; 0 logs "[VREXFileReference setLocation] Invalid argument" and
// changes nothing; any other value changes nothing.
- (void)setLocation:(VREXFileLocation)location;
- (NSString*)path;
- (void)setPath:(NSString*)path;
- (quarn::live::import::FileReference)reference;
- (void)setReference:(quarn::live::import::FileReference)reference;

// "File location: <Unknown|Active|ImageBase>, path: <path>".
- (NSString*)description;
// Another reference with the same location and the same path bytes.
- (BOOL)isEqual:(id)other;

@end
