/*
 * Checks the emulated camera's importer through its public interface: what its listings and
 * imports deliver, how they are paced, which requests are refused on the calling thread and which
 * fail later, and how cancelling and destruction end running work. The tests run over an emulated
 * storage that the fixture owns and the importer keeps using after construction, so a test can
 * plant a hook in the storage and have it run in the middle of an import. Results arrive either by
 * futures, which the tests block on, or by callbacks on an operation's own thread, which is why
 * the callback tests share their counters and promises through mutexes, atomics and shared
 * pointers. Elapsed times are mostly checked from below, with generous upper bounds as hang
 * guards.
 */
#include "core/live/emulated/EmulatedImporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/import/ImportError.h"
#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/emulated/EmulatedStorage.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live::import {
namespace {

// Paths are read from the importer without changing it, for references passed by constant reference.
static_assert(std::is_same_v<decltype(static_cast<std::string (EmulatedImporter::*)(FileReference const&) const>(
                                 &EmulatedImporter::toAbsPath)),
                             std::string (EmulatedImporter::*)(FileReference const&) const>);
// The cast names one exact signature, so the build fails here if the overload for folders loses
// its const or takes its reference in another way.
static_assert(std::is_same_v<decltype(static_cast<std::string (EmulatedImporter::*)(FolderReference const&) const>(
                                 &EmulatedImporter::toAbsPath)),
                             std::string (EmulatedImporter::*)(FolderReference const&) const>);

using EmulatedClock = std::chrono::steady_clock;

// Keeps the order of the entries, so the comparisons below check the order of a listing as well as
// its content.
std::vector<std::string> emulatedNames(std::vector<FileInfo> const& entries) {
    std::vector<std::string> names;
    for (auto const& entry : entries) names.push_back(entry.name);
    return names;
}

// The emulated storage with a hook that, once armed, runs at the next path resolution only.
class HookedStorage : public remote::EmulatedStorage {
public:
    // Runs on whichever thread resolves the path, and the hook finishes before the path is
    // returned to the caller.
    remote::Property<std::string> const& pathTo(Location location) const override {
        // The exchange disarms before the hook runs, so a hook that resolves a path itself does
        // not call itself again, and of two threads arriving together just one runs it.
        if (armed.exchange(false)) hook();
        return EmulatedStorage::pathTo(location);
    }

    // Must be set before arming: calling an empty std::function throws std::bad_function_call.
    std::function<void()> hook;
    // Mutable because the const path lookup has to clear it.
    mutable std::atomic<bool> armed{false};
};

// The importer over the emulated storage, with the local time zone pinned.
class EmulatedImporterTest : public ::testing::Test {
protected:
    // The variable is set by the member initialiser before the body runs, and tzset then makes the
    // C library's local time functions take it up.
    EmulatedImporterTest() : timeZone_("TZ", "UTC") { ::tzset(); }
    ~EmulatedImporterTest() override { ::tzset(); }

