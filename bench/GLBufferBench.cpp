// GL buffers on the OpenGL ES context of Mesa's software renderer (llvmpipe):
// - upload and read-back of a 640×480 image (u16c1, u8c4 through the texture cache, f32c1)
//   against bare glTexSubImage2D + glReadPixels on the same context, and against memcpy of
//   the same bytes (report only);
// - asynchronous downloads through rings of 2 and 3 buffers against synchronous downloads;
// - create with an unchanged size and type against a bare virtual call;
// - the buffer conversion filter, CPU to GL, per frame, against a bare glTexSubImage2D.
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"

namespace {

using quarn::filterChain::Buffer;
using quarn::filterChain::BufferConversionFilter;
using quarn::filterChain::BufferSinkFilter;
using quarn::filterChain::CPUBuffer;
using quarn::filterChain::GLBuffer;
using quarn::filterChain::GLContext;
using quarn::filterChain::GLContextFactory;
using quarn::filterChain::Parameter;
using quarn::filterChain::PixelType;

// A row of u16c1 pixels takes 640 × 2 = 1280 bytes and a whole image 614,400; u8c4 and f32c1 take
// twice that.
constexpr int benchWidth = 640;
constexpr int benchHeight = 480;

// Constructed as a namespace-scope object, so the variable is set before main runs and therefore
// before benchContext makes a context. The last argument 1 overwrites a value already in the
// environment.
struct SoftwareRenderer {
    SoftwareRenderer() { ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1); }
};
SoftwareRenderer const softwareRenderer;

// One context, current on the benchmark thread for every run.
std::shared_ptr<GLContext> const& benchContext() {
    // Made on the first call rather than during static initialisation. A failed creation is kept
    // as null, so later calls do not try again and the GL benchmarks test for null first. The bare
    // GL functions issue their calls without binding a context and rely on this one staying
    // current.
    static std::shared_ptr<GLContext> const context = [] {
        auto made = GLContextFactory::instance().create();
        if (made) made->setCurrent();
        return made;
    }();
    return context;
}

// The three values that glTexImage2D, glTexSubImage2D and glReadPixels need to agree on for one
// pixel type.
struct FormatOf {
    GLenum internalFormat;
    GLenum format;
    GLenum type;
};

// Integer textures must be transferred with GL_RED_INTEGER; plain GL_RED does not match GL_R16UI.
// The default branch serves f32c1, the only other type passed here, so a new pixel type needs its
// own case.
FormatOf formatOf(PixelType type) {
    switch (type) {
        case PixelType::u16c1: return {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT};
        case PixelType::u8c4: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        default: return {GL_R32F, GL_RED, GL_FLOAT};
    }
}

std::vector<std::uint8_t> image(PixelType type) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(benchWidth) * benchHeight * Buffer::getBytesPerPixel(type));
    // Bytes stay in 0 to 63; byte 5, for instance, is 65 & 63 = 1. On a little-endian machine the
    // top byte of a float lies at an odd index, where the product is odd, so it is between 1 and
    // 63. The floats are thus positive, normal and below 1, with no NaN or infinity that a
    // transfer might alter.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 13) & 0x3F);
    return bytes;
}

// ---- upload and read-back ----

void roundTripOurs(benchmark::State& state, PixelType type) {
    if (!benchContext()) return state.SkipWithError("no OpenGL ES context");
    auto const source = image(type);
    std::vector<std::uint8_t> back(source.size());
    // The stride is in bytes and has no padding, so the rows match the tightly packed vectors.
    int const stride = benchWidth * Buffer::getBytesPerPixel(type);
    GLBuffer buffer(benchContext());
    for (auto _ : state) {
        buffer.upload(source.data(), stride, benchWidth, benchHeight, type);
        buffer.download(back.data(), stride, benchWidth, benchHeight);
        benchmark::DoNotOptimize(back.data());
    }
    // Compared outside the timed loop. Since back is overwritten each time, this checks the last
    // round trip only.
    if (back != source) state.SkipWithError("pixels differ");
}

