#pragma once

// One transfer of the curl engine, the libcurl options it runs with, and libcurl's
// callbacks into it. Only the engine and its tests include this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <curl/curl.h>

#include "core/import/CurlEngine.h"
#include "core/import/CurlHandles.h"
#include "core/import/Request.h"

namespace quarn::import {

struct Transmission {
    CurlEasy easy;                    // released last
    std::vector<std::uint8_t> data;   // the bytes received so far
    std::string url;                  // the request's url, before any rewriting
    std::function<void(std::string const& url, long long current, long long total)> progress;
    std::function<DownloadAction()> action;
    bool progressReported = false;
    long long lastProgress = 0;
    std::function<void(std::vector<std::uint8_t>)> onData;
    std::function<void(std::error_code)> onError;
    // Where an SSH host key presented for this transfer must be known: the host and
    // port of the effective URL.
    std::string sshHost;
    long sshPort = 22;
};

// Sets the libcurl options of one transfer of the request. The URL's "#" becomes "%23"
// and every byte that libcurl's URL parser refuses is percent-encoded; with SSH
// credentials the URL is then rewritten by handleOstrelUrl. A key file option that
// libcurl refuses is logged and thrown as std::invalid_argument.
void setupTransmission(Transmission& transmission, Request const& request, CurlEngineSettings const& settings);
void setupTransmission(Transmission& transmission, Request const& request);

// The URL with the bytes that libcurl's URL parser refuses percent-encoded, "#" included.
std::string escapeRefusedUrlBytes(std::string const& url);

// Cuts the path between the host and "/DCIM/" of an SFTP URL: one camera family serves
// its storage at the root of its SFTP server.
std::string handleOstrelUrl(std::string const& url);

// The URL with the password of its user information replaced by "***", for logs.
std::string redactUrl(std::string const& url);

std::size_t transmissionWriteCallback(char* bytes, std::size_t size, std::size_t count, void* transmission);
int transmissionProgressCallback(void* transmission, curl_off_t downloadTotal, curl_off_t downloadNow,
                                 curl_off_t uploadTotal, curl_off_t uploadNow);

}  // namespace quarn::import
