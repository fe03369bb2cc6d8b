/*
 * Turns an RSA client certificate into the two key files of an SSH login. Generating writes the
 * private key first, then has OpenSSL parse the public key's PEM text, packs its exponent and
 * modulus as length-prefixed fields and writes the Base64 form of that blob as one line ending in
 * the certificate's common name. Loading takes the public line from disk as it stands, without
 * parsing it. Either way the object holds the two paths and the public line, not the private key.
 */
#include "core/import/security/SSHCredentials.h"

#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/import/detail/Log.h"
#include "core/import/security/PrivateFile.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/Paths.h"

namespace quarn::import::security {

namespace {

using BignumHandle = std::unique_ptr<BIGNUM, BignumDeleter>;
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

char const* const sshKeyType = "ssh-rsa";

[[noreturn]] void refuse(char const* reason) {
    throw std::invalid_argument(std::string("can't convert to ssh public key, ") + reason);
}

// The number as big-endian bytes of minimal length.
std::vector<unsigned char> bytesOf(EVP_PKEY const* key, char const* parameter) {
    // A null pointer makes OpenSSL allocate the number, which then belongs to the caller; the
    // handle below frees it even if the vector's allocation throws.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &raw) != 1) {
        refuse("can't read RSA data");
    }
    BignumHandle number(raw);
    // Rounds the bits up to whole bytes: 65537 has 17 bits, so (17 + 7) / 8 gives 3 bytes, 01 00
    // 01.
    std::vector<unsigned char> bytes(static_cast<std::size_t>((BN_num_bits(number.get()) + 7) / 8));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

std::string toBase64(std::vector<unsigned char> const& bytes) {
    // Each started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
    // terminating zero, hence the extra byte that the resize drops: 279 bytes give 4 * 93 + 1 =
    // 373, cut to 372.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int const length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::size_t SSHConvert::sshEncodeBuffer(unsigned char* destination, std::size_t length, unsigned char const* source) {
    // SSH reads these numbers as signed, so a set top bit would turn a positive one negative. A
    // 256-byte modulus starting with 0xC1 gets a zero in front and the length word 257, while the
    // exponent 01 00 01 keeps length 3. The destination must have room for the longer form.
    bool const padded = length > 0 && (source[0] & 0x80) != 0;
    std::size_t const fieldLength = length + (padded ? 1 : 0);
    destination[0] = static_cast<unsigned char>(fieldLength >> 24);
    destination[1] = static_cast<unsigned char>(fieldLength >> 16);
    destination[2] = static_cast<unsigned char>(fieldLength >> 8);
    destination[3] = static_cast<unsigned char>(fieldLength);
    std::size_t offset = 4;
    if (padded) {
        destination[offset++] = 0;
    }
    if (length > 0) {
        std::memcpy(destination + offset, source, length);
    }
    return offset + length;
}

std::string SSHConvert::convert(std::string publicKeyPem, std::string comment) {
    if (publicKeyPem.empty()) {
        detail::logAndThrow<std::invalid_argument>(
            "can't convert to ssh public key, certificate public key data is empty");
    }
    if (comment.empty()) {
        detail::logAndThrow<std::invalid_argument>("can't convert to ssh public key, host information data is empty");
    }
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    // Done after the empty check, since the added space would make any comment non-empty. The
    // comment "cam" becomes " cam" plus a newline, ready to follow the blob.
    comment.insert(comment.begin(), ' ');
    if (comment.back() != '\n') {
        comment += '\n';
    }

    // The memory BIO reads publicKeyPem in place without copying, so the string must stay alive
    // and unchanged until the key is parsed.
    BioHandle input(BIO_new_mem_buf(publicKeyPem.c_str(), -1));
    EvpPkeyHandle key(input ? PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        refuse("unable to open public key");
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        refuse("certificate public key type was not RSA");
    }
    auto const exponent = bytesOf(key.get(), OSSL_PKEY_PARAM_RSA_E);
    auto const modulus = bytesOf(key.get(), OSSL_PKEY_PARAM_RSA_N);

    // Sized for the worst case of 5 extra bytes per number, then trimmed to what was written. A
    // 2048-bit key with exponent 65537 reserves 4 + 7 + 5 + 3 + 5 + 256 = 280 bytes and fills 279,
    // as only the modulus needs the zero byte. The order of type, exponent and modulus is fixed by
    // the ssh-rsa format.
    std::vector<unsigned char> blob(4 + std::strlen(sshKeyType) + 5 + exponent.size() + 5 + modulus.size());
    std::size_t size = sshEncodeBuffer(blob.data(), std::strlen(sshKeyType),
                                       reinterpret_cast<unsigned char const*>(sshKeyType));
    size += sshEncodeBuffer(blob.data() + size, exponent.size(), exponent.data());
    size += sshEncodeBuffer(blob.data() + size, modulus.size(), modulus.data());
    blob.resize(size);

    return std::string(sshKeyType) + " " + toBase64(blob) + comment;
}

SSHCredentials::SSHCredentials(std::string privateKeyPath, std::string publicKeyPath, std::string publicData)
    : privateKeyPath_(std::move(privateKeyPath)),
      publicKeyPath_(std::move(publicKeyPath)),
      publicData_(std::move(publicData)) {}

SSHCredentials SSHCredentials::load(PrivateSSHKeyFilePath const& privateKeyPath,
                                    PublicSSHKeyFilePath const& publicKeyPath) {
    auto text = filesystem::readFileString(publicKeyPath);
    if (auto ec = text.error()) {
        detail::logError(detail::signedText(
            "static quarn::import::security::SSHCredentials quarn::import::security::SSHCredentials::load(const "
            "quarn::import::security::PrivateSSHKeyFilePath &, const quarn::import::security::PublicSSHKeyFilePath &)",
            fmt::format("Unable to read public ssh key file, file path was:{} error msg:{}", publicKeyPath,
                        ec.message())));
        throw std::system_error(ec);
    }
    return SSHCredentials(privateKeyPath, publicKeyPath, std::move(text).value());
}

SSHCredentials SSHCredentials::generate(Certificate const& certificate, PrivateSSHKeyFilePath const& privateKeyPath,
                                        PublicSSHKeyFilePath const& publicKeyPath) {
    // The key file is the owner's alone (writePrivateFile): the key in it is not encrypted.
    auto const privateOutcome = writePrivateFile(privateKeyPath, dumpPrivateKey(certificate));
    // The error is also set when the file could not be opened, so the opened flag needs no
    // separate test.
    if (privateOutcome.error) {
        throw std::system_error(privateOutcome.error);
    }
    // Conversion throws for a key that is not RSA or an empty common name, so the public key file
    // is touched only once a complete line exists.
    std::string line = SSHConvert::convert(dumpPublicKey(certificate), certificate.getCommonName());
    if (auto ec = filesystem::writeFile(
            publicKeyPath,
            span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(line.data()), line.size()))) {
        throw std::system_error(ec);
    }
    return SSHCredentials(privateKeyPath, publicKeyPath, std::move(line));
}

std::string SSHCredentials::getPrivateKeyPath() const { return privateKeyPath_; }
std::string SSHCredentials::getPublicKeyPath() const { return publicKeyPath_; }
std::string SSHCredentials::publicData() const { return publicData_; }

std::string SSHCredentials::createPrivateName(std::string const& directory, std::string const& baseName) {
    return filesystem::join(filesystem::PathFormat::slash, directory, baseName + "-ssh-public-cert");
}

std::string SSHCredentials::createPublicName(std::string const& directory, std::string const& baseName) {
    return filesystem::join(filesystem::PathFormat::slash, directory, baseName + "-ssh-public-key");
}

}  // namespace quarn::import::security
