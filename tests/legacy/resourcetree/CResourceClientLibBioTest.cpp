/*
 * Drives the OpenSSL BIO transport against local peers, over TLS and over a plain connection. Each
 * test builds a transport from host, port, certificate, key, trust store and a strict flag, calls
 * Open, and then exchanges data through ResSend and ResRecv or through ResVerify. A time-out set
 * before Open is kept for the connection to come, and a failed Open leaves later calls with
 * -ENOTCONN. The TLS tests share one lazily made set of certificates. Diagnostics are checked by
 * capturing standard error around Open.
 */
#include "legacy/resourcetree/CResourceClientLibBio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "tests/legacy/resourcetree/TransportTestPeers.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TricklingPeer.h"

namespace VREX {
namespace {

using testing_peers::LoopbackServer;
using testing_peers::TestCertificates;
using testing_peers::TlsServer;
using testing_peers::TlsTricklingServer;
using Clock = std::chrono::steady_clock;

// OpenSSL objects have to be released by their own functions, so the smart pointers need these
// deleters. The transports are handed raw pointers, and in each test the owning pointer is
// declared first and therefore outlives the transport.
struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// Builds the argument that selects the BIO transport for a single call. A time-out of 0 makes the
// call untimed; otherwise it is in milliseconds.
constexpr ResCommType Bio(unsigned timeout = 0) {
    return ResCommType{ResCommType::KIND_BIO, timeout, 6};
}

// Used where the printed text may hold more than the expected part, such as a failure reason after
// a fixed prefix.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Holds the certificates for the whole suite, so they are generated at most once and not for each
// test, and offers helpers to load them, to capture what Open prints and to read a line.
class CResourceClientLibBioTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete s_certificates;
        // Back to null, so that a repeated run of the suite in the same process makes a new set
        // instead of using the deleted one.
        s_certificates = nullptr;
    }

    static std::string Path(const std::string& name) { return Certificates().path(name); }
    // Made on first use: tests of the plain connection need none.
    static const TestCertificates& Certificates() {
        if (s_certificates == nullptr) {
            s_certificates = new TestCertificates();
        }
        return *s_certificates;
    }

