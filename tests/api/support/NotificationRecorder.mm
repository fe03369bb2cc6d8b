#import "tests/api/support/NotificationRecorder.h"

@implementation VREXTestNotificationRecorder

- (instancetype)initWithName:(NSString*)name {
    if ((self = [super init])) {
        name_ = [name copy];
        objects_ = [[NSMutableArray alloc] init];
        [[NSNotificationCenter defaultCenter] addObserver:self selector:@selector(received:) name:name_ object:nil];
    }
    return self;
}

- (void)stop {
    [[NSNotificationCenter defaultCenter] removeObserver:self];
}

- (void)dealloc {
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    [name_ release];
    [objects_ release];
    [super dealloc];
}

// Notifications may arrive on a core thread while the test reads on the main thread.
- (NSArray*)objects {
    @synchronized(self) {
        return [NSArray arrayWithArray:objects_];
    }
}

- (void)received:(NSNotification*)notification {
    id object = [notification object];
    @synchronized(self) {
        [objects_ addObject:object != nil ? object : [NSNull null]];
    }
}

@end
