#import "api/platform/UIDevice.h"

@implementation UIDevice

+ (UIDevice*)currentDevice {
    return [[[UIDevice alloc] init] autorelease];
}

- (NSString*)name {
    return [[NSProcessInfo processInfo] hostName];
}

@end