    // Gives null when the file cannot be opened or parsed. Callers pass the result on as it is,
    // and the transport takes a null certificate and key as a request for a plain connection.
    static X509Ptr LoadCertificate(const std::string& name) {
        std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(Path(name + ".pem").c_str(), "r"), &BIO_free);
        return X509Ptr(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    // Key and certificate of one name belong together. One test pairs a certificate with the key
    // of another name on purpose, to make Open fail.
    static EvpPkeyPtr LoadKey(const std::string& name) {
        std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(Path(name + ".key").c_str(), "r"), &BIO_free);
        return EvpPkeyPtr(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    }

    // Opens the transport with the standard error stream captured; returns Open's result and the captured text.
    static std::pair<std::uint32_t, std::string> OpenCapturing(CResourceClientLibBio& transport) {
        ::testing::internal::CaptureStderr();
        // Capturing has to begin before this call and end right after it, because the transport
        // writes its messages during Open and GoogleTest allows one capture of a stream at a time.
        const std::uint32_t result = transport.Open();
        return {result, ::testing::internal::GetCapturedStderr()};
    }

    // Receives up to and including the first line feed.
    static std::string ReceiveLine(CResourceClientLib& transport, ResCommType comm) {
        // A stream keeps no message borders, so a line may come in several pieces; the loop
        // collects them until a line feed is seen.
        std::string received;
        char buffer[64];
        while (received.find('\n') == std::string::npos) {
            // Here 0 means that the peer ended the stream and a negative value is an error. Either
            // one ends the loop, since waiting on would never bring the line feed. The text
            // gathered so far is returned, so the caller's comparison fails as well.
            const int done = transport.ResRecv(comm, buffer, static_cast<int>(sizeof buffer));
            if (done <= 0) {
                ADD_FAILURE() << "receive returned " << done;
                break;
            }
            // The count is passed along because the received bytes carry no terminating NUL.
            received.append(buffer, static_cast<std::size_t>(done));
        }
        return received;
    }

    // Null until a test first asks for a path or the certificates; owned by the suite and deleted
    // in TearDownTestSuite.
    static TestCertificates* s_certificates;
};

TestCertificates* CResourceClientLibBioTest::s_certificates = nullptr;

// Walks a transport through its whole life: open, untimed and timed exchange, address query, end
// of stream and close. The server sends each line back reversed, so "hello" returning as "olleh"
// proves that the answer was made by the peer and is not an echo of the sent buffer.
TEST_F(CResourceClientLibBioTest, RoundTripOverTlsWithClientCertificate) {
    TlsServer server(Certificates(), "server");
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustStore = Path("ca.pem");
    struct Case { const char* host; bool strict; };
    // The server is reached by address and by name under strict checking, so its certificate has
    // to be valid for both forms.
    const Case cases[] = {{"127.0.0.1", false}, {"127.0.0.1", true}, {"localhost", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.strict ? " strict" : ""));
        CResourceClientLibBio transport(c.host, server.port(), certificate.get(), key.get(), trustStore.c_str(),
                                        c.strict);
        // The answer is 1 here, before any connection exists, and again while connected, so
        // callers cannot use it as a descriptor or as a sign of being connected.
        EXPECT_EQ(transport.TmpGetSocket(), 1);
        // Untimed calls still get a generous limit on the socket, so that a broken peer cannot hang the test.
        ASSERT_EQ(transport.ResSetTimeout(20000), 0);
        const auto [result, printed] = OpenCapturing(transport);
        ASSERT_EQ(result, 0u) << printed;
        EXPECT_EQ(printed, "");

        char request[] = "hello\n";
        EXPECT_EQ(transport.ResSend(Bio(), request, 6), 0);   // 0, not the count
        EXPECT_EQ(ReceiveLine(transport, Bio()), "olleh\n");
        char timed[] = "timed\n";
        // Repeats the exchange with a time-out in the argument, so that timed sending and
        // receiving are covered on the same connection as the untimed calls.
        EXPECT_EQ(transport.ResSend(Bio(2000), timed, 6), 0);
        EXPECT_EQ(ReceiveLine(transport, Bio(2000)), "demit\n");

        sockaddr_in address{};
        unsigned length = sizeof address;
        ASSERT_EQ(transport.local_getsockname(Bio(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        // The length is read as the buffer size and written back as the address size, so it is set
        // anew before the next call.
        length = sizeof address;
        EXPECT_EQ(transport.local_getsockname(ResCommType{ResCommType::KIND_TCP, 0, 6},
                                              reinterpret_cast<sockaddr*>(&address), &length),
                  -1);
        EXPECT_EQ(GetLastError(), 87u);
        // A wrong transport kind and a missing length both return -1; the error code read
        // afterwards, 87 or EINVAL, is what tells them apart.
        EXPECT_EQ(transport.local_getsockname(Bio(), reinterpret_cast<sockaddr*>(&address), nullptr), -1);
        EXPECT_EQ(GetLastError(), static_cast<unsigned>(EINVAL));
        EXPECT_EQ(transport.TmpGetSocket(), 1);

        // The server ends the session when asked: the stream ends, which reads as 0.
        char close[] = "CLOSE\n";
        EXPECT_EQ(transport.ResSend(Bio(), close, 6), 0);
        char buffer[16];
        EXPECT_EQ(transport.ResRecv(Bio(5000), buffer, sizeof buffer), 0);
        EXPECT_EQ(transport.Close(), 0);
    }
}

// A server certificate that cannot be verified leads to a warning and a usable connection without
// the strict flag, and to a failed Open with it. The cases cover a foreign issuer, a name that
// does not match and a trust store that cannot be loaded.
TEST_F(CResourceClientLibBioTest, ServerCertificateIsJudgedStrictlyOnlyWhenAsked) {
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustedStore = Path("ca.pem");
    const std::string WRONG_CERTIFICATE = "Wrong server certificate or no matching certificate on client...\n";
    const std::string FAILED_CONNECTION = "SSL: Failure connection, reason: ";
    const std::string unreadable = Path("missing.pem");
    const std::string NO_STORE = "Failed to load Truststore from ...\n";
    // The message repeats the path as it was given, so the expected text is built from the same
    // string.
    const std::string UNREADABLE_STORE = "Failed to load Truststore from " + unreadable + "...\n";
    // One server certificate, trust store and strictness, with the result of Open and the messages
    // it has to print.
    struct Case {
        const char* server;
        const char* trustStore;   // null: the trusted store
        bool strict;
        std::uint32_t expected;
        std::vector<std::string> messages;   // each is printed
    };
    // An unreadable store does not stop Open by itself. Its message comes first, and then the
    // certificate fails verification for want of an issuer, which the strict flag turns into -1.
    // Those rows therefore expect two messages.
    const Case cases[] = {
        {"rogue-server", nullptr, false, 0u, {WRONG_CERTIFICATE}},
        {"rogue-server", nullptr, true, static_cast<std::uint32_t>(-1), {FAILED_CONNECTION}},
        {"wrong-host-server", nullptr, false, 0u, {WRONG_CERTIFICATE}},
        {"wrong-host-server", nullptr, true, static_cast<std::uint32_t>(-1), {FAILED_CONNECTION}},
        {"server", "", false, 0u, {NO_STORE, WRONG_CERTIFICATE}},
        {"server", unreadable.c_str(), false, 0u, {UNREADABLE_STORE, WRONG_CERTIFICATE}},
        {"server", unreadable.c_str(), true, static_cast<std::uint32_t>(-1), {UNREADABLE_STORE, FAILED_CONNECTION}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + (c.trustStore != nullptr ? " store '" + std::string(c.trustStore) + "'" : "") +
                     (c.strict ? " strict" : ""));
        TlsServer server(Certificates(), c.server);
        CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(),
                                        c.trustStore != nullptr ? c.trustStore : trustedStore.c_str(), c.strict);
        const auto [result, printed] = OpenCapturing(transport);
        EXPECT_EQ(result, c.expected);
        for (const auto& message : c.messages) {
            // Looks for each message separately, since the failure line continues with a reason
            // that is not pinned here.
            EXPECT_TRUE(Contains(printed, message)) << printed;
        }
        if (result == 0) {
            // Without strict verification the connection is used all the same.
            char request[] = "abc\n";
            EXPECT_EQ(transport.ResSend(Bio(2000), request, 4), 0);
            EXPECT_EQ(ReceiveLine(transport, Bio(2000)), "cba\n");
        } else {
            char request[] = "abc\n";
            // A strict failure leaves no half-open connection behind: sending reports that there
            // is none.
            EXPECT_EQ(transport.ResSend(Bio(), request, 4), -ENOTCONN);
        }
    }
}

// Here the server is the one that objects: the client's certificate comes from an issuer it does
// not accept. When the client learns of this depends on the TLS version, so each version has its
// own block.
TEST_F(CResourceClientLibBioTest, ServerRejectingTheClientCertificateIssuer) {
    const X509Ptr certificate = LoadCertificate("rogue-client");
    const EvpPkeyPtr key = LoadKey("rogue-client");
    const std::string trustStore = Path("ca.pem");
    {
        // Up to TLS 1.2 the server's verdict ends the handshake.
        TlsServer server(Certificates(), "server", {"-no_tls1_3"});
        CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(),
                                        trustStore.c_str(), false);
        const auto [result, printed] = OpenCapturing(transport);
        // A handshake ended by the server's verdict is reported as ERR_PERMISSION, unlike the -1
        // for a refused connection or a server certificate that fails strict checking.
        EXPECT_EQ(result, ERR_PERMISSION);
        EXPECT_TRUE(Contains(printed, "SSL: Failure connection, reason: ")) << printed;
    }
    {
        // TLS 1.3 completes the client's handshake before the server judges the certificate: the verdict meets
        // the first read, which fails instead of waiting.
        TlsServer server(Certificates(), "server");
        CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(),
                                        trustStore.c_str(), false);
        const auto [result, printed] = OpenCapturing(transport);
        ASSERT_EQ(result, 0u) << printed;
        char request[] = "abc\n";
        // The result is left unchecked because it depends on timing: the server's verdict may
        // arrive before or after the send. The read below is where the outcome is fixed.
        transport.ResSend(Bio(5000), request, 4);
        char buffer[16];
        EXPECT_EQ(transport.ResRecv(Bio(5000), buffer, sizeof buffer), -103);
    }
}

