#include "core/import/security/Certificate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include <openssl/x509.h>

#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::import::security {
namespace {

using testing::runProgram;

Subject fullSubject() {
    Subject subject;
    subject.commonName = "cam-1";
    subject.countryCode = "SE";
    subject.state = "Skane";
    subject.locality = "Lund";
    subject.organization = "Calvora";
    subject.organizationalUnit = "Test";
    return subject;
}

// One key generation for the whole suite: RSA keys take a while under the sanitizers.
Certificate const& generated() {
    static Certificate const certificate = Certificate::generate(fullSubject());
    return certificate;
}

mode_t modeOf(std::string const& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

std::time_t parseOpensslDate(std::string const& text) {
    std::tm time{};
    EXPECT_NE(::strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &time), nullptr) << text;
    return ::timegm(&time);
}

template <typename Exception, typename F>
void expectThrowWithText(F f, std::string const& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (Exception const& e) {
        EXPECT_EQ(e.what(), text);
    }
}

TEST(CertificateSubject, BadSubjectsAreRefusedBeforeAnyKeyIsMade) {
    Subject noName = fullSubject();
    noName.commonName.clear();
    expectThrowWithText<std::invalid_argument>([&] { Certificate::generate(noName); },
                                               "subject commonName must not be empty");
    for (char const* country : {"S", "SWE", ""}) {
        SCOPED_TRACE(country);
        Subject subject = fullSubject();
        subject.countryCode = country;
        expectThrowWithText<std::invalid_argument>([&] { Certificate::generate(subject); },
                                                   "subject. country code must be a valid country code eg UK");
    }
}

TEST(GeneratedCertificate, HasTheExpectedFieldsForTheOpensslTool) {
    quarn::testing::ScratchDirectory folder;
    Certificate certificate = generated();
    certificate.store(folder / "c.pem", folder / "k.pem");

    auto const text = runProgram({"openssl", "x509", "-in", folder / "c.pem", "-text", "-noout"});
    ASSERT_EQ(text.exitStatus, 0) << text.output;
    for (char const* expected :
         {"Version: 1 (0x0)", "Serial Number: 1 (0x1)", "Signature Algorithm: sha256WithRSAEncryption",
          "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
          "Issuer: C = SE, ST = Skane, L = Lund, O = Calvora, OU = Test, CN = cam-1",
          "Subject: C = SE, ST = Skane, L = Lund, O = Calvora, OU = Test, CN = cam-1"}) {
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
    }
    EXPECT_EQ(text.output.find("X509v3"), std::string::npos) << "no extensions";

    auto const dates = runProgram({"openssl", "x509", "-in", folder / "c.pem", "-noout", "-startdate", "-enddate"});
    std::istringstream lines(dates.output);
    std::string start, end;
    std::getline(lines, start);
    std::getline(lines, end);
    auto const notBefore = parseOpensslDate(start.substr(start.find('=') + 1));
    auto const notAfter = parseOpensslDate(end.substr(end.find('=') + 1));
    EXPECT_EQ(notAfter - notBefore, 63072000);
    EXPECT_LE(std::abs(notBefore - std::time(nullptr)), 600);

    auto const verified = runProgram({"openssl", "verify", "-CAfile", folder / "c.pem", folder / "c.pem"});
    EXPECT_EQ(verified.exitStatus, 0) << verified.output;

    auto const key = runProgram({"openssl", "pkey", "-in", folder / "k.pem", "-pubout"});
    ASSERT_EQ(key.exitStatus, 0) << key.output;
    EXPECT_EQ(key.output, dumpPublicKey(certificate));
    EXPECT_EQ(testing::readTextFile(folder / "k.pem"), dumpPrivateKey(certificate));
    EXPECT_EQ(testing::readTextFile(folder / "k.pem").rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
}

TEST(GeneratedCertificate, LeavesAbsentFieldsOutOfTheSubject) {
    Subject subject;
    subject.commonName = "only-a-name";
    auto const certificate = Certificate::generate(subject);
    auto const read = certificate.getSubject();
    EXPECT_EQ(read.commonName, "only-a-name");
    EXPECT_FALSE(read.countryCode || read.state || read.locality || read.organization || read.organizationalUnit);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(certificate.getCertificate())), 1);
}

TEST(GeneratedCertificate, AnEntryTheLibraryRefusesIsNotLeftOut) {
    // X.509 limits a common name to 64 characters; a certificate without its name would be
    // issued as a success and fail only when its name is read.
    Subject subject;
    subject.commonName = std::string(65, 'c');
    expectThrowWithText<std::invalid_argument>([&] { Certificate::generate(subject); },
                                               "subject. CN could not be set");
}

