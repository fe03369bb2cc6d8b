// Every plane routine from one table, on padded planes: the padding stays untouched, a
// width or height of 0 writes nothing (resize refuses it), a stride of 0 means packed rows,
// and bad planes are refused before anything is written.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/imageprocessing/Arithmetics.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Convolution.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "core/imageprocessing/Normalization.h"
#include "tests/core/imageprocessing/InstructionSets.h"
#include "tests/core/imageprocessing/PaddedPlane.h"

namespace quarn::imageProcessing {
namespace {

using testing::PaddedPlane;

// A routine seen as (src, srcStride, dst, dstStride, width, height); the source and the
// destination have the element sizes and channel counts given.
struct PlaneRoutine {
    // Also the key that allRoutines looks up in its sets of names: a spelling that differs from
    // the one there leaves both negative-size flags false, and the refusal test then expects an
    // exception.
    const char* name;
    // Bytes of one channel sample, not of a whole pixel. The refusal test offsets a stride by one
    // byte against this size, so 1 means that no stride can be misaligned.
    std::size_t srcElement;
    int srcChannels;
    std::size_t dstElement;
    int dstChannels;
    // The typed function behind untyped pointers, so that routines on bytes, 16-bit integers and
    // floats fit in one table. Strides are in bytes.
    std::function<void(const void* src, int srcStride, void* dst, int dstStride, int width, int height)> run;
    bool transposes = false;    // the destination is height wide and width high
    bool readsSource = true;    // false for in-place forms that use the destination alone
    bool emptyThrows = false;   // an empty plane is refused (cv::Exception), not skipped
    bool negativeWidthIsEmpty = false;   // a negative width writes nothing, like 0
    bool negativeHeightIsEmpty = false;  // a negative height writes nothing, like 0
};

// Wraps a typed routine for the table. S and D give both the element sizes and the pointer types
// that the wrapper casts back to, so the sizes cannot disagree with the function called.
template <typename S, typename D>
PlaneRoutine routine(const char* name, int srcChannels, int dstChannels,
                     std::function<void(const S*, int, D*, int, int, int)> f) {
    // Filled in member order. The five flags are left out and keep their defaults; allRoutines
    // sets them afterwards where a routine differs.
    return {name, sizeof(S), srcChannels, sizeof(D), dstChannels,
            [f](const void* s, int ss, void* d, int ds, int w, int h) {
                // f was captured by copy, so the table entry owns its callable and stays usable
                // after routine() has returned.
                f(static_cast<const S*>(s), ss, static_cast<D*>(d), ds, w, h);
            }};
}

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using ColourFn = void (*)(const U8*, int, U8*, int, int, int);

// The byte-to-byte case, where only the channel counts vary. A plain function pointer as parameter
// lets the converters be listed by name, without a lambda for each.
PlaneRoutine colour(const char* name, int srcChannels, int dstChannels, ColourFn f) {
    return routine<U8, U8>(name, srcChannels, dstChannels, f);
}

// A packed plane of ones as the second operand of the three-plane forms.
std::vector<float> ones(int width, int height) {
    // Negative sizes are cut to 0 before the multiplication. A width of -1 turned into size_t
    // would otherwise ask for a huge vector and fail here, before the routine under test had seen
    // the size.
    return std::vector<float>(static_cast<std::size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0), 1.0f);
}

// Shared by all the convolutions. The 72 coefficients after the nine written are zero, but they
// must exist: the 9x9 form needs 81, the 3 by 5 form 15, and the separable forms five or seven
// from the start or from index 2.
const float kKernel[81] = {0.5f, -1.0f, 0.25f, 2.0f, 1.0f, 0.125f, -0.5f, 0.75f, 1.5f};

// Builds the table afresh on each call, in three steps: the plain entries, then the entries that
// need a flag of their own, then the negative-size flags by name. A new routine that accepts
// negative sizes must be added to the sets below as well as to the table.
std::vector<PlaneRoutine> allRoutines() {
    using A = Arithmetics;
    using C = ColorSpaceConverter;
    // Overloaded names such as convert are wrapped in generic lambdas, because the bare name would
    // not tell std::function which overload to take. In a lambda the pointer types from routine<S,
    // D> choose it.
    std::vector<PlaneRoutine> table = {
        routine<U16, float>("Conversion::convert u16->float", 1, 1,
                            [](auto s, int ss, auto d, int ds, int w, int h) { Conversion::convert(s, ss, d, ds, w, h); }),
        routine<float, U16>("Conversion::convert float->u16", 1, 1,
                            [](auto s, int ss, auto d, int ds, int w, int h) { Conversion::convert(s, ss, d, ds, w, h); }),
        routine<float, std::int16_t>("Conversion::convertFloatToFloat16", 1, 1, Conversion::convertFloatToFloat16),
        routine<std::int16_t, float>("Conversion::convertFloat16ToFloat", 1, 1, Conversion::convertFloat16ToFloat),
        routine<float, float>("Arithmetics::abs", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) { A::abs(s, ss, d, ds, w, h); }),
        routine<float, float>("Arithmetics::div", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  // Sized from the width and height of this call, so it also
                                  // follows the empty and negative sizes that the tests pass in.
                                  const auto b = ones(w, h);
                                  // The divisor plane has a stride of 0, that is, packed rows,
                                  // whatever the strides of the other two planes are.
                                  A::div(s, ss, b.data(), 0, d, ds, w, h);
                              }),
        routine<float, float>("Arithmetics::div in place", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) { A::div(d, ds, s, ss, w, h); }),
        routine<float, float>("Arithmetics::absAdd", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) { A::absAdd(d, ds, s, ss, w, h); }),
        colour("RGBAToRGB", 4, 3, C::RGBAToRGB),
        colour("BGRAToBGR", 4, 3, C::BGRAToBGR),
        colour("RGBToRGBA", 3, 4, C::RGBToRGBA),
        colour("BGRToBGRA", 3, 4, C::BGRToBGRA),
        colour("RGBToBGRA", 3, 4, C::RGBToBGRA),
        colour("RGBAToBGR", 4, 3, C::RGBAToBGR),
        colour("BGRAToRGB", 4, 3, C::BGRAToRGB),
        colour("RGBAToBGRA", 4, 4, C::RGBAToBGRA),
        colour("YCbCrToRGB", 3, 3, C::YCbCrToRGB),
        colour("YCbCrToBGR", 3, 3, C::YCbCrToBGR),
        colour("YCbCrToRGBA", 3, 4, C::YCbCrToRGBA),
        colour("YCbCrToBGRA", 3, 4, C::YCbCrToBGRA),
        colour("RGBToYCbCr", 3, 3, C::RGBToYCbCr),
        colour("BGRToYCbCr", 3, 3, C::BGRToYCbCr),
        colour("YCbCrJfifToYCbCr601", 3, 3, C::YCbCrJfifToYCbCr601),
        colour("YCbCr601ToYCbCrJfif", 3, 3, C::YCbCr601ToYCbCrJfif),
        colour("RGBToHSV", 3, 3, C::RGBToHSV),
        colour("BGRToHSV", 3, 3, C::BGRToHSV),
        colour("HSVToRGB", 3, 3, C::HSVToRGB),
        colour("HSVToBGR", 3, 3, C::HSVToBGR),
        colour("HSVToYCbCr", 3, 3, C::HSVToYCbCr),
        colour("YCbCrToHSV", 3, 3, C::YCbCrToHSV),
        routine<float, float>("Convolution::convolve3x3", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  Convolution::convolve3x3(s, ss, kKernel, d, ds, w, h, false);
                              }),
        routine<float, float>("Convolution::convolve9x9", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  Convolution::convolve9x9(s, ss, kKernel, d, ds, w, h, false);
                              }),
        routine<float, float>("Convolution::convolveMxN", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  // 3 and 5 take 15 coefficients: the nine written ones and six
                                  // zeros.
                                  Convolution::convolveMxN(s, ss, kKernel, d, ds, w, h, 3, 5, false);
                              }),
        routine<float, float>("Convolution::convolveSeparable", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  // The two passes get different coefficients: indices 0 to 4 for
                                  // the first and 2 to 6 for the second, so swapping them would
                                  // give another kernel.
                                  Convolution::convolveSeparable(s, ss, kKernel, kKernel + 2, 5, d, ds, w, h);
                              }),
        routine<float, float>("Convolution::convolve7x7SeparableX", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  Convolution::convolve7x7SeparableX(s, ss, kKernel, d, ds, w, h);
                              }),
        routine<float, float>("Convolution::convolve7x7SeparableY", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  Convolution::convolve7x7SeparableY(s, ss, kKernel, d, ds, w, h);
                              }),
        routine<float, float>("Normalization::normalize float", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  // The extremes are outputs the routine has to be given room for.
                                  // Their values are not looked at, since this table is only about
                                  // the planes.
                                  float lo, hi;
                                  Normalization::normalize(s, ss, d, ds, &lo, &hi, w, h);
                              }),
        routine<U16, float>("Normalization::normalize u16", 1, 1,
                            [](auto s, int ss, auto d, int ds, int w, int h) {
                                U16 lo, hi;
                                Normalization::normalize(s, ss, d, ds, &lo, &hi, w, h);
                            }),
        routine<float, U16>("Normalization::denormalize u16", 1, 1,
                            [](auto s, int ss, auto d, int ds, int w, int h) {
                                Normalization::denormalize(s, ss, d, ds, 3.0f, 0.5f, w, h);
                            }),
        routine<float, float>("Normalization::denormalize float", 1, 1,
                              [](auto s, int ss, auto d, int ds, int w, int h) {
                                  Normalization::denormalize(s, ss, d, ds, 3.0f, 0.5f, w, h);
                              }),
    };
    // Kept in a variable of its own because its flag has to be set after routine() has built it.
    // The same holds for the five entries that follow.
    PlaneRoutine transposeFloat = routine<float, float>(
        "GeometricTransforms::transpose float", 1, 1, [](auto s, int ss, auto d, int ds, int w, int h) {
            // The destination size is passed with the axes swapped: a source 7 wide and 3 high
            // goes to a destination 3 wide and 7 high.
            GeometricTransforms::transpose(s, ss, w, h, d, ds, h, w);
        });
    // Without this makePlanes would give the destination the shape of the source, and its row
    // length would not match the size passed to transpose.
    transposeFloat.transposes = true;
    PlaneRoutine transposeU16 = routine<U16, U16>(
        "GeometricTransforms::transpose u16", 1, 1, [](auto s, int ss, auto d, int ds, int w, int h) {
            GeometricTransforms::transpose(s, ss, w, h, d, ds, h, w);
        });
    transposeU16.transposes = true;
    // The source arguments are dropped and the destination is both input and output, which is why
    // makePlanes has to fill it with data.
    PlaneRoutine absInPlace = routine<float, float>(
        "Arithmetics::abs in place", 1, 1, [](auto, int, auto d, int ds, int w, int h) { A::abs(d, ds, w, h); });
    // Makes the refusal test leave out the cases with a bad source: the routine is not handed the
    // source, so it could not refuse it.
    absInPlace.readsSource = false;
    PlaneRoutine denormalizeInPlace =
        routine<float, float>("Normalization::denormalize in place", 1, 1, [](auto, int, auto d, int ds, int w, int h) {
            Normalization::denormalize(d, ds, 3.0f, 0.5f, w, h);
        });
    denormalizeInPlace.readsSource = false;
    PlaneRoutine resizeFloat = routine<float, float>(
        "GeometricTransforms::resize float", 1, 1, [](auto s, int ss, auto d, int ds, int w, int h) {
            // Both sizes are the same, so one width and height from the table describe source and
            // destination. The float entry uses cubic and the 16-bit entry linear interpolation.
            GeometricTransforms::resize(s, ss, w, h, d, ds, w, h, InterpolationType::cubic);
        });
    // Sends the empty-size test down its other branch, where an exception is expected and the
    // null-plane check is left out.
    resizeFloat.emptyThrows = true;
    PlaneRoutine resizeU16 = routine<U16, U16>(
        "GeometricTransforms::resize u16", 1, 1, [](auto s, int ss, auto d, int ds, int w, int h) {
            GeometricTransforms::resize(s, ss, w, h, d, ds, w, h, InterpolationType::linear);
        });
    resizeU16.emptyThrows = true;
    // Has to come before the loop that sets the flags: two of these entries, the in-place abs and
    // denormalize, are named in the set below and would otherwise miss their flags.
    table.insert(table.end(), {transposeFloat, transposeU16, absInPlace, denormalizeInPlace, resizeFloat, resizeU16});
    // The element loops (absolute value, quotient, the byte and integer colour formulas,
    // denormalization, the swap reorders) check only that there are pixels. The
    // OpenCV-based conversions between two matrices take a negative height as no rows, as
    // OpenCV does, and refuse a negative width; YCbCrToHSV, whose HSV step converts in
    // place, refuses a negative height as OpenCV's in-place conversion does. The seven-tap
    // passes return when there are no rows (X) or no columns (Y). The others refuse either.
    const std::set<std::string> loops = {
        "Arithmetics::abs", "Arithmetics::abs in place", "Arithmetics::div", "Arithmetics::div in place",
        "RGBAToRGB", "BGRAToBGR", "RGBToRGBA", "BGRToBGRA", "RGBToBGRA", "RGBAToBGR", "BGRAToRGB", "RGBAToBGRA",
        "YCbCrToRGB", "YCbCrToBGR", "YCbCrToRGBA", "YCbCrToBGRA", "RGBToYCbCr", "BGRToYCbCr", "YCbCrJfifToYCbCr601",
        "YCbCr601ToYCbCrJfif", "Normalization::denormalize u16", "Normalization::denormalize float",
        "Normalization::denormalize in place"};
    // For these only a negative height counts as empty. A negative width is still expected to
    // throw.
    const std::set<std::string> noRows = {"Conversion::convert u16->float", "Conversion::convert float->u16",
                                          "RGBToHSV", "BGRToHSV", "HSVToRGB", "HSVToBGR",
                                          "Convolution::convolve7x7SeparableX"};
    // By reference, since the flags have to land in the table and not in a copy.
    for (PlaneRoutine& r : table) {
        // The std::string makes this a comparison of text. Comparing name with the literal
        // directly would compare two addresses.
        const bool noColumns = r.name == std::string("Convolution::convolve7x7SeparableY");
        // The Y pass is in neither set: it skips a negative width and refuses a negative height,
        // the mirror image of the X pass.
        r.negativeWidthIsEmpty = loops.count(r.name) != 0 || noColumns;
        r.negativeHeightIsEmpty = loops.count(r.name) != 0 || noRows.count(r.name) != 0;
    }
    return table;
}

