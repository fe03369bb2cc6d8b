#pragma once

// The camera that took a thermal image: its filter, lens, model and serial number texts and
// its temperature range, in platform values filled once from the image's record.

#import <Foundation/Foundation.h>

#import "api/VREXThermalValue.h"

#include "core/image/CameraInformation.h"

@interface CameraInfo : NSObject {
@private
    NSString* filter_;
    NSString* lens_;
    NSString* modelName_;
    NSString* serialNumber_;
    VREXThermalValue* rangeMin_;
    VREXThermalValue* rangeMax_;
}

@property(nonatomic, readonly) NSString* filter;
@property(nonatomic, readonly) NSString* lens;
@property(nonatomic, readonly) NSString* modelName;
@property(nonatomic, readonly) NSString* serialNumber;
@property(nonatomic, readonly) VREXThermalValue* rangeMin;
@property(nonatomic, readonly) VREXThermalValue* rangeMax;

- (instancetype)initWithInfo:(const quarn::image::CameraInformation*)info;

@end
