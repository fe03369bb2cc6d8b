/*
 * Judges the key of an SSH host by scanning a list of parsed known_hosts entries. setFile fills
 * the list line by line; check brings host and port into the file's naming, encodes the key as
 * base64 so that keys compare as text, and adds unknown hosts to the list and then to the file.
 * One mutex guards the list and the path. setFile parses before taking it, while check holds it
 * from the scan to the append, so simultaneous first contacts with one host cannot both be added.
 */
#include "core/import/SshKnownHosts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/import/detail/Log.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import {

namespace {

std::string toBase64(std::string const& bytes) {
    // Four characters for every three bytes begun, plus the terminating NUL that EVP_EncodeBlock
    // writes: 51 bytes need 68 + 1, and the resize below drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int const length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<unsigned char const*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// Empty for text that is not base64.
std::string fromBase64(std::string const& text) {
    // Rejecting empty text here also keeps the look at the last two characters below within
    // bounds.
    if (text.empty() || text.size() % 4 != 0) {
        return {};
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    int const length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<unsigned char const*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" yields length 3, less 2 for the
    // padding, so one byte remains.
    auto const padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

// The key type that an SSH key blob names in its first field ("ssh-ed25519" ...).
std::string keyTypeOf(std::string const& blob) {
    if (blob.size() < 4) {
        return {};
    }
    auto const* bytes = reinterpret_cast<unsigned char const*>(blob.data());
    // The length is a big-endian 32-bit number: 00 00 00 0b is 11, the length of "ssh-ed25519".
    std::size_t const length = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                               (std::size_t{bytes[2]} << 8) | std::size_t{bytes[3]};
    // Subtracting from the size, which is at least 4 here, cannot wrap. An empty result makes
    // check refuse the key.
    if (length > blob.size() - 4) {
        return {};
    }
    return blob.substr(4, length);
}

// Brackets are stripped first so that they are not doubled: "[::1]" becomes "::1" on port 22 and
// "[::1]:2222" on port 2222.
std::string hostName(std::string host, long port) {
    host = toLower(std::move(host));
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// OpenSSH's wildcards: "*" any run of characters, "?" any one character.
bool globMatches(char const* pattern, char const* text) {
    if (*pattern == '\0') {
        return *text == '\0';
    }
    if (*pattern == '*') {
        // The star either ends here or swallows one character and stays in force.
        return globMatches(pattern + 1, text) || (*text != '\0' && globMatches(pattern, text + 1));
    }
    return *text != '\0' && (*pattern == '?' || *pattern == *text) && globMatches(pattern + 1, text + 1);
}

// "|1|" + base64(salt) + "|" + base64(HMAC-SHA1(salt, name)).
bool hashedNameMatches(std::string const& hashed, std::string const& name) {
    // Position 3 skips the "|1|" that the caller has already found.
    auto const separator = hashed.find('|', 3);
    if (separator == std::string::npos) {
        return false;
    }
    std::string const salt = fromBase64(hashed.substr(3, separator - 3));
    std::string const expected = fromBase64(hashed.substr(separator + 1));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The salt is the HMAC key. Without a usable salt nothing matches, and an undecodable hash
    // stays empty and so differs from the digest.
    if (salt.empty() || HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
                             reinterpret_cast<unsigned char const*>(name.data()), name.size(), digest,
                             &digestLength) == nullptr) {
        return false;
    }
    return expected == std::string(reinterpret_cast<char const*>(digest), digestLength);
}

// A negated pattern that matches overrules the others wherever it stands: "cam*,!cam3" names cam2
// but not cam3. An entry with negated patterns alone names no host.
bool entryNamesHost(SshKnownHosts::Entry const& entry, std::string const& name) {
    if (startsWith(entry.hosts, "|1|")) {
        return hashedNameMatches(entry.hosts, name);
    }
    bool matched = false;
    for (auto const& pattern : splitString(entry.hosts, ",")) {
        bool const negated = !pattern.empty() && pattern.front() == '!';
        std::string const body = toLower(negated ? pattern.substr(1) : pattern);
        if (globMatches(body.c_str(), name.c_str())) {
            if (negated) {
                return false;
            }
            matched = true;
        }
    }
    return matched;
}

// One line of a known_hosts file; empty hosts for comments, blank and unusable lines.
SshKnownHosts::Entry parseLine(std::string const& line) {
    std::istringstream fields(line);
    SshKnownHosts::Entry entry;
    std::string first;
    if (!(fields >> first) || first.front() == '#') {
        return {};
    }
    if (first.front() == '@') {
        if (first != "@revoked") {
            return {};  // certificate authorities are not used for host keys here
        }
        entry.revoked = true;
        // After the marker the host field is the next word.
        if (!(fields >> first)) {
            return {};
        }
    }
    entry.hosts = first;
    // Text after the key, usually a comment, is ignored.
    if (!(fields >> entry.keyType >> entry.keyBase64)) {
        return {};
    }
    return entry;
}

}  // namespace

SshKnownHosts& SshKnownHosts::instance() {
    static SshKnownHosts store;
    return store;
}

std::error_code SshKnownHosts::setFile(std::string const& path) {
    std::vector<Entry> loaded;
    std::ifstream file(path);
    if (file) {
        for (std::string line; std::getline(file, line);) {
            auto entry = parseLine(line);
            if (!entry.hosts.empty()) {
                loaded.push_back(std::move(entry));
            }
        }
        // Reaching the end of the file does not set bad(), so only a failed read gives up, before
        // the store has been touched.
        if (file.bad()) {
            return std::make_error_code(std::errc::io_error);
        }
    } else if (::access(path.c_str(), F_OK) == 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    std::scoped_lock lock(mutex_);
    // Entries already held stay in force, but are not written to the new file.
    entries_.insert(entries_.end(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    file_ = path;
    return {};
}

SshKnownHosts::Verdict SshKnownHosts::check(std::string const& host, long port, std::string const& keyBlob) {
    std::string const name = hostName(host, port);
    std::string const keyType = keyTypeOf(keyBlob);
    std::string const keyBase64 = toBase64(keyBlob);

    std::scoped_lock lock(mutex_);
    bool hostKnown = false;
    bool keyKnown = false;
    for (auto const& entry : entries_) {
        if (!entryNamesHost(entry, name)) {
            continue;
        }
        bool const sameKey = entry.keyBase64 == keyBase64;
        // A revoked key is refused even if another line lists it as good, so the scan must not
        // stop at the first good match. A revoked line with a different key does not make the host
        // known.
        if (entry.revoked) {
            if (sameKey) {
                return Verdict::mismatch;
            }
            continue;
        }
        hostKnown = true;
        // A host may have several keys on several lines; one match is enough.
        keyKnown = keyKnown || (sameKey && entry.keyType == keyType);
    }
    if (keyKnown) {
        return Verdict::known;
    }
    // A host known only by its ed25519 key is refused when it presents an RSA key, rather than
    // having that one added.
    if (hostKnown || keyType.empty()) {
        return Verdict::mismatch;
    }
    // The key is remembered in memory first, so a failed file write only logs a warning and the
    // verdict stays added.
    entries_.push_back({name, keyType, keyBase64, false});
    if (!file_.empty()) {
        std::string const line = name + " " + keyType + " " + keyBase64 + "\n";
        int const descriptor = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        bool written = descriptor >= 0 && ::write(descriptor, line.data(), line.size()) ==
                                              static_cast<ssize_t>(line.size());
        if (descriptor >= 0) {
            // close stands first so that it runs even after a failed write.
            written = (::close(descriptor) == 0) && written;
        }
        if (!written) {
            detail::logWarning("SSH known hosts: could not add " + name + " to " + file_);
        }
    }
    return Verdict::added;
}

// Dropping the path too keeps hosts accepted later out of the old file.
void SshKnownHosts::clear() {
    std::scoped_lock lock(mutex_);
    entries_.clear();
    file_.clear();
}

}  // namespace quarn::import
