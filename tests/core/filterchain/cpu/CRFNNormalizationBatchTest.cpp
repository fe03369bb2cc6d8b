// The survey-flight normalization filter at work: the coarse registration from the flight
// records, the collection of a batch from buffers or radiometric JPEG files, its refusals, the
// batch preconditions, the write-back and the dirty rule that starts the next batch. Small
// synthetic flights (64 × 80, demixing off) keep each batch quick.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/WrappedObject.h"
#include "core/filterchain/cpu/crfn/CPUCRFNNormalizationFilter.h"
#include "core/filterchain/cpu/crfn/CRFNCalibrationText.h"
#include "core/filterchain/cpu/crfn/CRFNCoarseRegistration.h"
#include "core/formats/Format.h"
#include "core/formats/FormatError.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/image/FileFormat.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CRFNFilterRig.h"
#include "tests/support/CrfnSyntheticFlight.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using crfntest::CrfnBatchRig;
using crfntest::crfnAllPixels;
using crfntest::crfnDecodedPixels;
using crfntest::crfnJpeg;
using crfntest::crfnSmallFlight;

// A radiometric JPEG of the given size, every pixel 0.
std::vector<std::uint8_t> crfnBlankJpeg(Size size) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    EXPECT_FALSE(format->loadNOP(size, {}));
    std::vector<char> bytes;
    EXPECT_FALSE(format->getFrame()->saveTo(bytes, image::FileFormat::jpeg));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

struct CrfnCellsFree {
    void operator()(uas_crfn::emxArray_cell_wrap_0* cells) const noexcept { uas_crfn::freeCellArray(cells); }
};

TEST(CRFNCoarseRegistration, CellsFollowPositionsTiltsAndHeadings) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    std::vector<RegistrationParameters> records = parseRegistrationRecords(flight.flightText());
    uas_crfn::struct0_T lens{};
    parseLensCalibration(flight.lensText(), lens);
    std::unique_ptr<uas_crfn::emxArray_cell_wrap_0, CrfnCellsFree> cells(
        coarseRegistration(records, 3, lens, flight.options().height));
    ASSERT_EQ(cells->sizes[0], 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            double const* cell = cells->elements[i + 3 * j].f1;
            auto const truth = flight.trueCell(i, j);
            // The records carry six decimals and tilt differences are taken as one sine.
            for (int e = 0; e < 4; ++e) EXPECT_NEAR(cell[e], truth[e], 0.02) << i << "," << j << ": " << e;
        }

    // Tilts 5 degrees apart give no overlap; the first negative altitude flips them all; two
    // records apart only in x give the ground distance in pixels.
    records = parseRegistrationRecords("a 0 0 -100 0 0 0\nb 3 0 -100 0 0 0\nc 0 0 -100 5 0 0\n");
    cells.reset(coarseRegistration(records, 3, lens, 100.0));
    EXPECT_EQ(records[2].z, 100.0f);
    double const ground = lens.sensorSize[0] * 100.0 / (lens.focal * lens.imageSize[0]);
    EXPECT_NEAR(cells->elements[0 + 3 * 1].f1[0], -3.0 / ground, 1e-3);
    EXPECT_NEAR(cells->elements[0 + 3 * 1].f1[1], 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(cells->elements[0 + 3 * 1].f1[2], 1.0);
    for (int e = 0; e < 4; ++e) EXPECT_EQ(cells->elements[0 + 3 * 2].f1[e], 0.0) << e;
    for (int k = 0; k < 3; ++k) {
        double const* diagonal = cells->elements[k + 3 * k].f1;
        EXPECT_EQ(std::vector<double>(diagonal, diagonal + 4), (std::vector<double>{0, 0, 1, 0}));
    }
    EXPECT_THROW(coarseRegistration(records, 4, lens, 100.0), std::invalid_argument);
}

