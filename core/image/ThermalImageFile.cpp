#include "core/image/ThermalImageFile.h"

#include <array>
#include <cstring>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/image/ImageErrors.h"
#include "core/image/detail/FileFailures.h"
#include "core/image/measurements/Measurements.h"
#include "core/image/playback/ThermalSequencePlayer.h"
#include "core/utilities/ByteOrder.h"
#include "core/utilities/MemoryStreambuf.h"

namespace quarn::image {
namespace {

constexpr char const* kSaveSignature = "void quarn::image::ThermalImageFile::save(const quarn::image::FileFormat) const";
constexpr char const* kSaveWithPictureSignature =
    "void quarn::image::ThermalImageFile::save(const quarn::filterChain::Buffer &, const quarn::image::FileFormat) "
    "const";

// Walks the first segments of a file the way a reader decides whether it is radiometric: a
// bare FFF header, or a JPEG whose leading APP0 segments are followed by APP1 segments, one of
// which embeds an FFF header whose directory lists an image record. Every failed read or seek
// ends the walk with false; each step moves forward by at least the two bytes of a segment's
// marker (a length of 0 or 1 points back into the marker's own length field, never before the
// marker), so the walk ends within the input.
class ThermalHeaderProbe {
public:
    explicit ThermalHeaderProbe(std::istream& in) : in_(in) {}

    bool run() {
        std::array<unsigned char, 2> start{};
        if (!read(start)) return false;
        if (start != std::array<unsigned char, 2>{0xFF, 0xD8}) return isBareFffHeader(start);
        Segment segment;
        if (!readSegmentHeader(segment)) return false;
        while (segment.marker == kApp0) {
            if (!nextSegment(segment)) return false;
        }
        while (segment.marker == kApp1) {
            if (makerSegmentListsImage()) return true;
            if (failed_) return false;
            if (!nextSegment(segment)) return false;
        }
        return false;
    }

private:
    static constexpr std::uint16_t kApp0 = 0xFFE0;
    static constexpr std::uint16_t kApp1 = 0xFFE1;
    static constexpr std::streamoff kDirectoryEntrySize = 32;

    struct Segment {
        std::uint16_t marker = 0;
        std::streamoff next = 0;  // where the following segment starts
    };

    template <std::size_t N>
    bool read(std::array<unsigned char, N>& bytes) {
        in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(N));
        return static_cast<bool>(in_);
    }

    bool seek(std::streamoff position) {
        if (position < 0) return false;
        in_.seekg(position);
        return static_cast<bool>(in_);
    }

    bool isBareFffHeader(std::array<unsigned char, 2> const& start) {
        if (start[0] != 'F' || start[1] != 'F') return false;
        std::array<unsigned char, 2> rest{};
        return read(rest) && rest[0] == 'F' && rest[1] == 0;
    }

    // Reads a marker and its length (which counts its own two bytes). The next segment starts
    // at the length's position plus the length: never before it, so every walk moves forward.
    bool readSegmentHeader(Segment& segment) {
        segment.marker = filesystem::readBeU16(in_);
        if (!in_) return false;
        std::streamoff const lengthPosition = in_.tellg();
        std::uint16_t const length = filesystem::readBeU16(in_);
        if (!in_ || lengthPosition < 0) return false;
        segment.next = lengthPosition + length;
        return true;
    }

    bool nextSegment(Segment& segment) { return seek(segment.next) && readSegmentHeader(segment); }

