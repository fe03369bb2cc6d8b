#include "core/import/Transmission.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/import/CurlError.h"
#include "core/import/SshKnownHosts.h"
#include "core/import/detail/Log.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import {

namespace {

// A redirect is the peer's word, not the caller's: it may lead only to http and https, so that
// a reply cannot turn the transfer into a read of the device's own files (file://) or of
// another kind of server, and it ends after a few, so that a peer that redirects in a loop
// cannot keep a transfer going for ever (this libcurl follows without a limit of its own).
char const* const allowedRedirectProtocols = "http,https";
long const maximumRedirects = 5;

// The most that a download reserves up front for the size its peer announces.
curl_off_t const maximumReservation = curl_off_t{512} * 1024 * 1024;

char const* const keyFileSignature =
    "auto quarn::import::setupTransmission(quarn::import::Transmission &, const quarn::import::Request &)::"
    "(anonymous class)::operator()(const quarn::import::SshCredentials &) const";

// "#" would end the path at a fragment. Space, the control bytes and DEL make libcurl refuse
// the whole URL (CURLE_URL_MALFORMAT), and a listing's names, which become URLs, may hold
// them: encoded, such a file can still be fetched. Every other byte is requested as it stands.
bool isRefusedUrlByte(unsigned char byte) { return byte == '#' || byte <= 0x20 || byte == 0x7f; }

// Sets an option whose failure would leave the transfer less safe than intended.
template <typename Value>
void requireOption(CURL* easy, CURLoption option, Value value) {
    if (auto const code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
        throw std::runtime_error(fmt::format("curlEngine, libcurl refused option {}: {}", static_cast<int>(option),
                                             curl_easy_strerror(code)));
    }
}

[[noreturn]] void refuseKeyFile(char const* which, std::string const& path, CURLcode code) {
    detail::logError(detail::signedText(
        keyFileSignature, fmt::format("curlEngine, unable to load {} keyfile: {} {}", which, path, static_cast<int>(code))));
    detail::logAndThrow<std::invalid_argument>(fmt::format("curlEngine, unable to load {} keyfile", which));
}

// Host and port of the URL as libcurl will connect to them; empty host when it cannot tell.
std::pair<std::string, long> hostAndPort(std::string const& url) {
    std::pair<std::string, long> result{{}, 22};
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return result;
    }
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            result.first = host;
        }
        if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            result.second = std::stol(port);
        }
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return result;
}

int checkHostKey(void* clientp, int /*keytype*/, char const* key, std::size_t keyLength) {
    auto& transmission = *static_cast<Transmission*>(clientp);
    auto const verdict = SshKnownHosts::instance().check(transmission.sshHost, transmission.sshPort,
                                                         std::string(key, keyLength));
    if (verdict == SshKnownHosts::Verdict::mismatch) {
        detail::logWarning(fmt::format("curlEngine, the SSH host key of {} port {} does not match the known one",
                                       transmission.sshHost, transmission.sshPort));
        return CURLKHMATCH_MISMATCH;
    }
    return CURLKHMATCH_OK;
}