// Given to the source planes explicitly; the destination planes use the default of the PaddedPlane
// constructor.
constexpr unsigned char kSourceCanary = 0x5A;

// Owns both buffers. The pointers that the tests take from data() are good only while this object
// lives, so it has to outlast the calls to run.
struct Planes {
    PaddedPlane src;
    PaddedPlane dst;
};

// Builds filled planes for one run. The seeds are fixed, so two calls with the same routine and
// size are meant to give the same pixels whatever the padding; the comparison of padded with
// packed results rests on that.
Planes makePlanes(PlaneRoutine const& r, int width, int height, int padElements) {
    const int dstWidth = r.transposes ? height : width;
    const int dstHeight = r.transposes ? width : height;
    // Only the destination uses the swapped size. For a transpose of 7 x 3 the source stays 7 wide
    // and the destination is 3 wide and 7 high.
    Planes p{PaddedPlane(width, height, r.srcChannels, r.srcElement, padElements, kSourceCanary),
             PaddedPlane(dstWidth, dstHeight, r.dstChannels, r.dstElement, padElements)};
    p.src.fillRandom(11);
    p.dst.fillRandom(12);  // accumulating and in-place forms read the destination
    return p;
}

// Runs each routine twice per size and instruction set, with padded planes and real strides, then
// with packed planes and a stride of 0, and asks for identical pixels from both and from all sets.
TEST(PlaneRoutines, WriteOnlyThePixelsOfPaddedPlanesAndReadStrideZeroAsPackedRows) {
    // Mostly widths that leave a remainder after blocks of 8, 16, 32 or 64 elements: 17 is 16 + 1,
    // 33 is 32 + 1 and 71 is 64 + 7. A single pixel and a plane higher than wide complete the
    // list.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {7, 3}, {17, 5}, {33, 2}, {2, 9}, {71, 3}};
    for (PlaneRoutine const& r : allRoutines()) {
        for (const auto& size : sizes) {
            // Every instruction-set tier writes the same pixels as the baseline.
            std::vector<unsigned char> baseline;
            for (detail::InstructionSet set : testing::availableInstructionSets()) {
                SCOPED_TRACE(::testing::Message() << r.name << " " << size.width << "x" << size.height << " "
                                                  << testing::nameOf(set));
                // A named object, so that it lives to the end of the loop body and covers both
                // runs. An unnamed temporary would be destroyed at the end of this statement.
                const detail::InstructionSetCeiling ceiling(set);
                Planes padded = makePlanes(r, size.width, size.height, 3);
                r.run(padded.src.data(), padded.src.stride(), padded.dst.data(), padded.dst.stride(), size.width,
                      size.height);
                EXPECT_TRUE(padded.dst.paddingIntact());
                // The source is checked too, to catch a routine that writes through the wrong
                // pointer or stride.
                EXPECT_TRUE(padded.src.paddingIntact());

                Planes packed = makePlanes(r, size.width, size.height, 0);
                // Passes 0 rather than the real stride of the packed plane, since the point is
                // that the routine works out the row length itself.
                r.run(packed.src.data(), 0, packed.dst.data(), 0, size.width, size.height);
                // pixels() leaves out the padding, so results from planes with different strides
                // can be compared directly.
                EXPECT_EQ(packed.dst.pixels(), padded.dst.pixels());
                // The first set in the list supplies the reference for the others. No size here is
                // empty, so an empty vector can only mean that no set has run yet.
                if (baseline.empty()) {
                    baseline = padded.dst.pixels();
                } else {
                    EXPECT_EQ(padded.dst.pixels(), baseline);
                }
            }
        }
    }
}

