#pragma once

// An object that owns a copied block. Under GCC's Objective-C runtime a block is not an
// object: sending it a message or putting it into a Foundation collection ends the process.
// Wherever a block must be stored or passed as an object (a selector's argument, a
// collection), it travels in this box, which copies it with Block_copy and releases it with
// Block_release when the box is deallocated.
//
// A copied block does not retain the Objective-C objects it captures on this runtime; a block
// that needs a captured object to stay alive captures a strong holder of it
// (api/detail/Retained.h) instead of the bare pointer.

#import <Foundation/Foundation.h>

typedef void (^VREXVoidBlock)(void);

@interface VREXBlockBox : NSObject {
@private
    VREXVoidBlock block_;
}

// A box holding a copy of the block (nil: a box that runs nothing).
+ (instancetype)boxWithBlock:(VREXVoidBlock)block;
- (instancetype)initWithBlock:(VREXVoidBlock)block;

// Runs the held block, if any, on the calling thread.
- (void)run;

@end
