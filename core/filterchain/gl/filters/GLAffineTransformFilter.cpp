#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"

#include "core/filterchain/MatrixHelper.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLResampling.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quarn::filterChain {

namespace {

// The corners of the plain transform in texture space, in single precision: each default corner
// turned by angleZ about the texture's centre, scaled by the inverse scales and shifted so that
// the scaled picture stays centred and moves by the translation (in input pixels). Only the
// input's size enters. The pictures themselves are sampled through the pixel mapping, which
// also takes the output size into account; these corners are what the filter reports.
template <typename Settings>
std::array<float, 8> matrixCorners(Settings const& settings, int inWidth, int inHeight) {
    float const w = static_cast<float>(inWidth);
    float const h = static_cast<float>(inHeight);
    float const sx = (0.5f / (w / settings.scaleX) - 0.5f / w) + (settings.translateX + (w - w / settings.scaleX) * 0.5f) / w;
    float const sy = (0.5f / (h / settings.scaleY) - 0.5f / h) + (settings.translateY + (h - h / settings.scaleY) * 0.5f) / h;
    MatrixHelper::Matrix m = MatrixHelper::loadIdentity();
    MatrixHelper::translate(m, sx, sy, 0.0f);
    MatrixHelper::scale(m, 1.0f / settings.scaleX, 1.0f / settings.scaleY, 1.0f);
    MatrixHelper::translate(m, 0.5f, 0.5f, 0.0f);
    MatrixHelper::rotate(m, settings.angleZ, 0.0f, 0.0f, 1.0f);
    MatrixHelper::translate(m, -0.5f, -0.5f, 0.0f);
    return quadCornersThrough(m);
}

constexpr char glAffineSignature[] = "GLAffineTransformFilter::updateImpl";

EnumFlags<PixelType> const glAffinePixelTypes =
    EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;

// The output length: the given one, or trunc((1 / scale) × input) with the reciprocal in float.
bool glAffineLength(int given, float scale, int input, int& length) {
    if (given != 0) {
        length = given;
        return true;
    }
    float const scaled = (1.0f / scale) * static_cast<float>(input);
    // A negative scale derives no length: a mirror needs the output size given.
    if (!(scaled >= 0.0f && scaled < 2147483648.0f)) return false;
    length = static_cast<int>(scaled);
    return true;
}

}  // namespace

Filter* GLAffineTransformFilter::create() { return new GLAffineTransformFilter(); }

GLAffineTransformFilter::GLAffineTransformFilter() : settings_(std::make_unique<Settings>()) {
    Settings& settings = *settings_;
    settings.input = addInputPin("input", this, DeviceType::gpuOpengl, glAffinePixelTypes, {});
    settings.output = addOutputPin("output", this, DeviceType::gpuOpengl, glAffinePixelTypes, {});
    setName("AffineTransformFilter");
    settings.input->forwardOnInactiveFilterTo(settings.output);
}

GLAffineTransformFilter::~GLAffineTransformFilter() = default;

char const* GLAffineTransformFilter::getDescription() const { return "An OpenGL affine transform filter"; }

void GLAffineTransformFilter::release() { delete this; }

