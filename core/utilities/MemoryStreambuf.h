#pragma once

// A read-only stream buffer over bytes in memory, so that stream-based parsers read a
// buffer as they would a file. The memory belongs to the caller, who keeps it alive
// and unchanged while the buffer is in use; it is never written to.
//
// No get area is set up: single characters go through underflow/uflow, and bulk reads
// (std::istream::read) are served by xsgetn with one copy.

#include <cstddef>
#include <cstdint>
#include <streambuf>

#include "quarn/tools/Span.h"

namespace quarn::filesystem {

class memory_streambuf : public std::streambuf {
public:
    memory_streambuf(char const* data, std::size_t size) noexcept;
    memory_streambuf(char const* begin, char const* end) noexcept;
    memory_streambuf(std::uint8_t const* data, std::size_t size) noexcept;
    memory_streambuf(std::uint8_t const* begin, std::uint8_t const* end) noexcept;
    explicit memory_streambuf(span<std::uint8_t const> data) noexcept;
    ~memory_streambuf() override;

    memory_streambuf(memory_streambuf const&) = delete;
    memory_streambuf& operator=(memory_streambuf const&) = delete;

protected:
    int_type underflow() override;
    int_type uflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize showmanyc() override;
    std::streamsize xsgetn(char_type* destination, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    // The new read position when it lies within [begin, end]; -1 otherwise.
    pos_type moveTo(off_type base, off_type offset);

    char const* const begin_;
    char const* const end_;
    char const* current_;
};

}  // namespace quarn::filesystem
