// The network camera's storage service on a resource server on loopback, its files behind sshd:
// - SnapshotToMemory: snapshotToMemory() of a 640 x 480 radiometric JPEG over SFTP (the store
//   set-up, the trigger, the first status poll, which the camera answers at once, and the
//   download) against Import downloading the same file from the same peer;
// - PathToActive: pathTo(active).getSync() (volume, directory and base on the adapter's own
//   thread) against the same three ResTreeTextProperty getSync calls in a row.
// The snapshot's resource exchanges are counted once and printed before the run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/LoopbackResourceServer.h"
#include "bench/ResTreeBenchSupport.h"
#include "core/image/ThermalImage.h"
#include "core/import/Import.h"
#include "core/import/security/Certificate.h"
#include "core/import/security/SSHCredentials.h"
#include "core/live/CameraEngine.h"
#include "core/live/import/BasicImporter.h"
#include "core/live/network/CameraFileRequest.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/network/QuillmoorResourceTree.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreeStorage.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CResourceValue;
using VREX::CServerResource;

// Each byte of the text becomes one wide character, so the text has to be plain ASCII: a
// multi-byte sequence would turn into several unrelated characters instead of one.
CResourceValue storageBenchWide(std::string const& text) {
    std::wstring const wide(text.begin(), text.end());
    return CResourceValue(wide.c_str());
}

// A value node that counts its reads and writes. A node that keeps its value takes every write
// and changes nothing: the store status of a camera that has already completed the file.
class CountingNode : public CServerResource {
public:
    // The node keeps a reference to the counter, not a copy, so the counter has to outlive the
    // tree. StorageBenchCamera ensures this by declaring exchanges before server.
    CountingNode(char const* name, CResourceValue const& value, std::atomic<int>& exchanges, bool keepsValue)
        : CServerResource(name, value, calvora_bench::kBenchNodeAttr), exchanges_(exchanges), keepsValue_(keepsValue) {}

protected:
    // The method is const but may still count, because the reference member leads to a counter
    // that is not const itself.
    unsigned int GetImpl(CResourceValue& value) const override {
        ++exchanges_;
        return CServerResource::GetImpl(value);
    }
    // The write is counted before the choice is made, so a write that is dropped still costs one
    // exchange in the printed figure. With keepsValue_ set, the base is not called, the caller is
    // told that nothing changed, and 0 is returned. The next read therefore gives the value from
    // the constructor again, which lets the same snapshot run any number of times.
    unsigned int SetImpl(CResourceValue& value, bool& changed) override {
        ++exchanges_;
        if (!keepsValue_) return CServerResource::SetImpl(value, changed);
        changed = false;
        return 0;
    }

private:
    std::atomic<int>& exchanges_;
    bool keepsValue_;
};

// The engine that owns the benchmarked remote control: SFTP requests with the SSH keys, and the
// basic importer over the storage.
class StorageBenchEngine : public quarn::live::CameraEngine {
public:
    // The tree gets the work queue and a callback that turns a camera path into a transfer
    // request. The callback captures this, so the engine must not move while the tree lives.
    explicit StorageBenchEngine(quarn::import::security::SSHCredentials keys)
        : identity_(quarn::live::Identity::fromIpAddress("127.0.0.1")), keys_(std::move(keys)),
          tree_(*this, queue_, [this](std::string path) { return request(path); }) {}
    // The importer is built over storage that belongs to tree_, so it has to go before the tree
    // does.
    ~StorageBenchEngine() override { importer_.reset(); }

    // The settings are read at the call, not at construction, so the port and user name that
    // StorageBenchCamera stores are picked up as long as the camera is built before the first
    // request. No connection is needed, which is why the download anchor can use this on an engine
    // that never connects.
    quarn::import::Request request(std::string const& path) const {
        return quarn::live::makeCameraFileRequest(quarn::live::CameraPathStyle::slash, "127.0.0.1", path, keys_,
                                                  quarn::live::NetworkCameraSettings::current());
    }

    // The importer is created only after the tree has connected. Until then, and after a failed
    // first attempt, getImporter() returns null.
    std::error_code connect(quarn::import::ConnectParameters const& parameters,
                            quarn::live::SecurityChoice const&) override {
        if (std::error_code const failed = tree_.connect(identity_, parameters, {})) return failed;
        importer_ = std::make_unique<quarn::live::import::BasicImporter>(tree_.getStorageRef());
        return {};
    }
    void disconnect() override {}
    bool isConnected() const override { return tree_.isConnected(); }
    quarn::live::Identity const& getIdentity() const override { return identity_; }
    using CameraEngine::getImporter;
    quarn::live::import::Importer const* getImporter() const override { return importer_.get(); }
    using CameraEngine::getRemoteControl;
    quarn::live::remote::RemoteControl const* getRemoteControl() const override { return &tree_; }
    using CameraEngine::getStreams;
    std::vector<quarn::live::streaming::Stream const*> getStreams() const override { return {}; }
    void setOnDisconnected(std::function<void(std::error_code)> const&) override {}