ParameterTable<GLAffineTransformFilter> const& GLAffineTransformFilter::parameterTable() {
    using F = GLAffineTransformFilter;
    using T = ParameterTable<F>;
    using Float = ParameterTraits<float>;
    static T const table{
        {"angleX", [](F const& f, char const* name) { return Float::set(name, f.settings_->angleX); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->angleX, Float::get(p)); }},
        {"angleY", [](F const& f, char const* name) { return Float::set(name, f.settings_->angleY); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->angleY, Float::get(p)); }},
        {"angleZ", [](F const& f, char const* name) { return Float::set(name, f.settings_->angleZ); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->angleZ, Float::get(p)); }},
        {"scaleX", [](F const& f, char const* name) { return Float::set(name, f.settings_->scaleX); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->scaleX, Float::get(p)); }},
        {"scaleY", [](F const& f, char const* name) { return Float::set(name, f.settings_->scaleY); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->scaleY, Float::get(p)); }},
        {"scaleZ", [](F const& f, char const* name) { return Float::set(name, f.settings_->scaleZ); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->scaleZ, Float::get(p)); }},
        {"translateX", [](F const& f, char const* name) { return Float::set(name, f.settings_->translateX); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->translateX, Float::get(p)); }},
        {"translateY", [](F const& f, char const* name) { return Float::set(name, f.settings_->translateY); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->translateY, Float::get(p)); }},
        {"translateZ", [](F const& f, char const* name) { return Float::set(name, f.settings_->translateZ); },
         [](F& f, Parameter const& p) { f.storeComponent(f.settings_->translateZ, Float::get(p)); }},
        {"dstWidth", [](F const& f, char const* name) { return ParameterTraits<int>::set(name, f.getOutputWidth()); },
         [](F& f, Parameter const& p) { f.setOutputDim(ParameterTraits<int>::get(p), f.getOutputHeight()); }},
        {"dstHeight", [](F const& f, char const* name) { return ParameterTraits<int>::set(name, f.getOutputHeight()); },
         [](F& f, Parameter const& p) { f.setOutputDim(f.getOutputWidth(), ParameterTraits<int>::get(p)); }},
        T::entry<&F::getInterpolation, &F::setInterpolation>("interpolation"),
        T::entry<&F::getIsLegacy, &F::setIsLegacy>("isLegacy"),
        T::entry<&F::getUseInterpolation, &F::setUseInterpolation>("useInterpolation"),
    };
    return table;
}

int GLAffineTransformFilter::getParameterCount() const { return parameterTable().count(); }

void GLAffineTransformFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLAffineTransformFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLAffineTransformFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLAffineTransformFilter::storeComponent(float& stored, float value) {
    // Compared as floats, so that a NaN always counts as a change.
    if (stored == value) return;
    stored = value;
    settings_->coordinatesDirty = true;
    setDirty(true);
}

void GLAffineTransformFilter::setRotation(float x, float y, float z) {
    Settings& settings = *settings_;
    storeComponent(settings.angleX, x);
    storeComponent(settings.angleY, y);
    storeComponent(settings.angleZ, z);
}

void GLAffineTransformFilter::setTranslation(float x, float y, float z) {
    Settings& settings = *settings_;
    storeComponent(settings.translateX, x);
    storeComponent(settings.translateY, y);
    storeComponent(settings.translateZ, z);
}

void GLAffineTransformFilter::setScale(float x, float y, float z) {
    Settings& settings = *settings_;
    storeComponent(settings.scaleX, x);
    storeComponent(settings.scaleY, y);
    storeComponent(settings.scaleZ, z);
}

void GLAffineTransformFilter::setAffineTransform(float angleX, float angleY, float angleZ, float translateX,
                                                 float translateY, float translateZ, float scaleX, float scaleY,
                                                 float scaleZ) {
    setRotation(angleX, angleY, angleZ);
    setTranslation(translateX, translateY, translateZ);
    setScale(scaleX, scaleY, scaleZ);
}

void GLAffineTransformFilter::setOutputDim(int width, int height) {
    Settings& settings = *settings_;
    if (width == settings.dstWidth && height == settings.dstHeight) return;
    settings.dstWidth = width;
    settings.dstHeight = height;
    // The output size enters the mapping (the CPU filter's transform scales by input over
    // output width), so the corners follow it.
    settings.coordinatesDirty = true;
    setDirty(true);
}

void GLAffineTransformFilter::setInterpolation(InterpolationType interpolation) {
    if (interpolation == interpolation_) return;
    interpolation_ = interpolation;
    setDirty(true);
}

void GLAffineTransformFilter::setUseInterpolation(bool) { setInterpolation(InterpolationType::linear); }

void GLAffineTransformFilter::setIsLegacy(bool legacy) {
    Settings& settings = *settings_;
    if (legacy == settings.isLegacy) return;
    settings.isLegacy = legacy;
    // The next frame is drawn with the mapping the flag selects.
    settings.coordinatesDirty = true;
    setDirty(true);
}