TEST(CRFNNormalizationBatch, BuffersOfEveryKindGiveTheSameNormalizedFrames) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    std::vector<std::vector<std::vector<std::uint16_t>>> results;
    for (CrfnBatchRig::Kind kind : {CrfnBatchRig::Kind::u16, CrfnBatchRig::Kind::f32, CrfnBatchRig::Kind::paddedF32}) {
        CrfnBatchRig rig(flight);
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(isSuccess(rig.feedFrame(k, kind))) << k;
            EXPECT_TRUE(rig.lastBuffers().empty()) << k;  // the empty results until the batch
        }
        EXPECT_EQ(rig.deliveries(), 2u);
        ASSERT_TRUE(isSuccess(rig.feedFrame(2, kind)));
        std::vector<CPUBuffer*> const buffers = rig.lastBuffers();
        ASSERT_EQ(buffers.size(), 3u);
        for (CPUBuffer const* buffer : buffers) {
            EXPECT_EQ(buffer->width, 80);
            EXPECT_EQ(buffer->height, 64);
            EXPECT_EQ(buffer->pixelType, PixelType::u16c1);
        }
        EXPECT_FALSE(rig.filter->isDirty());
        results.push_back(crfnAllPixels(buffers));
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);

    // The frames span the inputs' range.
    std::uint16_t lo = 65535;
    std::uint16_t hi = 0;
    for (int k = 0; k < 3; ++k)
        for (std::uint16_t v : flight.rowMajorU16(k)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    std::uint16_t outLo = 65535;
    std::uint16_t outHi = 0;
    for (auto const& frame : results[0])
        for (std::uint16_t v : frame) {
            outLo = std::min(outLo, v);
            outHi = std::max(outHi, v);
        }
    EXPECT_NEAR(outLo, lo, 2);
    EXPECT_NEAR(outHi, hi, 2);
}

TEST(CRFNNormalizationBatch, SingleValuesBelowZeroSaturate) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig rig(flight);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::f32, -2000.0f))) << k;
    std::vector<CPUBuffer*> const buffers = rig.lastBuffers();
    ASSERT_EQ(buffers.size(), 3u);
    int zeros = 0;
    for (auto const& frame : crfnAllPixels(buffers)) zeros += static_cast<int>(std::count(frame.begin(), frame.end(), 0));
    EXPECT_GT(zeros, 0);
}