    quarn::live::remote::QuillmoorResourceTree& tree() { return tree_; }

private:
    quarn::live::Identity identity_;
    quarn::import::security::SSHCredentials keys_;
    // The order of declaration matters: tree_ is handed queue_, and its callback reads keys_, so
    // both are built before the tree and destroyed after it.
    quarn::live::TimedWorkQueue queue_;
    quarn::live::remote::QuillmoorResourceTree tree_;
    std::unique_ptr<quarn::live::import::Importer> importer_;
};

// The image is encoded in memory. The size of the result is also what both snapshot benchmarks
// expect of a download.
std::vector<char> radiometricJpeg640x480() {
    quarn::image::ThermalImage image;
    image.create(quarn::Size{640, 480});
    std::vector<char> bytes;
    image.saveToVector(bytes, quarn::image::FileFormat::jpeg);
    return bytes;
}

// The camera: its tree on a loopback server, its file system under a scratch folder behind
// sshd, the temporary snapshot already stored there.
struct StorageBenchCamera {
    // Members are built in the order of their declaration, not of this list: scratch, root and
    // jpeg come first, then the keys, whose file names lie in scratch, then the SFTP peer, which
    // takes the public key, and last the server, whose callback reads root and exchanges.
    StorageBenchCamera()
        : keys(quarn::import::security::SSHCredentials::generate(
              quarn::import::security::Certificate::generate({"calvora-bench", {}, {}, {}, {}, {}}),
              quarn::import::security::SSHCredentials::createPrivateName(scratch.path(), "client"),
              quarn::import::security::SSHCredentials::createPublicName(scratch.path(), "client"))),
          sftp(keys.publicData()),
          server("bench_storage", [this](CServerResource* treeRoot) { fill(treeRoot); },
                 quarn::live::NetworkCameraSettings::current().password.c_str()) {
        // The folders match the paths that fill() puts in the tree: images/100 is the active
        // location and temp holds the snapshot.
        std::filesystem::create_directories(root + "/images/100");
        std::filesystem::create_directories(root + "/temp");
        // Building the string from a pair of iterators keeps the zero bytes of the JPEG, where a C
        // string would end at the first one.
        quarn::import::testing::writeTextFile(root + "/temp/sdk-snapshot-ir.bin",
                                              std::string(jpeg.begin(), jpeg.end()));
        calvora_bench::useCameraPort(server.port);
        // The current settings are taken whole, two fields are changed and the result is stored,
        // so the other fields keep their values. StorageBenchEngine::request() reads them from
        // there.
        auto settings = quarn::live::NetworkCameraSettings::current();
        settings.sftpPort = sftp.port();
        settings.sshUser = quarn::import::testing::currentUserName();
        quarn::live::NetworkCameraSettings::set(settings);
    }

    void fill(CServerResource* treeRoot) {
        std::string const temp = root + "/temp";
        // The values depend on each other. The volume "mmc" names the branch that holds path and
        // directory, which together give root/images/100. The completion status names the file
        // that the constructor writes to temp, followed by ":0".
        std::vector<calvora_bench::BenchResource> const resources{
            {".services.store.volume", CResourceValue("mmc")},
            {".services.volumes.mmc.path", CResourceValue((root + "/images").c_str())},
            {".services.volumes.mmc.directory", CResourceValue("100")},
            {".appl.paths.temp", CResourceValue(temp.c_str())},
            {".image.state.channel", CResourceValue("IR")},
            {".ui.userSettings.simultaneousSave", CResourceValue("$OFF")},
            {".image.services.store.format", CResourceValue("JPEG")},
            {".image.services.store.overwrite", CResourceValue(false)},
            {".image.services.store.filenameW", storageBenchWide("")},
            {".image.services.store.completeStatus", storageBenchWide(temp + "/sdk-snapshot-ir.bin:0")},
            {".image.services.store.commit", CResourceValue(false)},
            {".image.services.store.bgStoreNow", CResourceValue(false)},
        };
        calvora_bench::fillBenchTree(treeRoot, resources,
                                     [this](calvora_bench::BenchResource const& resource, char const* name) {
                                         // Just the completion status drops writes. The other
                                         // nodes, such as the file name and the commit flag, store
                                         // what the client sends.
                                         bool const status = resource.path == ".image.services.store.completeStatus";
                                         return new CountingNode(name, resource.value, exchanges, status);
                                     });
    }

