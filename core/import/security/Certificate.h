#pragma once

// The client credentials of network cameras: a self-signed RSA certificate with its
// private key, the subject it is made from, its PEM files and its text dumps.

#include <memory>
#include <string>

#include "quarn/tools/optional"

// OpenSSL's types, declared as <openssl/types.h> declares them.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct bignum_st BIGNUM;
typedef struct bio_st BIO;
typedef struct rsa_st RSA;

namespace quarn::import::security {

struct X509Deleter {
    void operator()(X509* certificate) const noexcept;
};
struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept;
};
struct BignumDeleter {
    void operator()(BIGNUM* number) const noexcept;
};
struct BioDeleter {
    void operator()(BIO* bio) const noexcept;
};
struct RsaDeleter {
    void operator()(RSA* rsa) const noexcept;
};

using X509Handle = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyHandle = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// The subject name of a certificate.
struct Subject {
    std::string commonName;               // CN; required
    optional<std::string> countryCode;    // C; two characters when present
    optional<std::string> state;          // ST
    optional<std::string> locality;       // L
    optional<std::string> organization;   // O
    optional<std::string> organizationalUnit;  // OU
};

// A certificate and its private key. Copies share the OpenSSL objects, which nothing
// changes after construction.
class Certificate {
public:
    Certificate(X509Handle certificate, EvpPkeyHandle privateKey);
    Certificate(X509Handle certificate, EvpPkeyHandle privateKey, std::string publicCertificatePath,
                std::string privateKeyPath);

    // A fresh 2048-bit RSA key (exponent 65537) and a version 1 certificate over the
    // subject, serial 1, valid 730 days from now, self-signed with SHA-256. A bad subject
    // throws std::invalid_argument; library failures std::runtime_error.
    static Certificate generate(Subject const& subject);

    // Reads both PEM files; std::runtime_error "Could not load certificate" or "Could not
    // load private key".
    static Certificate load(std::string const& publicCertificatePath, std::string const& privateKeyPath);

    // Writes both PEM files (the key unencrypted, readable by the owner only) and then
    // records both paths; std::runtime_error on failure, the paths unchanged.
    void store(std::string const& publicCertificatePath, std::string const& privateKeyPath);

    // directory/baseName-cert-public.pem and directory/baseName-cert-private-key.pem.
    static std::string createPublicCertificateKeyPath(std::string const& directory, std::string const& baseName);
    static std::string createPrivateKeyPath(std::string const& directory, std::string const& baseName);

    X509* getCertificate();
    X509 const* getCertificate() const;
    EVP_PKEY* getPrivateKey();
    EVP_PKEY const* getPrivateKey() const;
    // The certificate's public key, with a reference of its own.
    EvpPkeyHandle getPublicKey() const;

    std::string getPublicCertificatePath() const;
    std::string getPrivateKeyPath() const;

    // std::logic_error "Value missing" when the subject has no usable common name.
    Subject getSubject() const;
    std::string getCommonName() const;

private:
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> privateKey;
    std::string privateKeyPath;
    std::string publicCertificatePath;
};

// The certificate as PEM text.
std::string dump(X509 const* certificate);
// The certificate's public key as PEM text (SubjectPublicKeyInfo).
std::string dumpPublicKey(Certificate const& certificate);
// The private key as unencrypted PEM text (PKCS #8), as in the key file.
std::string dumpPrivateKey(Certificate const& certificate);

// A subject whose common name is "<user>-<seconds since the epoch>@<host name>".
Subject makeSubjectFromLocal();

}  // namespace quarn::import::security
