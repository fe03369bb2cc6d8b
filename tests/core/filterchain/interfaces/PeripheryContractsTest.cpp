// The interfaces of the smoothing, gas, high-sensitivity, detection, arithmetic, threshold,
// histogram, reduction, crop, sum, shading, demixing and display filters against their
// contract tables, through device doubles that the filter factory creates as "CUDA" + the
// interface name.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/interfaces/colour/ClaheFilter.h"
#include "core/filterchain/interfaces/correction/DemixingFilter.h"
#include "core/filterchain/interfaces/detection/AiEngineFilter.h"
#include "core/filterchain/interfaces/detection/AiFaceDetectionFilter.h"
#include "core/filterchain/interfaces/detection/AiGasDetectionFilter.h"
#include "core/filterchain/interfaces/fusion/ColorNightVisionFusionFilter.h"
#include "core/filterchain/interfaces/geometry/CropFilter.h"
#include "core/filterchain/interfaces/temporal/GasColorizationFilter.h"
#include "core/filterchain/interfaces/temporal/GasDetectionDifferenceFilter.h"
#include "core/filterchain/interfaces/temporal/GasDetectionFilter.h"
#include "core/filterchain/interfaces/temporal/HighSensitivityModeEnhancedFilter.h"
#include "core/filterchain/interfaces/temporal/HighSensitivityModeFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticConstantFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"
#include "core/filterchain/interfaces/utility/CumulativeSumFilter.h"
#include "core/filterchain/interfaces/utility/DisplayFilter.h"
#include "core/filterchain/interfaces/utility/GaussFilter.h"
#include "core/filterchain/interfaces/utility/GuidedFilter.h"
#include "core/filterchain/interfaces/utility/HistogramFilter.h"
#include "core/filterchain/interfaces/utility/LfsrFilter.h"
#include "core/filterchain/interfaces/utility/ReductionFilter.h"
#include "core/filterchain/interfaces/utility/RowColSumFilter.h"
#include "core/filterchain/interfaces/utility/SeparableFilter.h"
#include "core/filterchain/interfaces/utility/ThresholdFilter.h"
#include "tests/support/InterfaceContract.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::filterChain {
namespace {

// Compares filter interfaces, seen through device doubles, with literal contract tables. A table
// gives the filter's name, its description, its pins and one row per parameter: the value a new
// filter holds, a second value to set and, where needed, a setter rule and a reset flag. Each test
// registers its double first, because the contract check fetches its filters from the factory.
// Many tests share the device, pixel types and pin lists declared at the top; the others spell out
// pins that drop, forward or type their buffers differently. The last test fixes the order of
// DisplayFilter's virtual functions.
constexpr auto peripheryCuda = DeviceType::gpuCuda;
// This one set is both the constructor argument of the doubles and the expected value of their
// pins, so a change here moves both sides together. Pins whose types an interface fixes for
// itself, such as the f32c1 outputs of GuidedFilter, are spelled out in their own table.
EnumFlags<PixelType> const peripheryPixels{PixelType::u16c1, PixelType::f32c1};

// Registers the double of Interface, built for gpuCuda and peripheryPixels.
template <typename Interface>
void registerPeripheryDouble() {
    // The lambda needs no captures, since both constants have static storage duration, and it
    // builds a new double on each call. An interface that needs other constructor arguments or
    // extra overrides, as HistogramFilter and DisplayFilter do, registers a lambda of its own
    // instead.
    test::registerInterfaceDouble<Interface>(
        []() -> Filter* { return new test::InterfaceDouble<Interface>(peripheryCuda, peripheryPixels); });
}

// The pins of a one-input interface whose input passes on while the filter is inactive.
std::vector<test::PinContract> passingPins() {
    // The second argument has to match the name of an output pin in the same list, here "output".
    // Renaming one without the other would leave the forwarding target without a pin.
    return {test::inputPassingTo("input", "output", peripheryCuda, peripheryPixels),
            test::output("output", peripheryCuda, peripheryPixels)};
}

// The pins of the detection interfaces: no forwarding, and metadata on the CPU out.
std::vector<test::PinContract> detectionPins() {
    // The output carries aiMetadata and no image, hence its empty pixel type set, and it sits on
    // the CPU while the input is on gpuCuda. An input buffer could therefore not stand in for the
    // output.
    return {test::input("input", test::WhileInactive::update, peripheryCuda, peripheryPixels),
            test::output("output", DeviceType::cpu, {}, DataType::aiMetadata)};
}

// The bytes come in by value and are moved on, so a temporary vector is not copied. Without an
// argument the result is a blob of length zero, which the separable filter's table uses for
// kernels that have not been set.
ParameterValue blobValue(std::vector<char> bytes = {}) { return ParameterValue(std::move(bytes)); }

// A display on gpuCuda whose device operations do nothing.
class PeripheryDisplayDouble : public test::InterfaceDouble<DisplayFilter> {
public:
    // Passes the device alone and no pixel types, in line with the empty type set that the
    // contract expects for the display's input pin.
    PeripheryDisplayDouble() : InterfaceDouble(peripheryCuda) {}
    using DisplayFilter::update;
    // Declaring this override would hide any other update inherited from DisplayFilter, so the
    // using-declaration above brings those back into scope.
    FilterResult update(Buffer const&) override { return {}; }
    // A constant answer, together with the empty resize below, lets the double run without a
    // window.
    bool poll() override { return true; }
    void resize(quarn::Size) override {}
};

// Both new region counts lie in the accepted range of 2 to 16, with regionY exactly on its lower
// edge; a count outside it would throw and store nothing. The bin count is not checked, so its row
// can use 0.
TEST(ClaheFilterInterface, MeetsItsContract) {
    registerPeripheryDouble<ClaheFilter>();
    test::checkInterfaceContract<ClaheFilter>({
        "ClaheFilter",
        "A filter that runs a box/blur filter on the input image",
        passingPins(),
        {{"regionX", 8, 9}, {"regionY", 8, 2}, {"numBins", 255, 0}, {"cliplimit", 255.0f, 40.0f}},
    });
}

// The double gets only the device, because these pins fix their pixel types themselves. The visual
// input shares the u8c3 type of the output and can pass on in its place; the IR input is u16c1 and
// is dropped.
TEST(ColorNightVisionFusionFilterInterface, FixedPinsDropIrAndPassVisualWhileInactive) {
    test::registerInterfaceDouble<ColorNightVisionFusionFilter>([]() -> Filter* {
        return new test::InterfaceDouble<ColorNightVisionFusionFilter>(EnumFlags<DeviceType>(peripheryCuda));
    });
    test::checkInterfaceContract<ColorNightVisionFusionFilter>({
        "ColorNightVisionFusionFilter",
        "A filter that colorize a night vision fusion image pixels",
        {test::input("input IR", test::WhileInactive::dropped, peripheryCuda, PixelType::u16c1),
         test::inputPassingTo("input Visual", "output", peripheryCuda, PixelType::u8c3),
         test::output("output", peripheryCuda, PixelType::u8c3)},
        {{"blend", 0.5f, 0.25f}, {"useVisualDimensions", false, true}},
    });
}

// The new values include an even kernel size of 4 and a negative sigmaX of -2. Both must come back
// as given, so adding validation to these setters would break this table.
TEST(GaussFilterInterface, MeetsItsContract) {
    registerPeripheryDouble<GaussFilter>();
    test::checkInterfaceContract<GaussFilter>({
        "GaussFilter",
        "A filter that runs a gauss filter on the input image",
        passingPins(),
        {{"kernelSize", 7, 4}, {"sigmaX", 1.5f, -2.0f}, {"sigmaY", 0.0f, 1.0f}},
    });
}

// The input feeds two outputs and names neither as a forwarding target. The outputs are f32c1 even
// when the input is u16c1, which is why they do not use peripheryPixels. A kernelSize of -3 must
// be stored unchanged.
TEST(GuidedFilterInterface, FloatOutputsWithoutForwardingAndSmoothingFirst) {
    registerPeripheryDouble<GuidedFilter>();
    test::checkInterfaceContract<GuidedFilter>({
        "GuidedFilter",
        "A filter runs a guided filter on the input image and returns a high pass and low pass buffer",
        {test::input("input", test::WhileInactive::update, peripheryCuda, peripheryPixels),
         test::output("output HP", peripheryCuda, PixelType::f32c1),
         test::output("output LP", peripheryCuda, PixelType::f32c1)},
        {{"smoothingFactor", 5000.0f, 100.0f}, {"kernelSize", 7, -3}, {"downscaleFactor", 1.0f, 0.0f}},
    });
}

// Calls the single checks instead of checkInterfaceContract, because the table has to grow between
// them. The setter rule sees the three integer rows; the identity, inactive and parameter checks
// then see all five rows.
TEST(SeparableFilterInterface, MeetsItsContractWithKernelsAsBlobs) {
    registerPeripheryDouble<SeparableFilter>();
    test::InterfaceContract contract{
        "SeparableFilter",
        "A filter that runs a separable filter on the input image",
        passingPins(),
        {{"kernelSize", 7, 3}, {"anchorX", -1, 0}, {"anchorY", -1, 2}},
    };
    // The kernels take no empty value, so the setter rule of the table covers the integers;
    // the kernels' own rule is tested beside the kernel spans.
    test::checkSetterRule<SeparableFilter>(contract, test::fromFilterFactory<SeparableFilter>());
    // These two rows may only be added after the setter rule check, which would otherwise set an
    // empty kernel. Their first and second values are both empty blobs, so they describe the
    // kernels' names, type and initial content, but no change.
    contract.parameters.push_back({"colKernel", blobValue(), blobValue()});
    contract.parameters.push_back({"rowKernel", blobValue(), blobValue()});
    test::checkIdentityAndPins<SeparableFilter>(contract, test::fromFilterFactory<SeparableFilter>());
    test::checkWhileInactive<SeparableFilter>(contract, test::fromFilterFactory<SeparableFilter>());
    test::checkParameters<SeparableFilter>(contract, test::fromFilterFactory<SeparableFilter>());
}

// The delay row spells out marksDirty because the reset flag comes after the rule in the row and
// cannot be given without it. Its new value is -1, so a negative delay must be stored like any
// other. The second psdMode is cast from a plain 7 and does not depend on an enumerator's name.
TEST(GasDetectionFilterInterface, MeetsItsContractAndADelayChangeResets) {
    registerPeripheryDouble<GasDetectionFilter>();
    test::checkInterfaceContract<GasDetectionFilter>({
        "GasDetectionFilter",
        "A gas detection filters",
        passingPins(),
        {{"psdMode", test::enumValue(PowerSpectralDensityMode::rowAndColumn),
          test::enumValue(static_cast<PowerSpectralDensityMode>(7))},
         {"winSize", 32, 0},
         {"psdStep", 16, 8},
         {"edgeFactor", 8, 4},
         {"psdThreshold", 3.5f, 2.0f},
         {"temporalDampening", 0.0f, 0.5f},
         {"useStabilization", true, false},
         {"delay", 1, -1, test::SetterRule::marksDirty, true}},
    });
}

// Several parameter names recur from GasDetectionFilter, but the initial values belong to each
// interface: winSize starts at 7 here and at 32 there. The two descriptions are the same text, so
// only the filter name tells the interfaces apart. A sensitivityThreshold of -20 has to be
// accepted.
TEST(GasDetectionDifferenceFilterInterface, MeetsItsContractAndADelayChangeResets) {
    registerPeripheryDouble<GasDetectionDifferenceFilter>();
    test::checkInterfaceContract<GasDetectionDifferenceFilter>({
        "GasDetectionDifferenceFilter",
        "A gas detection filters",
        passingPins(),
        {{"sigma", 1.5f, 3.0f},
         {"winSize", 7, 5},
         {"edgeFactor", 8, 0},
         {"sensitivityThreshold", 20, -20},
         {"useStabilization", true, false},
         {"delay", 1, 6, test::SetterRule::marksDirty, true}},
    });
}

// Only input 1 shares device and pixel types with the output, so it is the one that passes on.
// Input 2 has empty sets for both, which means no restriction, and nothing would ensure that its
// buffer fits the output.
TEST(GasColorizationFilterInterface, GasMapInputTakesAnythingAndIsDroppedWhileInactive) {
    registerPeripheryDouble<GasColorizationFilter>();
    test::checkInterfaceContract<GasColorizationFilter>({
        "GasColorizationFilter",
        "A gas colorization filters",
        {test::inputPassingTo("input 1", "output", peripheryCuda, peripheryPixels),
         test::input("input 2", test::WhileInactive::dropped, {}, {}),
         test::output("output", peripheryCuda, peripheryPixels)},
        {{"gasColorType", test::enumValue(GasColorType::green), test::enumValue(static_cast<GasColorType>(5))},
         {"saturation", 2.0f, 3.0f}},
    });
}

// Here useStabilization starts as false, whereas both gas detection filters and the enhanced
// variant start with true. The delay goes from 3 to 0, and zero must reset the filter like any
// other new delay.
TEST(HighSensitivityModeFilterInterface, MeetsItsContractAndADelayChangeResets) {
    registerPeripheryDouble<HighSensitivityModeFilter>();
    test::checkInterfaceContract<HighSensitivityModeFilter>({
        "HighSensitivityModeFilter",
        "A high sensitivity mode filters",
        passingPins(),
        {{"useStabilization", false, true},
         {"delay", 3, 0, test::SetterRule::marksDirty, true},
         {"diffRange", 48.0f, 24.0f},
         {"useEdgeDetection", false, true}},
    });
}

// Spellings such as edgedetection, lpDiffthreshold and orignalImageFactor are the names callers
// have to pass, so they must stay exactly as registered; the setters tests show that the regular
// spellings throw. The lutMin row goes from 0 to 200, above both lutMax values of 128 and 64,
// which works only if the two limits are stored without being compared.
TEST(HighSensitivityModeEnhancedFilterInterface, MeetsItsContractWithItsIrregularNames) {
    registerPeripheryDouble<HighSensitivityModeEnhancedFilter>();
    test::checkInterfaceContract<HighSensitivityModeEnhancedFilter>({
        "HighSensitivityModeEnhancedFilter",
        "A high sensitivity mode filters",
        passingPins(),
        {{"calculateScaleLimits", false, true},
         {"edgedetection", true, false},
         {"edgeGain", 1.0f, 2.0f},
         {"edgeDiv", 4.0f, 8.0f},
         {"useStabilization", true, false},
         {"gaussianBlur", false, true},
         {"diffGain", 1.0f, 3.0f},
         {"diffOffset", 0.0f, -5.0f},
         {"lpDiffthreshold", 20.0f, 10.0f},
         {"lutMinMax", false, true},
         {"lutMax", 128, 64},
         {"lutMin", 0, 200},
         {"orignalImageFactor", 0.75f, 0.5f},
         {"edgeMapGain", 50.0f, 25.0f},
         {"delay", 1, 2, test::SetterRule::marksDirty, true}},
    });
}

// The same three parameters with the same initial values open the table of AiFaceDetectionFilter.
// Each table states them for itself, so a default changed in one interface shows up in that
// interface's own test.
TEST(AiEngineFilterInterface, MetadataOutputOnTheCpuWithoutForwarding) {
    registerPeripheryDouble<AiEngineFilter>();
    test::checkInterfaceContract<AiEngineFilter>({
        "AiEngineFilter",
        "A filter that performs inference on Ai models",
        detectionPins(),
        {{"enableNonMaximumSuppression", false, true},
         {"confidenceThreshold", 0.95f, 0.5f},
         {"nonMaximumSuppressionThreshold", 0.9f, 0.3f}},
    });
}

TEST(AiFaceDetectionFilterInterface, MetadataOutputOnTheCpuAndTheTimeoutAsUnsignedInt) {
    registerPeripheryDouble<AiFaceDetectionFilter>();
    using TrackId = AiFaceDetectionFilter::ComputeTrackIdType;
    // The timeout values need their u suffix, since the parameter is an unsigned integer and a
    // plain 1000 would make an int. TrackId{3} builds the enumeration value from its number, which
    // C++17 allows when the underlying type is fixed; the initial value is thus checked as 3 and
    // the new one as 1.
    test::checkInterfaceContract<AiFaceDetectionFilter>({
        "AiFaceDetectionFilter",
        "A filter that performs face detection inference on Ai models",
        detectionPins(),
        {{"enableNonMaximumSuppression", false, true},
         {"confidenceThreshold", 0.95f, 0.5f},
         {"nonMaximumSuppressionThreshold", 0.9f, 0.3f},
         {"fov", 60.0f, 45.0f},
         {"lbphThreshold", 0.11f, 0.2f},
         {"focalLength", 12.0f, 8.0f},
         {"detectorPixelPitch", 0.017f, 0.012f},
         {"outputOneFace", false, true},
         {"timerTimeout", 1000u, 250u},
         {"computeTrackIdType", test::enumValue(TrackId{3}), test::enumValue(TrackId{1})}},
    });
}

// The empty last list is the whole parameter expectation. A parameter added to the interface later
// needs its own row here before its value and setter are checked.
TEST(AiGasDetectionFilterInterface, MetadataOutputOnTheCpuAndNoParameters) {
    registerPeripheryDouble<AiGasDetectionFilter>();
    test::checkInterfaceContract<AiGasDetectionFilter>({
        "AiGasDetectionFilter",
        "A filter that performs gas detection inference on Ai models",
        detectionPins(),
        {},
    });
}

// The operation starts as undefined, so a new filter has none selected until a caller sets one.
TEST(ArithmeticConstantFilterInterface, MeetsItsContract) {
    registerPeripheryDouble<ArithmeticConstantFilter>();
    test::checkInterfaceContract<ArithmeticConstantFilter>({
        "ArithmeticConstantFilter",
        "A filter that perform an arithmetic operation on an image",
        passingPins(),
        {{"value", 0.0f, 1.5f},
         {"arithmeticOperation", test::enumValue(ArithmeticOperationType::undefined),
          test::enumValue(ArithmeticOperationType::divide)}},
    });
}

// Both inputs name the same output as their target, so either can supply it while the filter is
// inactive. All three pins share device and pixel types, so neither input needs a conversion for
// that.
TEST(ArithmeticFilterInterface, BothInputsPassOnWhileInactive) {
    registerPeripheryDouble<ArithmeticFilter>();
    test::checkInterfaceContract<ArithmeticFilter>({
        "ArithmeticFilter",
        "A filter that perform an arithmetic operation on an image",
        {test::inputPassingTo("input 1", "output", peripheryCuda, peripheryPixels),
         test::inputPassingTo("input 2", "output", peripheryCuda, peripheryPixels),
         test::output("output", peripheryCuda, peripheryPixels)},
        {{"arithmeticOperation", test::enumValue(ArithmeticOperationType::undefined),
          test::enumValue(static_cast<ArithmeticOperationType>(7))}},
    });
}

// The four value rows start empty, and each sets a different type: int 1000, unsigned short 65535,
// double 0.25 and float -1.5. The cast is needed because C++ has no literal suffix for unsigned
// short, and a plain 65535 would arrive as int. Their storesOnly rule differs from the mode row's
// default, as these setters are not expected to mark the filter dirty.
TEST(ThresholdFilterInterface, MeetsItsContractWithValuesThatOnlyStore) {
    registerPeripheryDouble<ThresholdFilter>();
    test::checkInterfaceContract<ThresholdFilter>({
        "ThresholdFilter",
        "A filter that performs thresholding on the input image/array",
        passingPins(),
        {{"thresholdMode", test::enumValue(ThresholdMode::off), test::enumValue(ThresholdMode::clampMinMax)},
         {"thresholdMaxValue", {}, 1000, test::SetterRule::storesOnly},
         {"maxValue", {}, static_cast<unsigned short>(65535), test::SetterRule::storesOnly},
         {"thresholdMinValue", {}, 0.25, test::SetterRule::storesOnly},
         {"minValue", {}, -1.5f, test::SetterRule::storesOnly}},
    });
}

TEST(HistogramFilterInterface, CountsLeaveAsSigned32BitIntegers) {
    // Built as the CPU histogram is: an input of any pixel type, which may pass on at the
    // s32c1 output while the filter is inactive.
    test::registerInterfaceDouble<HistogramFilter>(
        []() -> Filter* { return new test::InterfaceDouble<HistogramFilter>(peripheryCuda, EnumFlags<PixelType>{}); });
    // The bin width that follows from numBins has no row here; it is tested with the setters. The
    // region of interest is not checked against an image, so a roiY of -4 must be stored as given.
    test::checkInterfaceContract<HistogramFilter>({
        "HistogramFilter",
        "A filter that runs a histogram filter on the input image",
        {test::inputPassingTo("input", "output", peripheryCuda, {}),
         test::output("output", peripheryCuda, PixelType::s32c1)},
        {{"numBins", 4096, 2048},
         {"lowClipLimit", 0, 100},
         {"highClipLimit", 65535, 200},
         {"useClipLimit", false, true},
         {"roiX", 0, 10},
         {"roiY", 0, -4},
         {"roiWidth", 0, 20},
         {"roiHeight", 0, 30}},
    });
}

// The reset flag is not tied to delays; here it stands on an enumeration. As in the delay rows,
// marksDirty is written out only to reach the flag behind it.
TEST(ReductionFilterInterface, MeetsItsContractAndATypeChangeResets) {
    registerPeripheryDouble<ReductionFilter>();
    test::checkInterfaceContract<ReductionFilter>({
        "ReductionFilter",
        "A filter that performs a reduction of the input buffer",
        passingPins(),
        {{"reductionType", test::enumValue(ReductionType::undefined), test::enumValue(ReductionType::mean),
          test::SetterRule::marksDirty, true}},
    });
}

// None of these values is fitted to an image: an offset of -3, a width of 100000 and a height of
// -1 must all come back unchanged. An implementation that cuts a smaller area stores the real size
// later through setCroppedSize.
TEST(CropFilterInterface, StoresAnyRectangle) {
    registerPeripheryDouble<CropFilter>();
    test::checkInterfaceContract<CropFilter>({
        "CropFilter",
        "A filter that crops the input image",
        passingPins(),
        {{"xOffset", 0, -3}, {"yOffset", 0, 7}, {"width", 0, 100000}, {"height", 0, -1}},
    });
}

// With no parameter rows, the name, the description, the pins and the inactive behaviour are what
// remains to check.
TEST(CumulativeSumFilterInterface, MeetsItsContract) {
    registerPeripheryDouble<CumulativeSumFilter>();
    test::checkInterfaceContract<CumulativeSumFilter>({
        "CumulativeSumFilter",
        "A filter that calculates the cumulative sum of the array",
        passingPins(),
        {},
    });
}

// The first value is the mode of a new filter, so swapping the two enumerators would compare a
// fresh filter with the wrong mode.
TEST(RowColSumFilterInterface, MeetsItsContract) {
    registerPeripheryDouble<RowColSumFilter>();
    test::checkInterfaceContract<RowColSumFilter>({
        "RowColSumFilter",
        "A filter that calculates row and column sums of the image",
        passingPins(),
        {{"rowColSumMode", test::enumValue(RowColSumMode::column), test::enumValue(RowColSumMode::row)}},
    });
}

// The blank at the start of the description belongs to the expected text; trimming the literal
// would break the match although the words stay the same.
TEST(LfsrFilterInterface, MeetsItsContractWithTheLeadingBlank) {
    registerPeripheryDouble<LfsrFilter>();
    test::checkInterfaceContract<LfsrFilter>({
        "LfsrFilter",
        " A filter that runs a low frequency signal/shading removal (LFSR) filter on the input image",
        passingPins(),
        {{"numIterations", 1000, 10},
         {"fval", 0.0f, 1.25f},
         {"lambda1", 1.0f, 2.0f},
         {"lambda2", 1.0f, 0.5f},
         {"dampeningFactor", 0.95f, 0.5f}},
    });
}

// The pixel types passed to the constructor must not reach either pin. The first check uses the
// registered double, built with peripheryPixels; the loop repeats the pin check with an empty set
// and with u8c4, a type that neither pin lists.
TEST(DemixingFilterInterface, PinsKeepTheirOwnPixelTypesWhateverTheArgument) {
    registerPeripheryDouble<DemixingFilter>();
    test::InterfaceContract const contract{
        "DemixingFilter",
        "A filter that runs a demixing filter on the input image",
        {test::inputPassingTo("input", "output", peripheryCuda, peripheryPixels),
         test::output("output", peripheryCuda, PixelType::f32c1)},
        {{"numIterations", 400, 0}, {"fval", 0.0f, 2.5f}, {"lambda1", 1.0f, 0.5f}, {"lambda2", 1.0f, 3.0f}},
    };
    test::checkInterfaceContract<DemixingFilter>(contract);
    for (EnumFlags<PixelType> const argument : {EnumFlags<PixelType>{}, EnumFlags<PixelType>(PixelType::u8c4)}) {
        SCOPED_TRACE(::testing::Message() << "built with " << argument);
        // The maker builds the double directly, because the registered one is tied to
        // peripheryPixels. Capturing the argument by value keeps the maker independent of the loop
        // variable's lifetime.
        test::checkIdentityAndPins<DemixingFilter>(contract, [argument] {
            return test::InterfacePtr<DemixingFilter>(
                new test::InterfaceDouble<DemixingFilter>(peripheryCuda, argument));
        });
    }
}

// With no output pin there is nothing to forward to, so an inactive display can only drop its
// input.
TEST(DisplayFilterInterface, ASinkWithOnePinForAnyPixelType) {
    test::registerInterfaceDouble<DisplayFilter>([]() -> Filter* { return new PeripheryDisplayDouble(); });
    test::checkInterfaceContract<DisplayFilter>({
        "DisplayFilter",
        "A filter that will display the input image",
        {test::input("input", test::WhileInactive::dropped, peripheryCuda, {})},
        {{"delay", 0, 40}},
    });
    // The first pair of parentheses yields the maker and the second runs it, which relies on the
    // registration above. The table has no field for the filter type, so it is asked here, and the
    // assertion ends the test before a null pointer could be dereferenced.
    auto const display = test::fromFilterFactory<DisplayFilter>()();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->getType(), FilterType::sink);
}

// Compiled callers reach a virtual function by its slot, so inserting or reordering one would send
// existing binaries to the wrong function. The six operations take slots 0 to 5, which leaves no
// place for the destructor ahead of them.
TEST(DisplayFilterInterface, KeepsItsVirtualOperationsInTheirOrderWithTheDestructorLast) {
    using quarn::test::virtualSlot;
    // The address of an overloaded member function is ambiguous by itself; the declared pointer
    // type selects the update that takes a Buffer const&.
    FilterResult (DisplayFilter::*const show)(Buffer const&) = &DisplayFilter::update;
    EXPECT_EQ(virtualSlot(&DisplayFilter::getDescription), 0);
    EXPECT_EQ(virtualSlot(show), 1);
    EXPECT_EQ(virtualSlot(&DisplayFilter::poll), 2);
    EXPECT_EQ(virtualSlot(&DisplayFilter::resize), 3);
    // The delay accessors have to stay virtual as well: DelayNotingDisplay in the setters tests
    // overrides both.
    EXPECT_EQ(virtualSlot(&DisplayFilter::setDelay), 4);
    EXPECT_EQ(virtualSlot(&DisplayFilter::getDelay), 5);
}

}  // namespace
}  // namespace quarn::filterChain
