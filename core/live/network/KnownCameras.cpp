/*
 * Keeps a map from address to certificate fingerprint under one mutex and mirrors it to a file
 * once a path is set. Checking an unknown address pins it, and later checks compare against that
 * pin. Pinning or forgetting an address rewrites the whole file while the lock is still held, so
 * the file follows the map's changes in order.
 */
#include "core/live/network/KnownCameras.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quarn::live {

namespace {

bool isCameraFingerprint(std::string const& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

KnownCameras& KnownCameras::instance() {
    static KnownCameras store;
    return store;
}

std::error_code KnownCameras::setFile(std::string const& path) {
    std::map<std::string, std::string> read;
    // The stream gives no reason for a failed open, so errno is cleared first and saved at once,
    // before other calls can change it.
    errno = 0;
    std::ifstream in(path);
    int const openError = errno;
    if (in.is_open()) {
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string address;
            std::string fingerprint;
            std::string rest;
            if (fields >> address >> fingerprint && !(fields >> rest) && isCameraFingerprint(fingerprint)) {
                // When an address is repeated, its last valid line counts.
                read[address] = fingerprint;
            }
        }
        if (in.bad()) return std::make_error_code(std::errc::io_error);
    } else if (openError != ENOENT) {
        return std::error_code(openError != 0 ? openError : EIO, std::generic_category());
    }
    std::scoped_lock lock(mutex_);
    // insert leaves existing keys alone: an address pinned in memory before this call keeps its
    // fingerprint, and the write below puts that one in the file.
    for (auto const& entry : read) fingerprints_.insert(entry);
    file_ = path;
    writeFile();
    return {};
}

KnownCameras::Verdict KnownCameras::check(std::string const& address, std::string const& fingerprint) {
    std::scoped_lock lock(mutex_);
    auto const known = fingerprints_.find(address);
    if (known == fingerprints_.end()) {
        fingerprints_[address] = fingerprint;
        writeFile();
        return Verdict::added;
    }
    return known->second == fingerprint ? Verdict::known : Verdict::mismatch;
}

quarn::optional<std::string> KnownCameras::pinned(std::string const& address) const {
    std::scoped_lock lock(mutex_);
    auto const known = fingerprints_.find(address);
    if (known == fingerprints_.end()) return {};
    return known->second;
}

void KnownCameras::forget(std::string const& address) {
    std::scoped_lock lock(mutex_);
    if (fingerprints_.erase(address) != 0) writeFile();
}

void KnownCameras::clear() {
    std::scoped_lock lock(mutex_);
    fingerprints_.clear();
    file_.clear();
}

void KnownCameras::writeFile() const {
    if (file_.empty()) return;
    std::string const temporary = file_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (auto const& [address, fingerprint] : fingerprints_) out << address << ' ' << fingerprint << '\n';
        if (!out) return;
    }
    // The inner block has closed the stream by now, so buffered lines are flushed before the
    // rename puts the new file in place.
    std::rename(temporary.c_str(), file_.c_str());
}

}  // namespace quarn::live
