#pragma once

// A view, on a platform without a user-interface framework: a frame and a layer whose content
// is a platform image. Rendering the layer draws its image over the layer's bounds (the view's
// frame size) into a context.

#import <Foundation/Foundation.h>

#import "api/platform/CGBitmapContext.h"
#import "api/platform/UIImage.h"

@interface CALayer : NSObject {
@private
    UIImage* contents_;
    CGSize size_;
}

- (UIImage*)contents;
- (void)setContents:(UIImage*)contents;
- (CGSize)size;
- (void)setSize:(CGSize)size;
// Draws the contents over (0, 0, size) into the context; nothing without contents.
- (void)renderInContext:(CGContextRef)context;

@end

@interface UIView : NSObject {
@private
    CGRect frame_;
    CALayer* layer_;
}

- (instancetype)initWithFrame:(CGRect)frame;
- (CGRect)frame;
- (CALayer*)layer;

@end