// Covers failures that come before any handshake: nobody listens on the port, or the key does not
// fit the certificate.
TEST_F(CResourceClientLibBioTest, RefusedConnectionAndMismatchedKeyFail) {
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const EvpPkeyPtr otherKey = LoadKey("server");
    const std::string trustStore = Path("ca.pem");
    const unsigned short closedPort = testing_peers::ClosedPort();
    // The pointers are borrowed from the smart pointers above, which live until the end of the
    // test.
    struct Case { const char* name; X509* certificate; EVP_PKEY* key; const char* message; };
    // The third row can use the closed port as well, because its message shows that setup stops at
    // the key. The second row, without certificate and key, shows that a plain connection reports
    // a refusal with the same prefix as TLS.
    const Case cases[] = {
        {"TLS, refused", certificate.get(), key.get(), "SSL: Failure connection, reason: "},
        {"plain, refused", nullptr, nullptr, "SSL: Failure connection, reason: "},
        {"key of another certificate", certificate.get(), otherKey.get(), "Error adding pkey\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceClientLibBio transport("127.0.0.1", closedPort, c.certificate, c.key, trustStore.c_str(), false);
        const auto [result, printed] = OpenCapturing(transport);
        EXPECT_EQ(result, static_cast<std::uint32_t>(-1));
        EXPECT_TRUE(Contains(printed, c.message)) << printed;
        // A transport whose Open failed holds nothing.
        char buffer[4] = {};
        EXPECT_EQ(transport.ResSend(Bio(), buffer, 4), -ENOTCONN);
        EXPECT_EQ(transport.ResRecv(Bio(), buffer, 4), -ENOTCONN);
        // Close also returns 0 when nothing was opened, so callers may close whatever Open
        // returned.
        EXPECT_EQ(transport.Close(), 0);
    }
}

// The peer takes the connection but sends nothing, so connecting succeeds and the handshake is
// what has to give up. No time-out is set here, which leaves the limit that Open applies itself.
TEST_F(CResourceClientLibBioTest, ServerSilentDuringTheHandshakeFailsTheOpenInsteadOfHanging) {
    LoopbackServer server(LoopbackServer::Mode::silent);
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustStore = Path("ca.pem");
    CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(), trustStore.c_str(),
                                    false);
    const auto start = Clock::now();
    const auto [result, printed] = OpenCapturing(transport);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(result, static_cast<std::uint32_t>(-1));
    EXPECT_TRUE(Contains(printed, "SSL: Failure connection, reason: ")) << printed;
    EXPECT_LT(elapsed, 120000);  // a hang guard: the handshake gives up after about 5 s
    char buffer[4] = {};
    EXPECT_EQ(transport.ResRecv(Bio(), buffer, 4), -ENOTCONN);
}

