#import "api/platform/Dispatch.h"

struct VREXDispatchQueue {
    bool isMain;
};

namespace {

VREXDispatchQueue dispatchMainQueue{true};
VREXDispatchQueue dispatchGlobalQueue{false};

}  // namespace

// Runs boxed blocks where the dispatch functions send them.
@interface VREXDispatchRunner : NSObject
+ (void)runBox:(VREXBlockBox*)box;
+ (void)runBoxInPool:(VREXBlockBox*)box;
@end

@implementation VREXDispatchRunner

+ (void)runBox:(VREXBlockBox*)box {
    [box run];
}

+ (void)runBoxInPool:(VREXBlockBox*)box {
    @autoreleasepool {
        [box run];
    }
}

@end

namespace {

// GNUstep's run loop does not treat the common modes as a set that includes the default mode,
// so the default mode is named as well: the block runs once, in whichever of them the main
// loop runs first.
void performOnMainThread(dispatch_block_t block, BOOL wait) {
    NSArray* const modes = @[ NSDefaultRunLoopMode, NSRunLoopCommonModes ];
    VREXBlockBox* const box = [VREXBlockBox boxWithBlock:block];
    if (!wait && [NSThread isMainThread]) {
        // GNUstep performs a selector sent to the main thread from the main thread at once; an
        // asynchronous dispatch runs later, on a following turn of the main loop.
        [[NSRunLoop currentRunLoop] performSelector:@selector(runBox:)
                                             target:[VREXDispatchRunner class]
                                           argument:box
                                              order:0
                                              modes:modes];
        return;
    }
    [VREXDispatchRunner performSelectorOnMainThread:@selector(runBox:) withObject:box waitUntilDone:wait modes:modes];
}

}  // namespace

dispatch_queue_t dispatch_get_main_queue(void) {
    return &dispatchMainQueue;
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
    return &dispatchGlobalQueue;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (block == nil) {
        return;
    }
    @autoreleasepool {
        if (queue->isMain) {
            performOnMainThread(block, NO);
        } else {
            [NSThread detachNewThreadSelector:@selector(runBoxInPool:)
                                     toTarget:[VREXDispatchRunner class]
                                   withObject:[VREXBlockBox boxWithBlock:block]];
        }
    }
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
    if (block == nil) {
        return;
    }
    if (!queue->isMain || [NSThread isMainThread]) {
        block();
        return;
    }
    @autoreleasepool {
        performOnMainThread(block, YES);
    }
}

void dispatch_once(dispatch_once_t* once, dispatch_block_t block) {
    std::call_once(*once, [block] { block(); });
}
