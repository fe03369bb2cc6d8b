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

// A new easy handle; empty when libcurl cannot make one. libcurl's global set-up runs
// once, thread-safely, before the first handle.
CurlEasy curlInit();

}  // namespace quarn::import
