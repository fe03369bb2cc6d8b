#pragma once

// The credentials that the camera authenticator loads or creates for a network camera:
// the client certificate with its SSH key pair, and the authorization file that is
// uploaded to the camera for approval.

#include <string>

#include "core/import/security/SSHCredentials.h"

namespace quarn::import::security {

// The file that holds the certificate's PEM text followed by the SSH public key line.
struct AuthenticationFile {
    std::string path;
};

struct LoadedCredentials {
    SecurityInfo securityInfo;
    AuthenticationFile authenticationFile;
};

}  // namespace quarn::import::security