TEST(CertificateFiles, StoreLoadRoundTripAndFailures) {
    quarn::testing::ScratchDirectory folder;
    auto const certificatePath = Certificate::createPublicCertificateKeyPath(folder.path(), "cam");
    auto const keyPath = Certificate::createPrivateKeyPath(folder.path(), "cam");
    testing::ScopedUmask const noMask(0);
    testing::writeTextFile(keyPath, "old");
    ASSERT_EQ(::chmod(keyPath.c_str(), 0644), 0);

    Certificate certificate = generated();
    certificate.store(certificatePath, keyPath);
    EXPECT_EQ(certificate.getPublicCertificatePath(), certificatePath);
    EXPECT_EQ(certificate.getPrivateKeyPath(), keyPath);
    EXPECT_EQ(modeOf(keyPath), 0600u);  // an existing key file too

    auto const loaded = Certificate::load(certificatePath, keyPath);
    EXPECT_EQ(dump(loaded.getCertificate()), dump(certificate.getCertificate()));
    EXPECT_EQ(dumpPrivateKey(loaded), dumpPrivateKey(certificate));
    EXPECT_EQ(loaded.getPublicCertificatePath(), certificatePath);
    EXPECT_EQ(loaded.getPrivateKeyPath(), keyPath);
    EXPECT_EQ(loaded.getSubject().locality.value(), "Lund");

    expectThrowWithText<std::runtime_error>([&] { Certificate::load(folder / "missing.pem", keyPath); },
                                            "Could not load certificate");
    expectThrowWithText<std::runtime_error>([&] { Certificate::load(certificatePath, folder / "missing.pem"); },
                                            "Could not load private key");
    expectThrowWithText<std::runtime_error>([&] { Certificate::load(keyPath, keyPath); },
                                            "Could not load certificate");

    std::string const nowhere = folder / "no-such-folder/c.pem";
    expectThrowWithText<std::runtime_error>([&] { certificate.store(nowhere, folder / "k2.pem"); },
                                            "Unable to open \"" + nowhere + "\" for writing.");
    EXPECT_EQ(certificate.getPublicCertificatePath(), certificatePath);
}

TEST(CertificateFiles, PathBuilders) {
    EXPECT_EQ(Certificate::createPublicCertificateKeyPath("/data/creds", "cam"), "/data/creds/cam-cert-public.pem");
    EXPECT_EQ(Certificate::createPrivateKeyPath("/data/creds/", "cam"), "/data/creds/cam-cert-private-key.pem");
    EXPECT_EQ(Certificate::createPrivateKeyPath("", "cam"), "cam-cert-private-key.pem");
}

TEST(CertificateCopies, ShareTheOpensslObjects) {
    Certificate const copy = generated();
    EXPECT_EQ(copy.getCertificate(), generated().getCertificate());
    EXPECT_EQ(copy.getPrivateKey(), generated().getPrivateKey());
    EXPECT_EQ(copy.getCommonName(), "cam-1");
}

// A certificate whose subject holds exactly the given entries, with a throw-away key.
Certificate withSubjectEntries(void (*fill)(X509_NAME*)) {
    X509Handle x509(X509_new());
    fill(X509_get_subject_name(x509.get()));
    return Certificate(std::move(x509), EvpPkeyHandle(EVP_PKEY_dup(const_cast<EVP_PKEY*>(generated().getPrivateKey()))));
}

TEST(CertificateSubject, MissingEmptyOrUnreadableEntriesReadAsAbsent) {
    auto const noCommonName = withSubjectEntries([](X509_NAME* name) {
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("Org"), -1, -1, 0);
    });
    expectThrowWithText<std::logic_error>([&] { noCommonName.getSubject(); }, "Value missing");
    expectThrowWithText<std::logic_error>([&] { noCommonName.getCommonName(); }, "Value missing");

    // A BMPString of odd length cannot be converted to UTF-8.
    static unsigned char const broken[] = {0x00, 0x41, 0x00};
    auto const unreadable = withSubjectEntries([](X509_NAME* name) {
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("cam"), -1, -1, 0);
        X509_NAME_add_entry_by_NID(name, NID_organizationName, V_ASN1_BMPSTRING, broken, sizeof broken, -1, 0);
        X509_NAME_add_entry_by_NID(name, NID_localityName, V_ASN1_UTF8STRING, broken, 0, -1, 0);
    });
    auto const subject = unreadable.getSubject();
    EXPECT_EQ(subject.commonName, "cam");
    EXPECT_FALSE(subject.organization);
    EXPECT_FALSE(subject.locality);

    auto const unreadableName = withSubjectEntries([](X509_NAME* name) {
        X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_BMPSTRING, broken, sizeof broken, -1, 0);
    });
    expectThrowWithText<std::logic_error>([&] { unreadableName.getCommonName(); }, "Value missing");
}

TEST(LocalSubject, NamesTheUserTheTimeAndTheHost) {
    // The same clock as the subject's: time() reads a coarser clock that can lag a second behind.
    auto const now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto const before = now();
    auto const subject = makeSubjectFromLocal();
    auto const after = now();
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

    auto const& name = subject.commonName;
    std::string const hostPart = std::string("@") + host;
    ASSERT_GT(name.size(), hostPart.size());
    ASSERT_EQ(name.substr(name.size() - hostPart.size()), hostPart);
    auto const rest = name.substr(0, name.size() - hostPart.size());
    auto const dash = rest.rfind('-');
    ASSERT_NE(dash, std::string::npos);
    auto const seconds = std::stoll(rest.substr(dash + 1));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    auto const user = rest.substr(0, dash);
    EXPECT_FALSE(user.empty());
    EXPECT_EQ(user.find_first_of(" \t\r\n"), std::string::npos);
    char const* login = ::getlogin();
    EXPECT_TRUE((login != nullptr && user == login) || user == testing::currentUserName() ||
                user == "userid-" + std::to_string(::geteuid()))
        << user;
    EXPECT_FALSE(subject.countryCode || subject.organization);
}

}  // namespace
}  // namespace quarn::import::security
