#pragma once

// The process-wide settings of connections to network cameras, read at each connect. The
// defaults are the values the cameras rely on; applications and tests may change them. The
// passwords are never written to a log line or an error text.

#include <chrono>
#include <string>

#include "quarn/tools/optional"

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

    // File transfers from a camera: the ports of its FTP and SFTP servers (unset: the URL
    // names no port, so the scheme's own applies) and the accounts of an SFTP transfer, with
    // a password when no SSH keys were given at connect and with the keys otherwise.
    quarn::optional<unsigned short> ftpPort;
    quarn::optional<unsigned short> sftpPort;
    std::string sftpUser = "ecaksrst";
    std::string sftpPassword = "4jexr";
    std::string sshUser = "mhjnjxd";

    // How a store is awaited: the camera's store status is read up to storePollAttempts
    // times, storePollInterval apart, until it names the stored file.
    std::chrono::milliseconds storePollInterval{100};
    unsigned storePollAttempts = 35;

    // A copy of the settings in force.
    static NetworkCameraSettings current();
    // Replaces the settings for every later connect.
    static void set(NetworkCameraSettings settings);
};

}  // namespace quarn::live