TEST(CRFNNormalizationBatch, FramesAfterABatchWaitForAChangedParameter) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig rig(flight);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    auto const first = crfnAllPixels(rig.lastBuffers());
    ASSERT_EQ(first.size(), 3u);

    // Clean: frames are not collected, logged once, and the last results come again.
    auto const lines = test::linesLoggedBy([&] {
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(isSuccess(rig.feedFrame(k % 3, CrfnBatchRig::Kind::u16)));
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "warning");
    EXPECT_EQ(crfnAllPixels(rig.lastBuffers()), first);

    // Clean, input that is no frame is still refused with errc 2 and nothing delivered.
    std::size_t const delivered = rig.deliveries();
    std::uint8_t bytes[4] = {};
    CPUBuffer const u8(bytes, 2, 2, 2, PixelType::u8c1);
    CPUBuffer const empty;
    BinaryDataObject const junk(std::vector<std::uint8_t>{1, 2, 3});
    for (Object const* object : {static_cast<Object const*>(&u8), static_cast<Object const*>(&empty),
                                 static_cast<Object const*>(&junk)}) {
        FilterResult result;
        (void)test::linesLoggedBy([&] { result = rig.feed(*object); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(result.filter, rig.filter.get());
    }
    EXPECT_EQ(rig.deliveries(), delivered);
    EXPECT_FALSE(rig.filter->isDirty());

    // A changed parameter starts the next batch from its first frame.
    rig.filter->setParameter(Parameter("minOverlap", 0.55f));
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    EXPECT_TRUE(rig.filter->isDirty());
    EXPECT_EQ(crfnAllPixels(rig.lastBuffers()), first);
    ASSERT_TRUE(isSuccess(rig.feedFrame(2, CrfnBatchRig::Kind::u16)));
    EXPECT_FALSE(rig.filter->isDirty());
}

// A count lowered below the frames already collected still ends the collection at the next frame:
// waiting for the count to be met exactly would collect every later frame without end.
TEST(CRFNNormalizationBatch, ACountLoweredBelowTheCollectedFramesRunsTheBatchAtTheNextFrame) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig rig(flight);
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    rig.filter->setParameter(Parameter("noFramesToCollect", 2));
    ASSERT_TRUE(isSuccess(rig.feedFrame(2, CrfnBatchRig::Kind::u16)));
    EXPECT_FALSE(rig.filter->isDirty());
    EXPECT_EQ(rig.lastBuffers().size(), 2u);
}

TEST(CRFNNormalizationBatch, FramesOfAnotherSizeOrKindOrTooSmallAreRefusedAndNotCollected) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig rig(flight);
    ASSERT_TRUE(isSuccess(rig.feedFrame(0, CrfnBatchRig::Kind::u16)));
    std::vector<std::uint16_t> pixels(100 * 100, 1000);
    struct Case {
        int width;
        int height;
        PixelType type;
    };
    for (Case const c : {Case{80, 59, PixelType::u16c1}, Case{59, 64, PixelType::u16c1}, Case{81, 64, PixelType::u16c1},
                         Case{64, 80, PixelType::u16c1}, Case{80, 64, PixelType::u8c1}}) {
        CPUBuffer buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), c.width * 2, c.width, c.height, c.type);
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = rig.feed(buffer); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput)) << c.width << "x" << c.height;
        EXPECT_EQ(result.filter, rig.filter.get());
        EXPECT_FALSE(lines.empty());
    }
    // Bytes that open as no image and are no buffer; then an encoded frame in a batch of buffers.
    BinaryDataObject const junk(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(rig.feed(junk).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(rig.feed(BinaryDataObject(crfnBlankJpeg(Size{80, 64}))).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(rig.deliveries(), 1u);  // nothing delivered on a refusal

    // Nothing refused was collected: two more frames complete the batch.
    ASSERT_TRUE(isSuccess(rig.feedFrame(1, CrfnBatchRig::Kind::u16)));
    EXPECT_TRUE(rig.lastBuffers().empty());
    ASSERT_TRUE(isSuccess(rig.feedFrame(2, CrfnBatchRig::Kind::u16)));
    EXPECT_EQ(rig.lastBuffers().size(), 3u);
}

TEST(CRFNNormalizationBatch, BatchPreconditionsGiveErrc3AndReleaseTheCollection) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        char const* what;
        std::function<void(CPUCRFNNormalizationFilter&)> setUp;
        int framesToBatch;
    };
    Case const cases[] = {
        {"one frame", [](CPUCRFNNormalizationFilter& f) { f.setParameter(Parameter("noFramesToCollect", 1)); }, 1},
        {"more frames than records",
         [](CPUCRFNNormalizationFilter& f) { f.setParameter(Parameter("noFramesToCollect", 4)); }, 4},
        {"no lens", [](CPUCRFNNormalizationFilter& f) {
             f.setParameter(Parameter("internalCalibrationParam", std::string("x\n#Focal Length (mm) assuming a sensor "
                                                                                 "width of 0x0mm\n#Image size 0x0 pixel\nFOCAL 0\n")));
         }, 3},
        {"zero height", [](CPUCRFNNormalizationFilter& f) { f.setParameter(Parameter("initialFlightHeight", 0.0f)); }, 3},
        {"NaN height", [nan](CPUCRFNNormalizationFilter& f) { f.setParameter(Parameter("initialFlightHeight", nan)); }, 3},
        {"lens of another size", [&flight](CPUCRFNNormalizationFilter& f) {
             f.setParameter(Parameter("internalCalibrationParam", flight.lensText(640, 512)));
             f.setParameter(Parameter("undistort", true));
         }, 3},
    };
    for (Case const& c : cases) {
        CrfnBatchRig rig(flight);
        c.setUp(*rig.filter);
        for (int k = 0; k + 1 < c.framesToBatch; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k % 3, CrfnBatchRig::Kind::u16)));
        std::size_t const delivered = rig.deliveries();
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = rig.feedFrame((c.framesToBatch - 1) % 3, CrfnBatchRig::Kind::u16); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidParameter)) << c.what;
        EXPECT_EQ(result.filter, rig.filter.get()) << c.what;
        EXPECT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(rig.deliveries(), delivered) << c.what;
    }

    // The refused batch let its frames go: with the count mended, a whole batch is needed again.
    CrfnBatchRig rig(flight);
    rig.filter->setParameter(Parameter("noFramesToCollect", 4));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    EXPECT_EQ(rig.feedFrame(0, CrfnBatchRig::Kind::u16).code, make_error_code(errc::invalidParameter));
    rig.filter->setParameter(Parameter("noFramesToCollect", 3));
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
        EXPECT_TRUE(rig.lastBuffers().empty());
    }
    ASSERT_TRUE(isSuccess(rig.feedFrame(2, CrfnBatchRig::Kind::u16)));
    EXPECT_EQ(rig.lastBuffers().size(), 3u);
}

