// The test program's entry: Foundation is started on this thread first, so that it is the
// main thread whose run loop the main queue uses.

#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

// LeakSanitizer cannot tell GNUstep's start-up objects, which have no symbols, from leaks of
// ours, so this program runs without it, also when CTest lists its tests (dealloc counters
// check object lifetimes instead).
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    @autoreleasepool {
        [NSThread mainThread];
        ::testing::InitGoogleTest(&argc, argv);
    }
    return RUN_ALL_TESTS();
}
