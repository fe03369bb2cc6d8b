/*
 * Exercises the fusion part of a system image on its 96-byte record: reading and writing blocks,
 * turning, mirroring and rescaling the area, and tying level and span to temperatures. Blocks come
 * from Python's struct, pass through InsertDataBlock into the live record, and leave through
 * ExtractDataBlock as revision 102. The tests reach into that live record directly, so a field
 * they set is seen by the part's next call without any notice. A second fixture adds calibration
 * and object parameters to the same set-up, and takes its expected temperatures and signal counts
 * from Python as well.
 */
#include "legacy/systemimage/CFusionData.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using VREX::CResourceValue;
using Image = CSystemImage;

// A fusion block packed by python's struct in the given byte order, independently of the
// part's description table: the fields of revision 102 in order, cut to `size` bytes.
std::vector<unsigned char> packedBlock(char order, int size) {
    // With an explicit byte order struct adds no padding of its own, so the offsets can be counted
    // from the format: swapPattern at 16, fusionMode at 60, originalMode at 62, validModes at 64,
    // hcfAlpha at 68, and the contour sizes at 72 and 74. The 20 closing pad bytes bring the total
    // to 96.
    const std::string program = "import struct\n"
                                "b = struct.pack('" + std::string(1, order) +
                                "fhhHHHHHBBff6h6hiIBBBxIfhh20x', 1.25, -7, 9, 10, 90, 20, 70, 53, 1, 1, 0.75, 0.5,"
                                " 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -300, 800, 1, 7, 0, 0, 3.5, 12, 34)\n"
                                "print(b[:" + std::to_string(size) + "].hex())\n";
    // The program prints hex and not raw bytes, so the block survives the trip through text
    // output.
    return sitest::fromHex(sitest::runPython(program));
}

// Holds a standalone container, the fusion part of its current image and the basic image data
// whose geometry that part depends on.
class Fusion : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        part = container.GetCurrentSysimg().GetFusionData();
        ASSERT_NE(part, nullptr);
        basic = container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN);
        // Puts the last valid column and row at 99. Rotation and flip mirror coordinates against
        // these, which gives the "99 - x" results further down.
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.lastValidX = 99;
        g.lastValidY = 99;
    }

    // Gives the live record and not a copy: assigning through it changes the part without running
    // any handler.
    FUSION_DATA_T& data() { return *part->GetFusionData(); }

    unsigned int insert(const std::vector<unsigned char>& bytes, unsigned int revision) {
        CResourceValue value = sitest::transparentValue(bytes, revision);
        return part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    // Checks the status and, with it, the form of the result: revision 102 and 96 bytes on
    // success, nothing at all on failure, in which case the returned record is all zero.
    FUSION_DATA_T extract(unsigned int expectedStatus = ERR_OK) {
        CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(part->ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), expectedStatus);
        FUSION_DATA_T record{};
        const std::vector<unsigned char> bytes = sitest::bytesOf(value);
        if (expectedStatus == ERR_OK) {
            EXPECT_EQ(value.GetRevision(), 102u);
            EXPECT_EQ(bytes.size(), 96u);
            // The size check above does not stop the test, so the copy is limited to the smaller
            // size in case the block is not the expected length.
            std::memcpy(&record, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof record));
        } else {
            EXPECT_TRUE(bytes.empty());
        }
        return record;
    }

    CSystemImageContainer container{nullptr};
    CFusionData* part = nullptr;
    CBasicImageData* basic = nullptr;
};

// A fresh record already has its byte-order mark and an alpha of 2.0, but fusionMode 0 means there
// is no fusion to store, so extract reports ERR_NOT_FOUND.
TEST_F(Fusion, ANewPartHoldsTheDefaults) {
    EXPECT_EQ(data().swapPattern, 53);
    EXPECT_EQ(data().hcfAlpha, 2.0f);
    EXPECT_EQ(data().fusionMode, 0);
    // Without a mode there is nothing to write.
    extract(ERR_NOT_FOUND);
}

