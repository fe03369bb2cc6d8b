#pragma once

// Records the notifications of one name posted on the default notification centre while it
// lives: the objects they carried, in order.

#import <Foundation/Foundation.h>

@interface VREXTestNotificationRecorder : NSObject {
@private
    NSString* name_;
    NSMutableArray* objects_;
}

// Starts recording; stop before releasing.
- (instancetype)initWithName:(NSString*)name;
- (void)stop;
- (NSArray*)objects;
- (void)received:(NSNotification*)notification;

@end
