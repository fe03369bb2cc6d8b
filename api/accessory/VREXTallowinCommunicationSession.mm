#import "api/accessory/VREXTallowinCommunicationSession.h"

@implementation VREXTallowinCommunicationSession

@synthesize protocolString = protocolString_;
@synthesize inputStream = inputStream_;
@synthesize outputStream = outputStream_;

- (instancetype)initWithProtocolString:(NSString*)protocolString
                       withInputStream:(NSInputStream*)inputStream
                      withOutputStream:(NSOutputStream*)outputStream {
    if ((self = [super init])) {
        protocolString_ = [protocolString copy];
        inputStream_ = [inputStream retain];
        outputStream_ = [outputStream retain];
    }
    return self;
}

- (void)dealloc {
    [protocolString_ release];
    [inputStream_ release];
    [outputStream_ release];
    [super dealloc];
}

- (BOOL)associatedAccessoryIsConnected {
    return NO;
}

@end
