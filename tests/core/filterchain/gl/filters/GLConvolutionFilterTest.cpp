// The GL convolution filter against cv::filter2D with a replicated border, the kernel as
// given (no flip), and against the CPU convolution filter, its reference.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <GLES3/gl3.h>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/core/filterchain/gl/filters/CpuTwinOutput.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemberLayout.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {

// The convolution filter's uniform locations (an owned record, zeroed) come first, then the last
// frame, the kernel type and the kernel, which ends the filter's own members.
struct GLConvolutionFilterLayout {
    // Pins the locations as a separately owned record: the layout list then places just the
    // pointer, and zeroed() has to follow it to see the values.
    static_assert(std::is_same_v<decltype(GLConvolutionFilter::locations_),
                                 std::unique_ptr<GLConvolutionFilter::Locations>>);
    static std::vector<quarn::test::MemberPlace> members(GLConvolutionFilter const& f) {
        return {quarn::test::memberPlace("uniform locations", f.locations_),
                quarn::test::memberPlace("previous frame", f.lastFrame_),
                quarn::test::memberPlace("kernel type", f.kernelType_),
                quarn::test::memberPlace("kernel", f.kernel_)};
    }
    // Whether the kernel is the filter's last own member: the shared Filter base, placed after
    // the own members, starts right where the kernel ends (with that base's alignment).
    static bool kernelEndsTheOwnMembers(GLConvolutionFilter const& f) {
        // Both positions are taken as byte offsets from the start of the object, so the comparison
        // does not depend on the address the filter happens to have.
        auto const* object = reinterpret_cast<char const*>(&f);
        auto const kernelEnd = reinterpret_cast<char const*>(&f.kernel_) + sizeof(f.kernel_) - object;
        auto const base = reinterpret_cast<char const*>(static_cast<Filter const*>(&f)) - object;
        // alignof yields an unsigned size; the cast keeps the rounding below in the signed type
        // that pointer differences have.
        auto const alignment = static_cast<std::ptrdiff_t>(alignof(Filter));
        // Rounds the kernel's end up to the next multiple of the base's alignment. With an end at
        // 100 and an alignment of 8, (100 + 7) / 8 * 8 gives 104; an end at 104 stays 104. A
        // member added after the kernel moves the base beyond that place, unless it fits into the
        // padding.
        return base == (kernelEnd + alignment - 1) / alignment * alignment;
    }
    // Holds for a filter whose parameters have not been set yet. The record is dereferenced
    // without a check, so the constructor must already have allocated it.
    static bool zeroed(GLConvolutionFilter const& f) {
        auto const& l = *f.locations_;
        return l.inputImage == 0 && l.kernel == 0 && l.texelWidth == 0 && l.texelHeight == 0 &&
               f.kernelType_ == KernelType::undefined && f.kernel_.empty();
    }
};

// The kernel type and the kernel are given through the parameter interface only: the table's
// own accessors are not public.
template <typename T, typename = void>
struct HasPublicGetKernelType : std::false_type {};
// Chosen when the call compiles from outside the class. Access is checked during substitution, so
// an accessor that is private, or absent, drops this specialization silently and leaves the
// false_type above.
template <typename T>
struct HasPublicGetKernelType<T, std::void_t<decltype(std::declval<T&>().getKernelType())>> : std::true_type {};
template <typename T, typename = void>
struct HasPublicSetKernelType : std::false_type {};
// The argument must have the setter's parameter type, since a call that fails to convert would
// also read as not public.
template <typename T>
struct HasPublicSetKernelType<T, std::void_t<decltype(std::declval<T&>().setKernelType(KernelType::undefined))>>
    : std::true_type {};
template <typename T, typename = void>
struct HasPublicSetKernel : std::false_type {};
template <typename T>
struct HasPublicSetKernel<T, std::void_t<decltype(std::declval<T&>().setKernel(std::vector<float>{}))>>
    : std::true_type {};
