#import "api/platform/EASession.h"

#import <GNUstepBase/NSStream+GNUstepBase.h>

#include <sys/stat.h>

namespace {

bool isUnixSocketAt(NSString* path) {
    struct stat status {};
    return path != nil && ::stat([path fileSystemRepresentation], &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

@implementation EASession

@synthesize accessory = accessory_;
@synthesize protocolString = protocolString_;
@synthesize inputStream = inputStream_;
@synthesize outputStream = outputStream_;

- (instancetype)initWithAccessory:(EAAccessory*)accessory forProtocol:(NSString*)protocolString {
    NSString* const endpoint = [accessory endpointPathForProtocol:protocolString];
    if (accessory == nil || ![accessory isConnected] || !isUnixSocketAt(endpoint)) {
        [self release];
        return nil;
    }
    NSInputStream* input = nil;
    NSOutputStream* output = nil;
    [NSStream getLocalStreamsToPath:endpoint inputStream:&input outputStream:&output];
    if (input == nil || output == nil) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        accessory_ = [accessory retain];
        protocolString_ = [protocolString copy];
        inputStream_ = [input retain];
        outputStream_ = [output retain];
    }
    return self;
}

- (void)dealloc {
    [accessory_ release];
    [protocolString_ release];
    [inputStream_ release];
    [outputStream_ release];
    [super dealloc];
}

@end
