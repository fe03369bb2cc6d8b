#pragma once

// The device the application runs on, on a platform without a user-interface framework: its
// name is the machine's host name.

#import <Foundation/Foundation.h>

@interface UIDevice : NSObject

+ (UIDevice*)currentDevice;
- (NSString*)name;

@end
