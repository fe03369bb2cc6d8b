#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/kestro/CRZip.h"
#include "core/live/kestro/CalibDataFiles.h"
#include "tests/core/live/kestro/KestroArchives.h"

namespace quarn::kestrotest {
namespace {

constexpr char kCalibText[] = ".calib.ccase.0.TMin double 253.15\n.calib.ccase.0.TMax double 393.15\n";
constexpr char kOtherCalibText[] = ".calib.ccase.0.TMin double 263.15\n";
constexpr char kLcfBytes[] = "lcf map bytes";

span<char const> asChars(Bytes const& bytes) {
    return span<char const>(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

optional<double> calibTMin(live::CalibDataFiles const& files) {
    auto value = files.calibration.getRowValue(".calib.ccase.0.TMin");
    if (!value || value->index() != 1) return {};
    return get<double>(*value);
}

struct ArchiveCase {
    char const* label;
    Bytes archive;
    bool hasCalibration;
    double tMin;
    std::string lcf;
};

TEST(CalibDataFiles, FindsTheCalibrationAndLcfMapByNameInBothPasses) {
    std::string const calib = "/CameraFiles/system/calib.rsc";
    std::string const lcf = "/CameraFiles/system/maps/ds_we_ap_fi_le_LCFMap.fff";
    Bytes badCrc = makeArchive({{calib, kCalibText, ZipMethod::deflated}, {"backup/calib.rsc", kOtherCalibText}});
    flipStoredCrc(badCrc, calib);
    ASSERT_FALSE(unzipTestPasses(badCrc));
    std::string const large(CRZip::kMaxEntrySize + 1, '\0');
    std::string const atCap(CRZip::kMaxEntrySize, '\0');
    std::vector<ArchiveCase> const cases = {
        {"stored and deflated, exact names",
         makeArchive({{calib, kCalibText, ZipMethod::stored}, {lcf, kLcfBytes, ZipMethod::deflated}}), true, 253.15,
         kLcfBytes},
        {"names without the leading slash (zip tool)",
         makeArchiveWithZipTool({{calib.substr(1), kCalibText}, {lcf.substr(1), kLcfBytes}}), true, 253.15, kLcfBytes},
        {"both names: the first pass wins",
         makeArchive({{calib.substr(1), kOtherCalibText}, {calib, kCalibText}}), true, 253.15, ""},
        {"LCF maps of other optics only",
         makeArchive({{calib, kCalibText}, {"/CameraFiles/system/maps/ds_we_ap_fi_le2_LCFMap.fff", kLcfBytes}}), true,
         253.15, ""},
        {"only an LCF map", makeArchive({{lcf, kLcfBytes}}), false, 0.0, ""},
        {"one byte", Bytes{'P'}, false, 0.0, ""},
        {"no zip archive", Bytes(100, 'x'), false, 0.0, ""},
        {"a flipped CRC skips that entry only", badCrc, true, 263.15, ""},
        {"an LCF map past the cap is skipped", makeArchive({{calib, kCalibText}, {lcf, large}}), true, 253.15, ""},
        {"an LCF map at the cap is kept", makeArchive({{calib, kCalibText}, {lcf, atCap}}), true, 253.15, atCap},
    };
    for (ArchiveCase const& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.archive.size() > 1 && c.archive[0] == 'P' && c.archive != badCrc) {
            EXPECT_TRUE(unzipTestPasses(c.archive));
        }
        optional<live::CalibDataFiles> files = live::extractCalibDataFiles(asChars(c.archive));
        ASSERT_EQ(static_cast<bool>(files), c.hasCalibration);
        if (!files) continue;
        EXPECT_EQ(calibTMin(*files), optional<double>(c.tMin));
        EXPECT_EQ(std::string(files->lcfMap.begin(), files->lcfMap.end()), c.lcf);
    }
}

TEST(CRZip, ReadsEveryEntryThenStopsUntilRewound) {
    Bytes const archive = makeArchive({{"a", "first"}, {"b", std::string(10000, 'b'), ZipMethod::stored}});
    ASSERT_TRUE(unzipTestPasses(archive));
    CRZip zip;
    ASSERT_TRUE(zip.unzipOpenFileFromMemory(reinterpret_cast<char const*>(archive.data()), archive.size()));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto first = zip.unzipNextFile();
        auto second = zip.unzipNextFile();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->name, "a");
        EXPECT_EQ(std::string(first->data.begin(), first->data.end()), "first");
        EXPECT_EQ(second->name, "b");
        EXPECT_EQ(second->data.size(), 10000u);
        EXPECT_FALSE(zip.unzipNextFile());
        EXPECT_FALSE(zip.unzipNextFile());
        ASSERT_TRUE(zip.unzipGoToFirstFile());
    }
    EXPECT_TRUE(zip.unzipCloseFile());
    EXPECT_TRUE(zip.unzipCloseFile());
    EXPECT_FALSE(zip.unzipNextFile());
    EXPECT_FALSE(zip.unzipGoToFirstFile());
}

TEST(CRZip, RefusesWhatIsNoArchiveAndClosesWhenNeverOpened) {
    CRZip never;
    EXPECT_TRUE(never.unzipCloseFile());
    Bytes const archive = makeArchive({{"a", "content"}});
    struct Case {
        char const* label;
        Bytes bytes;
    };
    std::vector<Case> const cases = {
        {"empty", {}},
        {"text", Bytes(64, 'z')},
        {"truncated", Bytes(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2))},
        {"an archive without entries", makeArchive({})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        CRZip zip;
        EXPECT_FALSE(zip.unzipOpenFileFromMemory(reinterpret_cast<char const*>(c.bytes.data()), c.bytes.size()));
        EXPECT_FALSE(zip.unzipNextFile());
        EXPECT_TRUE(zip.unzipCloseFile());
    }
}

}  // namespace
}  // namespace quarn::kestrotest