TEST_F(CResourceClientLibBioTest, SilentTlsPeerHitsTheReceiveTimeout) {
    TlsServer server(Certificates(), "server");
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustStore = Path("ca.pem");
    CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(), trustStore.c_str(),
                                    true);
    ASSERT_EQ(transport.ResSetTimeout(200), 0);   // kept until the connection exists
    ASSERT_EQ(transport.Open(), 0u);
    // The server answers whole lines, so text without a line feed keeps it quiet while the
    // connection stays healthy.
    char request[] = "no line feed, so no answer";
    // The terminating NUL is left out of the count.
    ASSERT_EQ(transport.ResSend(Bio(200), request, static_cast<int>(sizeof request - 1)), 0);
    char buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(transport.ResRecv(Bio(200), buffer, sizeof buffer), -106);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // A receive with a 200 ms limit gives up after about two time-outs, so roughly 400 ms are
    // expected, with 20 ms allowed for timer rounding.
    EXPECT_GE(elapsed, 380);
    EXPECT_LT(elapsed, 20000);  // a hang guard
}

// A limit that restarts with each arriving byte would never expire here. The cases check that
// handshake, receive and send are bounded as a whole, and that the connection is dropped when one
// of them is cut short.
TEST_F(CResourceClientLibBioTest, ATricklingServerFailsTheHandshakeOrTheExchangeWithinAFewTimeouts) {
    // Each byte comes well within every time-out (10 ms apart, so that a loaded machine does not make the trickle
    // look quiet); only the whole handshake, the whole reply record or the whole send is late.
    using std::chrono::seconds;
    using Trickle = TlsTricklingServer::Trickle;
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustStore = Path("ca.pem");
    constexpr unsigned timeout = 200;
    const ResCommType comm{ResCommType::KIND_BIO, timeout, 0};
    // A verification reply of 2 KB: the frame header announcing 2040 body bytes, a body that starts with its code.
    std::vector<unsigned char> reply = {0xFE, 0, 0, 0, 0, 0, 0x07, 0xF8};
    // Resizing keeps the eight header bytes and appends a zeroed body, 8 + 2040 = 2048 bytes in
    // all. The next line then sets the first body byte.
    reply.resize(ResWire::kBaseHeaderSize + 2040, 0);
    reply[ResWire::kBaseHeaderSize] = 0x48;
    // What the server slows down and the results expected from Open and from two exchanges. For a
    // failed Open both exchange results are 0, because they are not run.
    struct Case {
        const char* name;
        Trickle trickle;
        bool renegotiate;   // a HelloRequest before the first reply
        std::uint32_t opened;
        int first;          // the first exchange, then the second
        int second;
        unsigned renegotiations;
        seconds guard;      // a hang guard, ten times an unloaded run and more
    };
    // The two full-speed rows are the controls: they show that the reply and the renegotiation
    // work without the trickle, so the failures in the other rows come from the slow bytes. A
    // renegotiation that is cut short is not counted, hence 0 in the last row.
    const Case cases[] = {
        {"full speed", Trickle::none, false, 0u, 0, 0, 0u, seconds(10)},
        // The second send runs the handshake that the server asked for.
        {"full speed, renegotiated", Trickle::none, true, 0u, 0, 0, 1u, seconds(10)},
        // The exchange ends about two time-outs after it began, 20 s before the record would be complete.
        {"trickled reply record", Trickle::reply, false, 0u, -106, -ENOTCONN, 0u, seconds(10)},
        // The handshake has the connect's 5 s in all.
        {"trickled handshake", Trickle::handshake, false, static_cast<std::uint32_t>(-1), 0, 0, 0u, seconds(60)},
        // The second send ends about two time-outs after it began, while the server's 600-byte flight of the new
        // handshake would take 6 s.
        {"trickled renegotiation", Trickle::renegotiation, true, 0u, 0, -106, 0u, seconds(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTricklingServer server(Certificates(), reply, c.trickle, std::chrono::milliseconds(10), c.renegotiate);
        CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(), trustStore.c_str(),
                                        true);
        // Set before Open, yet the handshake keeps its own limit of 5 s; the 200 ms govern the
        // exchanges.
        ASSERT_EQ(transport.ResSetTimeout(timeout), 0);
        unsigned char send[ResWire::kClientBufferSize] = {};
        unsigned char recv[ResWire::kClientBufferSize] = {};
        ::testing::internal::CaptureStderr();
        // The calls run under a guard, so that a transport that waits too long shows up as a
        // failed check instead of a hanging test run.
        const auto [inTime, result] = quarn::testing::returnsWithin(server, c.guard, [&] {
            const std::uint32_t opened = transport.Open();
            // The first exchange is skipped after a failed Open and counts as 0, which matches the
            // table. The second runs even when the first failed, to show what state the failure
            // left behind.
            const int first = opened == 0 ? transport.ResVerify(comm, send, recv, nullptr, ".a") : 0;
            const int second = opened == 0 ? transport.ResVerify(comm, send, recv, nullptr, ".a") : 0;
            return std::make_tuple(opened, first, second);
        });
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(inTime);
        EXPECT_EQ(std::get<0>(result), c.opened) << printed;
        EXPECT_EQ(std::get<1>(result), c.first);
        EXPECT_EQ(std::get<2>(result), c.second);
        EXPECT_EQ(server.renegotiations(), c.renegotiations);
        // Selects the full-speed rows, whose connection has to survive a third exchange. The
        // remaining rows go on to the checks for a closed connection.
        if (c.opened == 0 && c.first == 0 && c.second == 0) {
            // The connection goes on.
            EXPECT_EQ(transport.ResVerify(comm, send, recv, nullptr, ".a"), 0);
            continue;
        }
        // A record or handshake cut short leaves the stream out of step with the requests: nothing stays open.
        EXPECT_EQ(transport.ResVerify(comm, send, recv, nullptr, ".a"), -ENOTCONN);
        // The server notices the close a little later than the client makes it, so the count is
        // polled instead of read once.
        EXPECT_TRUE(quarn::testing::eventually([&] { return server.closedByClient() == 1u; }));
    }
}

// A caller that gives up on part of a reply must not find the rest in front of the next one. Here
// one byte of the reversed line "fedcba" is read, and the remaining five letters and the line feed
// are to be discarded.
TEST_F(CResourceClientLibBioTest, FlushSockDiscardsTheRestOfAReply) {
    TlsServer server(Certificates(), "server");
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustStore = Path("ca.pem");
    CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(), trustStore.c_str(),
                                    true);
    ASSERT_EQ(transport.Open(), 0u);
    char request[] = "abcdef\n";
    ASSERT_EQ(transport.ResSend(Bio(), request, 7), 0);
    char first = 0;
    ASSERT_EQ(transport.ResRecv(Bio(5000), &first, 1), 1);
    EXPECT_EQ(first, 'f');

    transport.FlushSock(Bio(), "GET");
    char buffer[16];
    // Nothing is left to read, so the receive times out. Unlike a time-out in the middle of a TLS
    // record, this quiet one keeps the connection open, as the next exchange shows.
    EXPECT_EQ(transport.ResRecv(Bio(200), buffer, sizeof buffer), -106);
    // The connection goes on.
    char next[] = "xy\n";
    ASSERT_EQ(transport.ResSend(Bio(), next, 3), 0);
    EXPECT_EQ(ReceiveLine(transport, Bio(5000)), "yx\n");
}

