#pragma once

// One real peer of a kind (FTP, SFTP or HTTP) serving the same small tree of files,
// with the addresses and credentials that reach it.

#include <memory>
#include <string>
#include <vector>

#include "core/import/Request.h"
#include "core/import/security/SSHCredentials.h"
#include "tests/core/import/support/Peers.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::import::testing {

enum class PeerKind { ftp, sftp, http };

std::string nameOf(PeerKind kind);

// The peer is this object's own, unless the environment variable CALVORA_IMPORT_PEERS names the
// folder of the peers that a CTest fixture keeps running for a group of tests
// (import_peer_host, started once per test run): then it is that shared peer, which the
// tests only read from.
//
// The tree below the peer's root:
//   hello.txt ("hello"), a#b.jpg, with space.jpg, ångström.jpg (each holding its own name),
//   big.bin (bigFileSize bytes), sub/c.jpg, and sub/loop, a symbolic link to sub itself.
// For HTTP every folder also holds ".listing", its Unix LIST text, which names sub/loop
// as a folder.
class PeerUnderTest {
public:
    static constexpr std::size_t bigFileSize = 3 * 1024 * 1024;

    explicit PeerUnderTest(PeerKind kind);
    ~PeerUnderTest();

    PeerKind kind() const { return kind_; }
    // The address of a path below the root ("" for the root folder).
    std::string url(std::string const& path) const;
    // A request for the path with the credentials that the peer accepts.
    Request request(std::string const& path) const;
    // A request for the path with credentials that the peer refuses.
    Request wronglyAuthenticated(std::string const& path) const;
    // The names of the files that hold their own name.
    static std::vector<std::string> namedFiles();
    // libcurl's code for a missing file of this kind.
    int missingFileCode() const;
    // libcurl's code for refused credentials of this kind.
    int refusedLoginCode() const;

    std::string const& root() const { return root_; }
    // The own SFTP peer (null for another kind or a shared peer).
    SftpPeer* sftp() const { return sftp_.get(); }
    security::SSHCredentials const& keys() const;

    // The line that describes the peer to the tests that share it, and the folder of the
    // shared peers' description (empty: every test starts its own peers).
    std::string sharedDescription() const;
    static std::string sharedPeersFolder();

private:
    void startOwnPeer();
    void attachTo(std::string const& folder);

    PeerKind kind_;
    quarn::testing::ScratchDirectory scratch_;
    std::string root_;
    std::string urlPrefix_;  // url("") of the peer
    std::string publicKeyPath_;
    std::string privateKeyPath_;
    std::unique_ptr<security::SSHCredentials> keys_;
    std::unique_ptr<FtpPeer> ftp_;
    std::unique_ptr<SftpPeer> sftp_;
    std::unique_ptr<HttpPeer> http_;
};

// SSH keys made by the system's own credential code, in the folder under the base name.
security::SSHCredentials makeSshKeys(std::string const& folder, std::string const& baseName);

}  // namespace quarn::import::testing
