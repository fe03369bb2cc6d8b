// The box: its position rules, the free-form mask, rotations, flips and rescales, the grid,
// power and power loss against Stefan-Boltzmann in python3, and dimensions.
#include "legacy/measure/CMBox.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMLine.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using mtest::MeasuredImage;

CMBox& boxOf(MeasuredImage& image, unsigned int id = 1) {
    bool active = false;
    CMBox* box = image.data->GetMBox(id, active);
    EXPECT_NE(box, nullptr);
    box->SetActive(true);
    return *box;
}

std::vector<int> posOf(const CMBox& box) {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    box.GetPos(x, y, w, h);
    return {x, y, w, h};
}

TEST(CMBox, SetPosKeepsTheBoxInsideTheFrameBuffer) {
    MeasuredImage image(320, 240);
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(5, 6, 30, 40), ERR_OK);
    struct Case {
        int x, y, w, h;
        unsigned int status;
        std::vector<int> after;
    };
    const Case cases[] = {
        {100000, 100000, 100000, 100000, ERR_NO_CHANGE, {5, 6, 30, 40}},
        {10, 20, 100000, 100000, ERR_OK, {10, 20, 30, 40}},  // right 39, bottom 59
        {300, 0, 30, 10, ERR_OUT_OF_RANGE, {10, 20, 30, 40}},  // right 329 >= 320
        {-1, 100000, 100000, 100000, ERR_OUT_OF_RANGE, {10, 20, 30, 40}},
        {100000, 100000, 0, 100000, ERR_OUT_OF_RANGE, {10, 20, 30, 40}},
        {100000, 100000, 100000, 2147483647, ERR_OUT_OF_RANGE, {10, 20, 30, 40}},  // no overflow
        {2147483647 - 5, 100000, 100000, 100000, ERR_OUT_OF_RANGE, {10, 20, 30, 40}},
        {0, 0, 320, 240, ERR_OK, {0, 0, 320, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.w));
        EXPECT_EQ(box.SetPos(c.x, c.y, c.w, c.h), c.status);
        EXPECT_EQ(posOf(box), c.after);
    }
    VREX::CVrexRect empty;
    image.data->SetFramebufRect(empty);
    EXPECT_EQ(box.SetPos(1, 1, 2, 2), ERR_OUT_OF_RANGE);
}

TEST(CMBox, FreeFormMaskSelectsThePixelsOfTheWalk) {
    MeasuredImage image(16, 16);
    image.fill([](int x, int y) { return static_cast<std::uint16_t>(1000 + y * 16 + x); });
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(4, 5, 3, 3), ERR_OK);
    const unsigned char shortMask[] = {0x55};
    EXPECT_EQ(box.SetFreeFormMask(shortMask, 1), ERR_BAD_DATA);
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_INVALID);
    EXPECT_EQ(box.SetFreeFormMask(shortMask, 0), ERR_BAD_DATA);
    EXPECT_EQ(box.SetFreeFormMask(nullptr, 2), ERR_BAD_DATA);

    // A chequerboard: pixels 0, 2, 4, 6, 8; longer input keeps only the two needed bytes.
    const unsigned char chequer[] = {0x55, 0xFF, 0xAB};
    ASSERT_EQ(box.SetFreeFormMask(chequer, 3), ERR_OK);
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_VALID);
    unsigned char* mask = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(box.GetFreeFormMask(&mask, length), ERR_OK);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(mask[0], 0x55);
    EXPECT_EQ(mask[1], 0x01);  // bits beyond pixel 8 are not kept
    // The same mask again leaves the kept bytes where they are.
    ASSERT_EQ(box.SetFreeFormMask(chequer, 2), ERR_OK);
    unsigned char* again = nullptr;
    box.GetFreeFormMask(&again, length);
    EXPECT_EQ(again, mask);

    box.SetCalcMask(box.GetCalcMask() & ~CMBox::kFreeFormBit);
    image.run(box);
    EXPECT_EQ(box.GetPixelCount(), 9);  // bit 15 is not set: the mask is not used
    box.SetCalcMask(box.GetCalcMask() | CMBox::kFreeFormBit);
    image.run(box);
    EXPECT_EQ(box.GetPixelCount(), 5);
    double sum = 0.0;
    double squares = 0.0;
    box.GetRawSums(sum, squares);
    const int corner = 1000 + 5 * 16 + 4;
    EXPECT_EQ(sum, 5.0 * corner + 0 + 2 + 17 + 32 + 34);  // (0,0) (2,0) (1,1) (0,2) (2,2)

    // Resized with auto-resize off: wrong size, not walked; "resize" fits it again.
    box.SetFreeFormAutoResize(false);
    ASSERT_EQ(box.SetPos(100000, 100000, 6, 6), ERR_OK);
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_WRONG_SIZE);
    EXPECT_EQ(box.GetFreeFormMask(&mask, length), ERR_BAD_DATA);
    image.run(box);
    EXPECT_EQ(box.GetPixelCount(), 36);
    EXPECT_EQ(box.SetFreeFormCommand(CMBox::FREE_FORM_CMD_RESIZE), ERR_OK);
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_VALID);
    EXPECT_EQ(box.SetFreeFormCommand(static_cast<CMBox::FREE_FORM_CMD_T>(7)), ERR_BAD_PARAMETER);
    EXPECT_EQ(box.SetFreeFormCommand(CMBox::FREE_FORM_CMD_CLEAR), ERR_OK);
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_INVALID);
    EXPECT_EQ(box.SetFreeFormMask(chequer, 3), ERR_BAD_DATA);  // 36 pixels need 5 bytes
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_INVALID);
}

