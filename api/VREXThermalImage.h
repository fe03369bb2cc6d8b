#pragma once

// A thermal image of the public interface. This header holds the conversion of rendered pixels
// into a platform image, which every rendered picture of the interface goes through.

#import <Foundation/Foundation.h>

#import "api/VREXImageBase.h"
#import "api/platform/UIImage.h"

#include "core/filterchain/CPUBufferView.h"

@interface VREXThermalImage : VREXImageBase

// A platform image with a copy of the view's pixels (height rows of its stride), or nil for a
// view that is not rgba or that cannot be copied safely: no data, a width or height of 0 or
// less, or a stride below width * 4.
+ (UIImage*)toUIImage:(const quarn::filterChain::CPUBufferView&)view;

@end
