#pragma once

// A colour of the public interface, on a platform without a user-interface framework: red,
// green, blue and alpha components from 0 to 1. Immutable.

#import <Foundation/Foundation.h>

@interface UIColor : NSObject {
@private
    CGFloat red_;
    CGFloat green_;
    CGFloat blue_;
    CGFloat alpha_;
}

+ (UIColor*)colorWithRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha;
- (instancetype)initWithRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha;

// Writes each component through its pointer (NULL pointers are skipped); always YES.
- (BOOL)getRed:(CGFloat*)red green:(CGFloat*)green blue:(CGFloat*)blue alpha:(CGFloat*)alpha;

@end
