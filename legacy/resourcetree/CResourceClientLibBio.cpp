#include "legacy/resourcetree/CResourceClientLibBio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/detail/ClientSocket.h"
#include "legacy/resourcetree/detail/ReplyDeadline.h"

namespace VREX {

using detail::BadLength;
using detail::NegatedLastError;

namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct BioFreeAll {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using BioPtr = std::unique_ptr<BIO, BioFreeAll>;
using Clock = std::chrono::steady_clock;

constexpr const char* NO_FORWARD_SECRECY_VARIABLE = "RSSLNO_PERFECT_FORWARDING";
constexpr const char* RSA_KEY_EXCHANGE_CIPHERS = "RSA:!EXPORT:!eNULL:!SSLv2";
// Status of a handshake that the server ended because it does not know the client certificate's issuer.
constexpr std::uint32_t CLIENT_CERTIFICATE_REJECTED = ERR_PERMISSION;
constexpr int OPEN_FAILED = -1;
// Last error of local_getsockname on a kind that is not this transport's.
constexpr unsigned WRONG_KIND_ERROR = 87;
// Time-outs a timed call may wait in all: what a silent peer is given on TCP, the socket's own time-out and then
// one more wait.
constexpr unsigned TIMED_CALL_TIMEOUTS = 2;

void InitialiseOpenSsl() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                             OPENSSL_INIT_NO_LOAD_CONFIG,
                         nullptr);
    });
}

void ReportConnectionFailure(unsigned long code, const char* reason) {
    std::fprintf(stderr, "SSL: Failure connection, reason: %lu %s\n", code, reason != nullptr ? reason : "");
}

// Reports the first code of OpenSSL's error queue and empties the queue; returns the code.
unsigned long ReportFirstQueuedError() {
    const unsigned long code = ERR_get_error();
    const char* reason = ERR_reason_error_string(code);
    if (reason == nullptr && ERR_SYSTEM_ERROR(code)) {
        reason = std::strerror(static_cast<int>(ERR_GET_REASON(code)));
    }
    ReportConnectionFailure(code, reason);
    ERR_clear_error();
    return code;
}

// Asks the verification of the server certificate to check that it names the host (a name or an IPv4 address).
bool ExpectHost(SSL* ssl, const char* host) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    unsigned char address[4];
    if (inet_pton(AF_INET, host, address) == 1) {
        return X509_VERIFY_PARAM_set1_ip_asc(parameters, host) == 1;
    }
    return SSL_set1_host(ssl, host) == 1;
}

