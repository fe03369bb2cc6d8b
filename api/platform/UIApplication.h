#pragma once

// Application life-cycle notifications, on a platform without a user-interface framework: the
// name of the notification posted on the default centre when the application becomes active
// (posted by the application, or by a test).

#import <Foundation/Foundation.h>

extern NSString* const UIApplicationDidBecomeActiveNotification;