// The map of a box as rows of 0/1 text, read back through the packed mask.
std::vector<std::string> mapOf(CMBox& box) {
    unsigned char* mask = nullptr;
    unsigned int length = 0;
    if (box.GetFreeFormMask(&mask, length) != ERR_OK) {
        return {};
    }
    const std::vector<int> pos = posOf(box);
    std::vector<std::string> rows(static_cast<std::size_t>(pos[3]));
    for (int i = 0; i < pos[2] * pos[3]; ++i) {
        rows[static_cast<std::size_t>(i / pos[2])] += ((mask[i / 8] >> (i % 8)) & 1) != 0 ? '1' : '0';
    }
    return rows;
}

TEST(CMBox, RotationsAndFlipsMoveTheBoxAndItsMap) {
    MeasuredImage image(320, 240);
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(10, 20, 20, 40), ERR_OK);  // left 10, top 20, right 29, bottom 59
    EXPECT_EQ(box.SetRotate(45), ERR_UNSUPPORTED);
    EXPECT_EQ(box.SetFlip(4), ERR_UNSUPPORTED);
    ASSERT_EQ(box.SetRotate(90), ERR_OK);
    const VREX::CVrexRect& r = box.GetRect();
    EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}), std::vector<int>({180, 10, 219, 29}));
    ASSERT_EQ(box.SetRotate(-90), ERR_OK);  // in the same 320 x 240 frame: (top, R - right, bottom, R - left)
    EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}), std::vector<int>({10, 100, 29, 139}));

    // A 3 x 2 map turns clockwise with the box and mirrors with its flips.
    ASSERT_EQ(box.SetPos(0, 0, 3, 2), ERR_OK);
    const unsigned char mask[] = {0x0B};  // rows "110" and "100"
    ASSERT_EQ(box.SetFreeFormMask(mask, 1), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"110", "100"}));
    ASSERT_EQ(box.SetRotate(90), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"11", "01", "00"}));
    ASSERT_EQ(box.SetRotate(-90), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"110", "100"}));
    ASSERT_EQ(box.SetFlip(1), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"011", "001"}));
    ASSERT_EQ(box.SetFlip(2), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"001", "011"}));
    ASSERT_EQ(box.SetFlip(3), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"110", "100"}));
}

// The map is scaled as an image of 16-bit sides: a box rescaled wider than that keeps its old
// map, which then reads "wrongSize".
TEST(CMBox, MapOfABoxRescaledPastSixteenBitSidesStaysAsItWas) {
    MeasuredImage image(320, 240);
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(0, 0, 2, 1), ERR_OK);
    const unsigned char mask[] = {0x01};
    ASSERT_EQ(box.SetFreeFormMask(mask, 1), ERR_OK);
    box.SetRescaleFactor(65539.0, 0, 0);  // right 65539: 65540 pixels wide
    EXPECT_EQ(posOf(box), (std::vector<int>{0, 0, 65540, 1}));
    EXPECT_EQ(box.GetFreeFormState(), CMBox::FREE_FORM_WRONG_SIZE);
    ASSERT_EQ(box.SetPos(100000, 100000, 2, 100000), ERR_OK);
    EXPECT_EQ(mapOf(box), (std::vector<std::string>{"10"}));
}

