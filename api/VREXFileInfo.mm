#import "api/VREXFileInfo.h"

#import "api/VREXCamera.h"
#import "api/detail/Strings.h"

@implementation VREXFileInfo

@synthesize name = name_;
@synthesize reference = reference_;
@synthesize time = time_;
@synthesize size = size_;
@synthesize isDirectory = isDirectory_;

- (instancetype)initWithFileInfo:(const quarn::live::import::FileInfo*)info {
    if ((self = [super init])) {
        name_ = [quarn::api::detail::toNSString(info->name) copy];
        reference_ = [[VREXFileReference alloc] initWithFileReference:info->reference];
        time_ = [[VREXCamera dateComponentsFromTM:&info->time] retain];
        size_ = info->size;
        isDirectory_ = info->isDirectory;
    }
    return self;
}

- (instancetype)initWithFolderInfo:(const quarn::live::import::FolderInfo*)info {
    if ((self = [super init])) {
        name_ = [quarn::api::detail::toNSString(info->name) copy];
        reference_ = [[VREXFileReference alloc]
            initWithFileReference:{info->reference.location, info->reference.path}];
        time_ = [[VREXCamera dateComponentsFromTM:&info->time] retain];
        size_ = 0;
        isDirectory_ = YES;
    }
    return self;
}

- (void)dealloc {
    [name_ release];
    [reference_ release];
    [time_ release];
    [super dealloc];
}

@end