    // True when the segment carries the maker's identifier and an FFF header whose directory
    // lists an image record. A maker segment without an FFF header sets failed_: the walk
    // ends there.
    bool makerSegmentListsImage() {
        std::array<unsigned char, 5> identifier{};
        if (!read(identifier)) return failWalk();
        if (std::memcmp(identifier.data(), "VREX", 5) != 0) return false;
        in_.ignore(3);
        if (!in_) return failWalk();
        std::streamoff const header = in_.tellg();
        std::array<unsigned char, 4> magic{};
        if (header < 0 || !read(magic) || std::memcmp(magic.data(), "FFF", 4) != 0) return failWalk();

        if (!seek(header + 24)) return failWalk();
        std::uint32_t offset = filesystem::readLeU32(in_);
        std::uint32_t count = filesystem::readLeU32(in_);
        if (!seek(header + 36)) return failWalk();
        std::uint16_t const byteOrder = filesystem::readLeU16(in_);
        if (!in_) return failWalk();
        bool const bigEndian = byteOrder != 1;
        if (bigEndian) {
            offset = filesystem::swapEndian(offset);
            count = filesystem::swapEndian(count);
        }
        for (std::uint32_t entry = 0; entry < count; ++entry) {
            if (!seek(header + static_cast<std::streamoff>(offset) + kDirectoryEntrySize * entry)) return failWalk();
            std::uint16_t const type = bigEndian ? filesystem::readBeU16(in_) : filesystem::readLeU16(in_);
            if (!in_) return failWalk();
            if (type >= 1 && type <= 3) return true;
        }
        return false;
    }

    bool failWalk() {
        failed_ = true;
        return false;
    }

    std::istream& in_;
    bool failed_ = false;
};

std::vector<std::uint8_t> readRemaining(std::istream& stream) {
    std::vector<std::uint8_t> bytes;
    std::streambuf* buffer = stream.rdbuf();
    if (buffer == nullptr) return bytes;
    std::array<char, 64 * 1024> chunk{};
    for (;;) {
        std::streamsize const got = buffer->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    }
    return bytes;
}

// The format's frame before a load from a path. The format rebuilds its frame, under a new id,
// whenever such a load takes another image, also when it then fails or the file counts no
// images; the same frame under the same id is still the previous image.
class FrameBefore {
public:
    explicit FrameBefore(formats::Frame const* frame)
        : frame_(frame), id_(frame != nullptr ? frame->getFrameId() : filterChain::FrameId{}) {}

    bool stillHeldBy(formats::Frame const* frame) const {
        return frame == frame_ && (frame == nullptr || frame->getFrameId() == id_);
    }

private:
    formats::Frame const* frame_;
    filterChain::FrameId id_;
};

}  // namespace

struct ThermalImageFile::Impl {
    explicit Impl(formats::Format& format) : player(format) {}

    std::string fileName;
    playback::ThermalSequencePlayer player;
};

ThermalImageFile::ThermalImageFile() : ThermalImageFile(std::unique_ptr<formats::Format>()) {}

ThermalImageFile::ThermalImageFile(std::unique_ptr<formats::Format> format)
    : ThermalImage(format ? std::move(format) : formats::FormatFactory::instance().createDefault()),
      Impl_(std::make_unique<Impl>(ThermalImage::getFormat())) {}

ThermalImageFile::ThermalImageFile(char const* path) : ThermalImageFile() { open(path); }
ThermalImageFile::ThermalImageFile(std::string path) : ThermalImageFile() { open(std::move(path)); }
ThermalImageFile::ThermalImageFile(quarn::span<std::uint8_t const> bytes) : ThermalImageFile() { open(bytes); }
ThermalImageFile::ThermalImageFile(std::istream& stream) : ThermalImageFile() { open(stream); }

ThermalImageFile::~ThermalImageFile() = default;
ThermalImageFile::ThermalImageFile(ThermalImageFile&&) noexcept = default;
ThermalImageFile& ThermalImageFile::operator=(ThermalImageFile&&) noexcept = default;

template <typename Loader, typename Describe>
void ThermalImageFile::loadWith(std::string const& suffix, Loader&& loader, Describe&& describe) {
    formats::Format& format = getFormat();
    std::error_code const error = loader(format);
    // The loader's code and text, then what the file shows in parentheses when it shows
    // something: the codes name the step that failed, not what is wrong with the file.
    if (error) detail::throwFileError(error, "Failed to open the image" + suffix, describe());
    if (!format.isIR()) throw std::invalid_argument("This is not an IR image" + suffix);
    if (!format.isImageLoaded()) throw std::runtime_error("Failed to open the file" + suffix);
    initialize();
    if (measurements::Measurements* measurements = getMeasurements()) measurements->loadFromImage();
}