TEST(CMBox, RescaledPastTheFrameReadsOnlyInsideAndReportsOutside) {
    MeasuredImage image(64, 48);
    image.scene(11, 10);
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(40, 30, 20, 15), ERR_OK);
    const unsigned char mask[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(box.SetFreeFormMask(mask, sizeof mask), ERR_OK);
    box.SetCalcMask(0xFFFF);
    box.SetUsesGrid(true);
    for (const double factor : {3.0, 1e12, -1e12}) {
        SCOPED_TRACE(factor);
        box.SetRescaleFactor(factor, 7, -3);
        image.run(box);  // ASan: nothing read outside the plane, the map or the grid
        double value = 0.0;
        EXPECT_EQ(box.GetResult(MFR_MAX, value, true), MFR_STATE_OUTSIDE);
        EXPECT_LE(box.GetPixelCount(), 64 * 48);
    }
    // Not a number: every edge becomes 0 plus its offset (saturated conversions).
    box.SetRescaleFactor(std::nan(""), 7, 3);
    EXPECT_EQ(posOf(box), (std::vector<int>{7, 3, 1, 1}));
    image.run(box);
    // A frame-buffer rectangle that does not fit the infrared block reads nothing.
    ASSERT_EQ(box.SetPos(0, 0, 10, 10), ERR_OK);
    VREX::CVrexRect wide;
    wide.Set(0, 0, 639, 47);
    image.data->SetFramebufRect(wide);
    image.run(box);
    double value = 0.0;
    EXPECT_FALSE(box.HasData());
    EXPECT_EQ(box.GetResult(MFR_MAX, value, true), MFR_STATE_OUTSIDE);
}

// A box made with no width and height at the origin is the empty rectangle, which clips to
// itself: it counts as inside the image.
TEST(CMBox, AnEmptyBoxAtTheOriginCountsAsInside) {
    MeasuredImage image(64, 48);
    image.scene(11, 10);
    CMBox box(nullptr, nullptr, mtest::kMain, nullptr, 1, 0, 0, 0, 0, nullptr);
    box.SetActive(true);
    image.run(box);
    EXPECT_TRUE(box.IsInImage());
}

TEST(CMBox, TheGridOfTheImageSelectsCells) {
    MeasuredImage image(8, 8);
    image.fill([](int x, int y) { return static_cast<std::uint16_t>(100 + y * 8 + x); });
    ASSERT_EQ(image.data->SetGridDim(2, 2), ERR_OK);
    const unsigned char diagonal[] = {0x09};  // top-left and bottom-right cells
    ASSERT_EQ(image.data->SetGridMask(diagonal, 1), ERR_OK);
    ASSERT_TRUE(image.data->GridValid());
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(2, 2, 4, 4), ERR_OK);
    image.run(box);
    EXPECT_EQ(box.GetPixelCount(), 16);  // the grid is not used yet
    box.SetUsesGrid(true);
    image.run(box);
    EXPECT_EQ(box.GetPixelCount(), 8);  // (2..3, 2..3) and (4..5, 4..5)
    EXPECT_EQ(box.GetMinRaw(), 100 + 2 * 8 + 2);
    EXPECT_EQ(box.GetMaxRaw(), 100 + 5 * 8 + 5);
}

// Power: each pixel's temperature T (the converter's, as a float) against the ambient Ta; the
// area of one pixel A = (tan(hfov / width) d)^2; P = sum(T - Ta > 0) eps A sigma (T^4 - Ta^4) +
// convCoeff A (T - Ta), the loss the same over the colder pixels. The oracle is this python3
// script, run over the temperatures the test hands it:
//
//   import math, struct, sys
//   f = lambda v: struct.unpack('f', struct.pack('f', v))[0]
//   hfov, width, dist, eps, conv, ta = ...; temps = [...]
//   a = f(math.tan(math.radians(f(hfov / width))) * dist) ** 2 ...
const char* const kPowerOracle = R"(
import math, struct, sys
f = lambda v: struct.unpack('f', struct.pack('f', v))[0]
hfov, width, dist, eps, conv, ta = [float(v) for v in sys.stdin.readline().split()]
temps = [float(v) for v in sys.stdin.readline().split()]
side = math.tan(f(f(hfov) / f(width)) * math.pi / 180.0) * f(dist)
a = f(side * side)
sigma = f(5.67e-8)
radiative = f(f(f(eps) * a) * sigma)
convective = f(f(conv) * a)
gain = sum(radiative * (t**4 - ta**4) + convective * (t - ta) for t in temps if t > ta)
loss = sum(radiative * (t**4 - ta**4) + convective * (t - ta) for t in temps if t <= ta)
print(repr(gain), repr(loss))
)";

