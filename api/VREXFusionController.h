#pragma once

// How the camera combines its thermal and visual images: the channel it shows (with a
// subscription), its display modes, the picture-in-picture window, the span level and the
// fusion distance. Borrows the core fusion service, which must outlive this object. Keeps its
// delegate strongly.

#import <Foundation/Foundation.h>

#import "api/VREXMode.h"
#import "api/VREXRemoteDelegate.h"
#import "api/VREXRemoteDelegateHolder.h"
#import "api/platform/CGGeometry.h"

#include "core/live/remote/Fusion.h"

@interface VREXFusionController : VREXRemoteDelegateHolder {
@private
    quarn::live::remote::Fusion* fusion_;
}

+ (instancetype)vrexFusionController:(quarn::live::remote::Fusion*)fusion delegate:(id<VREXRemoteDelegate>)delegate;
- (instancetype)initWithFusion:(quarn::live::remote::Fusion*)fusion delegate:(id<VREXRemoteDelegate>)delegate;

// The channel shown (infrared 0, visual 1, fusion 2); 0 when it cannot be read.
- (unsigned long long)getActiveChannel;
- (BOOL)setActiveChannel:(unsigned long long)channel error:(NSError**)error;
// Every change reaches activeChannelChanged:.
- (BOOL)subscribeActiveChannel:(NSError**)error;
- (void)unsubscribeActiveChannel;
// The display modes (VREXMode) the camera accepts, in its order; nil when they cannot be read.
- (NSArray*)getValidModes;
// NO when it cannot be read.
- (BOOL)getVantixSupported;
// The window in camera pixels; CGRectNull when it cannot be read.
- (CGRect)getPIPWindow;
// Each number is truncated toward zero; a number that is not finite or has no 32-bit pixel
// value is refused with the generic error 22, and nothing is sent.
- (BOOL)setPIPWindow:(CGRect)window error:(NSError**)error;
// NO when it cannot be read.
- (BOOL)getFusionAlwaysOn;
// The display mode; 0 when it cannot be read.
- (unsigned long long)getDisplayMode;
- (BOOL)setDisplayMode:(unsigned long long)mode error:(NSError**)error;
// The fusion span level; 0 when it cannot be read.
- (unsigned long long)getFusionSpanLevel;
- (BOOL)setFusionSpanLevel:(unsigned long long)level error:(NSError**)error;
// The fusion distance; NaN, logged, when it cannot be read.
- (double)getFusionDistance;
- (BOOL)setFusionDistance:(double)distance error:(NSError**)error;

@end