// The SHA-256 digest of the peer's certificate (DER) as lower-case hex; empty without one.
std::string PeerCertificateFingerprint(SSL* ssl) {
    if (ssl == nullptr) {
        return {};
    }
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (peer == nullptr) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool digested = X509_digest(peer, EVP_sha256(), digest, &length) == 1;
    X509_free(peer);
    if (!digested) {
        ERR_clear_error();
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace

struct CResourceClientLibBio::Impl {
    X509* certificate;      // borrowed
    EVP_PKEY* key;          // borrowed
    const char* trustStore; // borrowed
    bool strict;

    SslCtxPtr context;      // of a TLS connection; released after the connection
    BioPtr connection;      // the TLS object over the non-blocking socket, or the socket alone
    unsigned timeout = 0;   // the time-out asked for with ResSetTimeout
    unsigned socketTimeout = 0;  // the time-out set on the socket
    std::string peerFingerprint;  // of the last successful handshake

    // How long a call may wait for the peer: without limit, or up to a point in time. The socket under the
    // connection does not block, so that OpenSSL, which reads a whole TLS record (or handshake flight) inside one
    // call, returns to these waits between the bytes of it that arrive.
    struct WaitLimit {
        bool bounded = false;
        Clock::time_point end{};
        bool timed = false;   // -106 when it has passed; else the negated EAGAIN of a blocking socket's time-out
    };

    int Descriptor() const {
        return connection ? static_cast<int>(BIO_get_fd(connection.get(), nullptr)) : -1;
    }
    SSL* Ssl() const {
        SSL* ssl = nullptr;
        if (connection) {
            BIO_get_ssl(connection.get(), &ssl);
        }
        return ssl;
    }
    int SetTimeouts(unsigned milliseconds) {
        const int result = detail::SetSocketTimeouts(Descriptor(), milliseconds);
        if (result == 0) {
            socketTimeout = milliseconds;
        }
        return result;
    }
    // Gives the socket the kind's time-out, as the TCP transport does: it stays the limit of later untimed calls.
    void ApplyTimeout(unsigned milliseconds) {
        if (milliseconds != 0 && milliseconds != socketTimeout) {
            SetTimeouts(milliseconds);
        }
    }
    // The limit of a call that starts now. A timed call (milliseconds non-zero) waits at most two time-outs in all,
    // however the peer spreads its bytes; an untimed one keeps to the socket's time-out, or waits without limit.
    WaitLimit LimitFromNow(unsigned milliseconds) const {
        WaitLimit limit;
        const unsigned span = milliseconds != 0 ? milliseconds : socketTimeout;
        if (span != 0) {
            limit.bounded = true;
            limit.timed = milliseconds != 0;
            const std::uint64_t waits = limit.timed ? TIMED_CALL_TIMEOUTS : 1u;
            limit.end = Clock::now() + std::chrono::milliseconds(std::uint64_t{span} * waits);
        }
        return limit;
    }
    // True while OpenSSL holds part of a record that has not arrived whole.
    bool InsideARecord() const {
        SSL* ssl = Ssl();
        return ssl != nullptr && SSL_has_pending(ssl) == 1;
    }
    // Result of a read or write that returned done <= 0 without asking to be retried: 0 at the end of the
    // stream, else a negative code.
    int FailedTransfer(int done, bool timed) const {
        SSL* ssl = Ssl();
        const bool endOfStream = ssl != nullptr ? SSL_get_error(ssl, done) == SSL_ERROR_ZERO_RETURN
                                                : (done == 0 && GetLastError() == 0);
        ERR_clear_error();
        if (endOfStream) {
            return 0;
        }
        return timed ? detail::TRANSFER_FAILED : NegatedLastError();
    }
    // What to do when a call asked to be retried: waits until the socket is ready in the direction the connection
    // asked for, within the limit. 1 try again, else the code to return.
    int AfterRetry(const WaitLimit& limit) const {
        const bool forWrite = !BIO_should_read(connection.get());
        int ready = 0;
        if (limit.bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit.end - Clock::now()).count();
            ready = left <= 0 ? 0
                              : detail::WaitForSocket(Descriptor(), forWrite,
                                                      static_cast<unsigned>(std::min<long long>(left, INT_MAX)));
        } else {
            pollfd watched{Descriptor(), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
            while ((ready = poll(&watched, 1, -1)) < 0 && errno == EINTR) {
            }
        }
        if (ready > 0) {
            return 1;
        }
        if (ready < 0) {
            return limit.timed ? detail::TRANSFER_FAILED : NegatedLastError();
        }
        if (limit.timed) {
            return detail::TRANSFER_TIMED_OUT;
        }
        SetLastError(EAGAIN);
        return -EAGAIN;
    }
    void Release() {
        if (connection) {
            // The socket does not block, so whatever the close notice of TLS cannot write at once is dropped:
            // closing never waits on the peer.
            detail::SigpipeGuard guard;
            connection.reset();
        }
        context.reset();
        socketTimeout = 0;
        ERR_clear_error();
    }
};

CResourceClientLibBio::CResourceClientLibBio(const char* host, unsigned short port, X509* certificate,
                                             EVP_PKEY* key, const char* trustStore, bool strict)
    : CResourceClientLib(host, port), Impl_(new Impl{certificate, key, trustStore, strict, {}, {}, 0, 0, {}}) {}

CResourceClientLibBio::~CResourceClientLibBio() {
    Impl_->Release();
}

std::uint32_t CResourceClientLibBio::Open() {
    Impl& impl = *Impl_;
    impl.Release();
    InitialiseOpenSsl();

    SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        ReportFirstQueuedError();
        return static_cast<std::uint32_t>(OPEN_FAILED);
    }
    // A peer that closes without the TLS close notice ends the stream like any other close.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

    if (std::getenv(NO_FORWARD_SECRECY_VARIABLE) != nullptr) {
        std::fprintf(stderr, "RSSLNO_PERFECT_FORWARDING set, disabling encrypted key exchange\n");
        SSL_CTX_set_cipher_list(context.get(), RSA_KEY_EXCHANGE_CIPHERS);
        // Every TLS 1.3 suite exchanges keys with ephemeral Diffie-Hellman: only 1.2 and older offer RSA.
        SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    }

    const bool useTls = impl.certificate != nullptr && impl.key != nullptr;
    if (useTls) {
        const char* trustStore = impl.trustStore != nullptr ? impl.trustStore : "";
        if (SSL_CTX_load_verify_locations(context.get(), trustStore, nullptr) != 1) {
            std::fprintf(stderr, "Failed to load Truststore from %s...\n", trustStore);
            ERR_clear_error();
        }
        if (SSL_CTX_use_certificate(context.get(), impl.certificate) != 1) {
            std::fprintf(stderr, "Error attempting to add certificate\n");
            ERR_print_errors_fp(stderr);
            return static_cast<std::uint32_t>(OPEN_FAILED);
        }
        if (SSL_CTX_use_PrivateKey(context.get(), impl.key) != 1) {
            std::fprintf(stderr, "Error adding pkey\n");
            ERR_clear_error();
            return static_cast<std::uint32_t>(OPEN_FAILED);
        }
        if (SSL_CTX_check_private_key(context.get()) != 1) {
            std::fprintf(stderr, "Error checking key\n");
            ERR_print_errors_fp(stderr);
            return static_cast<std::uint32_t>(OPEN_FAILED);
        }
        if (impl.strict) {
            SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        }
    } else {
        context.reset();
    }

    if (HostTooLong()) {
        ReportConnectionFailure(0, "host name too long");
        return static_cast<std::uint32_t>(OPEN_FAILED);
    }
    detail::UniqueFd socket;
    const int connected = detail::ConnectTcp(GetHost(), GetPort(), &socket);
    if (connected != 0) {
        const int error = static_cast<int>(GetLastError());
        ReportConnectionFailure(static_cast<unsigned long>(error),
                                connected == detail::LOOKUP_FAILED ? "host not found" : std::strerror(error));
        return static_cast<std::uint32_t>(OPEN_FAILED);
    }
    // Every call on the connection waits for the socket itself, each within its own limit.
    if (detail::SetBlocking(socket.get(), 0) != 0) {
        const int error = static_cast<int>(GetLastError());
        ReportConnectionFailure(static_cast<unsigned long>(error), std::strerror(error));
        return static_cast<std::uint32_t>(OPEN_FAILED);
    }

    BioPtr connection(BIO_new_socket(socket.get(), BIO_CLOSE));
    if (connection) {
        socket.release();
    }
    if (connection && useTls) {
        SslPtr ssl(SSL_new(context.get()));
        BioPtr tls(BIO_new(BIO_f_ssl()));
        if (!ssl || !tls || !ExpectHost(ssl.get(), GetHost())) {
            connection.reset();
        } else {
            SSL_set_connect_state(ssl.get());
            SSL_set_mode(ssl.get(), SSL_MODE_AUTO_RETRY);
            BIO_set_ssl(tls.get(), ssl.release(), BIO_CLOSE);
            BIO_push(tls.get(), connection.release());
            connection = std::move(tls);
        }
    }
    if (!connection) {
        std::fprintf(stderr, "SSL: Failure BIO_new_connect\n");
        ERR_clear_error();
        return static_cast<std::uint32_t>(OPEN_FAILED);
    }
    impl.connection = std::move(connection);
    impl.context = std::move(context);

    if (useTls) {
        // The whole handshake has the connect's time-out: a server that sends its flights a byte at a time holds
        // Open no longer than one that stays silent.
        Impl::WaitLimit limit;
        limit.bounded = true;
        limit.end = Clock::now() + std::chrono::milliseconds(detail::CONNECT_TIMEOUT_MS);
        int handshake = 0;
        {
            detail::SigpipeGuard guard;
            for (;;) {
                errno = 0;
                handshake = static_cast<int>(BIO_do_handshake(impl.connection.get()));
                if (handshake > 0 || !BIO_should_retry(impl.connection.get()) || impl.AfterRetry(limit) != 1) {
                    break;
                }
            }
        }
        if (handshake <= 0) {
            const unsigned long code = ReportFirstQueuedError();
            impl.Release();
            const bool issuerRejected = !ERR_SYSTEM_ERROR(code) &&
                                        ERR_GET_LIB(code) == ERR_LIB_SSL &&
                                        ERR_GET_REASON(code) == SSL_R_TLSV1_ALERT_UNKNOWN_CA;
            return issuerRejected ? CLIENT_CERTIFICATE_REJECTED : static_cast<std::uint32_t>(OPEN_FAILED);
        }
        impl.peerFingerprint = PeerCertificateFingerprint(impl.Ssl());
        if (SSL_get_verify_result(impl.Ssl()) != X509_V_OK) {
            std::fprintf(stderr, "Wrong server certificate or no matching certificate on client...\n");
            if (impl.strict) {
                impl.Release();
                return static_cast<std::uint32_t>(OPEN_FAILED);
            }
        }
    }
    impl.SetTimeouts(impl.timeout);
    return 0;
}

std::string CResourceClientLibBio::PeerFingerprint() const {
    return Impl_->peerFingerprint;
}

int CResourceClientLibBio::Close() {
    Impl_->Release();
    return 0;
}

int CResourceClientLibBio::TmpGetSocket() {
    return 1;
}

int CResourceClientLibBio::SetSocketBlocking(int /*blocking*/) {
    return 0;
}

int CResourceClientLibBio::ResSetTimeout(unsigned milliseconds) {
    Impl_->timeout = milliseconds;
    return Impl_->connection ? Impl_->SetTimeouts(milliseconds) : 0;
}

int CResourceClientLibBio::local_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) {
    return SocketName(comm, address, addressLength, false);
}