std::pair<double, double> pythonPower(const std::string& input) {
    quarn::testing::ScratchDirectory scratch;
    const std::string script = scratch / "power.py";
    const std::string data = scratch / "power.txt";
    std::ofstream(script) << kPowerOracle;
    std::ofstream(data) << input;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((CALVORA_PYTHON3 " " + script + " < " + data).c_str(), "r"), &::pclose);
    double gain = 0.0;
    double loss = 0.0;
    EXPECT_TRUE(pipe != nullptr && std::fscanf(pipe.get(), "%lf %lf", &gain, &loss) == 2);
    return {gain, loss};
}

TEST(CMBox, PowerAndPowerLossFollowStefanBoltzmann) {
    MeasuredImage image(40, 30);
    OBJECT_PAR_T& object = *image.basic->GetObjectParameters();
    object.ambTemp = static_cast<float>(mtest::kelvin(25.0));
    object.objectDistance = 3.0f;
    object.emissivity = 0.9f;
    object.convCoeff = 7.5f;
    image.basic->GetCalibInfo()->lensHFoV = 24.0f;
    image.reinitConverter();
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(0, 0, 40, 30), ERR_OK);

    // Everything at the ambient temperature: nothing gained, nothing lost. (The ambient of the
    // power is the image's record; the converter keeps its own copy until it is set up again.)
    const std::uint16_t ambient = image.countOf(25.0);
    object.ambTemp = static_cast<float>(image.kelvinOf(ambient));
    image.fill([&](int, int) { return ambient; });
    image.run(box);
    double value = 0.0;
    ASSERT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, 0.0);

    // A seeded scene from 15 to 40 degC with one hot pixel.
    image.scene(12, 60);
    image.at(20, 20) = image.countOf(90.0);
    image.run(box);
    std::ostringstream input;
    input.precision(17);
    input << 24.0 << ' ' << 40 << ' ' << 3.0 << ' ' << 0.9f << ' ' << 7.5 << ' '
          << static_cast<double>(object.ambTemp) << '\n';
    for (std::uint16_t raw : image.pixels) {
        input << static_cast<double>(static_cast<float>(image.kelvinOf(raw))) << ' ';
    }
    const auto [gain, loss] = pythonPower(input.str() + "\n");
    ASSERT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_VALID);
    EXPECT_NEAR(value, gain, 1e-5 * std::fabs(gain));
    ASSERT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_VALID);
    EXPECT_NEAR(value, loss, 1e-5 * std::fabs(loss));
    EXPECT_GT(gain, 0.0);
    EXPECT_LT(loss, 0.0);

    // One pixel above the ambient contributes to the power only.
    image.fill([&](int, int) { return ambient; });
    image.at(1, 1) = image.countOf(60.0);
    image.run(box);
    box.GetResult(MFR_POWER_LOSS, value, false);
    const double lossWithOneHot = value;
    box.GetResult(MFR_POWER, value, false);
    EXPECT_GT(value, 0.0);
    EXPECT_EQ(lossWithOneHot, 0.0);

    // A clipped pixel, or one without a value (raw 0), makes both invalid.
    for (const std::uint16_t raw : {std::uint16_t{65535}, std::uint16_t{0}}) {
        SCOPED_TRACE(raw);
        image.at(1, 1) = ambient;
        image.at(2, 2) = raw;
        image.run(box);
        EXPECT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_UNDEF);
        EXPECT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_UNDEF);
        image.at(2, 2) = ambient;
        image.run(box);
        EXPECT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_VALID);  // the cache keeps no verdict
    }

    // Back at its defaults the box reports neither result of its last walk as valid.
    ASSERT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_VALID);
    const std::optional<MeasureDefaults> defaults = MeasureDefaults::Of(image.basic);
    box.SetDefault(defaults ? &*defaults : nullptr);
    EXPECT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_UNDEF);

    // A field of view that gives no finite pixel area makes neither result valid.
    box.SetActive(true);
    ASSERT_EQ(box.SetPos(0, 0, 40, 30), ERR_OK);
    image.basic->GetCalibInfo()->lensHFoV = std::numeric_limits<float>::infinity();
    image.run(box);
    EXPECT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_UNDEF);
}

