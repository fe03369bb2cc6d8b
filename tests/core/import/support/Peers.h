#pragma once

// Real servers on loopback for the import tests and benchmarks: vsftpd (FTP), OpenSSH's sshd (SFTP) and
// a small python3 HTTP(S) server, each started in a scratch folder as the current user
// on a port the system picks, and stopped when the object goes.

#include <sys/stat.h>
#include <sys/types.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ScratchDirectory.h"

namespace quarn::import::testing {

// A peer that cannot run here (for instance a privileged port without the right to it).
struct PeerUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A started program, stopped (SIGTERM, then SIGKILL) when the object goes; it also dies
// with the test process.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> const& arguments, std::string const& outputFile);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    bool hasExited();
    void stop();

private:
    pid_t pid_ = -1;
};

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;   // standard output and standard error together
};

// Runs a program (no shell) to its end.
ProgramResult runProgram(std::vector<std::string> const& arguments);

std::string readTextFile(std::string const& path);
void writeTextFile(std::string const& path, std::string const& text);

// The process's file mode mask, set for the object's lifetime.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(ScopedUmask const&) = delete;
    ScopedUmask& operator=(ScopedUmask const&) = delete;

private:
    mode_t previous_;
};

// The bytes as lower-case hexadecimal digits, as the HTTP peer records request bodies.
std::string hexText(std::string const& bytes);

// The name of the effective user, whom the SFTP peer logs in.
std::string currentUserName();

// vsftpd, anonymous and read-only, serving root.
class FtpPeer {
public:
    explicit FtpPeer(std::string root);
    unsigned short port() const { return port_; }
    // ftp://127.0.0.1:<port>/ followed by the path (relative to the root).
    std::string url(std::string const& path = "") const;

private:
    quarn::testing::ScratchDirectory home_;
    std::string root_;
    unsigned short port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// sshd with a throw-away ed25519 host key, public-key login of the current user with
// the given authorized key line, password login (which fails), and internal-sftp.
class SftpPeer {
public:
    explicit SftpPeer(std::string const& authorizedKeyLine);
    unsigned short port() const { return port_; }
    // sftp://127.0.0.1:<port> followed by the absolute path.
    std::string url(std::string const& absolutePath) const;
    // The host key as a known_hosts line ("[127.0.0.1]:<port> ssh-ed25519 AAAA...").
    std::string knownHostsLine() const;
    // Stops the server and starts it again on the same port with a new host key.
    void restartWithNewHostKey();

private:
    void makeHostKey();
    void start();

