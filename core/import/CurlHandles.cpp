#include "core/import/CurlHandles.h"

namespace quarn::import {

CurlEasy curlInit() {
    // libcurl's global set-up once, thread-safely; it is never undone, since other
    // parts of the process may use libcurl until exit.
    static bool const initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) {
        return CurlEasy();
    }
    return CurlEasy(curl_easy_init());
}

}  // namespace quarn::import
