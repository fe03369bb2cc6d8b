#import "api/accessory/VREXTallowinEACommunicationSession.h"

@implementation VREXTallowinEACommunicationSession

@synthesize associatedAccessory = associatedAccessory_;

- (instancetype)initWithEAAccessory:(EAAccessory*)accessory withProtocol:(NSString*)protocolString {
    EASession* const platformSession = [[EASession alloc] initWithAccessory:accessory forProtocol:protocolString];
    if (platformSession == nil) {
        [self release];
        return nil;
    }
    if ((self = [super initWithProtocolString:protocolString
                              withInputStream:[platformSession inputStream]
                             withOutputStream:[platformSession outputStream]])) {
        associatedAccessory_ = [accessory retain];
        platformSession_ = platformSession;
    } else {
        [platformSession release];
    }
    return self;
}

- (void)dealloc {
    [associatedAccessory_ release];
    [platformSession_ release];
    [super dealloc];
}

- (BOOL)associatedAccessoryIsConnected {
    return [[[EAAccessoryManager sharedAccessoryManager] connectedAccessories]
               indexOfObjectIdenticalTo:associatedAccessory_] != NSNotFound;
}

@end
