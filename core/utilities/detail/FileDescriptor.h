#pragma once

// An owned POSIX file descriptor and the exact-length read the file readers share.

#include <cerrno>
#include <cstddef>
#include <system_error>

#include <unistd.h>

#include "core/utilities/detail/SystemError.h"

namespace quarn::detail {

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes now and reports the failure that a close can bring (deferred write errors).
    std::error_code close() noexcept {
        int const fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? std::error_code() : lastSystemError();
    }

private:
    int fd_;
};

// Reads exactly `size` bytes from the file's current position; std::errc::io_error when the
// file ends before them, the system's error when a read fails.
inline std::error_code readExactly(int fd, void* destination, std::size_t size) noexcept {
    auto* const bytes = static_cast<char*>(destination);
    std::size_t done = 0;
    while (done < size) {
        auto const n = ::read(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError();
        }
        if (n == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace quarn::detail