TEST(CMBox, PowerCacheFollowsTheConverterOfEachImage) {
    // Two images with different calibrations, computed in turn on one thread: each gives what
    // it gives alone.
    MeasuredImage first(16, 16);
    MeasuredImage second(16, 16);
    second.basic->GetCalibParameters()->R = 2.0f * second.basic->GetCalibParameters()->R;
    second.reinitConverter();
    for (MeasuredImage* image : {&first, &second}) {
        image->scene(13, 40);
        image->basic->GetCalibInfo()->lensHFoV = 24.0f;
        boxOf(*image).SetPos(0, 0, 16, 16);
    }
    const auto power = [](MeasuredImage& image) {
        double value = 0.0;
        CMBox& box = boxOf(image);
        image.run(box);
        box.GetResult(MFR_POWER, value, false);
        return value;
    };
    const double alone = power(second);
    const double firstAlone = power(first);
    EXPECT_NE(alone, firstAlone);
    EXPECT_EQ(power(second), alone);
    EXPECT_EQ(power(first), firstAlone);
    // A new converter of the same image (init count and serial change) is seen too.
    first.basic->GetObjectParameters()->ambTemp -= 5.0f;
    first.reinitConverter();
    EXPECT_NE(power(first), firstAlone);
}

TEST(CMBox, DimensionsNeedAnActiveScalarDistanceSource) {
    MeasuredImage image(320, 240);
    image.scene(14, 0);
    CALIB_INFO_T& info = *image.basic->GetCalibInfo();
    info.lensHFoV = 24.0f;
    info.lensHFoVOrientation = 1;  // the larger side: 320 pixels
    image.basic->GetObjectParameters()->objectDistance = 2.0f;
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(10, 10, 30, 20), ERR_OK);
    image.run(box);
    double value = 0.0;
    EXPECT_EQ(box.GetResult(MFR_WIDTH, value, false), MFR_STATE_UNDEF);  // no source
    EXPECT_EQ(value, -1.0);

    CDistanceInfoData* info26 = image.container.GetDistanceInfoData(mtest::kMain);
    bool active = false;
    auto* source = dynamic_cast<CDISourceScalar*>(info26->GetDISource(DI_SOURCE_SCALAR, 1, active));
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(active);
    source->SetActive(true);
    source->SetDistance(2.0f, 5, 5);
    image.run(box);
    const double side = 2.0 * std::tan(12.0 * M_PI / 180.0) * 2.0 / 320.0;
    EXPECT_EQ(box.GetResult(MFR_WIDTH, value, false), MFR_STATE_APPROX);  // valid word 0, same distance
    EXPECT_DOUBLE_EQ(value, side * 30);
    box.GetResult(MFR_HEIGHT, value, false);
    EXPECT_DOUBLE_EQ(value, side * 20);
    box.GetResult(MFR_AREA, value, false);
    EXPECT_DOUBLE_EQ(value, side * 30 * side * 20);
    source->SetValid(1);
    image.run(box);
    EXPECT_EQ(box.GetResult(MFR_DIM_VALID, value, false), MFR_STATE_VALID);
    // The box's own distance, when it has one, decides.
    box.SetLocalParamMask(CMeasureFunc::kLocalDistance);
    box.SetLocalDistance(-1.0f);
    image.run(box);
    EXPECT_EQ(box.GetResult(MFR_WIDTH, value, false), MFR_STATE_UNDEF);
}

// The priority result of a new shape is the maximum, else the coverage, when the class may
// compute them; with neither it stays as it was (none).
TEST(CMBox, ANewShapeTakesTheMaximumOrTheCoverageAsItsPriority) {
    struct Case {
        std::uint16_t allowed;
        MFRidEnum prio;
    };
    for (const Case& c : {Case{0xBFFC, MFR_MAX}, Case{0x0410, MFR_ISO}, Case{0x0010, MFR_NONE}}) {
        SCOPED_TRACE(c.allowed);
        CMBox::SetAllowedCalcMask(c.allowed);
        CMLine::SetAllowedCalcMask(c.allowed);
        const CMBox box(nullptr, nullptr, mtest::kMain, nullptr, 1, 0, 0, 4, 4, nullptr);
        const CMLine line(nullptr, nullptr, mtest::kMain, nullptr, 1, 0, 0, 4, 0, 0, nullptr);
        EXPECT_EQ(box.GetPrioFunc(), c.prio);
        EXPECT_EQ(line.GetPrioFunc(), c.prio);
    }
    CMBox::SetAllowedCalcMask(CMArea::mValidCalcMask);
    CMLine::SetAllowedCalcMask(CMArea::mValidCalcMask);
}

