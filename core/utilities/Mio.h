#pragma once

// Matrix files "mio": one four-dimensional array of fixed-size elements behind a
// 20-byte header (element type code and four dimensions, 32-bit signed integers in
// the machine's byte order), followed by the raw element bytes and nothing else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quarn::detail {
class FileDescriptor;
}  // namespace quarn::detail

namespace quarn::filesystem::mio {

// The element type code stored in the header. Only the element size of a code is
// part of the format; codes outside this list are read back as they stand and count
// one byte per element.
enum class ElementType : std::int32_t {
    uint8 = 0,
    int8 = 1,
    uint16 = 2,
    int16 = 3,
    uint32 = 4,
    int32 = 5,
    uint64 = 6,
    int64 = 7,
    uint128 = 8,
    int128 = 9,
    float16 = 10,
    float32 = 11,
    float64 = 12,
};

// Bytes per element of a type code (1 for codes outside the list).
std::size_t elementSize(ElementType type) noexcept;

// Writes the header and d1 * d2 * d3 * d4 elements from `data`, creating or
// truncating the file. Throws std::invalid_argument for a negative dimension, a size
// that does not fit in 64 bits or a null `data` with a non-empty size, and
// std::ios_base::failure when the file cannot be created, written or closed.
void save(std::string const& path, void const* data, ElementType type, int d1, int d2, int d3, int d4);

// A mio file open for reading. Opening reads and checks the header; the elements are read
// through the same open file, so a header and its elements always come from one file.
class Reader final {
public:
    // Opens the file and reads its header. Throws std::ios_base::failure when the file
    // cannot be opened or read, is shorter than the header, announces a negative
    // dimension or a size beyond 64 bits, or holds fewer element bytes than it announces.
    explicit Reader(std::string const& path);
    Reader(Reader&&) noexcept;
    ~Reader();

    ElementType type() const noexcept { return type_; }
    int d1() const noexcept { return dims_[0]; }
    int d2() const noexcept { return dims_[1]; }
    int d3() const noexcept { return dims_[2]; }
    int d4() const noexcept { return dims_[3]; }
    // The number of element bytes that follow the header.
    std::size_t dataSize() const noexcept { return dataSize_; }

    // Reads the elements; once per reader. Throws std::invalid_argument("Destination buffer
    // is too small.") without touching `destination` when it cannot take them, and
    // std::ios_base::failure when the file ends before them or cannot be read.
    void readElements(void* destination, std::size_t destinationSize);

    // Closes the file now. Throws std::ios_base::failure when the system reports a failure
    // of the close (a network file system may report a read error only then); the reader
    // holds no file afterwards either way.
    void close();

private:
    std::string path_;
    std::unique_ptr<quarn::detail::FileDescriptor> file_;  // the open file
    ElementType type_{};
    int dims_[4] = {};
    std::size_t dataSize_ = 0;
};

// Reads the header. `dataSize` is the number of element bytes that follow it.
// Throws std::ios_base::failure when the file cannot be opened or read, is shorter
// than the header, announces a negative dimension or a size beyond 64 bits, holds
// fewer element bytes than it announces, or cannot be closed.
void loadHeader(std::string const& path, std::size_t& dataSize, ElementType& type, int& d1, int& d2, int& d3,
                int& d4);

// Reads header and elements. Throws std::invalid_argument("Destination buffer is too
// small.") without touching `destination` when it cannot take the elements, and
// std::ios_base::failure as `loadHeader` does.
void load(std::string const& path, void* destination, std::size_t destinationSize, ElementType& type, int& d1,
          int& d2, int& d3, int& d4);
void load(std::string const& path, void* destination, std::size_t destinationSize);

}  // namespace quarn::filesystem::mio
