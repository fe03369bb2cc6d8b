#pragma once

// The OpenSSL transport of the resource-tree client: TLS with a client certificate and key, or, without them, a
// plain connection. Both carry the same time-outs as the TCP transport. The socket under the connection does not
// block: each call waits for it within its own limit, so that a peer which sends a TLS record or handshake a byte at
// a time cannot stretch one call beyond it.

#include <cstdint>
#include <memory>
#include <string>

#include "legacy/resourcetree/CResourceClientLib.h"
#include "quarn/tools/PropagateConst.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace VREX {

class CResourceClientLibBio : public CResourceClientLib {
public:
    // The certificate, the key and the trust-store path are borrowed: the caller keeps them alive while the
    // transport exists. With strict verification the TLS handshake fails on a server certificate that does not
    // chain to the trust store or does not name the host; without it such a certificate is reported on the
    // standard error stream and the connection is used all the same.
    CResourceClientLibBio(const char* host, unsigned short port, X509* certificate, EVP_PKEY* key,
                          const char* trustStore, bool strict);
    ~CResourceClientLibBio() override;

    // Flushes the pending output ("SSL Failed to flush...\n" on the standard error stream when that fails) and
    // discards the input that has already arrived; a stream that holds more than DRAIN_LIMIT bytes, or is still
    // coming at the reply's deadline, is closed.
    void FlushSock(ResCommType comm, const char* requestName) override;
    // Does nothing: 0.
    int SetSocketBlocking(int blocking) override;
    // Writes the whole buffer: 0, or a negative code (the negated last error when untimed, -103 or -106). A timed
    // send returns within two time-outs, an untimed one within the socket's time-out if it has one, whatever runs
    // inside it (a renegotiation that the server asked for included). A send that stops so part way closes the
    // connection (Close): what OpenSSL still holds of it would be out of step with the next request.
    int ResSend(ResCommType comm, char* data, int length) override;
    // One read: the count, 0 at the end of the stream, or a negative code as for ResSend. A timed read returns
    // within two time-outs (-106 when nothing whole arrived), an untimed one within the socket's time-out if it has
    // one (the negated EAGAIN). A read that ends so inside a TLS record closes the connection (Close): the rest of
    // the record would be taken for the next reply.
    int ResRecv(ResCommType comm, char* buffer, int size) override;
    // 0 when connected; 0x640C0000 when the server rejected the issuer of the client certificate; else -1. The
    // TLS handshake must be complete within the connect's time-out (5 s), however the server spreads its bytes.
    std::uint32_t Open() override;
    // Releases the connection and its TLS context; 0.
    int Close() override;
    // Always 1: the stream is the connection object, not a descriptor.
    int TmpGetSocket() override;
    int local_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) override;
    int peer_getsockname(ResCommType comm, sockaddr* address, unsigned* addressLength) override;
    // Sets the send and receive time-outs of the connection's socket (now, or when it is opened).
    int ResSetTimeout(unsigned milliseconds) override;
    // The SHA-256 fingerprint of the server certificate of the last successful handshake.
    std::string PeerFingerprint() const override;

private:
    // getsockname or getpeername of the connection's descriptor, for the BIO kind only.
    int SocketName(ResCommType comm, sockaddr* address, unsigned* addressLength, bool peer);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace VREX