TEST(CMBox, CopiesAreBoxesOnly) {
    MeasuredImage image(32, 32);
    CMBox& box = boxOf(image, 1);
    CMBox& other = boxOf(image, 2);
    ASSERT_EQ(other.SetPos(3, 4, 5, 6), ERR_OK);
    const unsigned char mask[] = {0xFF, 0x0F, 0xF0, 0x00};
    ASSERT_EQ(other.SetFreeFormMask(mask, 4), ERR_OK);
    bool active = false;
    CMeasureFunc* spot = image.data->GetMFunc(MFUNC_SPOT, 1, active);
    const std::vector<int> before = posOf(box);
    EXPECT_EQ(box.CopyContent(spot), ERR_BAD_DATA);  // another class: nothing copied
    EXPECT_EQ(posOf(box), before);
    std::unique_ptr<CMarkerBase> copy(other.AllocCopy());
    auto* copied = dynamic_cast<CMBox*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(posOf(*copied), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(copied->GetFreeFormState(), CMBox::FREE_FORM_VALID);
    EXPECT_EQ(mapOf(*copied), mapOf(other));
    EXPECT_EQ(copied->Id(), 2u);
}

}  // namespace

// Local object parameters are taken without a range check: a box measured under a distance
// that is not a number or an infinite ambient temperature still walks every pixel.
TEST(CMBox, NonFiniteLocalParametersStillWalkEveryPixel) {
    MeasuredImage image(16, 16);
    image.scene(7, 3);
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(2, 2, 8, 6), ERR_OK);
    box.SetCalcMask(0x3FFC);
    box.SetLocalParamMask(CMeasureFunc::kLocalDistance | CMeasureFunc::kLocalTAmb);
    const float cases[][2] = {{std::numeric_limits<float>::quiet_NaN(), 293.0f},
                              {10.0f, std::numeric_limits<float>::infinity()},
                              {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + " " + std::to_string(c[1]));
        box.SetLocalDistance(c[0]);
        box.SetLocalTAmb(c[1]);
        image.run(box);
        EXPECT_EQ(box.GetPixelCount(), 48);
        EXPECT_TRUE(std::isnan(box.GetLocalDistance()) || box.GetLocalDistance() == c[0]);
    }
}

// Power sums and products are single precision: over a large box the sums come out as the
// float sums in walk order, not as the exact ones.
TEST(CMBox, PowerIsSummedInSinglePrecisionInWalkOrder) {
    MeasuredImage image(320, 240);
    OBJECT_PAR_T& object = *image.basic->GetObjectParameters();
    object.ambTemp = static_cast<float>(mtest::kelvin(20.0));
    object.objectDistance = 2.0f;
    object.emissivity = 0.95f;
    object.convCoeff = 5.0f;
    image.basic->GetCalibInfo()->lensHFoV = 24.0f;
    image.reinitConverter();
    image.scene(5, 40);
    CMBox& box = boxOf(image);
    ASSERT_EQ(box.SetPos(0, 0, 320, 240), ERR_OK);
    box.SetCalcMask(box.GetCalcMask() | (1u << MFR_POWER) | (1u << MFR_POWER_LOSS));
    image.run(box);

    const float ambient = object.ambTemp;
    const float ambient4 = static_cast<float>(static_cast<double>(ambient) * ambient * ambient * ambient);
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // P+, P-, Q+, Q-
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const float t = static_cast<float>(image.kelvinOf(image.at(x, y)));
            const float t4 = static_cast<float>(static_cast<double>(t) * t * t * t);
            const float d = t - ambient;
            const float d4 = t4 - ambient4;
            sums[d > 0.0f ? 0 : 1] += d;
            sums[d4 > 0.0f ? 2 : 3] += d4;
        }
    }
    const float degreesPerPixel = 24.0f / 320.0f;
    const double side = std::tan(degreesPerPixel * 3.141592653589793 / 180.0) * 2.0;
    const float area = static_cast<float>(side * side);
    const float radiative = 0.95f * area * 5.67e-8f;
    const float convective = 5.0f * area;
    const float gain = sums[0] * convective + sums[2] * radiative;
    const float loss = sums[1] * convective + sums[3] * radiative;
    double value = 0.0;
    ASSERT_EQ(box.GetResult(MFR_POWER, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, static_cast<double>(gain));
    ASSERT_EQ(box.GetResult(MFR_POWER_LOSS, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, static_cast<double>(loss));
}
