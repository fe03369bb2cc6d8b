#pragma once

// The process-wide store of network cameras' TLS certificates, pinned on first use: the first
// certificate seen for a camera's address is remembered (in memory, and in a file when the
// application has set one); a different certificate for that address later is refused until
// the address is forgotten. Certificates are named by their SHA-256 fingerprints.
//
// The file holds one camera a line: the address, a blank and the fingerprint (64 lower-case
// hex digits). Lines that are not of that form are ignored.

#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "quarn/tools/optional"

namespace quarn::live {

class KnownCameras final {
public:
    enum class Verdict {
        known,     // the camera presented the certificate pinned for its address
        added,     // the address was unknown; its certificate is now pinned
        mismatch,  // the address is pinned to another certificate
    };

    static KnownCameras& instance();

    // Reads the file's entries (a missing file is an empty one) and writes every change from now
    // on to it. A file that cannot be read leaves the store unchanged and gives the error.
    std::error_code setFile(std::string const& path);

    // Checks the fingerprint a camera at the address presented.
    Verdict check(std::string const& address, std::string const& fingerprint);

    // The fingerprint pinned for the address, if any.
    quarn::optional<std::string> pinned(std::string const& address) const;

    // Forgets the address, so that its next certificate is pinned afresh.
    void forget(std::string const& address);

    // Forgets every address and the file (the file itself stays as it is).
    void clear();

    KnownCameras() = default;
    KnownCameras(KnownCameras const&) = delete;
    KnownCameras& operator=(KnownCameras const&) = delete;

private:
    void writeFile() const;  // with mutex_ held

    mutable std::mutex mutex_;
    std::map<std::string, std::string> fingerprints_;  // guarded by mutex_
    std::string file_;                                 // guarded by mutex_; empty: memory only
};

}  // namespace quarn::live
