#include "core/filterchain/gl/filters/GLLensCorrectionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/utilities/Logger.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quarn::filterChain {

namespace {

constexpr std::uint8_t lensDefaultFractionBits = 10;

}  // namespace

Filter* GLLensCorrectionFilter::create() { return new GLLensCorrectionFilter(); }

GLLensCorrectionFilter::GLLensCorrectionFilter() : LensCorrectionFilter(DeviceType::gpuOpengl, PixelType::u16c1) {
    setName(getInterfaceName());
    rawMap_.pixelType = PixelType::u16c1;  // empty until a map is set
    delta_.pixelType = PixelType::f32c2;   // created empty, filled at the first rebuild
}

GLLensCorrectionFilter::~GLLensCorrectionFilter() = default;

void GLLensCorrectionFilter::release() { delete this; }

void GLLensCorrectionFilter::setLcfMapImpl(std::uint16_t const* map, int width, int height,
                                           std::uint8_t nbrFractionBits) {
    if (map == nullptr || width <= 0 || height <= 0 ||
        static_cast<std::int64_t>(width) * height * 2 > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("The lcf map must have a positive size of at most 2^31 - 1 bytes");
    }
    if (!rawMap_.create(width, height, PixelType::u16c1, Buffer::Flag::noPadding)) {
        throw std::runtime_error("The lcf map could not be stored");
    }
    std::memcpy(rawMap_.getData(0, 0), map, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2u);
    rawMap_.updateTimeStamp();
    setNbrFractionBits(nbrFractionBits);
    mapDirty_ = true;
    setDirty(true);
}

Buffer const* GLLensCorrectionFilter::getLcfMap() const { return rawMap_.isEmpty() ? nullptr : &rawMap_; }

bool GLLensCorrectionFilter::mapFits() const {
    return rawMap_.height >= 1 && rawMap_.width / 2 >= 1;
}

void GLLensCorrectionFilter::expandMap(int width, int height, CPUBuffer const& map, std::uint8_t nbrFractionBits,
                                       int component, CPUBuffer& out) {
    if (width < 1 || height < 1 || map.height < 1 || map.width < 2 || map.pixelType != PixelType::u16c1 ||
        (component != 0 && component != 1)) {
        return;
    }
    if (!out.create(width, height, PixelType::f32c1, {})) return;
    // The grid spans the image corner to corner: grid point cols − 1 lands on the last column
    // and row rows − 1 on the last row (an image one pixel wide or high reads column or row 0).
    int const cols = map.width / 2;
    int const rows = map.height;
    float const stepX = width > 1 ? static_cast<float>(cols - 1) / static_cast<float>(width - 1) : 0.0f;
    float const stepY = height > 1 ? static_cast<float>(rows - 1) / static_cast<float>(height - 1) : 0.0f;
    float const scale = static_cast<float>(static_cast<double>(width) / 240.0);
    // A word read as a signed 16-bit number over 2^bits: the fixed-point value, exact in float
    // up to 149 bits; from 150 on the unit 2^-bits is below the smallest float and every value
    // is 0 (a displacement no frame can show).
    float const unit = std::ldexp(1.0f, -static_cast<int>(nbrFractionBits));
    // Grid coordinates of the columns, shared by every row: the words of the left and right
    // grid points (component included) and the weight of the right one.
    std::vector<int> leftWord(static_cast<std::size_t>(width));
    std::vector<int> rightWord(static_cast<std::size_t>(width));
    std::vector<float> weightX(static_cast<std::size_t>(width));
    for (int j = 0; j < width; ++j) {
        auto const k = static_cast<std::size_t>(j);
        float const x = stepX * static_cast<float>(j);
        int const x0 = std::min(static_cast<int>(x), cols - 1);
        leftWord[k] = 2 * x0 + component;
        rightWord[k] = 2 * std::min(x0 + 1, cols - 1) + component;
        weightX[k] = x - static_cast<float>(x0);
    }
    parallelForRows(height, [&](int i) {
        float const y = stepY * static_cast<float>(i);
        int const y0 = std::min(static_cast<int>(y), rows - 1);
        float const fy = y - static_cast<float>(y0);
        auto const* upper = reinterpret_cast<std::int16_t const*>(map.getData(0, y0));
        auto const* lower = reinterpret_cast<std::int16_t const*>(map.getData(0, std::min(y0 + 1, rows - 1)));
        auto* row = reinterpret_cast<float*>(out.getData(0, i));
        for (int j = 0; j < width; ++j) {
            auto const k = static_cast<std::size_t>(j);
            float const fx = weightX[k];
            float const tl = static_cast<float>(upper[leftWord[k]]) * unit;
            float const tr = static_cast<float>(upper[rightWord[k]]) * unit;
            float const bl = static_cast<float>(lower[leftWord[k]]) * unit;
            float const br = static_cast<float>(lower[rightWord[k]]) * unit;
            float const left = (1.0f - fy) * tl + fy * bl;
            float const right = (1.0f - fy) * tr + fy * br;
            row[j] = scale * ((1.0f - fx) * left + fx * right);
        }
    });
}

