/*
 * Checks the colour conversion kernels, most thoroughly by running the packed-pixel ones over
 * every three-byte input and comparing a crc32 of the results with fixed digests, once per
 * available instruction set. A Form ties a kernel, wrapped by copying or inPlace, to its pixel
 * types and digest; expectDigests walks the forms, and digestOf feeds the inputs through reusable
 * padded planes. Smaller tests cover single pixels, the distance to OpenCV, row counts,
 * interleaved chroma, chunking and empty images. An in-place form overwrites its source, so the
 * source has to be filled again before each run.
 */
#include "core/filterchain/cpu/kernels/ParallelColorConversionKernels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using quarn::ColorSpaceType;
using test::Bytes;
using test::crcOf;
using test::Lcg;
using test::Plane;

// Digests printed by kernel_digests.py (beside this file) over all 2^24 pixels, pixel i =
// (i >> 16, (i >> 8) & 255, i & 255); four-byte inputs carry an ignored fourth byte.
constexpr std::uint32_t kToYCbCrRgbOrder = 0xA0B87717;
// Both to-JFIF digests serve a three-byte and a four-byte form, since the fourth input byte must
// not change the result.
constexpr std::uint32_t kToYCbCrBgrOrder = 0x33FA39BB;
constexpr std::uint32_t kJfifRgb = 0xA1930C83;
constexpr std::uint32_t kJfifBgr = 0x948C8CC6;
constexpr std::uint32_t kJfifRgba = 0x72FE4D42;
constexpr std::uint32_t kJfifBgra = 0x013BD857;
// The in-place JFIF kernels do not reproduce the copying ones: (76, 85, 255) gives red 254 in
// place and 252 copied, hence separate digests.
constexpr std::uint32_t kInPlaceRgb = 0xA211AEAE;
constexpr std::uint32_t kInPlaceBgr = 0xCE9D9A7E;
// The rgb and bgr studio digests are also used for the in-place forms, which must therefore give
// the same bytes as the copying ones.
constexpr std::uint32_t kStudioRgb = 0xCC5DA6D7;
constexpr std::uint32_t kStudioBgr = 0x954A98FF;
constexpr std::uint32_t kStudioRgba = 0xDE27CC88;
constexpr std::uint32_t kStudioBgra = 0x2FEBED3D;
// One crc runs through all six image sizes of the test, so the order of the sizes and of the
// random draws is part of this value.
constexpr std::uint32_t kInterleavedDigest = 0x00BFC472;

// Converts a plane of packed input pixels into a plane of output pixels (or in place).
using Conversion = std::function<void(Plane& source, Plane& destination)>;

// The kernel is a type argument and the closure captures nothing, so forms of different kernels
// share one function type. The source's height is the row count.
template <typename Kernel>
Conversion copying() {
    return [](Plane& source, Plane& destination) {
        parallelFor<Kernel>(source.height(), source.view(), destination.span());
    };
}

// The second plane is ignored and the result replaces the input, so callers read the answer from
// the source and must refill it before the next run.
template <typename Kernel>
Conversion inPlace() {
    return [](Plane& source, Plane&) { parallelFor<Kernel>(source.height(), source.span()); };
}

struct Form {
    std::string name;
    Conversion convert;
    PixelType input;
    PixelType output;  // undefined: in place
    std::uint32_t digest;
};

// Block b of the 2^24 inputs: first byte b, then every pair; inputBytes per pixel.
void fillInputBlock(Bytes& b, int first, int inputBytes) {
    // The index doubles as the second and third byte: with first = 2, i = 773 (0x0305) gives the
    // pixel (2, 3, 5). 256 calls with first from 0 to 255 therefore produce each three-byte value
    // once.
    for (int i = 0; i < 65536; ++i) {
        std::uint8_t* p = b.data() + static_cast<std::size_t>(i) * inputBytes;
        p[0] = static_cast<std::uint8_t>(first);
        p[1] = static_cast<std::uint8_t>(i >> 8);
        p[2] = static_cast<std::uint8_t>(i);
        if (inputBytes == 4) {
            // The ignored byte varies from pixel to pixel (first = 2, i = 3 gives 23), so a kernel
            // that let it into the result would miss the digest shared with the three-byte form.
            p[3] = static_cast<std::uint8_t>(i * 7 + first);
        }
    }
}

