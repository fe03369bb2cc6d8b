#pragma once

// A session with one channel of the accessory camera: its protocol identifier and its two
// streams. The base class holds what it is given; the accessory session below it is the one the
// bridge uses.

#import <Foundation/Foundation.h>

@protocol VREXTallowinCommunicationSession <NSObject>
- (NSString*)protocolString;
- (NSInputStream*)inputStream;
- (NSOutputStream*)outputStream;
- (BOOL)associatedAccessoryIsConnected;
@end

@interface VREXTallowinCommunicationSession : NSObject {
@private
    NSString* protocolString_;
    NSInputStream* inputStream_;
    NSOutputStream* outputStream_;
}

@property(nonatomic, strong) NSString* protocolString;
@property(nonatomic, strong) NSInputStream* inputStream;
@property(nonatomic, strong) NSOutputStream* outputStream;

- (instancetype)initWithProtocolString:(NSString*)protocolString
                       withInputStream:(NSInputStream*)inputStream
                      withOutputStream:(NSOutputStream*)outputStream;

// NO: a plain session knows no accessory.
- (BOOL)associatedAccessoryIsConnected;

@end
