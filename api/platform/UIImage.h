#pragma once

// A platform image of rendered pixels, on a platform without a user-interface framework: an
// immutable bitmap of 8-bit red, green and blue with one ignored byte per pixel (memory order
// R, G, B, X), with its width, height and bytes per row. It owns its bytes.

#import <Foundation/Foundation.h>

#import "api/platform/CGGeometry.h"

@interface UIImage : NSObject {
@private
    NSData* data_;
    NSInteger width_;
    NSInteger height_;
    NSInteger bytesPerRow_;
}

// The data must hold height rows of bytesPerRow bytes, each row at least width * 4 bytes.
- (instancetype)initWithRGBXData:(NSData*)data
                           width:(NSInteger)width
                          height:(NSInteger)height
                     bytesPerRow:(NSInteger)bytesPerRow;

- (NSData*)data;
- (NSInteger)width;
- (NSInteger)height;
- (NSInteger)bytesPerRow;
// The size in pixels.
- (CGSize)size;

@end
