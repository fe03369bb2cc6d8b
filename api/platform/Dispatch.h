#pragma once

// Dispatch queues, on a platform whose Foundation has none: the few operations the public
// interface uses, over Foundation's own threads and run loop.
//
// - The main queue is the main thread's run loop: an asynchronous dispatch queues the block
//   (in a VREXBlockBox) through performSelectorOnMainThread in the default and common modes, so blocks
//   run in the order they were queued while the application runs its main loop.
// - A synchronous dispatch to the main queue runs the block at once on the main thread, and
//   from any other thread waits until the main loop has run it.
// - A global queue runs each block on a new detached thread inside an autorelease pool.
// - dispatch_once runs a block once per flag, thread-safely (std::call_once).

#import "api/platform/VREXBlockBox.h"

#include <mutex>

typedef VREXVoidBlock dispatch_block_t;

// Identifies a queue; the main queue and the global queue are the only ones.
typedef struct VREXDispatchQueue* dispatch_queue_t;

enum : long { DISPATCH_QUEUE_PRIORITY_DEFAULT = 0 };

dispatch_queue_t dispatch_get_main_queue(void);
// Every priority names the one global queue; `flags` is reserved and ignored.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);

typedef std::once_flag dispatch_once_t;
void dispatch_once(dispatch_once_t* once, dispatch_block_t block);
