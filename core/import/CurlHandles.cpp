/*
 * Makes libcurl easy handles that clean themselves up when their owner goes.
 */
#include "core/import/CurlHandles.h"

namespace quarn::import {

CurlEasy curlInit() { return CurlEasy(curl_easy_init()); }

}  // namespace quarn::import
