#include "tests/legacy/resourcetree/TransportTestPeers.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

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

// Starts a program with standard input from /dev/null and both output streams into the file output. The program
// is killed when this process ends, however it ends, so that no peer outlives a test that crashed.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output) {
    // Everything the child needs is prepared before the fork: after it, only async-signal-safe calls are made.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int printed = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input < 0 || printed < 0) {
        if (input >= 0) {
            ::close(input);
        }
        if (printed >= 0) {
            ::close(printed);
        }
        throw std::runtime_error("cannot prepare the streams of " + arguments[0]);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(127);
        }
        if (dup2(input, 0) < 0 || dup2(printed, 1) < 0 || dup2(printed, 2) < 0) {
            _exit(127);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(input);
    ::close(printed);
    if (pid < 0) {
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

UnansweredPort::UnansweredPort() {
    const auto fail = [this](const char* what) {
        closeAll();
        throw std::runtime_error(what);
    };
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With a backlog of 0 the queue holds one connection; the handshake of any further one is dropped.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot fill the accept queue");
    }
    // The queue is full once the listener has a connection to accept.
    pollfd watched{m_listener, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(STARTUP_DEADLINE).count())) != 1) {
        fail("the filling connection was not queued");
    }
}

UnansweredPort::~UnansweredPort() {
    closeAll();
}

void UnansweredPort::closeAll() {
    if (m_filler >= 0) {
        ::close(m_filler);
        m_filler = -1;
    }
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
    }
}

bool RunProgram(const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(arguments, "/dev/null");
    int status = 0;
    pid_t ended = -1;
    while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TestCertificates::TestCertificates() {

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
        // s_server keeps nothing that needs a clean exit.
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

struct TlsTricklingServer::Context {
    SSL_CTX* tls = nullptr;
    ~Context() { SSL_CTX_free(tls); }
};

TlsTricklingServer::TlsTricklingServer(const TestCertificates& certificates, std::vector<unsigned char> reply,
                                       Trickle trickle, std::chrono::milliseconds pause, bool renegotiate)
    : m_reply(std::move(reply)), m_trickle(trickle), m_pause(pause), m_renegotiate(renegotiate),
      m_context(new Context) {
    m_context->tls = SSL_CTX_new(TLS_server_method());
    if (m_context->tls == nullptr ||
        SSL_CTX_use_certificate_chain_file(m_context->tls, certificates.path("server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context->tls, certificates.path("server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_clear_error();
        throw std::runtime_error("cannot make the TLS server context");
    }
    // Tickets would follow the handshake as records of their own: the client is to meet the reply first.
    SSL_CTX_set_num_tickets(m_context->tls, 0);
    // TLS 1.3 has no renegotiation.
    if (renegotiate && SSL_CTX_set_max_proto_version(m_context->tls, TLS1_2_VERSION) != 1) {
        throw std::runtime_error("cannot limit the TLS server to version 1.2");
    }
    m_listener = ListenOnLoopback(&m_port);
    if (pipe(m_stopPipe) != 0) {
        ::close(m_listener);
        throw std::runtime_error("pipe failed");
    }
    m_thread = std::thread([this] { run(); });
}

TlsTricklingServer::~TlsTricklingServer() {
    stop();
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void TlsTricklingServer::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    const char wake = 's';
    (void)!write(m_stopPipe[1], &wake, 1);
    m_thread.join();
}

void TlsTricklingServer::run() {
    for (;;) {
        pollfd watched[2] = {{m_stopPipe[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            return;
        }
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        const bool stopped = serve(connection);
        ::close(connection);
        if (stopped) {
            return;
        }
    }
}

bool TlsTricklingServer::serve(int connection) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(m_context->tls), &SSL_free);
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    if (!ssl || incoming == nullptr || outgoing == nullptr) {
        BIO_free(incoming);
        BIO_free(outgoing);
        return false;
    }
    SSL_set_bio(ssl.get(), incoming, outgoing);   // the connection object owns both now
    SSL_set_accept_state(ssl.get());

    // What is still to be sent, in chunks that each go at full speed or trickle.
    std::deque<std::pair<std::vector<unsigned char>, bool>> pending;
    const auto takeOutput = [&](bool trickled) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(BIO_ctrl_pending(outgoing)));
        if (!bytes.empty() && BIO_read(outgoing, bytes.data(), static_cast<int>(bytes.size())) > 0) {
            pending.emplace_back(std::move(bytes), trickled);
        }
    };
    bool renegotiationAsked = false;   // the HelloRequest is out
    bool renegotiating = false;        // the handshake it started is under way
    // Whether the server's handshake messages trickle: those of the first handshake, or those of the second.
    const auto handshakeTrickles = [&] {
        return m_trickle == (renegotiationAsked ? Trickle::renegotiation : Trickle::handshake);
    };
    auto nextByte = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        const bool sending = !pending.empty();
        const bool due = sending && (!pending.front().second || now >= nextByte);
        int wait = -1;
        if (sending && !due) {
            wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextByte - now).count());
        }
        pollfd watched[2] = {{m_stopPipe[0], POLLIN, 0},
                             {connection, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0}};
        if (poll(watched, 2, wait) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (watched[0].revents != 0) {
            return true;
        }
        if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            unsigned char received[4096];
            const ssize_t got = ::recv(connection, received, sizeof received, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ++m_closedByClient;
                return false;
            }
            if (got > 0) {
                BIO_write(incoming, received, static_cast<int>(got));
                if (!SSL_is_init_finished(ssl.get())) {
                    SSL_do_handshake(ssl.get());
                    takeOutput(handshakeTrickles());
                }
                if (SSL_is_init_finished(ssl.get())) {
                    unsigned char request[4096];
                    bool answer = false;
                    while (SSL_read(ssl.get(), request, sizeof request) > 0) {
                        answer = true;
                    }
                    // A read that met the client's hello of a new handshake has written the server's answer.
                    takeOutput(handshakeTrickles());
                    if (answer && m_renegotiate && !renegotiationAsked) {
                        // The HelloRequest is a handshake of its own, which ends as soon as it is written.
                        if (SSL_renegotiate(ssl.get()) != 1 || SSL_do_handshake(ssl.get()) != 1) {
                            return false;
                        }
                        renegotiationAsked = true;
                        takeOutput(false);
                    }
                    if (answer && !m_reply.empty()) {
                        SSL_write(ssl.get(), m_reply.data(), static_cast<int>(m_reply.size()));
                    }
                    takeOutput(m_trickle == Trickle::reply);
                }
                const bool finished = SSL_is_init_finished(ssl.get());
                if (renegotiationAsked && !finished) {
                    renegotiating = true;
                } else if (renegotiating && finished) {
                    renegotiating = false;
                    ++m_renegotiations;
                }
                ERR_clear_error();
            }
        }
        if (!due || (watched[1].revents & POLLOUT) == 0) {
            continue;
        }
        auto& [bytes, trickled] = pending.front();
        const std::size_t size = trickled ? 1 : bytes.size();
        const ssize_t put = ::send(connection, bytes.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ++m_closedByClient;
            return false;
        }
        if (put > 0) {
            bytes.erase(bytes.begin(), bytes.begin() + put);
            if (bytes.empty()) {
                pending.pop_front();
            }
            nextByte = Clock::now() + m_pause;
        }
    }
}

}  // namespace testing_peers
}  // namespace VREX
