#pragma once

// The base of the remote-control child objects that report changes: it keeps the delegate it
// was made with, strongly, for the object's whole life.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteDelegate.h"
#import "api/VREXCoreOwnerHolder.h"

@interface VREXRemoteDelegateHolder : VREXCoreOwnerHolder <VREXRemoteDelegating> {
@private
    id<VREXRemoteDelegate> delegate_;
}

- (instancetype)initWithDelegate:(id<VREXRemoteDelegate>)delegate;

- (id<VREXRemoteDelegate>)delegate;

@end
