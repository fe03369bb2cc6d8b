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
#include <memory>
#include <string>
#include <vector>

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/WrappedObject.h"
#include "core/filterchain/cpu/CPUCRFNNormalizationFilter.h"
#include "core/filterchain/cpu/CRFNCalibrationText.h"
#include "core/filterchain/cpu/CRFNCoarseRegistration.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"
#include "core/image/FileFormat.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/CrfnSyntheticFlight.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using CrfnBatchFilter = std::unique_ptr<CPUCRFNNormalizationFilter, FilterRelease>;
using CrfnBufferList = WrappedObject<std::vector<CPUBuffer*>*>;
using CrfnFileList = WrappedObject<std::vector<std::vector<char>>*>;

struct CrfnCellsFree {
    void operator()(uas_crfn::emxArray_cell_wrap_0* cells) const noexcept { uas_crfn::freeCellArray(cells); }
};

uas_crfn::test::SyntheticFlightOptions crfnSmallFlight() {
    uas_crfn::test::SyntheticFlightOptions options;
    options.rows = 64;
    options.cols = 80;
    options.legs = 1;
    options.framesPerLeg = 3;
    options.alongOverlap = 0.7;
    return options;
}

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

// A filter set up for a synthetic flight, its output recorded.
class CrfnBatchRig {
public:
    explicit CrfnBatchRig(uas_crfn::test::SyntheticFlight const& flight) : flight_(flight) {
        filter->setParameter(Parameter("internalCalibrationParam", flight.lensText()));
        filter->setParameter(Parameter("externalCalibrationParam", flight.flightText()));
        filter->setParameter(Parameter("initialFlightHeight", static_cast<float>(flight.options().height)));
        filter->setParameter(Parameter("doDemixing", false));
        input = dynamic_cast<InputPin*>(filter->getPin("input"));
        EXPECT_TRUE(dynamic_cast<OutputPin*>(filter->getPin("output"))->connect(*sink->input));
    }

    FilterResult feed(Object const& object) { return filter->update(object, *input); }

    // Frame k as a row-major buffer: u16c1, f32c1, or f32c1 with padded rows.
    enum class Kind { u16, f32, paddedF32 };
    FilterResult feedFrame(int k, Kind kind, float shift = 0.0f) {
        int const w = flight_.cols();
        int const h = flight_.rows();
        if (kind == Kind::u16) {
            std::vector<std::uint16_t> pixels = flight_.rowMajorU16(k);
            CPUBuffer buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), w * 2, w, h, PixelType::u16c1);
            return feed(buffer);
        }
        // The 16-bit values as singles, so that every kind carries the same numbers.
        std::vector<std::uint16_t> const rounded = flight_.rowMajorU16(k);
        int const pitch = kind == Kind::paddedF32 ? w + 7 : w;
        std::vector<float> pixels(static_cast<std::size_t>(pitch) * h, -1.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[y * pitch + x] = rounded[y * w + x] + shift;
        CPUBuffer buffer(reinterpret_cast<std::uint8_t*>(pixels.data()), pitch * 4, w, h, PixelType::f32c1);
        return feed(buffer);
    }

    // The buffers of the last delivery (empty when the last delivery carried files).
    std::vector<CPUBuffer*> lastBuffers() const {
        if (sink->received.empty()) return {};
        auto const* list = dynamic_cast<CrfnBufferList const*>(sink->received.back());
        return list != nullptr ? *list->get() : std::vector<CPUBuffer*>{};
    }
    std::vector<std::vector<char>> lastFiles() const {
        if (sink->received.empty()) return {};
        auto const* list = dynamic_cast<CrfnFileList const*>(sink->received.back());
        return list != nullptr ? *list->get() : std::vector<std::vector<char>>{};
    }
    std::size_t deliveries() const { return sink->received.size(); }

    CrfnBatchFilter filter{new CPUCRFNNormalizationFilter()};
    std::unique_ptr<test::RecordingFilter, FilterRelease> sink = test::make<test::RecordingFilter>();
    InputPin* input = nullptr;

private:
    uas_crfn::test::SyntheticFlight const& flight_;
};

