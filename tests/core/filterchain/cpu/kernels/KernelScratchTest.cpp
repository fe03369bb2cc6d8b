// The kernels that keep working rows on their vector paths (the dead-pixel map and the five
// up-sampling kernels) allocate nothing while they run: with kernel scratch they work in it,
// without it they take the scalar path. Counted with the address sanitizer's allocation
// hooks, so only in sanitizer builds (CI's).

#include "core/filterchain/cpu/kernels/KernelScratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro.
#define CALVORA_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang is asked through __has_feature. The test is nested, not joined with &&, because a
// preprocessor without __has_feature could not parse the call even behind a false defined().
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
#endif

namespace quarn::filterChain {
namespace {

using test::Plane;

#ifdef CALVORA_COUNTS_ALLOCATIONS
// Set only around the measured call. It is per thread because the hook runs on whichever thread
// allocates, and other threads of the process must not add to the count. In turn, work that a
// kernel handed to another thread would go uncounted.
thread_local bool countingHere = false;
std::atomic<int> allocationsHere{0};

// Called for every allocation in the process once installed. It must not allocate itself, or it
// would be entered again from within.
void countAllocation(const volatile void*, std::size_t) {
    if (countingHere) allocationsHere.fetch_add(1, std::memory_order_relaxed);
}
void ignoreFree(const volatile void*) {}

// The allocations this thread makes while f runs.
int allocationsDuring(std::function<void()> const& f) {
    // Static so that the hooks go in once; a second installation would count each allocation
    // twice. A result of 0 means they were not installed, and then the count would stay 0 and the
    // test would pass without measuring, hence the check below.
    static bool const installed = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
    EXPECT_TRUE(installed);
    allocationsHere = 0;
    // Raised only after the check and the reset, so that allocations made by the test framework do
    // not count, and lowered again before the result is read.
    countingHere = true;
    f();
    countingHere = false;
    return allocationsHere.load();
}
#endif

TEST(KernelScratch, KernelsWithWorkingRowsAllocateNothingWhileTheyRun) {
#ifndef CALVORA_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are counted in sanitizer builds";
#else
    // Odd sizes, 61 by 23, which the up-sampling kernels turn into 122 by 46.
    int const width = 61;
    int const height = 23;
    int const outWidth = 2 * width;
    int const outHeight = 2 * height;
    Plane ir(width, height, PixelType::u16c1);
    for (int y = 0; y < height; ++y) {
        // Values from 1000 to 1049. At x = 1, y = 1 the sum is 20, which gives 1020.
        for (int x = 0; x < width; ++x) ir.at<std::uint16_t>(x, y) = static_cast<std::uint16_t>(1000 + (x * 7 + y * 13) % 50);
    }
    Plane map(width, height, PixelType::u8c1);
    Plane image(width, height, PixelType::f32c1);
    for (int y = 0; y < height; ++y) {
        // Values from 0 to 4 in steps of 0.25, all exact as floats. At x = 2, y = 3 the sum 21
        // leaves 4, which gives 1.0.
        for (int x = 0; x < width; ++x) image.at<float>(x, y) = static_cast<float>((x * 3 + y * 5) % 17) * 0.25f;
    }
    Plane out16(outWidth, outHeight, PixelType::u16c1);
    Plane out32(outWidth, outHeight, PixelType::f32c1);
    // A single row is enough because each case runs only chunk 0.
    CPUBuffer deadPixelScratch = test::kernelScratch(Parallel_DeadPixelMap::scratchBytes(width), 1);
    CPUBuffer upsamplingScratch = test::kernelScratch(upsamplingScratchBytes(outWidth), 1);
    // An empty span has no slot for any chunk, which sends the kernels down their scalar path.
    CPUBufferSpan const noScratch;
    for (bool withScratch : {true, false}) {
        CPUBufferSpan const deadPixelWork = withScratch ? CPUBufferSpan(deadPixelScratch) : noScratch;
        CPUBufferSpan const work = withScratch ? CPUBufferSpan(upsamplingScratch) : noScratch;
        struct Case {
            char const* name;
            std::function<void()> run;  // one call of the kernel over its one chunk
        };
        // The closures refer to the planes and to this pass's spans by reference, so the table is
        // rebuilt in each pass. Whatever std::function allocates to hold them happens here,
        // outside the count.
        Case const cases[] = {
            {"dead-pixel map",
             [&] {
                 // The last argument is the number of rows per chunk. Passing the full height
                 // makes the plane one chunk, so Range(0, 1) covers it all on the calling thread,
                 // where allocations are counted. Constructing the kernel is measured along with
                 // running it.
                 Parallel_DeadPixelMap(ir.view(), map.span(), deadPixelWork, 4, 8, 16, 31, 20, 40, 200,
                                       height)(cv::Range(0, 1));
             }},
            {"up-sampling",
             [&] {
                 ParallelTrilateralUpsampling(image.view(), image.view(), out16.span(), work, 0.49f, 0.48f, 0.25f,
                                              0.25f, outHeight)(cv::Range(0, 1));
             }},
            {"normalized up-sampling",
             [&] {
                 ParallelTrilateralUpsamplingNormalized(image.view(), image.view(), out16.span(), work, 100.0f, 5.0f,
                                                        0.49f, 0.48f, 0.25f, 0.25f, outHeight)(cv::Range(0, 1));
             }},
            {"best-quality up-sampling",
             [&] {
                 ParallelTrilateralBestQualityUpsampling(image.view(), image.view(), image.view(), out16.span(), work,
                                                         0.5f, 0.49f, 0.48f, 0.25f, 0.25f,
                                                         outHeight)(cv::Range(0, 1));
             }},
            {"normalized best-quality up-sampling",
             [&] {
                 ParallelTrilateralBestQualityUpsamplingNormalized(image.view(), image.view(), image.view(),
                                                                   out16.span(), work, 100.0f, 5.0f, 0.5f, 0.49f,
                                                                   0.48f, 0.25f, 0.25f, outHeight)(cv::Range(0, 1));
             }},
            {"clamped up-sampling",
             [&] {
                 // The only case that writes the float output; the other up-sampling cases share
                 // the 16-bit one.
                 ParallelTrilateralClampBilinearUpsampling(image.view(), image.view(), image.view(), image.view(),
                                                           out32.span(), work, 0.5f, 0.49f, 0.48f, 0.25f, 0.25f,
                                                           outHeight)(cv::Range(0, 1));
             }},
        };
        for (test::InstructionSet set : test::availableInstructionSets()) {
            // Has to be a named object: it lasts until the end of this loop pass and so covers
            // every case, whereas a temporary would be gone at the semicolon.
            test::InstructionSetCeiling ceiling(set);
            for (auto const& c : cases) {
                // The string is put together before counting starts, so its own allocations do not
                // show up.
                SCOPED_TRACE(std::string(c.name) + (withScratch ? ", with scratch" : ", without scratch") +
                             (detail::avx2Chosen() ? ", AVX2" : ", baseline"));
                EXPECT_EQ(allocationsDuring(c.run), 0);
            }
        }
    }
#endif
}

// A slot is the chunk's row, aligned, and only when it holds the bytes asked for.
TEST(KernelScratch, SlotsAreAlignedRowsThatHoldTheBytesAskedFor) {
    CPUBuffer scratch;
    // The extra alignment bytes leave room to move the start of a slot up to an aligned address
    // and still fit 200 bytes behind it. There are three rows, for chunks 0 to 2.
    ASSERT_TRUE(prepareKernelScratch(scratch, 200 + detail::kKernelScratchAlignment, 3));
    CPUBufferSpan const span(scratch);
    for (int chunk = 0; chunk < 3; ++chunk) {
        std::uint8_t* slot = detail::kernelScratchSlot(span, chunk, 200);
        // An assertion that stops the test, since the checks below do arithmetic on the pointer.
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % detail::kKernelScratchAlignment, 0u);
        // Together with the next check this keeps the slot inside its own chunk's row, so chunks
        // running at the same time never share working bytes.
        EXPECT_GE(slot, scratch.getData(0, chunk));
        EXPECT_LE(slot + 200, scratch.getData(0, chunk) + scratch.width);
    }
    // Chunk 3 is one past the last row and -1 lies before the first; both give null instead of an
    // address outside the buffer.
    EXPECT_EQ(detail::kernelScratchSlot(span, 3, 200), nullptr);
    EXPECT_EQ(detail::kernelScratchSlot(span, -1, 200), nullptr);
    // One alignment more than each row was prepared for, so the request is refused even though the
    // chunk exists.
    EXPECT_EQ(detail::kernelScratchSlot(span, 0, 200 + 2 * detail::kKernelScratchAlignment), nullptr);
    EXPECT_EQ(detail::kernelScratchSlot(CPUBufferSpan(), 0, 1), nullptr);
    // Zero bytes or zero rows are reported as failure. These calls come last because they reuse
    // the buffer that the slots above point into.
    EXPECT_FALSE(prepareKernelScratch(scratch, 0, 3));
    EXPECT_FALSE(prepareKernelScratch(scratch, 16, 0));
}

}  // namespace
}  // namespace quarn::filterChain
