#include "core/image/detail/FileFailures.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <stdexcept>

#include "core/utilities/MemoryStreambuf.h"

namespace quarn::image::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::streamoff kFffHeaderSize = 64;
constexpr std::streamoff kFffEntrySize = 32;

// Reads n bytes at a position; false when fewer are there.
bool readAt(std::istream& in, std::streamoff position, unsigned char* bytes, std::size_t n) {
    in.clear();
    in.seekg(position);
    in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n);
}

std::uint32_t u32(unsigned char const* p, bool little) {
    return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                  : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
}

std::uint16_t u16(unsigned char const* p, bool little) {
    return static_cast<std::uint16_t>(little ? p[0] | p[1] << 8 : p[1] | p[0] << 8);
}

// Whether the FFF image at the start needs bytes beyond the end: its header, its index, or a
// record that the index lists. The index is read only as far as the data reaches.
bool fffEndsEarly(std::istream& in, std::streamoff size) {
    std::array<unsigned char, kFffHeaderSize> header{};
    if (size < kFffHeaderSize || !readAt(in, 0, header.data(), header.size())) return true;
    bool const little = u16(&header[36], true) == 1;
    std::streamoff const index = u32(&header[24], little);
    std::streamoff const count = u32(&header[28], little);
    if (index + count * kFffEntrySize > size) return true;
    for (std::streamoff entry = 0; entry < count; ++entry) {
        std::array<unsigned char, kFffEntrySize> fields{};
        if (!readAt(in, index + entry * kFffEntrySize, fields.data(), fields.size())) return true;
        if (u16(&fields[0], little) == 0) continue;  // an unused entry
        if (std::streamoff{u32(&fields[12], little)} + u32(&fields[16], little) > size) return true;
    }
    return false;
}

// Whether the JPEG's segments run past the end before its scan starts. A scan cut short still
// decodes (the decoder ends it), and a marker where none belongs is damage, not an early end.
bool jpegEndsEarly(std::istream& in, std::streamoff size) {
    std::streamoff position = 2;  // after the start-of-image marker
    for (;;) {
        std::array<unsigned char, 4> segment{};
        if (!readAt(in, position, segment.data(), 2)) return true;
        if (segment[0] != 0xFF) return false;
        unsigned char const marker = segment[1];
        if (marker == 0xFF) {  // a fill byte before the marker
            position += 1;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false;  // start of scan, end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            position += 2;
            continue;
        }
        if (!readAt(in, position, segment.data(), segment.size())) return true;
        std::uint16_t const length = u16(&segment[2], false);
        if (length < 2) return false;
        position += 2 + length;
        if (position > size) return true;
    }
}

std::string describeData(std::istream& in) {
    in.seekg(0, std::ios::end);
    std::streamoff const size = in.tellg();
    if (!in || size < 0) return {};
    if (size == 0) return "the file is empty";
    std::array<unsigned char, 4> start{};
    readAt(in, 0, start.data(), static_cast<std::size_t>(std::min<std::streamoff>(size, 4)));
    if (std::memcmp(start.data(), "FFF", 4) == 0) return fffEndsEarly(in, size) ? "the FFF data ends early" : "";
    if (start[0] == 0xFF && start[1] == 0xD8) return jpegEndsEarly(in, size) ? "the JPEG data ends early" : "";
    bool const otherImage = std::memcmp(start.data(), "AFF", 4) == 0 || std::memcmp(start.data(), "\x89PNG", 4) == 0;
    if (!otherImage) return "not an image file";
    // Every format needs its first 64 bytes to be told apart.
    return size < kFffHeaderSize ? "the file ends early" : "";
}

// A std::system_error whose text ends in a detail. The text is held by a runtime_error, which
// copies without throwing.
class DetailedSystemError : public std::system_error {
public:
    DetailedSystemError(std::error_code code, std::string const& text, std::string const& detail)
        : std::system_error(code, text), text_(std::string(std::system_error::what()) + " (" + detail + ")") {}

    char const* what() const noexcept override { return text_.what(); }

private:
    std::runtime_error text_;
};

std::string systemReason(int error) {
    return error != 0 ? std::generic_category().message(error) : std::string("cannot be read");
}

}  // namespace

std::string describeUnreadableData(quarn::span<std::uint8_t const> bytes) {
    filesystem::memory_streambuf buffer(bytes);
    std::istream in(&buffer);
    return describeData(in);
}

std::string describeUnreadableFile(std::string const& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) return "is a directory";
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return systemReason(errno);
    return describeData(file);
}

std::string describeUnwritableFile(std::string const& path) {
    std::error_code error;
    fs::path const target(path);
    if (fs::is_directory(target, error)) return "is a directory";
    fs::path const folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::file_status const status = fs::status(folder, error);
    if (error) return error.message();
    if (!fs::is_directory(status)) return std::make_error_code(std::errc::not_a_directory).message();
    if (::access(folder.c_str(), W_OK) != 0) return systemReason(errno);
    if (fs::exists(target, error) && ::access(target.c_str(), W_OK) != 0) return systemReason(errno);
    return {};
}

void throwFileError(std::error_code code, std::string const& text, std::string const& detail) {
    if (detail.empty()) throw std::system_error(code, text);
    throw DetailedSystemError(code, text, detail);
}

}  // namespace quarn::image::detail