FilterResult GLAffineTransformFilter::checkInput(Buffer const& input) {
    // An empty frame, or one of a type the pin does not take, is refused first; only a frame
    // the pin takes is refused for the context.
    if (!SingleInputSteps::acceptedByPin(input, *settings_->input, glAffinePixelTypes)) {
        return reportFailure(errc::invalidInput);
    }
    bool const es2 = getContextRef().getMajorVersion() <= 2;
    if (es2 && (input.pixelType == PixelType::u16c1 || input.pixelType == PixelType::f32c1)) {
        return reportFailure(errc::unsupportedOpenGlVersion);
    }
    if (input.width != lastInputWidth_ || input.height != lastInputHeight_) {
        lastInputWidth_ = input.width;
        lastInputHeight_ = input.height;
        settings_->coordinatesDirty = true;
        setDirty(true);
    }
    return {};
}

FilterResult GLAffineTransformFilter::checkBeforeDraw(GLBuffer const&) {
    // Only the values the mapping reads are checked: angleX, translateZ and scaleZ are stored
    // and reported, never computed with, so whatever they hold refuses no frame.
    Settings const& settings = *settings_;
    bool const finite = std::isfinite(settings.angleY) && std::isfinite(settings.angleZ) &&
                        std::isfinite(settings.translateX) && std::isfinite(settings.translateY) &&
                        std::isfinite(settings.scaleX) && std::isfinite(settings.scaleY);
    // A negative scale is a mirror; a zero scale has no inverse.
    if (!finite || settings.scaleX == 0.0f || settings.scaleY == 0.0f) {
        detail::logError(glAffineSignature, "The transform values must be finite and the scales not 0");
        return reportFailure(errc::invalidParameter);
    }
    return {};
}

FilterResult GLAffineTransformFilter::noteInput(GLBuffer const& input) {
    ResamplingRequest request;
    request.pixelType = input.pixelType;
    request.options.interpolation = interpolation_;
    request.options.border = ResamplingBorder::constant;
    request.options.es3 = getContextRef().getMajorVersion() > 2;
    request.options.floatLinearFiltering = hasFloatLinearFiltering();
    return selectProgram(request);
}

FilterResult GLAffineTransformFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    Settings const& settings = *settings_;
    if (!glAffineLength(settings.dstWidth, settings.scaleX, input.width, format.width) ||
        !glAffineLength(settings.dstHeight, settings.scaleY, input.height, format.height)) {
        detail::logError(glAffineSignature, "Invalid output size");
        return reportFailure(errc::invalidParameter);
    }
    format.pixelType = input.pixelType;
    format.colorSpace = input.colorSpace;
    return {};
}

void GLAffineTransformFilter::calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight,
                                                          float& u0, float& v0, float& u1, float& v1, float& u2,
                                                          float& v2, float& u3, float& v3) {
    Settings& settings = *settings_;
    if (settings.coordinatesDirty) {
        settings.corners = settings.angleY == 0.0f && !settings.isLegacy
                               ? matrixCorners(settings, inWidth, inHeight)
                               : cornersOfMapping(outputToInput(inWidth, inHeight, outWidth, outHeight), inWidth,
                                                  inHeight, outWidth, outHeight);
        settings.coordinatesDirty = false;
    }
    auto const& c = settings.corners;
    u0 = c[0], v0 = c[1], u1 = c[2], v1 = c[3], u2 = c[4], v2 = c[5], u3 = c[6], v3 = c[7];
}