// The revisions differ in length and in which fields count. Each one must fill the same record,
// with defaults where the older form has nothing to give.
TEST_F(Fusion, RevisionsAndByteOrdersConvertToRevision102) {
    struct Case {
        const char* name;
        char order;
        int size;
        unsigned int revision;
    };
    const Case cases[] = {
        {"102, little endian", '<', 96, 102},
        {"102, big endian", '>', 96, 102},
        {"101", '<', 96, 101},
        {"100, little endian", '<', 64, 100},
        {"100, big endian", '>', 64, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(insert(packedBlock(c.order, c.size), c.revision), ERR_OK);
        const FUSION_DATA_T& r = data();
        EXPECT_EQ(r.zoomFactor, 1.25f);
        EXPECT_EQ(r.xpanVal, -7);
        EXPECT_EQ(r.lastFusionX, 90);
        EXPECT_EQ(r.lastFusionY, 70);
        // 53 for both orders shows that the block was swapped when needed: the mark 53 read in the
        // wrong order would be 13568.
        EXPECT_EQ(r.swapPattern, 53);
        EXPECT_EQ(r.blend, 0.5f);
        EXPECT_EQ(r.refIRY3, 12);
        EXPECT_EQ(r.fusionLevel, -300);
        EXPECT_EQ(r.fusionSpan, 800u);
        EXPECT_EQ(r.fusionMode, 1);
        EXPECT_EQ(r.useLevelSpan, 7);
        // Revision 100 takes the original mode from fusionMode, which is 1 here. The later
        // revisions keep the 0 that the block holds in that field.
        EXPECT_EQ(r.originalMode, c.revision == 100 ? 1 : 0);
        EXPECT_EQ(r.validModes, 0u);
        // A 64-byte block ends before hcfAlpha at offset 68, so the default 2.0 applies; the
        // 96-byte blocks bring 3.5.
        EXPECT_EQ(r.hcfAlpha, c.size == 64 ? 2.0f : 3.5f);
        // The 101 block does contain 12 and 34 at these offsets, but the contour fields count only
        // from revision 102, so they are set to -1.
        EXPECT_EQ(r.contourWidth, c.revision == 102 ? 12 : -1);
        EXPECT_EQ(r.contourHeight, c.revision == 102 ? 34 : -1);
    }
    // Revision 100 read back as revision 102.
    const FUSION_DATA_T written = extract();
    // validModes was 0 in the record a moment ago; the writer puts 31 into the block when it finds
    // nothing there.
    EXPECT_EQ(written.originalMode, 1);
    EXPECT_EQ(written.validModes, 31u);
    EXPECT_EQ(written.contourWidth, -1);
    EXPECT_EQ(written.hcfAlpha, 2.0f);
}

// A host-order block keeps the byte-order mark it holds, so that it is written back unchanged.
TEST_F(Fusion, AHostOrderBlockIsWrittenBackAsItCame) {
    std::vector<unsigned char> block = packedBlock('<', 96);
    block[16] = 0;  // swapPattern 0
    block[17] = 0;
    block[62] = 1;  // originalMode and validModes set, so that the writer fills in nothing
    block[64] = 31;
    ASSERT_EQ(insert(block, 102), ERR_OK);
    // A mark of 0 is accepted, the fields are taken in host order, and the mark is not replaced by
    // 53.
    EXPECT_EQ(data().swapPattern, 0);
    CResourceValue value(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part->ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(sitest::bytesOf(value), block);
}

// A refusal must leave the record as it was, byte for byte. It also has to be logged for a
// revision or size that does not fit the known layouts, but not for revisions 99 and 200 or for an
// empty block.
TEST_F(Fusion, ARefusedBlockLeavesTheRecordAndAnUnknownRevisionIsLogged) {
    ASSERT_EQ(insert(packedBlock('<', 96), 102), ERR_OK);
    const FUSION_DATA_T before = data();
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        unsigned int revision;
        bool logged;
    };
    std::vector<unsigned char> other = packedBlock('<', 96);
    // Changes a byte of zoomFactor, so that a block taken by mistake would differ from the record
    // kept in `before`.
    other[0] ^= 0x55;
    const Case cases[] = {
        {"revision 103", other, 103, true},
        {"revision 102 of 64 bytes", std::vector<unsigned char>(other.begin(), other.begin() + 64), 102, true},
        {"revision 100 of 96 bytes", other, 100, true},
        {"revision 99", other, 99, false},
        {"revision 200", other, 200, false},
        {"no bytes", {}, 102, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture for each case, so that a line logged for an earlier case is not counted
        // again.
        sitest::LogCapture log;
        EXPECT_EQ(insert(c.bytes, c.revision), ERR_BAD_DATA);
        // Compares the whole record and not chosen fields, so that a partly copied block shows as
        // well.
        EXPECT_EQ(std::memcmp(&data(), &before, sizeof before), 0);
        const std::string line = "Unknown fusion fileformat. rev:" + std::to_string(c.revision) +
                                 " size:" + std::to_string(c.bytes.size());
        EXPECT_EQ(sitest::LogCapture::matching({line.c_str()}).size(), c.logged ? 1u : 0u);
    }
}

// The writer completes its own copy. With fusionMode 2 the block says originalMode 2 while the
// live record still says 0, so extracting does not alter the part.
TEST_F(Fusion, ExtractFillsTheOriginalModeOnlyInTheCopy) {
    data().fusionMode = 2;
    const FUSION_DATA_T written = extract();
    EXPECT_EQ(written.originalMode, 2);
    EXPECT_EQ(data().originalMode, 0);
    EXPECT_EQ(data().validModes, 31u);
    // Invalidation returns the mode to 0, and with that there is again nothing to write.
    part->SetInvalid();
    EXPECT_EQ(data().fusionMode, 0);
    extract(ERR_NOT_FOUND);
}

// A quarter turn swaps the axes and mirrors one of them within the valid area 0 to 99; a flip
// mirrors without swapping. The area and the pan have to move together, and no result may leave
// its field.
TEST_F(Fusion, RotationAndFlipMoveTheAreaAndPanWithinTheirFields) {
    data().firstFusionX = 10;
    data().lastFusionX = 60;
    data().firstFusionY = 5;
    data().lastFusionY = 80;
    data().xpanVal = 4;
    data().ypanVal = -6;
    data().contourWidth = 30;
    data().contourHeight = 20;
    const FUSION_DATA_T original = data();
    ASSERT_EQ(part->SetRotate(90), ERR_OK);
    // After 90 degrees the old rows become columns counted from the far side, so the order
    // reverses: the old last row 80 gives the new first column 19, and the old first row 5 gives
    // the last column 94.
    EXPECT_EQ(data().firstFusionX, 99 - 80);
    EXPECT_EQ(data().lastFusionX, 99 - 5);
    EXPECT_EQ(data().firstFusionY, 10);
    // The pan (4, -6) turns into (6, 4): x takes the negated y, and y takes the old x. Contour
    // width and height just change places.
    EXPECT_EQ(data().xpanVal, 6);
    EXPECT_EQ(data().ypanVal, 4);
    EXPECT_EQ(data().contourWidth, 20);
    ASSERT_EQ(part->SetRotate(-90), ERR_OK);
    // Turning back must restore the record exactly, with no rounding loss; an angle of 45 below is
    // refused and moves nothing.
    EXPECT_EQ(std::memcmp(&data(), &original, sizeof original), 0);
    EXPECT_EQ(part->SetRotate(45), ERR_UNSUPPORTED);
    EXPECT_EQ(std::memcmp(&data(), &original, sizeof original), 0);

    // Flip 3 mirrors both axes: columns 10 to 60 become 39 to 89, rows 5 to 80 become 19 to 94,
    // and both pans change sign.
    ASSERT_EQ(part->SetFlip(3), ERR_OK);
    EXPECT_EQ(data().firstFusionX, 39);
    EXPECT_EQ(data().lastFusionX, 89);
    EXPECT_EQ(data().firstFusionY, 19);
    EXPECT_EQ(data().lastFusionY, 94);
    EXPECT_EQ(data().xpanVal, -4);
    EXPECT_EQ(data().ypanVal, 6);
    EXPECT_EQ(part->SetFlip(0), ERR_UNSUPPORTED);

    // An area beyond the valid area and the most negative pan do not wrap.
    data().firstFusionX = 0;
    data().lastFusionX = 400;
    data().xpanVal = std::numeric_limits<std::int16_t>::min();
    ASSERT_EQ(part->SetFlip(1), ERR_OK);
    // 99 - 400 is -301, which would wrap to a large number in an unsigned field and is held at 0.
    // Negating -32768 gives 32768, one more than 16 bits can hold, so the pan stops at 32767.
    EXPECT_EQ(data().firstFusionX, 0);
    EXPECT_EQ(data().lastFusionX, 99);
    EXPECT_EQ(data().xpanVal, 32767);

    // Without an image there is no valid area to turn or mirror in: refused, nothing moves.
    CFusionData loose;
    // A copy of the record of a part that belongs to no image, to show that the two refused calls
    // leave it alone.
    const FUSION_DATA_T alone = *loose.GetFusionData();
    EXPECT_EQ(loose.SetRotate(90), ERR_WRONG_STATE);
    EXPECT_EQ(loose.SetFlip(3), ERR_WRONG_STATE);
    EXPECT_EQ(std::memcmp(loose.GetFusionData(), &alone, sizeof alone), 0);
}

// Visual pixels scale the pan and IR pixels scale the area; each leaves the other's fields alone.
// Both multiply by the factor first and then add the offset.
TEST_F(Fusion, RescaleScalesPanOrAreaAndIgnoresAFactorThatIsNotFinite) {
    data().xpanVal = 10;
    data().ypanVal = -20;
    data().firstFusionX = 3;
    data().lastFusionX = 50;
    ASSERT_EQ(part->SetRescaleFactor(Image::SYSIMG_VISUAL_PIXELS, 2.0, 3, -1), ERR_OK);
    // 10 * 2 + 3 gives 23 and -20 * 2 - 1 gives -41.
    EXPECT_EQ(data().xpanVal, 23);
    EXPECT_EQ(data().ypanVal, -41);
    EXPECT_EQ(data().firstFusionX, 3);
    ASSERT_EQ(part->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, 0.5, 1, 0), ERR_OK);
    // 3 * 0.5 + 1 is 2.5 and is cut to 2; 50 * 0.5 + 1 is exactly 26.
    EXPECT_EQ(data().firstFusionX, 2);
    EXPECT_EQ(data().lastFusionX, 26);
    const FUSION_DATA_T before = data();
    part->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, std::nan(""), 1, 1);
    part->SetRescaleFactor(Image::SYSIMG_VISUAL_PIXELS, std::numeric_limits<double>::infinity(), 0, 0);
    EXPECT_EQ(std::memcmp(&data(), &before, sizeof before), 0);
    // Finite but huge factors are applied and the results held at the limits of the fields: 32767
    // and -32768 for the signed pan, 0 for the area, which cannot be negative.
    part->SetRescaleFactor(Image::SYSIMG_VISUAL_PIXELS, 1e9, 0, 0);
    part->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, -1e9, 0, 0);
    EXPECT_EQ(data().xpanVal, 32767);
    EXPECT_EQ(data().ypanVal, -32768);
    EXPECT_EQ(data().lastFusionX, 0);
}

