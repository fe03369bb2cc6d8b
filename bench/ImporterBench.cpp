// The camera importer over a real FTP server on loopback, against the transfer engine alone:
// - ImportFiles50x2MB: BasicImporter::importFiles of 50 files of 2 MB into a local folder,
//   against Import downloading the same files and writing each with writeFile.
// - List10000Entries: a listing of a 10 000-entry folder into FileInfo records (hidden
//   entries removed), against Import's own listing of the folder; the difference of the two
//   medians is what the records cost beyond the listing.
// The storage answers its path reads at once on the reading thread, as the network camera's
// cached properties do, so that no camera latency is measured.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/import/Import.h"
#include "core/live/import/BasicImporter.h"
#include "core/utilities/FileSystem.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/support/FakeStorage.h"

namespace {

using quarn::live::import::BasicImporter;
using quarn::live::import::CollisionOption;
using quarn::live::import::FileReference;
using quarn::live::import::FolderReference;
using quarn::live::import::Location;

constexpr int fileCount = 50;
constexpr std::size_t fileSize = 2u * 1024 * 1024;
constexpr int listingSize = 10000;

std::string benchFileName(int index) { return "IR_" + std::to_string(1000 + index) + ".jpg"; }

// The FTP server over /files (50 files of 2 MB) and /many (10 000 small entries, one in ten
// hidden, which vsftpd leaves out of its listings; the test of each name still runs), and a
// storage whose camera paths are paths on it.
struct ImporterBenchCamera {
    quarn::testing::ScratchDirectory scratch;
    std::string root = scratch / "camera";
    std::unique_ptr<quarn::import::testing::FtpPeer> ftp;
    quarn::live::testing::FakeStorage storage;

    ImporterBenchCamera() {
        std::filesystem::create_directories(root + "/files");
        std::filesystem::create_directories(root + "/many");
        for (int i = 0; i < fileCount; ++i) {
            quarn::import::testing::writeTextFile(root + "/files/" + benchFileName(i), std::string(fileSize, 'x'));
        }
        for (int i = 0; i < listingSize; ++i) {
            std::string const name = (i % 10 == 0 ? ".hidden_" : "IR_") + std::to_string(i) + ".jpg";
            quarn::import::testing::writeTextFile(root + "/many/" + name, "x");
        }
        ftp = std::make_unique<quarn::import::testing::FtpPeer>(root);
        ::sync();
        storage.delayReads(std::chrono::milliseconds(0));
        storage.request.builder = [this](std::string const& cameraPath) { return request(cameraPath); };
    }

    quarn::import::Request request(std::string const& cameraPath) const {
        quarn::import::Request request;
        request.url = ftp->url(cameraPath.substr(1));
        return request;
    }
};

ImporterBenchCamera& camera() {
    static ImporterBenchCamera instance;
    return instance;
}

// A fresh output folder for one iteration, made and removed (with the written data flushed)
// outside the measured time, so that no iteration pays for another's disk writes.
class TimedOutputFolder {
public:
    explicit TimedOutputFolder(benchmark::State& state) : state_(state) {
        state_.PauseTiming();
        folder_ = std::make_unique<quarn::testing::ScratchDirectory>();
        state_.ResumeTiming();
    }
    ~TimedOutputFolder() {
        state_.PauseTiming();
        folder_.reset();
        ::sync();
        state_.ResumeTiming();
    }
    TimedOutputFolder(TimedOutputFolder const&) = delete;
    TimedOutputFolder& operator=(TimedOutputFolder const&) = delete;

    std::string const& path() const { return folder_->path(); }

private:
    benchmark::State& state_;
    std::unique_ptr<quarn::testing::ScratchDirectory> folder_;
};

// Counts reports until every one of a batch has arrived.
class Countdown {
public:
    explicit Countdown(int count) : left_(count) {}
    void done(bool ok) {
        std::scoped_lock lock(mutex_);
        failed_ = failed_ || !ok;
        if (--left_ == 0) finished_.notify_all();
    }
    // True when every report was a success.
    bool wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return left_ == 0; });
        return !failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int left_;            // guarded by mutex_
    bool failed_ = false;  // guarded by mutex_
};

void importFilesOurs(benchmark::State& state) {
    auto& cam = camera();
    std::vector<FileReference> files;
    for (int i = 0; i < fileCount; ++i) files.push_back({Location::root, "/files/" + benchFileName(i)});
    BasicImporter importer(cam.storage);
    for (auto _ : state) {
        TimedOutputFolder out(state);
        Countdown countdown(fileCount);
        importer.importFiles(
            files, out.path(), CollisionOption::overwrite, [&](FileReference) { countdown.done(true); },
            [&](FileReference, std::error_code) { countdown.done(false); }, {});
        if (!countdown.wait()) {
            state.SkipWithError("an import failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileCount * static_cast<int64_t>(fileSize));
}

void importFilesAnchor(benchmark::State& state) {
    auto& cam = camera();
    quarn::import::Import transfers;
    transfers.startRun();
    for (auto _ : state) {
        TimedOutputFolder out(state);
        Countdown countdown(fileCount);
        for (int i = 0; i < fileCount; ++i) {
            std::string const local = out.path() + "/" + benchFileName(i);
            transfers.downloadFile(
                cam.request("/files/" + benchFileName(i)),
                [&countdown, local](std::vector<std::uint8_t> bytes) {
                    countdown.done(!quarn::filesystem::writeFile(local, bytes));
                },
                [&countdown](std::error_code) { countdown.done(false); });
        }
        if (!countdown.wait()) {
            state.SkipWithError("a download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileCount * static_cast<int64_t>(fileSize));
}

void listOurs(benchmark::State& state) {
    BasicImporter importer(camera().storage);
    for (auto _ : state) {
        auto listing = importer.listFiles(FolderReference{Location::root, "/many/"}, {});
        auto const records = listing.get();
        if (records.error() || records.value().empty()) {
            state.SkipWithError("the listing failed");
            break;
        }
    }
}

void listAnchor(benchmark::State& state) {
    quarn::import::Import transfers;
    transfers.startRun();
    auto const request = camera().request("/many/");
    for (auto _ : state) {
        std::promise<std::size_t> listed;
        auto count = listed.get_future();
        transfers.listFilesAndFolders(
            request, [&](std::vector<quarn::import::FileObject> entries) { listed.set_value(entries.size()); },
            [&](std::error_code) { listed.set_value(0); }, false);
        if (count.get() == 0) {
            state.SkipWithError("the listing failed");
            break;
        }
    }
}

void configureImporterBench(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
}

BENCHMARK(importFilesOurs)->Name("ImportFiles50x2MB/ours")->Apply(configureImporterBench);
BENCHMARK(importFilesAnchor)->Name("ImportFiles50x2MB/anchor")->Apply(configureImporterBench);
BENCHMARK(listOurs)->Name("List10000Entries/ours")->Apply(configureImporterBench);
BENCHMARK(listAnchor)->Name("List10000Entries/anchor")->Apply(configureImporterBench);

}  // namespace