// The source and destination planes of one block layout, made once and reused for every
// block with that layout: before each conversion the destination's pixels get their canary
// again, so a pixel the kernel leaves unwritten never carries an earlier block's result.
struct BlockPlanes {
    // The destination starts with the same 0x22 that resetDestination writes later; the two values
    // belong together.
    BlockPlanes(int width, int height, PixelType input, PixelType output)
        : source(width, height, input, 3, 0x11), destination(width, height, output, 5, 0x22) {}

    // Rewrites pixel bytes and leaves the padding as it is, so a stray write there by an earlier
    // block still shows in paddingIntact. The type passed must be the one the plane was made with,
    // because it sets the row length.
    void resetDestination(PixelType output) {
        const std::size_t rowBytes = static_cast<std::size_t>(destination.width()) * Plane::channelsOf(output);
        for (int y = 0; y < destination.height(); ++y) {
            std::memset(destination.row(y), 0x22, rowBytes);
        }
    }

    Plane source;
    Plane destination;
};

// The crc32 of a form's outputs over all 2^24 inputs. Each block of 65,536 pixels is laid
// out at another width (the vector tails) in padded planes, plus a last row for the rest.
std::uint32_t digestOf(Form const& form) {
    // The widths sit on and around multiples of 16, plus single-pixel rows. A width of 33 gives
    // 1985 full rows and leaves 31 pixels for the last row; 256, 1 and 16 divide the block evenly
    // and leave none.
    const int widths[] = {256, 1, 15, 16, 17, 33, 255};
    const int inputBytes = test::Plane::channelsOf(form.input);
    const PixelType outType = form.output == PixelType::undefined ? form.input : form.output;
    // Keyed by width and height. The seven widths and the two possible remainders, 1 and 31
    // pixels, make nine layouts, so 256 blocks share nine pairs of planes.
    std::map<std::pair<int, int>, std::unique_ptr<BlockPlanes>> layouts;
    Bytes input(65536u * static_cast<unsigned>(inputBytes));
    // Carried from row to row and block to block over pixel bytes alone, so the final value
    // depends on the pixels' order but not on how they were split into rows.
    std::uint32_t crc = 0;
    for (int first = 0; first < 256; ++first) {
        fillInputBlock(input, first, inputBytes);
        const int width = widths[first % 7];
        const int rows = 65536 / width;
        const int rest = 65536 - rows * width;
        // Bytes of the block already placed; it moves the second, one-row part to the pixels the
        // full rows left over.
        std::size_t used = 0;
        for (auto [w, h] : {std::pair{width, rows}, std::pair{rest, 1}}) {
            if (w == 0) {
                continue;
            }
            auto& planes = layouts[{w, h}];
            if (!planes) {
                planes = std::make_unique<BlockPlanes>(w, h, form.input, outType);
            }
            // The fill is needed even for reused planes, as an in-place kernel has overwritten the
            // source. It returns the bytes it took, which become the offset of the next part.
            used += planes->source.fill(input.data() + used);
            planes->resetDestination(outType);
            form.convert(planes->source, planes->destination);
            Plane const& result = form.output == PixelType::undefined ? planes->source : planes->destination;
            EXPECT_TRUE(result.paddingIntact()) << form.name;
            const std::size_t rowBytes = static_cast<std::size_t>(w) * Plane::channelsOf(outType);
            for (int y = 0; y < h; ++y) {
                crc = crcOf(result.row(y), rowBytes, crc);
            }
        }
    }
    return crc;
}

void expectDigests(std::vector<Form> const& forms) {
    for (test::InstructionSet set : test::availableInstructionSets()) {
        // The ceiling holds for the lifetime of this object, so it needs a name and must enclose
        // the inner loop.
        test::InstructionSetCeiling ceiling(set);
        for (Form const& form : forms) {
            EXPECT_EQ(digestOf(form), form.digest) << form.name << " with " << test::nameOf(set);
        }
    }
}

