// The storage service of a network camera against the simulated camera: its folders, the store
// status it waits for, the last stored image and its notifications, and the snapshots, checked
// on the camera's write journal and on the files it wrote and the importer delivered.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/live/Errors.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/ResTreeStorage.h"
#include "legacy/platform/ErrList.h"
#include "tests/core/live/network/NetworkCameraFixture.h"
#include "tests/core/live/network/SimulatedCameraEngine.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using quarn::live::import::FileReference;
using quarn::live::import::Location;
using quarn::live::remote::BasicStoredImage;
using quarn::live::remote::Storage;
using quarn::testing::network::CameraDisk;
using quarn::testing::network::CameraTransfer;
using quarn::testing::network::ConnectedStorageCamera;
using quarn::testing::network::SimulatedConnection;
using quarn::testing::network::SimulatedNetworkCamera;
using quarn::testing::network::SimulatedResource;
namespace sim = quarn::testing::network;

// Store polls in milliseconds instead of a tenth of a second. The number of polls stays as it
// is, so a wait for a store that never comes ends after some 35 ms.
void pollStoreQuickly() {
    // The settings are shared by the whole program, so this changes a copy and sets it back whole.
    // Only the interval differs afterwards; the number of attempts and the other fields keep the
    // values they had.
    auto settings = quarn::live::NetworkCameraSettings::current();
    settings.storePollInterval = std::chrono::milliseconds(1);
    quarn::live::NetworkCameraSettings::set(settings);
}

// Store polls in milliseconds, for a store the simulated camera makes on its reaction thread:
// the polls go on up to the tests' generous deadline, as that thread may wait long for a core
// on a loaded machine, and the wait ends as soon as the status names the file.
void pollStoreUntilTheDeadline() {
    // Must come first, because the division below uses the interval it sets. At 1 ms a deadline of
    // 10 s would give 10000 attempts; with an interval of a tenth of a second it would give only
    // 100, and the wait would shrink again once the interval dropped.
    pollStoreQuickly();
    auto settings = quarn::live::NetworkCameraSettings::current();
    settings.storePollAttempts = static_cast<unsigned>(quarn::testing::generousDeadline / settings.storePollInterval);
    quarn::live::NetworkCameraSettings::set(settings);
}

// The simulated camera's storage without a file-transfer peer, and a remote control of it whose
// engine has no importer.
struct StorageWithoutImporter {
    // Replaced resources take the place of the simulated camera's own values, and missing ones are
    // left out as on a camera that lacks the node. Both have to be given here, since the camera is
    // built and connected before the constructor returns.
    explicit StorageWithoutImporter(std::vector<SimulatedResource> const& replaced = {},
                                    std::vector<std::string> const& missing = {})
        : disk{scratch / "camera", false},
          camera(sim::withResources(sim::storageResources(disk), missing, replaced)) {
        pollStoreQuickly();
        // An expectation and not an assertion, because a fatal assertion returns from the function
        // it stands in and a constructor cannot use it. The connect result is an error that tests
        // false on success.
        EXPECT_FALSE(connection.connect());
    }
    // The reference belongs to the connection's tree, so it must not be used after this fixture is
    // gone.
    quarn::live::remote::ResTreeStorage& storage() { return connection.tree.getStorageRef(); }

    // The order of these members matters. The disk is built on a path inside the scratch
    // directory, the camera on the disk's resources, and they are destroyed the other way round:
    // the connection goes first, while the camera and its folder still exist.
    quarn::testing::ScratchDirectory scratch;
    CameraDisk disk;
    SimulatedNetworkCamera camera;
    SimulatedConnection connection;
};

// Looks for one journal entry by its full text, which is the path, the type in brackets and the
// value. It says nothing about when or how often the write came; tests that need this compare
// positions in the journal themselves.
bool cameraReceived(SimulatedNetworkCamera const& camera, std::string const& entry) {
    auto const writes = sim::journalWrites(camera);
    return std::find(writes.begin(), writes.end(), entry) != writes.end();
}

// Builds the journal's text for a wide string. The path /m/a.jpg written to .x becomes
// .x=(unicode) "/m/a.jpg", quotes included, so an entry written with the other string type does
// not match.
std::string unicodeWrite(std::string const& path, std::string const& text) {
    return path + "=(unicode) \"" + text + "\"";
}
std::string asciiWrite(std::string const& path, std::string const& text) {
    return path + "=(ascii) \"" + text + "\"";
}

// A file that is missing or cannot be opened gives an empty vector and no exception, so a
// comparison with the expected image bytes fails in the normal way. Binary mode keeps line-end
// translation from changing the bytes.
std::vector<char> localFileBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts a number in the error category of camera results. The tests use it both for codes the
// camera reports and for the code that stands for an unreadable status.
std::error_code storeResultCode(std::uint32_t code) { return quarn::formats::alpha::make_error_code(code); }

// ---- Folders ----

