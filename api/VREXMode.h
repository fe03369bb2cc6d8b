#pragma once

// One fusion display mode that a camera accepts, as the camera's number.

#import <Foundation/Foundation.h>

@interface VREXMode : NSObject {
@private
    unsigned long long mode_;
}

@property(nonatomic, assign) unsigned long long mode;

@end
