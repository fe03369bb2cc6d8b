#pragma once

// Image contexts, on a platform without a user-interface framework: a stack of bitmap contexts
// per thread, each owning its bytes, from which a platform image is taken. Contexts are opaque
// RGB with one skipped byte per pixel and start black; the scale is one pixel per point.

#import "api/platform/CGBitmapContext.h"
#import "api/platform/UIImage.h"

// Pushes a new context of the size (truncated to whole pixels; an empty size gives a context
// that draws nothing and makes no image).
void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale);
// The top context of the calling thread, or null.
CGContextRef UIGraphicsGetCurrentContext();
// A new image of the top context's pixels, or nil.
UIImage* UIGraphicsGetImageFromCurrentImageContext();
// Pops the top context.
void UIGraphicsEndImageContext();
