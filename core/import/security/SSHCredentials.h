#pragma once

// The SSH key pair of a network camera's SFTP login, made from the client certificate
// (the same RSA key serves both), its two files, and the OpenSSH public key line.

#include <cstddef>
#include <string>

#include "core/import/security/Certificate.h"

namespace quarn::import::security {

using PrivateSSHKeyFilePath = std::string;
using PublicSSHKeyFilePath = std::string;

class SSHConvert {
public:
    // Writes one length-prefixed number field of the SSH wire form (RFC 4253): the
    // big-endian length word, a zero byte when the number's first byte has its top bit
    // set, then the bytes. Returns the bytes written (length + 4, or length + 5).
    static std::size_t sshEncodeBuffer(unsigned char* destination, std::size_t length, unsigned char const* source);

    // The OpenSSH public key line "ssh-rsa <base64 blob> <comment>\n" of an RSA public key
    // in PEM form; std::invalid_argument with a text that begins "can't convert to ssh
    // public key" for bad input.
    static std::string convert(std::string publicKeyPem, std::string comment);
};

class SSHCredentials {
public:
    SSHCredentials(std::string privateKeyPath, std::string publicKeyPath, std::string publicData);

    // Reads the public key file; the private key file is neither opened nor tested. A
    // failed read is logged and thrown as std::system_error.
    static SSHCredentials load(PrivateSSHKeyFilePath const& privateKeyPath, PublicSSHKeyFilePath const& publicKeyPath);

    // Writes the private key (unencrypted PEM, readable by the owner only) and the public
    // key line. A failed write throws std::system_error; the conversion's and the
    // certificate's exceptions pass through. Nothing is undone: a private key file written
    // before a later failure stays.
    static SSHCredentials generate(Certificate const& certificate, PrivateSSHKeyFilePath const& privateKeyPath,
                                   PublicSSHKeyFilePath const& publicKeyPath);

    std::string getPrivateKeyPath() const;
    std::string getPublicKeyPath() const;
    std::string publicData() const;

    // directory/baseName-ssh-public-cert (the private key: files on disk rely on that
    // name) and directory/baseName-ssh-public-key.
    static std::string createPrivateName(std::string const& directory, std::string const& baseName);
    static std::string createPublicName(std::string const& directory, std::string const& baseName);

private:
    std::string privateKeyPath_;
    std::string publicKeyPath_;
    std::string publicData_;
};

// The credentials a connection to a network camera carries.
struct SecurityInfo {
    Certificate certificate;
    SSHCredentials sshCredentials;
};

// No client credentials: the other alternative of a connection's security choice.
struct DefaultSecurity {};

}  // namespace quarn::import::security