std::vector<std::uint16_t> crfnPixels(CPUBuffer const& buffer) {
    std::vector<std::uint16_t> out;
    for (int y = 0; y < buffer.height; ++y) {
        auto const* row = reinterpret_cast<std::uint16_t const*>(buffer.getData() + static_cast<std::ptrdiff_t>(buffer.stride) * y);
        out.insert(out.end(), row, row + buffer.width);
    }
    return out;
}

std::vector<std::vector<std::uint16_t>> crfnAllPixels(std::vector<CPUBuffer*> const& buffers) {
    std::vector<std::vector<std::uint16_t>> out;
    for (CPUBuffer const* buffer : buffers) out.push_back(crfnPixels(*buffer));
    return out;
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

    // A changed parameter starts the next batch from its first frame.
    rig.filter->setParameter(Parameter("minOverlap", 0.55f));
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    EXPECT_TRUE(rig.filter->isDirty());
    EXPECT_EQ(crfnAllPixels(rig.lastBuffers()), first);
    ASSERT_TRUE(isSuccess(rig.feedFrame(2, CrfnBatchRig::Kind::u16)));
    EXPECT_FALSE(rig.filter->isDirty());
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
    std::vector<std::uint8_t> jpeg;
    {
        std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
        ASSERT_FALSE(format->loadNOP(Size{80, 64}, {}));
        std::vector<char> bytes;
        ASSERT_FALSE(format->getFrame()->saveTo(bytes, image::FileFormat::jpeg));
        jpeg.assign(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(rig.feed(BinaryDataObject(std::move(jpeg))).code, make_error_code(errc::invalidInput));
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

TEST(CRFNNormalizationBatch, BatchWithoutAnOverlappingPairGivesErrc7) {
    uas_crfn::test::SyntheticFlightOptions options = crfnSmallFlight();
    options.alongOverlap = -20.0;  // frames 21 widths apart
    uas_crfn::test::SyntheticFlight const flight(options);
    CrfnBatchRig rig(flight);
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(isSuccess(rig.feedFrame(k, CrfnBatchRig::Kind::u16)));
    FilterResult result;
    auto const lines = test::linesLoggedBy([&] { result = rig.feedFrame(2, CrfnBatchRig::Kind::u16); });
    EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(rig.deliveries(), 2u);
    bool named = false;
    for (auto const& line : lines) named = named || line.message.find("No overlapping frame pair in the batch") != std::string::npos;
    EXPECT_TRUE(named);
}

// Frame k of the flight as a radiometric JPEG written by the system's own writer.
std::vector<std::uint8_t> crfnJpeg(uas_crfn::test::SyntheticFlight const& flight, int k) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    EXPECT_FALSE(format->loadNOP(Size{flight.cols(), flight.rows()}, {}));
    formats::Pixeldata* pixels = format->getFrame()->getPixeldata();
    std::vector<std::uint16_t> const values = flight.rowMajorU16(k);
    for (int y = 0; y < flight.rows(); ++y)
        std::memcpy(reinterpret_cast<std::uint8_t*>(pixels->getPixeldata()) + static_cast<std::ptrdiff_t>(pixels->stride()) * y,
                    values.data() + static_cast<std::ptrdiff_t>(flight.cols()) * y, sizeof(std::uint16_t) * flight.cols());
    std::vector<char> bytes;
    EXPECT_FALSE(format->getFrame()->saveTo(bytes, image::FileFormat::jpeg));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint16_t> crfnDecodedPixels(std::vector<char> const& file) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    std::vector<std::uint8_t> const bytes(file.begin(), file.end());
    EXPECT_FALSE(format->openBuffer(bytes));
    formats::Pixeldata const* pixels = format->getFrame()->getPixeldata();
    std::vector<std::uint16_t> out;
    for (int y = 0; y < pixels->height(); ++y) {
        auto const* row = reinterpret_cast<std::uint16_t const*>(
            reinterpret_cast<std::uint8_t const*>(pixels->getPixeldata()) + static_cast<std::ptrdiff_t>(pixels->stride()) * y);
        out.insert(out.end(), row, row + pixels->width());
    }
    return out;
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

}  // namespace
}  // namespace quarn::filterChain