// Checks a zero width, a zero height and both. The planes keep their initial contents instead of
// random pixels, because untouched() has to recognise any write.
TEST(PlaneRoutines, EmptySizesWriteNothing) {
    for (PlaneRoutine const& r : allRoutines()) {
        for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
            SCOPED_TRACE(::testing::Message() << r.name << " " << width << "x" << height);
            // The planes have room for 4 x 4 pixels although the size passed is empty, so a stray
            // write lands in memory that is checked. Being square, they also suit the transposing
            // routines without a swap.
            PaddedPlane src(4, 4, r.srcChannels, r.srcElement, 3, kSourceCanary);
            PaddedPlane dst(4, 4, r.dstChannels, r.dstElement);
            if (r.emptyThrows) {
                EXPECT_THROW(r.run(src.data(), src.stride(), dst.data(), dst.stride(), width, height),
                             cv::Exception);
                EXPECT_TRUE(dst.untouched());
                // Skips the null-plane check below, which holds only for routines that accept an
                // empty plane.
                continue;
            }
            EXPECT_NO_THROW(r.run(src.data(), src.stride(), dst.data(), dst.stride(), width, height));
            EXPECT_TRUE(dst.untouched());
            // Null planes are fine when they hold no pixels.
            EXPECT_NO_THROW(r.run(nullptr, 0, nullptr, 0, width, height));
        }
    }
}

