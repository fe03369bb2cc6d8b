#pragma once

// The client credentials of network cameras, kept as five files in a folder the application
// chooses, under one base name B:
//   B-cert-public.pem        the client certificate (PEM)
//   B-cert-private-key.pem   its private key (PEM, readable by the owner only)
//   B-ssh-public-cert        the SSH private key (readable by the owner only)
//   B-ssh-public-key         the SSH public key line
//   B-authorization-file     the certificate's PEM text followed by the SSH public key line
// The authenticator tells whether a complete set exists, creates a set (never over a complete
// one), loads one, and uploads the authorization file to a camera for approval.
//
// Refused arguments are logged and thrown as std::invalid_argument; failures of the upload
// come back as error codes. Calls on the same folder and base name are not coordinated.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "core/import/security/Certificate.h"
#include "core/import/security/LoadedCredentials.h"
#include "core/live/Identity.h"
#include "quarn/tools/Result.h"

namespace quarn::live {

enum class AuthenticationStatus : std::int32_t {
    pending = 0,   // the camera holds the certificate and waits for approval on the camera
    approved = 1,  // the camera accepts the certificate
    unknown = 2,   // the camera's answer was not understood
};

// "AuthenticationStatus::pending" and so on; "Invalid AuthenticationStatus" for other values.
std::ostream& operator<<(std::ostream& os, AuthenticationStatus status);

class CameraAuthenticator {
public:
    // The status and a mark: 0 for a recognised reply, 2 for a reply without a status line.
    using UploadAnswer = std::pair<AuthenticationStatus, std::int32_t>;

    // dir joined with baseName + "-authorization-file".
    static std::string createAuthorizationFilePath(std::string const& dir, std::string const& baseName);
    // Whether all five files can be opened for reading.
    static bool hasStoredCredentials(std::string const& dir, std::string const& baseName);

    // Checks, in this order: the folder exists, the base name is not empty, the base name is
    // a plain file name (no "/", "\", control byte, not ".."), the folder is not empty, all
    // five files exist. Then loads the certificate and SSH credentials, whose own exceptions
    // pass out.
    static quarn::import::security::LoadedCredentials load(std::string const& credentialPath,
                                                           std::string const& fileBaseName);
    // Checks, in this order: the folder is not empty, the base name is not empty and a plain
    // file name, the subject has a common name, the folder exists, no complete set exists.
    // Then writes a new set (the files of an incomplete one are overwritten) and
    // returns it as load would. A failed write of the authorization file throws
    // std::system_error with its code.
    static quarn::import::security::LoadedCredentials create(std::string const& credentialPath,
                                                             std::string const& fileBaseName,
                                                             quarn::import::security::Subject const& subject);
    // Uploads the authorization file to the camera at the identity's address. A time-out below
    // 10 s, or an identity without valid IP settings, is refused before any file is read. The
    // replies "OK:newcertreceived" and "OK:alreadypending" give pending, "OK:alreadyapproved"
    // approved, each with mark 0; a reply without a status line gives unknown with mark 2.
    static Result<UploadAnswer> upload(Identity const& identity,
                                       quarn::import::security::AuthenticationFile const& file,
                                       std::chrono::milliseconds timeout);
};

}  // namespace quarn::live
