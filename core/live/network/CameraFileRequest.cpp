/*
 * Maps a storage root to a path style and builds a transfer request from that style. The style
 * picks the scheme, port setting, separator handling and credentials together, so a caller
 * determines it from the root before asking for files.
 */
#include "core/live/network/CameraFileRequest.h"

#include <stdexcept>
#include <utility>

#include "core/utilities/Paths.h"
#include "core/utilities/Url.h"

namespace quarn::live {

CameraPathStyle pathStyleOfRoot(std::string const& rootPath) {
    // Calling front() on an empty string is undefined, so this test comes first.
    if (rootPath.empty()) return CameraPathStyle::undetermined;
    if (rootPath.front() == '/') return CameraPathStyle::slash;
    if (rootPath.front() == '\\') return CameraPathStyle::backslash;
    return CameraPathStyle::undetermined;
}

quarn::import::Request makeCameraFileRequest(
    CameraPathStyle style, std::string const& host, std::string const& path,
    quarn::optional<quarn::import::security::SSHCredentials> const& sshCredentials,
    NetworkCameraSettings const& settings) {
    if (style != CameraPathStyle::undetermined && style != CameraPathStyle::backslash &&
        style != CameraPathStyle::slash) {
        throw std::logic_error("Internal path format error");
    }
    bool const sftp = style == CameraPathStyle::slash;
    auto const format = sftp ? filesystem::PathFormat::slash : filesystem::PathFormat::backslash;

    UrlParts url;
    url.scheme = sftp ? "sftp" : "ftp";
    UrlAuthority authority;
    authority.host = host;
    quarn::optional<unsigned short> const port = sftp ? settings.sftpPort : settings.ftpPort;
    if (port.has_value()) authority.port = static_cast<int>(port.value());
    url.authority = std::move(authority);
    // Separators are converted before encoding, since an encoded backslash would no longer split
    // segments: in backslash style \DCIM\a b.jpg becomes /DCIM/a b.jpg and then /DCIM/a%20b.jpg.
    url.path = encodeUrlPath(enforceLeadingSlash(filesystem::toUnixSeparators(path, format)));

    quarn::import::Request request;
    request.url = joinUrl(url);
    // An FTP request gets no credentials here, even when SSH keys are held.
    if (sftp && sshCredentials.has_value()) {
        request.credentials = quarn::import::SshCredentials{settings.sshUser, sshCredentials.value().getPublicKeyPath(),
                                                             sshCredentials.value().getPrivateKeyPath()};
    } else if (sftp) {
        request.credentials = quarn::import::PlainCredentials{settings.sftpUser, settings.sftpPassword};
    }
    return request;
}

}  // namespace quarn::live
