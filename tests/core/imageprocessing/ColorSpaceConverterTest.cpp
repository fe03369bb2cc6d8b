/*
 * Compares colour conversions with stored checksums, hand-chosen pixels and OpenCV's cvtColor. For
 * the checksums, a generator makes blocks of packed three-byte pixels, and adapters give
 * per-pixel, run and plane functions one common signature. The adapters undo reversed channel
 * order and drop a fourth byte, so that many forms share one expected checksum. expectDigest feeds
 * the blocks to the forms in order and keeps a running crc per form, with an instruction-set
 * ceiling set up around the conversion. Reordering and HSV planes are instead compared byte for
 * byte with cvtColor.
 */
#include "core/imageprocessing/ColorSpaceConverter.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/imageprocessing/detail/ColourFormulas.h"
#include "tests/core/imageprocessing/InstructionSets.h"

namespace quarn::imageProcessing {
namespace {

// Digests printed by colour_digests.py (beside this file), which computes the formulas from
// their definitions with the Python standard library; see that script for the inputs.
constexpr std::uint32_t kDigestA = 0xA1930C83;
constexpr std::uint32_t kDigestB = 0xA0B87717;
// C and D need just the 256 greys, because the two range conversions map a channel without looking
// at the others.
constexpr std::uint32_t kDigestC = 0x5083EF1D;
constexpr std::uint32_t kDigestD = 0xC5E43015;
constexpr std::uint32_t kDigestE = 0xDD7684AD;
// F covers HSV to RGB on 65536 sampled pixels; E covers the opposite direction on all 2^24.
constexpr std::uint32_t kDigestF = 0x6585179C;

using C = ColorSpaceConverter;
using Bytes = std::vector<std::uint8_t>;
using Pixel = C::Pixel;

// The inputs of each digest, in blocks (one block per first byte for the 2^24 inputs).
struct Inputs {
    int blocks;
    // Blocks are built on demand: one of the 2^24 set holds 196608 bytes, while the whole set
    // would take about 50 MB.
    std::function<Bytes(int block)> make;
};

// The argument is the first channel and i supplies the other two, so i = 0x1234 gives {first,
// 0x12, 0x34}. The digests depend on this order, as a crc depends on the order of its bytes.
Bytes allPixelsBlock(int first) {
    Bytes b(65536 * 3);
    for (int i = 0; i < 65536; ++i) {
        b[3 * i] = static_cast<std::uint8_t>(first);
        b[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        b[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    return b;
}

// Three equal bytes per pixel let each channel see the 256 byte values once. The block number is
// unused, as there is a single block.
Bytes greyPixels(int) {
    Bytes b;
    for (int v = 0; v < 256; ++v) {
        b.insert(b.end(), 3, static_cast<std::uint8_t>(v));
    }
    return b;
}

Bytes sampledPixels(int) {
    Bytes b;
    std::uint32_t x = 2024;
    for (int i = 0; i < 65536; ++i) {
        // The generator relies on unsigned arithmetic wrapping modulo 2^32. The low byte is
        // dropped because the low bits of such a sequence repeat after short periods. The first
        // step gives x = 0x053DCA27, hence the pixel {5, 61, 202}; another start value or constant
        // would change digest F.
        x = x * 1664525u + 1013904223u;
        const std::uint32_t p = x >> 8;
        b.push_back(static_cast<std::uint8_t>(p >> 16));
        b.push_back(static_cast<std::uint8_t>(p >> 8));
        b.push_back(static_cast<std::uint8_t>(p));
    }
    return b;
}

const Inputs kAllPixels{256, allPixelsBlock};
const Inputs kGreys{1, greyPixels};
const Inputs kSample{1, sampledPixels};

// Converts packed three-byte pixels into packed three-byte results in `out`, whose buffer
// (like the converter's own scratch buffers) is reused from block to block: the 2^24 inputs
// then cost no allocation per block.
using Converter = std::function<void(Bytes const& in, Bytes& out)>;

Bytes convertAll(Converter const& converter, Bytes const& in) {
    Bytes out;
    converter(in, out);
    return out;
}

struct Form {
    std::string name;
    Converter convert;
    detail::InstructionSet set = detail::InstructionSet::avx2;  // the highest tier it may use
};

// Checks that every form gives `expected` as the crc32 of its results over all blocks.
void expectDigest(Inputs const& inputs, std::vector<Form> const& forms, std::uint32_t expected) {
    std::vector<uLong> crcs(forms.size(), crc32(0L, Z_NULL, 0));
    Bytes out;
    for (int block = 0; block < inputs.blocks; ++block) {
        const Bytes in = inputs.make(block);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            // Constructed before the conversion and destroyed at the end of the pass, so that the
            // forms can run at different tiers.
            const detail::InstructionSetCeiling ceiling(forms[f].set);
            forms[f].convert(in, out);
            // Carrying the crc from block to block equals one crc over all results joined, so the
            // block size does not matter but the order does. A mismatch names the form, not the
            // pixel.
            crcs[f] = crc32(crcs[f], out.data(), static_cast<uInt>(out.size()));
        }
    }
    for (std::size_t f = 0; f < forms.size(); ++f) {
        EXPECT_EQ(static_cast<std::uint32_t>(crcs[f]), expected) << forms[f].name;
    }
}

// Callers spell out In and Out, since the converter's functions are overloaded for structs and
// Pixel and the name alone would be ambiguous.
template <typename In, typename Out>
Converter perStruct(Out (*f)(In const&) noexcept) {
    return [f](Bytes const& in, Bytes& out) {
        out.assign(in.size(), 0);
        for (std::size_t i = 0; i < in.size(); i += 3) {
            const In p{in[i], in[i + 1], in[i + 2]};
            const Out r = f(p);
            // A struct of exactly three bytes has no padding, so the memcpy moves the three
            // channels and nothing else.
            static_assert(sizeof r == 3);
            std::memcpy(&out[i], &r, 3);
        }
    };
}

Converter perChannels(Pixel (*f)(Pixel const&) noexcept) {
    return [f](Bytes const& in, Bytes& out) {
        out.assign(in.size(), 0);
        for (std::size_t i = 0; i < in.size(); i += 3) {
            const Pixel r = f(Pixel{{in[i], in[i + 1], in[i + 2]}});
            out[i] = r[0], out[i + 1] = r[1], out[i + 2] = r[2];
        }
    };
}

using PlaneFn = void (*)(const std::uint8_t*, int, std::uint8_t*, int, int, int);

// The plane form on rows of `width` pixels: the full rows as one plane, the rest as a
// plane of one shorter row. Optionally the input or output bytes are reversed per pixel;
// for four-byte output the fourth byte is checked and dropped.
Converter perPlane(PlaneFn f, int width, int outChannels, bool reverseIn = false,
                                            bool reverseOut = false) {
    // Both buffers belong to the closure and keep their capacity between blocks; mutable is what
    // lets the call operator change them.
    return [=, in = Bytes(), dst = Bytes()](Bytes const& packed, Bytes& out) mutable {
        const int count = static_cast<int>(packed.size() / 3);
        in.assign(packed.begin(), packed.end());
        if (reverseIn) {
            for (std::size_t i = 0; i < in.size(); i += 3) {
                // The digests are defined on RGB order, so for a function that reads BGR the outer
                // bytes are exchanged first.
                std::swap(in[i], in[i + 2]);
            }
        }
        // Three-byte output in the usual order goes straight to out; other layouts land in dst and
        // are repacked below.
        const bool repack = outChannels != 3 || reverseOut;
        Bytes& target = repack ? dst : out;
        target.assign(static_cast<std::size_t>(count) * outChannels, 0);
        // For 65536 pixels, width 63 gives 1040 full rows and 16 pixels left, and width 17 gives
        // 3855 rows and 1 left.
        const int rows = count / width;
        const int rest = count % width;
        f(in.data(), width * 3, target.data(), width * outChannels, width, rows);
        // A width that divides the count, such as 32, leaves rest 0, so the plane function must
        // also accept a zero width and write nothing. The strides can be 0 because a single row
        // has no next row to step to.
        f(in.data() + static_cast<std::size_t>(rows) * width * 3, 0,
          target.data() + static_cast<std::size_t>(rows) * width * outChannels, 0, rest, 1);
        if (!repack) {
            return;
        }
        out.assign(packed.size(), 0);
        bool alphaOk = true;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = &dst[static_cast<std::size_t>(i) * outChannels];
            out[3 * i] = p[reverseOut ? 2 : 0];
            out[3 * i + 1] = p[1];
            out[3 * i + 2] = p[reverseOut ? 0 : 2];
            // Gathered into one flag, so that wrong fourth bytes fail once per block and not once
            // per pixel.
            alphaOk = alphaOk && (outChannels == 3 || p[3] == 255);
        }
        EXPECT_TRUE(alphaOk) << "fourth byte not 255";
    };
}

using RunFn = void (*)(const std::uint8_t*, std::uint8_t*, int);

Converter perRun(RunFn f, bool reverseOut = false) {
    return [=](Bytes const& in, Bytes& out) {
        out.assign(in.size(), 0);
        f(in.data(), out.data(), static_cast<int>(in.size() / 3));
        if (reverseOut) {
            for (std::size_t i = 0; i < out.size(); i += 3) {
                std::swap(out[i], out[i + 2]);
            }
        }
    };
}

// Row widths around the 16- and 32-pixel steps of the vectorised rows.
const int kWidths[] = {1, 15, 16, 17, 33, 63};

// The plane form at every width on every vectorised tier, and at one width on the scalar
// baseline (where the width makes no difference).
void addPlaneForms(std::vector<Form>& forms, const char* name, std::function<Converter(int width)> const& make) {
    for (detail::InstructionSet set : testing::availableInstructionSets()) {
        const bool baseline = set == detail::InstructionSet::sse2;
        for (int width : kWidths) {
            if (!baseline || width == 17) {
                // The tier is just recorded here; expectDigest applies it later. Each make call
                // yields a converter with buffers of its own.
                forms.push_back({std::string(name) + " width " + std::to_string(width) + " " + testing::nameOf(set),
                                 make(width), set});
            }
        }
    }
}

TEST(ColorSpaceConverter, YCbCrToRgbMatchesTheReferenceInEveryForm) {
    std::vector<Form> forms = {{"struct", perStruct<Ycbcr, Rgb>(C::yCbCrToRgb)},
                               {"channels", perChannels(C::yCbCrToRgb)},
                               {"run RGB", perRun(C::YCbCrToRGB)},
                               {"run BGR", perRun(C::YCbCrToBGR, true)}};
    addPlaneForms(forms, "RGB", [](int width) { return perPlane(C::YCbCrToRGB, width, 3); });
    // The other layouts share the row code; the widest step with and without an end suffices.
    for (int width : {32, 63}) {
        // The last flag turns BGR and BGRA results into RGB again, so digest A serves them as
        // well; the four-byte forms also have their fourth byte checked against 255.
        forms.push_back({"BGR " + std::to_string(width), perPlane(C::YCbCrToBGR, width, 3, false, true)});
        forms.push_back({"RGBA " + std::to_string(width), perPlane(C::YCbCrToRGBA, width, 4)});
        forms.push_back({"BGRA " + std::to_string(width), perPlane(C::YCbCrToBGRA, width, 4, false, true)});
    }
    expectDigest(kAllPixels, forms, kDigestA);
}

TEST(ColorSpaceConverter, RgbToYCbCrMatchesTheReferenceInEveryForm) {
    std::vector<Form> forms = {{"struct", perStruct<Rgb, Ycbcr>(C::rgbToYCbCr)},
                               {"channels", perChannels(C::rgbToYCbCr)}};
    addPlaneForms(forms, "RGB", [](int width) { return perPlane(C::RGBToYCbCr, width, 3); });
    for (int width : {32, 63}) {
        forms.push_back({"BGR " + std::to_string(width), perPlane(C::BGRToYCbCr, width, 3, true)});
    }
    expectDigest(kAllPixels, forms, kDigestB);
}

TEST(ColorSpaceConverter, StudioRangeConversionsMatchTheReferenceInEveryForm) {
    std::vector<Form> toStudio = {{"struct", perStruct<Ycbcr, Ycbcr>(C::yCbCrJfifToYCbCr601)},
                                  {"channels", perChannels(C::yCbCrJfifToYCbCr601)}};
    std::vector<Form> toFull = {{"struct", perStruct<Ycbcr, Ycbcr>(C::yCbCr601ToYCbCrJfif)},
                                {"channels", perChannels(C::yCbCr601ToYCbCrJfif)}};
    for (int width : kWidths) {
        toStudio.push_back({"plane " + std::to_string(width), perPlane(C::YCbCrJfifToYCbCr601, width, 3)});
        toFull.push_back({"plane " + std::to_string(width), perPlane(C::YCbCr601ToYCbCrJfif, width, 3)});
    }
    expectDigest(kGreys, toStudio, kDigestC);
    expectDigest(kGreys, toFull, kDigestD);
    // Each channel is mapped alone, so the planes agree with the per-pixel form on mixed pixels too.
    const Bytes mixed = allPixelsBlock(77);
    // Greys can hide a result computed from the wrong input channel, since their three inputs are
    // equal; 77 with every pair of the other two cannot.
    EXPECT_EQ(convertAll(perPlane(C::YCbCrJfifToYCbCr601, 17, 3), mixed),
              convertAll(perChannels(C::yCbCrJfifToYCbCr601), mixed));
    EXPECT_EQ(convertAll(perPlane(C::YCbCr601ToYCbCrJfif, 17, 3), mixed),
              convertAll(perChannels(C::yCbCr601ToYCbCrJfif), mixed));
}

TEST(ColorSpaceConverter, PerPixelHsvFormsMatchTheReference) {
    // Just the per-pixel forms are held to these digests; the HSV planes are held to cvtColor in a
    // later test.
    expectDigest(kAllPixels, {{"struct", perStruct<Rgb, Hsv>(C::rgbToHsv)}, {"channels", perChannels(C::rgbToHsv)}},
                 kDigestE);
    expectDigest(kSample, {{"struct", perStruct<Hsv, Rgb>(C::hsvToRgb)}, {"channels", perChannels(C::hsvToRgb)}},
                 kDigestF);
}

// The float-to-byte rounding of the HSV conversion: halves away from zero as std::round,
// the float just below a half included, on both signs and up to where floats are whole.
TEST(ColorSpaceConverter, HsvRoundingEqualsStdRound) {
    // These values catch rounding done by adding a half: 0.49999997f + 0.5f becomes 1.0f and would
    // give 1 instead of 0, and 8388609.0f + 0.5f becomes 8388610. 8388607.5f is the largest float
    // with a fraction.
    for (float const v : {0.0f, 0.49999997f, 0.5f, 1.4999999f, 1.5f, 2.5f, 254.5f, 254.49998f, 8388607.5f, 8388609.0f}) {
        for (float const signedValue : {v, -v}) {
            EXPECT_EQ(detail::roundedToInt(signedValue), static_cast<int>(std::round(signedValue))) << signedValue;
        }
    }
}

TEST(ColorSpaceConverter, EdgeValues) {
    struct Case {
        const char* what;
        Pixel (*f)(Pixel const&) noexcept;
        Pixel in;
        Pixel out;
    };
    // The letters match the digests. White gives a luma of 254, so a textbook formula that yields
    // 255 would fail. Studio luma 0 and 16 both map to 0. Blue's hue of 171 fits 256 steps to the
    // circle, 240 / 360 * 256 = 170.67, while hsvToRgb takes 255 as the full circle: 128 / 255 * 6
    // = 3.012 lies just past cyan, so green drops to 252. A hue therefore need not survive a round
    // trip.
    const Case cases[] = {
        {"A red only", C::yCbCrToRgb, {{0, 128, 255}}, {{176, 0, 0}}},
        {"A blue clamped", C::yCbCrToRgb, {{255, 255, 128}}, {{255, 212, 255}}},
        {"A Cr 0", C::yCbCrToRgb, {{200, 128, 0}}, {{20, 255, 200}}},
        {"B white", C::rgbToYCbCr, {{255, 255, 255}}, {{254, 128, 128}}},
        {"B red", C::rgbToYCbCr, {{255, 0, 0}}, {{76, 85, 255}}},
        {"B blue", C::rgbToYCbCr, {{0, 0, 255}}, {{29, 255, 107}}},
        {"C top", C::yCbCrJfifToYCbCr601, {{255, 0, 255}}, {{235, 16, 239}}},
        {"D top", C::yCbCr601ToYCbCrJfif, {{235, 16, 240}}, {{255, 1, 255}}},
        {"D foot", C::yCbCr601ToYCbCrJfif, {{16, 128, 128}}, {{0, 128, 128}}},
        {"D below foot", C::yCbCr601ToYCbCrJfif, {{0, 0, 255}}, {{0, 0, 255}}},
        {"D above top", C::yCbCr601ToYCbCrJfif, {{255, 255, 0}}, {{255, 255, 0}}},
        {"E red", C::rgbToHsv, {{255, 0, 0}}, {{0, 255, 255}}},
        {"E green", C::rgbToHsv, {{0, 255, 0}}, {{85, 255, 255}}},
        {"E blue", C::rgbToHsv, {{0, 0, 255}}, {{171, 255, 255}}},
        {"E grey", C::rgbToHsv, {{128, 128, 128}}, {{0, 0, 128}}},
        {"F hue 0", C::hsvToRgb, {{0, 255, 255}}, {{255, 0, 0}}},
        {"F hue 255 is the full circle", C::hsvToRgb, {{255, 255, 255}}, {{255, 0, 0}}},
        {"F cyan side", C::hsvToRgb, {{128, 255, 255}}, {{0, 252, 255}}},
        {"F grey", C::hsvToRgb, {{77, 0, 200}}, {{200, 200, 200}}},
        {"rgbToBgr", C::rgbToBgr, {{1, 2, 3}}, {{3, 2, 1}}},
        {"bgrToRgb", C::bgrToRgb, {{1, 2, 3}}, {{3, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.f(c.in), c.out);
    }
    // The struct forms exchange the bytes like the Channels forms.
    EXPECT_EQ(C::bgrToRgb(Rgb{1, 2, 3}), (Rgb{3, 2, 1}));
    EXPECT_EQ(C::rgbToBgr(Rgb{1, 2, 3}), (Rgb{3, 2, 1}));
    // The composite per-pixel forms chain their steps.
    EXPECT_EQ(C::hsvToYCbCr(Hsv{128, 255, 255}), C::rgbToYCbCr(C::hsvToRgb(Hsv{128, 255, 255})));
    // The steps meet in 8-bit RGB, so the composite must round there too; one direct formula could
    // give other bytes.
    EXPECT_EQ(C::yCbCrToHsv(Ycbcr{90, 200, 40}), C::rgbToHsv(C::yCbCrToRgb(Ycbcr{90, 200, 40})));
}

cv::Mat seededImage(int rows, int cols, int type, unsigned seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so 256 yields bytes from 0 to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(ColorSpaceConverter, ReordersAndHsvPlanesEqualCvtColor) {
    struct Case {
        const char* what;
        PlaneFn f;
        int inChannels, outChannels;
        int code;        // the cvtColor code that gives the same bytes
        int fixedAlpha;  // -1: keep cvtColor's fourth byte; otherwise ours is this
    };
    // The _FULL codes spread hue over the whole byte, where OpenCV's plain 8-bit HSV codes use 0
    // to 179. RGBToRGBA and BGRToBGRA write 15 into the fourth byte where cvtColor writes 255;
    // RGBToBGRA writes 255 as cvtColor does.
    const Case cases[] = {
        {"RGBAToRGB", C::RGBAToRGB, 4, 3, cv::COLOR_RGBA2RGB, -1},
        {"BGRAToBGR", C::BGRAToBGR, 4, 3, cv::COLOR_BGRA2BGR, -1},
        {"RGBToRGBA", C::RGBToRGBA, 3, 4, cv::COLOR_RGB2RGBA, 15},
        {"BGRToBGRA", C::BGRToBGRA, 3, 4, cv::COLOR_BGR2BGRA, 15},
        {"RGBToBGRA", C::RGBToBGRA, 3, 4, cv::COLOR_RGB2BGRA, -1},
        {"RGBAToBGR", C::RGBAToBGR, 4, 3, cv::COLOR_RGBA2BGR, -1},
        {"BGRAToRGB", C::BGRAToRGB, 4, 3, cv::COLOR_BGRA2RGB, -1},
        {"RGBAToBGRA", C::RGBAToBGRA, 4, 4, cv::COLOR_RGBA2BGRA, -1},
        {"RGBToHSV", C::RGBToHSV, 3, 3, cv::COLOR_RGB2HSV_FULL, -1},
        {"BGRToHSV", C::BGRToHSV, 3, 3, cv::COLOR_BGR2HSV_FULL, -1},
        {"HSVToRGB", C::HSVToRGB, 3, 3, cv::COLOR_HSV2RGB_FULL, -1},
        {"HSVToBGR", C::HSVToBGR, 3, 3, cv::COLOR_HSV2BGR_FULL, -1},
    };
    for (detail::InstructionSet set : testing::availableInstructionSets()) {
        const detail::InstructionSetCeiling ceiling(set);
        for (const Case& c : cases) {
            for (int width : {1, 5, 16, 37, 71}) {
                SCOPED_TRACE(::testing::Message() << c.what << " width " << width << " " << testing::nameOf(set));
                const cv::Mat in = seededImage(9, width, CV_8UC(c.inChannels), 3);
                cv::Mat expected;
                cv::cvtColor(in, expected, c.code);
                if (c.fixedAlpha >= 0) {
                    expected.forEach<cv::Vec4b>(
                        [&](cv::Vec4b& p, const int*) { p[3] = static_cast<uchar>(c.fixedAlpha); });
                }
                // The converter writes through a raw pointer, so out needs its full size
                // beforehand; passing step allows for row padding.
                cv::Mat out(9, width, CV_8UC(c.outChannels), cv::Scalar::all(0));
                c.f(in.data, static_cast<int>(in.step), out.data, static_cast<int>(out.step), width, 9);
                // NORM_INF is the largest difference of a byte, so 0 means equal images.
                EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
            }
        }
    }
}

TEST(ColorSpaceConverter, CompositeHsvPlanesChainTheirSteps) {
    const cv::Mat in = seededImage(7, 21, CV_8UC3, 4);
    cv::Mat rgb(7, 21, CV_8UC3), expected(7, 21, CV_8UC3), out(7, 21, CV_8UC3);

    C::YCbCrToRGB(in.data, static_cast<int>(in.step), rgb.data, static_cast<int>(rgb.step), 21, 7);
    cv::cvtColor(rgb, expected, cv::COLOR_RGB2HSV_FULL);
    C::YCbCrToHSV(in.data, static_cast<int>(in.step), out.data, static_cast<int>(out.step), 21, 7);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

    // The run form is the plane form on one row.
    cv::Mat run(1, 21 * 7, CV_8UC3);
    // A freshly created Mat is continuous, so 7 rows of 21 pixels are 147 pixels without gaps, and
    // reshape can view expected as one row.
    C::YCbCrToHSV(in.data, run.data, 21 * 7);
    EXPECT_EQ(cv::norm(run, expected.reshape(3, 1), cv::NORM_INF), 0.0);

    // From here the same random bytes are read as HSV, and rgb and expected are overwritten, so
    // the run check has to come before this.
    cv::cvtColor(in, rgb, cv::COLOR_HSV2RGB_FULL);
    C::RGBToYCbCr(rgb.data, static_cast<int>(rgb.step), expected.data, static_cast<int>(expected.step), 21, 7);
    C::HSVToYCbCr(in.data, static_cast<int>(in.step), out.data, static_cast<int>(out.step), 21, 7);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
}

TEST(ColorSpaceConverter, RunFormsRefuseBadRuns) {
    Bytes buffer(9, 7);
    EXPECT_THROW(C::YCbCrToRGB(nullptr, buffer.data(), 3), cv::Exception);
    EXPECT_THROW(C::YCbCrToBGR(buffer.data(), nullptr, 3), cv::Exception);
    EXPECT_THROW(C::YCbCrToHSV(buffer.data(), buffer.data(), -1), cv::Exception);
    // A length of 0 is a valid empty run, for which null pointers are accepted.
    EXPECT_NO_THROW(C::YCbCrToRGB(nullptr, nullptr, 0));
    // Refused calls must throw before writing: the nine 7s are still there.
    EXPECT_EQ(buffer, Bytes(9, 7));
}

}  // namespace
}  // namespace quarn::imageProcessing