// Pop needs an earlier Push and fails without one. After a Push it brings back the saved mode 3
// over the later change to 1.
TEST_F(Fusion, PushAndPop) {
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    container.GetCurrentSysimg().SetDistrState(Image::DISTR_STATE_RECALLED);
    data().fusionMode = 3;
    ASSERT_EQ(part->Push(), ERR_OK);
    data().fusionMode = 1;
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(data().fusionMode, 3);
}

// Planck's law with the calibration below (object signal = count, no atmosphere or optics):
// T = B / ln(R / S + F) and S = R / (exp(B / T) - F).
class FusionLatch : public Fusion {
protected:
    // Calls the base set-up first because it is what fills `part` and `basic`. The values after it
    // reduce the radiometry to the plain formula above: a gain of 1, no offset, and transmissions
    // and emissivity of 1.
    void SetUp() override {
        Fusion::SetUp();
        TEMP_CALIB_T& c = *basic->GetCalibParameters();
        c.R = 500000.0f;
        c.B = 1400.0f;
        c.F = 1.0f;
        c.TMaxClip = 1000.0f;
        c.TMaxWarn = 900.0f;
        c.TMinWarn = 150.0f;
        c.TMinClip = 100.0f;
        c.typeOfConversion = 0;
        ADJUST_PAR_T& a = *basic->GetAdjustParameters();
        a.normOffset = 0;
        a.normGain = 1.0f;
        a.ipixUnderflow = 1;
        a.ipixOverflow = 65535;
        a.typeOfLcorr = 0;
        OBJECT_PAR_T& o = *basic->GetObjectParameters();
        o.emissivity = 1.0f;
        o.estAtmTransm = 1.0f;
        o.extOptTransm = 1.0f;
        o.ambTemp = 0.0f;
        // Level and span describe an interval of signal counts, centre and width: 3000 and 1000
        // mean 2500 to 3500, the two counts used throughout the tests below.
        data().fusionLevel = 3000;
        data().fusionSpan = 1000;
    }

