/*
 * Loads calibration files from zip archives held in memory and checks what comes out, then drives
 * the CRZip reader by itself. The archives are built at run time by python3 or the zip tool
 * through scratch files, so the tests need those programs and unzip. Tables pair an archive with
 * its expected result, and the loader gets a borrowed view of the bytes. The direct tests follow
 * the reader's order of calls: open, take entries until none is left, then rewind, reopen or
 * close.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/kestro/CRZip.h"
#include "core/live/kestro/CalibDataFiles.h"
#include "tests/core/live/kestro/KestroArchives.h"

namespace quarn::kestrotest {
namespace {

// The two texts differ in TMin, 253.15 against 263.15, so the value a load gives tells which of
// two calibration entries it took.
constexpr char kCalibText[] = ".calib.ccase.0.TMin double 253.15\n.calib.ccase.0.TMax double 393.15\n";
constexpr char kOtherCalibText[] = ".calib.ccase.0.TMin double 263.15\n";
constexpr char kLcfBytes[] = "lcf map bytes";

// Borrows the bytes without copying: the vector must outlive the span, so pass a named one rather
// than a temporary.
span<char const> asChars(Bytes const& bytes) {
    return span<char const>(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

// A missing row, or one whose value is not the variant's alternative 1, gives an empty optional,
// so the caller's comparison fails instead of get throwing.
optional<double> calibTMin(live::CalibDataFiles const& files) {
    auto value = files.calibration.getRowValue(".calib.ccase.0.TMin");
    if (!value || value->index() != 1) return {};
    return get<double>(*value);
}

// tMin and lcf are compared when hasCalibration is true and ignored otherwise; an empty lcf then
// means that the load kept no LCF map.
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
    // The damaged entry has the exact name and the sound one matches by a part of its name, so
    // 263.15 shows that the load moved on past the bad CRC, where 253.15 would mean that it took
    // the damaged entry.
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
        // Sound archives must also satisfy unzip, so that a failed load cannot be blamed on the
        // helper that built them. The single byte, the plain text and the archive with the flipped
        // CRC are left out, as they are meant to be unsound.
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

// Directory entries that all point at one record: each is refused without being inflated, so
// the load ends at once, where reading every alias would inflate 8 MiB a thousand times over.
// An entry of its own beside them still loads.
TEST(CalibDataFiles, RefusesEntriesThatAliasOneRecordAtOnce) {
    std::string const calib = "/CameraFiles/system/calib.rsc";
    struct Case {
        char const* label;
        Bytes archive;
        bool hasCalibration;
    };
    std::vector<Case> const cases = {
        {"1,000 aliases", makeZeroArchive(1000, CRZip::kMaxEntrySize, ZeroLayout::aliased), false},
        {"1,000 aliases and a calibration",
         makeZeroArchive(1000, CRZip::kMaxEntrySize, ZeroLayout::aliased, {{calib, kCalibText}}), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const start = std::chrono::steady_clock::now();
        optional<live::CalibDataFiles> files = live::extractCalibDataFiles(asChars(c.archive));
        // A hang guard only: the refusal takes well under 0.5 s unloaded.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        ASSERT_EQ(static_cast<bool>(files), c.hasCalibration);
        if (files) {
            EXPECT_EQ(calibTMin(*files), optional<double>(253.15));
        }
    }

    CRZip zip;
    // Read directly, the second archive yields its calibration on the first call and nothing on
    // the next, so the 1,000 aliases are passed over inside unzipNextFile. overBudget stays false:
    // passing them over does not use the budget up.
    Bytes const& archive = cases[1].archive;
    ASSERT_TRUE(zip.unzipOpenFileFromMemory(reinterpret_cast<char const*>(archive.data()), archive.size()));
    auto const entry = zip.unzipNextFile();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, calib);
    EXPECT_FALSE(zip.unzipNextFile());
    EXPECT_FALSE(zip.overBudget());
}

// One budget of inflated bytes per archive, in proportion to its size: entries of their own that
// each inflate to the cap take an archive of some kilobytes past it, and the load gives nothing.
// A load reads each entry once, so an archive whose entries fit the budget once loads, also when
// its calibration is found only by a part of its name.
TEST(CalibDataFiles, ReadsEachEntryOnceWithinOneBudgetPerArchive) {
    auto const budget = [](Bytes const& archive) {
        return CRZip::kFloorInflatedBytes + CRZip::kInflatedBytesPerArchiveByte * archive.size();
    };
    std::uint64_t const cap = CRZip::kMaxEntrySize;
    // One entry fewer than the floor can hold, which leaves at least one cap free for the
    // calibration text. If the floor were 8 caps, fitOnce would be 7: reading 7 entries fits,
    // while 10 entries, or the 7 read twice, go past the floor.
    int const fitOnce = static_cast<int>(CRZip::kFloorInflatedBytes / cap) - 1;
    Bytes const overBudget = makeZeroArchive(fitOnce + 3, cap, ZeroLayout::distinct,
                                             {{"/CameraFiles/system/calib.rsc", kCalibText}});
    Bytes const byNamePart = makeZeroArchive(fitOnce, cap, ZeroLayout::distinct,
                                             {{"CameraFiles/system/calib.rsc", kCalibText}});
    // The budget also grows with the archive's own size, so the counts are checked against the
    // archives as built. The third check matters most: a loader that inflated the entries again
    // for a second pass would run over, so the successful load below shows a single reading.
    ASSERT_GT((fitOnce + 3) * cap, budget(overBudget));
    ASSERT_LT(fitOnce * cap + sizeof(kCalibText), budget(byNamePart));
    ASSERT_GT(2 * fitOnce * cap, budget(byNamePart));
    EXPECT_TRUE(unzipTestPasses(overBudget));

    EXPECT_FALSE(live::extractCalibDataFiles(asChars(overBudget)));
    optional<live::CalibDataFiles> const files = live::extractCalibDataFiles(asChars(byNamePart));
    ASSERT_TRUE(files);
    EXPECT_EQ(calibTMin(*files), optional<double>(253.15));

    // Over its budget the reader gives nothing more, rewound or not; opening the archive again
    // gives it a new budget.
    CRZip zip;
    char const* const data = reinterpret_cast<char const*>(overBudget.data());
    ASSERT_TRUE(zip.unzipOpenFileFromMemory(data, overBudget.size()));
    int read = 0;
    while (zip.unzipNextFile()) ++read;
    EXPECT_TRUE(zip.overBudget());
    EXPECT_LT(read, fitOnce + 3);
    EXPECT_FALSE(zip.unzipGoToFirstFile());
    EXPECT_FALSE(zip.unzipNextFile());
    ASSERT_TRUE(zip.unzipOpenFileFromMemory(data, overBudget.size()));
    EXPECT_FALSE(zip.overBudget());
    EXPECT_TRUE(zip.unzipNextFile());
}

TEST(CRZip, ReadsEveryEntryThenStopsUntilRewound) {
    Bytes const archive = makeArchive({{"a", "first"}, {"b", std::string(10000, 'b'), ZipMethod::stored}});
    ASSERT_TRUE(unzipTestPasses(archive));
    CRZip zip;
    ASSERT_TRUE(zip.unzipOpenFileFromMemory(reinterpret_cast<char const*>(archive.data()), archive.size()));
    // The second round repeats the checks after a rewind, and the two calls past the end show that
    // the reader stays at its end until then.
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
    // Closing twice succeeds, but a closed reader neither reads nor rewinds.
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
    // The truncated case keeps the start of a real archive but loses the central directory, which
    // a zip holds at its end. An archive without entries is refused on opening too, not just on
    // reading.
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
        // After a refused open the reader can still be called: it gives no entry and closes with
        // success.
        EXPECT_FALSE(zip.unzipNextFile());
        EXPECT_TRUE(zip.unzipCloseFile());
    }
}

}  // namespace
}  // namespace quarn::kestrotest
