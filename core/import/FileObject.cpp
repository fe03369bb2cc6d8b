#include "core/import/FileObject.h"

#include <climits>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>

#include "core/import/CurlHandles.h"
#include "core/import/detail/Log.h"
#include "core/utilities/Paths.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import {

namespace {

char const* imageExtensions[] = {".JPG", ".JPEG", ".FFF", ".PNG", ".AFF", ".SEQ",
                                 ".CSQ", ".MPG",  ".MP4", ".M4V", ".MOV", ".PDF"};
char const* jpegExtensions[] = {".JPG", ".JPEG"};

// Runs an escaping function of libcurl with a temporary easy handle. libcurl's escaping
// does not use the handle, so a handle that libcurl cannot make is no failure: the
// function is given null instead.
template <typename Escape>
CurlString escapeWith(std::string const& text, Escape escape) {
    // libcurl takes the length as an int: a longer text would be cut to another length (or a
    // negative one) and escape something else, so it is refused.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("text too long to escape");
    }
    auto const easy = curlInit();
    CurlString result(escape(easy.get(), static_cast<int>(text.size())));
    // libcurl answers null when it runs out of memory; callers use the text at once, so a null
    // one must never pass for a result.
    if (!result) {
        throw std::bad_alloc();
    }
    return result;
}

}  // namespace

optional<FolderObject> toFolderObject(FileObject file) {
    if (!file.isFolder) {
        return {};
    }
    return FolderObject{std::move(file.name), std::move(file.url), file.time};
}

FileObject toFileObject(FolderObject folder) {
    return FileObject{std::move(folder.name), std::move(folder.url), folder.time, 0, true};
}

bool isHiddenFile(std::string const& fileName) {
    if (fileName.empty()) {
        detail::logAndThrow<std::invalid_argument>(
            detail::signedText("bool quarn::import::isHiddenFile(const std::string &)", "fileName is empty"));
    }
    return fileName.front() == '.';
}

bool isHiddenFile(FileObject const& file) { return isHiddenFile(file.name); }

bool isHiddenFile(FolderObject const& folder) { return isHiddenFile(folder.name); }

bool isImageFile(std::string const& fileName) { return filesystem::hasExtension(fileName, imageExtensions); }

bool isImageFile(FileObject const& file) { return isImageFile(file.url); }

bool isJpegFile(std::string const& fileName) { return filesystem::hasExtension(fileName, jpegExtensions); }

bool isJpegFile(FileObject const& file) { return isJpegFile(file.name); }

bool isLocalUrl(std::string const& url) { return startsWith(url, "file:///"); }

bool isLocalFile(FileObject const& file) { return isLocalUrl(file.url); }

bool isLocalFile(FolderObject const& folder) { return isLocalUrl(folder.url); }

optional<std::string> withoutBaseUrl(std::string const& url, std::string const& base) {
    if (!startsWith(url, base)) {
        return {};
    }
    return url.substr(base.size());
}

optional<std::string> withoutBasePart(std::string const& text, std::string const& part) {
    auto const position = text.find(part);
    if (position == std::string::npos) {
        return {};
    }
    return text.substr(position + part.size());
}

void CurlFreeDeleter::operator()(char* text) const noexcept { curl_free(text); }

CurlString urlEncode(std::string const& text) {
    return escapeWith(text, [&](CURL* easy, int length) { return curl_easy_escape(easy, text.data(), length); });
}

CurlString urlDecode(std::string const& text) {
    return escapeWith(text, [&](CURL* easy, int length) {
        return curl_easy_unescape(easy, text.data(), length, nullptr);
    });
}

}  // namespace quarn::import