    // The oracle: temperatures of counts and counts of temperatures, emissivity e.
    static std::vector<double> planck(const std::string& call) {
        // f32 rounds the emissivity to single precision as the C++ field does, since 0.9 has no
        // exact float and the results would drift apart. The comma after the call list makes a
        // tuple even when only one value is asked for.
        const std::string program =
            "import math, struct\n"
            "f32 = lambda x: struct.unpack('f', struct.pack('f', x))[0]\n"
            "R, B, F = 500000.0, 1400.0, 1.0\n"
            "def temp(n, e):\n"
            "    return B / math.log(R / (n / f32(e)) + F)\n"
            "def count(T, e):\n"
            "    return math.trunc(R / (math.exp(B / T) - F) * f32(e) + 0.5)\n"
            "print(' '.join(repr(v) for v in (" + call + ",)))\n";
        std::istringstream in(sitest::runPython(program));
        std::vector<double> values;
        // Reads numbers until none is left. A Python failure therefore shows as a short or empty
        // list, not as an error of its own.
        for (double v; in >> v;) {
            values.push_back(v);
        }
        return values;
    }

    FUSION_EXTRA_INFO_T& extra() { return *part->GetExtraInfo(); }
};

// Shows which side is held fixed when the object parameters change. Signal latching keeps level
// and span and recomputes the temperatures; temperature latching does the reverse.
TEST_F(FusionLatch, LatchType0KeepsTheSignalsAndType2TheTemperatures) {
    const std::vector<double> t = planck("temp(2500, 1.0), temp(3500, 1.0), temp(2500, 0.9), temp(3500, 0.9),"
                                         "count(290.0, 1.0), count(310.0, 1.0), count(290.0, 0.9), count(310.0, 0.9)");
    // The indexes below rely on eight values in the order asked for: temperatures for emissivity
    // 1.0 and 0.9, then counts for the same two.
    ASSERT_EQ(t.size(), 8u);
    ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY),
              ERR_OK);
    // The low temperature belongs to count 3000 - 1000 / 2 = 2500 and the high one to 3500.
    EXPECT_NEAR(extra().fusionLowT, t[0], 1e-5);
    EXPECT_NEAR(extra().fusionHighT, t[1], 1e-5);
    EXPECT_EQ(data().fusionLevel, 3000);
    EXPECT_EQ(data().fusionSpan, 1000u);

    // The image latches its signals: new object parameters move the temperatures.
    basic->GetObjectParameters()->emissivity = 0.9f;
    ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    EXPECT_NEAR(extra().fusionLowT, t[2], 1e-5);
    EXPECT_NEAR(extra().fusionHighT, t[3], 1e-5);
    EXPECT_EQ(data().fusionLevel, 3000);

    // Latch type 2 keeps the temperatures and moves level and span.
    basic->GetObjectParameters()->emissivity = 1.0f;
    // LATCH_MODE_RECORD follows the latch type stored in the image, so setting this field is
    // enough to turn the same call round.
    basic->GetAdjustParameters()->typeOfLatchMode = CBasicImageData::LATCH_TYPE_TEMPERATURE;
    extra().fusionLowT = 290.0;
    extra().fusionHighT = 310.0;
    ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    // The level is the middle of the two counts and the span their difference, with fractions cut
    // off, just as in the integer fields.
    EXPECT_EQ(data().fusionLevel, static_cast<int>((t[4] + t[5]) / 2));
    EXPECT_EQ(data().fusionSpan, static_cast<unsigned>(t[5] - t[4]));
    EXPECT_EQ(extra().fusionLowT, 290.0);
    basic->GetObjectParameters()->emissivity = 0.9f;
    ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    EXPECT_EQ(data().fusionLevel, static_cast<int>((t[6] + t[7]) / 2));
    EXPECT_EQ(data().fusionSpan, static_cast<unsigned>(t[7] - t[6]));
    EXPECT_EQ(extra().fusionHighT, 310.0);
}

