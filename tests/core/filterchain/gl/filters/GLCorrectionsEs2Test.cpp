// The sensor corrections and endpoints on an ES 2 context, in a child process where Mesa makes
// ES 2.0 contexts only: the sink (ES 1.00 programs) and the transfer filter work; the filters
// that need integer or float textures refuse with errc 18 (the gain control, whose input has
// no GL form there, with errc 2).

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLAgcFilter.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLLensCorrectionFilter.h"
#include "core/filterchain/gl/filters/GLPBOFilter.h"
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"
#include "core/filterchain/gl/filters/GLSinkFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "tests/support/FrameFeeder.h"
#include "core/filterchain/Parameter.h"
#include "tests/support/GLPBOFilterHostAccess.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

using test::glBufferOf;
using test::readBack;

[[noreturn]] void failCorrectionsEs2(std::string const& what) {
    std::fprintf(stderr, "ES 2 check failed: %s\n", what.c_str());
    std::exit(1);
}

void expectCorrectionsEs2(bool condition, char const* what) {
    if (!condition) failCorrectionsEs2(what);
}

// Whether a build of the filter's program on an ES 2 context ran the base's set-up first: the
// base clears the clear colour to transparent black before anything else.
bool buildRanTheBaseSetUp(GLFilter& filter, std::shared_ptr<GLContext> const& context) {
    bool built = false;
    return test::buildRunsTheBaseSetUp(filter, context, built) && !built;  // nothing builds on ES 2
}

bool correctionsEs2Same(cv::Mat const& a, cv::Mat const& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

CPUBuffer correctionsEs2Host(cv::Mat const& image) {
    CPUBuffer buffer;
    buffer.assign(CPUBuffer(CPUBufferView(image)));
    buffer.updateTimeStamp();
    return buffer;
}

// Below ES 3 the GL buffers hold no u16c1 or f32c1 image, so the gain control has no IR image
// to read back: a host image it would have to upload is refused cleanly.
void checkGainControlOnEs2(std::shared_ptr<GLContext> const& context) {
    auto format = formats::FormatFactory::instance().createDefault();
    expectCorrectionsEs2(format && !format->loadNOP(Size{32, 24}, {}), "gain control: format");
    GLAgcFilter agc;
    agc.setGLContext(context);
    test::FrameFeeder feeder;
    FakeSinkFilter lut;
    expectCorrectionsEs2(feeder.output().connect(*agc.getInputFramePin()) &&
                             agc.getOutputLutPin()->connect(*lut.getInputPin()),
                         "gain control: connections");
    CPUBuffer const counts = correctionsEs2Host(cv::Mat(24, 32, CV_16UC1, cv::Scalar(20000)));
    expectCorrectionsEs2(isSuccess(feeder.output().deliver(*format->getFrame())), "gain control: frame");
    expectCorrectionsEs2(agc.getInputPin()->receive(counts).code == make_error_code(errc::invalidInput),
                         "gain control: errc 2");
    expectCorrectionsEs2(lut.getData() == nullptr && lut.getInlineData() == nullptr, "gain control: no table");
}

void checkSinkOnEs2(std::shared_ptr<GLContext> const& context) {
    test::CurrentContext const current(*context);
    GLBuffer screen(context);
    expectCorrectionsEs2(screen.createRenderBuffer(16, 12), "sink: screen");
    GLSinkFilter sink;
    sink.setGLContext(context);
    sink.setScreenFBO(static_cast<int>(screen.getFramebufferHandle()));
    sink.setInterpolation(InterpolationType::nearest);
    cv::Mat image(12, 16, CV_8UC4);
    cv::randu(image, 0, 256);
    image.forEach<cv::Vec4b>([](cv::Vec4b& pixel, int const*) { pixel[3] = 255; });
    auto input = glBufferOf(image, context);
    screen.bindRenderbuffer();
    expectCorrectionsEs2(isSuccess(sink.getInputPin()->receive(*input)), "sink: run");
    cv::Mat flipped;
    cv::flip(image, flipped, 0);
    expectCorrectionsEs2(correctionsEs2Same(readBack(screen), flipped), "sink: picture");

    // Three channels through the ES 1.00 three-channel programs (gl_FragColor.xyz): the colours
    // are the image's; the bicubic one compiles and draws too.
    cv::Mat rgb(12, 16, CV_8UC3);
    cv::randu(rgb, 0, 256);
    auto rgbInput = glBufferOf(rgb, context);
    screen.bindRenderbuffer();
    expectCorrectionsEs2(isSuccess(sink.getInputPin()->receive(*rgbInput)), "sink: three channels");
    std::vector<cv::Mat> planes;
    cv::split(readBack(screen), planes);
    planes.resize(3);
    cv::Mat shown;
    cv::merge(planes, shown);
    cv::Mat rgbFlipped;
    cv::flip(rgb, rgbFlipped, 0);
    expectCorrectionsEs2(correctionsEs2Same(shown, rgbFlipped), "sink: three-channel picture");
    sink.setInterpolation(InterpolationType::cubic);
    screen.bindRenderbuffer();
    expectCorrectionsEs2(isSuccess(sink.getInputPin()->receive(*rgbInput)), "sink: three-channel bicubic");
}

void checkTransferOnEs2(std::shared_ptr<GLContext> const& context) {
    GLPBOFilter filter;
    FakeSinkFilter output(DeviceType::cpu);
    expectCorrectionsEs2(static_cast<OutputPin*>(filter.getPin("output"))->connect(*output.getInputPin()), "transfer: connection");
    filter.setParameter(Parameter("isUploading", false));
    cv::Mat image(10, 14, CV_8UC4);
    cv::randu(image, 0, 256);
    auto input = glBufferOf(image, context);
    expectCorrectionsEs2(isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(*input)), "transfer: run");
    expectCorrectionsEs2(GLPBOFilterHostAccess::hostBuffer(filter) != nullptr &&
                             correctionsEs2Same(readBack(*GLPBOFilterHostAccess::hostBuffer(filter)), image),
                         "transfer: pixels");
}