// The core addresses a frame's pixels by single-precision positions, exact only below 2^24: a
// batch of larger frames is refused before it runs (4097 × 4099 would read one past the end).
// Just below the limit the batch goes on to the next precondition, the unset flight height.
TEST(CRFNNormalizationBatch, FramesOf2To24PixelsOrMoreGiveErrc3) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    struct Case {
        int width;
        int height;
        char const* refusal;
    };
    for (Case const c : {Case{4099, 4097, "fewer than 16777216 pixels"}, Case{4096, 4096, "fewer than 16777216 pixels"},
                         Case{4096, 4095, "initial flight height"}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CrfnBatchRig rig(flight);
        rig.filter->setParameter(Parameter("noFramesToCollect", 2));
        rig.filter->setParameter(Parameter("initialFlightHeight", 0.0f));
        std::vector<std::uint16_t> pixels(static_cast<std::size_t>(c.width) * c.height, 1000);
        CPUBuffer const buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), c.width * 2, c.width, c.height,
                               PixelType::u16c1);
        ASSERT_TRUE(isSuccess(rig.feed(buffer)));
        std::size_t const delivered = rig.deliveries();
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = rig.feed(buffer); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidParameter));
        EXPECT_EQ(result.filter, rig.filter.get());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](test::LogLine const& line) {
            return line.message.find(c.refusal) != std::string::npos;
        }));
        EXPECT_EQ(rig.deliveries(), delivered);
    }
}

// A batch in which no frame pair overlaps keeps no frame: it completes with an empty list, which
// replaces the results of the batch before under a new identity.
TEST(CRFNNormalizationBatch, ABatchWithoutAnOverlappingPairDeliversAnEmptyList) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    uas_crfn::test::SyntheticFlightOptions apartOptions = crfnSmallFlight();
    apartOptions.alongOverlap = -20.0;  // frames 21 widths apart
    uas_crfn::test::SyntheticFlight const apart(apartOptions);
    CrfnBatchRig rig(flight);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    ASSERT_EQ(rig.lastBuffers().size(), 3u);
    FrameId const earlier = rig.sink->received.back()->getFrameId();

    rig.filter->setParameter(Parameter("externalCalibrationParam", apart.flightText()));
    auto feedApart = [&](int k) {
        std::vector<std::uint16_t> pixels = apart.rowMajorU16(k);
        CPUBuffer buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), apart.cols() * 2, apart.cols(), apart.rows(),
                         PixelType::u16c1);
        return rig.feed(buffer);
    };
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(feedApart(k)));
    std::size_t const deliveries = rig.deliveries();
    EXPECT_TRUE(isSuccess(feedApart(2)));
    ASSERT_EQ(rig.deliveries(), deliveries + 1);
    EXPECT_TRUE(rig.lastBuffers().empty());
    EXPECT_NE(rig.sink->received.back()->getFrameId(), earlier);
    EXPECT_FALSE(rig.filter->isDirty());
}

// Makes the normalization core of every batch throw while it lives.
class CrfnCoreFailure {
public:
    explicit CrfnCoreFailure(char const* what) { detail::setCrfnCoreFailureForTesting(what); }
    ~CrfnCoreFailure() { detail::setCrfnCoreFailureForTesting(nullptr); }
    CrfnCoreFailure(CrfnCoreFailure const&) = delete;
    CrfnCoreFailure& operator=(CrfnCoreFailure const&) = delete;
};

