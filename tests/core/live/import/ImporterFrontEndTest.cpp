/*
 * Exercises the public calls of Importer: the listings, the imports into memory and to local
 * files, and their callback and future forms. ScriptedImporter stands below them, overriding the
 * Impl methods that the public calls end in and answering from its public fields on threads of its
 * own. The tests fill those fields, make a call, and then either take the future's answer or call
 * finish() before they look at what the callbacks recorded. A count of implementation calls shows
 * when the front end settled a request by itself, and scratch directories show what reached the
 * disk.
 */
#include "core/live/import/Importer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/live/Errors.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/Eventually.h"
#include "tests/support/FutureAnswer.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::live::import {
namespace {

using quarn::testing::answerOf;
using quarn::import::testing::CapturedLog;
using quarn::import::testing::readTextFile;
using quarn::import::testing::writeTextFile;

// An importer that answers from a script on threads of its own, and records what it was
// asked.
class ScriptedImporter : public Importer {
public:
    // Joining here, before the members are destroyed, keeps the reporter threads from reading dead
    // fields; destroying a std::thread that is still joinable would also end the process. Test
    // locals declared after the importer die before this runs, so tests whose callbacks capture
    // such locals call finish() themselves.
    ~ScriptedImporter() override { finish(); }

    // The reporter threads read these script fields without mutex_, so a test changes them only
    // before a call or after the answers to earlier calls have arrived.
    std::vector<FileInfo> files;
    std::vector<FolderInfo> folders;
    std::map<std::string, std::string> contents;  // by path; other paths fail with ENOENT
    // Applies to answers that go through answer(). A path missing from contents fails once,
    // whatever this number is.
    int reportsPerCall = 1;
    // When set, answer() calls the error callback with a default std::error_code, whose value 0
    // means success, in place of delivering the value.
    bool reportZeroCode = false;
    std::exception_ptr importThrows;  // thrown by importFileImpl on the caller's thread when set

    struct Listing {
        FolderReference folder;
        bool recursive;
    };
    std::vector<Listing> listings() const {
        std::scoped_lock lock(mutex_);
        return listings_;
    }
    // Adds up the recorded listings, imports and cancels. Zero means that the front end answered
    // or refused without reaching the implementation.
    int implementationCalls() const {
        std::scoped_lock lock(mutex_);
        return static_cast<int>(listings_.size()) + imports_ + cancels_;
    }
    int cancels() const {
        std::scoped_lock lock(mutex_);
        return cancels_;
    }
    // Waits for every report to have been made.
    void finish() {
        // The threads are swapped out under the lock but joined without it, because a callback
        // still running may call the importer again and need mutex_. Such a call can add a new
        // reporter, so the loop repeats until a pass finds none.
        for (;;) {
            std::vector<std::thread> reporters;
            {
                std::scoped_lock lock(mutex_);
                reporters.swap(reporters_);
            }
            if (reporters.empty()) return;
            for (auto& reporter : reporters) reporter.join();
        }
    }

protected:
    void listImagesImpl(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                        bool recursive) override {
        // Recording happens on the caller's thread before the reporter starts, so listings()
        // follows the order of the calls and is complete as soon as a call returns.
        recordListing(folder, recursive);
        // The callbacks are captured by value, since the parameters are references that may not
        // outlast this call.
        report([this, onFiles, onError] { answer(onFiles, onError, files); });
    }
    void listFilesImpl(FolderReference const& folder, FileListCallback const& onFiles, ErrorCallback const& onError,
                       bool recursive) override {
        // Both listings share one script and one record, so listings() does not tell a file
        // listing from an image listing.
        listImagesImpl(folder, onFiles, onError, recursive);
    }
    void listWorkfoldersImpl(FolderReference const& folder, FolderListCallback const& onFolders,
                             ErrorCallback const& onError, bool recursive) override {
        recordListing(folder, recursive);
        report([this, onFolders, onError] { answer(onFolders, onError, folders); });
    }
    void importFileImpl(FileReference const& file, BytesCallback const& onBytes, ErrorCallback const& onError,
                        ProgressCallback const& onProgress) override {
        {
            // The lock ends with this block because report() takes the same mutex, which is not
            // recursive; holding it any longer would deadlock.
            std::scoped_lock lock(mutex_);
            ++imports_;
        }
        // Thrown before a reporter is started but after the import was counted, so a throwing
        // import still shows in implementationCalls().
        if (importThrows) std::rethrow_exception(importThrows);
        report([this, file, onBytes, onError, onProgress] {
            auto const found = contents.find(file.path);
            if (found == contents.end()) {
                onError(std::make_error_code(std::errc::no_such_file_or_directory));
                return;
            }
            auto const size = static_cast<long long>(found->second.size());
            // Progress comes once, already complete, and only for a path that is found. With
            // contents "a" the callback gets 1 of 1 bytes.
            if (onProgress) onProgress(file, size, size);
            answer(onBytes, onError, std::vector<std::uint8_t>(found->second.begin(), found->second.end()));
        });
    }
    void cancelAllImpl() override {
        std::scoped_lock lock(mutex_);
        // Cancelling is only counted; reporters already running still deliver their answers.
        ++cancels_;
    }

private:
    template <typename Callback, typename Value>
    void answer(Callback const& onValue, ErrorCallback const& onError, Value const& value) {
        // With reportsPerCall at 2 the same callback is called twice in a row on one thread, which
        // is how a misbehaving implementation is played.
        for (int i = 0; i < reportsPerCall; ++i) {
            if (reportZeroCode) {
                onError(std::error_code());
            } else {
                onValue(value);
            }
        }
    }
    void recordListing(FolderReference const& folder, bool recursive) {
        std::scoped_lock lock(mutex_);
        listings_.push_back({folder, recursive});
    }
    // Runs the step on a new thread. An exception that left the step would end the process, so the
    // tests with throwing callbacks depend on the front end catching what is thrown on this
    // thread.
    void report(std::function<void()> step) {
        std::scoped_lock lock(mutex_);
        reporters_.emplace_back(std::move(step));
    }

