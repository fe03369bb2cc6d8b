#include "core/utilities/Mio.h"

#include <array>
#include <fstream>
#include <ios>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/utilities/detail/FileDescriptor.h"
#include "core/utilities/detail/SystemError.h"

namespace quarn::filesystem::mio {
namespace {

constexpr std::size_t headerFields = 5;
using Header = std::array<std::int32_t, headerFields>;

// The element byte count of a shape, or nothing when a dimension is negative or the
// product does not fit in a signed 64-bit size (and so in a stream size). A dimension of 0
// makes the shape empty wherever it stands, however large the others are.
bool computeDataSize(ElementType type, Header const& header, std::int64_t& size) noexcept {
    bool empty = false;
    for (std::size_t i = 1; i < headerFields; ++i) {
        if (header[i] < 0) {
            return false;
        }
        empty = empty || header[i] == 0;
    }
    if (empty) {
        size = 0;
        return true;
    }
    std::int64_t total = static_cast<std::int64_t>(elementSize(type));
    for (std::size_t i = 1; i < headerFields; ++i) {
        if (__builtin_mul_overflow(total, static_cast<std::int64_t>(header[i]), &total)) {
            return false;
        }
    }
    if (static_cast<std::uint64_t>(total) > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    size = total;
    return true;
}

[[noreturn]] void throwMioUnreadable(std::string const& path, std::error_code const& failure) {
    throw std::ios_base::failure("Matrix file \"" + path + "\" cannot be read", failure);
}

}  // namespace

std::size_t elementSize(ElementType type) noexcept {
    switch (static_cast<std::int32_t>(type)) {
    case 2:
    case 3:
    case 10:
        return 2;
    case 4:
    case 5:
    case 11:
        return 4;
    case 6:
    case 7:
    case 12:
        return 8;
    case 8:
    case 9:
        return 16;
    default:
        return 1;
    }
}

void save(std::string const& path, void const* data, ElementType type, int d1, int d2, int d3, int d4) {
    Header const header{static_cast<std::int32_t>(type), d1, d2, d3, d4};
    std::int64_t size = 0;
    if (!computeDataSize(type, header, size)) {
        throw std::invalid_argument("Matrix dimensions must not be negative and their size must fit in 64 bits");
    }
    if (data == nullptr && size > 0) {
        throw std::invalid_argument("Matrix data missing");
    }
    std::ofstream out;
    out.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    out.open(path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    out.write(reinterpret_cast<char const*>(header.data()), sizeof(header));
    if (size > 0) {
        out.write(static_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    // Closing flushes the buffered tail; a failure there (a full disk) throws too.
    out.close();
}

Reader::Reader(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader::Reader(std::string const& path)
    : path_(path),
      file_(std::make_unique<quarn::detail::FileDescriptor>(
          quarn::detail::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)))) {
    if (!file_->valid()) {
        throwMioUnreadable(path_, quarn::detail::lastSystemError());
    }
    Header header{};
    if (std::error_code const failure = quarn::detail::readExactly(file_->get(), header.data(), sizeof(header))) {
        throwMioUnreadable(path_, failure);
    }
    std::int64_t size = 0;
    if (!computeDataSize(static_cast<ElementType>(header[0]), header, size)) {
        throw std::ios_base::failure("Matrix file \"" + path_ +
                                     "\" announces a negative dimension or an element count too large to hold");
    }
    // A header that announces more bytes than the file holds is refused here, so that
    // nobody allocates a buffer for elements that are not there.
    struct stat status {};
    if (::fstat(file_->get(), &status) != 0) {
        throwMioUnreadable(path_, quarn::detail::lastSystemError());
    }
    auto const available = static_cast<std::int64_t>(status.st_size) - static_cast<std::int64_t>(sizeof(header));
    if (available < size) {
        throw std::ios_base::failure("Matrix file \"" + path_ + "\" is shorter than its header announces");
    }
    type_ = static_cast<ElementType>(header[0]);
    for (std::size_t i = 0; i < 4; ++i) {
        dims_[i] = header[i + 1];
    }
    dataSize_ = static_cast<std::size_t>(size);
}

void Reader::readElements(void* destination, std::size_t destinationSize) {
    if (destinationSize < dataSize_) {
        throw std::invalid_argument("Destination buffer is too small.");
    }
    // The file may have been cut short since the header was checked.
    if (std::error_code const failure = quarn::detail::readExactly(file_->get(), destination, dataSize_)) {
        throwMioUnreadable(path_, failure);
    }
}

void Reader::close() {
    if (!file_ || !file_->valid()) {
        return;
    }
    if (std::error_code const failure = file_->close()) {
        throw std::ios_base::failure("Matrix file \"" + path_ + "\" cannot be closed", failure);
    }
}

void loadHeader(std::string const& path, std::size_t& dataSize, ElementType& type, int& d1, int& d2, int& d3,
                int& d4) {
    Reader reader(path);
    dataSize = reader.dataSize();
    type = reader.type();
    d1 = reader.d1();
    d2 = reader.d2();
    d3 = reader.d3();
    d4 = reader.d4();
    reader.close();
}

void load(std::string const& path, void* destination, std::size_t destinationSize, ElementType& type, int& d1,
          int& d2, int& d3, int& d4) {
    Reader reader(path);
    // The header's fields are given even when the elements then do not fit or cannot be read.
    type = reader.type();
    d1 = reader.d1();
    d2 = reader.d2();
    d3 = reader.d3();
    d4 = reader.d4();
    reader.readElements(destination, destinationSize);
    reader.close();
}

void load(std::string const& path, void* destination, std::size_t destinationSize) {
    ElementType type{};
    int d1 = 0;
    int d2 = 0;
    int d3 = 0;
    int d4 = 0;
    load(path, destination, destinationSize, type, d1, d2, d3, d4);
}

}  // namespace quarn::filesystem::mio