    quarn::testing::ScopedEnvironment timeZone_;
    // Declared before the importer, so it is destroyed after it; the importer's operations still
    // resolve their paths here.
    HookedStorage storage_;
    std::unique_ptr<EmulatedImporter> importer_ = std::make_unique<EmulatedImporter>(storage_);
};

TEST_F(EmulatedImporterTest, ListsTheConstantTreeAsItsListingsGiveIt) {
    auto images = importer_->listImages(ListFlags{}).get().value();
    EXPECT_EQ(emulatedNames(images), (std::vector<std::string>{"VREX0332071.jpg", "VREX0332072.jpg", "VREX0332073.jpg"}));
    for (auto const& image : images) {
        EXPECT_EQ(image.reference.location, Location::root);
        // These paths have no DCIM folder, although the work folders' own paths below do. The two
        // forms are not interchangeable: a test further down has the DCIM form of the first image
        // refused as unknown.
        EXPECT_EQ(image.reference.path, "/fs/user_space/images/workfolder1/" + image.name);
    }

    // Asking for recursion changes nothing here, so both rounds expect the same two folders.
    for (ListFlags flags : {ListFlags{}, ListFlags{ListFlag::recursive}}) {
        auto const folders = importer_->listWorkfolders(flags).get().value();
        ASSERT_EQ(folders.size(), 2u);
        EXPECT_EQ(folders[0].name, "workfolder1");
        EXPECT_EQ(folders[0].reference.path, "/fs/user_space/images/DCIM/workfolder1");
        EXPECT_EQ(folders[1].reference.path, "/fs/user_space/images/DCIM/workfolder2");
        // Dated an hour before the listing moment.
        std::tm listed = folders[0].time;
        // timegm reads the fields as UTC, which matches the pinned time zone, and may normalise
        // its argument, hence the copy. The age is 3600 s plus the time since the listing moment,
        // so the 5 s tolerance absorbs the listing's delay.
        auto const age = std::time(nullptr) - ::timegm(&listed);
        EXPECT_NEAR(static_cast<double>(age), 3600.0, 5.0);
    }

    FolderReference const storageRoot{Location::storageRoot, "/"};
    auto const top = importer_->listFiles(storageRoot, ListFlags{}).get().value();
    ASSERT_EQ(emulatedNames(top), (std::vector<std::string>{"images", "license.txt", "readme.md"}));
    EXPECT_TRUE(top[0].isDirectory);
    EXPECT_EQ(top[0].size, 0);
    EXPECT_EQ(top[1].size, 2099);
    EXPECT_EQ(top[2].size, 30001);
    // The storage root itself holds one folder and two text files, so without recursion no image
    // is found, and that is an empty success rather than an error.
    EXPECT_TRUE(importer_->listImages(storageRoot, ListFlags{}).get().value().empty());

    // The root's three entries come before anything from the folders below them; a depth-first
    // walk would put the content of images ahead of license.txt.
    EXPECT_EQ(emulatedNames(importer_->listFiles(storageRoot, ListFlag::recursive).get().value()),
              (std::vector<std::string>{"images", "license.txt", "readme.md", "example", "DCIM", "IR_Box_pattern.jpg",
                                        "workfolder1", "workfolder2", "VREX0332071.jpg", "VREX0332072.jpg",
                                        "VREX0332073.jpg", "VREX20200605_113425.jpg", "temp.dat"}));
    // The same walk filtered: of the 13 names above, the five .jpg files remain in the same
    // relative order, while temp.dat and the folders drop out.
    EXPECT_EQ(emulatedNames(importer_->listImages(storageRoot, ListFlag::recursive).get().value()),
              (std::vector<std::string>{"IR_Box_pattern.jpg", "VREX0332071.jpg", "VREX0332072.jpg",
                                        "VREX0332073.jpg", "VREX20200605_113425.jpg"}));
}

// For a listing, even an unsupported or invalid location is reported through the result after the
// delay. A file import from such locations throws at the call instead, as a later test shows.
TEST_F(EmulatedImporterTest, ListingsFailAfterTheirDelay) {
    struct Case {
        char const* name;
        FolderReference folder;
        std::error_code expected;
    };
    Case const cases[] = {
        {"no listing", {Location::root, "/"}, std::make_error_code(std::errc::no_such_file_or_directory)},
        {"temp", {Location::temp, "/"}, remote::make_error_code(remote::errc::propertyNotSupported)},
        {"invalid location", {static_cast<Location>(9), "/"}, std::make_error_code(std::errc::invalid_argument)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the call, so the measured time covers the whole delay; a slow machine can
        // only lengthen it and cannot fail the lower bound.
        auto const started = EmulatedClock::now();
        auto const result = importer_->listFiles(c.folder, ListFlags{}).get();
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_GE(EmulatedClock::now() - started, std::chrono::milliseconds(500));
    }
}

// The implementation's own listing: what its success callback throws reaches the error
// callback on the listing's thread.
TEST_F(EmulatedImporterTest, AThrowingListCallbackIsReportedToTheErrorCallback) {
    // The using declarations inherit the constructors and make the implementation's listing
    // callable from the test, past the public overloads.
    struct Exposed : EmulatedImporter {
        using EmulatedImporter::EmulatedImporter;
        using EmulatedImporter::listFilesImpl;
    };
    Exposed importer(storage_);
    std::promise<std::error_code> reported;
    // The listing itself succeeds, so the error can come only from the throwing callback.
    // std::invalid_argument has to arrive as the matching std::errc code.
    importer.listFilesImpl(
        FolderReference{Location::storageRoot, "/"},
        [](std::vector<FileInfo>) { throw std::invalid_argument("the application's callback failed"); },
        [&](std::error_code error) { reported.set_value(error); }, false);
    auto answer = reported.get_future();
    // The bounded wait turns a lost report into a failure after 30 s; a plain get would block
    // forever.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::make_error_code(std::errc::invalid_argument));
}

TEST_F(EmulatedImporterTest, ImportsAFileAtTheStatedPace) {
    std::vector<long long> progress;
    auto const started = EmulatedClock::now();
    // Progress counts the size the listing states, not the bytes delivered: the total is 2099,
    // while the content is the 15 characters of license_CONTENT.
    auto const bytes = importer_->importFile(FileReference{Location::root, "/fs/user_space/license.txt"},
                                             [&](FileReference const&, long long done, long long total) {
                                                 progress.push_back(done);
                                                 EXPECT_EQ(total, 2099);
                                             })
                           .get()
                           .value();
    auto const took = EmulatedClock::now() - started;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "license_CONTENT");
    // A file smaller than one step of 51200 gives a single report, which already carries the full
    // size.
    EXPECT_EQ(progress, (std::vector<long long>{2099}));
    EXPECT_GE(took, std::chrono::milliseconds(200));
    std::cout << "license.txt imported in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms (pace: 200 ms)\n";

    // A work-folder file imports by the reference its listing gave.
    auto const listed = importer_->listImages(ListFlags{}).get().value();
    std::vector<long long> steps;
    auto const image = importer_->importFile(listed.front().reference, [&](FileReference const&, long long done, long long) {
                           steps.push_back(done);
                       }).get();
    EXPECT_EQ(std::string(image.value().begin(), image.value().end()), "VREX0332071_CONTENT");
    // 442000 / 51200 is about 8.6, so there are eight full steps, reaching 409600, and a ninth for
    // the remaining 32400. The last report is therefore the exact size and not a multiple of the
    // step.
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps.front(), 51200);
    EXPECT_EQ(steps.back(), 442000);
}

