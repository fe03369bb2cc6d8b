#pragma once

// One listed file or folder of a camera, in platform values filled once from the listing's
// record. The properties have setters; the class itself never changes them afterwards.

#import <Foundation/Foundation.h>

#import "api/VREXFileReference.h"

#include "core/live/import/FileReference.h"

@interface VREXFileInfo : NSObject {
@private
    NSString* name_;
    VREXFileReference* reference_;
    NSDateComponents* time_;
    long long size_;
    BOOL isDirectory_;
}

@property(nonatomic, copy) NSString* name;
@property(nonatomic, retain) VREXFileReference* reference;
@property(nonatomic, retain) NSDateComponents* time;
@property(nonatomic) long long size;
@property(nonatomic) BOOL isDirectory;

- (instancetype)initWithFileInfo:(const quarn::live::import::FileInfo*)info;
// Size 0 and isDirectory YES.
- (instancetype)initWithFolderInfo:(const quarn::live::import::FolderInfo*)info;

@end
