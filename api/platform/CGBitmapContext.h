#pragma once

// Drawing platform images into memory, on a platform without a graphics framework: a bitmap
// context over caller-owned bytes of 8-bit red, green and blue with one skipped byte per pixel
// (memory order R, G, B, X), into which a platform image is drawn. Only that layout is offered;
// a request for another gives no context (null), and every function accepts null.

#import "api/platform/CGGeometry.h"
#import "api/platform/UIImage.h"

#include <cstddef>
#include <cstdint>

struct CGColorSpace;
struct CGContext;
typedef CGColorSpace* CGColorSpaceRef;
typedef CGContext* CGContextRef;

// The alpha layout of the context's pixels: the last byte of each pixel is skipped.
enum : std::uint32_t { kCGImageAlphaNoneSkipLast = 5 };

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);

// A context over `data` (height rows of bytesPerRow bytes; not owned). Null unless the data is
// given, 8 bits per component, an RGB space, kCGImageAlphaNoneSkipLast, a width and height
// above 0 and bytesPerRow at least width * 4.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, std::uint32_t bitmapInfo);
void CGContextRelease(CGContextRef context);
std::size_t CGBitmapContextGetWidth(CGContextRef context);
std::size_t CGBitmapContextGetHeight(CGContextRef context);

// Draws the image scaled (nearest pixel) into the rectangle, rows from the top, clipped to the
// context.
void CGContextDrawImage(CGContextRef context, CGRect rect, UIImage* image);