    quarn::testing::ScratchDirectory home_;
    unsigned short port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// The python3 peer of peers/http_peer.py.
class HttpPeer {
public:
    struct Options {
        std::string user = "user";
        std::string password = "password";
        std::string tlsCertificate;  // PEM files; empty: plain HTTP
        std::string tlsKey;
        std::string bindAddress = "127.0.0.1";
        unsigned short port = 0;  // 0: the system picks
    };
    explicit HttpPeer(std::string root);
    HttpPeer(std::string root, Options options);
    unsigned short port() const { return port_; }
    // http(s)://127.0.0.1:<port>/ followed by the path.
    std::string url(std::string const& path = "") const;
    // The folder of upload-reply and upload-requests.
    std::string const& stateDirectory() const { return state_.path(); }

private:
    quarn::testing::ScratchDirectory state_;
    Options options_;
    unsigned short port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// The HTTP peer on port 80 of an address of its own in 127.0.0.0/8, as a network camera
// answers certificate uploads, so that tests running at the same time do not meet. Throws
// PeerUnavailable when port 80 cannot be had here.
class LoopbackCameraPeer {
public:
    explicit LoopbackCameraPeer(std::string root);
    std::string const& address() const { return address_; }
    HttpPeer& peer() { return *peer_; }
    // The camera's next replies: the status line ("stall": none) and the body.
    void reply(std::string const& status, std::string const& body);
    // The requests it received, one JSON line each.
    std::vector<std::string> requests() const;

private:
    std::string address_;
    std::unique_ptr<HttpPeer> peer_;
};

// A throw-away certificate authority and a server certificate for 127.0.0.1 and
// localhost signed by it, made with the openssl command.
class TestCertificates {
public:
    TestCertificates();
    std::string caFile() const { return directory_ / "ca.pem"; }
    std::string serverCertificate() const { return directory_ / "server.pem"; }
    std::string serverKey() const { return directory_ / "server.key"; }

private:
    quarn::testing::ScratchDirectory directory_;
};

// Implementation, in the header so that the benchmarks can start the same peers.

using Clock = std::chrono::steady_clock;
// Generous: a loaded two-core machine must pass.
constexpr auto startupDeadline = std::chrono::seconds(20);
constexpr int startAttempts = 5;

// peers/http_peer.py in the source folder given at configure time (CALVORA_IMPORT_PEERS_DIR), so
// the build folder may lie anywhere.
inline std::string httpPeerScript() { return std::string(CALVORA_IMPORT_PEERS_DIR) + "/http_peer.py"; }

inline std::string uniqueToken() {
    static std::atomic<int> counter{0};
    return "calvora-peer-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

inline sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A port that was free a moment ago: bound with port 0, read, released.
inline unsigned short freeLoopbackPort() {
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback(0);
    socklen_t length = sizeof address;
    if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    return ntohs(address.sin_port);
}

// Whether the server on the port greets with a text that holds the token: a port that
// another program took in the meantime does not pass.
inline bool greetsWith(unsigned short port, std::string const& token) {
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto const address = loopback(port);
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        return false;
    }
    std::string greeting;
    auto const deadline = Clock::now() + std::chrono::seconds(5);
    while (greeting.find(token) == std::string::npos && Clock::now() < deadline) {
        pollfd entry{socket.get(), POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        ssize_t const count = ::read(socket.get(), buffer, sizeof buffer);
        if (count <= 0) {
            return false;
        }
        greeting.append(buffer, static_cast<std::size_t>(count));
    }
    return greeting.find(token) != std::string::npos;
}

// Waits until the started server greets with its token on the port; false when it ended.
inline bool waitUntilGreeting(ChildProcess& process, unsigned short port, std::string const& token) {
    auto const deadline = Clock::now() + startupDeadline;
    while (Clock::now() < deadline) {
        if (process.hasExited()) {
            return false;
        }
        if (greetsWith(port, token)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("a peer did not start in time");
}

inline pid_t spawn(std::vector<std::string> const& arguments, int output) {
    std::vector<char*> argv;
    for (auto const& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int const input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        throw std::runtime_error("cannot open /dev/null");
    }
    pid_t const parent = ::getpid();
    pid_t const pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || ::dup2(input, 0) < 0 ||
            ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input);
    if (pid < 0) {
        throw std::runtime_error("cannot start " + arguments.front());
    }
    return pid;
}

inline int waitForExit(pid_t pid, int options) {
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (ended != pid) {
        return -2;  // still running
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


inline ChildProcess::ChildProcess(std::vector<std::string> const& arguments, std::string const& outputFile) {
    Descriptor output(::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (output.get() < 0) {
        throw std::runtime_error("cannot open " + outputFile);
    }
    pid_ = spawn(arguments, output.get());
}

inline ChildProcess::~ChildProcess() { stop(); }

inline bool ChildProcess::hasExited() {
    if (pid_ < 0) {
        return true;
    }
    if (waitForExit(pid_, WNOHANG) == -2) {
        return false;
    }
    pid_ = -1;
    return true;
}

inline void ChildProcess::stop() {
    if (hasExited()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    auto const deadline = Clock::now() + std::chrono::seconds(5);
    while (!hasExited()) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            waitForExit(pid_, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline ProgramResult runProgram(std::vector<std::string> const& arguments) {
    char pattern[] = "/tmp/calvora-program-output-XXXXXX";
    int const fd = ::mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("cannot create an output file");
    }
    Descriptor output(fd);
    ProgramResult result;
    result.exitStatus = waitForExit(spawn(arguments, output.get()), 0);
    result.output = readTextFile(pattern);
    ::unlink(pattern);
    return result;
}

inline std::string readTextFile(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void writeTextFile(std::string const& path, std::string const& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

inline std::string hexText(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char const c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

inline std::string currentUserName() {
    passwd const* entry = ::getpwuid(::geteuid());
    if (entry == nullptr) {
        throw std::runtime_error("the current user has no account entry");
    }
    return entry->pw_name;
}

inline FtpPeer::FtpPeer(std::string root) : root_(std::move(root)) {
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        port_ = freeLoopbackPort();
        std::string const token = uniqueToken();
        std::string const config = home_ / "vsftpd.conf";
        writeTextFile(config, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
                                  std::to_string(port_) +
                                  "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" + root_ +
                                  "\nlocal_enable=NO\nwrite_enable=NO\nrun_as_launching_user=YES\n"
                                  "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\n"
                                  "pasv_address=127.0.0.1\nftpd_banner=" +
                                  token + "\n");
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/vsftpd", config},
                                                  home_ / "vsftpd.log");
        if (waitUntilGreeting(*process_, port_, token)) {
            return;
        }
        process_.reset();
    }
    throw std::runtime_error("vsftpd did not start: " + readTextFile(home_ / "vsftpd.log"));
}

inline std::string FtpPeer::url(std::string const& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

inline SftpPeer::SftpPeer(std::string const& authorizedKeyLine) {
    writeTextFile(home_ / "authorized_keys", authorizedKeyLine);
    if (::geteuid() == 0) {
        // sshd started by root insists on its privilege separation folder, which the
        // system's service would make.
        ::mkdir("/run/sshd", 0755);
    }
    makeHostKey();
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        port_ = freeLoopbackPort();
        try {
            start();
            return;
        } catch (PeerUnavailable const&) {
        }
    }
    throw std::runtime_error("sshd did not start: " + readTextFile(home_ / "sshd.log"));
}

inline void SftpPeer::makeHostKey() {
    std::string const key = home_ / "host_key";
    ::unlink(key.c_str());
    ::unlink((key + ".pub").c_str());
    auto const made = runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key});
    if (made.exitStatus != 0) {
        throw std::runtime_error("ssh-keygen failed: " + made.output);
    }
}

inline void SftpPeer::start() {
    std::string const token = uniqueToken();
    std::string const config = home_ / "sshd_config";
    // libssh2 1.10 signs public-key logins with ssh-rsa (SHA-1), which OpenSSH 9 no
    // longer accepts by default.
    writeTextFile(config, "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                              (home_ / "host_key") +
                              "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                              (home_ / "authorized_keys") +
                              "\nPubkeyAuthentication yes\nPubkeyAcceptedAlgorithms +ssh-rsa\n"
                              "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                              "Subsystem sftp internal-sftp\nVersionAddendum " +
                              token + "\n");
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", config},
                                              home_ / "sshd.log");
    if (!waitUntilGreeting(*process_, port_, token)) {
        process_.reset();
        throw PeerUnavailable("sshd ended");
    }
}

inline std::string SftpPeer::url(std::string const& absolutePath) const {
    return "sftp://127.0.0.1:" + std::to_string(port_) + absolutePath;
}

inline std::string SftpPeer::knownHostsLine() const {
    std::istringstream key(readTextFile(home_ / "host_key.pub"));
    std::string type;
    std::string base64;
    key >> type >> base64;
    return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + base64 + "\n";
}

inline void SftpPeer::restartWithNewHostKey() {
    process_.reset();
    makeHostKey();
    auto const deadline = Clock::now() + startupDeadline;
    for (;;) {
        try {
            start();
            return;
        } catch (PeerUnavailable const&) {
            if (Clock::now() > deadline) {
                throw std::runtime_error("sshd did not restart: " + readTextFile(home_ / "sshd.log"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

inline HttpPeer::HttpPeer(std::string root) : HttpPeer(std::move(root), Options{}) {}

inline HttpPeer::HttpPeer(std::string root, Options options) : options_(std::move(options)) {
    std::vector<std::string> arguments = {CALVORA_PYTHON3,
                                          httpPeerScript(),
                                          "--root",
                                          root,
                                          "--state",
                                          state_.path(),
                                          "--bind",
                                          options_.bindAddress,
                                          "--port",
                                          std::to_string(options_.port),
                                          "--user",
                                          options_.user,
                                          "--password",
                                          options_.password};
    if (!options_.tlsCertificate.empty()) {
        arguments.insert(arguments.end(), {"--tls-cert", options_.tlsCertificate, "--tls-key", options_.tlsKey});
    }
    std::string const output = state_ / "http.log";
    process_ = std::make_unique<ChildProcess>(arguments, output);
    auto const deadline = Clock::now() + startupDeadline;
    while (Clock::now() < deadline) {
        std::istringstream printed(readTextFile(output));
        for (std::string line; std::getline(printed, line);) {
            if (line.rfind("PORT ", 0) == 0) {
                port_ = static_cast<unsigned short>(std::stoi(line.substr(5)));
                return;
            }
            if (line.rfind("BIND-ERROR ", 0) == 0) {
                throw PeerUnavailable("the HTTP peer cannot listen on " + options_.bindAddress + " port " +
                                      std::to_string(options_.port) + ": errno " + line.substr(11));
            }
        }
        if (process_->hasExited()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the HTTP peer did not start: " + readTextFile(output));
}

inline std::string HttpPeer::url(std::string const& path) const {
    std::string const scheme = options_.tlsCertificate.empty() ? "http" : "https";
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

inline LoopbackCameraPeer::LoopbackCameraPeer(std::string root) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 10 && !peer_; ++attempt) {
        address_ = "127." + std::to_string(random() % 256) + "." + std::to_string(random() % 256) + "." +
                   std::to_string(1 + random() % 254);
        HttpPeer::Options options;
        options.bindAddress = address_;
        options.port = 80;
        try {
            peer_ = std::make_unique<HttpPeer>(root, options);
        } catch (PeerUnavailable const& e) {
            if (std::string(e.what()).find("errno 98") == std::string::npos) {
                throw;  // anything but an address in use: port 80 is out of reach
            }
        }
    }
    if (!peer_) {
        throw std::runtime_error("no free loopback address for the camera peer");
    }
}

inline void LoopbackCameraPeer::reply(std::string const& status, std::string const& body) {
    writeTextFile(peer_->stateDirectory() + "/upload-reply", status + "\n" + body);
}

inline std::vector<std::string> LoopbackCameraPeer::requests() const {
    std::vector<std::string> lines;
    std::istringstream recorded(readTextFile(peer_->stateDirectory() + "/upload-requests"));
    for (std::string line; std::getline(recorded, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline TestCertificates::TestCertificates() {
    auto const run = [](std::vector<std::string> const& arguments) {
        auto const result = runProgram(arguments);
        if (result.exitStatus != 0) {
            throw std::runtime_error(arguments.front() + " failed: " + result.output);
        }
    };
    writeTextFile(directory_ / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         directory_ / "ca.key", "-out", caFile(), "-days", "2", "-subj", "/CN=Calvora test authority"});
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         serverKey(), "-out", directory_ / "server.csr", "-subj", "/CN=127.0.0.1"});
    run({"openssl", "x509", "-req", "-in", directory_ / "server.csr", "-CA", caFile(), "-CAkey", directory_ / "ca.key",
         "-CAcreateserial", "-out", serverCertificate(), "-days", "2", "-extfile", directory_ / "server.ext"});
}

}  // namespace quarn::import::testing
