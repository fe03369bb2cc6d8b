// Keeps one FTP, one SFTP and one HTTP peer of the import tests running for the tests of a CTest
// fixture, so that they start once per test run instead of once per test:
//
//   import_peer_host start <folder>   starts the peers in a background process, writes their
//                                     description to <folder>/peers.txt and returns when they
//                                     serve (status 0) or failed to start (status 1);
//   import_peer_host stop <folder>    stops that process and its peers.
//
// The background process also ends by itself when the description is removed or after two
// hours, so a run that never stops it leaves nothing behind for long.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/import/support/PeerUnderTest.h"

namespace {

using quarn::import::testing::PeerKind;
using quarn::import::testing::PeerUnderTest;

constexpr auto kLongestLife = std::chrono::hours(2);

std::string pidFile(std::string const& folder) { return folder + "/host.pid"; }
std::string descriptionFile(std::string const& folder) { return folder + "/peers.txt"; }

// Alive and not yet a zombie that nobody reaps (the host outlives the process that started it).
bool isRunning(pid_t pid) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
        return false;
    }
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    auto const state = stat.rfind(") ");
    return state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] != 'Z';
}

// Stops the host recorded in the folder, if any: SIGTERM, then SIGKILL after 20 s.
void stopHost(std::string const& folder) {
    pid_t pid = 0;
    std::ifstream(pidFile(folder)) >> pid;
    if (isRunning(pid)) {
        ::kill(pid, SIGTERM);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (isRunning(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (isRunning(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
    std::remove(pidFile(folder).c_str());
    std::remove(descriptionFile(folder).c_str());
}

// The background process: starts the peers, describes them, tells the starter through the
// pipe and serves until SIGTERM, the description's removal or its longest life.
[[noreturn]] void host(std::string const& folder, int ready) {
    ::setsid();
    int const log = ::open((folder + "/host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) {
        ::_exit(1);
    }
    int status = 0;
    try {
        std::vector<std::unique_ptr<PeerUnderTest>> peers;
        std::string description;
        for (PeerKind kind : {PeerKind::ftp, PeerKind::sftp, PeerKind::http}) {
            peers.push_back(std::make_unique<PeerUnderTest>(kind));
            description += peers.back()->sharedDescription() + "\n";
        }
        // Blocked only now: the peers started above must keep the default reaction to SIGTERM.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        std::string const written = descriptionFile(folder) + ".new";
        quarn::import::testing::writeTextFile(written, description);
        quarn::import::testing::writeTextFile(pidFile(folder), std::to_string(::getpid()) + "\n");
        if (std::rename(written.c_str(), descriptionFile(folder).c_str()) != 0) {
            throw std::runtime_error("cannot write " + descriptionFile(folder));
        }
        char const byte = 1;
        if (::write(ready, &byte, 1) != 1) {
            throw std::runtime_error("the starter is gone");
        }
        ::close(ready);
        std::printf("peers serve:\n%s", description.c_str());
        std::fflush(stdout);
        auto const end = std::chrono::steady_clock::now() + kLongestLife;
        timespec const second{1, 0};
        struct stat ignored;
        while (std::chrono::steady_clock::now() < end &&
               ::stat(descriptionFile(folder).c_str(), &ignored) == 0) {
            if (::sigtimedwait(&stopSignals, nullptr, &second) > 0) {
                break;
            }
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "import_peer_host: %s\n", e.what());
        status = 1;
    }
    std::fflush(nullptr);
    // The peers stopped with their objects; the description goes with them.
    std::remove(descriptionFile(folder).c_str());
    ::_exit(status);
}

int start(std::string const& folder) {
    stopHost(folder);  // one left from an earlier run
    ::mkdir(folder.c_str(), 0755);
    // The host starts its own peers; only tests attach to shared ones.
    ::unsetenv("CALVORA_IMPORT_PEERS");
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        std::perror("import_peer_host: pipe");
        return 1;
    }
    pid_t const pid = ::fork();
    if (pid < 0) {
        std::perror("import_peer_host: fork");
        return 1;
    }
    if (pid == 0) {
        ::close(pipe[0]);
        host(folder, pipe[1]);
    }
    ::close(pipe[1]);
    char byte = 0;
    ssize_t count;
    while ((count = ::read(pipe[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(pipe[0]);
    if (count != 1) {
        std::fprintf(stderr, "import_peer_host: the peers did not start; see %s/host.log\n", folder.c_str());
        return 1;
    }
    std::printf("import peers serve, described in %s\n", descriptionFile(folder).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
        std::fprintf(stderr, "usage: import_peer_host start|stop <folder>\n");
        return 2;
    }
    std::string const folder = argv[2];
    if (std::string(argv[1]) == "start") {
        return start(folder);
    }
    stopHost(folder);
    return 0;
}
