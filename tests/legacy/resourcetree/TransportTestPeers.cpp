#include "tests/legacy/resourcetree/TransportTestPeers.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace VREX {
namespace testing_peers {

namespace {

using Clock = std::chrono::steady_clock;
// Generous: a loaded two-core machine must pass.
constexpr auto STARTUP_DEADLINE = std::chrono::seconds(20);

int ListenOnLoopback(unsigned short* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

bool CanConnect(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void PollPause() {
    // The step of a polling loop that waits for a condition with a deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    return pid;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

LoopbackServer::LoopbackServer(Mode mode) : m_mode(mode) {
    m_listener = ListenOnLoopback(&m_port);
    if (mode == Mode::silent) {
        // A small window fills soon: a sender that is not read from must wait early.
        const int size = 4096;
        setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (pipe(m_stopPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_thread = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    const char stop = 's';
    (void)!write(m_stopPipe[1], &stop, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void LoopbackServer::run() {
    for (;;) {
        pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            continue;
        }
        if (watched[1].revents != 0) {
            return;
        }
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection >= 0) {
            serve(connection);
            ::close(connection);
        }
    }
}

void LoopbackServer::serve(int connection) {
    if (m_mode == Mode::close) {
        return;
    }
    char buffer[65536];
    for (;;) {
        pollfd watched[2] = {{m_stopPipe[0], POLLIN, 0}, {connection, POLLIN, 0}};
        const int count = m_mode == Mode::echo ? 2 : 1;
        if (poll(watched, static_cast<nfds_t>(count), -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            return;
        }
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) {
            return;
        }
        for (ssize_t sent = 0; sent < received;) {
            const ssize_t done = ::send(connection, buffer + sent, static_cast<size_t>(received - sent), MSG_NOSIGNAL);
            if (done <= 0) {
                return;
            }
            sent += done;
        }
    }
}

unsigned short ClosedPort() {
    unsigned short port = 0;
    ::close(ListenOnLoopback(&port));
    return port;
}

bool RunProgram(const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(arguments, "/dev/null");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TestCertificates::TestCertificates() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/transport-certs-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_directory = pattern;

    const auto make = [this](const std::string& name, const std::string& subject, const std::string& issuer,
                             const std::string& alternativeNames) {
        std::vector<std::string> arguments = {
            "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-subj", subject, "-days", "2"};
        if (!issuer.empty()) {
            arguments.insert(arguments.end(), {"-addext", "basicConstraints=critical,CA:FALSE", "-CA",
                                               path(issuer + ".pem"), "-CAkey", path(issuer + ".key")});
        }
        if (!alternativeNames.empty()) {
            arguments.insert(arguments.end(), {"-addext", "subjectAltName=" + alternativeNames});
        }
        if (!RunProgram(arguments)) {
            throw std::runtime_error("cannot make certificate " + name);
        }
    };
    make("ca", "/CN=Calvora Test CA", "", "");
    make("rogue-ca", "/CN=Rogue Test CA", "", "");
    make("server", "/CN=localhost", "ca", "DNS:localhost,IP:127.0.0.1");
    make("rogue-server", "/CN=localhost", "rogue-ca", "DNS:localhost,IP:127.0.0.1");
    make("wrong-host-server", "/CN=wrong.example", "ca", "DNS:wrong.example");
    make("client", "/CN=client", "ca", "");
    make("rogue-client", "/CN=rogue client", "rogue-ca", "");
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

TlsServer::TlsServer(const TestCertificates& certificates, const std::string& serverName,
                     const std::vector<std::string>& extraArguments) {
    static int serial = 0;
    const std::string output = certificates.path("s_server-" + std::to_string(++serial) + ".log");
    std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                          "-cert", certificates.path(serverName + ".pem"),
                                          "-key", certificates.path(serverName + ".key"),
                                          "-CAfile", certificates.path("ca.pem"), "-Verify", "1", "-verify_return_error",
                                          "-rev"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    m_pid = Spawn(arguments, output);
    try {
        waitUntilReady(output);
    } catch (...) {
        stop();
        throw;
    }
}

void TlsServer::waitUntilReady(const std::string& output) {
    // s_server prints the port it was given once it listens.
    const std::string acceptLine = "ACCEPT 127.0.0.1:";
    const auto deadline = Clock::now() + STARTUP_DEADLINE;
    for (;;) {
        const std::string printed = ReadFile(output);
        const auto found = printed.find(acceptLine);
        if (found != std::string::npos && printed.find('\n', found) != std::string::npos) {
            m_port = static_cast<unsigned short>(std::stoul(printed.substr(found + acceptLine.size())));
            break;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("s_server ended: " + printed);
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("s_server did not start: " + printed);
        }
        PollPause();
    }
    while (!CanConnect(m_port)) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("s_server does not accept connections");
        }
        PollPause();
    }
}

TlsServer::~TlsServer() {
    stop();
}

void TlsServer::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

}  // namespace testing_peers
}  // namespace VREX