    quarn::testing::ScratchDirectory scratch;
    // The camera's files get a folder of their own, apart from the key files, which lie directly
    // in the scratch folder.
    std::string root = scratch / "camera";
    std::vector<char> jpeg = radiometricJpeg640x480();
    quarn::import::security::SSHCredentials keys;
    quarn::import::testing::SftpPeer sftp;
    // Atomic, so that nodes can count on another thread than the benchmark's, which reads the
    // total.
    std::atomic<int> exchanges{0};
    // Declared last and so destroyed first, while the counter and the root that its tree and
    // callback refer to still exist.
    calvora_bench::LoopbackResourceServer server;
};

// connect() returns an error code, so "no error" means connected. On failure the run is marked as
// skipped, and the caller has to return at once.
bool connectedStorageBench(benchmark::State& state, StorageBenchEngine& engine) {
    if (!engine.connect(quarn::import::ConnectParameters{std::chrono::milliseconds(20000)}, {})) return true;
    state.SkipWithError("connect failed");
    return false;
}

void snapshotToMemoryOurs(benchmark::State& state) {
    StorageBenchCamera camera;
    StorageBenchEngine engine(camera.keys);
    if (!connectedStorageBench(state, engine)) return;
    auto& snapshot = engine.tree().getStorageRef().snapshotToMemory();
    if (snapshot.executeSync().error()) {  // also reads the temporary folder into its cache
        state.SkipWithError("the snapshot failed");
        return;
    }
    // The difference of two readings around one call isolates a single snapshot with the folder
    // cache already filled. Counting the first call would include the reads that fill it.
    int const before = camera.exchanges.load();
    (void)snapshot.executeSync();
    std::printf("snapshotToMemory: %d resource exchanges, %zu bytes\n", camera.exchanges.load() - before,
                camera.jpeg.size());
    for (auto _ : state) {
        auto const bytes = snapshot.executeSync();
        // The error is tested before the value is touched. The size check keeps a short download
        // from passing as a fast one.
        if (bytes.error() || bytes.value().thermalImage.size() != camera.jpeg.size()) {
            state.SkipWithError("the snapshot failed");
            // SkipWithError() does not leave the loop by itself, so the break is needed.
            break;
        }
    }
}

// The engine is never connected here; it merely builds the request, so that keys, port and path
// style equal those of the measured side. The camera has to stay alive because its SFTP peer
// serves the file.
void snapshotToMemoryAnchor(benchmark::State& state) {
    StorageBenchCamera camera;
    StorageBenchEngine engine(camera.keys);
    quarn::import::Import transfers;
    transfers.startRun();
    auto const request = engine.request(camera.root + "/temp/sdk-snapshot-ir.bin");
    for (auto _ : state) {
        // get() waits for the transfer, so one download is under way at a time.
        auto const bytes = transfers.downloadFile(request).get();
        if (bytes.error() || bytes.value().size() != camera.jpeg.size()) {
            state.SkipWithError("the download failed");
            break;
        }
    }
}

void pathToActiveOurs(benchmark::State& state) {
    StorageBenchCamera camera;
    StorageBenchEngine engine(camera.keys);
    if (!connectedStorageBench(state, engine)) return;
    // The property is looked up once, outside the timed loop, so an iteration measures getSync()
    // alone.
    auto const& active = engine.tree().getStorageRef().pathTo(quarn::live::import::Location::active);
    for (auto _ : state) benchmark::DoNotOptimize(active.getSync().value());
}

void pathToActiveAnchor(benchmark::State& state) {
    StorageBenchCamera camera;
    StorageBenchEngine engine(camera.keys);
    if (!connectedStorageBench(state, engine)) return;
    using Text = quarn::live::remote::ResTreeTextProperty<quarn::live::remote::Ascii>;
    // The volume name is written into the next two paths, so they hold only while fill() sets the
    // volume to "mmc".
    Text volume(engine.tree(), ".services.store.volume");
    Text directory(engine.tree(), ".services.volumes.mmc.directory");
    Text base(engine.tree(), ".services.volumes.mmc.path");
    for (auto _ : state) {
        benchmark::DoNotOptimize(volume.getSync().value());
        benchmark::DoNotOptimize(directory.getSync().value());
        benchmark::DoNotOptimize(base.getSync().value());
    }
}

// Real time is reported because much of the work is done by other threads and by sshd, which the
// CPU time of the benchmark thread would leave out.
BENCHMARK(snapshotToMemoryOurs)->Name("SnapshotToMemory/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(snapshotToMemoryAnchor)->Name("SnapshotToMemory/anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pathToActiveOurs)->Name("PathToActive/ours")->UseRealTime();
BENCHMARK(pathToActiveAnchor)->Name("PathToActive/anchor")->UseRealTime();

}  // namespace