TEST_F(EmulatedImporterTest, RefusesUnknownFilesAndBadLocationsOnTheCallingThread) {
    // A snapshot is stored first so that the third reference below carries a path the storage
    // itself reports; the importer refuses it all the same.
    ASSERT_FALSE(storage_.snapshotTo().executeSync(Location::active).error());
    std::string const snapshotPath = storage_.lastStoredImage().getSync().value().thermalImage.path;
    // Three ways to be unknown: a listed image name under the DCIM path, a folder given as a file,
    // and a snapshot in the active location.
    FileReference const unknown[] = {
        {Location::root, "/fs/user_space/images/DCIM/workfolder1/VREX0332071.jpg"},
        {Location::root, "/fs/user_space/images"},
        {Location::active, snapshotPath},
    };
    for (auto const& file : unknown) {
        SCOPED_TRACE(file.path);
        // A plain local without a lock is enough because the error callback runs inside the call,
        // on this thread.
        std::error_code reported;
        importer_->importFile(file, [](std::vector<std::uint8_t>) { ADD_FAILURE(); },
                              [&](std::error_code code) { reported = code; }, nullptr);
        EXPECT_EQ(reported, std::errc::no_such_file_or_directory);  // before the call returned
    }
    auto const noBytes = [](std::vector<std::uint8_t>) { ADD_FAILURE(); };
    auto const noError = [](std::error_code) { ADD_FAILURE(); };
    // A rejected location throws out of the call and reaches neither callback, unlike the unknown
    // paths above. The exception type differs too: system_error for temp, invalid_argument for a
    // value the importer does not accept.
    EXPECT_THROW(importer_->importFile(FileReference{Location::temp, "a.jpg"}, noBytes, noError, nullptr),
                 std::system_error);
    EXPECT_THROW(importer_->importFile(FileReference{static_cast<Location>(5), "a.jpg"}, noBytes, noError, nullptr),
                 std::invalid_argument);
}

