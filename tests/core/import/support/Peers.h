#pragma once

// Real servers on loopback for the import tests: vsftpd (FTP), OpenSSH's sshd (SFTP) and
// a small python3 HTTP(S) server, each started in a scratch folder as the current user
// on a port the system picks, and stopped when the object goes.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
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

}  // namespace quarn::import::testing
