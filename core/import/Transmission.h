#pragma once

// One transfer of the curl engine, the libcurl options it runs with, and libcurl's
// callbacks into it. Only the engine and its tests include this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <curl/curl.h>

#include "core/import/CurlEngine.h"
#include "core/import/CurlHandles.h"
#include "core/import/Request.h"
#include "core/utilities/FileSystem.h"

namespace quarn::import {

struct Transmission {
    CurlEasy easy;                    // released last
    std::vector<std::uint8_t> data;   // the bytes received so far, unless they go to file
    std::string url;                  // the request's url, before any rewriting
    std::function<void(std::string const& url, long long current, long long total)> progress;
    std::function<DownloadAction()> action;
    bool progressReported = false;
    long long lastProgress = 0;
    std::function<void(std::vector<std::uint8_t>)> onData;
    std::function<void(std::error_code)> onError;
    // A download into a local file: the bytes are written there as they arrive instead of
    // being kept in data, and onDone reports the completed file instead of onData.
    std::unique_ptr<filesystem::ReplacingFile> file;
    std::function<void()> onDone;
    // The most bytes the transfer takes (set by setupTransmission), the bytes taken so far,
    // and why the write callback refused bytes: the limit, or the local file's write error.
    long long maximumSize = 0;
    long long received = 0;
    bool sizeExceeded = false;
    std::error_code writeFailure;
    // Where an SSH host key presented for this transfer must be known: the host and
    // port of the effective URL.
    std::string sshHost;
    long sshPort = 22;
};

// The code of a finished transfer: libcurl's result, except that bytes refused by the write
// callback give CURLE_FILESIZE_EXCEEDED (63) past the size limit and the local file's own
// error when writing it failed.
std::error_code transmissionResult(Transmission const& transmission, CURLcode result);

// Sets the libcurl options of one transfer of the request. The URL's "#" becomes "%23"
// and the bytes that make libcurl refuse a URL (space, control bytes, DEL) are percent-encoded; with SSH
// credentials the URL is then rewritten by handleOstrelUrl. The size limit is the settings'
// maximumFileDownloadSize for a transfer into a local file, else maximumDownloadSize; a
// peer that announces a larger size fails at once. A key file option that libcurl refuses
// is logged and thrown as std::invalid_argument.
void setupTransmission(Transmission& transmission, Request const& request, CurlEngineSettings const& settings);
void setupTransmission(Transmission& transmission, Request const& request);

// The URL with "#", space, the control bytes and DEL percent-encoded; libcurl refuses a URL
// that holds any of the last three.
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
