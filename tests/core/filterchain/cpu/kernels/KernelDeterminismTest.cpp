// Every kernel gives the same bytes whatever the chunk size (1, 7, all rows) and the number
// of threads (one, all): one table of runs over shared seeded planes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/filterchain/cpu/kernels/ParallelColorConversionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using quarn::ColorSpaceType;
using test::Bytes;
using test::Lcg;
using test::Plane;
using test::runChunked;

// 27 is no multiple of 2, 4, 8 or 16, so a loop that takes pixels in such groups has a remainder
// left in every row. A rounder width would leave those row ends untested.
constexpr int kWidth = 27;
// With chunks of 7 rows, 19 rows split into 7, 7 and 5, so the last chunk is a short one.
constexpr int kHeight = 19;

// Seeded inputs of every pixel type the kernels read, each built fresh for a run.
struct Inputs {
    // Each vector gets 27 * 19 * 4 = 2052 elements. For the bytes that is exactly a plane of four
    // one-byte channels; planes with fewer channels need less.
    Bytes bytes;
    std::vector<std::uint16_t> signals;
    std::vector<float> floats;

    Inputs() {
        // The fixed seed makes every construction yield the same data, so a failing run can be
        // repeated.
        Lcg g(2718);
        for (int i = 0; i < kWidth * kHeight * 4; ++i) {
            // The three draws share one generator, so reordering them, or adding one, changes the
            // contents of all three vectors.
            bytes.push_back(g.byte());
            // The shift keeps the high bits of the draw. If the draw has 32 bits, 11 remain, 0 to
            // 2047, and the signals lie between 900 and 2947.
            signals.push_back(static_cast<std::uint16_t>(900 + (g.next() >> 21)));
            floats.push_back(g.real(0.0f, 1.0f));
        }
    }

    // Builds a new plane filled from the vector that suits the type. Float planes take the
    // prepared floats because arbitrary bytes read as floats could be NaN or huge; types without a
    // case of their own take the raw bytes. The method is const and returns by value, so an
    // in-place kernel writes to its own plane and the next run starts from the same input. Two
    // planes of the same type and size hold the same values.
    Plane plane(PixelType type, int width = kWidth, int height = kHeight) const {
        Plane p(width, height, type);
        switch (type) {
            case PixelType::u16c1: p.fill(test::bytesOf(signals)); break;
            case PixelType::f32c1: p.fill(test::bytesOf(floats)); break;
            default: p.fill(bytes); break;
        }
        return p;
    }
};

// One row of the table. The test calls run several times with different chunk sizes and compares
// the results, so run has to create its buffers anew in each call and may depend on nothing but
// its two arguments and fixed values.
struct KernelRun {
    std::string name;
    // The rows that are split into chunks. These are output rows: 19 for the kernels that keep the
    // size, 38 for the up-sampling ones. It has to agree with the row count that run hands to
    // runChunked.
    int rows;
    std::function<Bytes(Inputs const&, int chunkSize)> run;
};

// A copying kernel of one input: its output bytes.
template <typename Kernel, typename... Scalars>
KernelRun copying(std::string name, PixelType in, PixelType out, Scalars... scalars) {
    // The capture is by value because the closure is stored in the table and called long after
    // this function has returned; references to the scalars would dangle by then.
    return {std::move(name), kHeight, [=](Inputs const& inputs, int chunkSize) {
                const Plane source = inputs.plane(in);
                Plane destination(kWidth, kHeight, out);
                // Fits only kernels that take source, destination and then scalars, in that order.
                // A kernel with a second input or another order needs a closure of its own in
                // runs().
                runChunked<Kernel>(kHeight, chunkSize, source.view(), destination.span(), scalars...);
                return destination.bytes();
            }};
}

