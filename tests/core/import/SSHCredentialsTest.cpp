/*
 * These tests check how a certificate's RSA key becomes an OpenSSH public key line and a pair of
 * key files. The number encoding is tested first, then the line built from it, then the files that
 * SSHCredentials writes and loads. The results are compared with fixed bytes and with what the
 * openssl and ssh-keygen programs make of them, so both programs must be installed. One generated
 * certificate is shared by the tests, while files go to a scratch folder of each test.
 */
#include "core/import/security/SSHCredentials.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::import::security {
namespace {

using testing::runProgram;

// Made at the first call and then reused, because generating an RSA key is slow. Tests get it as
// const and must not depend on which of them asked first.
Certificate const& certificate() {
    static Certificate const generated = [] {
        Subject subject;
        subject.commonName = "cam-1";
        return Certificate::generate(subject);
    }();
    return generated;
}

// Four characters give three bytes. EVP_DecodeBlock counts padding as zero bytes, so the length is
// right only for text without "=", which the caller checks beforehand.
std::vector<unsigned char> fromBase64(std::string const& text) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    int const length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<unsigned char const*>(text.data()),
                                       static_cast<int>(text.size()));
    EXPECT_GE(length, 0);
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

// Checks the type and the whole text of the exception. One of another type is not caught here and
// fails the test through the framework.
template <typename F>
void expectInvalidArgument(F f, std::string const& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(e.what(), text);
    }
}

TEST(SSHConvert, EncodesNumbersAsSshWireFields) {
    struct Case {
        std::vector<unsigned char> number;
        std::vector<unsigned char> field;
    };
    // A field is a four-byte length, highest byte first, and then the number. SSH numbers are
    // signed, so 0x80 with its top bit set gets a zero byte in front and the length 2, while
    // 0x7fff needs none.
    Case const cases[] = {
        {{0x01, 0x00, 0x01}, {0, 0, 0, 3, 0x01, 0x00, 0x01}},
        {{0x80}, {0, 0, 0, 2, 0x00, 0x80}},
        {{0x7f, 0xff}, {0, 0, 0, 2, 0x7f, 0xff}},
    };
    for (auto const& c : cases) {
        // Room for the worst case: four length bytes and one zero byte besides the number. The
        // filler 0xee would show up if fewer bytes were written than the function says.
        std::vector<unsigned char> out(c.number.size() + 5, 0xee);
        auto const written = SSHConvert::sshEncodeBuffer(out.data(), c.number.size(), c.number.data());
        ASSERT_EQ(written, c.field.size());
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + static_cast<long>(written)), c.field);
    }
}

