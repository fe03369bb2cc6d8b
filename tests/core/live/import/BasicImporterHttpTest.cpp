// The basic importer against the HTTP peer, whose request log shows what was sent: hostile
// listings, cancellation and the importer's destruction while its operations are pending.

#include "core/live/import/BasicImporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/ImportError.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/support/FakeStorage.h"
#include "tests/support/Eventually.h"
#include "tests/support/FutureAnswer.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live::import {
namespace {

using quarn::testing::answerOf;
using quarn::import::testing::HttpPeer;
using quarn::import::testing::readTextFile;
using quarn::import::testing::writeTextFile;
using quarn::live::testing::FakeStorage;

// An HTTP peer over a scratch root, and a storage whose camera paths are paths on it.
class HttpCamera {
public:
    // Members are initialised in declaration order, so scratch_ is ready when root_ is built from
    // it. The peer starts last, once the tree it serves has been written.
    HttpCamera() : root_(scratch_ / "root") {
        std::filesystem::create_directories(root_ + "/srv/img/100");
        std::filesystem::create_directories(root_ + "/hostile");
        writeTextFile(root_ + "/srv/img/100/IR_0001.jpg", "IR_0001");
        writeTextFile(root_ + "/hostile/ok.jpg", "ok");
        // Six entries, of which the listing test expects four back when hidden ones are asked for:
        // "..", ".", ".hidden" and "ok.jpg". The names "x//" and "a\b" hold a path separator and
        // are dropped.
        writeTextFile(root_ + "/hostile/.listing",
                      "drwxr-xr-x 2 user group 4096 Jan 5 2019 ..\r\n"
                      "drwxr-xr-x 2 user group 4096 Jan 5 2019 .\r\n"
                      "-rw-r--r-- 1 user group 3 Jan 5 2019 .hidden\r\n"
                      "-rw-r--r-- 1 user group 3 Jan 5 2019 x//\r\n"
                      "-rw-r--r-- 1 user group 3 Jan 5 2019 a\\b\r\n"
                      "-rw-r--r-- 1 user group 2 Jan 5 2019 ok.jpg\r\n");
        peer_ = std::make_unique<HttpPeer>(root_);
        // The builder keeps this object's address and reads peer_ on each call, so the camera has
        // to stay where it is while requests are built. substr(1) takes off the leading slash,
        // "/hostile/" becoming "hostile/"; an empty camera path would throw std::out_of_range.
        storage.request.builder = [this](std::string const& cameraPath) {
            quarn::import::Request request;
            request.url = peer_->url(cameraPath.substr(1));
            return request;
        };
    }

    // The GET lines of the peer's log.
    int requestsSent() const {
        // The log is read anew on each call, so the count is that of the moment and is worth
        // comparing only once the operations have answered.
        std::string const log = readTextFile(peer_->stateDirectory() + "/http.log");
        int count = 0;
        // The quote in the pattern ties a match to the start of a quoted request. Searching on
        // from at + 1 counts each match once, and an empty log gives 0.
        for (std::size_t at = log.find("\"GET "); at != std::string::npos; at = log.find("\"GET ", at + 1)) ++count;
        return count;
    }

    // Public so that tests can hold and release its answers. The tests declare the camera before
    // the importer, which therefore goes first and never outlives this storage.
    FakeStorage storage;

private:
    quarn::testing::ScratchDirectory scratch_;
    std::string root_;
    std::unique_ptr<HttpPeer> peer_;
};

TEST(BasicImporterHostileListing, DotNamesReachTheCallerButNeverBecomeLocalFiles) {
    HttpCamera camera;
    quarn::testing::ScratchDirectory scratch;
    // The destination lies one level below the scratch folder, so a file written through ".."
    // would land in a folder the test can still inspect.
    std::string const destination = scratch / "destination";
    std::filesystem::create_directory(destination);
    BasicImporter importer(camera.storage);

    auto listing = importer.listFiles(FolderReference{Location::root, "/hostile/"}, ListFlag::includeHidden);
    std::vector<std::string> names;
    std::vector<FileReference> references;
    for (auto const& file : answerOf(listing).value()) {
        names.push_back(file.name);
        references.push_back(file.reference);
    }
    // The names come in the order of the listing, which the indexes used below rely on: 0 is "..",
    // 1 is "." and 3 is "ok.jpg".
    EXPECT_EQ(names, (std::vector<std::string>{"..", ".", ".hidden", "ok.jpg"}));
    ASSERT_EQ(references.size(), 4u);
    EXPECT_EQ(references[0], (FileReference{Location::root, "/hostile/.."}));

    // Both dot names are refused under overwrite and under skip alike. The folder behind each
    // exists locally, yet skip must answer with an error rather than pass it over as a file
    // already there.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        auto file = importer.importFile(references[i], destination, CollisionOption::overwrite, {});
        EXPECT_EQ(answerOf(file), std::errc::invalid_argument);
        auto image = importer.importImage(references[i], destination, CollisionOption::skip, {});
        EXPECT_EQ(answerOf(image), std::errc::invalid_argument);
    }
    auto ok = importer.importFile(references[3], destination, CollisionOption::overwrite, {});
    // An empty error code converts to false, so this expects success. It shows that the refusals
    // above come from the names and not from the folder or the peer.
    EXPECT_FALSE(answerOf(ok));
    EXPECT_EQ(readTextFile(destination + "/ok.jpg"), "ok");
    // The braces make an end iterator, so the distance is the number of entries: ok.jpg alone
    // here, and the destination folder alone in its parent.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

    auto visible = importer.listFiles(FolderReference{Location::root, "/hostile/"}, {});
    ASSERT_EQ(answerOf(visible).value().size(), 1u);
}

