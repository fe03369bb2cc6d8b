#pragma once

// The process-wide settings of connections to network cameras, read at each connect. The
// defaults are the values the cameras rely on; applications and tests may change them. The
// password is never written to a log line or an error text.

#include <chrono>
#include <string>

namespace quarn::live {

struct NetworkCameraSettings {
    unsigned short tlsPort = 9100;     // the resource tree over TLS, with a client certificate
    unsigned short tcpPort = 22136;    // the resource tree over plain TCP
    std::string user = "root";         // the resource-tree account
    std::string password = "4jexr";
    std::chrono::milliseconds heartbeatInterval{5000};
    std::chrono::milliseconds subscriptionRenewalInterval{240000};
    // A file of trusted certificate authorities; when set, a camera's TLS certificate must
    // verify against it. When empty, a camera's certificate is pinned on first use instead.
    std::string certificateAuthorityFile;

    // A copy of the settings in force.
    static NetworkCameraSettings current();
    // Replaces the settings for every later connect.
    static void set(NetworkCameraSettings settings);
};

}  // namespace quarn::live
