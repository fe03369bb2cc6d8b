#import "api/accessory/VREXTallowinEACommunicationSessionRetriever.h"

#import "api/accessory/KestroAccessoryIdentifiers.h"
#import "api/accessory/VREXTallowinEACommunicationSession.h"
#import "api/platform/Dispatch.h"

@implementation VREXTallowinEACommunicationSessionRetriever

+ (VREXTallowinEACommunicationSessionRetriever*)sharedInstance {
    static dispatch_once_t once;
    static VREXTallowinEACommunicationSessionRetriever* shared = nil;
    dispatch_once(&once, ^{ shared = [[VREXTallowinEACommunicationSessionRetriever alloc] init]; });
    return shared;
}

- (VREXTallowinCommunicationSession*)retrieveSessionWithProtocol:(NSString*)protocolString {
    EAAccessory* const accessory = [self getConnectedAccessory];
    if (accessory == nil) {
        return nil;
    }
    return [[[VREXTallowinEACommunicationSession alloc] initWithEAAccessory:accessory
                                                               withProtocol:protocolString] autorelease];
}

- (EAAccessory*)getConnectedAccessory {
    NSString* const name = @(quarn::api::accessory::kKestroAccessoryName);
    NSString* const manufacturer = @(quarn::api::accessory::kKestroAccessoryManufacturer);
    for (EAAccessory* accessory in [[EAAccessoryManager sharedAccessoryManager] connectedAccessories]) {
        if ([[accessory name] isEqualToString:name] && [[accessory manufacturer] isEqualToString:manufacturer]) {
            return accessory;
        }
    }
    return nil;
}

@end
