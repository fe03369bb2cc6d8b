#pragma once

// Owning handles of libcurl objects. Only the sources that talk to libcurl include this.

#include <memory>

#include <curl/curl.h>

namespace quarn::import {

struct CurlEasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// A new easy handle; empty when libcurl cannot make one. Nothing here calls libcurl's global
// initialisation: libcurl performs it inside the first curl_easy_init, under a lock of its own
// in a thread-safe build (the one this system links), and the application keeps the right to
// make that call itself first.
CurlEasy curlInit();

}  // namespace quarn::import
