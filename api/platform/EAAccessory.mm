#import "api/platform/EAAccessory.h"

#import "api/platform/EAAccessoryManager.h"

@implementation EAAccessory

@synthesize name = name_;
@synthesize manufacturer = manufacturer_;
@synthesize serialNumber = serialNumber_;
@synthesize protocolStrings = protocolStrings_;

- (instancetype)initWithName:(NSString*)name
                manufacturer:(NSString*)manufacturer
             protocolStrings:(NSArray*)protocolStrings
               endpointPaths:(NSArray*)endpointPaths {
    return [self initWithName:name
                 manufacturer:manufacturer
                 serialNumber:nil
              protocolStrings:protocolStrings
                endpointPaths:endpointPaths];
}

- (instancetype)initWithName:(NSString*)name
                manufacturer:(NSString*)manufacturer
                serialNumber:(NSString*)serialNumber
             protocolStrings:(NSArray*)protocolStrings
               endpointPaths:(NSArray*)endpointPaths {
    if (name == nil || manufacturer == nil || protocolStrings == nil || endpointPaths == nil ||
        [protocolStrings count] != [endpointPaths count]) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        name_ = [name copy];
        manufacturer_ = [manufacturer copy];
        serialNumber_ = serialNumber != nil ? [serialNumber copy] : [@"" retain];
        protocolStrings_ = [protocolStrings copy];
        endpointPaths_ = [endpointPaths copy];
    }
    return self;
}

- (void)dealloc {
    [name_ release];
    [manufacturer_ release];
    [serialNumber_ release];
    [protocolStrings_ release];
    [endpointPaths_ release];
    [super dealloc];
}

- (BOOL)isConnected {
    return [[[EAAccessoryManager sharedAccessoryManager] connectedAccessories] indexOfObjectIdenticalTo:self] != NSNotFound;
}

- (NSString*)endpointPathForProtocol:(NSString*)protocolString {
    if (protocolString == nil) {
        return nil;
    }
    NSUInteger const index = [protocolStrings_ indexOfObject:protocolString];
    return index == NSNotFound ? nil : [endpointPaths_ objectAtIndex:index];
}

@end
