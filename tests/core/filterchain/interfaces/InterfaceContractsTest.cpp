// Each interface against its contract table, through a device double that the filter factory
// creates as "CUDA" + the interface name.

#include <gtest/gtest.h>

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"
#include "core/filterchain/interfaces/correction/ImageStabilizationFilter.h"
#include "core/filterchain/interfaces/fusion/VantixFusionFilter.h"
#include "core/filterchain/interfaces/geometry/ResizeFilter.h"
#include "core/filterchain/interfaces/geometry/RotateFilter.h"
#include "core/filterchain/interfaces/utility/BoxFilter.h"
#include "core/filterchain/interfaces/utility/OverlayFilter.h"
#include "tests/core/filterchain/interfaces/InterfaceDoubles.h"
#include "tests/support/InterfaceContract.h"

namespace quarn::filterChain {
namespace {

using test::checkInterfaceContract;
using test::enumValue;
using test::input;
using test::inputPassingTo;
using test::InterfaceDouble;
using test::output;
using test::registerInterfaceDouble;
using test::SetterRule;
using test::WhileInactive;

// Used both to build the doubles and in the expected pin tables, so the two sides cannot drift
// apart.
constexpr auto cuda = DeviceType::gpuCuda;
// For the interfaces whose pixel types the device chooses. The set given to the double's
// constructor must reappear on the pins, which is why the tables use this same constant.
EnumFlags<PixelType> const grayOrIr{PixelType::u8c1, PixelType::u16c1};

TEST(BoxFilterInterface, MeetsItsContract) {
    // Registration has to come first: the check below is handed no object or maker, so it depends
    // on the factory being able to create the double.
    registerInterfaceDouble<BoxFilter>([]() -> Filter* { return new InterfaceDouble<BoxFilter>(cuda, grayOrIr); });
    // A table reads as name, description, pins, parameters. Every parameter row carries two values
    // that differ, so a setter without effect can be told from one that works.
    checkInterfaceContract<BoxFilter>({
        "BoxFilter",
        "A filter that runs a box/blur filter on the input image",
        {inputPassingTo("input", "output", cuda, grayOrIr),
         output("output", cuda, grayOrIr)},
        {{"kernelType", enumValue(KernelType::kernel7x7), enumValue(KernelType::kernel3x1)},
         {"anchorX", -1, 2},
         {"anchorY", -1, 0},
         {"normalize", true, false}},
    });
}

TEST(ConversionFilterInterface, MeetsItsContract) {
    // With two constructor arguments one set of pixel types serves both pins, so the table expects
    // u8c3 on the input as well as on the output.
    registerInterfaceDouble<ConversionFilter>(
        []() -> Filter* { return new InterfaceDouble<ConversionFilter>(cuda, EnumFlags<PixelType>(PixelType::u8c3)); });
    checkInterfaceContract<ConversionFilter>({
        "ConversionFilter",
        "A filter that will convert the input buffer to different color spaces",
        {inputPassingTo("input", "output", cuda, PixelType::u8c3),
         output("output", cuda, PixelType::u8c3)},
        {{"conversionType", enumValue(ConversionType::undefined), enumValue(ConversionType::bgraToRgb)}},
    });
}

TEST(ConversionFilterInterface, ThreeArgumentFormGivesTheOutputItsOwnPixelTypes) {
    // This double is not registered but passed to the check as a maker. The factory knows one
    // double under the interface's name, and the test above registers the u8c3 one there, so going
    // through the factory would not exercise the three-argument constructor.
    auto const make = [] {
        return test::InterfacePtr<ConversionFilter>(new InterfaceDouble<ConversionFilter>(
            cuda, EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1), EnumFlags<PixelType>(PixelType::f32c1)));
    };
    // The sets differ on purpose: the input takes u16c1 or f32c1, the output f32c1 alone. An
    // interface that copied the input's set to its output would fail here.
    checkInterfaceContract<ConversionFilter>(
        {
            "ConversionFilter",
            "A filter that will convert the input buffer to different color spaces",
            {inputPassingTo("input", "output", cuda, {PixelType::u16c1, PixelType::f32c1}),
             output("output", cuda, PixelType::f32c1)},
            {{"conversionType", enumValue(ConversionType::undefined), enumValue(ConversionType::ushortToFloat)}},
        },
        make);
}

TEST(ImageStabilizationFilterInterface, MeetsItsContractWithSettersThatOnlyStore) {
    registerInterfaceDouble<ImageStabilizationFilter>(
        []() -> Filter* { return new InterfaceDouble<ImageStabilizationFilter>(cuda, grayOrIr); });
    // These rows have a fourth field, which the other tables in these tests leave out. If one of
    // the three setters comes to do more than store its value, its rule here has to change with
    // it.
    checkInterfaceContract<ImageStabilizationFilter>({
        "ImageStabilizationFilter",
        "A filter that will perform image stabilization on the input image",
        {inputPassingTo("input", "output", cuda, grayOrIr),
         output("output", cuda, grayOrIr)},
        {{"dx", 0, -3, SetterRule::storesOnly},
         {"dy", 0, 4, SetterRule::storesOnly},
         {"maxShift", 32, 8, SetterRule::storesOnly}},
    });
}

TEST(IRColorizationFilterInterface, MeetsItsContract) {
    // Needs its own double instead of the plain template, and passes it only the device. The pixel
    // types in the table, u16c1 in and u8c3 out, therefore have to come from the double or the
    // interface.
    registerInterfaceDouble<IRColorizationFilter>([]() -> Filter* { return new test::ColorizationDouble(cuda); });
    // The LUT pin is described by its data type alone, with empty sets for devices and pixel
    // types, since it receives a colour table and not an image. Only the IR pin is tied to the
    // output. The empty last list says that the interface adds no parameters of its own.
    checkInterfaceContract<IRColorizationFilter>({
        "IRColorizationFilter",
        "A filter that creates an IR image with a LUT and IR pixels",
        {input("input LUT", WhileInactive::dropped, {}, {}, DataType::colorLut),
         inputPassingTo("input IR", "output", cuda, PixelType::u16c1, DataType::ir),
         output("output", cuda, PixelType::u8c3, DataType::visual)},
        {},
    });
}

TEST(VantixFusionFilterInterface, MeetsItsContract) {
    // The constructor receives devices but no pixel types, so the u8c3 expected on all three pins
    // is not this test's choice.
    registerInterfaceDouble<VantixFusionFilter>(
        []() -> Filter* { return new InterfaceDouble<VantixFusionFilter>(EnumFlags<DeviceType>(cuda)); });
    // The two inputs are treated differently: the visual one is paired with the output, while the
    // IR one is marked as dropped when the filter is inactive. Swapping these two roles must fail
    // the check.
    checkInterfaceContract<VantixFusionFilter>({
        "VantixFusionFilter",
        "A filter that perform Vantix fusion.",
        {input("input IR", WhileInactive::dropped, cuda, PixelType::u8c3),
         inputPassingTo("input Visual", "output", cuda, {PixelType::u8c3}),
         output("output", cuda, PixelType::u8c3)},
        {{"alpha", 2.0f, 0.5f},
         {"useVisualDimensions", false, true},
         {"kernelType", enumValue(KernelType::kernel5x5), enumValue(KernelType::kernel7x7)}},
    });
}

TEST(ResizeFilterInterface, MeetsItsContract) {
    registerInterfaceDouble<ResizeFilter>(
        []() -> Filter* { return new InterfaceDouble<ResizeFilter>(cuda, grayOrIr); });
    // The float values used here, such as 0.25f and -0.5f, have exact binary forms, so they can be
    // compared for equality after a round trip without a tolerance.
    checkInterfaceContract<ResizeFilter>({
        "ResizeFilter",
        "A filter that resizes an image",
        {inputPassingTo("input", "output", cuda, grayOrIr),
         output("output", cuda, grayOrIr)},
        {{"scaleFactorX", 1.0f, 0.5f},
         {"scaleFactorY", 1.0f, 2.0f},
         {"useInterpolation", true, false},
         {"interpolation", enumValue(InterpolationType::linear), enumValue(InterpolationType::cubic)},
         {"calculateShift", true, false},
         {"xShift", 0.0f, 0.25f},
         {"yShift", 0.0f, -0.5f}},
    });
}

TEST(RotateFilterInterface, MeetsItsContractWithoutForwarding) {
    registerInterfaceDouble<RotateFilter>(
        []() -> Filter* { return new InterfaceDouble<RotateFilter>(cuda, grayOrIr); });
    // The input row uses input() with WhileInactive::update and not inputPassingTo(), so it names
    // no output to forward to. This is the one table here without a forwarding pin.
    checkInterfaceContract<RotateFilter>({
        "RotateFilter",
        "A filter that rotates an image",
        {input("input", WhileInactive::update, cuda, grayOrIr), output("output", cuda, grayOrIr)},
        {{"rotationAngle", 0.0f, 30.0f},
         {"useInterpolation", true, false},
         {"calculateDimensions", true, false},
         {"interpolation", enumValue(InterpolationType::linear), enumValue(InterpolationType::lanczos)}},
    });
}

TEST(OverlayFilterInterface, MeetsItsContract) {
    registerInterfaceDouble<OverlayFilter>(
        []() -> Filter* { return new InterfaceDouble<OverlayFilter>(cuda, EnumFlags<PixelType>(PixelType::u8c3)); });
    // The literals fix the type of each parameter as well as its value: 72u is unsigned, and the
    // casts keep alpha an unsigned char, where a bare 128 would be an int. Keep the suffixes and
    // casts when changing a value.
    checkInterfaceContract<OverlayFilter>({
        "OverlayFilter",
        "A filter that adds overlay on the input image",
        {inputPassingTo("input", "output", cuda, PixelType::u8c3), output("output", cuda, PixelType::u8c3)},
        {{"displayDPI", 72u, 160u},
         {"alpha", static_cast<unsigned char>(128), static_cast<unsigned char>(200)},
         {"labelOrientation", 0, 90},
         {"labelFlip", 0, 2},
         {"displayWidthPx", 0u, 640u},
         {"displayHeightPx", 0u, 480u},
         {"enableMeasurements", true, false},
         {"enableScale", true, false},
         {"enableLogo", true, false},
         {"enableLabels", true, false}},
    });
}

}  // namespace
}  // namespace quarn::filterChain
