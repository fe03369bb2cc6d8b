/*
 * Reads move one pointer, current_, from begin_ towards end_, while the base class's own get
 * pointers stay null, so single-character reads and put-backs reach the overrides here. Seeks are
 * turned into a base distance plus an offset and settled by moveTo. The rule to keep is begin_ <=
 * current_ <= end_; current_ == end_ is the end of the stream.
 */
#include "core/utilities/MemoryStreambuf.h"

#include <cstring>

namespace quarn::filesystem {

memory_streambuf::memory_streambuf(char const* data, std::size_t size) noexcept
    : begin_(data), end_(data + size), current_(data) {}

memory_streambuf::memory_streambuf(char const* begin, char const* end) noexcept
    : begin_(begin), end_(end), current_(begin) {}

memory_streambuf::memory_streambuf(std::uint8_t const* data, std::size_t size) noexcept
    : memory_streambuf(reinterpret_cast<char const*>(data), size) {}

memory_streambuf::memory_streambuf(std::uint8_t const* begin, std::uint8_t const* end) noexcept
    : memory_streambuf(reinterpret_cast<char const*>(begin), reinterpret_cast<char const*>(end)) {}

memory_streambuf::memory_streambuf(span<std::uint8_t const> data) noexcept
    : memory_streambuf(data.data(), data.size()) {}

memory_streambuf::~memory_streambuf() = default;

// Peeks without advancing. to_int_type keeps a 0xFF byte (255) distinct from eof.
memory_streambuf::int_type memory_streambuf::underflow() {
    if (current_ == end_) {
        return traits_type::eof();
    }
    return traits_type::to_int_type(*current_);
}

// Overridden along with underflow because the base version advances the base class's get pointer,
// which is null here.
memory_streambuf::int_type memory_streambuf::uflow() {
    if (current_ == end_) {
        return traits_type::eof();
    }
    return traits_type::to_int_type(*current_++);
}

memory_streambuf::int_type memory_streambuf::pbackfail(int_type c) {
    if (current_ == begin_) {
        return traits_type::eof();
    }
    // An eof argument, as sungetc passes, means step back over any byte. Otherwise c must equal
    // the previous byte, since the memory cannot be changed to hold another one.
    if (!traits_type::eq_int_type(c, traits_type::eof()) && traits_type::to_char_type(c) != current_[-1]) {
        return traits_type::eof();
    }
    --current_;
    return traits_type::to_int_type(*current_);
}

// Gives 0 at the end, which leaves the answer to the next underflow; -1 would announce the end
// outright.
std::streamsize memory_streambuf::showmanyc() { return end_ - current_; }

// A bulk read in one copy instead of a virtual call per character; the bytes and the
// final position are those the character-wise route gives.
std::streamsize memory_streambuf::xsgetn(char_type* destination, std::streamsize count) {
    auto const available = end_ - current_;
    auto const n = count < available ? count : available;
    // Catches a negative count and the exhausted buffer before the cast to an unsigned size.
    if (n <= 0) {
        return 0;
    }
    std::memcpy(destination, current_, static_cast<std::size_t>(n));
    current_ += n;
    return n;
}

memory_streambuf::pos_type memory_streambuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode) {
    switch (direction) {
    case std::ios_base::beg:
        return moveTo(0, offset);
    case std::ios_base::cur:
        return moveTo(current_ - begin_, offset);
    case std::ios_base::end:
        // With 10 bytes, an offset of -4 from the end gives position 6.
        return moveTo(end_ - begin_, offset);
    default:
        return pos_type(off_type(-1));
    }
}

memory_streambuf::pos_type memory_streambuf::seekpos(pos_type position, std::ios_base::openmode) {
    return moveTo(0, off_type(position));
}

memory_streambuf::pos_type memory_streambuf::moveTo(off_type base, off_type offset) {
    // Worked out on distances, so that no pointer outside the buffer is ever formed.
    off_type target = 0;
    // A target equal to the size is accepted: it is the end position, where the next read gives
    // eof. A refused seek leaves current_ where it was.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > end_ - begin_) {
        return pos_type(off_type(-1));
    }
    current_ = begin_ + target;
    return pos_type(target);
}

}  // namespace quarn::filesystem
