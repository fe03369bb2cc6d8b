#pragma once

// Counts the allocations the calling thread makes while a function runs, through the address
// sanitizer's allocation hooks, so only in sanitizer builds (CI's): CALVORA_COUNTS_ALLOCATIONS
// is defined where the count is taken.

#include <atomic>
#include <cstddef>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define CALVORA_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALVORA_COUNTS_ALLOCATIONS 1
#endif
#endif

#ifdef CALVORA_COUNTS_ALLOCATIONS
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// The sanitizer runtime's interface (GCC ships the runtime without this header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace quarn::test {

namespace detail {

inline thread_local bool countingAllocations = false;
inline std::size_t countedAllocationSize = 0;  // 0: every size
inline std::atomic<int> countedAllocations{0};

inline void countAllocation(const volatile void*, std::size_t size) {
    if (countingAllocations && (countedAllocationSize == 0 || size == countedAllocationSize)) {
        countedAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

inline void ignoreFree(const volatile void*) {}

}  // namespace detail

// The allocations of exactly `size` bytes (of any size for 0) that this thread makes while f
// runs; -1 when the hooks cannot be installed.
inline int allocationsDuring(std::function<void()> const& f, std::size_t size = 0) {
    static bool const installed =
        __sanitizer_install_malloc_and_free_hooks(detail::countAllocation, detail::ignoreFree) != 0;
    if (!installed) return -1;
    detail::countedAllocationSize = size;
    detail::countedAllocations = 0;
    detail::countingAllocations = true;
    f();
    detail::countingAllocations = false;
    return detail::countedAllocations.load();
}

}  // namespace quarn::test

#endif