    mutable std::mutex mutex_;
    std::vector<Listing> listings_;  // guarded by mutex_
    int imports_ = 0;                // guarded by mutex_
    int cancels_ = 0;                // guarded by mutex_
    std::vector<std::thread> reporters_;  // guarded by mutex_
};

FileInfo listedFileAt(std::string const& path) {
    // For a path that ends in a slash, such as "/DCIM/x/", filename() is empty, so the entry gets
    // an empty name as well.
    return FileInfo{{Location::imageBase, path}, std::filesystem::path(path).filename().string(), {}, 1, false};
}

std::vector<std::string> listedPaths(std::vector<FileInfo> const& files) {
    std::vector<std::string> paths;
    for (auto const& file : files) paths.push_back(file.reference.path);
    return paths;
}

// Importers built elsewhere rely on the interface's table: the destructor's two entries, the
// three listings, importFileImpl and cancelAllImpl; the import to a local path comes after them.
TEST(ImporterFrontEnd, KeepsTheImporterSlotsWithTheLocalImportAfterThem) {
    using quarn::test::virtualSlot;
    // Probe is never instantiated. It derives from Importer so that its static function may name
    // members that are protected there. With the destructor in slots 0 and 1, the listings take 2
    // to 4; a virtual function inserted among them would shift the later numbers and fail here.
    struct Probe : Importer {
        static void expectSlots() {
            EXPECT_EQ(virtualSlot(&Probe::listImagesImpl), 2);
            EXPECT_EQ(virtualSlot(&Probe::listFilesImpl), 3);
            EXPECT_EQ(virtualSlot(&Probe::listWorkfoldersImpl), 4);
            EXPECT_EQ(virtualSlot(&Probe::importFileImpl), 5);
            EXPECT_EQ(virtualSlot(&Probe::cancelAllImpl), 6);
            EXPECT_EQ(virtualSlot(&Probe::importFileToImpl), 7);
        }
    };
    Probe::expectSlots();
}

// Of the five entries two survive. ".thumbs" and ".DS_Store" start with a dot, and "/DCIM/x/" has
// nothing after its last slash. "/DCIM/.cache/IR_0002.jpg" stays, because the hidden folder is not
// its last component.
TEST(ImporterFrontEnd, RemovesHiddenAndUnnamedEntriesByLastComponent) {
    CapturedLog log;
    ScriptedImporter importer;
    importer.files = {listedFileAt("/DCIM/.thumbs"), listedFileAt("/DCIM/IR_0001.jpg"), listedFileAt("/DCIM/.DS_Store"),
                      listedFileAt("/DCIM/.cache/IR_0002.jpg"), listedFileAt("/DCIM/x/")};
    // The name field is not consulted.
    importer.files[1].name = ".looks-hidden";

    auto filtered = importer.listFiles(FolderReference{Location::imageBase, "/DCIM"}, {});
    EXPECT_EQ(listedPaths(answerOf(filtered).value()),
              (std::vector<std::string>{"/DCIM/IR_0001.jpg", "/DCIM/.cache/IR_0002.jpg"}));
    EXPECT_TRUE(log.contains("\"/DCIM/x/\" has no name and is dropped"));
    // With hidden entries asked for, nothing is tested and every entry arrives.
    auto all = importer.listFiles(FolderReference{Location::imageBase, "/DCIM"}, ListFlag::includeHidden);
    EXPECT_EQ(listedPaths(answerOf(all).value()),
              (std::vector<std::string>{"/DCIM/.thumbs", "/DCIM/IR_0001.jpg", "/DCIM/.DS_Store",
                                        "/DCIM/.cache/IR_0002.jpg", "/DCIM/x/"}));

    importer.files.clear();
    // An empty listing is an answer with no entries, not an error.
    auto empty = importer.listImages({});
    EXPECT_TRUE(answerOf(empty).value().empty());
}

// Calls without a folder fall back to a default that depends on the kind of listing: "/" at
// Location::active for images, "/" at Location::imageBase for work folders. The hidden filter
// applies to folders too, so "/.trash" arrives only with includeHidden.
TEST(ImporterFrontEnd, ListsDefaultFoldersAndPassesTheRecursiveFlag) {
    ScriptedImporter importer;
    importer.folders = {FolderInfo{{Location::imageBase, "/100"}, "100", {}},
                        FolderInfo{{Location::imageBase, "/.trash"}, ".trash", {}}};
    auto images = importer.listImages(ListFlag::recursive);
    answerOf(images);
    auto workfolders = importer.listWorkfolders(ListFlag::includeHidden);
    EXPECT_EQ(answerOf(workfolders).value().size(), 2u);
    auto hiddenRemoved = importer.listWorkfolders(ListFlags{});
    EXPECT_EQ(answerOf(hiddenRemoved).value().size(), 1u);

    auto const listings = importer.listings();
    ASSERT_EQ(listings.size(), 3u);
    EXPECT_EQ(listings[0].folder.location, Location::active);
    EXPECT_EQ(listings[0].folder.path, "/");
    EXPECT_TRUE(listings[0].recursive);
    EXPECT_EQ(listings[1].folder.location, Location::imageBase);
    EXPECT_EQ(listings[1].folder.path, "/");
    // includeHidden was the only flag of this call; it is handled by the front end and must not
    // turn on recursion below.
    EXPECT_FALSE(listings[1].recursive);
}

TEST(ImporterFrontEnd, RefusesEmptyCallbacksOnTheCallersThread) {
    ScriptedImporter importer;
    FileReference const file{Location::active, "IR_0001.jpg"};
    FileReference const files[] = {file};
    auto const noError = [](std::error_code) {};
    struct Case {
        char const* name;
        std::function<void()> call;
    };
    // Each row leaves out one required callback. The bytes row passes an empty progress callback
    // too, but that one is optional: other tests leave it out and their imports succeed.
    Case const cases[] = {
        {"list callback", [&] { importer.listImages(FileListCallback(), noError, {}); }},
        {"list error callback", [&] { importer.listWorkfolders([](std::vector<FolderInfo>) {}, ErrorCallback(), {}); }},
        {"bytes callback", [&] { importer.importFile(file, BytesCallback(), noError, ProgressCallback()); }},
        {"done callback",
         [&] { importer.importFile(file, "/tmp", CollisionOption::overwrite, DoneCallback(), noError, {}); }},
        {"import error callback",
         [&] { importer.importFileAs(file, "/tmp/x", CollisionOption::skip, [] {}, ErrorCallback(), {}); }},
        {"file-added callback",
         [&] {
             importer.importFiles(files, "/tmp", CollisionOption::overwrite, FileAddedCallback(),
                                  [](FileReference, std::error_code) {}, {});
         }},
        {"file-error callback",
         [&] {
             importer.importImages(files, "/tmp", CollisionOption::overwrite, [](FileReference) {},
                                   FileErrorCallback(), {});
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), std::invalid_argument);
    }
    // The exceptions came before any work was handed on, so nothing was imported into /tmp either.
    EXPECT_EQ(importer.implementationCalls(), 0);
}

// Covers three faults of an implementation or a caller: a second report for one call, an error
// report with code zero, and a callback that throws on the reporting thread.
TEST(ImporterFrontEnd, ReportsOncePerCallAndNeverAZeroCode) {
    CapturedLog log;
    ScriptedImporter importer;
    importer.contents["/a.jpg"] = "bytes";
    importer.reportsPerCall = 2;
    std::atomic<int> deliveries{0};
    importer.importFile(
        FileReference{Location::root, "/a.jpg"}, [&](std::vector<std::uint8_t>) { ++deliveries; },
        [&](std::error_code) { ++deliveries; }, {});
    // Waits for the second report as well; checking earlier could pass before the duplicate had
    // been made.
    importer.finish();
    EXPECT_EQ(deliveries, 1);
    EXPECT_TRUE(log.contains("second report"));

    importer.reportsPerCall = 1;
    importer.reportZeroCode = true;
    auto failed = importer.importFile(FileReference{Location::root, "/a.jpg"}, {});
    // A zero code would read as success without bytes, so it is replaced: an import gives
    // internalError, while the listing below gives protocol_error.
    EXPECT_EQ(answerOf(failed).error(), make_error_code(errc::internalError));
    auto done = importer.listImages({});
    EXPECT_EQ(answerOf(done).error(), std::errc::protocol_error);

    // A callback that throws on the reporting thread is logged there, not thrown.
    importer.reportZeroCode = false;
    importer.listFiles(
        FolderReference{}, [](std::vector<FileInfo>) { throw std::runtime_error("caller's fault"); },
        [](std::error_code) {}, {});
    importer.finish();
    EXPECT_TRUE(log.contains("caller's fault"));
}

TEST(ImporterFrontEnd, ImportsIntoMemoryWithTheImageTestOnTheWholePath) {
    ScriptedImporter importer;
    importer.contents["/DCIM/IR_0001.jpg"] = "jpeg";
    importer.contents["/DCIM/readme.txt"] = "text";
    auto image = importer.importImage(FileReference{Location::imageBase, "/DCIM/IR_0001.jpg"}, {});
    auto const bytes = answerOf(image).value();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "jpeg");