TEST(ColorConversion, RgbToJfifMatchesTheReferenceOverAllPixels) {
    expectDigests({
        {"rgb", copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>>(), PixelType::u8c3, PixelType::u8c3,
         kToYCbCrRgbOrder},
        {"bgr", copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgr>>(), PixelType::u8c3, PixelType::u8c3,
         kToYCbCrBgrOrder},
        {"rgba", copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgba>>(), PixelType::u8c4, PixelType::u8c3,
         kToYCbCrRgbOrder},
        {"bgra", copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgra>>(), PixelType::u8c4, PixelType::u8c3,
         kToYCbCrBgrOrder},
    });
}

TEST(ColorConversion, JfifToRgbMatchesTheReferenceOverAllPixels) {
    expectDigests({
        {"rgb", copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgb>>(), PixelType::u8c3, PixelType::u8c3,
         kJfifRgb},
        {"bgr", copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgr>>(), PixelType::u8c3, PixelType::u8c3,
         kJfifBgr},
        {"rgba", copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgba>>(), PixelType::u8c3, PixelType::u8c4,
         kJfifRgba},
        {"bgra", copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgra>>(), PixelType::u8c3, PixelType::u8c4,
         kJfifBgra},
        {"rgb in place", inPlace<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::rgb>>(), PixelType::u8c3,
         PixelType::undefined, kInPlaceRgb},
        {"bgr in place", inPlace<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::bgr>>(), PixelType::u8c3,
         PixelType::undefined, kInPlaceBgr},
    });
}

TEST(ColorConversion, StudioToRgbMatchesTheReferenceOverAllPixels) {
    expectDigests({
        {"bgra", copying<Parallel_YCBCR_BT601_TO_BGRA>(), PixelType::u8c3, PixelType::u8c4, kStudioBgra},
        {"bgr", copying<Parallel_YCBCR_BT601_TO_BGR>(), PixelType::u8c3, PixelType::u8c3, kStudioBgr},
        {"rgba", copying<Parallel_YCBCR_BT601_TO_RGBA>(), PixelType::u8c3, PixelType::u8c4, kStudioRgba},
        {"rgb", copying<Parallel_YCBCR_BT601_TO_RGB>(), PixelType::u8c3, PixelType::u8c3, kStudioRgb},
        {"bgr in place", inPlace<Parallel_YCBCR_BT601_TO_BGR_Inline>(), PixelType::u8c3, PixelType::undefined,
         kStudioBgr},
        {"rgb in place", inPlace<Parallel_YCBCR_BT601_TO_RGB_Inline>(), PixelType::u8c3, PixelType::undefined,
         kStudioRgb},
    });
}

// One pixel through one form.
Bytes convertOne(Form const& form, Bytes const& pixel) {
    Plane source(1, 1, form.input, 3, 0x11);
    source.fill(pixel);
    const PixelType outType = form.output == PixelType::undefined ? form.input : form.output;
    Plane destination(1, 1, outType);
    form.convert(source, destination);
    return form.output == PixelType::undefined ? source.bytes() : destination.bytes();
}

