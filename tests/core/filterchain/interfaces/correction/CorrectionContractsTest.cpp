// The correction and denoising interfaces against their contract tables, through device
// doubles that the filter factory creates for gpuCuda.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/interfaces/denoise/TemporalRowColumnNoiseSuppressionFilter.h"
#include "core/filterchain/interfaces/superresolution/IbpFilter.h"
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"
#include "tests/core/filterchain/interfaces/CorrectionDoubles.h"
#include "tests/support/InterfaceContract.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The fields of the super-resolution interface, in the order it declares them: the ring
// bookkeeping and the signal range among the settings.
struct VideoSuperresolutionFilterLayout {
    // The order of this list is the expectation itself: KeepsItsFieldsInTheirOrder passes it to
    // inDeclaredOrder. A field that is moved in the class has to move here too, and a new one
    // belongs at its declared place.
    static std::vector<quarn::test::MemberPlace> fields(VideoSuperresolutionFilter const& f) {
        using quarn::test::memberPlace;
        return {memberPlace("initialized", f.initialized),
                memberPlace("lastFrameSize", f.lastFrameSize),
                memberPlace("frameCount", f.frameCount),
                memberPlace("maxFrames", f.maxFrames_),
                memberPlace("writeIndex", f.writeIndex),
                memberPlace("stepSize", f.stepSize_),
                memberPlace("signalMax", f.signalMax),
                memberPlace("signalMin", f.signalMin),
                memberPlace("useDeblurring", f.useDeblurring_),
                memberPlace("scaleFactor", f.scaleFactor_),
                memberPlace("searchWinSize", f.searchWinSize_),
                memberPlace("searchWinFactor", f.searchWinFactor_),
                memberPlace("fullComplexity", f.fullComplexity_),
                memberPlace("extraSharp", f.extraSharp_),
                memberPlace("latency", f.latency_),
                memberPlace("input pin", f.input_),
                memberPlace("output pin", f.output_),
                memberPlace("src previous frame", f.srcPreviousFrame_)};
    }
};

namespace {

using test::enumValue;
using test::input;
using test::inputPassingTo;
using test::InterfaceContract;
using test::InterfaceDouble;
using test::kCorrectionDevice;
using test::kIrPixelTypes;
using test::output;
using test::ParameterContract;
using test::registerInterfaceDouble;
using test::WhileInactive;

// The parameter value of a float table: its bytes.
ParameterValue correctionFloatBlob(float const* values, std::size_t count) {
    // Viewing floats through a char pointer is allowed by the language, and the vector copies the
    // bytes, so the table need not outlive the call. With 4-byte floats, the 64 entries used below
    // become 256 bytes.
    auto const* bytes = reinterpret_cast<char const*>(values);
    return ParameterValue(std::vector<char>(bytes, bytes + count * sizeof(float)));
}

// The contract without the parameters whose setters follow their own rule.
InterfaceContract correctionContractWithout(InterfaceContract contract, std::vector<std::string> const& names) {
    // The contract was taken by value, so removing entries leaves the caller's full contract
    // intact for its other checks.
    auto& parameters = contract.parameters;
    for (auto const& name : names) {
        // remove_if only moves the kept entries to the front; erase then cuts off the rest. A name
        // that matches no parameter removes nothing, so a misspelt name goes unnoticed here and
        // the parameter stays in the contract.
        parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                        [&](ParameterContract const& p) { return p.name == name; }),
                         parameters.end());
    }
    return contract;
}

// Each entry holds the name, the default and a second value to write. The list is shared by the
// map filter and the removal filter that contains one, so both are held to the same defaults. The
// second values 0 and -1 are deliberate edge values: the removal test expects them back exactly as
// written.
std::vector<ParameterContract> const& deadPixelMapParameters() {
    static std::vector<ParameterContract> const parameters{
        {"highDamping", 6, 7},
        {"mediumDamping", 19, 18},
        {"lowDamping", 26, 27},
        {"noDetectionDamping", 24, 0},
        {"dpkSpatialLowThreshold", 20, 10},
        {"dpkSpatialMediumThreshold", 40, 50},
        {"dpkSpatialHighThreshold", 200, -1},
    };
    return parameters;
}