// With the variable set, the client offers nothing but RSA key exchange, which has no cipher in
// common with this server, so the handshake fails. TLS 1.3 is switched off on the server because
// its cipher suites do not name a key exchange and the ECDHE list would not apply to them.
TEST_F(CResourceClientLibBioTest, NoForwardSecrecyVariableOffersOnlyRsaKeyExchange) {
    // The server offers nothing but ephemeral elliptic-curve key exchange.
    TlsServer server(Certificates(), "server", {"-no_tls1_3", "-cipher", "ECDHE"});
    const X509Ptr certificate = LoadCertificate("client");
    const EvpPkeyPtr key = LoadKey("client");
    const std::string trustStore = Path("ca.pem");
    const std::string notice = "RSSLNO_PERFECT_FORWARDING set, disabling encrypted key exchange\n";
    {
        CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(),
                                        trustStore.c_str(), true);
        // The control run without the variable: the same server and certificates connect, so the
        // failure in the next block comes from the variable.
        const auto [result, printed] = OpenCapturing(transport);
        EXPECT_EQ(result, 0u) << printed;
        EXPECT_FALSE(Contains(printed, notice));
    }
    {
        quarn::testing::ScopedEnvironment variable("RSSLNO_PERFECT_FORWARDING", "");   // set, though empty
        CResourceClientLibBio transport("127.0.0.1", server.port(), certificate.get(), key.get(),
                                        trustStore.c_str(), true);
        const auto [result, printed] = OpenCapturing(transport);
        EXPECT_EQ(result, static_cast<std::uint32_t>(-1));
        EXPECT_TRUE(Contains(printed, notice)) << printed;
    }
}

