#pragma once

// The network adapter through which a camera is reached: a copy of the adapter record of the
// camera's IP settings, each text converted when it is read. A new object holds empty texts.

#import <Foundation/Foundation.h>

#include "core/live/Identity.h"

@interface VREXAdapterInfo : NSObject {
@private
    quarn::live::AdapterInfo info_;
}

// Copies the settings' adapter record.
- (instancetype)initFromIpSettings:(quarn::live::IpSettings)settings;

- (NSString*)name;
- (BOOL)isWireless;
- (NSString*)macAddress;
- (NSString*)ipAddress;
- (NSString*)mask;

@end
