#include "core/import/security/Certificate.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "core/import/detail/Log.h"
#include "core/import/security/PrivateFile.h"
#include "core/utilities/Paths.h"

namespace quarn::import::security {

namespace {

constexpr int keyBits = 2048;
constexpr unsigned long publicExponent = 65537;
constexpr long validitySeconds = 63072000;  // 730 days

struct EvpPkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
using BignumHandle = std::unique_ptr<BIGNUM, BignumDeleter>;
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

[[noreturn]] void fail(char const* text) { throw std::runtime_error(text); }

// The key is made through the library's key-generation context: the RSA object calls
// (RSA_new, RSA_generate_key_ex, EVP_PKEY_assign) are deprecated in the OpenSSL 3 this is
// built against. The key is the same (2048 bits, exponent 65537); as the context holds the
// key from the start, no assignment step can fail, and the context and its set-up take the
// texts of the key object and the RSA structure.
EvpPkeyHandle generateRsaKey() {
    std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!context) {
        fail("Unable to create EVP_PKEY structure.");
    }
    BignumHandle exponent(BN_new());
    if (!exponent || BN_set_word(exponent.get(), publicExponent) != 1) {
        fail("Unable to setup BIGNUM structure.");
    }
    if (EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), keyBits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0) {
        fail("Unable to create RSA structure.");
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(context.get(), &key) <= 0) {
        fail("Unable to generate RSA key.");
    }
    return EvpPkeyHandle(key);
}

// A refused entry (a common name over 64 characters, say) throws: the library would
// otherwise leave it out, and the certificate would be issued without it as a success.
void addNameEntry(X509_NAME* name, char const* field, optional<std::string> const& text) {
    if (!text) {
        return;
    }
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<unsigned char const*>(text->c_str()),
                                   -1, -1, 0) != 1) {
        throw std::invalid_argument(fmt::format("subject. {} could not be set", field));
    }
}

// The text of the first entry of that kind; empty when there is none, it is empty, or
// it cannot be converted to UTF-8.
optional<std::string> nidToString(X509_NAME const* name, int nid) {
    int const index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return {};
    }
    X509_NAME_ENTRY const* entry = X509_NAME_get_entry(name, index);
    if (entry == nullptr) {
        return {};
    }
    unsigned char* utf8 = nullptr;
    int const length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length <= 0) {
        OPENSSL_free(utf8);
        return {};
    }
    std::string text(reinterpret_cast<char const*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// The whole content of a memory BIO that write filled; the failure text otherwise.
template <typename Write>
std::string writeToMemory(Write write, char const* failure) {
    BioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        fail(failure);
    }
    char* data = nullptr;
    long const length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string quotedOpenFailure(std::string const& path) { return "Unable to open \"" + path + "\" for writing."; }

std::string localUserName() {
    if (char const* login = ::getlogin(); login != nullptr && *login != '\0') {
        return login;
    }
    char buffer[256] = {};
    if (::getlogin_r(buffer, sizeof buffer) == 0 && buffer[0] != '\0') {
        return buffer;
    }
    // No login name (a service or a container): the account of the effective user, read
    // from the account database rather than by running "whoami" or "id -u" through a shell
    // and the PATH (a program of that name earlier in the PATH would choose the name). The
    // database always yields a name or at least the numeric id, so this never fails.
    passwd entry{};
    passwd* found = nullptr;
    std::string storage(16384, '\0');
    if (::getpwuid_r(::geteuid(), &entry, storage.data(), storage.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != '\0') {
        return found->pw_name;
    }
    return "userid-" + std::to_string(::geteuid());
}

}  // namespace

void X509Deleter::operator()(X509* certificate) const noexcept { X509_free(certificate); }
void EvpPkeyDeleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
void BignumDeleter::operator()(BIGNUM* number) const noexcept { BN_free(number); }
void BioDeleter::operator()(BIO* bio) const noexcept { BIO_free(bio); }
void RsaDeleter::operator()(RSA* rsa) const noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    RSA_free(rsa);
#pragma GCC diagnostic pop
}

Certificate::Certificate(X509Handle x509, EvpPkeyHandle key) : Certificate(std::move(x509), std::move(key), {}, {}) {}

Certificate::Certificate(X509Handle x509, EvpPkeyHandle key, std::string certificatePath, std::string keyPath)
    : certificate(std::move(x509)),
      privateKey(std::move(key)),
      privateKeyPath(std::move(keyPath)),
      publicCertificatePath(std::move(certificatePath)) {}

Certificate Certificate::generate(Subject const& subject) {
    if (subject.commonName.empty()) {
        throw std::invalid_argument("subject commonName must not be empty");
    }
    if (subject.countryCode && subject.countryCode->size() != 2) {
        throw std::invalid_argument("subject. country code must be a valid country code eg UK");
    }
    auto key = generateRsaKey();
    X509Handle made(X509_new());
    if (!made) {
        fail("Unable to create X509 structure.");
    }
    X509* const x509 = made.get();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), validitySeconds);
    X509_set_pubkey(x509, key.get());
    X509_NAME* const name = X509_get_subject_name(x509);
    addNameEntry(name, "C", subject.countryCode);
    addNameEntry(name, "ST", subject.state);
    addNameEntry(name, "L", subject.locality);
    addNameEntry(name, "O", subject.organization);
    addNameEntry(name, "OU", subject.organizationalUnit);
    addNameEntry(name, "CN", subject.commonName);
    if (X509_set_issuer_name(x509, name) != 1 || X509_sign(x509, key.get(), EVP_sha256()) <= 0) {
        fail("Error signing certificate.");
    }
    return Certificate(std::move(made), std::move(key));
}