// The casts keep 205 and 206 as unsigned char; plain literals would be int and give the parameter
// value another type. The second replacement type is written by its number, 1.
std::vector<ParameterContract> const& replaceDeadPixelsParameters() {
    static std::vector<ParameterContract> const parameters{
        {"replaceType", enumValue(PixelReplacementType::average), enumValue(static_cast<PixelReplacementType>(1))},
        {"deadPixelValue", static_cast<unsigned char>(205), static_cast<unsigned char>(206)},
    };
    return parameters;
}

// While inactive the two inputs behave differently: an IR frame is passed to the output, whereas a
// dead pixel map is dropped. The output is declared as u16c1 alone, although the IR input takes
// all of kIrPixelTypes.
TEST(ReplaceDeadPixelsFilterInterface, MeetsItsContract) {
    test::registerDeadPixelDoubles();
    test::checkInterfaceContract<ReplaceDeadPixelsFilter>({
        "ReplaceDeadPixelsFilter",
        "A filter that replace dead pixels",
        {inputPassingTo("input IR", "output", kCorrectionDevice, kIrPixelTypes),
         input("input DeadPixelMap", WhileInactive::dropped, kCorrectionDevice, PixelType::u8c1),
         output("output", kCorrectionDevice, PixelType::u16c1)},
        replaceDeadPixelsParameters(),
    });
}

TEST(DeadPixelMapFilterInterface, MeetsItsContractWithoutForwarding) {
    test::registerDeadPixelDoubles();
    test::checkInterfaceContract<DeadPixelMapFilter>({
        "DeadPixelMapFilter",
        "This filter creates a dead pixel map using Temporal Dynamic Pixel Kill (DPK)",
        {input("input", WhileInactive::update, kCorrectionDevice, kIrPixelTypes),
         output("output", kCorrectionDevice, PixelType::u8c1)},
        deadPixelMapParameters(),
    });
}

// The checks are called one by one instead of through checkInterfaceContract because this filter
// offers its parameters by name only; access by index throws, as tested further down.
TEST(DeadPixelRemovalFilterInterface, MeetsItsContractWithTheInnerFiltersParametersByName) {
    test::registerDeadPixelDoubles();
    InterfaceContract contract{
        "DeadPixelRemovalFilter",
        "This filter creates a dead pixel map using Temporal Dynamic Pixel Kill (DPK)",
        {inputPassingTo("input", "output", kCorrectionDevice, kIrPixelTypes),
         output("output", kCorrectionDevice, kIrPixelTypes)},
        deadPixelMapParameters(),
    };
    // Adds the two replacement parameters after the seven of the map, giving the nine that
    // getParameterCount must report and that the loop below reads and writes.
    for (auto const& parameter : replaceDeadPixelsParameters()) contract.parameters.push_back(parameter);
    auto const make = test::fromFilterFactory<DeadPixelRemovalFilter>();
    test::checkIdentityAndPins<DeadPixelRemovalFilter>(contract, make);
    test::checkWhileInactive<DeadPixelRemovalFilter>(contract, make);

    auto filter = make();
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->getParameterCount(), 7 + 2);
    for (auto const& parameter : contract.parameters) {
        SCOPED_TRACE(parameter.name);
        test::contract::expectParameterValue(filter->getParameter(parameter.name.c_str()), parameter.name,
                                             parameter.defaultValue);
        // The default is read before and the new value after the write, so a setter that ignores
        // its input is caught for each of the nine names.
        filter->setParameter(Parameter::fromVariant(parameter.name, parameter.otherValue));
        test::contract::expectParameterValue(filter->getParameter(parameter.name.c_str()), parameter.name,
                                             parameter.otherValue);
    }
    // The writes reached the inner filters themselves.
    auto const* map = dynamic_cast<DeadPixelMapFilter const*>(filter->getDeadPixelMapFilter());
    auto const* replace = dynamic_cast<ReplaceDeadPixelsFilter const*>(filter->getReplaceDeadPixelsFilter());
    ASSERT_NE(map, nullptr);
    ASSERT_NE(replace, nullptr);
    // One value for each inner filter: 27 is the second value of lowDamping and 206 that of
    // deadPixelValue, both written by the loop above.
    EXPECT_EQ(map->getLowDamping(), 27);
    EXPECT_EQ(replace->getDeadPixelValue(), 206);

    // Both ends of the valid range, 0 and 8 for nine parameters, fail in the same way as the
    // invalid -1: the index is not looked at.
    for (int index : {0, 8, -1}) {
        SCOPED_TRACE(index);
        Parameter parameter;
        try {
            filter->getParameter(index, parameter);
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& error) {
            // The text has to be compared as well, because std::invalid_argument derives from
            // std::logic_error and would land in this handler too.
            EXPECT_STREQ(error.what(), "Not implemented");
        }
    }
    try {
        // lcfWidth is a parameter of the lens correction filter, so it serves as a name that
        // neither inner filter knows. The message must repeat the rejected name.
        filter->setParameter(Parameter("lcfWidth", 3));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "Unsupported parameter name: lcfWidth");
    }
    EXPECT_THROW((void)filter->getParameter("lcfWidth"), std::invalid_argument);
}

