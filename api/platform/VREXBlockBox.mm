#import "api/platform/VREXBlockBox.h"

#include <Block.h>

@implementation VREXBlockBox

+ (instancetype)boxWithBlock:(VREXVoidBlock)block {
    return [[[self alloc] initWithBlock:block] autorelease];
}

- (instancetype)initWithBlock:(VREXVoidBlock)block {
    if ((self = [super init])) {
        if (block != nil) {
            block_ = Block_copy(block);
        }
    }
    return self;
}

- (void)run {
    if (block_ != nil) {
        block_();
    }
}

- (void)dealloc {
    if (block_ != nil) {
        Block_release(block_);
    }
    [super dealloc];
}

@end
