#pragma once

// The entries of a listing, and the small classification and URL functions that the
// importers use to filter listings and to turn addresses into camera paths.

#include <ctime>
#include <memory>
#include <string>

#include "quarn/tools/optional"

namespace quarn::import {

struct FileObject {
    std::string name;  // as listed, no folder part
    std::string url;   // the listed folder's URL (ending in "/") followed by the name
    std::tm time{};    // last change: local time for the device's files, as listed for remote ones
    long long size = 0;
    bool isFolder = false;
};

struct FolderObject {
    std::string name;
    std::string url;
    std::tm time{};
};

// Empty unless the entry is a folder.
optional<FolderObject> toFolderObject(FileObject file);
// A folder as a file entry: size 0, isFolder true.
FileObject toFileObject(FolderObject folder);

// True when the name begins with "."; an empty name logs and throws std::invalid_argument.
bool isHiddenFile(std::string const& fileName);
bool isHiddenFile(FileObject const& file);      // looks at name
bool isHiddenFile(FolderObject const& folder);  // looks at name

// Whether the extension (from the last "." after the last "/", any letter case) is that
// of an image, video or report a camera stores.
bool isImageFile(std::string const& fileName);
bool isImageFile(FileObject const& file);  // looks at url
bool isJpegFile(std::string const& fileName);
bool isJpegFile(FileObject const& file);  // looks at name

// Whether the address begins with "file:///" (case-sensitive).
bool isLocalUrl(std::string const& url);
bool isLocalFile(FileObject const& file);      // looks at url
bool isLocalFile(FolderObject const& folder);  // looks at url

// The rest of url behind base when url begins with it; empty otherwise.
optional<std::string> withoutBaseUrl(std::string const& url, std::string const& base);
// The rest of text behind the first occurrence of part; empty when part does not occur.
optional<std::string> withoutBasePart(std::string const& text, std::string const& part);

// A text allocated by libcurl, released with curl_free.
struct CurlFreeDeleter {
    void operator()(char* text) const noexcept;
};
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;

// Percent-encodes every byte but letters, digits and "-._~" (curl_easy_escape).
CurlString urlEncode(std::string const& text);
// Decodes percent-escapes (curl_easy_unescape); the text ends at a decoded zero byte.
CurlString urlDecode(std::string const& text);

}  // namespace quarn::import