PixelMapping GLAffineTransformFilter::outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const {
    Settings const& settings = *settings_;
    double const cx = 0.5 * inWidth;
    if (settings.angleY != 0.0f) {
        // The width squeezed by cos(angleY) about the vertical centre line: the output's
        // horizontal texture coordinate u maps to 0.5 + (u − 0.5) / cos(angleY).
        double const c = std::cos(static_cast<double>(settings.angleY) * M_PI / 180.0);
        double const sx = static_cast<double>(inWidth) / (outWidth * c);
        double const sy = static_cast<double>(inHeight) / outHeight;
        // Edge coordinates: X_in = W_in / 2 + (X_out / W_out − 0.5) × W_in / c.
        return {sx, 0.0, cx - 0.5 + sx * 0.5 - 0.5 * inWidth / c, 0.0, sy, 0.5 * sy - 0.5};
    }
    if (settings.isLegacy) return legacyOutputToInput(inWidth, inHeight, outWidth, outHeight);
    double const cy = 0.5 * inHeight;
    // As the CPU filter: C + R(−θ) · (S⁻¹ · (a · p − C) + t), θ rounded to float.
    auto const theta = static_cast<double>(static_cast<float>(static_cast<double>(settings.angleZ) * M_PI / 180.0));
    double const cosine = std::cos(theta);
    double const sine = std::sin(theta);
    double const a = static_cast<double>(inWidth) / outWidth;
    // A negative scale shows the picture of its magnitude mirrored: output pixel x takes the
    // place of pixel (output width − 1 − x), so that a mirror reads every input column once.
    // (Taken about C, the mirror would read one column beyond the input and lose the first.)
    double const sx = std::fabs(static_cast<double>(settings.scaleX));
    double const sy = std::fabs(static_cast<double>(settings.scaleY));
    double const vx = settings.translateX - cx / sx;  // the constant part of S⁻¹(a p − C) + t
    double const vy = settings.translateY - cy / sy;
    PixelMapping m{cosine * a / sx,  sine * a / sy,   cx + cosine * vx + sine * vy,
                   -sine * a / sx,   cosine * a / sy, cy - sine * vx + cosine * vy};
    if (settings.scaleX < 0.0f) {
        m[2] += m[0] * (outWidth - 1), m[5] += m[3] * (outWidth - 1);
        m[0] = -m[0], m[3] = -m[3];
    }
    if (settings.scaleY < 0.0f) {
        m[2] += m[1] * (outHeight - 1), m[5] += m[4] * (outHeight - 1);
        m[1] = -m[1], m[4] = -m[4];
    }
    return m;
}

PixelMapping GLAffineTransformFilter::legacyOutputToInput(int inWidth, int inHeight, int outWidth,
                                                          int outHeight) const {
    // The output's edge point X spans the input's rectangle: P = X · (w / output width,
    // h / output height); P maps to C + R(−θ) · (S⁻¹ · (P − C) + t) in the input's edge
    // coordinates, C the centre in whole pixels, θ in double precision. In pixel-centre
    // coordinates (x = X − 0.5 on both sides) that is input = m × (x, y, 1).
    Settings const& settings = *settings_;
    double const cx = static_cast<double>(inWidth / 2);
    double const cy = static_cast<double>(inHeight / 2);
    double const theta = static_cast<double>(settings.angleZ) * M_PI / 180.0;
    double const cosine = std::cos(theta);
    double const sine = std::sin(theta);
    double const sx = settings.scaleX;
    double const sy = settings.scaleY;
    double const ax = static_cast<double>(inWidth) / outWidth / sx;  // input pixels per output pixel, scaled
    double const ay = static_cast<double>(inHeight) / outHeight / sy;
    // S⁻¹ · (P − C) + t at the output's first pixel centre (x = y = 0).
    double const vx = (0.5 * inWidth / outWidth - cx) / sx + settings.translateX;
    double const vy = (0.5 * inHeight / outHeight - cy) / sy + settings.translateY;
    return {cosine * ax, sine * ay,   cx - 0.5 + cosine * vx + sine * vy,
            -sine * ax,  cosine * ay, cy - 0.5 - sine * vx + cosine * vy};
}

std::array<float, 4> GLAffineTransformFilter::borderColor(PixelType pixelType) const {
    bool const normalised = pixelType == PixelType::u8c3 || pixelType == PixelType::u8c4;
    float const chroma = normalised ? 128.0f / 255.0f : 128.0f;
    return {0.0f, chroma, chroma, 0.0f};
}

float GLAffineTransformFilter::positionSteps() const {
    return interpolation_ == InterpolationType::nearest ? 1.0f : 32.0f;
}

FilterResult GLAffineTransformFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, GLRunSteps(*this, settings_->previousFrame, *settings_->output)
                                      .readsAlongPin(*settings_->input, glAffinePixelTypes)
                                      .checksInput<&GLAffineTransformFilter::checkInput>()
                                      .notes<&GLAffineTransformFilter::noteInput>()
                                      .checksBeforeDraw<&GLAffineTransformFilter::checkBeforeDraw>()
                                      .outputs<&GLAffineTransformFilter::outputFormat>()
                                      .preparesBeforeInit<&GLAffineTransformFilter::prepareSampling>());
}

}  // namespace quarn::filterChain