// A core that throws ends the batch with errc 7 and its message logged, and drops the results
// of the batch before: the updates after it deliver an empty list under a new identity.
TEST(CRFNNormalizationBatch, ACoreThatThrowsGivesErrc7AndLeavesNoEarlierResults) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig rig(flight);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    ASSERT_EQ(rig.lastBuffers().size(), 3u);
    FrameId const earlier = rig.sink->received.back()->getFrameId();

    rig.filter->setParameter(Parameter("minOverlap", 0.5f));  // a new batch
    FilterResult failed;
    std::vector<test::LogLine> lines;
    {
        CrfnCoreFailure const failure("out of memory in the core");
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
        lines = test::linesLoggedBy([&] { failed = rig.feedFrame(2, CrfnBatchRig::Kind::u16); });
    }
    EXPECT_EQ(failed.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(failed.filter, rig.filter.get());
    bool named = false;
    for (auto const& line : lines)
        named = named || line.message.find("The normalization failed: out of memory in the core") != std::string::npos;
    EXPECT_TRUE(named);

    std::size_t const deliveries = rig.deliveries();
    EXPECT_TRUE(isSuccess(rig.feedFrame(0, CrfnBatchRig::Kind::u16)));
    ASSERT_EQ(rig.deliveries(), deliveries + 1);
    EXPECT_TRUE(rig.lastBuffers().empty());
    EXPECT_NE(rig.sink->received.back()->getFrameId(), earlier);
}

TEST(CRFNNormalizationBatch, RadiometricJpegsComeBackReencodedWithTheBufferRoadsPixels) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig buffers(flight);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(buffers.feedFrame(k, CrfnBatchRig::Kind::u16)));
    auto const expected = crfnAllPixels(buffers.lastBuffers());

    CrfnBatchRig files(flight);
    for (int k = 0; k < 3; ++k) {
        BinaryDataObject const jpeg(crfnJpeg(flight, k));
        ASSERT_TRUE(isSuccess(files.feed(jpeg))) << k;
    }
    std::vector<std::vector<char>> const encoded = files.lastFiles();
    ASSERT_EQ(encoded.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(crfnDecodedPixels(encoded[k]), expected[k]) << k;
    // A buffer in a batch of encoded frames is refused.
    files.filter->setParameter(Parameter("minOverlap", 0.5f));
    BinaryDataObject const jpeg(crfnJpeg(flight, 0));
    ASSERT_TRUE(isSuccess(files.feed(jpeg)));
    EXPECT_EQ(files.feedFrame(1, CrfnBatchRig::Kind::u16).code, make_error_code(errc::invalidInput));
}

// The default format, except for the opens named (counted from 1): those fail as a file that no
// longer reads, or open other bytes in place of the ones given. The stored frames of a batch of
// three open as opens 1 to 3 when collected and as opens 4 to 6 at write-back.
struct CrfnOpenPlan {
    std::set<int> refused;
    std::map<int, std::vector<std::uint8_t>> replaced;
};

class CrfnReopenFormat final : public test::FakeFormat {
public:
    explicit CrfnReopenFormat(CrfnOpenPlan plan) : plan_(std::move(plan)) {}
    std::error_code openBuffer(span<std::uint8_t const> bytes) override {
        int const open = ++opens_;
        if (plan_.refused.count(open) != 0) return formats::make_error_code(formats::errc::invalidFileFormat);
        auto const replacement = plan_.replaced.find(open);
        if (replacement != plan_.replaced.end()) return real_.openBuffer(replacement->second);
        return real_.openBuffer(bytes);
    }
    formats::Frame* getFrame() override { return real_.getFrame(); }
    formats::Frame const* getFrame() const override { return real_.getFrame(); }

private:
    formats::alpha::Format_Alpha real_;
    CrfnOpenPlan plan_;
    int opens_ = 0;
};

