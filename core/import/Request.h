#pragma once

// One transfer or listing of the import layer: what to fetch, how to report progress,
// when to give up, and which credentials to log in with.

#include <functional>
#include <string>

#include "quarn/tools/Variant.h"

namespace quarn::import {

// Nothing is sent.
struct NoCredentials {};

// User name and password, sent for every scheme (FTP, SFTP and HTTP alike).
struct PlainCredentials {
    std::string user;
    std::string password;
};

// An SFTP public-key login with the key files made by SSHCredentials. They also switch
// on the SFTP path rewriting of one camera family (handleOstrelUrl).
struct SshCredentials {
    std::string user;
    std::string publicKeyFile;
    std::string privateKeyFile;
};

// The answer of a request's action callback; any value other than proceed aborts.
enum class DownloadAction : int {
    proceed = 0,
    abort = 1,
};

struct Request {
    // An FTP, SFTP, HTTP(S) or "file:///" address; a folder may end in "/" or not.
    std::string url;
    // Called with the request's url, the bytes received so far and the announced total
    // (0 until known). May be empty.
    std::function<void(std::string const& url, long long current, long long total)> progress;
    // Asked on every progress tick; anything but proceed aborts the transfer. May be empty.
    std::function<DownloadAction()> action;
    variant<NoCredentials, PlainCredentials, SshCredentials> credentials;
};

}  // namespace quarn::import