// Half of 1001 is 500 in integers, so the temperatures are still those of 2500 and 3500. The span
// staying at 1001 shows that it was not worked out again from those ends.
TEST_F(FusionLatch, LatchType1KeepsTheSignalsToo) {
    data().fusionSpan = 1001;  // odd: a recomputed span would lose its last count
    ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_POWER, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    EXPECT_EQ(data().fusionLevel, 3000);
    EXPECT_EQ(data().fusionSpan, 1001u);
    const std::vector<double> t = planck("temp(2500, 1.0), temp(3500, 1.0)");
    EXPECT_NEAR(extra().fusionLowT, t[0], 1e-5);
    EXPECT_NEAR(extra().fusionHighT, t[1], 1e-5);
}

// Here the temperatures stay as set and do not drive the level either. Level and span are rebuilt
// from their own interval: 3000 with halves of 500 gives 2500 to 3500, and so a span of 1000 in
// place of 1001.
TEST_F(FusionLatch, ALatchTypeOutsideZeroToTwoKeepsTheTemperaturesAndRecomputesLevelAndSpan) {
    for (const std::uint16_t latchType : std::initializer_list<std::uint16_t>{3, 7, 65535}) {
        SCOPED_TRACE(latchType);
        data().fusionSpan = 1001;  // odd: the interval's integer halves give an even span
        basic->GetAdjustParameters()->typeOfLatchMode = latchType;
        extra().fusionLowT = 290.0;
        extra().fusionHighT = 310.0;
        ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                        CSystemImagePart::LOCK_NOTIFY_NONE),
                  ERR_OK);
        EXPECT_EQ(data().fusionLevel, 3000);
        EXPECT_EQ(data().fusionSpan, 1000u);
        EXPECT_EQ(extra().fusionLowT, 290.0);
        EXPECT_EQ(extra().fusionHighT, 310.0);
    }
}

