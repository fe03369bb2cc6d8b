/*
 * These tests run CameraAuthenticator against a scratch folder and check both what it returns and
 * what it leaves on disk. Credentials go through create, hasStoredCredentials and load, which
 * share a folder and a base name; five fixed suffixes turn that base name into the files of one
 * set. The results are cross-checked with the openssl and ssh-keygen programs, so those must be on
 * the machine. Refusals are matched by exception type and message, and inputs with several faults
 * show which check comes first. The upload tests stop before any camera is needed, and the last
 * test covers the printed status names.
 */
#include "core/live/CameraAuthenticator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/live/support/Refusals.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::live {
namespace {

using quarn::import::security::Subject;
using quarn::import::testing::readTextFile;
using quarn::import::testing::runProgram;
using quarn::import::testing::writeTextFile;
using testing::expectLoggedRefusal;

// Appended to a base name, these give the complete set, so "client" becomes
// "client-cert-public.pem" and so on. Despite its name, the "-ssh-public-cert" file holds the SSH
// private key, as the key path and ssh-keygen checks below rely on.
std::string const suffixes[] = {"-cert-public.pem", "-cert-private-key.pem", "-ssh-public-cert", "-ssh-public-key",
                                "-authorization-file"};

// Sets just the common name and leaves the other subject fields at their defaults, so an empty
// argument gives the subject that create refuses.
Subject subjectNamed(std::string commonName) {
    Subject subject;
    subject.commonName = std::move(commonName);
    return subject;
}

// Directory iteration has no specified order, hence the sort. Every entry is counted,
// subdirectories included, so a stray leftover of any kind changes the size the tests compare.
std::vector<std::string> filesIn(std::string const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// An SSH public key line is a key type, the encoded key and an optional trailing comment. Dropping
// the third part lets two lines for the same key compare equal when their comments differ.
std::string firstTwoWords(std::string const& line) {
    std::istringstream words(line);
    std::string type, blob;
    words >> type >> blob;
    return type + " " + blob;
}

TEST(CameraAuthenticator, CreatesFiveFilesThatStandardToolsReadAndLoadsThemBack) {
    quarn::testing::ScratchDirectory folder;
    // The folder is passed with a trailing slash here and without one further down. Both forms
    // must lead to the same files, and the paths below are compared as text.
    auto const created = CameraAuthenticator::create(folder.path() + "/", "client", subjectNamed("phone-1"));

    std::string const base = folder / "client";
    for (auto const& suffix : suffixes) {
        EXPECT_TRUE(std::filesystem::is_regular_file(base + suffix)) << suffix;
    }
    // The loop above shows that the five expected files exist; the count shows that nothing else,
    // such as a temporary file, stays behind.
    EXPECT_EQ(filesIn(folder.path()).size(), 5u);
    EXPECT_EQ(created.authenticationFile.path, base + "-authorization-file");
    EXPECT_EQ(created.securityInfo.certificate.getPublicCertificatePath(), base + "-cert-public.pem");
    EXPECT_EQ(created.securityInfo.sshCredentials.getPrivateKeyPath(), base + "-ssh-public-cert");

    auto const subject = runProgram({"openssl", "x509", "-in", base + "-cert-public.pem", "-noout", "-subject"});
    EXPECT_EQ(subject.exitStatus, 0) << subject.output;
    EXPECT_NE(subject.output.find("CN = phone-1"), std::string::npos) << subject.output;
    auto const key = runProgram({"openssl", "pkey", "-in", base + "-cert-private-key.pem", "-noout"});
    EXPECT_EQ(key.exitStatus, 0) << key.output;
    // The SSH private key yields the public key line that was stored beside it.
    auto const sshPublic = runProgram({"ssh-keygen", "-y", "-f", base + "-ssh-public-cert"});
    EXPECT_EQ(sshPublic.exitStatus, 0) << sshPublic.output;
    EXPECT_EQ(firstTwoWords(sshPublic.output), firstTwoWords(readTextFile(base + "-ssh-public-key")));
    // Both private keys must be closed to group and others. The mask 077 picks out those six
    // permission bits: mode 0600 gives 0, while 0644 would give 044 and fail.
    for (char const* privateFile : {"-cert-private-key.pem", "-ssh-public-cert"}) {
        struct stat status {};
        // An assertion rather than an expectation, because status holds no usable mode if stat
        // fails.
        ASSERT_EQ(::stat((base + privateFile).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 077, 0u) << privateFile;
    }
    // The authorization file: the certificate's PEM text, then the SSH public key line.
    EXPECT_EQ(readTextFile(base + "-authorization-file"),
              readTextFile(base + "-cert-public.pem") + readTextFile(base + "-ssh-public-key"));

    EXPECT_TRUE(CameraAuthenticator::hasStoredCredentials(folder.path(), "client"));
    EXPECT_FALSE(CameraAuthenticator::hasStoredCredentials(folder.path(), "other"));
    // Loading must give the same paths and the same public SSH key as create returned, and the
    // common name must come back out of the stored certificate.
    auto const loaded = CameraAuthenticator::load(folder.path() + "/", "client");
    EXPECT_EQ(loaded.authenticationFile.path, created.authenticationFile.path);
    EXPECT_EQ(loaded.securityInfo.certificate.getPrivateKeyPath(), base + "-cert-private-key.pem");
    EXPECT_EQ(loaded.securityInfo.sshCredentials.publicData(), created.securityInfo.sshCredentials.publicData());
    EXPECT_EQ(loaded.securityInfo.certificate.getCommonName(), "phone-1");

    // A complete set is never replaced, even for another subject. The authorization file repeats
    // the contents of two others, so the comparison after this call would notice if just one of
    // them had been rewritten.
    expectLoggedRefusal<std::invalid_argument>(
        [&] { CameraAuthenticator::create(folder.path(), "client", subjectNamed("phone-2")); },
        "can't overwrite existing authorization credentials");
    EXPECT_EQ(readTextFile(base + "-authorization-file"),
              readTextFile(base + "-cert-public.pem") + readTextFile(base + "-ssh-public-key"));
}

// Several rows break more than one rule at once, and the expected message tells which check ran
// first. For example, the first create row has an empty path, base name and common name, and must
// be refused for the path.
TEST(CameraAuthenticator, RefusesInTheOrderOfItsChecksWithoutTouchingFiles) {
    quarn::testing::ScratchDirectory folder;
    std::string const missing = folder / "missing";
    struct Case {
        char const* name;
        bool create;  // create, else load
        std::string path;
        std::string baseName;
        std::string commonName;
        std::string refusal;
    };
    // The message create gives for an empty path. For the same input load reports a folder that
    // doesn't exist, so the two need separate rows.
    std::string const emptyPath = "can't store / read a files from a empty credentialPath path";
    Case const cases[] = {
        {"load: missing folder first", false, missing, "", "", "Credential path doesn't exists"},
        {"load: empty path", false, "", "x", "", "Credential path doesn't exists"},
        {"load: empty base name", false, folder.path(), "", "", "Empty fileBaseName"},
        {"load: nothing stored", false, folder.path(), "x", "", "unable to find credentials from" + folder.path()},
        {"create: empty path first", true, "", "", "", emptyPath},
        {"create: empty base name", true, folder.path(), "", "", "Empty fileBaseName"},
        {"create: empty common name", true, folder.path(), "x", "", "Subject commonName is not allowed to be empty"},
        {"create: missing folder", true, missing, "x", "cn", "Credential path doesn't exists"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expectLoggedRefusal<std::invalid_argument>(
            [&] {
                if (c.create) {
                    CameraAuthenticator::create(c.path, c.baseName, subjectNamed(c.commonName));
                } else {
                    CameraAuthenticator::load(c.path, c.baseName);
                }
            },
            c.refusal);
    }

    // A base name must name a file in the folder.
    std::string const badNames[] = {"../escape",  "sub/name", "/absolute", "back\\slash", std::string("nul\0byte", 8),
                                    "line\nbreak", "tab\tname", "esc\x1b", "del\x7f",    ".."};
    for (auto const& name : badNames) {
        SCOPED_TRACE(name);
        expectLoggedRefusal<std::invalid_argument>(
            [&] { CameraAuthenticator::create(folder.path(), name, subjectNamed("cn")); }, "Invalid fileBaseName");
        expectLoggedRefusal<std::invalid_argument>([&] { CameraAuthenticator::load(folder.path(), name); },
                                                   "Invalid fileBaseName");
    }
    // The checks before the name still come first.
    expectLoggedRefusal<std::invalid_argument>(
        [&] { CameraAuthenticator::create("", "../escape", subjectNamed("cn")); }, emptyPath);
    expectLoggedRefusal<std::invalid_argument>([&] { CameraAuthenticator::load(missing, "../escape"); },
                                               "Credential path doesn't exists");
    // None of the refused calls may have written anything, either in the folder or, for
    // "../escape", in its parent.
    EXPECT_TRUE(filesIn(folder.path()).empty());
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(folder.path()).parent_path() / "escape-cert-public.pem"));
}

// "." is a plain name: the suffixes after it name files inside the folder.
TEST(CameraAuthenticator, TakesDotAsABaseName) {
    quarn::testing::ScratchDirectory folder;
    CameraAuthenticator::create(folder.path(), ".", subjectNamed("cn"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".-cert-public.pem"));
    EXPECT_EQ(filesIn(folder.path()).size(), 5u);
    EXPECT_TRUE(CameraAuthenticator::hasStoredCredentials(folder.path(), "."));
}

// Two of the five files don't count as stored credentials: load refuses them, and create may write
// over them. The log capture starts after the expected refusal, so it sees just the output of
// create.
TEST(CameraAuthenticator, OverwritesAnIncompleteSetWithoutAWarning) {
    quarn::testing::ScratchDirectory folder;
    writeTextFile(folder / "cam-cert-public.pem", "stale certificate");
    writeTextFile(folder / "cam-cert-private-key.pem", "stale key");
    EXPECT_FALSE(CameraAuthenticator::hasStoredCredentials(folder.path(), "cam"));
    expectLoggedRefusal<std::invalid_argument>([&] { CameraAuthenticator::load(folder.path(), "cam"); },
                                               "unable to find credentials from" + folder.path());

    quarn::import::testing::CapturedLog log;
    CameraAuthenticator::create(folder.path(), "cam", subjectNamed("phone"));
    EXPECT_FALSE(log.contains("[warning]"));
    EXPECT_TRUE(CameraAuthenticator::hasStoredCredentials(folder.path(), "cam"));
    // The stale text held no PEM header, so finding one proves that the old file was replaced.
    EXPECT_NE(readTextFile(folder / "cam-cert-public.pem").find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST(CameraAuthenticator, ReportsAnAuthorizationFileThatCannotBeWritten) {
    quarn::testing::ScratchDirectory folder;
    // A directory with the name of the authorization file makes opening that file for writing
    // fail, whatever rights the test runs with. The other four names are free, so create gets past
    // its overwrite check and fails at this step.
    std::filesystem::create_directory(folder / "cam-authorization-file");
    quarn::import::testing::CapturedLog log;
    try {
        CameraAuthenticator::create(folder.path(), "cam", subjectNamed("phone"));
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& e) {
        // An error_code converts to true when it holds an error, so the exception must carry the
        // cause and not just a text.
        EXPECT_TRUE(e.code());
    }
    EXPECT_TRUE(
        log.contains("[error] [static quarn::import::security::LoadedCredentials "
                     "quarn::live::CameraAuthenticator::create(const std::string &, const std::string &, const "
                     "quarn::import::security::Subject &)]: can't store authorization file, error message: "));
}

TEST(CameraAuthenticator, ChecksTimeOutAndIdentityBeforeReadingTheFile) {
    quarn::testing::ScratchDirectory folder;
    // The file is absent on purpose. An upload that gets past the argument checks reports it
    // missing in its result, while a failed check throws, which tells the two outcomes apart.
    quarn::import::security::AuthenticationFile const missingFile{folder / "absent-authorization-file"};
    Identity const camera = Identity::fromIpAddress("127.0.0.1");

    expectLoggedRefusal<std::invalid_argument>(
        [&] { CameraAuthenticator::upload(camera, missingFile, std::chrono::milliseconds(9999)); },
        "Invalid timeout for authentication, minimum is 10 second");
    // At 10 s the upload goes on and finds no file.
    auto const proceeded = CameraAuthenticator::upload(camera, missingFile, std::chrono::milliseconds(10000));
    EXPECT_EQ(proceeded.error(), std::errc::no_such_file_or_directory);

    // Two ways to lack a usable address: no IP settings at all, and settings marked as not valid.
    // The copies start from a complete identity, so nothing else is wrong with them.
    Identity withoutSettings = camera;
    withoutSettings.ipSettings.reset();
    Identity notValid = camera;
    notValid.ipSettings->isValid = false;
    for (auto const& identity : {withoutSettings, notValid}) {
        expectLoggedRefusal<std::invalid_argument>(
            [&] { CameraAuthenticator::upload(identity, missingFile, std::chrono::seconds(20)); },
            "Provided Identity information is invalid, missing IP information:" + to_string(identity));
    }
}

TEST(AuthenticationStatus, PrintsItsNames) {
    auto text = [](AuthenticationStatus status) {
        std::ostringstream os;
        os << status;
        return os.str();
    };
    EXPECT_EQ(text(AuthenticationStatus::pending), "AuthenticationStatus::pending");
    EXPECT_EQ(text(AuthenticationStatus::approved), "AuthenticationStatus::approved");
    EXPECT_EQ(text(AuthenticationStatus::unknown), "AuthenticationStatus::unknown");
    // The value 3 matches none of the named states and must print a fallback text instead of
    // nothing.
    EXPECT_EQ(text(static_cast<AuthenticationStatus>(3)), "Invalid AuthenticationStatus");
}

}  // namespace
}  // namespace quarn::live