// Breaks one argument at a time and expects an exception, or a call without effect where the flags
// say that a negative size is empty. In both cases the destination must stay as it was.
TEST(PlaneRoutines, RefuseBadPlanesBeforeWriting) {
    constexpr int kWidth = 6;
    constexpr int kHeight = 4;
    for (PlaneRoutine const& r : allRoutines()) {
        // One pair of planes serves all cases of a routine. That works because no case may change
        // them, which is checked after each one.
        Planes p = makePlanes(r, kWidth, kHeight, 3);
        // Bytes of pixels in a row without the padding. Six floats give 24, so 23 is too short and
        // 25 is long enough but not a multiple of 4.
        const int srcRow = static_cast<int>(p.src.rowBytes());
        // Taken from the destination itself, since it can differ from the source: a float
        // transpose of 6 x 4 has destination rows of four floats, 16 bytes.
        const int dstRow = static_cast<int>(p.dst.rowBytes());
        const std::vector<unsigned char> before = p.dst.pixels();
        struct Bad {
            const char* what;
            const void* src;
            int srcStride;
            void* dst;
            int dstStride;
            int width;
            int height;
            // Marks the cases whose only fault is in the source, which in-place routines cannot
            // notice.
            bool needsSourceRead;
            std::size_t offsetElement;  // the stride is one byte off a multiple of this; skip when 1
        };
        // Apart from the fault named, the strides are 0 and the pointers and sizes valid, so an
        // exception can be put down to that one argument. The cases without a stride offset carry
        // 0 in the last field, which keeps them from being skipped.
        const Bad cases[] = {
            {"null source", nullptr, 0, p.dst.data(), 0, kWidth, kHeight, true, 0},
            {"null destination", p.src.data(), 0, nullptr, 0, kWidth, kHeight, false, 0},
            {"negative width", p.src.data(), 0, p.dst.data(), 0, -1, kHeight, false, 0},
            {"negative height", p.src.data(), 0, p.dst.data(), 0, kWidth, -2, false, 0},
            {"source stride below the row", p.src.data(), srcRow - 1, p.dst.data(), 0, kWidth, kHeight, true, 0},
            {"negative source stride", p.src.data(), -srcRow, p.dst.data(), 0, kWidth, kHeight, true, 0},
            {"destination stride below the row", p.src.data(), 0, p.dst.data(), dstRow - 1, kWidth, kHeight, false,
             0},
            {"source stride off the element size", p.src.data(), srcRow + 1, p.dst.data(), 0, kWidth, kHeight, true,
             r.srcElement},
            {"destination stride off the element size", p.src.data(), 0, p.dst.data(), dstRow + 1, kWidth, kHeight,
             false, r.dstElement},
        };
        for (const Bad& bad : cases) {
            // With one-byte elements a stride one byte longer is still valid: a row of 18 bytes
            // with a stride of 19 is merely padded. There is nothing to refuse then.
            if ((bad.needsSourceRead && !r.readsSource) || bad.offsetElement == 1) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << r.name << ": " << bad.what);
            // Only the negative-size cases can take this branch, and only for the axis on which
            // the routine treats a negative value as empty.
            if ((r.negativeWidthIsEmpty && bad.width < 0) || (r.negativeHeightIsEmpty && bad.height < 0)) {
                EXPECT_NO_THROW(r.run(bad.src, bad.srcStride, bad.dst, bad.dstStride, bad.width, bad.height));
            } else {
                EXPECT_THROW(r.run(bad.src, bad.srcStride, bad.dst, bad.dstStride, bad.width, bad.height),
                             cv::Exception);
            }
            // Applies to both branches: a call that throws must do so before its first write, and
            // a call that returns must have skipped the plane.
            EXPECT_EQ(p.dst.pixels(), before);
            EXPECT_TRUE(p.dst.paddingIntact());
        }
    }
}

