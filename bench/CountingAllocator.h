#pragma once

// Counting replacements of the global allocation functions, for benchmarks that show how
// many heap allocations a hot path makes. Include it in exactly one source file of a
// benchmark program: it defines the replacements.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace calvora::bench {

inline std::atomic<std::size_t> heapAllocations{0};

}  // namespace calvora::bench

// They pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    calvora::bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
