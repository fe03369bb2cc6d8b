#pragma once

// How a network camera's file paths become file-transfer requests. A camera that writes its
// storage root with a leading "/" serves its files over SFTP; any other camera (a backslash or
// drive-letter root, or an unknown one) over FTP, where backslashes in a path are separators.
// Each path segment is percent-encoded, so a file name with "?", "#", "%" or blanks stays one
// path. The ports and the SFTP accounts come from the network camera settings; the password
// account is used only when no SSH keys were given at connect.

#include <cstdint>
#include <string>

#include "core/import/Request.h"
#include "core/import/security/SSHCredentials.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "quarn/tools/optional"

namespace quarn::live {

// How a camera writes file paths, learned from its storage root.
enum class CameraPathStyle : std::int32_t {
    undetermined = 0,
    backslash = 1,
    slash = 2,
};

// slash for a root beginning with "/", backslash for one beginning with "\", undetermined
// for anything else (a drive letter among it) and for an empty root.
CameraPathStyle pathStyleOfRoot(std::string const& rootPath);

// The request for the camera file at the path. A style outside the enumeration throws
// std::logic_error "Internal path format error".
quarn::import::Request makeCameraFileRequest(
    CameraPathStyle style, std::string const& host, std::string const& path,
    quarn::optional<quarn::import::security::SSHCredentials> const& sshCredentials,
    NetworkCameraSettings const& settings);

}  // namespace quarn::live