// cancelAll ends the transfers under way; operations still resolving their request go on
// and start their transfers afterwards.
TEST(BasicImporterCancellation, CancelAllLeavesOperationsStillResolvingTheirRequest) {
    HttpCamera camera;
    quarn::testing::ScratchDirectory out;
    BasicImporter importer(camera.storage);
    // With the active folder's answer held back, both imports stay in the resolving stage and no
    // transfer exists yet for cancelAll to end.
    camera.storage.active.hold();
    auto bytes = importer.importFile(FileReference{Location::active, "IR_0001.jpg"}, {});
    auto local = importer.importFile(FileReference{Location::active, "IR_0001.jpg"}, out.path(),
                                     CollisionOption::overwrite, {});
    // Cancelling before both operations wait on the storage would leave it to chance which stage
    // they were in.
    ASSERT_TRUE(quarn::testing::eventually([&] { return camera.storage.active.waiting() == 2; }));
    importer.cancelAll();
    camera.storage.active.release();

    auto const received = answerOf(bytes).value();
    EXPECT_EQ(std::string(received.begin(), received.end()), "IR_0001");
    EXPECT_FALSE(answerOf(local));
    EXPECT_EQ(readTextFile(out / "IR_0001.jpg"), "IR_0001");
    // One GET for each import: neither was dropped by the cancel and neither was sent twice.
    EXPECT_EQ(camera.requestsSent(), 2);
}

TEST(BasicImporterCancellation, DestroyingTheImporterCancelsEveryPendingOperation) {
    HttpCamera camera;
    quarn::testing::ScratchDirectory out;
    // Held by pointer so that the test picks the moment of destruction, ahead of the held answers.
    auto importer = std::make_unique<BasicImporter>(camera.storage);
    camera.storage.active.hold();
    camera.storage.temp.hold();
    auto bytes = importer->importFile(FileReference{Location::active, "IR_0001.jpg"}, {});
    auto folders = importer->listWorkfolders(FolderReference{Location::active, ""}, {});
    auto local = importer->importFile(FileReference{Location::temp, "x.jpg"}, out.path(), CollisionOption::overwrite,
                                      {});
    // The byte import and the folder listing wait on the active folder, the local import on the
    // temp folder. Together they are the three pending operations.
    ASSERT_TRUE(quarn::testing::eventually(
        [&] { return camera.storage.active.waiting() == 2 && camera.storage.temp.waiting() == 1; }));
    importer.reset();
    // The answers arrive after the importer is gone. They must not start a transfer, which the
    // request count of 0 confirms.
    camera.storage.active.release();
    camera.storage.temp.release();

    EXPECT_EQ(answerOf(bytes).error(), std::errc::operation_canceled);
    // The folder listing reports the import library's own cancelled code, while the two file
    // imports report the standard operation_canceled.
    EXPECT_EQ(answerOf(folders).error(), quarn::import::errc::cancelled);
    EXPECT_EQ(answerOf(local), std::errc::operation_canceled);
    EXPECT_EQ(camera.requestsSent(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST(BasicImporterLocalFiles, AnImportWritesTheBytesAsTheyArriveAndACancelRemovesThem) {
    HttpCamera camera;
    quarn::testing::ScratchDirectory out;
    BasicImporter importer(camera.storage);
    // A camera that never stops sending.
    auto done = importer.importFileAs(FileReference{Location::root, "/endless"}, out / "IR_0001.jpg",
                                      CollisionOption::overwrite, {});
    // The bytes are on disk while they arrive, in a file beside the local one.
    std::uintmax_t const written = 4 * 1024 * 1024;
    // The transfer cannot finish by itself, so finding 4 * 1024 * 1024 = 4194304 bytes on disk
    // proves that they are written during the transfer and not at its end.
    ASSERT_TRUE(quarn::testing::eventually([&] {
        for (auto const& entry : std::filesystem::directory_iterator(out.path())) {
            // rfind with position 0 tests for a prefix; what follows "partial-" in the name is
            // left open.
            if (entry.path().filename().string().rfind("IR_0001.jpg.partial-", 0) == 0 &&
                std::filesystem::file_size(entry.path()) >= written) {
                return true;
            }
        }
        return false;
    }));
    // Here the transfer is under way, so cancelAll does end it, unlike an operation that is still
    // resolving its request.
    importer.cancelAll();
    EXPECT_EQ(answerOf(done), std::errc::operation_canceled);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

// A camera that breaks off part way through a file: the bytes that came have been written, but
// the local file of that name keeps its earlier contents whole, and nothing else is left behind.
TEST(BasicImporterLocalFiles, AnImportBrokenOffPartWayLeavesTheEarlierLocalFileWhole) {
    HttpCamera camera;
    quarn::testing::ScratchDirectory out;
    writeTextFile(out / "IR_0001.jpg", "old contents");
    BasicImporter importer(camera.storage);
    // Atomic because the progress callback need not run on the test's thread.
    std::atomic<long long> arrived{0};
    auto done = importer.importFileAs(FileReference{Location::root, "/cut"}, out / "IR_0001.jpg",
                                      CollisionOption::overwrite,
                                      [&arrived](FileReference const&, long long current, long long) {
                                          if (current > arrived) arrived = current;
                                      });
    std::error_code const failure = answerOf(done);
    // Just the failure is checked, not which code reports it.
    EXPECT_TRUE(failure);
    EXPECT_GT(arrived.load(), 0);  // the break came part way, after bytes had arrived
    EXPECT_EQ(readTextFile(out / "IR_0001.jpg"), "old contents");
    // The single entry is the earlier file, so the partial file beside it has been removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

}  // namespace
}  // namespace quarn::live::import