TEST(LensCorrectionFilterInterface, MeetsItsContractWithItsOwnPinsAndTable) {
    registerInterfaceDouble<LensCorrectionFilter>([]() -> Filter* { return new test::LensCorrectionDouble(); });
    // Lists three parameters, while the filter reports four. That is why the parameters are
    // compared in a loop of their own below and not through checkParameters.
    InterfaceContract const contract{
        "LensCorrectionFilter",
        "A filter that applies a lens correction map on the IR data",
        {inputPassingTo("input", "output", kCorrectionDevice, PixelType::u16c1),
         output("output", kCorrectionDevice, PixelType::u16c1)},
        {{"lcfWidth", 0, 160}, {"lcfHeight", 0, 120}, {"nbrFractionBits", static_cast<unsigned char>(0),
                                                        static_cast<unsigned char>(13)}},
    };
    auto const make = test::fromFilterFactory<LensCorrectionFilter>();
    test::checkIdentityAndPins<LensCorrectionFilter>(contract, make);
    test::checkWhileInactive<LensCorrectionFilter>(contract, make);
    test::checkSetterRule<LensCorrectionFilter>(contract, make);

    auto filter = make();
    ASSERT_EQ(filter->getParameterCount(), 4);
    // Covers indices 0 to 2, so the contract must list its parameters in the filter's index order.
    // Reading by index and by name must give the same default, for example 0 for lcfWidth; the
    // fourth parameter is only counted.
    for (int index = 0; index < 3; ++index) {
        ParameterContract const& expected = contract.parameters[static_cast<std::size_t>(index)];
        SCOPED_TRACE(expected.name);
        test::contract::expectParameterValue(filter->getParameter(index), expected.name, expected.defaultValue);
        test::contract::expectParameterValue(filter->getParameter(expected.name.c_str()), expected.name,
                                             expected.defaultValue);
    }
}

TEST(IbpFilterInterface, MeetsItsContract) {
    registerInterfaceDouble<IbpFilter>(
        []() -> Filter* { return new InterfaceDouble<IbpFilter>(kCorrectionDevice, kIrPixelTypes); });
    // No parameter needs special treatment, so one call covers the whole contract. The literal
    // types matter: 1.0f and 2 stand for a float and an int parameter. Entries without a setter
    // rule, such as use5x5Kernel, rely on the default of ParameterContract.
    test::checkInterfaceContract<IbpFilter>({
        "IbpFilter",
        "A filter that runs an iterative backprojection (IBP) on the input image",
        {inputPassingTo("input", "output", kCorrectionDevice, kIrPixelTypes),
         output("output", kCorrectionDevice, kIrPixelTypes)},
        {{"scaleFactor", 1.0f, 2.0f, test::SetterRule::marksDirty, true},
         {"numIterations", 2, 3, test::SetterRule::marksDirty, true},
         {"use5x5Kernel", false, true},
         {"kernelType", enumValue(IbpKernelType::kernel7x7), enumValue(IbpKernelType::kernel5x5Prolt)},
         {"trySeparableKernel", false, true, test::SetterRule::marksDirty, true}},
    });
}

