#pragma once

// The process-wide store of SSH host keys that every SFTP transfer is checked against,
// in the manner of OpenSSH's "accept-new": a host seen for the first time is accepted
// and remembered (in memory, and in the known-hosts file when the application has set
// one); a host that presents a key other than the remembered one is refused, so that a
// machine answering at a known camera's address cannot take the login and the files (without
// any check, SFTP would log in wherever the address leads).
//
// Hosts are named as OpenSSH names them: "host" on port 22, "[host]:port" otherwise.
// The file uses OpenSSH's known_hosts format (plain or hashed host names, "@revoked"
// lines); existing files from ssh-keyscan or ~/.ssh/known_hosts work.

#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace quarn::import {

class SshKnownHosts final {
public:
    enum class Verdict {
        known,     // the host presented a key that the store holds for it
        added,     // the host was unknown; its key is now remembered
        mismatch,  // the host is known with other keys, or the key is revoked
    };

    static SshKnownHosts& instance();

    // Reads the entries of the file (a missing file is an empty one) and appends every
    // host accepted from now on to it. An unreadable file leaves the store unchanged.
    std::error_code setFile(std::string const& path);

    // Checks the key blob (the SSH wire form) that the host presents on the port.
    Verdict check(std::string const& host, long port, std::string const& keyBlob);

    // Forgets every remembered key and the file (the file itself stays as it is).
    void clear();

    struct Entry {
        std::string hosts;  // comma-separated patterns, or one "|1|salt|hash" hashed name
        std::string keyType;
        std::string keyBase64;
        bool revoked = false;
    };

    SshKnownHosts() = default;
    SshKnownHosts(SshKnownHosts const&) = delete;
    SshKnownHosts& operator=(SshKnownHosts const&) = delete;

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
    std::string file_;            // guarded by mutex_; empty: memory only
};

}  // namespace quarn::import