    auto refused = importer.importImage(FileReference{Location::imageBase, "/DCIM/readme.txt"}, {});
    // The refusal is settled before importImage returns, so the future is ready with no wait. The
    // same file goes through importFile below, which makes no image test.
    EXPECT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(refused.get().error(), make_error_code(errc::invalidImageType));
    auto plain = importer.importFile(FileReference{Location::imageBase, "/DCIM/readme.txt"}, {});
    EXPECT_TRUE(answerOf(plain).error() == std::error_code());
}

TEST(ImporterFrontEnd, WritesLocalFilesIntoTheFolderWithOrWithoutItsSlash) {
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    importer.contents["/DCIM/IR_0001.jpg"] = "new";
    FileReference const file{Location::imageBase, "/DCIM/IR_0001.jpg"};
    for (std::string const& folder : {out.path(), out.path() + "/"}) {
        SCOPED_TRACE(folder);
        // Removes the file left by the first round, so that the second round has to write its own.
        std::filesystem::remove(out / "IR_0001.jpg");
        auto done = importer.importFile(file, folder, CollisionOption::overwrite, {});
        // An error code converts to false when its value is zero, so EXPECT_FALSE means here that
        // the import succeeded.
        EXPECT_FALSE(answerOf(done));
        EXPECT_EQ(readTextFile(out / "IR_0001.jpg"), "new");
    }

    writeTextFile(out / "kept.jpg", "old");
    // importFileAs takes the full local path, so the local name may differ from the camera's.
    // Skipping counts as success and leaves the old contents; overwrite then replaces them.
    auto skipped = importer.importFileAs(file, out / "kept.jpg", CollisionOption::skip, {});
    EXPECT_FALSE(answerOf(skipped));
    EXPECT_EQ(readTextFile(out / "kept.jpg"), "old");
    auto overwritten = importer.importFileAs(file, out / "kept.jpg", CollisionOption::overwrite, {});
    EXPECT_FALSE(answerOf(overwritten));
    EXPECT_EQ(readTextFile(out / "kept.jpg"), "new");
}

