// The palette service of a network camera against the simulated camera: the list of palettes by
// capabilities and by a file search through the importer over the real transfer peers, and the
// current palette read and selected through the storage's folders.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/Errors.h"
#include "core/live/remote/JoinPaths.h"
#include "core/live/restree/PaletteNames.h"
#include "core/live/restree/ResTreePalettes.h"
#include "tests/core/live/network/NetworkCameraFixture.h"

namespace {

using quarn::live::import::FileReference;
using quarn::live::import::Location;
using quarn::live::remote::RemotePalette;
using quarn::testing::network::CameraTransfer;
using quarn::testing::network::ConnectedStorageCamera;
using quarn::testing::network::SimulatedNetworkCamera;
namespace sim = quarn::testing::network;

// Holds the three values the tests compare. The location of the palette file is not among them,
// because listedPalettes checks it while converting.
struct ListedPalette {
    std::string name;
    bool inverted;
    std::string path;

    bool operator==(ListedPalette const& other) const {
        return name == other.name && inverted == other.inverted && path == other.path;
    }
};

// googletest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ListedPalette. A failed comparison then shows text such as "blackHot inverted
// /VREX/usr/etc/bw.pal" instead of the object's bytes.
void PrintTo(ListedPalette const& palette, std::ostream* out) {
    *out << palette.name << (palette.inverted ? " inverted " : " ") << palette.path;
}

// Keeps the order of the input, so a comparison with the result also checks the order of the
// listing. The location is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<ListedPalette> listedPalettes(std::vector<RemotePalette> const& palettes) {
    std::vector<ListedPalette> result;
    for (auto const& palette : palettes) {
        EXPECT_EQ(palette.fileReference.location, Location::root);
        result.push_back({palette.name, palette.isInverted, palette.fileReference.path});
    }
    return result;
}

// The parent folders are created first, because an ofstream does not create them and would fail
// without a sound. Folders that exist already are no error, so several files can go into one
// folder.
void touchPaletteFile(std::string const& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a search can meet it.
    std::ofstream(path) << "palette";
}

TEST(PaletteNames, FileNamesAndPaletteNamesMapBothWays) {
    struct Case {
        char const* file;
        bool inverted;
        char const* name;
    };
    // The file "bw" serves two palettes and the inverted flag tells them apart, so both directions
    // need the flag. A name without an entry maps to itself, and the lookup is case-sensitive:
    // "BW" stays "BW" and does not become whiteHot.
    Case const cases[] = {{"bw", true, "blackHot"},
                          {"bw", false, "whiteHot"},
                          {"rainHC", false, "rainbowHighContrast"},
                          {"iron", false, "iron"},
                          {"BW", false, "BW"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quarn::palette::fileToName(c.file, c.inverted), c.name);
        EXPECT_EQ(quarn::palette::nameToFile(c.name), std::make_pair(std::string(c.file), c.inverted));
    }
    // Stands outside the table because it holds in one direction: the flag makes no difference to
    // this name, and the way back gives false, as the table's rainHC row shows.
    EXPECT_EQ(quarn::palette::fileToName("rainHC", true), "rainbowHighContrast");
}

TEST(NetworkCameraPalettes, TheCapabilitiesListThePalettes) {
    struct Case {
        char const* name;
        bool probe;
        char const* binary;
    };
    // The probe's value is varied to show that its presence decides: the camera that answers false
    // lists the same palettes as the one that answers true. A null binary leaves the fixture's own
    // folder in place.
    Case const cases[] = {
        {"probe true", true, nullptr}, {"probe false", false, nullptr}, {"no binary folder", true, ""}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sim::SimulatedResource> replaced{
            {".ui.caps.config.ui.image.palettes.enabled", VREX::CResourceValue(c.probe)}};
        if (c.binary != nullptr) replaced.push_back({".appl.paths.binary", VREX::CResourceValue(c.binary)});
        ConnectedStorageCamera device(CameraTransfer::ftp, replaced);
        ASSERT_FALSE(device.connectResult);
        // The expected folder follows the case: a replaced binary resource leads to the fixed
        // folder, and otherwise the listing builds on the simulated camera's own "bin" folder.
        std::string const folder = c.binary != nullptr
                                       ? "/VREX/usr/etc/"
                                       : quarn::live::remote::joinPaths(device.disk().cameraPath("bin"), "etc/");
        auto const palettes = device.remote().getPalette()->availablePalettes().getSync();
        ASSERT_FALSE(palettes.error()) << palettes.error().message();
        // One file stands behind two entries: bw.pal is listed as blackHot with the flag set and
        // as whiteHot without it. The vectors are compared in order, so iron has to come between
        // them.
        EXPECT_EQ(listedPalettes(palettes.value()), (std::vector<ListedPalette>{{"blackHot", true, folder + "bw.pal"},
                                                                        {"iron", false, folder + "iron.pal"},
                                                                        {"whiteHot", false, folder + "bw.pal"}}));
    }
}