// Large bodies fill fresh memory page by page; huge pages make far fewer faults.
void adviseHugePages(void* data, std::size_t size) {
    std::size_t const page = 2 * 1024 * 1024;
    auto const begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    auto const end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace

std::string escapeRefusedUrlBytes(std::string const& url) {
    static char const hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(url.size());
    for (char const c : url) {
        auto const byte = static_cast<unsigned char>(c);
        if (isRefusedUrlByte(byte)) {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0f];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string handleOstrelUrl(std::string const& url) {
    auto const dcim = url.find("/DCIM/");
    if (url.find("sftp://") == std::string::npos || dcim == std::string::npos) {
        return url;
    }
    auto const pathStart = url.find('/', 8);
    if (pathStart == std::string::npos || pathStart >= dcim) {
        return url;
    }
    return url.substr(0, pathStart) + url.substr(dcim);
}

std::string redactUrl(std::string const& url) {
    auto const schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return url;
    }
    // The user information runs to the last "@" before the path; the password, which may hold
    // "#", "?", "/" and "@", from the first ":" of it. The path starts at the first "/" after
    // the first "@" (the host holds neither), or there is no user information at all.
    auto const authorityStart = schemeEnd + 3;
    auto const firstAt = url.find('@', authorityStart);
    if (firstAt == std::string::npos) {
        return url;
    }
    auto const pathStart = std::min(url.find('/', firstAt), url.size());
    auto const at = url.rfind('@', pathStart - 1);
    auto const colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at) {
        return url;
    }
    // A user name holds none of "/?#": with one, the "@" and ":" lie in the path or query.
    if (url.find_first_of("/?#", authorityStart) < colon) {
        return url;
    }
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

void setupTransmission(Transmission& transmission, Request const& request) {
    setupTransmission(transmission, request, CurlEngineSettings{});
}

void setupTransmission(Transmission& transmission, Request const& request, CurlEngineSettings const& settings) {
    CURL* const easy = transmission.easy.get();
    bool const sshLogin = holds_alternative<SshCredentials>(request.credentials);
    std::string effectiveUrl = escapeRefusedUrlBytes(request.url);
    if (sshLogin) {
        effectiveUrl = handleOstrelUrl(effectiveUrl);
    }
    // An address that libcurl refuses (longer than its limit) leaves the transfer without one,
    // which then fails with CURLE_URL_MALFORMAT through the error callback.
    curl_easy_setopt(easy, CURLOPT_URL, effectiveUrl.c_str());
    requireOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    requireOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, allowedRedirectProtocols);
    requireOption(easy, CURLOPT_MAXREDIRS, maximumRedirects);
    // Credentials go only to the host the caller named, never to the target of a redirect.
    requireOption(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    requireOption(easy, CURLOPT_FAILONERROR, 1L);
    // Large reads: fewer system calls and callbacks, and deeper SFTP read-ahead.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, settings.receiveBufferSize);
    requireOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transmission));
    requireOption(easy, CURLOPT_WRITEFUNCTION, &transmissionWriteCallback);

    transmission.url = request.url;
    transmission.progress = request.progress ? request.progress : [](std::string const&, long long, long long) {};
    transmission.action = request.action ? request.action : [] { return DownloadAction::proceed; };
    transmission.progressReported = false;
    requireOption(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transmission));
    requireOption(easy, CURLOPT_XFERINFOFUNCTION, &transmissionProgressCallback);
    requireOption(easy, CURLOPT_NOPROGRESS, 0L);

    visit(
        request.credentials, [](NoCredentials const&) {},
        [&](PlainCredentials const& plain) {
            requireOption(easy, CURLOPT_USERNAME, plain.user.c_str());
            requireOption(easy, CURLOPT_PASSWORD, plain.password.c_str());
            // A libcurl without SSH refuses this one; the user and password still serve the
            // other schemes.
            curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
        },
        [&](SshCredentials const& ssh) {
            // A libcurl without SSH refuses this one too; the key files below report that.
            curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
            if (auto code = curl_easy_setopt(easy, CURLOPT_SSH_PUBLIC_KEYFILE, ssh.publicKeyFile.c_str());
                code != CURLE_OK) {
                refuseKeyFile("public", ssh.publicKeyFile, code);
            }
            if (auto code = curl_easy_setopt(easy, CURLOPT_SSH_PRIVATE_KEYFILE, ssh.privateKeyFile.c_str());
                code != CURLE_OK) {
                refuseKeyFile("private", ssh.privateKeyFile, code);
            }
            requireOption(easy, CURLOPT_USERNAME, ssh.user.c_str());
        });

    // TLS peers are verified, certificate and host name: an unchecked peer could pose as the
    // camera, take the credentials and hand over files of its own.
    requireOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    requireOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        requireOption(easy, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    requireOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    requireOption(easy, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
    requireOption(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTime.count()));
    // libcurl refuses an announced size over the limit before the body; the write callback
    // counts the bytes of a body that announces none, or lies.
    transmission.maximumSize = transmission.file ? settings.maximumFileDownloadSize : settings.maximumDownloadSize;
    transmission.received = 0;
    transmission.sizeExceeded = false;
    requireOption(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transmission.maximumSize));

    auto [host, port] = hostAndPort(effectiveUrl);
    transmission.sshHost = std::move(host);
    transmission.sshPort = port;
    // SSH host keys are checked against the known hosts for the same reason as TLS peers. A
    // libcurl without SSH support refuses these; it refuses SFTP addresses as well.
    curl_easy_setopt(easy, CURLOPT_SSH_HOSTKEYDATA, static_cast<void*>(&transmission));
    if (curl_easy_setopt(easy, CURLOPT_SSH_HOSTKEYFUNCTION, &checkHostKey) != CURLE_OK &&
        startsWith(toLower(effectiveUrl), "sftp:")) {
        throw std::runtime_error("curlEngine, libcurl cannot check SSH host keys");
    }
}

std::error_code transmissionResult(Transmission const& transmission, CURLcode result) {
    if (result == CURLE_WRITE_ERROR && transmission.sizeExceeded) {
        return make_curl_error_code(CURLE_FILESIZE_EXCEEDED);
    }
    if (result == CURLE_WRITE_ERROR && transmission.writeFailure) {
        return transmission.writeFailure;
    }
    return make_curl_error_code(result);
}

std::size_t transmissionWriteCallback(char* bytes, std::size_t size, std::size_t count, void* transmission) {
    auto& target = *static_cast<Transmission*>(transmission);
    std::size_t const length = size * count;
    if (static_cast<unsigned long long>(target.maximumSize - target.received) < length) {
        target.sizeExceeded = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        if (target.file) {
            auto const* const begin = reinterpret_cast<std::uint8_t const*>(bytes);
            if (auto const failure = target.file->write({begin, length})) {
                target.writeFailure = failure;
                return 0;
            }
        } else {
            if (target.data.empty()) {
                // One allocation for the whole body when the peer announced its size.
                curl_off_t announced = -1;
                if (curl_easy_getinfo(target.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                        CURLE_OK &&
                    announced > 0 && announced <= maximumReservation && announced <= target.maximumSize) {
                    target.data.reserve(static_cast<std::size_t>(announced));
                    adviseHugePages(target.data.data(), target.data.capacity());
                }
            }
            target.data.insert(target.data.end(), bytes, bytes + length);
        }
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
    target.received += static_cast<long long>(length);
    return length;
}

int transmissionProgressCallback(void* transmission, curl_off_t downloadTotal, curl_off_t downloadNow,
                                 curl_off_t /*uploadTotal*/, curl_off_t /*uploadNow*/) {
    auto& target = *static_cast<Transmission*>(transmission);
    try {
        if (target.action() != DownloadAction::proceed) {
            return 1;
        }
        if (!target.progressReported || (downloadTotal > 0 && downloadNow > target.lastProgress)) {
            target.progress(target.url, downloadNow, downloadTotal);
            target.lastProgress = downloadNow;
            target.progressReported = true;
        }
    } catch (...) {
        return 1;
    }
    return 0;
}

}  // namespace quarn::import