Certificate Certificate::load(std::string const& certificatePath, std::string const& keyPath) {
    X509Handle x509;
    if (BioHandle file(BIO_new_file(certificatePath.c_str(), "r")); file) {
        x509.reset(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    }
    if (!x509) {
        fail("Could not load certificate");
    }
    EvpPkeyHandle key;
    if (BioHandle file(BIO_new_file(keyPath.c_str(), "r")); file) {
        key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    }
    if (!key) {
        fail("Could not load private key");
    }
    return Certificate(std::move(x509), std::move(key), certificatePath, keyPath);
}

void Certificate::store(std::string const& certificatePath, std::string const& keyPath) {
    {
        BioHandle file(BIO_new_file(certificatePath.c_str(), "w"));
        if (!file) {
            throw std::runtime_error(quotedOpenFailure(certificatePath));
        }
        // The flush is checked too: bytes still buffered when the disk is full would
        // otherwise be lost while the store reports success.
        if (PEM_write_bio_X509(file.get(), certificate.get()) != 1 || BIO_flush(file.get()) != 1) {
            fail("Unable to write certificate to disk.");
        }
    }
    // The key is made into text before its file is opened, so a key that cannot be written
    // leaves a key file already there as it was instead of truncating it. The file is the
    // owner's alone (writePrivateFile): the key in it is not encrypted.
    auto const outcome = writePrivateFile(keyPath, dumpPrivateKey(*this));
    if (!outcome.opened) {
        throw std::runtime_error(quotedOpenFailure(keyPath));
    }
    if (outcome.error) {
        fail("Unable to write private key to disk.");
    }
    publicCertificatePath = certificatePath;
    privateKeyPath = keyPath;
}

std::string Certificate::createPublicCertificateKeyPath(std::string const& directory, std::string const& baseName) {
    return filesystem::join(filesystem::PathFormat::slash, directory, baseName + "-cert-public.pem");
}

std::string Certificate::createPrivateKeyPath(std::string const& directory, std::string const& baseName) {
    return filesystem::join(filesystem::PathFormat::slash, directory, baseName + "-cert-private-key.pem");
}

X509* Certificate::getCertificate() { return certificate.get(); }
X509 const* Certificate::getCertificate() const { return certificate.get(); }
EVP_PKEY* Certificate::getPrivateKey() { return privateKey.get(); }
EVP_PKEY const* Certificate::getPrivateKey() const { return privateKey.get(); }

EvpPkeyHandle Certificate::getPublicKey() const { return EvpPkeyHandle(X509_get_pubkey(certificate.get())); }

std::string Certificate::getPublicCertificatePath() const { return publicCertificatePath; }
std::string Certificate::getPrivateKeyPath() const { return privateKeyPath; }

Subject Certificate::getSubject() const {
    X509_NAME const* name = X509_get_subject_name(certificate.get());
    if (name == nullptr) {
        return {};
    }
    Subject subject;
    subject.commonName = nidToString(name, NID_commonName).value();
    subject.state = nidToString(name, NID_stateOrProvinceName);
    subject.organizationalUnit = nidToString(name, NID_organizationalUnitName);
    subject.organization = nidToString(name, NID_organizationName);
    subject.locality = nidToString(name, NID_localityName);
    subject.countryCode = nidToString(name, NID_countryName);
    return subject;
}

std::string Certificate::getCommonName() const {
    X509_NAME const* name = X509_get_subject_name(certificate.get());
    if (name == nullptr) {
        detail::logAndThrow<std::runtime_error>(
            "Unable to get common name from certificate, no X509 name structure found");
    }
    return nidToString(name, NID_commonName).value();
}

std::string dump(X509 const* certificate) {
    return writeToMemory([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); },
                         "Unable to write certificate to memory buffer.");
}

std::string dumpPublicKey(Certificate const& certificate) {
    auto const key = certificate.getPublicKey();
    return writeToMemory([&](BIO* bio) { return key ? PEM_write_bio_PUBKEY(bio, key.get()) : 0; },
                         "Unable to write certificate to memory buffer.");
}

std::string dumpPrivateKey(Certificate const& certificate) {
    return writeToMemory(
        [&](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, certificate.getPrivateKey(), nullptr, nullptr, 0, nullptr, nullptr);
        },
        "Unable to write private key to memory buffer.");
}

Subject makeSubjectFromLocal() {
    auto const seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string const user = localUserName();
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        throw std::runtime_error("Could not get host name");
    }
    Subject subject;
    subject.commonName = fmt::format("{}-{}@{}", user, seconds, host);
    return subject;
}

}  // namespace quarn::import::security