int CResourceClientLibBio::peer_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) {
    return SocketName(comm, address, addressLength, true);
}

int CResourceClientLibBio::SocketName(ResCommType comm, sockaddr* address, unsigned* addressLength, bool peer) {
    if (!comm.isBio()) {
        SetLastError(WRONG_KIND_ERROR);
        return -1;
    }
    if (address == nullptr || addressLength == nullptr) {
        SetLastError(EINVAL);
        return -1;
    }
    if (!Impl_->connection) {
        SetLastError(ENOTCONN);
        return -1;
    }
    socklen_t length = *addressLength;
    const int fd = Impl_->Descriptor();
    const int result = peer ? getpeername(fd, address, &length) : getsockname(fd, address, &length);
    *addressLength = length;
    return result;
}

int CResourceClientLibBio::ResSend(ResCommType comm, char* data, int length) {
    Impl& impl = *Impl_;
    if (BadLength(length)) {
        return -EINVAL;
    }
    if (!impl.connection) {
        SetLastError(ENOTCONN);
        return -ENOTCONN;
    }
    impl.ApplyTimeout(comm.timeout);
    // One limit for the whole send, as for a read: a write may run a handshake that the server asked for (a
    // renegotiation), and a server that trickles its part of it gets no longer than a silent one.
    const Impl::WaitLimit limit = impl.LimitFromNow(comm.timeout);
    detail::SigpipeGuard guard;
    int sent = 0;
    while (sent < length) {
        errno = 0;
        const int done = BIO_write(impl.connection.get(), data + sent, length - sent);
        if (done > 0) {
            sent += done;
            continue;
        }
        if (!BIO_should_retry(impl.connection.get())) {
            const int failed = impl.FailedTransfer(done, comm.timeout != 0);
            // A stream that ended cannot take the rest of the request: that is a failure, not success.
            return failed != 0 ? failed : (comm.timeout != 0 ? detail::TRANSFER_FAILED : -EPIPE);
        }
        const int next = impl.AfterRetry(limit);
        if (next != 1) {
            // OpenSSL holds a record that is partly sent, or a handshake half done: the next request could not
            // follow in step, as after a read that stops inside a record.
            Close();
            return next;
        }
    }
    return 0;
}