TEST(NetworkCameraPalettes, ACameraWithoutCapabilitiesIsSearchedForPaletteFiles) {
    for (auto const kind : {CameraTransfer::ftp, CameraTransfer::sftp}) {
        SCOPED_TRACE(kind == CameraTransfer::ftp ? "ftp" : "sftp");
        // Leaving out the resource that the test above probes is what sends the listing to the
        // file search.
        ConnectedStorageCamera device(kind, {}, {".ui.caps.config.ui.image.palettes.enabled"});
        ASSERT_FALSE(device.connectResult) << device.connectResult.message();
        std::string const root = device.disk().localRoot;
        // The mixed spellings .pal, .PAL and .Pal show that the extension is matched without
        // regard to case, and notes.txt has to be passed over. Three folders are filled, so that
        // the result tells which of them were searched.
        for (char const* file : {"bin/etc/iron.pal", "bin/etc/bw.PAL", "bin/etc/notes.txt", "FlashFS/system/rainHC.Pal",
                                 "FlashBFS/system/Lava.PAL"}) {
            touchPaletteFile(root + "/" + file);
        }
        auto const palettes = device.remote().getPalette()->availablePalettes().getSync();
        ASSERT_FALSE(palettes.error()) << palettes.error().message();
        std::vector<std::string> names;
        for (auto const& palette : palettes.value()) {
            // A file name carries no inversion, so bw.PAL turns up once, as whiteHot, and not a
            // second time as blackHot as it does in a listing by capabilities.
            EXPECT_FALSE(palette.isInverted);
            EXPECT_EQ(palette.fileReference.location, Location::root);
            names.push_back(palette.name);
        }
        // The two files of the binary folder may come in either order, so just these are sorted;
        // the names after them must keep the order in which the folders are searched. The minimum
        // keeps the sort inside a list that came back too short, and the comparison then reports
        // it.
        std::sort(names.begin(), names.begin() + std::min<long>(2, static_cast<long>(names.size())));
        if (kind == CameraTransfer::ftp) {
            EXPECT_EQ(names, (std::vector<std::string>{"iron", "whiteHot", "rainbowHighContrast", "Lava"}));
        } else {
            // An SFTP camera is searched in its binary folder only.
            EXPECT_EQ(names, (std::vector<std::string>{"iron", "whiteHot"}));
        }

        // A folder that cannot be listed ends the search with its error.
        std::filesystem::remove_all(root + "/bin/etc");
        // In the FTP round the other two folders still hold palettes, yet the answer is an error
        // and not a partial list.
        EXPECT_TRUE(device.remote().getPalette()->availablePalettes().getSync().error());
    }
}

// A camera without palette capabilities is searched through its engine's importer; an engine
// that has none answers the search with operation_not_supported instead of reaching for it.
TEST(NetworkCameraPalettes, AFileSearchWithoutAnImporterIsNotSupported) {
    SimulatedNetworkCamera camera({});
    quarn::testing::network::SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    // The property is built on the bare tree of a connection and not on a camera's remote control,
    // which leaves it without an importer.
    quarn::live::remote::ResTreePropertyAvailablePalettes list(connection.tree);
    // Comparing with a std::errc asks whether the code is equivalent to that condition, whatever
    // its category. The tests that use make_error_code ask for one exact code.
    EXPECT_EQ(list.getSync().error(), std::errc::operation_not_supported);
}

// A list that nobody receives is a bad call: onError hears the camera's internal error, as it
// hears every other failure of the listing.
TEST(NetworkCameraPalettes, AListWithoutAValueCallbackAnswersInternalError) {
    SimulatedNetworkCamera camera({{".ui.caps.config.ui.image.palettes.enabled", VREX::CResourceValue(true)},
                                   {".ui.caps.config.ui.image.palettes.iron", VREX::CResourceValue(true)}});
    quarn::testing::network::SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    quarn::live::remote::ResTreePropertyAvailablePalettes list(connection.tree);
    std::promise<std::error_code> answer;
    // The empty braces make an empty std::function, so there is nobody to hand the list to. The
    // promise may be fulfilled before its future is taken, since the shared state keeps the value.
    list.get({}, [&answer](std::error_code code) { answer.set_value(code); });
    auto reported = answer.get_future();
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // hang guard
    EXPECT_EQ(reported.get(), make_error_code(quarn::live::errc::internalError));
}