// A camera that names its files with backslashes (the stored image of an FTP camera) has its
// files imported under their last component.
TEST(ImporterFrontEnd, ImportsABackslashCameraPathUnderItsLastComponent) {
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    // On POSIX a backslash is an ordinary character in a file name. Without splitting on it, the
    // local file would be named after the whole camera path instead of IR_0042.jpg.
    importer.contents["\\images\\100\\IR_0042.jpg"] = "stored";
    auto done = importer.importFile(FileReference{Location::root, "\\images\\100\\IR_0042.jpg"}, out.path(),
                                    CollisionOption::overwrite, {});
    EXPECT_FALSE(answerOf(done));
    EXPECT_EQ(readTextFile(out / "IR_0042.jpg"), "stored");
}

// Shows the order of the two tests with one file that is no image. While notes.txt is absent
// locally, importImage refuses it with invalidImageType; once it exists, skip wins and the same
// call succeeds.
TEST(ImporterFrontEnd, SkipsAnExistingLocalFileBeforeTheImageTest) {
    CapturedLog log;
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    FileReference const notes{Location::imageBase, "/DCIM/notes.txt"};

    auto refused = importer.importImage(notes, out.path(), CollisionOption::skip, {});
    EXPECT_EQ(answerOf(refused), make_error_code(errc::invalidImageType));

    writeTextFile(out / "notes.txt", "local");
    auto skipped = importer.importImage(notes, out.path(), CollisionOption::skip, {});
    EXPECT_FALSE(answerOf(skipped));
    EXPECT_TRUE(log.contains("Skipping import of notes.txt since it already exists locally in " + out.path()));
    // importFile logs the whole file reference and the full local path, where importImage logs the
    // bare name and the folder.
    auto skippedAs = importer.importFile(notes, out.path(), CollisionOption::skip, {});
    EXPECT_FALSE(answerOf(skippedAs));
    EXPECT_TRUE(log.contains("Skipping import of File{ Location::imageBase, \"/DCIM/notes.txt\" } since it already "
                             "exists locally as " + out.path() + "/notes.txt"));
    EXPECT_EQ(importer.implementationCalls(), 0);
}