bool GLLensCorrectionFilter::rebuildDisplacements(int width, int height) {
    if (getNbrFractionBits() == 0) setNbrFractionBits(lensDefaultFractionBits);
    CPUBuffer dx;
    CPUBuffer dy;
    expandMap(width, height, rawMap_, getNbrFractionBits(), 0, dx);
    expandMap(width, height, rawMap_, getNbrFractionBits(), 1, dy);
    CPUBuffer deltas(width, height, PixelType::f32c2, {});
    // A host image that could not be allocated (a very large frame) has no pixels to read or write.
    if (dx.isEmpty() || dy.isEmpty() || deltas.isEmpty()) return false;
    auto const w = static_cast<float>(width);
    auto const h = static_cast<float>(height);
    for (int y = 0; y < height; ++y) {
        auto const* xs = reinterpret_cast<float const*>(std::as_const(dx).getData(0, y));
        auto const* ys = reinterpret_cast<float const*>(std::as_const(dy).getData(0, y));
        auto* pairs = reinterpret_cast<float*>(deltas.getData(0, y, true));
        for (int x = 0; x < width; ++x) {
            pairs[2 * x] = xs[x] / w;
            pairs[2 * x + 1] = ys[x] / h;
        }
    }
    delta_.setContext(getContext());
    delta_.assign(deltas);
    if (delta_.width != width || delta_.height != height) return false;
    delta_.getRenderProperties()->setUseInterpolation(false);
    mapDirty_ = false;
    return true;
}

bool GLLensCorrectionFilter::compileShaders() { return compileShadersInContext(); }

bool GLLensCorrectionFilter::init() {
    try {
        GLFilter::init();
        // The program is GLSL ES 3.00 (integer textures) on every context; frames on ES 2 are
        // refused before they reach it.
        if (!GLFilter::compileShaders(vIdentityShaderStr, fLcfMapFragment)) return false;
        locations_->inputImage = getUniformLocation("s_inputImage");
        locations_->delta = getUniformLocation("s_delta");
        locations_->texelWidth = getUniformLocation("texelWidth");
        locations_->texelHeight = getUniformLocation("texelHeight");
        locations_->textureWidth = getUniformLocation("textureWidth");
        locations_->textureHeight = getUniformLocation("textureHeight");
        // A re-initialise request stays as it is: frames build the program only while the filter is
        // uninitialised, and compileShaders() builds it again on every call.
        setInitialized(true);
        setVertexRefresh(true);
        return true;
    } catch (...) {
        return false;
    }
}

void GLLensCorrectionFilter::setOpenGLParameters() {
    if (!isDirty() && !isVertexRefresh()) return;
    // The source size of the pass (the output has the same).
    glUniform1i(locations_->inputImage, 1);
    glUniform1i(locations_->delta, 2);
    glUniform1f(locations_->texelWidth, 1.0f / static_cast<float>(inputWidth()));
    glUniform1f(locations_->texelHeight, 1.0f / static_cast<float>(inputHeight()));
    glUniform1f(locations_->textureWidth, static_cast<float>(inputWidth()));
    glUniform1f(locations_->textureHeight, static_cast<float>(inputHeight()));
}

FilterResult GLLensCorrectionFilter::updateImpl(Object const& object, InputPin const&) { return run(object, nullptr); }

FilterResult GLLensCorrectionFilter::updateInlineImpl(Object& object, InputPin const&) { return run(object, &object); }

FilterResult GLLensCorrectionFilter::run(Object const& object, Object* writable) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    GLBuffer* delivered = nullptr;
    FilterResult const corrected = guarded([&]() -> FilterResult {
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        GLBuffer* target = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
        GLBuffer const* input = target != nullptr ? target : convertBuffer(object, PixelType::undefined);
        if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::u16c1) {
            return reportFailure(errc::invalidInput);
        }
        // In place only on the caller's own buffer, not on a converted copy of it.
        if (target != dynamic_cast<GLBuffer*>(writable)) target = nullptr;
        delivered = target != nullptr ? target : &getOutputBuffer();
        return correct(*input, target);
    });
    if (!isSuccess(corrected)) return corrected;
    return getOutputPin()->deliverInline(*delivered);
}

FilterResult GLLensCorrectionFilter::correct(GLBuffer const& input, GLBuffer* target) {
    bool const hasMap = !rawMap_.isEmpty();
    if (hasMap && !mapFits()) return reportFailure(errc::invalidParameter);
    if (input.width != mapImageWidth_ || input.height != mapImageHeight_) {
        mapDirty_ = true;
        setDirty(true);
    }
    if (!isDirty() && input.getFrameId() == lastFrame_ && !(hasMap && mapDirty_)) return {};

    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    GLBuffer& output = getOutputBuffer();
    if (!hasMap) {
        if (!warnedWithoutMap_) {
            getLogger()->logWrite(LogLevel::warn, "Lens correction has no map yet: frames pass unchanged");
            warnedWithoutMap_ = true;
        }
        if (target == nullptr) output = input;
    } else {
        if (mapDirty_ && !rebuildDisplacements(input.width, input.height)) return reportFailure(errc::executionFailed);
        FilterResult const created = createOutput(input.width, input.height, PixelType::u16c1);
        if (!isSuccess(created)) return created;
        // A corrected frame carries no colour space, as a newly created output: not the label a
        // frame passed on before the map left in the reused buffer.
        output.colorSpace = ColorSpaceType::undefined;
        if (!isInitialized()) (void)init();
        FilterResult const program = requireProgram();
        if (!isSuccess(program)) return program;
        drawPass(input.width, input.height, &input, &delta_);
        if (target != nullptr) {
            // The copy brings the output's frame index and colour space, which an in-place run
            // never sets: the caller's frame keeps its own.
            ColorSpaceType const colorSpace = target->colorSpace;
            auto const frameIndex = target->getFrameIndex();
            *target = output;
            target->colorSpace = colorSpace;
            target->setFrameIndex(frameIndex);
        }
    }
    if (target == nullptr) {
        output.updateTimeStamp();
        output.setFrameIndex(input.getFrameIndex());
    }
    lastFrame_ = input.getFrameId();
    mapImageWidth_ = input.width;
    mapImageHeight_ = input.height;
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