// What the value callback throws reaches onError like any other failure of the listing.
TEST(NetworkCameraPalettes, AListWhoseValueCallbackThrowsIsReportedToTheErrorCallback) {
    SimulatedNetworkCamera camera({{".ui.caps.config.ui.image.palettes.enabled", VREX::CResourceValue(true)},
                                   {".ui.caps.config.ui.image.palettes.iron", VREX::CResourceValue(true)}});
    quarn::testing::network::SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    quarn::live::remote::ResTreePropertyAvailablePalettes list(connection.tree);
    // Pairs what the value callback throws with the code onError should hear. A std::system_error
    // passes on the code it carries; an out_of_range carries none and becomes the internal error.
    struct Case {
        std::function<void()> fault;
        std::error_code expected;
    };
    Case const cases[] = {
        {[] { throw std::system_error(std::make_error_code(std::errc::io_error)); },
         std::make_error_code(std::errc::io_error)},
        {[] { throw std::out_of_range("x"); }, make_error_code(quarn::live::errc::internalError)},
    };
    for (Case const& c : cases) {
        // A promise can be fulfilled once, so each round needs its own. A second report for the
        // same listing would throw from set_value.
        std::promise<std::error_code> answer;
        list.get([&c](std::vector<quarn::live::remote::RemotePalette>) { c.fault(); },
                 [&answer](std::error_code code) { answer.set_value(code); });
        auto reported = answer.get_future();
        ASSERT_EQ(reported.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // hang guard
        EXPECT_EQ(reported.get(), c.expected);
    }
    // The promise wakes the test from inside onError, while the call that reports may still be
    // returning. Waiting until the tree is idle lets it end before the cases and the property are
    // destroyed.
    connection.tree.calls().waitUntilIdle();
}

TEST(NetworkCameraPalettes, TheCurrentPaletteIsReadAndSelectedThroughTheStorageFolders) {
    ConnectedStorageCamera device(CameraTransfer::ftp);
    ASSERT_FALSE(device.connectResult);
    auto& palette = device.remote().getPalette()->currentPalette();
    std::string const ironPath = device.disk().cameraPath("bin/etc/iron.pal");

    auto const current = palette.getSync();
    ASSERT_FALSE(current.error()) << current.error().message();
    EXPECT_EQ(current.value().name, "iron");
    EXPECT_FALSE(current.value().isInverted);
    EXPECT_EQ(current.value().fileReference, (FileReference{Location::root, ironPath}));

    // The journal already holds earlier entries, so its length is taken first and that many
    // entries are cut off below. What remains comes from this selection alone.
    std::size_t const before = sim::journalWrites(device.camera()).size();
    // The name plays no part in a selection: "anything" appears nowhere in the journal. The file
    // reference and the inverted flag decide what is written.
    ASSERT_FALSE(palette.setSync({"anything", true, {Location::temp, "bw.pal"}}));
    auto writes = sim::journalWrites(device.camera());
    writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
    // The path for Location::temp is joined with a backslash. The expected order is the file first
    // and the reversed flag second, with true written as the integer 1.
    std::string const bwPath = device.disk().cameraPath("temp\\bw.pal");
    EXPECT_EQ(writes, (std::vector<std::string>{".image.sysimg.palette.readFile=(ascii) \"" + bwPath + "\"",
                                                ".image.sysimg.palette.paletteData.reversed=(int) 1"}));

    // The flag reads as true for 5 as well as for the 1 that a selection writes. Together with
    // bw.pal, still selected from the step above, it turns the name into blackHot.
    device.camera().write(".image.sysimg.palette.paletteData.reversed", VREX::CResourceValue(5));
    auto const inverted = palette.getSync();
    ASSERT_FALSE(inverted.error());
    EXPECT_EQ(inverted.value().name, "blackHot");
    EXPECT_TRUE(inverted.value().isInverted);

    // Both refusals have to come before the first write. An unchanged journal length shows that
    // neither the file nor the flag was touched.
    std::size_t const refusedFrom = sim::journalWrites(device.camera()).size();
    EXPECT_EQ(palette.setSync({"iron", false, {Location::root, ""}}),
              make_error_code(quarn::live::errc::unsupportedPalette));
    EXPECT_EQ(palette.setSync({"iron", false, {static_cast<Location>(7), "iron.pal"}}), std::errc::invalid_argument);
    EXPECT_EQ(sim::journalWrites(device.camera()).size(), refusedFrom);

    // The list can be neither written nor subscribed to, and the current palette can be written
    // but not subscribed to. Each refusal has its own code.
    quarn::live::remote::ResTreePropertyAvailablePalettes list(device.remote());
    EXPECT_EQ(list.setSync({}), make_error_code(quarn::live::remote::errc::propertyReadOnly));
    EXPECT_EQ(list.subscribe([](std::vector<RemotePalette>) {}),
              make_error_code(quarn::live::remote::errc::propertyNotSubscribable));
    EXPECT_EQ(palette.subscribe([](RemotePalette) {}),
              make_error_code(quarn::live::remote::errc::propertyNotSubscribable));
}

// A selection takes two writes, and the flag comes second. If it were written although the file
// was refused, the palette still in use would change its inversion.
TEST(NetworkCameraPalettes, AFailedFileWriteLeavesTheReversedFlagUntouched) {
    ConnectedStorageCamera device(CameraTransfer::ftp, {}, {".image.sysimg.palette.readFile"});
    ASSERT_FALSE(device.connectResult);
    std::size_t const before = sim::journalWrites(device.camera()).size();
    EXPECT_EQ(device.remote().getPalette()->currentPalette().setSync({"iron", true, {Location::root, "/x/iron.pal"}}),
              std::errc::operation_not_supported);
    EXPECT_EQ(sim::journalWrites(device.camera()).size(), before);
}

}  // namespace