TEST(NetworkCameraStorage, FoldersFollowTheVolumeWithTheFallBacksOfOlderCameras) {
    auto const remoteCode = [](quarn::live::remote::errc code) { return make_error_code(code); };
    // A case with an error checks only that error and leaves the expected path unused. An empty
    // error means success, and then the path is compared.
    struct Case {
        char const* name;
        std::vector<SimulatedResource> replaced;
        std::vector<std::string> missing;
        Location location;
        std::string expected;
        std::error_code error;
    };
    // With the volume's path A:\images and the relative directory 100, the active folder is
    // A:\images\100, joined with the separator of the base path. Without a volumeRoot node the
    // storage root comes from that path: A:\images is cut to A:\, while img has no drive and stays
    // whole. The root location is the first character of the temporary folder, so /tmp gives /,
    // C:\temp gives C and an empty path gives an empty root.
    Case const cases[] = {
        {"no volume", {{".services.store.volume", VREX::CResourceValue("-1")}}, {}, Location::active, "",
         remoteCode(quarn::live::remote::errc::noStorageDevice)},
        {"empty volume", {{".services.store.volume", VREX::CResourceValue("")}}, {}, Location::storageRoot, "",
         remoteCode(quarn::live::remote::errc::noStorageDevice)},
        {"active", {{".services.volumes.mmc.path", VREX::CResourceValue("A:\\images")}}, {}, Location::active,
         "A:\\images\\100", {}},
        {"base", {{".services.volumes.mmc.path", VREX::CResourceValue("/m/img")}}, {}, Location::imageBase, "/m/img",
         {}},
        {"older drive root",
         {{".services.volumes.mmc.path", VREX::CResourceValue("A:\\images")}},
         {".services.volumes.mmc.volumeRoot"},
         Location::storageRoot,
         "A:\\",
         {}},
        {"older plain root",
         {{".services.volumes.mmc.path", VREX::CResourceValue("img")}},
         {".services.volumes.mmc.volumeRoot"},
         Location::storageRoot,
         "img",
         {}},
        {"temp", {{".appl.paths.temp", VREX::CResourceValue("/tmp")}}, {}, Location::temp, "/tmp", {}},
        {"root of /tmp", {{".appl.paths.temp", VREX::CResourceValue("/tmp")}}, {}, Location::root, "/", {}},
        {"root of nothing", {{".appl.paths.temp", VREX::CResourceValue("")}}, {}, Location::root, "", {}},
        {"root of a drive", {{".appl.paths.temp", VREX::CResourceValue("C:\\temp")}}, {}, Location::root, "C", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own camera, as the replaced and missing nodes are fixed at
        // construction and a folder once read may be kept by the storage.
        StorageWithoutImporter device(c.replaced, c.missing);
        auto const path = device.storage().pathTo(c.location).getSync();
        if (c.error) {
            EXPECT_EQ(path.error(), c.error);
        } else {
            ASSERT_FALSE(path.error()) << path.error().message();
            EXPECT_EQ(path.value(), c.expected);
        }
    }
    // A location outside the table throws and logs nothing.
    StorageWithoutImporter device;
    for (int bad : {7, -1}) {
        SCOPED_TRACE(bad);
        auto const lines = quarn::filterChain::test::linesLoggedBy([&] {
            // No getSync follows, so the exception has to come from pathTo itself and not from the
            // read. The snapshot command treats the same bad location differently: it answers with
            // an error code.
            EXPECT_THROW((void)device.storage().pathTo(static_cast<Location>(bad)), std::invalid_argument);
        });
        EXPECT_TRUE(lines.empty());
    }
}

// The active folder reads its relative directory and only then the base folder, so a camera
// without the directory is asked for nothing more.
TEST(NetworkCameraStorage, TheActiveFolderReadsTheBaseAfterItsDirectory) {
    std::string const directory = ".services.volumes.mmc.directory";
    std::string const base = ".services.volumes.mmc.path";
    struct Case {
        char const* name;
        std::vector<std::string> missing;
        std::vector<std::string> reads;  // of the folders' nodes (a missing node records none)
    };
    // In the second case the base node still exists on the camera. The empty list of reads
    // therefore proves that the base was not asked for, and not merely that it could not be
    // answered.
    Case const cases[] = {
        {"both", {}, {directory, base}},
        {"no directory", {directory}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device also keeps the closing read of the temporary folder real. The storage
        // reads that folder from the camera once, so on a reused device the second case would send
        // nothing and the marker would be absent.
        StorageWithoutImporter device({}, c.missing);
        // Connecting may already have read nodes, so only the reads recorded from this position on
        // count for the case.
        std::size_t const before = device.camera.reads().size();
        std::error_code const error = device.storage().pathTo(Location::active).getSync().error();
        EXPECT_EQ(static_cast<bool>(error), !c.missing.empty()) << error.message();
        // A read sent after the folder's: the connection answers in order, so once it is
        // answered, so is every read the folder queued.
        ASSERT_FALSE(device.storage().pathTo(Location::temp).getSync().error());
        auto const reads = device.camera.reads();
        // Checks that the marker read really reached the camera after the folder's reads. Without
        // it an empty list could mean only that the reads had not arrived yet.
        ASSERT_NE(std::find(reads.begin() + static_cast<long>(before), reads.end(), ".appl.paths.temp"), reads.end());
        std::vector<std::string> folderReads;
        // Keeps the reads below the volumes node. The read of the current volume under
        // .services.store and the marker read of the temporary folder do not start with this
        // prefix and drop out.
        std::copy_if(reads.begin() + static_cast<long>(before), reads.end(), std::back_inserter(folderReads),
                     [](std::string const& path) { return path.rfind(".services.volumes.", 0) == 0; });
        EXPECT_EQ(folderReads, c.reads);
    }
}

// The volume read answers with the volume or with "no storage device"; a value callback that is
// empty or throws is answered with the internal error.
TEST(NetworkCameraStorage, TheVolumeReadReportsWhatItsValueCallbackThrows) {
    enum class Callback { records, none, throws };
    struct Case {
        char const* name;
        std::vector<SimulatedResource> replaced;
        Callback callback;
        std::vector<std::string> expected;
    };
    // Turns an error into text such as category:5, so values and errors can go into one list and
    // their order is checked together with their content.
    auto const codeText = [](std::error_code ec) { return std::string(ec.category().name()) + ":" + std::to_string(ec.value()); };
    std::string const internal = codeText(make_error_code(quarn::live::errc::internalError));
    // When the value callback throws, both answers are expected in this order: the callback has
    // noted its value before it throws, and the error follows. With no value callback, only the
    // error arrives.
    Case const cases[] = {
        {"a volume", {}, Callback::records, {"value"}},
        {"no volume", {{".services.store.volume", VREX::CResourceValue("-1")}}, Callback::records,
         {codeText(make_error_code(quarn::live::remote::errc::noStorageDevice))}},
        {"a volume, no value callback", {}, Callback::none, {internal}},
        {"a volume, a value callback that throws", {}, Callback::throws, {"value", internal}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StorageWithoutImporter device(c.replaced);
        quarn::live::remote::ResTreePropertyStorageVolume volume(device.connection.tree);
        // The callbacks run on the connection's thread while the test thread looks at the list, so
        // each access to the answers takes this lock.
        std::mutex mutex;
        std::vector<std::string> answers;
        auto const record = [&](std::string answer) {
            std::scoped_lock lock(mutex);
            answers.push_back(std::move(answer));
        };
        // Stays empty for the case without a callback. An empty std::function throws when it is
        // called, and the property has to turn that into an answer to the error callback.
        std::function<void(std::string)> onValue;
        if (c.callback == Callback::records) onValue = [&](std::string const&) { record("value"); };
        if (c.callback == Callback::throws) {
            onValue = [&](std::string const&) {
                record("value");
                throw std::runtime_error("value callback");
            };
        }
        volume.get(onValue, [&](std::error_code ec) { record(codeText(ec)); });
        EXPECT_TRUE(quarn::testing::eventually([&] {
            std::scoped_lock lock(mutex);
            // At least as many and not exactly as many, so an answer too many does not keep the
            // wait from ending. It shows up in the comparison of the whole list below.
            return answers.size() >= c.expected.size();
        }));
        // The read is done on the connection's thread: a further answer would follow at once.
        EXPECT_EQ(device.storage().pathTo(Location::root).getSync().error(), std::error_code());
        std::scoped_lock lock(mutex);
        EXPECT_EQ(answers, c.expected);
    }
}

TEST(NetworkCameraStorage, TheTemporaryFolderIsReadOnceAndTheRequestsComeFromTheEngine) {
    StorageWithoutImporter device;
    auto& storage = device.storage();
    EXPECT_EQ(storage.pathTo(Location::temp).getSync().value(), device.disk.cameraPath("temp"));
    // Changes the folder on the camera after the first read. The next pathTo has to give the old
    // path still, which shows that the value comes from the storage and not from a second read.
    device.camera.write(".appl.paths.temp", VREX::CResourceValue("/elsewhere"));
    EXPECT_EQ(storage.pathTo(Location::temp).getSync().value(), device.disk.cameraPath("temp"));

    // The test engine's requests carry the camera path as their URL.
    EXPECT_EQ(storage.imagesStorage().getSync().value().url, device.disk.cameraPath("images") + "/100");
    EXPECT_EQ(storage.basePathStorage().getSync().value().url, device.disk.cameraPath(""));
    EXPECT_EQ(storage.makeRequest().executeSync("/a.jpg").value().url, "/a.jpg");
    // This property can be read but has no notifications, so subscribing answers with an error at
    // once and the callback is not kept for later.
    EXPECT_EQ(storage.imagesStorage().subscribe([](quarn::import::Request) {}),
              make_error_code(quarn::live::remote::errc::propertyNotSubscribable));
}

// The request command reports through onError what its result callback throws, and a call
// without a result callback hears of it through onError as well.
TEST(NetworkCameraStorage, TheRequestCommandReportsWhatItsResultCallbackThrows) {
    StorageWithoutImporter device;
    auto& command = device.storage().makeRequest();
    struct Case {
        char const* name;
        bool throwingResult;
        bool emptyResult;
        int results;
        std::vector<std::error_code> errors;
    };
    Case const cases[] = {
        {"a result callback that throws", true, false, 1, {make_error_code(quarn::live::errc::internalError)}},
        {"no result callback", false, true, 0, {make_error_code(quarn::live::errc::internalError)}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int results = 0;
        std::vector<std::error_code> errors;
        std::function<void(quarn::import::Request)> onResult;
        if (!c.emptyResult) {
            // The flag is copied into the callback, while the counter is captured by reference so
            // the test can see it. The count goes up before the throw, which is why the throwing
            // case expects one result and also one error.
            onResult = [&, throwing = c.throwingResult](quarn::import::Request const&) {
                ++results;
                if (throwing) throw std::runtime_error("the caller's own failure");
            };
        }
        // The results are compared right after this call with no wait, so the command has to run
        // its callbacks before execute returns. A command that answered later would need a wait
        // here, and a lock around both records.
        command.execute(onResult, [&](std::error_code code) { errors.push_back(code); }, "/a.jpg");
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(errors, c.errors);
    }
}

// ---- The store status and the last stored image ----

TEST(NetworkCameraStorage, TheStoreStatusIsReadStrictly) {
    struct Case {
        char const* name;
        std::string stored;
        std::string status;
        std::error_code expected;
    };
    // The status is a file name, a colon and a hexadecimal result. In C:\m\IR_0001.jpg:00000000
    // the drive's colon must not be taken for the separator. A result of 1A is the camera's error
    // 26, while 1A with a trailing space, nine digits or no digits at all is bad data. A bare name
    // counts as stored, and a status that names another file is polled until the attempts run out.
    Case const cases[] = {
        {"no colon", "/m/IR_0001.jpg", "/m/IR_0001.jpg", {}},
        {"result 0", "/m/IR_0001.jpg", "/m/IR_0001.jpg:0", {}},
        {"drive path", "C:\\m\\IR_0001.jpg", "C:\\m\\IR_0001.jpg:00000000", {}},
        {"camera error", "/m/IR_0001.jpg", "/m/IR_0001.jpg:1A", storeResultCode(0x1A)},
        {"not hexadecimal", "/m/IR_0001.jpg", "/m/IR_0001.jpg:zz", storeResultCode(ERR_BAD_DATA)},
        {"hexadecimal and more", "/m/IR_0001.jpg", "/m/IR_0001.jpg:1A ", storeResultCode(ERR_BAD_DATA)},
        {"too long", "/m/IR_0001.jpg", "/m/IR_0001.jpg:123456789", storeResultCode(ERR_BAD_DATA)},
        {"empty result", "/m/IR_0001.jpg", "/m/IR_0001.jpg:", storeResultCode(ERR_BAD_DATA)},
        {"another file", "/m/IR_0001.jpg", "/m/IR_0002.jpg:0", std::make_error_code(std::errc::timed_out)},
        {"nothing stored", "", "", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    // One device serves the whole table, because each case overwrites both the file name and the
    // status before it reads. A case that set only one of them would inherit the other from the
    // case before.
    StorageWithoutImporter device;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        device.camera.write(".image.services.store.filenameW", sim::wideText(c.stored));
        device.camera.write(".image.services.store.completeStatus", sim::wideText(c.status));
        auto const image = device.storage().lastStoredImage().getSync();
        EXPECT_EQ(image.error(), c.expected) << image.error().message();
        if (!c.expected) {
            // The camera gives a full path here, so the reference is relative to the root.
            // Snapshots into a camera folder give a bare file name and that folder's location
            // instead.
            EXPECT_EQ(image.value().thermalImage, (FileReference{Location::root, c.stored}));
            EXPECT_FALSE(image.value().visualImage.has_value());
        }
    }
}

TEST(NetworkCameraStorage, AComboCameraWaitsForTheVisualFile) {
    StorageWithoutImporter device({{".image.services.store.format", VREX::CResourceValue("IR+visual_combo")},
                                   {".image.services.store.filenameW", sim::wideText("/m/IR_0001.jpg")},
                                   {".image.services.store.comboVisualFilenameW", sim::wideText("/m/DC_0002.jpg")},
                                   {".image.services.store.completeStatus", sim::wideText("/m/IR_0001.jpg:0")}});
    // The status already names the thermal file with result 0, yet in the combo format that is not
    // the end: the visual file is the one waited for. With nothing to change the status, the polls
    // run out.
    EXPECT_EQ(device.storage().lastStoredImage().getSync().error(), std::errc::timed_out);
    device.camera.write(".image.services.store.completeStatus", sim::wideText("/m/DC_0002.jpg:0"));
    auto const image = device.storage().lastStoredImage().getSync();
    ASSERT_FALSE(image.error()) << image.error().message();
    EXPECT_EQ(image.value().thermalImage, (FileReference{Location::root, "/m/IR_0001.jpg"}));
    ASSERT_TRUE(image.value().visualImage.has_value());
    EXPECT_EQ(image.value().visualImage.value(), (FileReference{Location::root, "/m/DC_0002.jpg"}));
}

TEST(NetworkCameraStorage, StoreEndsReachSubscribersOnceASecond) {
    // The name and a matching status are there from the start, so the read that follows a
    // notification succeeds at its first look and the test measures only how often notifications
    // are passed on.
    StorageWithoutImporter device({{".image.services.store.filenameW", sim::wideText("/m/IR_0001.jpg")},
                                   {".image.services.store.completeStatus", sim::wideText("/m/IR_0001.jpg:0")}});
    std::mutex mutex;
    std::vector<Storage::StoredFile> seen;
    auto const count = [&] {
        std::scoped_lock lock(mutex);
        return seen.size();
    };
    auto const& property = device.storage().lastStoredImage();
    ASSERT_FALSE(property.subscribe([&](Storage::StoredFile image) {
        std::scoped_lock lock(mutex);
        seen.push_back(std::move(image));
    }));
    // Writes the opposite value first, so that the second write is a real change even when the
    // node already holds the wanted value. Calling it twice with true gives false, true, false,
    // true, which is two store ends.
    auto const storeEnds = [&](bool value) {
        device.camera.write(".image.services.store.stage.end", VREX::CResourceValue(!value));
        device.camera.write(".image.services.store.stage.end", VREX::CResourceValue(value));
    };
    auto const start = std::chrono::steady_clock::now();
    storeEnds(true);
    storeEnds(true);
    ASSERT_TRUE(quarn::testing::eventually([&] { return count() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the second notification's read
    device.connection.tree.calls().waitUntilIdle();
    // The limit of one is checked only while less than a second has passed since the first store
    // end. On a slow machine the sleep and the waits may take longer, and then a second
    // notification would be correct.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900)) {
        EXPECT_EQ(count(), 1u);
    }

    // Longer than the second in which further store ends are held back, so the next one must come
    // through.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    storeEnds(true);
    ASSERT_TRUE(quarn::testing::eventually([&] { return count() >= 2; }));
    {
        std::scoped_lock lock(mutex);
        EXPECT_EQ(seen.back().thermalImage, (FileReference{Location::root, "/m/IR_0001.jpg"}));
    }
    device.connection.tree.calls().waitUntilIdle();
    // Counted after the calls are idle, so a late notification of the store end above cannot be
    // mistaken for one caused by the write of false below.
    std::size_t const before = count();
    device.camera.write(".image.services.store.stage.end", VREX::CResourceValue(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device.connection.tree.calls().waitUntilIdle();
    EXPECT_EQ(count(), before);
    // The callback refers to the list and the mutex of this test, so the subscription has to end
    // before they go out of scope.
    property.unsubscribe();
}

// The stored-image property's own type subscribes and unsubscribes, not only through Property.
TEST(NetworkCameraStorage, TheStoredImagePropertySubscribesAndUnsubscribesAsItsOwnType) {
    std::string const stageEnd = ".image.services.store.stage.end";
    StorageWithoutImporter device;
    quarn::live::remote::ResTreePropertyStoredImage image(device.storage());
    ASSERT_FALSE(image.subscribe([](Storage::StoredFile) {}));
    // Checked without a wait: the subscription has to be known to the camera by the time subscribe
    // returns. The unsubscription may reach it later, hence the wait below.
    EXPECT_EQ(device.camera.subscribers(stageEnd), 1u);
    image.unsubscribe();
    EXPECT_TRUE(quarn::testing::eventually([&] { return device.camera.subscribers(stageEnd) == 0u; }));
}

// ---- Snapshots ----

TEST(NetworkCameraSnapshots, ACameraFolderSnapshotNumbersItsFilesFromTheCounter) {
    ConnectedStorageCamera device(CameraTransfer::ftp);
    ASSERT_FALSE(device.connectResult);
    pollStoreUntilTheDeadline();
    auto& storage = device.storage();

    // An unknown location is refused before anything is written. Checked before the first
    // snapshot: a snapshot's own closing writes may still arrive after it has answered.
    std::size_t const before = sim::journalWrites(device.camera()).size();
    EXPECT_EQ(storage.snapshotTo().executeSync(static_cast<Location>(7)).error(), std::errc::invalid_argument);
    EXPECT_EQ(sim::journalWrites(device.camera()).size(), before);

    // The number is the counter plus one, padded to four digits: the counter stands at 41, so the
    // file is IR_0042.jpg. The counter is then written as the last number used, 42, and not as the
    // next free one.
    auto const single = storage.snapshotTo().executeSync(Location::active);
    ASSERT_FALSE(single.error()) << single.error().message();
    EXPECT_EQ(single.value().thermalImage, (FileReference{Location::active, "IR_0042.jpg"}));
    EXPECT_FALSE(single.value().visualImage.has_value());
    EXPECT_EQ(quarn::get<int>(device.camera().read(".services.store.fileCount")), 42);
    EXPECT_EQ(localFileBytes(device.disk().localRoot + "/images/100/IR_0042.jpg"), sim::thermalJpegBytes());

    // The stored setting may carry other text around the $ON that switches the pair on; other
    // tests here write $ON alone.
    device.camera().write(".ui.userSettings.simultaneousSave", VREX::CResourceValue("Save $ON"));
    device.camera().write(".services.store.fileCount", VREX::CResourceValue(41));
    // Without a location the snapshot goes to the active folder. A pair takes two numbers in a
    // row: from 41 the infrared file gets 42 and the visual file 43, and the counter ends at 43.
    auto const pair = storage.snapshot().executeSync();
    ASSERT_FALSE(pair.error()) << pair.error().message();
    EXPECT_EQ(pair.value().thermalImage, (FileReference{Location::active, "IR_0042.jpg"}));
    ASSERT_TRUE(pair.value().visualImage.has_value());
    EXPECT_EQ(pair.value().visualImage.value(), (FileReference{Location::active, "DC_0043.jpg"}));
    EXPECT_EQ(quarn::get<int>(device.camera().read(".services.store.fileCount")), 43);
    EXPECT_TRUE(cameraReceived(device.camera(), asciiWrite(".image.services.store.createIIG", "COMBO")));
    EXPECT_TRUE(cameraReceived(device.camera(), asciiWrite(".image.services.store.format", "IR+visual_combo")));
    EXPECT_EQ(localFileBytes(device.disk().localRoot + "/images/100/DC_0043.jpg"), sim::visualJpegBytes());
}

// The camera's counter is a 32-bit number: a store that needs a number past its end is refused
// before the counter or a file name is written.
TEST(NetworkCameraSnapshots, ACounterWithoutRoomForTheStoreIsRefusedBeforeItIsWritten) {
    int const last = std::numeric_limits<int>::max();
    struct Case {
        int counter;
        char const* simultaneous;  // "$ON" on the infrared channel makes the snapshot a pair
        bool refused;
    };
    // A single store needs one number and a pair needs two. From 2147483647 even one is too many.
    // From 2147483646 a single store can still take 2147483647, but the second file of a pair
    // would go past the end.
    Case const cases[] = {{last, "$OFF", true}, {last - 1, "$ON", true}, {last - 1, "$OFF", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.counter) + " " + c.simultaneous);
        StorageWithoutImporter device({{".services.store.fileCount", VREX::CResourceValue(c.counter)},
                                       {".ui.userSettings.simultaneousSave", VREX::CResourceValue(c.simultaneous)}});
        auto const image = device.storage().snapshotTo().executeSync(Location::active);
        std::string const lastName = device.disk.cameraPath("images/100/IR_2147483647.jpg");
        bool const counted = cameraReceived(device.camera, ".services.store.fileCount=(int) " + std::to_string(last));
        bool const named = cameraReceived(device.camera, unicodeWrite(".image.services.store.filenameW", lastName));
        if (c.refused) {
            EXPECT_EQ(image.error(), std::errc::value_too_large);
            EXPECT_FALSE(counted);
            EXPECT_EQ(quarn::get<int>(device.camera.read(".services.store.fileCount")), c.counter);
            // Looks for a write of any file name, not just the one expected in the accepted case,
            // so a name built from an overflowed number would be found as well.
            for (auto const& entry : sim::journalWrites(device.camera)) {
                EXPECT_NE(entry.rfind(".image.services.store.filenameW=", 0), 0u) << entry;
            }
        } else {
            // The last number is still given out; this camera never stores, so the wait ends.
            EXPECT_EQ(image.error(), std::errc::timed_out);
            EXPECT_TRUE(counted);
            EXPECT_TRUE(named);
        }
    }
}

TEST(NetworkCameraSnapshots, TheChannelChoosesThePrefixTheFormatAndThePair) {
    ConnectedStorageCamera device(CameraTransfer::ftp);
    ASSERT_FALSE(device.connectResult);
    pollStoreUntilTheDeadline();
    struct Case {
        char const* channel;
        bool simultaneous;
        char const* formatBefore;
        char const* prefix;
        bool pair;
        char const* formatWritten;  // nullptr: the format is not written
    };
    // The channel name is matched without regard to case, as ir gives the same prefix as IR. Only
    // the infrared channel makes a pair, and not when the camera already stands in the combo
    // format: with simultaneous saving that format is left alone, without it JPEG is written. An
    // empty channel takes the infrared prefix and leaves the format as it is.
    Case const cases[] = {
        {"IR", false, "JPEG", "IR_", false, "JPEG"},
        {"IR", true, "JPEG", "IR_", true, "JPEG"},
        {"VISUAL", false, "JPEG", "DC_", false, "JPEG_visual"},
        {"VISUAL", true, "JPEG", "DC_", false, "JPEG_visual"},
        {"FUSION", false, "JPEG", "VREX", false, "JPEG_fusion+PNG"},
        {"FUSION", true, "JPEG", "VREX", false, "JPEG_fusion+PNG"},
        {"ir", false, "IR+visual_combo", "IR_", false, "JPEG"},
        {"ir", true, "IR+visual_combo", "IR_", false, nullptr},
        {"", false, "JPEG", "IR_", false, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + (c.simultaneous ? " simultaneous" : " single"));
        device.camera().write(".image.state.channel", VREX::CResourceValue(c.channel));
        device.camera().write(".ui.userSettings.simultaneousSave",
                              VREX::CResourceValue(c.simultaneous ? "$ON" : "$OFF"));
        device.camera().write(".image.services.store.format", VREX::CResourceValue(c.formatBefore));
        // Set again for each case, so the file number is 10 throughout and only the prefix
        // differs, as in IR_0010.jpg and DC_0010.jpg.
        device.camera().write(".services.store.fileCount", VREX::CResourceValue(9));
        std::size_t const before = sim::journalWrites(device.camera()).size();
        auto const image = device.storage().snapshotTo().executeSync(Location::imageBase);
        ASSERT_FALSE(image.error()) << image.error().message();
        EXPECT_EQ(image.value().thermalImage.path, std::string(c.prefix) + "0010.jpg");
        EXPECT_EQ(image.value().visualImage.has_value(), c.pair);
        auto writes = sim::journalWrites(device.camera());
        // Drops what the journal held before this snapshot, so a format write of an earlier case
        // or of the set-up above cannot satisfy the check. The search then takes the first format
        // write that remains; later ones are not compared.
        writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
        auto const formatWrite = std::find_if(writes.begin(), writes.end(), [](std::string const& entry) {
            return entry.rfind(".image.services.store.format=", 0) == 0;
        });
        if (c.formatWritten == nullptr) {
            EXPECT_EQ(formatWrite, writes.end());
        } else {
            ASSERT_NE(formatWrite, writes.end());
            EXPECT_EQ(*formatWrite, asciiWrite(".image.services.store.format", c.formatWritten));
        }
    }
}

TEST(NetworkCameraSnapshots, TheTemporarySnapshotPutsBackAFalseOverwriteFlag) {
    ConnectedStorageCamera device(CameraTransfer::ftp);
    ASSERT_FALSE(device.connectResult);
    pollStoreUntilTheDeadline();
    auto& storage = device.storage();
    std::string const overwrite = ".image.services.store.overwrite";
    std::string const irPath = device.disk().cameraPath("temp/sdk-snapshot-ir.bin");

    auto const bytes = storage.snapshotToMemory().executeSync();
    ASSERT_FALSE(bytes.error()) << bytes.error().message();
    EXPECT_EQ(quarn::get<bool>(device.camera().read(overwrite)), false);
    // The flag reads false before and after, so only the journal can show that it was true in
    // between. It has to be, because this snapshot uses a fixed file name and would otherwise meet
    // the file of the one before.
    EXPECT_TRUE(cameraReceived(device.camera(), overwrite + "=(bool) true"));
    EXPECT_TRUE(cameraReceived(device.camera(), unicodeWrite(".image.services.store.filenameW", irPath)));
    // The fixed name needs no number, so the counter, which would go to 42 with the next numbered
    // store, must not be touched.
    EXPECT_FALSE(cameraReceived(device.camera(), ".services.store.fileCount=(int) 42"));

    // Makes the camera end its stores with error 1A from here on. The snapshot has to pass that
    // code on and still put the flag back, so a failed store does not leave overwriting switched
    // on.
    device.store().reportResult("1A");
    EXPECT_EQ(storage.snapshotToMemory().executeSync().error(), storeResultCode(0x1A));
    EXPECT_EQ(quarn::get<bool>(device.camera().read(overwrite)), false);

    device.store().reportResult("0");
    device.camera().write(overwrite, VREX::CResourceValue(true));
    // Taken here because the two snapshots above did write false. Only the entries after this
    // position show whether the flag is left alone when it was true to begin with.
    std::size_t const before = sim::journalWrites(device.camera()).size();
    ASSERT_FALSE(storage.snapshotToMemory().executeSync().error());
    auto writes = sim::journalWrites(device.camera());
    EXPECT_EQ(std::count(writes.begin() + static_cast<long>(before), writes.end(), overwrite + "=(bool) false"), 0);
    EXPECT_EQ(quarn::get<bool>(device.camera().read(overwrite)), true);
}

TEST(NetworkCameraSnapshots, ACameraWithoutImporterRefusesLocalSnapshotsBeforeAnyWrite) {
    StorageWithoutImporter device;
    auto& storage = device.storage();
    EXPECT_EQ(storage.snapshotToMemory().executeSync().error(), std::errc::operation_not_supported);
    EXPECT_EQ(storage.snapshotToLocal().executeSync(device.scratch.path()).error(),
              std::errc::operation_not_supported);
    EXPECT_EQ(storage.snapshotToLocalFile().executeSync({device.scratch / "ir.jpg", {}}).error(),
              std::errc::operation_not_supported);
    // An empty journal also means that the overwrite flag, the format and the counter were left
    // alone: the missing importer is noticed before the camera is prepared for a store.
    EXPECT_TRUE(sim::journalWrites(device.camera).empty());
}

TEST(NetworkCameraSnapshots, LocalAndMemorySnapshotsDeliverTheFilesTheCameraWrote) {
    for (auto const kind : {CameraTransfer::ftp, CameraTransfer::sftp}) {
        SCOPED_TRACE(kind == CameraTransfer::ftp ? "ftp" : "sftp");
        // With simultaneous saving on, each of the three snapshots below is a pair and has to
        // deliver both files over the kind of transfer under test.
        ConnectedStorageCamera device(kind, {{".ui.userSettings.simultaneousSave", VREX::CResourceValue("$ON")}});
        ASSERT_FALSE(device.connectResult) << device.connectResult.message();
        pollStoreUntilTheDeadline();
        auto& storage = device.storage();

        auto const memory = storage.snapshotToMemory().executeSync();
        ASSERT_FALSE(memory.error()) << memory.error().message();
        auto const expectedThermal = sim::thermalJpegBytes();
        auto const expectedVisual = sim::visualJpegBytes();
        EXPECT_EQ(memory.value().thermalImage,
                  std::vector<std::uint8_t>(expectedThermal.begin(), expectedThermal.end()));
        ASSERT_TRUE(memory.value().visualImage.has_value());
        EXPECT_EQ(memory.value().visualImage.value(),
                  std::vector<std::uint8_t>(expectedVisual.begin(), expectedVisual.end()));

        quarn::testing::ScratchDirectory out;
        auto const local = storage.snapshotToLocal().executeSync(out.path());
        ASSERT_FALSE(local.error()) << local.error().message();
        // Only the folder and the prefix are fixed. The number depends on the camera's counter, so
        // the test opens the file under the path the command returned.
        EXPECT_EQ(local.value().thermalImage.rfind(out.path() + "/IR_", 0), 0u) << local.value().thermalImage;
        EXPECT_EQ(localFileBytes(local.value().thermalImage), expectedThermal);
        ASSERT_TRUE(local.value().visualImage.has_value());
        EXPECT_EQ(local.value().visualImage.value().rfind(out.path() + "/DC_", 0), 0u);
        EXPECT_EQ(localFileBytes(local.value().visualImage.value()), expectedVisual);

        BasicStoredImage<std::string> const targets{out / "chosen-ir.jpg", out / "chosen-dc.jpg"};
        auto const files = storage.snapshotToLocalFile().executeSync(targets);
        ASSERT_FALSE(files.error()) << files.error().message();
        // Here the caller chooses the names, so the answer has to repeat the targets exactly and
        // the files are read back from them.
        EXPECT_EQ(files.value().thermalImage, targets.thermalImage);
        EXPECT_EQ(localFileBytes(targets.thermalImage), expectedThermal);
        EXPECT_EQ(localFileBytes(targets.visualImage.value()), expectedVisual);
    }
}

TEST(NetworkCameraSnapshots, APairWithoutAVisualTargetKeepsTheInfraredFileAndIsRefused) {
    ConnectedStorageCamera device(CameraTransfer::ftp,
                                  {{".ui.userSettings.simultaneousSave", VREX::CResourceValue("$ON")}});
    ASSERT_FALSE(device.connectResult);
    pollStoreUntilTheDeadline();
    quarn::testing::ScratchDirectory out;
    auto const refused = device.storage().snapshotToLocalFile().executeSync({out / "ir.jpg", {}});
    EXPECT_EQ(refused.error(), std::errc::invalid_argument);
    // One store shows that the refusal comes after the camera has stored the pair, when the visual
    // file turns out to have no target. The infrared file has been delivered by then and is not
    // removed.
    EXPECT_EQ(device.store().stores(), 1);
    EXPECT_EQ(localFileBytes(out / "ir.jpg"), sim::thermalJpegBytes());
    // A default-constructed directory iterator is the end, so the distance is the number of
    // entries. Exactly one means that no visual file was left under some other name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()),
              1);
}

TEST(NetworkCameraSnapshots, TwoSnapshotsAtOnceRunOneAfterTheOther) {
    ConnectedStorageCamera device(CameraTransfer::ftp);
    ASSERT_FALSE(device.connectResult);
    pollStoreUntilTheDeadline();
    auto first = device.storage().snapshotTo().execute(Location::active);
    // Started before the first answer is waited for, so both commands are under way together.
    // Waiting in between would put them in order by the test itself and prove nothing.
    auto second = device.storage().snapshotTo().execute(Location::active);
    auto const one = quarn::live::remote::detail::waitForAnswer(std::move(first));
    auto const two = quarn::live::remote::detail::waitForAnswer(std::move(second));
    ASSERT_FALSE(one.error()) << one.error().message();
    ASSERT_FALSE(two.error()) << two.error().message();
    std::vector<std::string> names{one.value().thermalImage.path, two.value().thermalImage.path};
    // Which of the two gets the lower number is not fixed, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // Two different numbers show that the second snapshot read the counter only after the first
    // had written 42. Had they overlapped, both could have read 41 and named their file
    // IR_0042.jpg.
    EXPECT_EQ(names, (std::vector<std::string>{"IR_0042.jpg", "IR_0043.jpg"}));
    EXPECT_EQ(device.store().stores(), 2);
}

}  // namespace
