#pragma once

// Real peers on loopback for the client transport tests: a TCP server thread and an "openssl s_server" process,
// with certificates made at run time.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScratchDirectory.h"

namespace VREX {
namespace testing_peers {

// A TCP server on 127.0.0.1 with a port chosen by the system, serving one connection at a time on its own thread.
class LoopbackServer {
public:
    enum class Mode {
        echo,     // sends back what it receives
        silent,   // accepts and neither reads nor writes
        close,    // closes each connection as soon as it is accepted
    };
    explicit LoopbackServer(Mode mode);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return m_port; }

private:
    void run();
    void serve(int connection);

    Mode m_mode;
    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    unsigned short m_port = 0;
    std::thread m_thread;
};

// A loopback port on which nothing listens (it was bound and released).
unsigned short ClosedPort();

// A loopback listener whose accept queue is full, so that the handshake of a further connect is never answered,
// as with a server that is down.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    unsigned short port() const { return m_port; }

private:
    void closeAll();

    int m_listener = -1;
    int m_filler = -1;   // the connection that fills the queue
    unsigned short m_port = 0;
};

// The certificates and keys of the TLS tests, written as PEM files into a temporary directory.
class TestCertificates {
public:
    TestCertificates();

    std::string path(const std::string& name) const { return m_directory / name; }
    // Authorities "ca" (trusted) and "rogue-ca" (unknown to the peers); leaf certificates "server" (localhost and
    // 127.0.0.1, by ca), "rogue-server" (same names, by rogue-ca), "wrong-host-server" (wrong.example, by ca),
    // "client" (by ca), "rogue-client" (by rogue-ca). Each NAME has NAME.pem and NAME.key.
    const std::string& directory() const { return m_directory.path(); }

private:
    quarn::testing::ScratchDirectory m_directory;
};

// "openssl s_server" in reverse-line mode (each line comes back reversed), on a loopback port chosen by the
// system. Killed when the object goes.
class TlsServer {
public:
    TlsServer(const TestCertificates& certificates, const std::string& serverName,
              const std::vector<std::string>& extraArguments = {});
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    unsigned short port() const { return m_port; }

private:
    // Waits for the port in s_server's output, then until it accepts connections.
    void waitUntilReady(const std::string& output);
    void stop();

    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

// A TLS server inside the test (OpenSSL over memory buffers) on a loopback port chosen by the system, serving one
// connection at a time on its own thread with the certificate "server" of the certificates. It asks for no client
// certificate and issues no session tickets. Each time the client's data arrives it answers with reply, in one
// record. What it sends goes out as fast as the connection takes it, except the part that trickle names: that goes
// out one byte every pause, so that each receive of the client gets a byte in time and only a bound on the whole
// handshake or record ends the wait. With renegotiate it speaks TLS 1.2 and puts a request for a new handshake
// (a HelloRequest) before its first reply on each connection.
class TlsTricklingServer {
public:
    enum class Trickle {
        none,           // everything at full speed
        handshake,      // the server's messages of the first handshake
        reply,          // the records of the replies
        renegotiation,  // the server's messages of the handshake that its HelloRequest starts
    };
    TlsTricklingServer(const TestCertificates& certificates, std::vector<unsigned char> reply, Trickle trickle,
                       std::chrono::milliseconds pause, bool renegotiate = false);
    ~TlsTricklingServer();
    TlsTricklingServer(const TlsTricklingServer&) = delete;
    TlsTricklingServer& operator=(const TlsTricklingServer&) = delete;

    unsigned short port() const { return m_port; }
    // Connections that the client closed (or reset) while the server still served them.
    unsigned closedByClient() const { return m_closedByClient.load(); }
    // Handshakes that a HelloRequest started and that completed.
    unsigned renegotiations() const { return m_renegotiations.load(); }
    // Ends the connection being served and the server's thread.
    void stop();

private:
    struct Context;
    void run();
    // Serves one connection until the client closes it (false) or the server is stopped (true).
    bool serve(int connection);

    std::vector<unsigned char> m_reply;
    Trickle m_trickle;
    std::chrono::milliseconds m_pause;
    bool m_renegotiate;
    std::unique_ptr<Context> m_context;   // the TLS server context
    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    unsigned short m_port = 0;
    std::atomic<unsigned> m_closedByClient{0};
    std::atomic<unsigned> m_renegotiations{0};
    std::thread m_thread;
};

// Runs a program with its arguments, output thrown away; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& arguments);

}  // namespace testing_peers
}  // namespace VREX
