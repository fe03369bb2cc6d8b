#import "tests/api/support/ScriptedNetService.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

@implementation ScriptedNetService

- (instancetype)initWithHostName:(NSString*)hostName addresses:(NSArray*)addresses {
    if ((self = [super init])) {
        scriptedHostName_ = [hostName copy];
        scriptedAddresses_ = [addresses retain];
    }
    return self;
}

- (void)setTxt:(NSData*)txt {
    [txt retain];
    [scriptedTxt_ release];
    scriptedTxt_ = txt;
}

- (void)setRoundsWithoutAddresses:(int)rounds {
    roundsWithoutAddresses_ = rounds;
}

- (NSString*)hostName {
    return scriptedHostName_;
}

- (NSArray*)addresses {
    if (roundsWithoutAddresses_ > 0) {
        --roundsWithoutAddresses_;
        return @[];
    }
    return scriptedAddresses_;
}

- (NSData*)TXTRecordData {
    return scriptedTxt_;
}

- (void)dealloc {
    [scriptedHostName_ release];
    [scriptedAddresses_ release];
    [scriptedTxt_ release];
    [super dealloc];
}

@end

namespace quarn::testing {

NSData* scriptedIpv4Entry(const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return [NSData dataWithBytes:&address length:sizeof address];
}

NSData* scriptedIpv6Entry(const char* text) {
    return scriptedIpv6EntryCutTo(text, sizeof(sockaddr_in6));
}

NSData* scriptedIpv6EntryCutTo(const char* text, std::size_t length) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return [NSData dataWithBytes:&address length:std::min(length, sizeof address)];
}

}  // namespace quarn::testing
