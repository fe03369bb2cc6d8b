/*
 * Picks a resampling program for each request, builds it when it differs from the one in use, and
 * feeds it the pixel mapping from output to input. selectProgram records the choice and may ask
 * for a rebuild; init then compiles it and looks up its uniforms. prepareSampling stores the input
 * size that setOpenGLParameters later writes, so it has to run first.
 */
#include "core/filterchain/gl/filters/GLResamplingFilter.h"

#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain {

GLResamplingFilter::GLResamplingFilter() = default;
GLResamplingFilter::~GLResamplingFilter() = default;

bool GLResamplingFilter::compileShaders() { return compileShadersInContext(); }

bool GLResamplingFilter::init() {
    try {
        if (wanted_.fragment == nullptr) return true;  // nothing chosen before the first frame
        // The base's init reads the context's float filtering, which the choice may follow.
        GLFilter::init();
        // Refreshed here because the request may hold a value from before the context was known;
        // the choice below can therefore replace wanted_.
        request_.floatLinearFiltering = hasFloatLinearFiltering();
        if (!chooseResampling(request_, wanted_)) return false;
        if (!initWithProgram(wanted_.vertex, wanted_.fragment)) return false;
        // Recorded only once the build succeeds: after a failed switch built_ still differs from
        // wanted_, so the next selectProgram asks for init again.
        built_ = wanted_;
        uniforms_.locate(*this);
        return true;
    } catch (...) {
        return false;
    }
}

FilterResult GLResamplingFilter::selectProgram(ResamplingRequest const& request) {
    ResamplingProgram program;
    // Chosen into a local, so a refused request leaves request_ and wanted_ as they were.
    if (!chooseResampling(request, program)) {
        logUnsupportedInterpolation("GLResamplingFilter::selectProgram", request.interpolation);
        return reportFailure(errc::invalidParameter);
    }
    request_ = request;
    wanted_ = program;
    if (wanted_ != built_) setReinitialize(true);
    return {};
}

void GLResamplingFilter::prepareSampling(GLBuffer& input) {
    inputWidth_ = input.width;
    inputHeight_ = input.height;
    // Integer textures keep nearest filtering.
    if (input.pixelType != PixelType::u16c1) input.getRenderProperties()->setUseInterpolation(wanted_.linearFiltering);
}

void GLResamplingFilter::setOpenGLParameters() {
    auto const& output = getOutputBuffer();
    uniforms_.write(inputWidth_, inputHeight_, request_.border, borderColor(request_.pixelType), positionSteps(),
                    outputToInput(inputWidth_, inputHeight_, output.width, output.height));
}

void GLResamplingFilter::calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight,
                                                     float& u0, float& v0, float& u1, float& v1, float& u2,
                                                     float& v2, float& u3, float& v3) {
    // The same mapping goes to the uniforms, so corners and shader positions agree for equal
    // sizes.
    auto const c = cornersOfMapping(outputToInput(inWidth, inHeight, outWidth, outHeight), inWidth, inHeight,
                                    outWidth, outHeight);
    u0 = c[0], v0 = c[1], u1 = c[2], v1 = c[3], u2 = c[4], v2 = c[5], u3 = c[6], v3 = c[7];
}

std::array<float, 4> GLResamplingFilter::borderColor(PixelType) const { return {0.0f, 0.0f, 0.0f, 0.0f}; }

float GLResamplingFilter::positionSteps() const { return 0.0f; }

}  // namespace quarn::filterChain