TEST(ImporterFrontEnd, RefusesCameraNamesThatAreNoPlainComponent) {
    quarn::testing::ScratchDirectory scratch;
    std::string const destination = scratch / "destination";
    std::filesystem::create_directory(destination);
    ScriptedImporter importer;
    // The length 12 is spelled out because the string would otherwise end at the embedded NUL:
    // "/DCIM/x" is 7 characters, the NUL 1 and ".jpg" 4. The path with "a\\..\\b.jpg" is refused
    // even though the text after its last backslash looks plain.
    std::string const names[] = {"/DCIM/", "/DCIM/.", "/DCIM/..", "..", "/DCIM/a\\..\\b.jpg",
                                 std::string("/DCIM/x\0.jpg", 12), "/DCIM/line\nbreak.jpg", "/DCIM/\x1f.jpg",
                                 "/DCIM/tab\t.jpg", "/DCIM/del\x7f.jpg"};
    for (auto const& path : names) {
        SCOPED_TRACE(path);
        // The contents exist under the refused path, so an import that slipped through would write
        // a file and be noticed below.
        importer.contents[path] = "escaped";
        // The name has to be tested before the skip and image tests. For "/DCIM/..", the
        // destination joined with ".." exists, so a skip test made first would report success; an
        // image test made first would give invalidImageType.
        for (auto option : {CollisionOption::overwrite, CollisionOption::skip}) {
            auto file = importer.importFile(FileReference{Location::root, path}, destination, option, {});
            EXPECT_EQ(answerOf(file), std::errc::invalid_argument);
            auto image = importer.importImage(FileReference{Location::root, path}, destination, option, {});
            EXPECT_EQ(answerOf(image), std::errc::invalid_argument);
        }
    }
    EXPECT_EQ(importer.implementationCalls(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(destination));
    // The destination is nested one level down so that a file written through ".." would land in
    // scratch. The single entry allowed there is the destination folder itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

// Covers a failure on each side: first the camera has no such file, then the local folder does not
// exist. In the second case the folder is not created, so the directory still holds one entry.
TEST(ImporterFrontEnd, AFailedImportLeavesTheLocalFileWhole) {
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    writeTextFile(out / "IR_0001.jpg", "old contents");
    auto missing = importer.importFile(FileReference{Location::active, "IR_0001.jpg"}, out.path(),
                                       CollisionOption::overwrite, {});
    EXPECT_EQ(answerOf(missing), std::errc::no_such_file_or_directory);
    EXPECT_EQ(readTextFile(out / "IR_0001.jpg"), "old contents");

    importer.contents["IR_0002.jpg"] = "bytes";
    auto unwritable = importer.importFile(FileReference{Location::active, "IR_0002.jpg"}, out / "no-such-folder",
                                          CollisionOption::overwrite, {});
    EXPECT_EQ(answerOf(unwritable), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

// A file size limit for the process while the object lives: a write that would pass it fails
// with EFBIG (the signal that would end the process is ignored meanwhile).
class ScopedFileSizeLimit {
public:
    // The signal is ignored before the limit is lowered; in the other order, a write in between
    // could still end the process. Both settings belong to the whole process, so they also cover
    // writes made on the reporter threads.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit changes. The hard limit keeps its old value, which lets an
        // unprivileged process raise the soft limit again in the destructor.
        limited.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the steps in reverse: the limit goes back first, while the signal is still ignored,
    // and then the earlier handler.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, possibly while the original is
    // still meant to hold them.
    ScopedFileSizeLimit(ScopedFileSizeLimit const&) = delete;
    ScopedFileSizeLimit& operator=(ScopedFileSizeLimit const&) = delete;
    bool set() const { return set_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

// The front-end's own writer fails part way through a file (the file size limit stops it after
// its first 4 KiB): the local file of that name keeps its earlier contents, and nothing is left
// beside it.
TEST(ImporterFrontEnd, AnImportWhoseWriteFailsPartWayLeavesTheLocalFileWhole) {
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    writeTextFile(out / "IR_0001.jpg", "old contents");
    // 64 KiB against a limit of 4096 bytes: the write can get through a sixteenth of the file
    // before it fails, which is enough to ruin the old contents if they were overwritten in place.
    importer.contents["IR_0001.jpg"] = std::string(64 * 1024, 'n');
    // Declared outside the block so that the checks, and any output they cause, run after the
    // limit has been lifted.
    std::error_code answer;
    {
        ScopedFileSizeLimit const limit(4096);
        ASSERT_TRUE(limit.set());
        auto done = importer.importFile(FileReference{Location::active, "IR_0001.jpg"}, out.path(),
                                        CollisionOption::overwrite, {});
        answer = answerOf(done);
        // Lets the reporter finish while the limit still holds, so that its cleanup is over before
        // the directory is counted.
        importer.finish();
    }
    EXPECT_EQ(answer, std::errc::file_too_large);
    EXPECT_EQ(readTextFile(out / "IR_0001.jpg"), "old contents");
    // One entry means that no partly written file stayed beside IR_0001.jpg.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

TEST(ImporterFrontEnd, ImportsSeveralFilesWithOneReportEach) {
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    importer.contents["/a.jpg"] = "a";
    importer.contents["/c.jpg"] = "c";
    std::vector<FileReference> const files = {{Location::root, "/a.jpg"}, {Location::root, "/b.jpg"},
                                              {Location::root, "/c.jpg"}};
    // Each file is answered on its own thread, so the callbacks may run at the same time and the
    // vectors need a lock. After finish() the threads are joined and the test reads them without
    // it.
    std::mutex mutex;
    std::vector<std::string> added;
    std::vector<std::string> failed;
    std::vector<FileReference> progressed;
    importer.importFiles(
        files, out.path(), CollisionOption::overwrite,
        [&](FileReference file) {
            std::scoped_lock lock(mutex);
            added.push_back(file.path);
        },
        [&](FileReference file, std::error_code ec) {
            std::scoped_lock lock(mutex);
            failed.push_back(file.path);
            EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
        },
        [&](FileReference const& file, long long, long long) {
            std::scoped_lock lock(mutex);
            progressed.push_back(file);
        });
    importer.finish();
    // The threads finish in no fixed order, so the paths are sorted before they are compared.
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"/a.jpg", "/c.jpg"}));
    EXPECT_EQ(failed, (std::vector<std::string>{"/b.jpg"}));
    // Two and not three: the missing /b.jpg fails before any progress is reported.
    EXPECT_EQ(progressed.size(), 2u);
    EXPECT_EQ(readTextFile(out / "c.jpg"), "c");

    // Each future is paired with its file and keeps the order of the input, so a result can be
    // matched by index. Now /a.jpg exists locally and is skipped with success, while /b.jpg is
    // asked for again and fails again.
    auto futures = importer.importImages(files, out.path(), CollisionOption::skip, {});
    ASSERT_EQ(futures.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(futures[i].first, files[i]);
    EXPECT_FALSE(answerOf(futures[0].second));  // skipped: it exists now
    EXPECT_EQ(answerOf(futures[1].second), std::errc::no_such_file_or_directory);
    // An empty list of files gives an empty list of futures, not an error.
    EXPECT_TRUE(importer.importFiles(span<FileReference const>(), out.path(), CollisionOption::skip, {}).empty());
}

// What the done or error callback of an import to a local file throws reaches the error
// callback as a code; what the error callback throws on that second call is dropped.
TEST(ImporterFrontEnd, CallbackExceptionsOfALocalImportReachTheErrorCallback) {
    CapturedLog log;
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    importer.contents["/DCIM/IR_0001.jpg"] = "jpeg";
    FileReference const present{Location::imageBase, "/DCIM/IR_0001.jpg"};
    FileReference const missing{Location::imageBase, "/DCIM/IR_0002.jpg"};
    std::mutex mutex;
    std::vector<std::error_code> errors;
    auto const recordError = [&](std::error_code ec) {
        std::scoped_lock lock(mutex);
        errors.push_back(ec);
    };

    // The done callback runs after the file is in place. Its exception therefore turns into an
    // error report, std::invalid_argument becoming errc::invalid_argument, but the imported file
    // stays.
    importer.importFile(
        present, out.path(), CollisionOption::overwrite, [] { throw std::invalid_argument("done refuses"); },
        recordError, {});
    importer.finish();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::errc::invalid_argument);
    EXPECT_EQ(readTextFile(out / "IR_0001.jpg"), "jpeg");

    errors.clear();
    int errorCalls = 0;
    // Two error calls are expected. The first carries the missing file's code and throws; that
    // runtime_error comes back as internalError in the second call, which throws again. The second
    // exception is logged and there is no third call.
    importer.importFileAs(
        missing, out / "IR_0002.jpg", CollisionOption::overwrite, [] {},
        [&](std::error_code ec) {
            recordError(ec);
            ++errorCalls;
            throw std::runtime_error(errorCalls == 1 ? "error refuses" : "error refuses again");
        },
        {});
    importer.finish();
    EXPECT_EQ(errors, (std::vector<std::error_code>{std::make_error_code(std::errc::no_such_file_or_directory),
                                                    make_error_code(quarn::live::errc::internalError)}));
    EXPECT_TRUE(log.contains("error refuses again"));

    // The file-added callback is the done callback of its file.
    FileReference const oneFile[] = {present};
    std::vector<std::string> failed;
    importer.importImages(
        oneFile, out.path(), CollisionOption::overwrite,
        [](FileReference) { throw std::out_of_range("added refuses"); },
        [&](FileReference file, std::error_code ec) {
            std::scoped_lock lock(mutex);
            // Path and code are joined so that one comparison checks both. The std::out_of_range
            // thrown above arrives as 22, the value of EINVAL, and with the same file reference.
            failed.push_back(file.path + " " + std::to_string(ec.value()));
        },
        {});
    importer.finish();
    EXPECT_EQ(failed, (std::vector<std::string>{"/DCIM/IR_0001.jpg 22"}));
}

// A std::system_error carrying a zero code, thrown by a done callback or by the implementation
// on the caller's thread, reaches the caller as an internal error, never as a zero code.
TEST(ImporterFrontEnd, ThrownZeroCodesReachTheCallerAsInternalErrors) {
    CapturedLog log;
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    importer.contents["/DCIM/IR_0001.jpg"] = "jpeg";
    FileReference const files[] = {{Location::imageBase, "/DCIM/IR_0001.jpg"}};
    // Code zero means success, so passing it on unchanged would make a failed import look like a
    // finished one.
    auto const zeroCode = [] { throw std::system_error(std::error_code()); };
    std::error_code const internal = make_error_code(errc::internalError);

    std::mutex mutex;
    std::vector<std::error_code> errors;
    importer.importFile(files[0], out.path(), CollisionOption::overwrite, zeroCode,
                        [&](std::error_code ec) {
                            std::scoped_lock lock(mutex);
                            errors.push_back(ec);
                        },
                        {});
    importer.finish();
    EXPECT_EQ(errors, (std::vector<std::error_code>{internal}));

    // From here on the implementation throws before it starts a thread, so the errors arrive
    // during the call itself. That is why fileErrors needs neither a lock nor finish().
    importer.importThrows = std::make_exception_ptr(std::system_error(std::error_code()));
    std::vector<std::error_code> fileErrors;
    importer.importFiles(files, out.path(), CollisionOption::overwrite, [](FileReference) {},
                         [&](FileReference, std::error_code ec) { fileErrors.push_back(ec); }, {});
    EXPECT_EQ(fileErrors, (std::vector<std::error_code>{internal}));
    // The future form must not let the exception out of the call either; it arrives as the answer
    // of that file's future.
    auto futures = importer.importFiles(files, out.path(), CollisionOption::overwrite, {});
    ASSERT_EQ(futures.size(), 1u);
    EXPECT_EQ(answerOf(futures[0].second), internal);
    EXPECT_TRUE(log.contains("zero error code"));
}

// The skip and refusal paths report on the caller's thread, so what their callbacks throw
// leaves the call.
TEST(ImporterFrontEnd, CallbackExceptionsOfTheCallersThreadReachTheCaller) {
    quarn::testing::ScratchDirectory out;
    ScriptedImporter importer;
    writeTextFile(out / "IR_0001.jpg", "local");
    FileReference const existing{Location::imageBase, "/DCIM/IR_0001.jpg"};
    FileReference const notes{Location::imageBase, "/DCIM/notes.txt"};
    auto const doneThrows = [] { throw std::runtime_error("done refuses"); };
    auto const errorThrows = [](std::error_code) { throw std::runtime_error("error refuses"); };
    auto const ignoreError = [](std::error_code) {};

    EXPECT_THROW(importer.importFileAs(existing, out / "IR_0001.jpg", CollisionOption::skip, doneThrows, ignoreError,
                                       {}),
                 std::runtime_error);
    EXPECT_THROW(importer.importImage(existing, out.path(), CollisionOption::skip, doneThrows, ignoreError, {}),
                 std::runtime_error);
    EXPECT_THROW(importer.importImage(notes, out.path(), CollisionOption::overwrite, [] {}, errorThrows, {}),
                 std::runtime_error);
    EXPECT_THROW(importer.importFile(FileReference{Location::root, "/DCIM/.."}, out.path(),
                                     CollisionOption::overwrite, [] {}, errorThrows, {}),
                 std::runtime_error);
    EXPECT_THROW(importer.importImage(
                     notes, [](std::vector<std::uint8_t>) {}, errorThrows, {}),
                 std::runtime_error);

    // A file whose file-added callback threw is not reported again as failed.
    FileReference const files[] = {existing};
    // Would become 1 if the exception of the file-added callback were taken for a failure of the
    // import. A plain int is enough, since the callbacks run on this thread.
    int failures = 0;
    EXPECT_THROW(importer.importFiles(
                     files, out.path(), CollisionOption::skip,
                     [](FileReference) { throw std::runtime_error("added refuses"); },
                     [&](FileReference, std::error_code) { ++failures; }, {}),
                 std::runtime_error);
    EXPECT_EQ(failures, 0);
    // Every call above was settled by a skip or a refusal, so the camera side was never asked.
    EXPECT_EQ(importer.implementationCalls(), 0);
}

TEST(ImporterFrontEnd, CancelAllReachesTheImplementation) {
    ScriptedImporter importer;
    importer.cancelAll();
    // The scripted cancel counts on the caller's thread, so the result can be read at once without
    // finish().
    EXPECT_EQ(importer.cancels(), 1);
}

}  // namespace
}  // namespace quarn::live::import