// The cancel is taken inside the import's first progress report, before its 100 ms wait and
// its check: the import is cancelled unless an operation started in between clears the flag,
// and an import refused on the calling thread is such an operation too.
TEST_F(EmulatedImporterTest, CancelReachesTheOperationsThatCheckBeforeTheNextStart) {
    FileReference const license{Location::root, "/fs/user_space/license.txt"};
    auto const noBytes = [](std::vector<std::uint8_t>) {};
    auto const noError = [](std::error_code) {};
    // Lives outside the cases because it is assigned on the import's thread, inside the progress
    // callback, and read here once that callback has finished.
    FolderListFuture laterListing;
    struct Case {
        char const* name;
        std::function<void()> afterCancel;
        bool cancelled;
    };
    Case const cases[] = {
        {"nothing started after it", [] {}, true},
        {"a listing started after it", [&] { laterListing = importer_->listWorkfolders(ListFlags{}); }, false},
        {"an import of an unknown path after it",
         [&] { importer_->importFile(FileReference{Location::root, "/nothing.jpg"}, noBytes, noError, nullptr); },
         false},
        {"an import from a rejected location after it",
         [&] {
             EXPECT_THROW(importer_->importFile(FileReference{Location::temp, "a.jpg"}, noBytes, noError, nullptr),
                          std::system_error);
         },
         false},
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set as the last act of the progress callback. A promise can be set just once, which
        // holds because license.txt is small enough to give a single progress report.
        std::promise<void> later;
        auto imported = importer_->importFile(license, [&](FileReference const&, long long, long long) {
            importer_->cancelAll();
            testCase.afterCancel();
            later.set_value();
        });
        auto const result = imported.get();
        // Waits until the progress callback has run to its end, so laterListing and the promise
        // are no longer in use on the other thread when they are read or destroyed.
        later.get_future().get();
        if (testCase.cancelled) {
            EXPECT_EQ(result.error(), quarn::import::errc::cancelled);
        } else {
            // The later start cleared the flag before the import looked at it, so the import runs
            // on and delivers its content as if no cancel had been made.
            ASSERT_FALSE(result.error()) << result.error().message();
            EXPECT_EQ(std::string(result.value().begin(), result.value().end()), "license_CONTENT");
        }
        if (laterListing.valid()) {
            // Taken now: a slow listing would otherwise meet the next case's cancel.
            EXPECT_EQ(laterListing.get().value().size(), 2u);
        }
    }
}

// The cancel is made while the import resolves its path on the calling thread, after the
// import has cleared the flag and before its thread starts: the import's first check sees it.
TEST_F(EmulatedImporterTest, ACancelMadeWhileAnImportResolvesItsPathReachesIt) {
    // The hook is stored before it is armed, since the next path resolution calls it at once.
    storage_.hook = [this] { importer_->cancelAll(); };
    storage_.armed = true;
    auto const result = importer_->importFile(FileReference{Location::root, "/fs/user_space/license.txt"},
                                              ProgressCallback{})
                            .get();
    // Shows that the hook did run during the import; otherwise the cancelled result could have had
    // another cause. Clearing the flag after resolving the path would lose this cancel and the
    // import would succeed.
    EXPECT_FALSE(storage_.armed);
    EXPECT_EQ(result.error(), quarn::import::errc::cancelled);
}

TEST_F(EmulatedImporterTest, DestructionCancelsEveryOperationOnceAndWaitsForThem) {
    struct Reports {
        std::mutex mutex;
        std::vector<std::error_code> errors;
        int successes = 0;
    };
    // Held jointly by the callbacks, so the counters exist for as long as an operation may still
    // report.
    auto reports = std::make_shared<Reports>();
    auto const onError = [reports](std::error_code code) {
        std::scoped_lock const lock(reports->mutex);
        reports->errors.push_back(code);
    };
    auto const onFiles = [reports](std::vector<FileInfo>) {
        std::scoped_lock const lock(reports->mutex);
        ++reports->successes;
    };
    FileReference const big{Location::root, "/fs/user_space/images/workfolder1/VREX0332072.jpg"};
    // Three imports here and the two listings below make the five operations that the count at the
    // end expects.
    for (int i = 0; i < 3; ++i) {
        importer_->importFile(
            big,
            [reports](std::vector<std::uint8_t>) {
                std::scoped_lock const lock(reports->mutex);
                ++reports->successes;
            },
            onError, nullptr);
    }
    importer_->listFiles(FolderReference{Location::storageRoot, "/"}, onFiles, onError, ListFlags{});
    importer_->listImages(onFiles, onError, ListFlags{});
    auto const destroying = EmulatedClock::now();
    // Comes straight after the starts, because the test needs all five operations still
    // unfinished. The destructor returns after they have reported, so the checks below need no
    // further waiting.
    importer_.reset();
    EXPECT_LT(EmulatedClock::now() - destroying, std::chrono::seconds(5));  // hang guard
    std::scoped_lock const lock(reports->mutex);
    EXPECT_EQ(reports->successes, 0);
    // An exact count catches both faults: an operation reporting twice would give six, and one
    // dropped silently would give four.
    ASSERT_EQ(reports->errors.size(), 5u);
    for (auto const& code : reports->errors) EXPECT_EQ(code, quarn::import::errc::cancelled);
}