TEST(ColorConversion, EdgeCases) {
    const Form toJfif{"rgb to jfif", copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>>(), PixelType::u8c3,
                      PixelType::u8c3, 0};
    const Form bgraToJfif{"bgra to jfif", copying<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgra>>(),
                          PixelType::u8c4, PixelType::u8c3, 0};
    const Form jfif{"jfif to rgb", copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgb>>(), PixelType::u8c3,
                    PixelType::u8c3, 0};
    const Form jfifBgra{"jfif to bgra", copying<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgra>>(),
                        PixelType::u8c3, PixelType::u8c4, 0};
    const Form jfifInPlace{"jfif to rgb in place", inPlace<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::rgb>>(),
                           PixelType::u8c3, PixelType::undefined, 0};
    const Form studio{"601 to rgb", copying<Parallel_YCBCR_BT601_TO_RGB>(), PixelType::u8c3, PixelType::u8c3, 0};
    const Form studioRgba{"601 to rgba", copying<Parallel_YCBCR_BT601_TO_RGBA>(), PixelType::u8c3, PixelType::u8c4,
                          0};
    const Form studioBgraForm{"601 to bgra", copying<Parallel_YCBCR_BT601_TO_BGRA>(), PixelType::u8c3,
                              PixelType::u8c4, 0};
    struct Case {
        Form const* form;
        Bytes input;
        Bytes expected;
    };
    // Worked through the JFIF formulas, (76, 85, 255) has chroma offsets −43 and +127, so green is
    // 76 + 14.8 − 90.7 = 0.1 and blue 76 − 76.2 = −0.2; both end at 0. In studio range, luma 16 is
    // black and 235 is white, so 255 has to clamp to white.
    const Case cases[] = {
        {&toJfif, {255, 255, 255}, {254, 128, 128}},  // white gives 254
        {&toJfif, {0, 0, 0}, {0, 128, 128}},
        {&toJfif, {255, 0, 0}, {76, 85, 255}},
        {&bgraToJfif, {0, 0, 255, 17}, {76, 85, 255}},  // red as B, G, R, A; alpha ignored
        {&jfif, {76, 85, 255}, {252, 0, 0}},
        {&jfif, {128, 128, 128}, {128, 128, 128}},
        {&jfifInPlace, {128, 128, 128}, {128, 128, 128}},
        {&jfifInPlace, {76, 85, 255}, {254, 0, 0}},  // the in-place constants differ from the copy's
        {&jfifBgra, {76, 85, 255}, {0, 0, 252, 255}},
        {&jfifBgra, {0, 128, 128}, {0, 0, 0, 255}},
        {&studio, {16, 128, 128}, {0, 0, 0}},
        {&studio, {235, 128, 128}, {255, 255, 255}},
        {&studio, {255, 128, 128}, {255, 255, 255}},
        {&studioRgba, {16, 128, 128}, {0, 0, 0, 255}},
        {&studioBgraForm, {82, 90, 240}, {0, 1, 255, 255}},  // studio red
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.form->name);
        EXPECT_EQ(convertOne(*c.form, c.input), c.expected);
    }
}

TEST(ColorConversion, JfifAgreesWithOpenCv) {
    Lcg g(31);
    const int width = 53;
    const int height = 17;
    Plane rgb(width, height, PixelType::u8c3);
    Bytes pixels(static_cast<std::size_t>(width) * height * 3);
    for (auto& b : pixels) {
        b = g.byte();
    }
    rgb.fill(pixels);
    const cv::Mat rgbMat(height, width, CV_8UC3, pixels.data());
    auto largestDifference = [](cv::Mat const& a, cv::Mat const& b) {
        cv::Mat difference;
        cv::absdiff(a, b, difference);
        double largest = 0;
        // minMaxLoc works on one channel, so the three-channel difference is first viewed as one;
        // the result is the largest error of any component.
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        return largest;
    };
    // RGB to YCbCr; OpenCV writes Y, Cr, Cb.
    Plane ycbcr(width, height, PixelType::u8c3);
    parallelFor<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>>(height, rgb.view(), ycbcr.span());
    cv::Mat yCrCb;
    cv::cvtColor(rgbMat, yCrCb, cv::COLOR_RGB2YCrCb);
    cv::Mat ours(height, width, CV_8UC3, ycbcr.row(0), static_cast<std::size_t>(ycbcr.stride()));
    cv::Mat oursCrCb;
    std::vector<cv::Mat> channels;
    cv::split(ours, channels);
    // Swapping the Mat headers reorders Cb and Cr without touching pixel data, so both images are
    // in OpenCV's order before the comparison.
    std::swap(channels[1], channels[2]);
    cv::merge(channels, oursCrCb);
    EXPECT_LE(largestDifference(oursCrCb, yCrCb), 2.0);
    // YCbCr to RGB, both the copying and the in-place forms, from OpenCV's own YCrCb. The
    // copying form's three arithmetic shifts of a negative chroma each round down, so it
    // lies up to 3 below OpenCV's rounded product (cr = −1 gives R = Y − 4 against Y − 1).
    cv::Mat back;
    cv::cvtColor(yCrCb, back, cv::COLOR_YCrCb2RGB);
    cv::split(yCrCb, channels);
    std::swap(channels[1], channels[2]);
    cv::Mat yCbCr;
    cv::merge(channels, yCbCr);
    Plane source(width, height, PixelType::u8c3);
    // A Mat freshly allocated by merge is continuous, so its pixels can be copied as one run of
    // total × 3 bytes.
    source.fill(Bytes(yCbCr.data, yCbCr.data + yCbCr.total() * 3));
    Plane copy(width, height, PixelType::u8c3);
    // The copying form has to run first, since the in-place form below destroys the source they
    // share.
    parallelFor<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::rgb>>(height, source.view(), copy.span());
    EXPECT_LE(largestDifference(cv::Mat(height, width, CV_8UC3, copy.row(0), static_cast<std::size_t>(copy.stride())),
                                back),
              3.0);
    parallelFor<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::rgb>>(height, source.span());
    EXPECT_LE(largestDifference(
                  cv::Mat(height, width, CV_8UC3, source.row(0), static_cast<std::size_t>(source.stride())), back),
              2.0);
}