TEST(VBM4DDenoiseFilterInterface, MeetsItsContract) {
    registerInterfaceDouble<VBM4DDenoiseFilter>(
        []() -> Filter* { return new InterfaceDouble<VBM4DDenoiseFilter>(kCorrectionDevice, kIrPixelTypes); });
    // Short name for the rule of the settings whose change must mark the filter dirty, which keeps
    // the table below readable.
    auto const resets = test::SetterRule::marksDirty;
    // The default spectra differ: psdRnd and psdFpn start as empty byte tables, psdRow and psdCol
    // as the bytes of 64 floats from the built-in line tables. All four have an empty second value
    // and are taken out again before the setter rule is checked.
    InterfaceContract const contract{
        "VBM4DDenoiseFilter",
        "A filter that performs denoising on noisy video input",
        {inputPassingTo("input", "output", kCorrectionDevice, kIrPixelTypes),
         output("output", kCorrectionDevice, kIrPixelTypes)},
        {{"stepSize", 3, 4},
         {"lambdaFactor", 1.0f, 2.5f},
         {"sigmaRnd", 14.593f, 10.0f},
         {"sigmaFpn", 11.3559f, 9.0f},
         {"maxFrames", 8, 4, resets, true},
         {"enableSBNUC", true, false, resets, true},
         {"psdRnd", ParameterValue(std::vector<char>{}), {}},
         {"psdFpn", ParameterValue(std::vector<char>{}), {}},
         {"latency", 2, 0, resets, true},
         {"useNoiseEstimation", true, false, resets, true},
         {"rowColDenoiseType", enumValue(VBM4DDenoiseFilter::RowColumnDenoiseType::rowAndColumn),
          enumValue(VBM4DDenoiseFilter::RowColumnDenoiseType::row)},
         {"sigmaRow", 12.0f, 6.0f},
         {"sigmaCol", 12.0f, 8.0f},
         {"nucDampingFactor", 0.85f, 0.5f},
         {"psdRow", correctionFloatBlob(psdLineRow, 64), {}},
         {"psdCol", correctionFloatBlob(psdLineCol, 64), {}},
         {"doFullSearch", false, true, resets, true}},
    };
    auto const make = test::fromFilterFactory<VBM4DDenoiseFilter>();
    test::checkIdentityAndPins<VBM4DDenoiseFilter>(contract, make);
    test::checkWhileInactive<VBM4DDenoiseFilter>(contract, make);
    // Uses the full contract, spectra included; only the setter rule check needs the reduced one.
    test::checkParameters<VBM4DDenoiseFilter>(contract, make);
    // The noise spectra reset even for an equal table (tested with the filter itself).
    auto const withoutSpectra = correctionContractWithout(contract, {"psdRnd", "psdFpn", "psdRow", "psdCol"});
    test::checkSetterRule<VBM4DDenoiseFilter>(withoutSpectra, make);
}

TEST(TemporalRowColumnNoiseSuppressionFilterInterface, MeetsItsContract) {
    registerInterfaceDouble<TemporalRowColumnNoiseSuppressionFilter>([]() -> Filter* {
        return new InterfaceDouble<TemporalRowColumnNoiseSuppressionFilter>(kCorrectionDevice, kIrPixelTypes);
    });
    // Of the six parameters only psdScaleFactor is listed as marking the filter dirty. The two
    // spectra default to the first 64 floats of the 320 tables, compared byte for byte.
    InterfaceContract const contract{
        "TemporalRowColumnNoiseSuppressionFilter",
        "A filter that calculates row and column sums of the image",
        {inputPassingTo("input", "output", kCorrectionDevice, kIrPixelTypes),
         output("output", kCorrectionDevice, kIrPixelTypes)},
        {{"psdScaleFactor", 2.5f, 1.0f, test::SetterRule::marksDirty, true},
         {"psdCol", correctionFloatBlob(psdDunvarCol320, 64), {}},
         {"psdRow", correctionFloatBlob(psdDunvarRow320, 64), {}},
         {"generatePSDs", false, true},
         {"noFramesToCollect", 8, 16},
         {"useDefaultPsd", false, true}},
    };
    auto const make = test::fromFilterFactory<TemporalRowColumnNoiseSuppressionFilter>();
    test::checkIdentityAndPins<TemporalRowColumnNoiseSuppressionFilter>(contract, make);
    test::checkWhileInactive<TemporalRowColumnNoiseSuppressionFilter>(contract, make);
    test::checkParameters<TemporalRowColumnNoiseSuppressionFilter>(contract, make);
    // Both spectra have an empty second value here too, so they are left out of the setter check
    // as in the VBM4D test.
    auto const withoutSpectra = correctionContractWithout(contract, {"psdCol", "psdRow"});
    test::checkSetterRule<TemporalRowColumnNoiseSuppressionFilter>(withoutSpectra, make);
}