void roundTripBareGl(benchmark::State& state, PixelType type) {
    if (!benchContext()) return state.SkipWithError("no OpenGL ES context");
    auto const source = image(type);
    std::vector<std::uint8_t> back(source.size());
    FormatOf const format = formatOf(type);
    GLuint texture = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage is allocated once with no data, so the loop times only the replacement of texels and
    // the read-back.
    glTexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, benchWidth, benchHeight, 0, format.format, format.type,
                 nullptr);
    // glReadPixels reads from a framebuffer, not from a texture, so the texture is attached to
    // one.
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Rows of 1280 or 2560 bytes would also satisfy the default alignment of 4; 1 keeps the
    // transfers tightly packed for widths that would not.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, benchWidth, benchHeight, format.format, format.type, source.data());
        // Reading into client memory returns only when the pixels are there, so the loop needs no
        // glFinish.
        glReadPixels(0, 0, benchWidth, benchHeight, format.format, format.type, back.data());
        benchmark::DoNotOptimize(back.data());
    }
    // The context is shared with later benchmarks, so the default framebuffer is bound again and
    // the objects are freed.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    if (back != source) state.SkipWithError("pixels differ");
}

void roundTripMemcpy(benchmark::State& state, PixelType type) {
    auto const source = image(type);
    std::vector<std::uint8_t> middle(source.size());
    std::vector<std::uint8_t> back(source.size());
    for (auto _ : state) {
        // Two copies, one for the upload and one for the read-back.
        std::memcpy(middle.data(), source.data(), source.size());
        std::memcpy(back.data(), middle.data(), source.size());
        benchmark::DoNotOptimize(back.data());
    }
}

// The part of the name before the slash pairs a measurement with its anchor. roundTripOurs is
// registered twice per pixel type, once for each anchor it is compared with.
BENCHMARK_CAPTURE(roundTripOurs, u16c1, PixelType::u16c1)->Name("RoundTripU16c1/ours");
BENCHMARK_CAPTURE(roundTripBareGl, u16c1, PixelType::u16c1)->Name("RoundTripU16c1/anchor");
BENCHMARK_CAPTURE(roundTripOurs, u8c4, PixelType::u8c4)->Name("RoundTripU8c4Cache/ours");
BENCHMARK_CAPTURE(roundTripBareGl, u8c4, PixelType::u8c4)->Name("RoundTripU8c4Cache/anchor");
BENCHMARK_CAPTURE(roundTripOurs, f32c1, PixelType::f32c1)->Name("RoundTripF32c1/ours");
BENCHMARK_CAPTURE(roundTripBareGl, f32c1, PixelType::f32c1)->Name("RoundTripF32c1/anchor");
BENCHMARK_CAPTURE(roundTripOurs, u16c1, PixelType::u16c1)->Name("RoundTripU16c1VsMemcpy/ours");
BENCHMARK_CAPTURE(roundTripMemcpy, u16c1, PixelType::u16c1)->Name("RoundTripU16c1VsMemcpy/anchor");
BENCHMARK_CAPTURE(roundTripOurs, u8c4, PixelType::u8c4)->Name("RoundTripU8c4VsMemcpy/ours");
BENCHMARK_CAPTURE(roundTripMemcpy, u8c4, PixelType::u8c4)->Name("RoundTripU8c4VsMemcpy/anchor");
BENCHMARK_CAPTURE(roundTripOurs, f32c1, PixelType::f32c1)->Name("RoundTripF32c1VsMemcpy/ours");
BENCHMARK_CAPTURE(roundTripMemcpy, f32c1, PixelType::f32c1)->Name("RoundTripF32c1VsMemcpy/anchor");

// ---- ring throughput ----

