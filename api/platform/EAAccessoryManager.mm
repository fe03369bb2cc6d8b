#import "api/platform/EAAccessoryManager.h"

#import "api/detail/Retained.h"
#import "api/platform/Dispatch.h"

NSString* const EAAccessoryDidConnectNotification = @"EAAccessoryDidConnectNotification";
NSString* const EAAccessoryDidDisconnectNotification = @"EAAccessoryDidDisconnectNotification";
NSString* const EAAccessoryKey = @"EAAccessoryKey";

namespace {

// Posts on the main thread; the block holds the accessory until it has run.
void postAccessoryNotificationOnMain(NSString* name, EAAccessory* accessory) {
    quarn::api::detail::Retained<EAAccessory> const held(accessory);
    VREXVoidBlock const post = ^{
        @autoreleasepool {
            [[NSNotificationCenter defaultCenter]
                postNotificationName:name
                              object:[EAAccessoryManager sharedAccessoryManager]
                            userInfo:[NSDictionary dictionaryWithObject:held.get() forKey:EAAccessoryKey]];
        }
    };
    if ([NSThread isMainThread]) {
        post();
    } else {
        dispatch_async(dispatch_get_main_queue(), post);
    }
}

}  // namespace

@implementation EAAccessoryManager

+ (EAAccessoryManager*)sharedAccessoryManager {
    static dispatch_once_t once;
    static EAAccessoryManager* shared = nil;
    dispatch_once(&once, ^{ shared = [[EAAccessoryManager alloc] init]; });
    return shared;
}

- (void)registerForLocalNotifications {
}

- (instancetype)init {
    if ((self = [super init])) {
        accessories_ = [[NSMutableArray alloc] init];
    }
    return self;
}

- (void)dealloc {
    [accessories_ release];
    [super dealloc];
}

- (NSArray*)connectedAccessories {
    std::scoped_lock lock(mutex_);
    return [NSArray arrayWithArray:accessories_];
}

- (void)attachAccessory:(EAAccessory*)accessory {
    if (accessory == nil) {
        return;
    }
    {
        std::scoped_lock lock(mutex_);
        if ([accessories_ indexOfObjectIdenticalTo:accessory] != NSNotFound) {
            return;
        }
        [accessories_ addObject:accessory];
    }
    postAccessoryNotificationOnMain(EAAccessoryDidConnectNotification, accessory);
}

- (void)detachAccessory:(EAAccessory*)accessory {
    if (accessory == nil) {
        return;
    }
    quarn::api::detail::Retained<EAAccessory> const keep(accessory);
    {
        std::scoped_lock lock(mutex_);
        NSUInteger const index = [accessories_ indexOfObjectIdenticalTo:accessory];
        if (index == NSNotFound) {
            return;
        }
        [accessories_ removeObjectAtIndex:index];
    }
    postAccessoryNotificationOnMain(EAAccessoryDidDisconnectNotification, accessory);
}

@end