TEST_F(FusionLatch, RefusalsAndExtremeIntervals) {
    // Without an image there are no calibration values to convert with, which is refused with a
    // status of its own.
    CFusionData loose;
    EXPECT_EQ(loose.RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_UNDEFINED_STATE);
    TEMP_CALIB_T& c = *basic->GetCalibParameters();
    // With R, B and F at zero the conversion has no meaning. The call must fail before it stores
    // anything, so the 1.0 put into fusionLowT has to survive.
    c.R = 0.0f;
    c.B = 0.0f;
    c.F = 0.0f;
    extra().fusionLowT = 1.0;
    EXPECT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY),
              ERR_BAD_DATA);
    EXPECT_EQ(extra().fusionLowT, 1.0);
    c.R = 500000.0f;
    c.B = 1400.0f;
    c.F = 1.0f;
    // The interval's ends are reckoned in 64 bits and the results kept within the fields.
    data().fusionLevel = std::numeric_limits<std::int32_t>::max();
    // Half of this span added to the largest level gives 4294967294, beyond a signed 32-bit
    // number, so narrower arithmetic would overflow.
    data().fusionSpan = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    EXPECT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_TEMPERATURE, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    // The same bounds as ipixUnderflow and ipixOverflow in the set-up, 1 and 65535.
    EXPECT_GE(data().fusionLevel, 1);
    EXPECT_LE(data().fusionLevel, 65535);
}

