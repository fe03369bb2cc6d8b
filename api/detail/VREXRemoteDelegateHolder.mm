#import "api/VREXRemoteDelegateHolder.h"

@implementation VREXRemoteDelegateHolder

- (instancetype)initWithDelegate:(id<VREXRemoteDelegate>)delegate {
    if ((self = [super init])) {
        delegate_ = [delegate retain];
    }
    return self;
}

- (void)dealloc {
    [delegate_ release];
    [super dealloc];
}

- (id<VREXRemoteDelegate>)delegate {
    return delegate_;
}

@end