void checkRefusalsOnEs2(std::shared_ptr<GLContext> const& context) {
    CPUBuffer const counts = correctionsEs2Host(cv::Mat(8, 8, CV_16UC1, cv::Scalar(100)));
    CPUBuffer const floats = correctionsEs2Host(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1.5)));
    auto const unsupported = make_error_code(errc::unsupportedOpenGlVersion);

    GLLensCorrectionFilter lens;
    lens.setGLContext(context);
    expectCorrectionsEs2(lens.getInputPin()->receive(counts).code == unsupported, "lens correction: errc 18");

    GLDeadPixelMapFilter map;
    map.setGLContext(context);
    expectCorrectionsEs2(static_cast<InputPin*>(map.getPin("input"))->receive(counts).code == unsupported, "dead-pixel map: errc 18");
    // The version is refused before the object is looked at.
    Object notABuffer;
    notABuffer.updateTimeStamp();
    expectCorrectionsEs2(static_cast<InputPin*>(map.getPin("input"))->receive(notABuffer).code == unsupported,
                         "dead-pixel map: errc 18 for an object that is no buffer");

    GLReplaceDeadPixelsFilter replace;
    replace.setGLContext(context);
    expectCorrectionsEs2(static_cast<InputPin*>(replace.getPin("input IR"))->receive(counts).code == unsupported, "replacement: errc 18");

    GLDCTFilter dct;
    dct.setGLContext(context);
    expectCorrectionsEs2(static_cast<InputPin*>(dct.getPin("input"))->receive(floats).code == unsupported, "DCT: errc 18");
    expectCorrectionsEs2(static_cast<InputPin*>(dct.getPin("input"))->receive(counts).code == make_error_code(errc::invalidInput),
                         "DCT: errc 2 before the version");
    GLDCTFilter building;
    building.setGLContext(context);
    expectCorrectionsEs2(buildRanTheBaseSetUp(building, context), "DCT: the base set-up before the version");

    // The lens correction, the map and the replacement compile their ES 3.00 programs after the
    // base's set-up on any context (Mesa's ES 2 contexts build them); their frames are refused
    // for the version before the programs are used.
    GLLensCorrectionFilter lensBuilt;
    GLDeadPixelMapFilter mapBuilt;
    GLReplaceDeadPixelsFilter replaceBuilt;
    for (GLFilter* filter : {static_cast<GLFilter*>(&lensBuilt), static_cast<GLFilter*>(&mapBuilt),
                             static_cast<GLFilter*>(&replaceBuilt)}) {
        filter->setGLContext(context);
        bool built = false;
        expectCorrectionsEs2(test::buildRunsTheBaseSetUp(*filter, context, built) && built,
                             "lens correction, map or replacement: the base set-up, then the program");
    }
}

void checkCorrectionsOnEs2() {
    ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 1);
    auto const context = GLContextFactory::instance().create();
    if (!context || context->getMajorVersion() != 2) failCorrectionsEs2("no ES 2 context");
    checkGainControlOnEs2(context);
    checkSinkOnEs2(context);
    checkTransferOnEs2(context);
    checkRefusalsOnEs2(context);
    std::exit(0);
}

TEST(GLCorrectionsDeathTest, OpenGlEs2RunsSinkAndTransfersAndRefusesTheIntegerFilters) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkCorrectionsOnEs2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn::filterChain