// An error callback that retries on every error, cancelled included: during destruction its
// retry is refused, so no thread is left running after the importer has gone.
TEST_F(EmulatedImporterTest, AnOperationStartedDuringDestructionIsRefused) {
    auto errors = std::make_shared<std::atomic<int>>(0);
    std::function<void()> retry;
    // A raw pointer, because unique_ptr::reset clears importer_ before it runs the destructor, and
    // the retry is made while that destructor is running.
    EmulatedImporter* importer = importer_.get();
    // Captures retry by reference so that the function can start itself again; a copy taken here
    // would still be empty.
    retry = [&, importer] {
        importer->listWorkfolders(
            FolderReference{Location::storageRoot, "/"}, [](std::vector<FolderInfo>) {},
            [&, errors](std::error_code code) {
                EXPECT_EQ(code, quarn::import::errc::cancelled);
                ++*errors;
                retry();
            },
            ListFlags{});
    };
    retry();
    importer_.reset();
    // The one error is the first listing's cancellation. The refused retry calls no callback; if
    // it reported cancelled as well, the count would pass one and each report would start another
    // retry.
    EXPECT_EQ(errors->load(), 1);
}

// A callback that destroys the importer, or the camera that owns it, on the operation's own
// thread: the destruction does not wait for that thread, which then touches nothing destroyed
// (the sanitizers would report it). The operation reports once: a listing its result, an
// import destroyed from its progress report cancelled.
TEST_F(EmulatedImporterTest, DestroyedFromOneOfItsOwnCallbacks) {
    struct Case {
        char const* name;
        bool byCamera;
        bool import;
        std::string reported;
    };
    Case const cases[] = {
        {"the importer, from a listing's result", false, false, "result"},
        {"the importer, from an import's progress", false, true, "cancelled"},
        {"the camera, from a listing's result", true, false, "result"},
        {"the camera, from an import's progress", true, true, "cancelled"},
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Identity identity;
        identity.communicationInterface = CommunicationInterface::network;
        std::unique_ptr<EmulatedCamera> camera;
        std::unique_ptr<EmulatedImporter> importer;
        // Lets both owners share the calls below. It dangles once destroy has run, so it is not
        // used after the operation has been started.
        Importer* target = nullptr;
        if (testCase.byCamera) {
            camera = std::make_unique<EmulatedCamera>(identity);
            target = camera->getImporter();
        } else {
            importer = std::make_unique<EmulatedImporter>(storage_);
            target = importer.get();
        }
        // In each case one of the two pointers is already null, and resetting it does nothing.
        auto const destroy = [&] {
            camera.reset();
            importer.reset();
        };
        // Shared with the callbacks because the operation's thread is not waited for and may still
        // hold them when this round ends. A second set_value would throw, so the promise also
        // stands for a single report.
        auto reports = std::make_shared<std::promise<std::string>>();
        auto const onError = [reports](std::error_code code) {
            reports->set_value(code == quarn::import::errc::cancelled ? "cancelled" : code.message());
        };
        if (testCase.import) {
            target->importFile(
                FileReference{Location::root, "/fs/user_space/license.txt"},
                [reports](std::vector<std::uint8_t>) { reports->set_value("bytes"); }, onError,
                [&](FileReference const&, long long, long long) { destroy(); });
        } else {
            target->listWorkfolders(
                FolderReference{Location::storageRoot, "/"},
                [&, reports](std::vector<FolderInfo>) {
                    // Destroys before reporting, so that once the future is ready both pointers
                    // are already null for the checks below.
                    destroy();
                    reports->set_value("result");
                },
                onError, ListFlags{});
        }
        auto reported = reports->get_future();
        ASSERT_EQ(reported.wait_for(std::chrono::seconds(5)), std::future_status::ready);  // hang guard
        EXPECT_EQ(reported.get(), testCase.reported);
        EXPECT_FALSE(camera);
        EXPECT_FALSE(importer);
    }
}

TEST_F(EmulatedImporterTest, ImportsToALocalFileWithSkipAndOverwrite) {
    quarn::testing::ScratchDirectory folder;
    // A path relative to the storage root, where the references to Location::root in the other
    // tests carry the full path from /fs.
    FileReference const readme{Location::storageRoot, "readme.md"};
    std::string const local = folder / "readme.md";
    quarn::import::testing::writeTextFile(local, "kept");
    // A skipped file counts as success: no error comes back and the local file keeps its text.
    EXPECT_FALSE(importer_->importFile(readme, folder.path(), CollisionOption::skip, nullptr).get());
    EXPECT_EQ(quarn::import::testing::readTextFile(local), "kept");
    EXPECT_FALSE(importer_->importFile(readme, folder.path(), CollisionOption::overwrite, nullptr).get());
    EXPECT_EQ(quarn::import::testing::readTextFile(local), "readme_CONTENT");
}

}  // namespace
}  // namespace quarn::live::import