// An in-place kernel: the bytes of its buffer afterwards.
template <typename Kernel, typename... Scalars>
KernelRun inPlace(std::string name, PixelType type, Scalars... scalars) {
    // Captures by value for the same reason as the copying helper.
    return {std::move(name), kHeight, [=](Inputs const& inputs, int chunkSize) {
                // Not const, since the kernel reads and writes this one buffer. It is rebuilt per
                // call; otherwise a second run would process the output of the first.
                Plane buffer = inputs.plane(type);
                runChunked<Kernel>(kHeight, chunkSize, buffer.span(), scalars...);
                return buffer.bytes();
            }};
}

// Builds the table in two steps: kernels that fit the two helpers go into the initial list, the
// rest are appended with closures that set up their own planes. A new kernel is covered once it
// has an entry here.
std::vector<KernelRun> runs() {
    // Static, so the colorization closure can name it without capturing it and it still exists
    // when the closure runs, after this function has returned.
    static test::TestLut lut(65536, 0);
    // The pixel types have to match the channel count of the colour space in the template
    // argument: u8c4 for rgba and bgra, u8c3 for rgb and bgr.
    std::vector<KernelRun> r = {
        copying<ParallelBlackAndWhite>("black and white", PixelType::u8c3, PixelType::u8c3),
        inPlace<ParallelBlackAndWhiteInline>("black and white in place", PixelType::u8c3),
        copying<ParallelEndianSwap>("endian swap", PixelType::u16c1, PixelType::u16c1),
        inPlace<ParallelEndianSwapInline>("endian swap in place", PixelType::u16c1),
        copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>>("rgb to jfif", PixelType::u8c3, PixelType::u8c3),
        copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgra>>("bgra to jfif", PixelType::u8c4,
                                                                     PixelType::u8c3),
        copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgba>>("jfif to rgba", PixelType::u8c3,
                                                                     PixelType::u8c4),
        inPlace<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::bgr>>("jfif to bgr in place", PixelType::u8c3),
        copying<Parallel_YCBCR_BT601_TO_BGRA>("601 to bgra", PixelType::u8c3, PixelType::u8c4),
        copying<Parallel_YCBCR_BT601_TO_BGR>("601 to bgr", PixelType::u8c3, PixelType::u8c3),
        copying<Parallel_YCBCR_BT601_TO_RGBA>("601 to rgba", PixelType::u8c3, PixelType::u8c4),
        copying<Parallel_YCBCR_BT601_TO_RGB>("601 to rgb", PixelType::u8c3, PixelType::u8c3),
        inPlace<Parallel_YCBCR_BT601_TO_RGB_Inline>("601 to rgb in place", PixelType::u8c3),
        inPlace<Parallel_YCBCR_BT601_TO_BGR_Inline>("601 to bgr in place", PixelType::u8c3),
        copying<ParallelCalculateAlphaExp>("alpha weights", PixelType::f32c1, PixelType::f32c1, 2.5f),
        inPlace<ParallelCalculateAlphaExpInline>("alpha weights in place", PixelType::f32c1, 2.5f),
    };
    // The source view lies directly on the shared bytes, without a copy. It declares only the 19
    // luminance rows, and the last argument, 27 * 19 = 513, is the offset at which the chroma
    // starts. Reading past the declared rows stays inside the vector, which holds 2052 bytes.
    r.push_back({"interleaved to ycbcr", kHeight, [](Inputs const& inputs, int chunkSize) {
                     // The luminance rows and the chroma plane after them, packed.
                     const CPUBufferView source(inputs.bytes.data(), kWidth, kWidth, kHeight, PixelType::u8c1);
                     Plane out(kWidth, kHeight, PixelType::u8c3);
                     runChunked<Parallel_YCBCR_Interleaved_TO_YCBCR>(kHeight, chunkSize, source, out.span(),
                                                                     kWidth * kHeight);
                     return out.bytes();
                 }});
    r.push_back({"ir colorization", kHeight, [](Inputs const& inputs, int chunkSize) {
                     const Plane ir = inputs.plane(PixelType::u16c1);
                     Plane out(kWidth, kHeight, PixelType::u8c3);
                     runChunked<ParallelIRColorization>(kHeight, chunkSize, ir.view(), lut, out.span());
                     return out.bytes();
                 }});
    r.push_back({"blending", kHeight, [](Inputs const& inputs, int chunkSize) {
                     const Plane a = inputs.plane(PixelType::u8c3);
                     // Four channels on purpose: the next line views this plane as three-channel.
                     // Its rows are at least 27 * 4 = 108 bytes apart, while the view uses only
                     // the first 27 * 3 = 81 of each, so a kernel has to step this input by its
                     // own stride and not by the packed row size.
                     const Plane b = inputs.plane(PixelType::u8c4, kWidth, kHeight);
                     const CPUBufferView second(b.row(0), b.stride(), kWidth, kHeight, PixelType::u8c3);
                     Plane out(kWidth, kHeight, PixelType::u8c3);
                     runChunked<ParallelBlendingYCbCrColorization>(kHeight, chunkSize, a.view(), second, 0.3f,
                                                                   out.span());
                     return out.bytes();
                 }});
    // Needs its own closure because it has two inputs and its output stands between the scalars.
    r.push_back({"colour night vision", kHeight, [](Inputs const& inputs, int chunkSize) {
                     const Plane ir = inputs.plane(PixelType::u16c1);
                     const Plane hsv = inputs.plane(PixelType::u8c3);
                     Plane out(kWidth, kHeight, PixelType::u8c3);
                     runChunked<ParallelColorNightVisionHSVColorization>(kHeight, chunkSize, ir.view(), hsv.view(),
                                                                         0.6f, out.span(), 900.0f, 0.1f);
                     return out.bytes();
                 }});
    for (bool single : {false, true}) {
        // The flag is captured by value, since the loop variable is gone when the closure runs.
        r.push_back({single ? "vantix 8uC1" : "vantix", kHeight, [single](Inputs const& inputs, int chunkSize) {
                         const Plane ir = inputs.plane(PixelType::u8c3);
                         const Plane visual = inputs.plane(single ? PixelType::u8c1 : PixelType::u8c3);
                         Plane out(kWidth, kHeight, PixelType::u8c3);
                         // The argument lists differ in what is doubled: the 8uC1 kernel gets the
                         // infrared plane once and the single-channel visual plane twice, the
                         // other gets the infrared plane twice and the three-channel visual plane
                         // once. Sharing a plane is harmless as both are passed as read-only
                         // views.
                         if (single) {
                             runChunked<ParallelVantixYCbCrColorization8uC1>(kHeight, chunkSize, ir.view(),
                                                                             visual.view(), visual.view(), 0.8f,
                                                                             out.span());
                         } else {
                             runChunked<ParallelVantixYCbCrColorization>(kHeight, chunkSize, ir.view(), ir.view(),
                                                                         visual.view(), 0.8f, out.span());
                         }
                         return out.bytes();
                     }});
    }
    for (bool copy : {true, false}) {
        r.push_back({copy ? "replace dead pixels" : "replace dead pixels in place", kHeight,
                     [copy](Inputs const& inputs, int chunkSize) {
                         // Not const because the in-place variant writes through its span; the
                         // copying variant only views it.
                         Plane ir = inputs.plane(PixelType::u16c1);
                         const Plane map = inputs.plane(PixelType::u8c1);
                         if (!copy) {
                             runChunked<Parallel_ReplaceDeadPixelsAverageInline>(kHeight, chunkSize, ir.span(),
                                                                                 map.view(), std::uint8_t{128});
                             // The in-place variant leaves its result in the input plane, so that
                             // plane is what gets compared.
                             return ir.bytes();
                         }
                         Plane out(kWidth, kHeight, PixelType::u16c1);
                         runChunked<Parallel_ReplaceDeadPixelsAverage>(kHeight, chunkSize, ir.view(), map.view(),
                                                                       out.span(), std::uint8_t{128});
                         return out.bytes();
                     }});
    }
    r.push_back({"lens map expansion", kHeight, [](Inputs const& inputs, int chunkSize) {
                     const Plane image = inputs.plane(PixelType::u16c1);
                     // The map is 10 by 6, smaller than the 27 by 19 image, so its size is given
                     // explicitly.
                     const Plane lcf = inputs.plane(PixelType::u16c1, 10, 6);
                     Plane out(kWidth, kHeight, PixelType::f32c1);
                     runChunked<Parallel_ExpandLcfMap>(kHeight, chunkSize, image.view(), lcf.view(), std::uint8_t{10},
                                                       1, out.span());
                     return out.bytes();
                 }});
    r.push_back({"float remap", kHeight, [](Inputs const& inputs, int chunkSize) {
                     const Plane image = inputs.plane(PixelType::f32c1);
                     // Image and map come from the same floats and so hold equal values between 0
                     // and 1. The one map plane serves as both map arguments.
                     const Plane map = inputs.plane(PixelType::f32c1);
                     Plane out(kWidth, kHeight, PixelType::f32c1);
                     runChunked<Parallel_ApplyLcfMap_32F_C1>(kHeight, chunkSize, image.view(), map.view(),
                                                             map.view(), out.span());
                     return out.bytes();
                 }});
    // The up-sampling kernels double both sides, 27 by 19 to 54 by 38, and it is the 38 output
    // rows that are chunked.
    const int outHeight = 2 * kHeight;
    r.push_back({"trilateral normalized", outHeight, [outHeight](Inputs const& inputs, int chunkSize) {
                     const Plane image = inputs.plane(PixelType::f32c1);
                     Plane out(2 * kWidth, outHeight, PixelType::u16c1);
                     // One scratch row per output row, because a chunk works in the row with its
                     // own index and chunks of a single row give 38 chunks. With fewer rows the
                     // later chunks would find no slot and leave the vector path. The row size
                     // follows the output width, 54, not the input width.
                     CPUBuffer scratch = test::kernelScratch(upsamplingScratchBytes(2 * kWidth), outHeight);
                     runChunked<ParallelTrilateralUpsamplingNormalized>(outHeight, chunkSize, image.view(),
                                                                        image.view(), out.span(),
                                                                        CPUBufferSpan(scratch), 1000.0f, 200.0f,
                                                                        0.48f, 0.47f, 0.25f, 0.25f);
                     return out.bytes();
                 }});
    r.push_back({"trilateral best normalized", outHeight, [outHeight](Inputs const& inputs, int chunkSize) {
                     const Plane image = inputs.plane(PixelType::f32c1);
                     Plane out(2 * kWidth, outHeight, PixelType::u16c1);
                     CPUBuffer scratch = test::kernelScratch(upsamplingScratchBytes(2 * kWidth), outHeight);
                     // The best-quality kernel takes a third input and one more scalar, 3.0f, than
                     // the plain normalized one; here a single image stands in for all three
                     // inputs.
                     runChunked<ParallelTrilateralBestQualityUpsamplingNormalized>(
                         outHeight, chunkSize, image.view(), image.view(), image.view(), out.span(),
                         CPUBufferSpan(scratch), 1000.0f, 200.0f, 3.0f, 0.48f, 0.47f, 0.25f, 0.25f);
                     return out.bytes();
                 }});
    return r;
}

TEST(KernelDeterminism, EveryKernelIsIndependentOfChunkingAndThreads) {
    // Shared by all runs and const, so the order of the table cannot influence a result.
    const Inputs inputs;
    for (KernelRun const& run : runs()) {
        // Puts the kernel's name into any failure message; the comparison itself knows only rows
        // and bytes.
        SCOPED_TRACE(run.name);
        // The comparison is on bytes, with no tolerance, so float kernels must match to the last
        // bit too. A vector path and a scalar tail that round differently would fail here if
        // chunking moved pixels between them.
        test::expectIndependentOfChunking(run.rows, [&](int chunkSize) { return run.run(inputs, chunkSize); });
    }
}

}  // namespace
}  // namespace quarn::filterChain