void downloads(benchmark::State& state, int count) {
    if (!benchContext()) return state.SkipWithError("no OpenGL ES context");
    auto const source = image(PixelType::u16c1);
    std::vector<std::uint8_t> back(source.size());
    GLBuffer buffer(benchContext());
    buffer.upload(source.data(), benchWidth * 2, benchWidth, benchHeight, PixelType::u16c1);
    quarn::optional<Buffer::AsyncParameters> async;
    // A count of 0 leaves async empty, which selects the synchronous download used as the anchor.
    if (count > 0) async = Buffer::AsyncParameters{count};
    for (auto _ : state) {
        buffer.download(back.data(), benchWidth * 2, benchWidth, benchHeight, async);
        benchmark::DoNotOptimize(back.data());
    }
    // Transfers still queued when the loop ends are completed here, outside the timing, so they do
    // not spill into the next benchmark.
    glFinish();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(downloads, ring2, 2)->Name("RingDownloadsCount2/ours");
BENCHMARK_CAPTURE(downloads, sync, 0)->Name("RingDownloadsCount2/anchor");
BENCHMARK_CAPTURE(downloads, ring3, 3)->Name("RingDownloadsCount3/ours");
BENCHMARK_CAPTURE(downloads, sync, 0)->Name("RingDownloadsCount3/anchor");

// ---- create with an unchanged size and type ----

struct VirtualCallee {
    // Two implementations exist so that the compiler cannot settle on one target for the call.
    // With 640, 480 and u16c1 both return false.
    virtual ~VirtualCallee() = default;
    virtual bool call(int width, int height, PixelType type) = 0;
};
struct EqualCallee final : VirtualCallee {
    bool call(int width, int height, PixelType type) override { return width == height && type == PixelType::u8c1; }
};
struct UnequalCallee final : VirtualCallee {
    bool call(int width, int height, PixelType type) override { return width != height && type == PixelType::u8c1; }
};

void createUnchanged(benchmark::State& state) {
    if (!benchContext()) return state.SkipWithError("no OpenGL ES context");
    GLBuffer buffer(benchContext());
    // The first create allocates before timing; the timed calls then repeat the same arguments
    // through the base class, with the pointer hidden from the optimiser.
    buffer.create(benchWidth, benchHeight, PixelType::u16c1, {});
    Buffer* base = &buffer;
    benchmark::DoNotOptimize(base);
    for (auto _ : state) benchmark::DoNotOptimize(base->create(benchWidth, benchHeight, PixelType::u16c1, {}));
}

void bareVirtualCall(benchmark::State& state) {
    EqualCallee equal;
    UnequalCallee unequal;
    // The volatile read keeps the choice unknown at compile time, so the call stays virtual. At
    // run time it picks EqualCallee.
    volatile int choice = 0;
    VirtualCallee* base = choice == 0 ? static_cast<VirtualCallee*>(&equal) : &unequal;
    for (auto _ : state) benchmark::DoNotOptimize(base->call(benchWidth, benchHeight, PixelType::u16c1));
}

BENCHMARK(createUnchanged)->Name("GLCreateUnchanged/ours");
BENCHMARK(bareVirtualCall)->Name("GLCreateUnchanged/anchor");

// ---- the conversion filter, CPU to GL ----

void conversionFilterUpload(benchmark::State& state) {
    if (!benchContext()) return state.SkipWithError("no OpenGL ES context");
    BufferConversionFilter conversion;
    conversion.setGLContext(benchContext());
    BufferSinkFilter sink;
    sink.setInline(true);
    conversion.getOutputPin()->connect(*sink.getInputPin());
    // Without padding the rows are contiguous, which the single memcpy below depends on.
    CPUBuffer input(benchWidth, benchHeight, PixelType::u16c1, Buffer::Flag::noPadding);
    auto const source = image(PixelType::u16c1);
    std::memcpy(input.getData(), source.data(), source.size());
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // A new index, from 1 upwards, and a new time stamp present the same pixels as a new
        // frame.
        input.setFrameIndex(++frame);
        input.updateTimeStamp();
        benchmark::DoNotOptimize(conversion.getInputPin()->receive(input));
    }
    // Finished once after the loop, as in bareUpload, so neither side pays for a wait per frame.
    glFinish();
}

void bareUpload(benchmark::State& state) {
    if (!benchContext()) return state.SkipWithError("no OpenGL ES context");
    auto const source = image(PixelType::u16c1);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Allocated before timing; the texture stays bound, so the loop can update it without binding
    // again.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, benchWidth, benchHeight, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, benchWidth, benchHeight, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        source.data());
    }
    glFinish();
    glDeleteTextures(1, &texture);
}

BENCHMARK(conversionFilterUpload)->Name("ConversionCpuToGl/ours");
BENCHMARK(bareUpload)->Name("ConversionCpuToGl/anchor");

}  // namespace