int CResourceClientLibBio::ResRecv(ResCommType comm, char* buffer, int size) {
    Impl& impl = *Impl_;
    if (BadLength(size)) {
        return -EINVAL;
    }
    if (!impl.connection) {
        SetLastError(ENOTCONN);
        return -ENOTCONN;
    }
    if (size == 0) {
        return 0;
    }
    impl.ApplyTimeout(comm.timeout);
    // One limit for the whole read: a TLS record that trickles in gets no longer than a silent peer.
    const Impl::WaitLimit limit = impl.LimitFromNow(comm.timeout);
    // Reading may answer the server within TLS (a key update), which writes.
    detail::SigpipeGuard guard;
    for (;;) {
        errno = 0;
        const int done = BIO_read(impl.connection.get(), buffer, size);
        if (done > 0) {
            return done;
        }
        if (!BIO_should_retry(impl.connection.get())) {
            return impl.FailedTransfer(done, comm.timeout != 0);
        }
        const int next = impl.AfterRetry(limit);
        if (next != 1) {
            if (impl.InsideARecord()) {
                // The rest of the record would be taken for the next reply: the stream is out of step with the
                // requests, as after a reply's deadline on TCP.
                Close();
            }
            return next;
        }
    }
}

void CResourceClientLibBio::FlushSock(ResCommType comm, const char* /*requestName*/) {
    Impl& impl = *Impl_;
    if (!impl.connection) {
        return;
    }
    {
        detail::SigpipeGuard guard;
        if (BIO_flush(impl.connection.get()) != 1) {
            std::fprintf(stderr, "SSL Failed to flush...\n");
        }
    }
    // What is left of a failed exchange would be taken for the next reply: read it away, without waiting (the
    // socket does not block).
    const detail::ReplyDeadline deadline = DrainDeadline(comm);
    std::size_t discarded = 0;
    {
        detail::SigpipeGuard guard;
        char scratch[512];
        while (discarded < DRAIN_LIMIT && !deadline.Passed()) {
            const int got = BIO_read(impl.connection.get(), scratch, sizeof scratch);
            if (got <= 0) {
                break;
            }
            discarded += static_cast<std::size_t>(got);
        }
    }
    ERR_clear_error();
    if (discarded >= DRAIN_LIMIT || deadline.Passed()) {
        // Still coming: what follows could not be told from the next reply.
        Close();
    }
}

}  // namespace VREX
