#include "tests/core/import/support/PeerUnderTest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/import/SshKnownHosts.h"
#include "core/import/security/Certificate.h"

namespace quarn::import::testing {

namespace {

std::string const listingLines =
    "-rw-r--r-- 1 user group 5 Jan 5 2019 hello.txt\r\n"
    "-rw-r--r-- 1 user group 7 Jan 5 2019 a#b.jpg\r\n"
    "-rw-r--r-- 1 user group 14 Jan 5 2019 with space.jpg\r\n"
    "-rw-r--r-- 1 user group 14 Jan 5 2019 \xc3\xa5ngstr\xc3\xb6m.jpg\r\n"
    "-rw-r--r-- 1 user group 3145728 Jan 5 2019 big.bin\r\n"
    "drwxr-xr-x 3 user group 4096 Jan 5 2019 sub\r\n";
std::string const subListingLines =
    "-rw-r--r-- 1 user group 5 Jan 5 2019 c.jpg\r\n"
    "drwxr-xr-x 3 user group 4096 Jan 5 2019 loop\r\n";

}  // namespace

std::string nameOf(PeerKind kind) {
    switch (kind) {
        case PeerKind::ftp: return "ftp";
        case PeerKind::sftp: return "sftp";
        case PeerKind::http: return "http";
    }
    return "?";
}

security::SSHCredentials makeSshKeys(std::string const& folder, std::string const& baseName) {
    security::Subject subject;
    subject.commonName = "calvora-test";
    auto const certificate = security::Certificate::generate(subject);
    return security::SSHCredentials::generate(certificate,
                                              security::SSHCredentials::createPrivateName(folder, baseName),
                                              security::SSHCredentials::createPublicName(folder, baseName));
}

PeerUnderTest::PeerUnderTest(PeerKind kind) : kind_(kind), root_(scratch_ / "root") {
    if (std::string const folder = sharedPeersFolder(); !folder.empty()) {
        attachTo(folder);
    } else {
        startOwnPeer();
    }
}

void PeerUnderTest::startOwnPeer() {
    if (::mkdir(root_.c_str(), 0755) != 0 || ::mkdir((root_ + "/sub").c_str(), 0755) != 0 ||
        ::symlink(".", (root_ + "/sub/loop").c_str()) != 0) {
        throw std::runtime_error("cannot make the peer's tree");
    }
    writeTextFile(root_ + "/hello.txt", "hello");
    for (auto const& name : namedFiles()) {
        writeTextFile(root_ + "/" + name, name);
    }
    writeTextFile(root_ + "/big.bin", std::string(bigFileSize, 'b'));
    writeTextFile(root_ + "/sub/c.jpg", "c.jpg");
    switch (kind_) {
        case PeerKind::ftp:
            ftp_ = std::make_unique<FtpPeer>(root_);
            urlPrefix_ = ftp_->url("");
            break;
        case PeerKind::sftp:
            // Each peer has a new host key; this process has not met it before.
            SshKnownHosts::instance().clear();
            keys_ = std::make_unique<security::SSHCredentials>(makeSshKeys(scratch_.path(), "client"));
            publicKeyPath_ = keys_->getPublicKeyPath();
            privateKeyPath_ = keys_->getPrivateKeyPath();
            sftp_ = std::make_unique<SftpPeer>(keys_->publicData());
            urlPrefix_ = sftp_->url(root_ + "/");
            break;
        case PeerKind::http:
            writeTextFile(root_ + "/.listing", listingLines);
            writeTextFile(root_ + "/sub/.listing", subListingLines);
            http_ = std::make_unique<HttpPeer>(root_);
            urlPrefix_ = http_->url("");
            break;
    }
}

// The fixture's description holds one line per kind: name, url(""), root, and for SFTP the
// public and private key files of the login ("-" for none).
void PeerUnderTest::attachTo(std::string const& folder) {
    std::ifstream description(folder + "/peers.txt");
    for (std::string line; std::getline(description, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != nameOf(kind_)) {
            continue;
        }
        fields >> urlPrefix_ >> root_ >> publicKeyPath_ >> privateKeyPath_;
        if (!fields) {
            break;
        }
        if (kind_ == PeerKind::sftp) {
            SshKnownHosts::instance().clear();
        }
        return;
    }
    throw std::runtime_error("no shared " + nameOf(kind_) + " peer is described in " + folder +
                             " (is the CTest fixture's import_peer_host running?)");
}

std::string PeerUnderTest::sharedDescription() const {
    auto const orDash = [](std::string const& text) { return text.empty() ? std::string("-") : text; };
    return nameOf(kind_) + " " + urlPrefix_ + " " + root_ + " " + orDash(publicKeyPath_) + " " +
           orDash(privateKeyPath_);
}

std::string PeerUnderTest::sharedPeersFolder() {
    char const* folder = std::getenv("CALVORA_IMPORT_PEERS");
    return folder != nullptr ? folder : "";
}

PeerUnderTest::~PeerUnderTest() = default;

std::vector<std::string> PeerUnderTest::namedFiles() {
    return {"a#b.jpg", "with space.jpg", "\xc3\xa5ngstr\xc3\xb6m.jpg"};
}

std::string PeerUnderTest::url(std::string const& path) const { return urlPrefix_ + path; }

Request PeerUnderTest::request(std::string const& path) const {
    Request request;
    request.url = url(path);
    if (kind_ == PeerKind::sftp) {
        request.credentials = SshCredentials{currentUserName(), publicKeyPath_, privateKeyPath_};
    }
    return request;
}

Request PeerUnderTest::wronglyAuthenticated(std::string const& path) const {
    Request request;
    request.url = url(kind_ == PeerKind::http ? "private/" + path : path);
    request.credentials = PlainCredentials{kind_ == PeerKind::sftp ? currentUserName() : "bob", "wrong-password"};
    return request;
}

int PeerUnderTest::missingFileCode() const { return kind_ == PeerKind::http ? 22 : 78; }

int PeerUnderTest::refusedLoginCode() const { return kind_ == PeerKind::http ? 22 : 67; }

security::SSHCredentials const& PeerUnderTest::keys() const {
    if (!keys_) {
        throw std::logic_error("only the SFTP peer has keys");
    }
    return *keys_;
}

}  // namespace quarn::import::testing
