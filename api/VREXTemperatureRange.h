#pragma once

// The measuring ranges a camera offers and the one in use, with a subscription to the
// selection. Borrows the core temperature-range service, which must outlive this object. Keeps
// its delegate strongly.

#import <Foundation/Foundation.h>

#import "api/VREXRange.h"
#import "api/VREXRemoteDelegate.h"
#import "api/VREXRemoteDelegateHolder.h"

#include "core/live/remote/TemperatureRange.h"

@interface VREXTemperatureRange : VREXRemoteDelegateHolder {
@private
    quarn::live::remote::TemperatureRange* temperatureRange_;
}

+ (instancetype)vrexTemperatureRange:(quarn::live::remote::TemperatureRange*)temperatureRange
                            delegate:(id<VREXRemoteDelegate>)delegate;
- (instancetype)initWithTemperatureRange:(quarn::live::remote::TemperatureRange*)temperatureRange
                                delegate:(id<VREXRemoteDelegate>)delegate;

// The ranges (VREXRange) in the camera's order; nil when they cannot be read.
- (NSArray*)getRanges;
// The index of the range in use; -1 when it cannot be read.
- (int)getSelectedIndex;
- (BOOL)setSelectedIndex:(int)index error:(NSError**)error;
// Every change reaches selectedTemperatureRangeIndexChanged:.
- (BOOL)subscribeSelectedIndex:(NSError**)error;
- (void)unsubscribeSelectedIndex;

@end