// After a test changes one end's temperature, the matching handler moves level and span to fit and
// leaves the other end's count where it was.
TEST_F(FusionLatch, TemperatureHandlersMoveLevelAndSpan) {
    // Fills both temperatures from level and span first, so that the changes below start from a
    // consistent pair.
    ASSERT_EQ(part->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                    CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    const std::vector<double> c = planck("count(285.0, 1.0)");
    // 285 corresponds to a count of about 3705. With the low end still at 2500 the level becomes
    // about 3102 and the span about 1205.
    extra().fusionHighT = 285.0;
    ASSERT_EQ(part->HighTempChanged(CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(data().fusionLevel, static_cast<int>((2500 + c[0]) / 2));
    EXPECT_EQ(data().fusionSpan, static_cast<unsigned>(c[0] - 2500));

    // A low end above the high end is set to the high end: a span of 0 at the top.
    const std::int64_t top = std::int64_t{data().fusionLevel} + data().fusionSpan / 2;
    extra().fusionLowT = extra().fusionHighT + 50.0;
    ASSERT_EQ(part->LowTempChanged(CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(extra().fusionLowT, extra().fusionHighT);
    // The ends now coincide, but integer halving may leave one count, so 0 and 1 are both
    // accepted, and the level may be off by one.
    EXPECT_LE(data().fusionSpan, 1u);
    EXPECT_NEAR(data().fusionLevel, top, 1);

    // A span change under latched temperatures is made even.
    basic->GetAdjustParameters()->typeOfLatchMode = CBasicImageData::LATCH_TYPE_TEMPERATURE;
    data().fusionSpan = 301;
    ASSERT_EQ(part->SpanChanged(CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(data().fusionSpan, 300u);

    // The same handlers through subscription messages: they run only for a change.
    VREX::CResource::SubscrMsg message{};
    // Message numbers are relative to the part: its first number plus the offset of the message.
    message.param = part->GetFirstMsgParam() + CFusionData::MSG_SPAN;
    data().fusionSpan = 303;
    // Without a change the handler does not run, so the odd span stays. The same message with the
    // flag set makes it 302.
    EXPECT_EQ(part->Update(&message, false), ERR_UNSUPPORTED);
    EXPECT_EQ(data().fusionSpan, 303u);
    EXPECT_EQ(part->Update(&message, true), ERR_OK);
    EXPECT_EQ(data().fusionSpan, 302u);
    // The two parameter messages have no handler in Update, and 9 lies just past the nine numbers
    // 0 to 8 that the part reports below.
    for (unsigned int param : {unsigned{CFusionData::MSG_ADJUST_PARAMS}, unsigned{CFusionData::MSG_CALIB_PARAMS}, 9u}) {
        message.param = part->GetFirstMsgParam() + param;
        EXPECT_EQ(part->Update(&message, true), ERR_UNSUPPORTED) << param;
    }
    EXPECT_EQ(part->Update(nullptr, true), ERR_UNSUPPORTED);
    EXPECT_EQ(part->GetNumMsgParams(), 9u);
}

}  // namespace