// Puts a creator in place of the default format's for its life.
class CrfnDefaultFormatSwap {
public:
    explicit CrfnDefaultFormatSwap(formats::FormatFactory::Creator creator)
        : earlier_(formats::FormatFactory::instance().registerStatic(formats::alpha::Format_Alpha::formatName,
                                                                     std::move(creator))) {}
    ~CrfnDefaultFormatSwap() {
        formats::FormatFactory::instance().registerStatic(formats::alpha::Format_Alpha::formatName, std::move(earlier_));
    }
    CrfnDefaultFormatSwap(CrfnDefaultFormatSwap const&) = delete;
    CrfnDefaultFormatSwap& operator=(CrfnDefaultFormatSwap const&) = delete;

private:
    formats::FormatFactory::Creator earlier_;
};

// A rig whose filter's format follows the plan (the filter makes its format as it is made).
std::unique_ptr<CrfnBatchRig> crfnRigOpening(uas_crfn::test::SyntheticFlight const& flight, CrfnOpenPlan const& plan) {
    CrfnDefaultFormatSwap const swap([plan] { return std::make_unique<CrfnReopenFormat>(plan); });
    return std::make_unique<CrfnBatchRig>(flight);
}

std::vector<BinaryDataObject> crfnThreeJpegs(uas_crfn::test::SyntheticFlight const& flight) {
    std::vector<BinaryDataObject> jpegs;
    for (int k = 0; k < 3; ++k) jpegs.emplace_back(crfnJpeg(flight, k));
    return jpegs;
}

// A stored frame that does not open again is left out; the frames after it still get their own
// pages, and the batch completes.
TEST(CRFNNormalizationBatch, AStoredFrameThatNoLongerOpensIsLeftOut) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    CrfnBatchRig buffers(flight);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(isSuccess(buffers.feedFrame(k, CrfnBatchRig::Kind::u16)));
    auto const expected = crfnAllPixels(buffers.lastBuffers());
    ASSERT_EQ(expected.size(), 3u);

    std::vector<BinaryDataObject> const jpegs = crfnThreeJpegs(flight);
    std::unique_ptr<CrfnBatchRig> const rig = crfnRigOpening(flight, {{4}, {}});  // frame 0's reopen fails
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig->feed(jpegs[k]))) << k;
    ASSERT_TRUE(isSuccess(rig->feed(jpegs[2])));
    std::vector<std::vector<char>> const files = rig->lastFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(crfnDecodedPixels(files[0]), expected[1]);
    EXPECT_EQ(crfnDecodedPixels(files[1]), expected[2]);
    EXPECT_FALSE(rig->filter->isDirty());
}

// A write-back that fails after its first file keeps none of them: the next update delivers an
// empty list, not the half-written batch.
TEST(CRFNNormalizationBatch, AWriteBackThatFailsPartWayLeavesNoResults) {
    uas_crfn::test::SyntheticFlight const flight(crfnSmallFlight());
    std::vector<BinaryDataObject> const jpegs = crfnThreeJpegs(flight);
    // The first file is written back; frame 1 then reopens as an image of another size.
    std::unique_ptr<CrfnBatchRig> const rig = crfnRigOpening(flight, {{}, {{5, crfnBlankJpeg(Size{70, 70})}}});
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig->feed(jpegs[k]))) << k;
    FilterResult result;
    auto const lines = test::linesLoggedBy([&] { result = rig->feed(jpegs[2]); });
    ASSERT_EQ(result.code, make_error_code(errc::executionFailed));
    bool named = false;
    for (auto const& line : lines)
        named = named || line.message.find("A stored frame changed its size") != std::string::npos;
    EXPECT_TRUE(named);

    // Still dirty after the failure: a buffer starts the next batch and the results go out.
    std::size_t const deliveries = rig->deliveries();
    EXPECT_TRUE(isSuccess(rig->feedFrame(0, CrfnBatchRig::Kind::u16)));
    ASSERT_EQ(rig->deliveries(), deliveries + 1);
    EXPECT_TRUE(rig->lastFiles().empty());
    EXPECT_TRUE(rig->lastBuffers().empty());
}

}  // namespace
}  // namespace quarn::filterChain
