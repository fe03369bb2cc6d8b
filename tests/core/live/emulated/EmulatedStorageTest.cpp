/*
 * Tests the emulated storage: snapshots, paths by location and download requests. A snapshot
 * builds a file name from the local time, returns the stored file and records it as the last
 * stored image, which notifies subscribers. The expected time stamp comes from a separate python3
 * process, so the formatting is not checked against itself; both sides must use the same time zone
 * for that. The remaining tests cover refusals, fixed paths and how a path is joined to the base
 * URL.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedStorage.h"
#include "tests/support/ScopedEnvironment.h"

namespace quarn::live::remote {
namespace {

using import::Location;

// In POSIX notation the sign is reversed: this zone is 5 hours 30 minutes ahead of UTC and has no
// daylight saving. The half hour exposes a stamp made in UTC: second 0 of the epoch must give
// 19700101_053000.
constexpr char kStorageTestZone[] = "IST-5:30";

// python3's own local time stamp of the given seconds since the epoch, under kStorageTestZone.
std::string pythonFileStamp(long long seconds) {
    // TZ is set only for the child process. The shell takes the script in single quotes, so the
    // script itself uses only double quotes.
    std::string const command = std::string("TZ='") + kStorageTestZone + "' " + CALVORA_PYTHON3 +
                                " -c 'import time; print(time.strftime(\"%Y%m%d_%H%M%S\", time.localtime(" +
                                std::to_string(seconds) + ")))'";
    // The call fails only if the shell cannot be started. If the interpreter itself fails, nothing
    // is printed, the stamp comes back empty and the caller's comparison fails.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run python3");
    char line[64] = {};
    // The stamp is 15 characters and a line end, well within the buffer. The line end is then
    // stripped so that the text compares equal.
    std::string stamp = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
    return stamp;
}

long long secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes one snapshot through each of the two supported commands and expects the same kind of
// result from both.
TEST(EmulatedStorageTest, SnapshotNamesTheThermalFileAfterTheLocalTimeAndRecordsBoth) {
    // Must be in place before the snapshots, because their stamps use the local time of this
    // process.
    testing::ScopedTimeZone zone(kStorageTestZone);
    EmulatedStorage storage;
    auto const initial = storage.lastStoredImage().getSync().value();
    EXPECT_EQ(initial.thermalImage.location, Location::active);
    EXPECT_EQ(initial.thermalImage.path, "");
    EXPECT_FALSE(initial.visualImage);

    int notified = 0;
    ASSERT_FALSE(storage.lastStoredImage().subscribe([&](Storage::StoredFile const&) { ++notified; }));
    // The second may turn over while the snapshots are taken, so the time is noted on both sides
    // and a stamp may match either.
    auto const before = secondsNow();
    auto const first = storage.snapshot().executeSync().value();
    auto const second = storage.snapshotTo().executeSync(Location::active).value();
    auto const after = secondsNow();
    // One notification for each snapshot, delivered before the command returns.
    EXPECT_EQ(notified, 2);

    std::string const folder = "/fs/user_space/images/DCIM/";
    std::string const stampBefore = pythonFileStamp(before);
    std::string const stampAfter = pythonFileStamp(after);
    for (auto const* stored : {&first, &second}) {
        auto const& thermal = stored->thermalImage.path;
        // The added numbers are the lengths of "VREX_", of the stamp (8 + 1 + 6) and of ".jpg".
        // Stopping here on a mismatch keeps substr from cutting at the wrong place.
        ASSERT_EQ(thermal.size(), folder.size() + 5 + 15 + 4);
        std::string const stamp = thermal.substr(folder.size() + 5, 15);
        EXPECT_TRUE(stamp == stampBefore || stamp == stampAfter) << thermal << " vs " << stampBefore;
        EXPECT_EQ(thermal, folder + "VREX_" + stamp + ".jpg");
        EXPECT_EQ(stored->thermalImage.location, Location::root);
        // Must hold before the optional is dereferenced below.
        ASSERT_TRUE(stored->visualImage);
        // The visual file's name is one fixed text; it does not follow the time stamp.
        EXPECT_EQ(stored->visualImage->path, "/fs/user_space/images/DCIM/DC_20200615_153510.jpg");
        EXPECT_EQ(stored->visualImage->location, Location::root);
    }
    EXPECT_EQ(storage.lastStoredImage().getSync().value().thermalImage.path, second.thermalImage.path);
}

// Location::active is the only accepted target. A refused snapshot returns an error and leaves the
// last stored image as it was.
TEST(EmulatedStorageTest, SnapshotElsewhereThanActiveIsNotSupported) {
    EmulatedStorage storage;
    for (auto location : {Location::imageBase, Location::storageRoot, Location::root, Location::temp}) {
        SCOPED_TRACE(static_cast<int>(location));
        auto const result = storage.snapshotTo().executeSync(location);
        EXPECT_EQ(result.error(), std::make_error_code(std::errc::operation_not_supported));
    }
    EXPECT_EQ(storage.lastStoredImage().getSync().value().thermalImage.path, "");

    // Two different errors: a supported command given a wrong location answers
    // operation_not_supported, while a command the emulator lacks answers propertyNotSupported
    // whatever its argument.
    auto const notSupported = make_error_code(errc::propertyNotSupported);
    EXPECT_FALSE(storage.snapshotToLocal().isAvailable());
    EXPECT_EQ(storage.snapshotToLocal().executeSync("x").error(), notSupported);
    EXPECT_EQ(storage.snapshotToLocalFile().executeSync({}).error(), notSupported);
    EXPECT_EQ(storage.snapshotToMemory().executeSync().error(), notSupported);
}

// The storage is const here, so looking up a path must not need to change it.
TEST(EmulatedStorageTest, PathsByLocation) {
    EmulatedStorage const storage;
    struct Case {
        Location location;
        char const* path;
    };
    const Case cases[] = {{Location::active, "/fs/user_space/images/DCIM/workfolder1"},
                          {Location::imageBase, "/fs/user_space/images/DCIM"},
                          {Location::storageRoot, "/fs/user_space"},
                          {Location::root, "/"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const& property = storage.pathTo(c.location);
        EXPECT_TRUE(property.isAvailable());
        EXPECT_EQ(property.getSync().value(), c.path);
        EXPECT_EQ(property.subscribe([](std::string) {}), make_error_code(errc::propertyNotSubscribable));
    }
    // A valid location without a path: the lookup succeeds but gives an unavailable property. Its
    // subscribe reports "not supported" where the other locations report "not subscribable".
    auto const& temp = storage.pathTo(Location::temp);
    EXPECT_FALSE(temp.isAvailable());
    EXPECT_EQ(temp.getSync().error(), make_error_code(errc::propertyNotSupported));
    EXPECT_EQ(temp.subscribe([](std::string) {}), make_error_code(errc::propertyNotSupported));
    // Numbers outside the enumeration have no property to return, so the lookup throws instead.
    for (int bad : {5, -1}) {
        SCOPED_TRACE(bad);
        try {
            (void)storage.pathTo(static_cast<Location>(bad));
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), "Invalid location");
        }
    }
}

TEST(EmulatedStorageTest, RequestsPointAtTheFakeHost) {
    EmulatedStorage storage;
    std::string const base = emulator::url_base;
    EXPECT_EQ(base, "sftp://192.0.2.1");
    struct Case {
        char const* path;
        std::string url;
    };
    // A slash is added only if the path does not start with one, so "images/a.jpg" and
    // "/images/a.jpg" give the same URL. Existing slashes are not merged: "//twice" keeps both.
    const Case cases[] = {{"images/a.jpg", base + "/images/a.jpg"},
                          {"/images/a.jpg", base + "/images/a.jpg"},
                          {"//twice", base + "//twice"},
                          {"", base}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const request = storage.makeRequest().executeSync(c.path).value();
        EXPECT_EQ(request.url, c.url);
        // The request only describes the transfer; progress and action are left unset, and the
        // credentials hold the first alternative of their variant.
        EXPECT_FALSE(request.progress);
        EXPECT_FALSE(request.action);
        EXPECT_EQ(request.credentials.index(), 0u);
    }
    // These URLs are the base followed by the paths that pathTo gives for active and storageRoot,
    // so the two must be changed together.
    EXPECT_EQ(storage.imagesStorage().getSync().value().url, base + "/fs/user_space/images/DCIM/workfolder1");
    EXPECT_EQ(storage.basePathStorage().getSync().value().url, base + "/fs/user_space");
    EXPECT_EQ(storage.imagesStorage().subscribe([](quarn::import::Request) {}),
              make_error_code(errc::propertyNotSubscribable));
    EXPECT_EQ(storage.fileFormat().getSync().value(), FileFormat::irVisualCombo);
    EXPECT_EQ(storage.fileFormat().setSync(FileFormat::jpeg), make_error_code(errc::propertyReadOnly));
}

}  // namespace
}  // namespace quarn::live::remote
