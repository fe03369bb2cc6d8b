// A 100 MB download over loopback from real HTTP, FTP and SFTP servers: CurlEngine driven
// by Import::run into memory, against "curl -s -o /dev/null" on the same server and file.
// Each iteration makes a new connection on both sides. The counter cpu_ms is the CPU
// time of our process (ours) or of the curl process (anchor) per download.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/import/CurlEngine.h"
#include "core/import/Import.h"
#include "core/import/security/SSHCredentials.h"
#include "tests/core/import/support/Peers.h"

namespace {

using namespace quarn::import;
using quarn::import::testing::ChildProcess;

// Downloads one 100,000,000-byte file over and over along two paths that share one set of servers.
// The Servers object writes the file and starts the peers on first use; request() turns a scheme
// name into an Import request, and curlCommand() reuses that request's URL so that both sides
// fetch the same file. ours() downloads inside this process and reads the process's CPU clock,
// while anchor() runs curl and reads the CPU time of finished children. The size set here is also
// the length ours() checks the received data against.
constexpr std::size_t fileSize = 100u * 1000 * 1000;

// Covers all threads of the process, but not time spent blocked on a socket. 2 s and 500,000,000
// ns give 2.5.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A running total of user plus system time, so callers take a difference. It counts a child only
// once it has ended and been waited for; one still running adds nothing.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto const seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The three servers over one folder holding big.bin, started once for the program.
struct Servers {
    // Declared first and therefore destroyed last, after the peers that use files below it.
    quarn::testing::ScratchDirectory scratch;
    std::string root = scratch / "root";
    std::unique_ptr<security::SSHCredentials> keys;
    std::unique_ptr<testing::HttpPeer> http;
    std::unique_ptr<testing::FtpPeer> ftp;
    std::unique_ptr<testing::SftpPeer> sftp;

    // The order matters: the folder and file must exist before the peers start, and the SFTP peer
    // needs the public key made just before it.
    Servers() {
        testing::runProgram({"mkdir", "-p", root});
        testing::writeTextFile(root + "/big.bin", std::string(fileSize, 'x'));
        security::Subject subject;
        subject.commonName = "calvora-bench";
        auto const certificate = security::Certificate::generate(subject);
        keys = std::make_unique<security::SSHCredentials>(security::SSHCredentials::generate(
            certificate, scratch / "key", scratch / "key.pub"));
        http = std::make_unique<testing::HttpPeer>(root);
        ftp = std::make_unique<testing::FtpPeer>(root);
        sftp = std::make_unique<testing::SftpPeer>(keys->publicData());
    }

    Request request(char const* scheme) const {
        Request request;
        std::string const kind = scheme;
        if (kind == "http") {
            request.url = http->url("big.bin");
        } else if (kind == "ftp") {
            request.url = ftp->url("big.bin");
        } else {
            // HTTP and FTP URLs name the file relative to the served root, but the SFTP peer is
            // never given a root, so the full path goes in.
            request.url = sftp->url(root + "/big.bin");
            request.credentials = SshCredentials{testing::currentUserName(), keys->getPublicKeyPath(),
                                                 keys->getPrivateKeyPath()};
        }
        return request;
    }

    std::vector<std::string> curlCommand(char const* scheme) const {
        auto const r = request(scheme);
        std::vector<std::string> command = {"curl", "-s", "-S", "-o", "/dev/null"};
        // The colon after the user name gives curl an empty password, which keeps it from
        // prompting for one.
        if (std::string(scheme) == "sftp") {
            // The anchor skips the host key check; ours checks it against its store.
            command.insert(command.end(), {"-k", "--pubkey", keys->getPublicKeyPath(), "--key",
                                           keys->getPrivateKeyPath(), "-u", testing::currentUserName() + ":"});
        }
        command.push_back(r.url);
        return command;
    }
};

// Built on the first call. Both benchmarks make that call before their timing loop, so writing the
// file and starting the servers is not measured.
Servers& servers() {
    static Servers instance;
    return instance;
}

// The handlers capture locals of the loop body by reference, so run() has to finish before they go
// out of scope. received is assigned, not summed: the length check passes only if the whole file
// arrives in one vector.
void ours(benchmark::State& state, char const* scheme) {
    auto const request = servers().request(scheme);
    double cpu = 0;
    std::size_t received = 0;
    for (auto _ : state) {
        double const before = processCpuSeconds();
        CurlEngine engine;
        Import import(engine);
        std::error_code failure;
        import.downloadFile(
            request, [&](std::vector<std::uint8_t> data) { received = data.size(); },
            [&](std::error_code ec) { failure = ec; });
        import.run();
        // Read before engine and import are destroyed, so their teardown counts towards the wall
        // time but not towards cpu_ms.
        cpu += processCpuSeconds() - before;
        if (failure || received != fileSize) {
            state.SkipWithError(("download failed: " + failure.message()).c_str());
            break;
        }
    }
    // kAvgIterations divides by the iteration count: 0.6 s of CPU over 3 downloads shows as 600 /
    // 3 = 200.
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fileSize));
}

void anchor(benchmark::State& state, char const* scheme) {
    auto const command = servers().curlCommand(scheme);
    double cpu = 0;
    for (auto _ : state) {
        double const before = childrenCpuSeconds();
        auto const result = testing::runProgram(command);
        cpu += childrenCpuSeconds() - before;
        if (result.exitStatus != 0) {
            state.SkipWithError(("curl failed: " + result.output).c_str());
            break;
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fileSize));
}

// Real time is needed because curl's work happens in another process and would hardly show in this
// one's CPU time. The fixed counts make 3 x 5 = 15 downloads, or 1.5 GB, per benchmark.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
}

BENCHMARK_CAPTURE(ours, http, "http")->Name("Download100MBHttp/ours")->Apply(configure);
BENCHMARK_CAPTURE(anchor, http, "http")->Name("Download100MBHttp/anchor")->Apply(configure);
BENCHMARK_CAPTURE(ours, ftp, "ftp")->Name("Download100MBFtp/ours")->Apply(configure);
BENCHMARK_CAPTURE(anchor, ftp, "ftp")->Name("Download100MBFtp/anchor")->Apply(configure);
BENCHMARK_CAPTURE(ours, sftp, "sftp")->Name("Download100MBSftp/ours")->Apply(configure);
BENCHMARK_CAPTURE(anchor, sftp, "sftp")->Name("Download100MBSftp/anchor")->Apply(configure);

}  // namespace
