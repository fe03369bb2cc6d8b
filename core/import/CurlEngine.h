#pragma once

// The transfer engine over libcurl's multi interface: any scheme libcurl supports, "file:///"
// addresses included. Transfers advance only inside poll, and their callbacks run
// there, on the polling thread; local folder listings run on short-lived threads of
// their own, which cancel and the destructor join.
//
// Peers are checked: TLS certificates and host names are verified (a private CA can be
// named in the settings), SFTP host keys are checked against SshKnownHosts, redirects go
// only to http and https and carry no credentials to another host, a connection or
// transfer that stalls ends with a time-out instead of blocking the engine, and a peer
// that never stops sending meets the size limits of the settings.

#include <chrono>
#include <memory>
#include <string>

#include "core/import/Engine.h"

namespace quarn::import {

struct CurlEngineSettings {
    // A PEM file of certificate authorities to trust for TLS peers; empty: the system's.
    std::string caFile;
    // Limit for setting up a connection (name look-up, TCP, TLS or SSH handshake).
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    // A transfer slower than lowSpeedLimit bytes per second for lowSpeedTime ends with
    // libcurl's time-out code 28.
    long lowSpeedLimit = 1;
    std::chrono::seconds lowSpeedTime{60};
    // Bytes that one read of a transfer takes at most (libcurl's receive buffer).
    long receiveBufferSize = 1024 * 1024;
    // The most bytes that a download into memory (and a remote listing) takes, and the most
    // that a download into a local file writes. A peer that sends more, or announces more,
    // ends the transfer with libcurl's code 63 (CURLE_FILESIZE_EXCEEDED).
    long long maximumDownloadSize = 1LL << 30;
    long long maximumFileDownloadSize = 64LL << 30;
};

class CurlEngine final : public Engine {
public:
    CurlEngine();
    explicit CurlEngine(CurlEngineSettings settings);
    // Cancels every pending transfer, also those its callbacks start meanwhile (each reports
    // code 42), and joins local listings.
    ~CurlEngine() override;

    CurlEngine(CurlEngine const&) = delete;
    CurlEngine& operator=(CurlEngine const&) = delete;

    void download(Request const& request, std::function<void(std::vector<std::uint8_t>)> const& onData,
                  std::function<void(std::error_code)> const& onError) override;
    // Writes the bytes to the new file beside the local file as they arrive.
    void downloadToFile(Request const& request, std::string const& localPath, std::function<void()> const& onDone,
                        std::function<void(std::error_code)> const& onError) override;
    void listFiles(Request const& request, std::function<void(std::vector<FileObject>)> const& onFiles,
                   std::function<void(std::error_code)> const& onError) override;
    bool poll() override;
    void cancel() override;
    // Waits for socket activity of the running transfers (curl_multi_poll); a new
    // download from another thread ends the wait early.
    void waitForActivity(std::chrono::milliseconds maxWait) override;

private:
    struct Internal;
    std::unique_ptr<Internal> impl_;
};

}  // namespace quarn::import