TEST(PlaneRoutines, WithoutRowsSevenTapPassesCheckNothingAndOpenCvFormsStillCheckPointers) {
    // No rows (X pass) or no columns (Y pass): nothing is read, not even the kernel.
    EXPECT_NO_THROW(Convolution::convolve7x7SeparableX(nullptr, -4, nullptr, nullptr, -4, 5, -1));
    // The sizes are swapped against the call above, -1 wide and 5 high, because this pass goes by
    // the columns. Null pointers and strides of -4 would be refused for a plane with pixels.
    EXPECT_NO_THROW(Convolution::convolve7x7SeparableY(nullptr, -4, nullptr, nullptr, -4, -1, 5));
    // A negative height is no rows, but the matrix over a null pointer is still refused.
    float destination = 1.0f;
    // The cast selects the 16-bit to float overload, which a bare nullptr could not do. The
    // destination is valid, so the null source is what gets refused.
    EXPECT_THROW(Conversion::convert(static_cast<const U16*>(nullptr), 0, &destination, 0, 1, -1), cv::Exception);
    EXPECT_THROW(ColorSpaceConverter::HSVToRGB(nullptr, 0, nullptr, 0, 1, -1), cv::Exception);
    EXPECT_EQ(destination, 1.0f);
}

// Covers sizes that fit in an int one by one while the plane they describe does not fit in the
// address range.
TEST(PlaneRoutines, RefuseAPackedPlaneTooLargeToAddress) {
    // INT_MAX packed rows of INT_MAX floats: the offset of the last row overflows a pointer
    // difference. The plane is refused before any pixel is read, so the pointers need no memory.
    const float source = 0.0f;
    float destination = 0.0f;
    // Seven zero coefficients, as many as the pass takes, so that the kernel is valid and the
    // plane size is left as the reason to refuse.
    const float kernel[7] = {};
    // A row is 4 * (2^31 - 1) bytes, about 8.6e9. Times 2^31 - 2 rows that makes about 1.8e19,
    // twice the largest 64-bit signed offset of about 9.2e18.
    constexpr int huge = std::numeric_limits<int>::max();
    EXPECT_THROW(Convolution::convolve7x7SeparableX(&source, 0, kernel, &destination, 0, huge, huge),
                 cv::Exception);
    EXPECT_EQ(destination, 0.0f);
}

}  // namespace
}  // namespace quarn::imageProcessing
