#pragma once

// A session with one protocol of a connected accessory, in the small accessory layer of this
// platform: a Unix-domain stream socket to the accessory's endpoint for that protocol, wrapped in
// Foundation's socket streams. The streams are made unopened; the user sets their delegate,
// schedules them on a run loop and opens them, and the connection is made when they open. A
// connection the endpoint refuses or ends shows as the streams' error or end event.
//
// The session holds its accessory and its two streams for its whole life.

#import <Foundation/Foundation.h>

#import "api/platform/EAAccessory.h"

@interface EASession : NSObject {
@private
    EAAccessory* accessory_;
    NSString* protocolString_;
    NSInputStream* inputStream_;
    NSOutputStream* outputStream_;
}

@property(nonatomic, readonly) EAAccessory* accessory;
@property(nonatomic, readonly) NSString* protocolString;
@property(nonatomic, readonly) NSInputStream* inputStream;
@property(nonatomic, readonly) NSOutputStream* outputStream;

// nil when the accessory is nil or not connected, does not declare the protocol, or has no socket
// at the protocol's endpoint.
- (instancetype)initWithAccessory:(EAAccessory*)accessory forProtocol:(NSString*)protocolString;

@end
