#pragma once

// A network service whose addresses, host name and TXT record a test scripts, and the address
// entries such a service resolves to.

#import <Foundation/Foundation.h>

#include <cstddef>

// A network service whose host name, addresses and TXT record the test scripts; its addresses
// appear only from the given round of asking on.
@interface ScriptedNetService : NSNetService {
@private
    NSString* scriptedHostName_;
    NSArray* scriptedAddresses_;
    NSData* scriptedTxt_;
    int roundsWithoutAddresses_;
}
- (instancetype)initWithHostName:(NSString*)hostName addresses:(NSArray*)addresses;
- (void)setTxt:(NSData*)txt;
- (void)setRoundsWithoutAddresses:(int)rounds;
@end

namespace quarn::testing {

// A socket address entry of the given text.
NSData* scriptedIpv4Entry(const char* text);
NSData* scriptedIpv6Entry(const char* text);
// The first bytes of an IPv6 entry, copied into data of exactly that length.
NSData* scriptedIpv6EntryCutTo(const char* text, std::size_t length);

}  // namespace quarn::testing