// In both halves the row count passed to the kernel is the smaller of the two heights, so a taller
// source or destination must be accepted.
TEST(ColorConversion, StudioRgbRowsFollowTheDestinationAndBgrRowsTheSource) {
    Lcg g(8);
    Plane tall(9, 5, PixelType::u8c3, 3, 0x11);
    Bytes pixels(9 * 5 * 3);
    for (auto& b : pixels) {
        b = g.byte();
    }
    tall.fill(pixels);
    // RGB: three destination rows of a five-row source.
    Plane shortRgb(9, 3, PixelType::u8c3);
    parallelFor<Parallel_YCBCR_BT601_TO_RGB>(3, tall.view(), shortRgb.span());
    EXPECT_TRUE(shortRgb.paddingIntact());
    Plane fullRgb(9, 5, PixelType::u8c3);
    parallelFor<Parallel_YCBCR_BT601_TO_RGB>(5, tall.view(), fullRgb.span());
    const Bytes full = fullRgb.bytes();
    EXPECT_EQ(shortRgb.bytes(), Bytes(full.begin(), full.begin() + 9 * 3 * 3));
    // BGR: the source's three rows into a five-row destination; rows 3 and 4 stay.
    Plane shortSource(9, 3, PixelType::u8c3);
    shortSource.fill(pixels);
    Plane tallBgr(9, 5, PixelType::u8c3);
    parallelFor<Parallel_YCBCR_BT601_TO_BGR>(3, shortSource.view(), tallBgr.span());
    for (int y = 3; y < 5; ++y) {
        for (int i = 0; i < 27; ++i) {
            // 0xA5 is what a plane made without an explicit fill byte holds before anything is
            // written to it.
            EXPECT_EQ(tallBgr.row(y)[i], 0xA5);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Interleaved chroma.

// A luminance plane (stride above its row) followed at chromaOffset by the chroma plane of
// ceil(W / 2) pairs by ceil(H / 2) rows, which ends the allocation: reading past it is an
// address-sanitizer error.
struct InterleavedSource {
    // Owns the block that view points into. Moving the struct moves the pointer and not the block,
    // so view stays valid when the struct is returned.
    std::unique_ptr<std::uint8_t[]> bytes;
    int stride;
    // Counted in bytes from the first luma byte, and handed to the kernel separately because view
    // describes the luma plane alone.
    int chromaOffset;
    CPUBufferView view;
};

InterleavedSource interleavedSource(int width, int height, Bytes const& luma, Bytes const& chroma) {
    InterleavedSource s;
    s.stride = width + 3;
    // For a 4 × 3 image the stride is 7 and the chroma starts at 7 × 3 + 1 = 22. Because of the
    // extra byte, a kernel that assumed the chroma right behind the luma would read the wrong
    // bytes.
    s.chromaOffset = s.stride * height + 1;
    const std::size_t size = static_cast<std::size_t>(s.chromaOffset) + chroma.size();
    s.bytes = std::make_unique<std::uint8_t[]>(size);
    std::fill(s.bytes.get(), s.bytes.get() + size, 0x5A);
    for (int y = 0; y < height; ++y) {
        std::copy(luma.begin() + y * width, luma.begin() + (y + 1) * width, s.bytes.get() + y * s.stride);
    }
    std::copy(chroma.begin(), chroma.end(), s.bytes.get() + s.chromaOffset);
    s.view = CPUBufferView(s.bytes.get(), s.stride, width, height, PixelType::u8c1);
    return s;
}

TEST(InterleavedToYCbCr, MatchesTheReferenceDigestForEvenAndOddSizes) {
    Lcg g(606);
    std::uint32_t crc = 0;
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {15, 3}, {16, 4}, {17, 5}, {33, 7}};
    for (auto [width, height] : sizes) {
        Bytes luma(static_cast<std::size_t>(width) * height);
        for (auto& b : luma) {
            b = g.byte();
        }
        // Odd sizes round up: 15 × 3 needs 8 pairs in each of 2 rows, 32 bytes.
        Bytes chroma(static_cast<std::size_t>((width + 1) / 2) * 2 * ((height + 1) / 2));
        for (auto& b : chroma) {
            b = g.byte();
        }
        InterleavedSource source = interleavedSource(width, height, luma, chroma);
        Plane out(width, height, PixelType::u8c3);
        parallelFor<Parallel_YCBCR_Interleaved_TO_YCBCR>(height, source.view, out.span(), source.chromaOffset);
        EXPECT_TRUE(out.paddingIntact());
        crc = crcOf(out.bytes(), crc);
    }
    EXPECT_EQ(crc, kInterleavedDigest);
}

// The third luma row has no partner below it and still takes the second chroma row: pixel (2, 2),
// luma 32, gets the pair (106, 107).
TEST(InterleavedToYCbCr, EachTwoByTwoBlockSharesOnePair) {
    const Bytes luma{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};  // 4 × 3
    const Bytes chroma{100, 101, 102, 103, 104, 105, 106, 107};       // 2 pairs × 2 rows
    InterleavedSource source = interleavedSource(4, 3, luma, chroma);
    Plane out(4, 3, PixelType::u8c3);
    parallelFor<Parallel_YCBCR_Interleaved_TO_YCBCR>(3, source.view, out.span(), source.chromaOffset);
    EXPECT_EQ(out.bytes(), (Bytes{10, 100, 101, 11, 100, 101, 12, 102, 103, 13, 102, 103,  //
                                  20, 100, 101, 21, 100, 101, 22, 102, 103, 23, 102, 103,  //
                                  30, 104, 105, 31, 104, 105, 32, 106, 107, 33, 106, 107}));
}

// ---------------------------------------------------------------------------------------

TEST(ColorConversion, ResultsDoNotDependOnChunkingOrThreads) {
    const int width = 41;
    const int height = 26;
    Lcg g(4);
    Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    for (auto& b : pixels) {
        b = g.byte();
    }
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane source(width, height, PixelType::u8c4);
        source.fill(pixels);
        Plane out(width, height, PixelType::u8c3);
        test::runChunked<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::bgra>>(height, chunkSize, source.view(),
                                                                             out.span());
        return out.bytes();
    });
    // An in-place kernel reads what it writes, so a row handled by two chunks would be converted
    // twice and show up here.
    test::expectIndependentOfChunking(height, [&](int chunkSize) {
        Plane image(width, height, PixelType::u8c3);
        image.fill(pixels);
        test::runChunked<Parallel_YCBCR_BT601_TO_RGB_Inline>(height, chunkSize, image.span());
        return image.bytes();
    });
}

// Zero width leaves rows to visit but nothing in them; zero height leaves no rows. The in-place
// kernels run on an output plane itself, so the final check covers them as well.
TEST(ColorConversion, EmptyImagesWriteNothing) {
    for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
        Plane source(width, height, PixelType::u8c3, 3, 0x11);
        Plane out3(width, height, PixelType::u8c3);
        Plane out4(width, height, PixelType::u8c4);
        parallelFor<Parallel_AnyRGB_TO_YCBCR_JFIF<ColorSpaceType::rgb>>(height, source.view(), out3.span());
        parallelFor<Parallel_YCBCR_JFIF_TO_AnyRGB<ColorSpaceType::bgra>>(height, source.view(), out4.span());
        parallelFor<Parallel_YCBCR_JFIF_TO_AnyRGB_Inline<ColorSpaceType::bgr>>(height, out3.span());
        parallelFor<Parallel_YCBCR_BT601_TO_RGBA>(height, source.view(), out4.span());
        parallelFor<Parallel_YCBCR_BT601_TO_BGR_Inline>(height, out3.span());
        EXPECT_TRUE(out3.untouched());
        EXPECT_TRUE(out4.untouched());
    }
}

}  // namespace
}  // namespace quarn::filterChain