// Without certificate and key the strict flag has nothing to check and does not get in the way.
// The peer is an echo server, so the line comes back unreversed.
TEST_F(CResourceClientLibBioTest, PlainConnectionWithoutCertificate) {
    LoopbackServer server(LoopbackServer::Mode::echo);
    quarn::testing::ScopedEnvironment variable("RSSLNO_PERFECT_FORWARDING", "1");
    CResourceClientLibBio transport("127.0.0.1", server.port(), nullptr, nullptr, nullptr, true);
    const auto [result, printed] = OpenCapturing(transport);
    ASSERT_EQ(result, 0u) << printed;
    // The notice is written even though no TLS is used.
    EXPECT_EQ(printed, "RSSLNO_PERFECT_FORWARDING set, disabling encrypted key exchange\n");
    char request[] = "plain\n";
    EXPECT_EQ(transport.ResSend(Bio(), request, 6), 0);
    EXPECT_EQ(ReceiveLine(transport, Bio(2000)), "plain\n");
    // The call is accepted on an open plain connection, and so is the flush that follows.
    EXPECT_EQ(transport.SetSocketBlocking(0), 0);
    EXPECT_EQ(transport.ResFlushBuffers(Bio()), 0);
}

// The end of the stream is an orderly 0 for the reader. A later send has to report an error code,
// because the default action of the signal would end the whole test process.
TEST_F(CResourceClientLibBioTest, PeerCloseEndsStreamAndLaterSendsFailWithoutSignal) {
    LoopbackServer server(LoopbackServer::Mode::close);
    CResourceClientLibBio transport("127.0.0.1", server.port(), nullptr, nullptr, nullptr, false);
    ASSERT_EQ(transport.Open(), 0u);
    char buffer[16];
    EXPECT_EQ(transport.ResRecv(Bio(5000), buffer, sizeof buffer), 0);
    // A write to the closed peer raises the broken-pipe signal, which would end this process.
    char request[] = "request";
    int result = 0;
    // The first send after the peer's close can still succeed, since the system accepts the bytes
    // before the peer's reset comes back. The loop repeats until the error shows, and 100 attempts
    // keep it finite.
    for (int attempt = 0; attempt < 100 && result == 0; ++attempt) {
        result = transport.ResSend(Bio(), request, 7);
    }
    // Which of the two codes appears depends on whether the reset has already been reported when
    // the send runs.
    EXPECT_TRUE(result == -EPIPE || result == -ECONNRESET) << result;
}

}  // namespace
}  // namespace VREX