// Used both to build the double and to describe its input pin, so the two cannot drift apart. At
// namespace scope it can be used in the registration lambda without a capture.
EnumFlags<PixelType> const trilateralInputTypes{PixelType::f32c1, PixelType::u8c1, PixelType::u16c1};

TEST(TrilateralFilterInterface, MeetsItsContractWithAnIrOutput) {
    registerInterfaceDouble<TrilateralFilter>([]() -> Filter* {
        return new InterfaceDouble<TrilateralFilter>(kCorrectionDevice, trilateralInputTypes);
    });
    auto const resets = test::SetterRule::marksDirty;
    // Three input types are accepted, but the output is listed as u16c1 only. Four settings, from
    // normalizeImage to useIterative and trilateralMode, mark the filter dirty; the numeric ones
    // such as alpha and numIterations do not carry that rule.
    test::checkInterfaceContract<TrilateralFilter>({
        "TrilateralFilter",
        "A trilateral up-sample filter",
        {inputPassingTo("input", "output", kCorrectionDevice, trilateralInputTypes),
         output("output", kCorrectionDevice, PixelType::u16c1)},
        {{"bestQuality", true, false},
         {"alpha", 0.6f, 0.8f},
         {"beta", 10.0f, 5.0f},
         {"scaleFactor", 1.0f, 2.0f},
         {"dynamicRange", 5000.0f, 4000.0f},
         {"normalizeImage", false, true, resets, true},
         {"useBilinear", false, true, resets, true},
         {"useIterative", false, true, resets, true},
         {"numIterations", 2, 3},
         {"trilateralMode", enumValue(TrilateralFilter::TrilateralMode::trilateral),
          enumValue(TrilateralFilter::TrilateralMode::iterative), resets, true}},
    });
}

TEST(VideoSuperresolutionFilterInterface, MeetsItsContractWithEveryChangeResetting) {
    registerInterfaceDouble<VideoSuperresolutionFilter>([]() -> Filter* {
        return new InterfaceDouble<VideoSuperresolutionFilter>(kCorrectionDevice, kIrPixelTypes);
    });
    auto const resets = test::SetterRule::marksDirty;
    // All nine entries carry the reset rule. A new parameter of this filter needs it as well if
    // the promise in the test's name is to hold.
    test::checkInterfaceContract<VideoSuperresolutionFilter>({
        "VideoSuperresolutionFilter",
        "A filter that performs denoising on noisy video input",
        {inputPassingTo("input", "output", kCorrectionDevice, kIrPixelTypes),
         output("output", kCorrectionDevice, kIrPixelTypes)},
        {{"maxFrames", 4, 2, resets, true},
         {"stepSize", 4, 8, resets, true},
         {"useDeblurring", true, false, resets, true},
         {"scaleFactor", 3.0f, 2.0f, resets, true},
         {"searchWinSize", 15.0f, 9.0f, resets, true},
         {"searchWinFactor", 10.0f, 5.0f, resets, true},
         {"fullComplexity", false, true, resets, true},
         {"extraSharp", false, true, resets, true},
         {"latency", 0, 3, resets, true}},
    });
}

TEST(VideoSuperresolutionFilterInterface, KeepsItsFieldsInTheirOrder) {
    // Built directly instead of through the factory, because only the places of the fields inside
    // one object matter here and no frame is sent.
    InterfaceDouble<VideoSuperresolutionFilter> const filter(kCorrectionDevice, kIrPixelTypes);
    EXPECT_TRUE(quarn::test::inDeclaredOrder(VideoSuperresolutionFilterLayout::fields(filter)));
}

}  // namespace
}  // namespace quarn::filterChain