TEST(SSHConvert, MakesTheOpenSshLineOfA2048BitKey) {
    auto const line = SSHConvert::convert(dumpPublicKey(certificate()), "cam-1");
    ASSERT_EQ(line.rfind("ssh-rsa ", 0), 0u);
    // The search starts behind "ssh-rsa ", which is eight characters long. Base64 has no spaces,
    // so the next one ends the key.
    auto const blobEnd = line.find(' ', 8);
    auto const base64 = line.substr(8, blobEnd - 8);
    // The type takes 4 + 7 bytes, the exponent 4 + 3 and the modulus 4 + 257, together 279. That
    // divides by three, so it gives 279 / 3 * 4 = 372 characters and no padding.
    EXPECT_EQ(base64.size(), 372u);
    EXPECT_NE(base64.back(), '=');
    EXPECT_EQ(line.substr(blobEnd), " cam-1\n");
    auto const blob = fromBase64(base64);
    ASSERT_EQ(blob.size(), 279u);
    EXPECT_EQ(std::vector<unsigned char>(blob.begin(), blob.begin() + 11),
              (std::vector<unsigned char>{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a'}));
    // The public exponent 65537 is 01 00 01 in bytes.
    EXPECT_EQ(std::vector<unsigned char>(blob.begin() + 11, blob.begin() + 18),
              (std::vector<unsigned char>{0, 0, 0, 3, 1, 0, 1}));
    // The length 0x0101 is 257: the 256 bytes of a 2048-bit modulus and the leading zero, as its
    // top bit is set.
    EXPECT_EQ(std::vector<unsigned char>(blob.begin() + 18, blob.begin() + 23),
              (std::vector<unsigned char>{0, 0, 1, 1, 0}));

    // The line ends in one newline whether or not the host text already brings its own.
    EXPECT_EQ(SSHConvert::convert(dumpPublicKey(certificate()), "cam-1\n"), line);
}

TEST(SSHConvert, RefusesBadInput) {
    {
        // The refusal has to be logged as well as thrown.
        testing::CapturedLog log;
        expectInvalidArgument([] { SSHConvert::convert("", "c"); },
                              "can't convert to ssh public key, certificate public key data is empty");
        expectInvalidArgument([] { SSHConvert::convert(dumpPublicKey(certificate()), ""); },
                              "can't convert to ssh public key, host information data is empty");
        EXPECT_TRUE(log.contains("host information data is empty"));
    }
    // A certificate is valid PEM but not a public key, so it fails at the same step as the cut-off
    // text below.
    expectInvalidArgument([] { SSHConvert::convert(dump(certificate().getCertificate()), "c"); },
                          "can't convert to ssh public key, unable to open public key");
    expectInvalidArgument([] { SSHConvert::convert("-----BEGIN PUBLIC KEY-----\nAAAA\n", "c"); },
                          "can't convert to ssh public key, unable to open public key");

    quarn::testing::ScratchDirectory folder;
    // An elliptic curve key can be opened as a public key, so the input gets as far as the check
    // of the key type.
    ASSERT_EQ(runProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                          folder / "ec.pem"})
                  .exitStatus,
              0);
    auto const ecPublic = runProgram({"openssl", "pkey", "-in", folder / "ec.pem", "-pubout"});
    ASSERT_EQ(ecPublic.exitStatus, 0);
    expectInvalidArgument([&] { SSHConvert::convert(ecPublic.output, "c"); },
                          "can't convert to ssh public key, certificate public key type was not RSA");
}

class SshKeyFiles : public ::testing::Test {
protected:
    // The two paths below are built from this folder, so it has to be declared before them.
    quarn::testing::ScratchDirectory folder;
    std::string const privatePath = SSHCredentials::createPrivateName(folder.path(), "cam");
    std::string const publicPath = SSHCredentials::createPublicName(folder.path(), "cam");
};

TEST_F(SshKeyFiles, GenerateWritesFilesThatOpenSshReads) {
    // With no umask in force, the mode 0600 found below must have been set by generate itself.
    testing::ScopedUmask const noMask(0);
    auto const made = SSHCredentials::generate(certificate(), privatePath, publicPath);
    EXPECT_EQ(made.getPrivateKeyPath(), privatePath);
    EXPECT_EQ(made.getPublicKeyPath(), publicPath);
    EXPECT_EQ(testing::readTextFile(privatePath), dumpPrivateKey(certificate()));
    EXPECT_EQ(testing::readTextFile(publicPath), made.publicData());
    struct stat status {};
    ASSERT_EQ(::stat(privatePath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Works the public key out from the private file alone, which proves that the two files belong
    // together.
    auto const derived = runProgram({"ssh-keygen", "-y", "-f", privatePath});
    ASSERT_EQ(derived.exitStatus, 0) << derived.output;
    // Drops the comment at the end of the line, since only type and key have to agree.
    auto const typeAndKey = [](std::string const& line) {
        std::istringstream fields(line);
        std::string type, key;
        fields >> type >> key;
        return type + " " + key;
    };
    EXPECT_EQ(typeAndKey(derived.output), typeAndKey(made.publicData()));

    auto const fingerprint = runProgram({"ssh-keygen", "-l", "-f", publicPath});
    EXPECT_EQ(fingerprint.exitStatus, 0) << fingerprint.output;
    // ssh-keygen prints the size, the hash, the comment and the type, so this also shows that the
    // host text arrived as the key's comment.
    EXPECT_EQ(fingerprint.output.rfind("2048 SHA256:", 0), 0u) << fingerprint.output;
    EXPECT_NE(fingerprint.output.find("cam-1 (RSA)"), std::string::npos) << fingerprint.output;

    auto const loaded = SSHCredentials::load(privatePath, publicPath);
    EXPECT_EQ(loaded.getPrivateKeyPath(), made.getPrivateKeyPath());
    EXPECT_EQ(loaded.getPublicKeyPath(), made.getPublicKeyPath());
    EXPECT_EQ(loaded.publicData(), made.publicData());
}

TEST_F(SshKeyFiles, LoadNeedsOnlyThePublicFile) {
    // The text is no real key: load hands the file's content on without parsing it, and it does
    // not look for the private file.
    testing::writeTextFile(publicPath, "ssh-rsa AAAA c\n");
    EXPECT_EQ(SSHCredentials::load(folder / "missing", publicPath).publicData(), "ssh-rsa AAAA c\n");

    testing::CapturedLog log;
    try {
        SSHCredentials::load(privatePath, folder / "missing-public");
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& e) {
        // The system's reason is kept in the code, so callers can tell a missing file from other
        // failures.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_TRUE(log.contains("Unable to read public ssh key file, file path was:" + (folder / "missing-public")));
}

// The private file is written first. If the public one then fails, the private one stays with its
// full content; if the private one fails, the public one is not begun.
TEST_F(SshKeyFiles, AFailedGenerateKeepsThePrivateKeyFileItWrote) {
    std::string const nowhere = folder / "no-such-folder/cam-ssh-public-key";
    EXPECT_THROW(SSHCredentials::generate(certificate(), privatePath, nowhere), std::system_error);
    EXPECT_EQ(testing::readTextFile(privatePath), dumpPrivateKey(certificate()));
    EXPECT_THROW(SSHCredentials::generate(certificate(), folder / "no-such-folder/key", publicPath), std::system_error);
    EXPECT_NE(::access(publicPath.c_str(), F_OK), 0);
}

// The folder is given without a slash at its end, as the builders put one in.
TEST(SshKeyPaths, Builders) {
    EXPECT_EQ(SSHCredentials::createPrivateName("/data/creds", "cam"), "/data/creds/cam-ssh-public-cert");
    EXPECT_EQ(SSHCredentials::createPublicName("/data/creds", "cam"), "/data/creds/cam-ssh-public-key");
}

}  // namespace
}  // namespace quarn::import::security
