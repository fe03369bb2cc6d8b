/*
 * Checks how the importer turns a location and a path into a camera request, how it behaves when
 * destroyed part way, and what it lists and imports over real FTP and SFTP peers. The resolution
 * tests call withRequest against a fake storage whose answers they set, with a helper turning the
 * callbacks into a value to compare. In the end-to-end tests a folder tree is served by a peer,
 * and the peer's request builder is put into the fake storage, so a camera path settled by the
 * importer becomes a URL on that peer. The storage has to outlive the importer, hence it is
 * declared first throughout.
 */
#include "core/live/import/BasicImporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/ImportError.h"
#include "core/import/SshKnownHosts.h"
#include "tests/core/import/support/PeerUnderTest.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/support/FakeStorage.h"
#include "tests/support/Eventually.h"
#include "tests/support/FutureAnswer.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live::import {
namespace {

using quarn::testing::answerOf;
using quarn::import::testing::readTextFile;
using quarn::import::testing::writeTextFile;
using quarn::live::testing::FakeStorage;

// What withRequest settled on, or the code it reported.
struct Resolution {
    // The path handed to the request command; empty when resolving failed.
    std::string cameraPath;
    // On failure this stays active and the paths stay empty, so that a refused case can be
    // compared field by field like a successful one.
    Location location = Location::active;
    std::string path;
    std::error_code error;
};

// Runs one resolution and waits for its answer. Exceptions that withRequest throws on the calling
// thread pass through to the caller.
Resolution resolveReference(BasicImporter& importer, FakeStorage& storage, Location location, std::string const& path) {
    // Both callbacks share the promise, which lives until the last of them is gone. One of them
    // may answer, and once: a second set_value would throw std::future_error.
    auto promise = std::make_shared<std::promise<Resolution>>();
    auto future = promise->get_future();
    importer.withRequest(
        location, path,
        [promise, &storage](quarn::import::Request, Location settled, std::string settledPath) {
            // The last recorded path belongs to this resolution because the tests using this
            // helper run one resolution at a time on a storage.
            promise->set_value({storage.request.paths().back(), settled, std::move(settledPath), {}});
        },
        [promise](std::error_code ec) { promise->set_value({"", Location::active, "", ec}); });
    return answerOf(future);
}

TEST(BasicImporterResolution, SettlesReferencesIntoCameraPaths) {
    struct Case {
        char const* name;
        std::string active;
        std::string imageBase;
        Location location;
        std::string path;
        Resolution expected;
    };
    // The codes are in the generic category. Two error codes are equal only if value and category
    // both match, so the importer has to report in that category too.
    auto const refused = [](std::errc code) { return Resolution{"", Location::active, "", std::make_error_code(code)}; };
    // An active folder below the image base is re-expressed against it: "/m/img/100" less "/m/img"
    // leaves "/100", and "x.jpg" makes it "/100/x.jpg". The base must match whole leading
    // components, so "/m/img2/100" stays active although its first characters agree. An empty base
    // takes nothing away and leaves the full path. Dots are judged by depth: "a/../x" goes down
    // one and back up, which is allowed and passed on unchanged, while "../x" climbs out and is
    // refused. Above the root the error is no_such_file_or_directory, elsewhere permission_denied.
    Case const cases[] = {
        {"absolute", "/m/img/100", "/m/img", Location::root, "/a/b.jpg", {"/a/b.jpg", Location::root, "/a/b.jpg", {}}},
        {"active below the image base", "/m/img/100", "/m/img", Location::active, "x.jpg",
         {"/m/img/100/x.jpg", Location::imageBase, "/100/x.jpg", {}}},
        {"the active folder itself", "/m/img/100", "/m/img", Location::active, "",
         {"/m/img/100/", Location::imageBase, "/100/", {}}},
        {"active elsewhere", "/n/100", "/m/img", Location::active, "x.jpg",
         {"/n/100/x.jpg", Location::active, "x.jpg", {}}},
        {"empty image base", "/m/img/100", "", Location::active, "x.jpg",
         {"/m/img/100/x.jpg", Location::imageBase, "/m/img/100/x.jpg", {}}},
        {"image base inside, not leading", "/x/m/img/100", "/m/img", Location::active, "x.jpg",
         {"/x/m/img/100/x.jpg", Location::active, "x.jpg", {}}},
        {"image base ends inside a component", "/m/img2/100", "/m/img", Location::active, "x.jpg",
         {"/m/img2/100/x.jpg", Location::active, "x.jpg", {}}},
        {"dips but stays", "/m/img/100", "/m/img", Location::storageRoot, "a/../x",
         {"/srv/a/../x", Location::storageRoot, "a/../x", {}}},
        {"empty path under temp", "/m/img/100", "/m/img", Location::temp, "", {"/tmp", Location::temp, "", {}}},
        {"leaves temp", "/m/img/100", "/m/img", Location::temp, "../x", refused(std::errc::permission_denied)},
        {"leaves active", "/m/img/100", "/m/img", Location::active, "..", refused(std::errc::permission_denied)},
        {"leaves root", "/m/img/100", "/m/img", Location::root, "a/../../x",
         refused(std::errc::no_such_file_or_directory)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new storage and importer, because the importer keeps the first image
        // base it reads and the storage keeps its recorded paths.
        FakeStorage storage;
        storage.active.answer(c.active);
        storage.imageBase.answer(c.imageBase);
        BasicImporter importer(storage);
        auto const resolution = resolveReference(importer, storage, c.location, c.path);
        EXPECT_EQ(resolution.error, c.expected.error);
        EXPECT_EQ(resolution.cameraPath, c.expected.cameraPath);
        EXPECT_EQ(resolution.location, c.expected.location);
        EXPECT_EQ(resolution.path, c.expected.path);
        // A refused path must be stopped before the request command is asked to address it.
        if (c.expected.error) {
            EXPECT_TRUE(storage.request.paths().empty());
        }
    }
}

TEST(BasicImporterResolution, ReportsRootAndLocationFailuresOnTheCallersThread) {
    FakeStorage storage;
    BasicImporter importer(storage);
    // Takes whatever arguments it is given, so it serves as request callback and as error
    // callback.
    auto const ignore = [](auto&&...) {};
    // The value 9 names no location, which is a caller's mistake and is thrown at once instead of
    // going to the error callback.
    EXPECT_THROW(importer.withRequest(static_cast<Location>(9), "x", ignore, ignore), std::invalid_argument);
    storage.root.answer(std::make_error_code(std::errc::host_unreachable));
    // EXPECT_THROW checks just the exception's type. The code inside it matters here, hence the
    // explicit try block.
    try {
        importer.withRequest(Location::temp, "x", ignore, ignore);
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& e) {
        EXPECT_EQ(e.code(), std::errc::host_unreachable);
    }
    // A listing fails in the same way, by throwing from the call itself instead of through the
    // future it would return.
    EXPECT_THROW(importer.listFiles(FolderReference{Location::temp, "/"}, {}), std::system_error);
    EXPECT_TRUE(storage.request.paths().empty());
}

// The request callback is the operation's one report: what it throws is dropped, not
// reported once more through the error callback.
TEST(BasicImporterResolution, ReportsOnceWhenTheRequestCallbackThrows) {
    // These live outside the block below because the callbacks refer to them until the storage's
    // threads have ended.
    std::atomic<int> requests{0};
    std::atomic<int> errors{0};
    std::promise<void> requested;
    {
        FakeStorage storage;
        BasicImporter importer(storage);
        importer.withRequest(
            Location::temp, "x",
            [&](quarn::import::Request, Location, std::string) {
                ++requests;
                // Set before the throw, since nothing after it would run and the test waits for
                // this signal.
                requested.set_value();
                throw std::runtime_error("request refused");
            },
            [&](std::error_code) { ++errors; });
        // The bounded wait turns a callback that never comes into a failed test instead of one
        // that hangs.
        ASSERT_EQ(requested.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }  // the storage's reading threads have ended here
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(errors, 0);
}

// A step let through just before the importer is destroyed: the destructor waits for it, so
// that the storage, which need only outlive the importer, is not used after it.
TEST(BasicImporterLifetime, DestructionWaitsForAStepAlreadyUnderWay) {
    FakeStorage storage;
    auto importer = std::make_unique<BasicImporter>(storage);
    // The two promises form a handshake: held tells the test that a step has begun, and release
    // lets that step go on.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    std::atomic<bool> first{true};
    detail::setStepHookForTests([&] {
        // exchange returns true to the first step alone. Later steps pass straight through;
        // without this a second one would set held again and throw.
        if (!first.exchange(false)) return;
        held.set_value();
        released.wait();
    });
    std::promise<void> answered;
    importer->withRequest(
        Location::temp, "x", [&](quarn::import::Request, Location, std::string) { answered.set_value(); },
        [&](std::error_code) { answered.set_value(); });
    ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The reset runs on another thread because it blocks until the step ends, and the step ends
    // only when this thread sets release.
    auto destroyed = std::async(std::launch::async, [&] {
        importer.reset();
        // Counted as soon as the destructor returns, to be compared with the count after the
        // operation has answered.
        return storage.request.paths().size();
    });
    // Room for a destructor that does not wait to return before the step goes on.
    destroyed.wait_for(std::chrono::milliseconds(200));
    release.set_value();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::size_t const usesBeforeReturn = destroyed.get();
    // Either callback counts as an answer; the test is about when the storage is used, not about
    // how the operation ends.
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The hook refers to this test's local variables, so it is taken out before they go.
    detail::setStepHookForTests({});
    // A larger number now would mean that a step used the storage after the destructor had
    // returned.
    EXPECT_EQ(storage.request.paths().size(), usesBeforeReturn);
}

// A callback that destroys the importer runs inside a step: the destructor does not wait for
// the step on its own thread.
TEST(BasicImporterLifetime, ACallbackMayDestroyTheImporter) {
    FakeStorage storage;
    auto importer = std::make_unique<BasicImporter>(storage);
    std::promise<void> destroyed;
    storage.temp.hold();  // the callback runs once withRequest has returned
    importer->withRequest(
        Location::temp, "x",
        [&](quarn::import::Request, Location, std::string) {
            // The callback destroys the very importer that called it. Waiting here for the running
            // step would be a deadlock, as the step cannot end before the callback returns.
            importer.reset();
            // Reached only if the reset returned, so a destructor that blocks shows up as a
            // timeout in the wait below.
            destroyed.set_value();
        },
        [](std::error_code) {});
    storage.temp.release();
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The image base is read once and kept, while the active folder and the request command are
// consulted for each resolution, so their later failures come through.
TEST(BasicImporterResolution, KeepsTheFirstImageBaseAndPassesReadFailuresOn) {
    FakeStorage storage;
    BasicImporter importer(storage);
    EXPECT_EQ(resolveReference(importer, storage, Location::active, "x.jpg").path, "/100/x.jpg");
    // Had the new base been used, the active folder "/srv/img/100" would have given
    // "/img/100/x.jpg" instead of "/100/x.jpg".
    storage.imageBase.answer(std::string("/srv"));
    auto const again = resolveReference(importer, storage, Location::active, "x.jpg");
    EXPECT_EQ(again.location, Location::imageBase);
    EXPECT_EQ(again.path, "/100/x.jpg");

    storage.active.answer(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(resolveReference(importer, storage, Location::active, "x.jpg").error, std::errc::io_error);
    // A missing request command is reported through the error callback as an unsupported property,
    // not thrown.
    storage.request.available = false;
    EXPECT_EQ(resolveReference(importer, storage, Location::temp, "x.jpg").error,
              make_error_code(remote::errc::propertyNotSupported));
}

TEST(BasicImporterReferences, MakesEntryReferencesFromTheirUrls) {
    FolderReference const folder{Location::imageBase, "/100/"};
    // The part of the entry's URL after the folder's URL is appended to the folder's path: "/100/"
    // and "sub/a%20b.jpg". The escape %20 is kept as it stands.
    EXPECT_EQ(makeReferenceFrom<FileReference>(folder, "ftp://c/m/img/100/", "ftp://c/m/img/100/sub/a%20b.jpg"),
              (FileReference{Location::imageBase, "/100/sub/a%20b.jpg"}));
    // The folder's URL lacks its final slash here, yet the result holds exactly one slash between
    // "/100" and "x".
    FolderReference const subfolder =
        makeReferenceFrom<FolderReference>(folder, "ftp://c/m/img/100", "ftp://c/m/img/100/x");
    EXPECT_EQ(subfolder.location, Location::imageBase);
    EXPECT_EQ(subfolder.path, "/100/x");
    // An entry outside the folder's URL cannot be expressed below the folder, so it becomes a root
    // reference with the URL's own path.
    EXPECT_EQ(makeReferenceFrom<FileReference>(folder, "ftp://c/m/img/100/", "ftp://c/elsewhere/y.jpg"),
              (FileReference{Location::root, "/elsewhere/y.jpg"}));
}

// The camera of the end-to-end tests: its folders below one scratch root, served by a real
// peer; the fake storage's request command addresses them on that peer.
class CameraTree {
public:
    // The tree has something for each filter to leave out: a text file, a hidden file, a subfolder
    // and a hidden folder beside the two visible ones.
    CameraTree() {
        std::filesystem::create_directories(root() + "/srv/img/100/sub");
        std::filesystem::create_directories(root() + "/srv/img/101");
        std::filesystem::create_directories(root() + "/srv/img/.trash");
        for (auto const& name : {"IR_0001.jpg", "IR_0002.jpg", "notes.txt", ".hidden.jpg"}) {
            writeTextFile(root() + "/srv/img/100/" + name, std::string("contents of ") + name);
        }
        writeTextFile(root() + "/srv/img/100/sub/IR_0003.jpg", "contents of IR_0003.jpg");
        // 2 * 1024 * 1024 = 2097152 bytes, the size that the import into memory has to return.
        writeTextFile(root() + "/srv/img/100/IR_big.jpg", std::string(2 * 1024 * 1024, 'b'));
    }
    std::string root() const { return scratch_ / "camera"; }
    // The parts are simply joined, so the camera path must begin with a slash, as in
    // "/srv/img/100/IR_0001.jpg".
    std::string file(std::string const& cameraPath) const { return root() + cameraPath; }

private:
    quarn::testing::ScratchDirectory scratch_;
};

enum class CameraTransfer { ftp, sftp };

// GoogleTest finds this by argument lookup and uses it to show the parameter by name.
void PrintTo(CameraTransfer kind, std::ostream* out) { *out << (kind == CameraTransfer::ftp ? "ftp" : "sftp"); }

// One real peer serving the camera tree, and the request builder that reaches it.
class CameraPeer {
public:
    CameraPeer(CameraTransfer kind, CameraTree const& tree) {
        if (kind == CameraTransfer::ftp) {
            // The FTP peer is rooted in the tree, so camera paths serve as its URL paths. sftp_,
            // keys_ and root_ stay unset.
            ftp_ = std::make_unique<quarn::import::testing::FtpPeer>(tree.root());
            return;
        }
        // The known hosts are one object for the whole process. Clearing them keeps a host key
        // remembered from an earlier peer from being held against this one.
        quarn::import::SshKnownHosts::instance().clear();
        // The keys come first because the peer is started with the client's public key.
        keys_ = std::make_unique<quarn::import::security::SSHCredentials>(
            quarn::import::testing::makeSshKeys(keyFolder_.path(), "client"));
        sftp_ = std::make_unique<quarn::import::testing::SftpPeer>(keys_->publicData());
        root_ = tree.root();
    }

    // The builder refers to this peer and tests ftp_ on each call, so the peer must stay in place
    // while the builder is in use.
    quarn::live::testing::FakeRequestCommand::Builder builder() const {
        return [this](std::string const& cameraPath) {
            quarn::import::Request request;
            if (ftp_) {
                request.url = ftp_->url(cameraPath.substr(1));
            } else {
                // The SFTP peer is addressed with full local paths, so the tree's root goes in
                // front of the camera path, whose leading slash joins the two.
                request.url = sftp_->url(root_ + cameraPath);
                request.credentials = quarn::import::SshCredentials{quarn::import::testing::currentUserName(),
                                                                     keys_->getPublicKeyPath(),
                                                                     keys_->getPrivateKeyPath()};
            }
            return request;
        };
    }

private:
    // Members are destroyed in reverse order, so the SFTP peer ends before its keys, and the key
    // folder is removed after both.
    quarn::testing::ScratchDirectory keyFolder_;
    std::unique_ptr<quarn::import::testing::FtpPeer> ftp_;
    std::unique_ptr<quarn::import::security::SSHCredentials> keys_;
    std::unique_ptr<quarn::import::testing::SftpPeer> sftp_;
    std::string root_;
};

// Sorts the paths so that the tests do not depend on the order in which a peer lists its entries.
// It also records a failure for each entry not settled below the image base, and carries on.
std::vector<std::string> referencePaths(std::vector<FileInfo> const& files) {
    std::vector<std::string> paths;
    for (auto const& file : files) {
        EXPECT_EQ(file.reference.location, Location::imageBase) << file.reference;
        paths.push_back(file.reference.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class BasicImporterOverPeer : public ::testing::TestWithParam<CameraTransfer> {
protected:
    // tree_ and peer_ are declared in the order they depend on each other. Each test's importer is
    // a local variable and is gone before these members are destroyed.
    BasicImporterOverPeer() : peer_(GetParam(), tree_) { storage_.request.builder = peer_.builder(); }

    CameraTree tree_;
    CameraPeer peer_;
    FakeStorage storage_;
    quarn::testing::ScratchDirectory out_;
};

TEST_P(BasicImporterOverPeer, ListsTheActiveFolderBelowTheImageBase) {
    BasicImporter importer(storage_);
    // Without a folder argument the active folder is listed. The text file, the hidden image and
    // the subfolder are left out, and the image inside "sub" is not searched for.
    auto images = importer.listImages({});
    EXPECT_EQ(referencePaths(answerOf(images).value()),
              (std::vector<std::string>{"/100/IR_0001.jpg", "/100/IR_0002.jpg", "/100/IR_big.jpg"}));
    EXPECT_EQ(storage_.request.paths().back(), "/srv/img/100/");

    // The recursive listing returns the folder "sub" itself as well as the file in it. The hidden
    // file stays out, since includeHidden is not set.
    auto files = importer.listFiles(FolderReference{Location::active, ""}, ListFlag::recursive);
    EXPECT_EQ(referencePaths(answerOf(files).value()),
              (std::vector<std::string>{"/100/IR_0001.jpg", "/100/IR_0002.jpg", "/100/IR_big.jpg", "/100/notes.txt",
                                        "/100/sub", "/100/sub/IR_0003.jpg"}));

    auto folders = importer.listWorkfolders({});
    std::vector<std::string> names;
    for (auto const& folder : answerOf(folders).value()) {
        EXPECT_EQ(folder.reference.location, Location::imageBase);
        // Workfolders are the folders directly below the image base, so each path is a slash and
        // the name: "/100" and "/101", without the hidden ".trash".
        EXPECT_EQ(folder.reference.path, "/" + folder.name);
        names.push_back(folder.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"100", "101"}));
}

TEST_P(BasicImporterOverPeer, ImportsIntoMemoryAndLocalFolders) {
    BasicImporter importer(storage_);
    // The progress callback may run on another thread, so both its writes and the test's reads of
    // the vector take this lock.
    std::mutex mutex;
    std::vector<FileReference> progressed;
    auto const onProgress = [&](FileReference const& file, long long, long long) {
        std::scoped_lock lock(mutex);
        progressed.push_back(file);
    };
    auto big = importer.importFile(FileReference{Location::active, "IR_big.jpg"}, onProgress);
    EXPECT_EQ(answerOf(big).value().size(), 2u * 1024 * 1024);
    {
        std::scoped_lock lock(mutex);
        ASSERT_FALSE(progressed.empty());
        // Progress carries the settled reference, "/100/IR_big.jpg" below the image base, and not
        // the active one passed to importFile.
        for (auto const& file : progressed) EXPECT_EQ(file, (FileReference{Location::imageBase, "/100/IR_big.jpg"}));
    }

    auto bytes = importer.importFile(FileReference{Location::root, "/srv/img/100/IR_0001.jpg"}, {});
    auto const received = answerOf(bytes).value();
    EXPECT_EQ(std::string(received.begin(), received.end()), readTextFile(tree_.file("/srv/img/100/IR_0001.jpg")));

    // The local file differs from the camera's, which makes it visible whether an import wrote to
    // it.
    writeTextFile(out_ / "IR_0002.jpg", "local");
    auto skipped = importer.importImage(FileReference{Location::active, "IR_0002.jpg"}, out_.path(),
                                        CollisionOption::skip, {});
    // Skipping an existing file counts as success; the unchanged contents are the one sign that
    // nothing was imported.
    EXPECT_FALSE(answerOf(skipped));
    EXPECT_EQ(readTextFile(out_ / "IR_0002.jpg"), "local");
    auto overwritten = importer.importImage(FileReference{Location::active, "IR_0002.jpg"}, out_.path(),
                                            CollisionOption::overwrite, {});
    EXPECT_FALSE(answerOf(overwritten));
    EXPECT_EQ(readTextFile(out_ / "IR_0002.jpg"), "contents of IR_0002.jpg");
}

TEST_P(BasicImporterOverPeer, ImportsSeveralFilesReportingTheMissingOne) {
    BasicImporter importer(storage_);
    std::vector<FileReference> const files = {{Location::imageBase, "/100/IR_0001.jpg"},
                                              {Location::imageBase, "/100/missing.jpg"},
                                              {Location::active, "sub/IR_0003.jpg"}};
    // Each element pairs a file with its own future, in the order of the input, so one failing
    // file does not take the others with it.
    auto futures = importer.importFiles(files, out_.path(), CollisionOption::overwrite, {});
    ASSERT_EQ(futures.size(), 3u);
    EXPECT_FALSE(answerOf(futures[0].second));
    EXPECT_TRUE(answerOf(futures[1].second));
    EXPECT_FALSE(answerOf(futures[2].second));
    // The file came from "sub/IR_0003.jpg" but lands directly in the folder, as just the last part
    // of the path names the local file.
    EXPECT_EQ(readTextFile(out_ / "IR_0003.jpg"), "contents of IR_0003.jpg");
    EXPECT_FALSE(std::filesystem::exists(out_ / "missing.jpg"));
    // Two entries for the two successes: the failed import leaves no partial file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.path()), {}), 2);
}

// Each test above runs once per transfer kind. The suffix function must give distinct names made
// of letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(RealPeers, BasicImporterOverPeer, ::testing::Values(CameraTransfer::ftp, CameraTransfer::sftp),
                         [](::testing::TestParamInfo<CameraTransfer> const& param) {
                             return param.param == CameraTransfer::ftp ? "Ftp" : "Sftp";
                         });

// The SFTP peer lists every entry, hidden ones included.
TEST(BasicImporterOverSftp, RemovesHiddenEntriesUnlessAskedForThem) {
    CameraTree tree;
    CameraPeer peer(CameraTransfer::sftp, tree);
    FakeStorage storage;
    storage.request.builder = peer.builder();
    BasicImporter importer(storage);

    auto visible = importer.listFiles(FolderReference{Location::imageBase, "/100"}, {});
    for (auto const& file : answerOf(visible).value()) EXPECT_NE(file.name.front(), '.') << file.name;
    // The empty path means the image base itself. Of its three folders "100" and "101" remain,
    // because ".trash" is hidden.
    auto folders = importer.listWorkfolders(FolderReference{Location::imageBase, ""}, {});
    EXPECT_EQ(answerOf(folders).value().size(), 2u);

    // The same folder with the flag set now shows the hidden file, which proves that its absence
    // above came from filtering.
    auto all = importer.listFiles(FolderReference{Location::imageBase, "/100"}, ListFlag::includeHidden);
    auto const paths = referencePaths(answerOf(all).value());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/100/.hidden.jpg"), paths.end());
}

}  // namespace
}  // namespace quarn::live::import
