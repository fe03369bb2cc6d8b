#pragma once

// An accessory attached to the phone, in the small accessory layer of this platform (which has no
// accessory framework of its own). An accessory has a name, a manufacturer and the protocol
// identifiers it speaks, in the order it declares them; each protocol leads to an endpoint of the
// accessory, a Unix-domain stream socket, which EASession connects to.
//
// An accessory counts as connected while it is attached to the shared EAAccessoryManager.
// Immutable once made; any thread.

#import <Foundation/Foundation.h>

@interface EAAccessory : NSObject {
@private
    NSString* name_;
    NSString* manufacturer_;
    NSString* serialNumber_;
    NSArray* protocolStrings_;
    NSArray* endpointPaths_;
}

@property(nonatomic, readonly) NSString* name;
@property(nonatomic, readonly) NSString* manufacturer;
// The accessory's serial number; empty when it was made without one.
@property(nonatomic, readonly) NSString* serialNumber;
// The protocol identifiers (NSString) in the accessory's order.
@property(nonatomic, readonly) NSArray* protocolStrings;

// An accessory whose protocol protocolStrings[i] is served at the socket path endpointPaths[i].
// nil when an argument is nil or the two arrays differ in length.
- (instancetype)initWithName:(NSString*)name
                manufacturer:(NSString*)manufacturer
             protocolStrings:(NSArray*)protocolStrings
               endpointPaths:(NSArray*)endpointPaths;
// The same with the accessory's serial number (nil: none).
- (instancetype)initWithName:(NSString*)name
                manufacturer:(NSString*)manufacturer
                serialNumber:(NSString*)serialNumber
             protocolStrings:(NSArray*)protocolStrings
               endpointPaths:(NSArray*)endpointPaths;

// Whether the shared accessory manager lists this accessory among the connected ones.
- (BOOL)isConnected;
// The endpoint's socket path of a protocol the accessory declares; nil for any other.
- (NSString*)endpointPathForProtocol:(NSString*)protocolString;

@end