// Checked at compile time: making one of these three accessors public stops this test file from
// building.
static_assert(!HasPublicGetKernelType<GLConvolutionFilter>::value);
static_assert(!HasPublicSetKernelType<GLConvolutionFilter>::value);
static_assert(!HasPublicSetKernel<GLConvolutionFilter>::value);

TEST(GLConvolutionFilterLayoutTest, LocationsComeFirstAndZeroedThenFrameKernelTypeAndKernelLast) {
    // Default-constructed, without a GL context or parameters, which is the state zeroed()
    // describes.
    GLConvolutionFilter const filter;
    EXPECT_TRUE(quarn::test::inDeclaredOrder(GLConvolutionFilterLayout::members(filter)));
    EXPECT_TRUE(GLConvolutionFilterLayout::zeroed(filter));
    EXPECT_TRUE(GLConvolutionFilterLayout::kernelEndsTheOwnMembers(filter));
}

namespace {

using test::glBufferOf;
using test::matNear;

// Packs the weights as raw bytes, the form in which the kernel parameter travels: nine weights
// become 36 bytes, in the order given.
Parameter convolutionKernelParameter(std::vector<float> const& weights) {
    std::vector<char> bytes(weights.size() * sizeof(float));
    std::memcpy(bytes.data(), weights.data(), bytes.size());
    return Parameter("kernel", std::move(bytes));
}

class GLConvolutionRig : public test::GlFilterRig<GLConvolutionFilter> {
public:
    // Sets the type and then the weights without matching one to the other. A count that is too
    // small, or a type without a program, therefore shows up when the rig runs, not while it is
    // built; the refusal test relies on this.
    GLConvolutionRig(std::shared_ptr<GLContext> const& context, KernelType type, std::vector<float> const& weights)
        : GlFilterRig(context) {
        filter.setParameter(Parameter::fromEnum("kernelType", type));
        filter.setParameter(convolutionKernelParameter(weights));
    }
};

struct GlConvolutionForm {
    KernelType type;
    // Side length of the square kernel, so a form needs taps * taps weights: 9 for three taps, 225
    // for fifteen.
    int taps;
};

std::vector<GlConvolutionForm> const glConvolutionForms = {
    {KernelType::kernel3x3, 3}, {KernelType::kernel5x5, 5},   {KernelType::kernel7x7, 7},
    {KernelType::kernel9x9, 9}, {KernelType::kernel11x11, 11}, {KernelType::kernel15x15, 15},
};

cv::Mat convolutionTestImage() {
    // The sides differ, so mixing up width and height cannot go unnoticed, and both exceed
    // fifteen, so even the widest kernel has pixels whose neighbourhood lies wholly inside the
    // image.
    cv::Mat image(37, 53, CV_32FC1);
    // The fixed seed gives the same picture on every call. Negative values are included, so a
    // result clamped at zero would fail the comparison.
    cv::RNG(4).fill(image, cv::RNG::UNIFORM, -100.0, 100.0);
    return image;
}

std::vector<float> randomConvolutionKernel(int taps) {
    cv::Mat kernel(taps, taps, CV_32FC1);
    // Seeded by the size: a given size gets the same weights in each test that asks for them.
    // Random weights have no symmetry, so a flipped or transposed kernel gives a different
    // picture.
    cv::RNG(taps).fill(kernel, cv::RNG::UNIFORM, -1.0, 1.0);
    // The matrix iterators walk row by row, which is the order the kernel parameter uses.
    return std::vector<float>(kernel.begin<float>(), kernel.end<float>());
}

// 2^-9 of the largest magnitude of the expected picture.
double convolutionTolerance(cv::Mat const& expected) {
    double largest = 0.0;
    // The absolute value is needed because minMaxLoc reports the signed maximum. For a picture
    // ranging from -1024 to 100 the largest magnitude is 1024 and the tolerance 2, where the plain
    // maximum would give about 0.2.
    cv::minMaxLoc(cv::abs(expected), nullptr, &largest);
    return largest / 512.0;
}

using GLConvolutionFilterTest = test::GlFilterTest;

TEST_F(GLConvolutionFilterTest, RandomKernelsOfEverySizeMatchFilter2D) {
    cv::Mat const image = convolutionTestImage();
    auto input = glBufferOf(image, context);
    for (auto const& form : glConvolutionForms) {
        SCOPED_TRACE(::testing::Message() << "taps " << form.taps);
        std::vector<float> weights = randomConvolutionKernel(form.taps);
        GLConvolutionRig rig(context, form.type, weights);
        cv::Mat expected;
        // The kernel matrix wraps the weights without copying them, so the vector must outlive the
        // call. filter2D correlates, hence no flip is needed; the point (-1, -1) puts the anchor
        // at the kernel's centre. The border has to be named because OpenCV's default reflects,
        // which would change a margin of taps / 2 pixels, seven for the widest kernel.
        cv::filter2D(image, expected, CV_32F, cv::Mat(form.taps, form.taps, CV_32FC1, weights.data()),
                     cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        EXPECT_TRUE(matNear(rig.run(*input), expected, convolutionTolerance(expected)));
    }
}

TEST_F(GLConvolutionFilterTest, RandomKernelsOfEverySizeMatchTheCpuConvolutionFilter) {
    cv::Mat const image = convolutionTestImage();
    auto input = glBufferOf(image, context);
    for (auto const& form : glConvolutionForms) {
        SCOPED_TRACE(::testing::Message() << "taps " << form.taps);
        std::vector<float> const weights = randomConvolutionKernel(form.taps);
        // The CPU filter receives the same two parameters as the GL rig below, so a difference
        // comes from the convolution and not from the setup.
        test::SinkRig<CPUConvolutionFilter> twin("ConvolutionFilter");
        twin.filter->setParameter(Parameter::fromEnum("kernelType", form.type));
        twin.filter->setParameter(convolutionKernelParameter(weights));
        cv::Mat const expected = test::cpuTwinOutput(twin.run(test::bufferOf(image)));
        GLConvolutionRig rig(context, form.type, weights);
        // The tolerance is scaled by the CPU result, which serves as the expected picture here.
        EXPECT_TRUE(matNear(rig.run(*input), expected, convolutionTolerance(expected)));
    }
}

TEST_F(GLConvolutionFilterTest, KernelRowsAndColumnsFollowMemoryOrder) {
    cv::Mat image(5, 6, CV_32FC1);
    // Every pixel holds its own index, so a sample taken from the wrong place gives a wrong value.
    // The whole numbers 0 to 29 are exact in float, which allows a tolerance of zero below.
    for (int i = 0; i < 30; ++i) image.at<float>(i / 6, i % 6) = static_cast<float>(i);
    auto input = glBufferOf(image, context);
    // Builds the picture a kernel with a single weight of one should give: each pixel takes its
    // neighbour at (dx, dy), clamped to the image as a replicated border does. With dx = -1, the
    // pixel holding 8 (row 1, column 2) becomes 7, and the one holding 6 at the left edge stays 6.
    auto shifted = [&](int dx, int dy) {
        cv::Mat out(image.size(), CV_32FC1);
        for (int y = 0; y < image.rows; ++y) {
            for (int x = 0; x < image.cols; ++x) {
                out.at<float>(y, x) = image.at<float>(std::clamp(y + dy, 0, image.rows - 1),
                                                      std::clamp(x + dx, 0, image.cols - 1));
            }
        }
        return out;
    };
    struct Case {
        std::vector<float> weights;
        int dx;
        int dy;
    };
    // The offsets follow from the index of the one: dx = index % 3 - 1 and dy = index / 3 - 1.
    // Index 4 is the centre, index 3 gives (-1, 0), the left neighbour, and index 1 gives (0, -1),
    // the row above. A flipped kernel would shift the other way, a transposed one would swap the
    // last two cases.
    for (auto const& c : {Case{{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0}, Case{{0, 0, 0, 1, 0, 0, 0, 0, 0}, -1, 0},
                          Case{{0, 1, 0, 0, 0, 0, 0, 0, 0}, 0, -1}}) {
        GLConvolutionRig rig(context, KernelType::kernel3x3, c.weights);
        EXPECT_TRUE(matNear(rig.run(*input), shifted(c.dx, c.dy), 0.0));
    }
}

namespace {
// The error lines among the logged lines.
std::vector<test::LogLine> convolutionErrorsOf(std::vector<test::LogLine> const& lines) {
    std::vector<test::LogLine> errors;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
                 [](test::LogLine const& line) { return line.level == "error"; });
    return errors;
}
}  // namespace

TEST_F(GLConvolutionFilterTest, ShortKernelsAndTypesWithoutAProgramAreRefused) {
    auto input = glBufferOf(cv::Mat(4, 4, CV_32FC1, cv::Scalar(1.0f)), context);
    // A 5 × 5 kernel needs 25 weights; 24 is the nearest count that is too small.
    GLConvolutionRig shortKernel(context, KernelType::kernel5x5, std::vector<float>(24, 1.0f));
    EXPECT_TRUE(shortKernel.run(*input).empty());
    EXPECT_EQ(shortKernel.last.code, make_error_code(errc::invalidParameter));
    // A refused frame must not reach the sink, not even as an empty buffer.
    EXPECT_EQ(shortKernel.delivered.count(), 0);
    auto& log = test::LogCapture::instance();
    for (KernelType type : {KernelType::undefined, KernelType::kernel1x5, KernelType::kernel8x8}) {
        // 81 weights are more than the 64 an 8 × 8 kernel would take, so the refusal is due to the
        // type and not to a short kernel.
        GLConvolutionRig rig(context, type, std::vector<float>(81, 1.0f));
        (void)log.take();
        // The log was drained after the rig was set up, so the lines checked below come from this
        // run.
        EXPECT_TRUE(rig.run(*input).empty());
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        if (type == KernelType::undefined) {
            // An undefined type is refused with the filter's failure line alone.
            EXPECT_EQ(convolutionErrorsOf(log.take()),
                      (std::vector<test::LogLine>{{"error", "Filter \"" + std::string(rig.filter.getName()) +
                                                                "\" failed: " +
                                                                make_error_code(errc::invalidParameter).message()}}));
        }
    }
}

// init builds the program of the kernel type it has: nothing, and true, while the type is
// undefined; false for a type without a program. New weights build the program again at the
// next frame, which then convolves with them.
TEST_F(GLConvolutionFilterTest, ProgramsFollowTheKernelTypeAndAreBuiltAgainForNewWeights) {
    struct Case {
        KernelType type;
        bool builds;
    };
    // The last case is a bare number cast to the enum: a value out of a parameter is not bound to
    // the named types.
    for (auto const& c : {Case{KernelType::undefined, true}, Case{KernelType::kernel3x3, true},
                          Case{KernelType::kernel1x3, false}, Case{KernelType::kernel8x8, false},
                          Case{KernelType::kernel15x1, false}, Case{static_cast<KernelType>(22), false}}) {
        SCOPED_TRACE(::testing::Message() << c.type);
        GLConvolutionFilter filter;
        filter.setGLContext(context);
        filter.setParameter(Parameter::fromEnum("kernelType", c.type));
        // No kernel has been set here, so whether compileShaders succeeds depends on the type and
        // not on the weights.
        EXPECT_EQ(filter.compileShaders(), c.builds);
    }

    cv::Mat image(6, 7, CV_32FC1);
    cv::RNG(8).fill(image, cv::RNG::UNIFORM, -10.0, 10.0);
    auto input = glBufferOf(image, context);
    GLConvolutionRig rig(context, KernelType::kernel3x3, {0, 0, 0, 0, 1, 0, 0, 0, 0});
    // This first run also gets the program built, so that the counter read next already includes
    // it.
    EXPECT_TRUE(matNear(rig.run(*input), image, 0.0));
    unsigned long const built = detail::programCompilationsForTesting();
    rig.filter.setParameter(convolutionKernelParameter({0, 0, 0, 0, 2, 0, 0, 0, 0}));
    // Doubling a float is exact, so the result can be compared with a tolerance of zero.
    EXPECT_TRUE(matNear(rig.run(*input), image * 2.0, 0.0));
    // Exactly one more: the new weights cost a single build, and a program kept with the old
    // weights would leave the count unchanged.
    EXPECT_EQ(detail::programCompilationsForTesting(), built + 1);
}

// The 3 × 3 and 5 × 5 kernels take their tap coordinates from the vertex stage, the 7 × 7 one
// from forty-nine varyings, the wider ones from offsets in the fragment stage.
TEST(GLConvolutionProgramChoice, TheSevenTapKernelComputesItsCoordinatesInTheVertexStageFromFortyNineVaryings) {
    struct Case {
        KernelType type;
        int varyings;
        char const* vertex;
        char const* fragment;
    };
    // The 7 × 7 rows step across the threshold: 48 varyings are one short of 7 * 7 and give the
    // fragment-stage form, 49 give the vertex-stage one. The 3 × 3 and 5 × 5 choices hold even
    // with 0 varyings, and a type without a program yields two null pointers.
    Case const cases[] = {
        {KernelType::kernel7x7, 0, vIdentityShaderStr, fConvolutionShaderStr7x7_32fC1},
        {KernelType::kernel7x7, 32, vIdentityShaderStr, fConvolutionShaderStr7x7_32fC1},
        {KernelType::kernel7x7, 48, vIdentityShaderStr, fConvolutionShaderStr7x7_32fC1},
        {KernelType::kernel7x7, 49, vShaderStr7x7, fOptimizedConvolutionShaderStr7x7_32fC1},
        {KernelType::kernel7x7, 64, vShaderStr7x7, fOptimizedConvolutionShaderStr7x7_32fC1},
        {KernelType::kernel3x3, 0, vShaderStr3x3, fConvolutionShaderStr3x3_32fC1},
        {KernelType::kernel5x5, 0, vShaderStr5x5, fConvolutionShaderStr5x5_32fC1},
        {KernelType::kernel5x5, 64, vShaderStr5x5, fConvolutionShaderStr5x5_32fC1},
        {KernelType::kernel9x9, 64, vIdentityShaderStr, fConvolutionShaderStr9x9_32fC1},
        {KernelType::kernel1x7, 64, nullptr, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " with " << c.varyings << " varyings");
        GLConvolutionProgram const program = glConvolutionProgramFor(c.type, c.varyings);
        // Compares pointers, not text: the chosen program must refer to the very shader constants
        // named in the table.
        EXPECT_EQ(program.vertex, c.vertex);
        EXPECT_EQ(program.fragment, c.fragment);
    }
}

// Whether the filter's linked program is the 7 × 7 form that takes its tap coordinates from
// the vertex stage: only that form's vertex shader reads the attribute vTexCoord (the
// fragment-stage form's identity vertex shader reads vTex).
bool coordinatesFromTheVertexStage(GLConvolutionFilter const& filter) {
    Shader const* shader = filter.getShader();
    if (shader == nullptr || !shader->isBuilt()) {
        ADD_FAILURE() << "no program";
        return false;
    }
    // Attribute queries act on the current context, so the one that owns the filter's program is
    // made current first.
    detail::GLContextGuard const current(filter.getContextPtr());
    // GL answers -1 for a name that is not an active attribute of the program; 0 is a valid
    // location, hence the comparison with >= 0.
    return glGetAttribLocation(shader->getProgram(), "vTexCoord") >= 0;
}

TEST_F(GLConvolutionFilterTest, TheSevenTapFormFollowsTheContextsVaryingsAndBothFormsAgree) {
    cv::Mat const image = convolutionTestImage();
    auto input = glBufferOf(image, context);
    std::vector<float> const weights = randomConvolutionKernel(7);
    cv::Mat expected;
    // The matrix constructor takes a mutable pointer, hence the cast; filter2D only reads the
    // kernel.
    cv::filter2D(image, expected, CV_32F, cv::Mat(7, 7, CV_32FC1, const_cast<float*>(weights.data())),
                 cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    int varyings = 0;
    {
        // GL answers glGetIntegerv for the current context, so the limit is read under a guard.
        detail::GLContextGuard const current(context.get());
        glGetIntegerv(GL_MAX_VARYING_VECTORS, &varyings);
    }
    GLConvolutionRig chosen(context, KernelType::kernel7x7, weights);
    cv::Mat const fromContext = chosen.run(*input);
    EXPECT_TRUE(matNear(fromContext, expected, convolutionTolerance(expected)));
    // Asked after the run, since a program must be built before its attributes can be queried. The
    // expected form is worked out from the limit read above, so the test holds on contexts with
    // few varyings and with many.
    EXPECT_EQ(coordinatesFromTheVertexStage(chosen.filter),
              glConvolutionProgramFor(KernelType::kernel7x7, varyings).vertex == vShaderStr7x7)
        << varyings << " varying vectors";

    // The vertex-stage form as where a context offers 49 varying vectors (llvmpipe reports 32
    // but packs two coordinates a vector and links it; where a link fails the filter falls back):
    // either way the same picture, bit for bit.
    detail::setMaxVaryingVectorsForTesting(glOptimizedConvolutionVaryings);
    GLConvolutionRig wide(context, KernelType::kernel7x7, weights);
    cv::Mat const fromWide = wide.run(*input);
    // Put back before the assertions: a failing ASSERT leaves the test at once, and the override
    // would otherwise carry over into later tests.
    detail::setMaxVaryingVectorsForTesting(0);
    ASSERT_NE(wide.filter.getShader(), nullptr);
    EXPECT_TRUE(wide.filter.getShader()->isBuilt());
    EXPECT_TRUE(matNear(fromWide, fromContext, 0.0));
}

TEST(GLConvolutionFilterParameters, TheKernelKeepsWholeFloatsAndReportsWhatIsStored) {
    GLConvolutionFilter filter;
    Parameter read;
    // Index 1 addresses the same entry as the name "kernel"; both ways of reading are used in this
    // test.
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.getParameter(1, read); }),
              "kernel is nullptr");
    // Three bytes hold no whole float: nothing is stored, so no read goes past them.
    filter.setParameter(Parameter::fromEnum("kernelType", KernelType::kernel3x3));
    filter.setParameter(Parameter("kernel", std::vector<char>(3, 0)));
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.getParameter("kernel", read); }),
              "kernel is nullptr");
    filter.setParameter(Parameter("kernel", std::vector<char>(38, 0)));  // nine floats and two bytes
    // Changing the type leaves the stored weights alone. The type is judged when the kernel is
    // read, so the read fails now and works again once 3 × 3 is back, without the kernel being set
    // a second time.
    filter.setParameter(Parameter::fromEnum("kernelType", KernelType::kernel1x3));
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.getParameter("kernel", read); }),
              "Unsupported kernel type KernelType::kernel1x3");
    filter.setParameter(Parameter::fromEnum("kernelType", KernelType::kernel3x3));
    filter.getParameter("kernel", read);
    // 38 / 4 leaves nine whole floats, and 9 * 4 = 36 bytes are reported; the two odd bytes are
    // dropped.
    EXPECT_EQ(read.getSize(), 36);
    // More weights than the type takes: its nine are reported.
    filter.setParameter(convolutionKernelParameter(std::vector<float>(25, 1.0f)));
    filter.getParameter(1, read);
    EXPECT_EQ(read.getSize(), 36);
    // The 25 weights were stored in full although 3 × 3 reported nine of them: with the wider type
    // the same kernel reads as 25 * 4 = 100 bytes.
    filter.setParameter(Parameter::fromEnum("kernelType", KernelType::kernel5x5));
    filter.getParameter("kernel", read);
    EXPECT_EQ(read.getSize(), 100);
    EXPECT_EQ(filter.getParameterCount(), 2);
}

}  // namespace
}  // namespace quarn::filterChain