void ThermalImageFile::open(char const* path) {
    if (path == nullptr) throw std::invalid_argument("The fileName is null");
    open(std::string(path));
}

void ThermalImageFile::open(std::string path) {
    if (path.empty()) throw std::invalid_argument("The fileName is empty");
    if (path == Impl_->fileName) return;
    formats::Format const& format = getFormat();
    FrameBefore const before(format.getFrame());
    try {
        loadWith(
            ": " + path, [&path](formats::Format& loading) { return loading.open(path.c_str()); },
            [&path] { return detail::describeUnreadableFile(path); });
    } catch (...) {
        // The format may hold the refused file's image now (a load that failed after taking it,
        // a file that counts no images, or an image that is not infrared). The name of the
        // previous file would then make save() write that image over the previous file, and
        // open() of the previous file a no-op. The name is kept only while the format still
        // holds the previous frame.
        if (!before.stillHeldBy(format.getFrame())) Impl_->fileName.clear();
        throw;
    }
    Impl_->fileName = std::move(path);
}

void ThermalImageFile::open(quarn::span<std::uint8_t const> bytes) {
    if (bytes.data() == nullptr || bytes.size() == 0) throw std::invalid_argument("data is null");
    Impl_->fileName.clear();
    loadWith(
        std::string(), [bytes](formats::Format& format) { return format.openBuffer(bytes); },
        [bytes] { return detail::describeUnreadableData(bytes); });
}

void ThermalImageFile::open(std::istream& stream) {
    std::vector<std::uint8_t> const bytes = readRemaining(stream);
    if (bytes.empty()) {
        if (stream.fail() || stream.bad()) throw std::invalid_argument("Couldn't read from stream");
        throw std::invalid_argument("Stream is empty");
    }
    open(quarn::span<std::uint8_t const>(bytes.data(), bytes.size()));
}

void ThermalImageFile::save(FileFormat format) const {
    if (Impl_->fileName.empty()) {
        detail::throwLogged<std::logic_error>(kSaveSignature, "Image  was not opened from a file path");
    }
    saveAs(Impl_->fileName, format);
}

void ThermalImageFile::save(filterChain::Buffer const& picture, FileFormat format) const {
    if (Impl_->fileName.empty()) {
        detail::throwLogged<std::logic_error>(kSaveWithPictureSignature, "Image was not opened from a file path");
    }
    saveAs(Impl_->fileName, picture, format);
}

char const* ThermalImageFile::getFileName() const { return Impl_->fileName.c_str(); }

playback::ThermalSequencePlayer& ThermalImageFile::getThermalSequencePlayer() { return Impl_->player; }
playback::ThermalSequencePlayer const& ThermalImageFile::getThermalSequencePlayer() const { return Impl_->player; }

bool ThermalImageFile::isThermalImage(std::string const& path) {
    if (path.empty()) throw std::invalid_argument("The fileName is empty");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw std::runtime_error("Unable to open file " + path);
    return isThermalImage(static_cast<std::istream&>(file));
}

bool ThermalImageFile::isThermalImage(std::istream& stream) {
    try {
        return ThermalHeaderProbe(stream).run();
    } catch (...) {
        // A stream set to throw on failure: a failed read is a negative answer here too.
        return false;
    }
}

bool ThermalImageFile::isThermalImage(quarn::span<std::uint8_t const> bytes) {
    if (bytes.data() == nullptr || bytes.size() == 0) throw std::invalid_argument("Input data is nullptr");
    filesystem::memory_streambuf buffer(bytes);
    std::istream stream(&buffer);
    return isThermalImage(stream);
}

}  // namespace quarn::image
