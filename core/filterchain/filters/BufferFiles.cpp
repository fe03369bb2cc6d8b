/*
 * Moves pixels between Buffer objects and files, encoded bytes or host memory. Reading goes one
 * way throughout: the path is checked, the bytes are read and validated in host memory, and the
 * target buffer is filled by an upload as the last step, so a file refused earlier leaves it
 * alone. Writing first checks the path, then either hands the buffer to an export connector or
 * downloads packed rows and writes them itself. The overloads returning a CPUBuffer and those
 * taking an index range are thin wrappers around the single-file functions. Nothing is kept
 * between calls.
 */
#include "core/filterchain/filters/BufferFiles.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/Mio.h"
#include "core/utilities/Paths.h"

namespace quarn::filterChain {

namespace {

// Called first by each path-taking entry point, directly or through splitPathToWrite, so an empty
// path is reported as a bad argument and not as a read or write error.
void checkFileNameNotEmpty(std::string const& path) {
    if (path.empty()) throw std::invalid_argument("The fileName is empty");
}

// The directory and file name of a path to be written; the checks of save and savePixelData.
std::pair<std::string, std::string> splitPathToWrite(std::string const& path) {
    checkFileNameNotEmpty(path);
    auto parts = filesystem::splitPath(filesystem::toPath(path));
    // A file right below the root keeps the root as its directory.
    if (parts.first.empty() && !path.empty() && path.front() == '/') parts.first = "/";
    // A bare file name has no directory part and skips this test; it is then relative to the
    // working directory.
    if (!parts.first.empty() && !filesystem::exists(parts.first)) {
        throw std::invalid_argument("Directory " + filesystem::toUtf8(parts.first) + " doesn't exist");
    }
    if (parts.second.empty()) {
        throw std::invalid_argument("No file name specified - \"" + path + "\" is a directory path");
    }
    return parts;
}

// The index is padded to four digits but never cut: with prefix "img" and suffix ".png", index 7
// gives img0007.png and index 12345 gives img12345.png.
std::string sequenceFileName(std::string const& directory, std::string const& prefix, std::string const& suffix,
                             std::uint64_t index) {
    return filesystem::join(directory, fmt::format("{}{:04}{}", prefix, index, suffix));
}

// The pixel type and channel count a mio table of element type and channel count d1 describes.
PixelType mioPixelType(filesystem::mio::ElementType type, int channels) {
    using filesystem::mio::ElementType;
    // The result is only a candidate. A float32 table with 3 channels still maps to f32c1, and a
    // uint8 table with 2 channels to u8c4; mioImageOf then rejects both, because channelsOf gives
    // 1 and 4 for those types. The two functions must therefore be changed together.
    switch (type) {
        case ElementType::float32: return PixelType::f32c1;
        case ElementType::uint16: return PixelType::u16c1;
        case ElementType::uint8:
            if (channels == 1) return PixelType::u8c1;
            if (channels == 3) return PixelType::u8c3;
            return PixelType::u8c4;
        default: return PixelType::undefined;
    }
}

int channelsOf(PixelType type) {
    switch (type) {
        case PixelType::u8c3: return 3;
        case PixelType::u8c4: return 4;
        default: return 1;
    }
}

[[noreturn]] void throwNotMio() { throw std::runtime_error("Not a mio file"); }

// The image a mio header describes: width, height and pixel type.
struct MioImage {
    int width = 0;
    int height = 0;
    PixelType pixelType = PixelType::undefined;
};

// The file opened as a mio file, its header read; nothing when the reader refuses it (an
// unreadable file, negative dimensions, sizes beyond 64 bits, a short payload).
quarn::optional<filesystem::mio::Reader> openMio(std::string const& path) {
    // Any exception from the reader means "not mio" here, which lets load go on to the image
    // decoders instead of failing on an ordinary picture.
    try {
        return filesystem::mio::Reader(path);
    } catch (std::exception const&) {
        return {};
    }
}

// The image of a mio header, when it describes exactly one image of a supported pixel type;
// nothing otherwise.
quarn::optional<MioImage> mioImageOf(filesystem::mio::Reader const& reader) {
    PixelType const pixelType = mioPixelType(reader.type(), reader.d2());
    // The dimensions are checked for being positive before they are cast to unsigned below, where
    // a negative one would turn into a huge number.
    if (pixelType == PixelType::undefined || reader.d1() != 1 || reader.d2() != channelsOf(pixelType) ||
        reader.d3() <= 0 || reader.d4() <= 0) {
        return {};
    }
    auto const bytesPerPixel = static_cast<std::uint64_t>(Buffer::getBytesPerPixel(pixelType));
    // The comparison is exact, so trailing bytes disqualify the file as well. A u8c3 table with d3
    // = 480 and d4 = 640 must hold 480 * 640 * 3 = 921600 bytes. The product cannot wrap: two
    // positive ints times at most 4 bytes per pixel stay below 2 to the 64th.
    if (reader.dataSize() !=
        static_cast<std::uint64_t>(reader.d3()) * static_cast<std::uint64_t>(reader.d4()) * bytesPerPixel) {
        return {};
    }
    // The order swaps here: d4 is the width and d3 the height.
    return MioImage{reader.d4(), reader.d3(), pixelType};
}

// Reads the packed rows the header described into the buffer, through memory of exactly the
// image's size: a file cut short mid-read leaves the buffer as it was.
void loadMio(filesystem::mio::Reader& reader, MioImage const& image, Buffer& buffer) {
    CPUBuffer temporary;
    try {
        // The payload is read in one piece, so rows must lie without gaps; with padding, stride *
        // height would exceed the payload and later rows would land shifted. The exception thrown
        // here is caught below and raised again with the same text.
        if (!temporary.create(image.width, image.height, image.pixelType, Buffer::Flag::noPadding)) throwNotMio();
        auto const capacity = static_cast<std::size_t>(temporary.stride) * static_cast<std::size_t>(temporary.height);
        reader.readElements(temporary.getData(), capacity);
    } catch (std::exception const&) {
        // The reader's own refusals too, should the file change under it.
        throwNotMio();
    }
    // Kept outside the try block so that a refused upload keeps its own message instead of
    // becoming "Not a mio file".
    if (!buffer.upload(static_cast<CPUBufferView>(temporary))) {
        throw std::runtime_error("Failed to upload the data to the buffer");
    }
}

}  // namespace

void load(std::string const& path, Buffer& buffer) {
    checkFileNameNotEmpty(path);
    // Converted once, so the mio reader and the plain read below open the same file.
    std::string const file = filesystem::toPath(path);
    // A mio file is known by its header alone (no image format begins with a header that
    // describes exactly the bytes that follow it), so it is read once, without a pass of the
    // image decoders over its bytes.
    if (quarn::optional<filesystem::mio::Reader> reader = openMio(file)) {
        // A readable mio header that does not describe one supported image falls through to the
        // decoders. Once it does match, loadMio either fills the buffer or throws, and the
        // decoders are not tried.
        if (quarn::optional<MioImage> const image = mioImageOf(*reader)) {
            loadMio(*reader, *image, buffer);
            return;
        }
    }
    auto bytes = filesystem::readFile(file);
    if (auto const failure = bytes.error()) throw std::system_error(failure);
    auto& data = bytes.value();
    // The matrix below takes its column count as an int, so larger data cannot be described to
    // OpenCV; such files, like empty ones, end at the final throw.
    if (!data.empty() && data.size() <= static_cast<std::size_t>(INT32_MAX)) {
        try {
            // The inner matrix wraps the bytes without copying them, so data must stay alive and
            // unchanged until decoding is done. Bytes that imdecode cannot recognise give an empty
            // matrix, not an exception.
            cv::Mat const decoded =
                cv::imdecode(cv::Mat(1, static_cast<int>(data.size()), CV_8UC1, data.data()), cv::IMREAD_UNCHANGED);
            if (!decoded.empty() && buffer.upload(decoded)) return;
        } catch (cv::Exception const& error) {
            // Translated so that callers need not know OpenCV's exception type.
            throw std::runtime_error(error.what());
        }
    }
    throwNotMio();
}

CPUBuffer load(std::string const& path) {
    CPUBuffer buffer;
    load(path, buffer);
    return buffer;
}

void load(std::string const& directory, std::string const& prefix, std::string const& suffix, std::uint64_t first,
          std::uint64_t last, std::vector<CPUBuffer>& out) {
    // Both ends are included: first = 3 and last = 5 load three files, and first greater than last
    // loads none.
    for (std::uint64_t index = first; index <= last; ++index) {
        out.push_back(load(sequenceFileName(directory, prefix, suffix, index)));
        // Without this break, last = UINT64_MAX would never end the loop, since the increment
        // wraps to 0 and 0 is still within the range.
        if (index == UINT64_MAX) break;
    }
}

void save(std::string const& path, Buffer const& buffer, ImageFileFormat format) {
    // Run before the connector exists, so a bad path is reported as an invalid argument before any
    // filter is set up.
    auto const [directory, fileName] = splitPathToWrite(path);
    FilterBufferSinkConnector connector("ExportFilter");
    connector.setParameter(Parameter("filePath", filesystem::toUtf8(directory)));
    connector.setParameter(Parameter("fileName", filesystem::toUtf8(fileName)));
    connector.setParameter(Parameter("exportType", static_cast<int>(format)));
    // A null result is the connector's only failure signal used here, so the exception can name
    // the path but no cause.
    if (connector.update(buffer) == nullptr) throw std::runtime_error("Failed to save the image:" + path);
}

void loadPixelData(std::string const& path, Buffer& buffer, int width, int height, PixelType type) {
    checkFileNameNotEmpty(path);
    // Computed in 64 bits because bytes per pixel times width may exceed an int. A zero or
    // negative width, or a type without a size, gives a result of 0 or less and is refused on the
    // next line.
    std::int64_t const rowLength = static_cast<std::int64_t>(Buffer::getBytesPerPixel(type)) * width;
    if (rowLength <= 0) throw std::invalid_argument("Unsupported pixel type");
    auto bytes = filesystem::readFileU8(filesystem::toPath(path));
    if (auto const failure = bytes.error()) throw std::system_error(failure);
    auto const& data = bytes.value();
    // With no header, the size is the only check on the caller's width, height and type: 640 by
    // 480 in u16c1 needs 1280 * 480 = 614400 bytes. A wrong shape with the same total, such as 480
    // by 640, passes unnoticed.
    if (rowLength * height != static_cast<std::int64_t>(data.size())) {
        throw std::runtime_error("Data size doesn't match");
    }
    // The range test must come before the cast, as upload takes the row length as an int.
    if (rowLength > INT32_MAX || !buffer.upload(data.data(), static_cast<int>(rowLength), width, height, type)) {
        throw std::runtime_error("Failed to upload the data to the buffer");
    }
}

CPUBuffer loadPixelData(std::string const& path, int width, int height, PixelType type) {
    CPUBuffer buffer;
    loadPixelData(path, buffer, width, height, type);
    return buffer;
}

void loadPixelData(std::string const& directory, std::string const& prefix, std::string const& suffix, int width,
                   int height, std::uint64_t first, std::uint64_t last, PixelType type, std::vector<CPUBuffer>& out) {
    for (std::uint64_t index = first; index <= last; ++index) {
        out.push_back(loadPixelData(sequenceFileName(directory, prefix, suffix, index), width, height, type));
        // Stops before the index wraps, as in the load loop.
        if (index == UINT64_MAX) break;
    }
}

void savePixelData(std::string const& path, Buffer const& buffer) {
    (void)splitPathToWrite(path);
    // Rows are written without the buffer's own padding, which is the layout loadPixelData
    // expects.
    auto const rowLength = static_cast<std::size_t>(buffer.getBytesPerPixel()) * static_cast<std::size_t>(buffer.width);
    std::vector<std::uint8_t> bytes(rowLength * static_cast<std::size_t>(buffer.height));
    // An empty buffer has nothing to download and yields a file of zero bytes.
    if (!bytes.empty() &&
        !buffer.download(bytes.data(), static_cast<int>(rowLength), buffer.width, buffer.height)) {
        throw std::runtime_error("Failed to download the data from the buffer");
    }
    if (std::error_code const written = filesystem::writeFile(filesystem::toPath(path), bytes)) {
        throw std::system_error(written);
    }
}

void encodeBuffer(Buffer const& buffer, std::vector<std::uint8_t>& out, ImageFileFormat format) {
    cv::Mat matrix;
    if (!buffer.download(matrix)) throw std::runtime_error("Failed to download the buffer to a cv::Mat");
    // OpenCV picks the encoder by this extension, dot included; no file is written.
    char const* extension = nullptr;
    switch (format) {
        case ImageFileFormat::tiff: extension = ".tiff"; break;
        case ImageFileFormat::png: extension = ".png"; break;
        case ImageFileFormat::jpeg: extension = ".jpg"; break;
        default: throw std::invalid_argument("Unsupported encoding");
    }
    if (!cv::imencode(extension, matrix, out)) throw std::runtime_error("Failed to encode the buffer");
}

void decodeBuffer(std::vector<std::uint8_t> const& bytes, Buffer& buffer) {
    // This flag without a colour flag makes OpenCV convert to gray while keeping the depth, so a
    // 16-bit PNG stays 16-bit instead of being reduced to 8.
    cv::Mat const decoded = cv::imdecode(bytes, cv::IMREAD_ANYDEPTH);
    if (decoded.empty()) throw std::runtime_error("Failed to decode the data");
    if (!buffer.upload(decoded)) throw std::runtime_error("Failed to upload the OpenCV data to the buffer");
}

CPUBuffer decodeBuffer(std::vector<std::uint8_t> const& bytes) {
    CPUBuffer buffer;
    decodeBuffer(bytes, buffer);
    return buffer;
}

quarn::optional<CPUBufferView> asCpuBuffer(Buffer const& buffer) {
    // Tested before getData, since a mirror pointer that is not null would otherwise pass for
    // plain pixel rows.
    if (dynamic_cast<GLBuffer const*>(&buffer) != nullptr) return {};
    std::uint8_t const* data = buffer.getData(true);
    if (data == nullptr) return {};
    CPUBufferView view(data, buffer.stride, buffer.width, buffer.height, buffer.pixelType);
    // The constructor receives only the memory and its shape, so the colour space and frame
    // identity are carried over by hand.
    view.colorSpace = buffer.colorSpace;
    view.setFrameId(buffer.getFrameId());
    return view;
}

CPUBufferView asCpuBuffer(Buffer const& buffer, CPUBuffer& scratch, quarn::optional<Buffer::AsyncParameters> async) {
    // When the buffer's own memory is reachable, scratch and async are not used, and scratch keeps
    // its former content.
    if (auto view = asCpuBuffer(buffer)) return *view;
    if (buffer.isEmpty()) {
        // No pixels to download: the scratch becomes empty too.
        scratch = CPUBuffer();
    } else if (!scratch.create(buffer.width, buffer.height, buffer.pixelType, {}) ||
               !buffer.download(static_cast<CPUBufferSpan>(scratch), async)) {
        // Otherwise the scratch's unwritten pixels would go out as the buffer's.
        throw std::runtime_error("Failed to download the data from the buffer");
    }
    scratch.colorSpace = buffer.colorSpace;
    scratch.setFrameId(buffer.getFrameId());
    // The view points into scratch, so scratch must outlive it and must not be recreated while it
    // is in use.
    auto view = static_cast<CPUBufferView>(std::as_const(scratch));
    view.colorSpace = buffer.colorSpace;
    view.setFrameId(buffer.getFrameId());
    return view;
}

void withCpuBuffer(Buffer const& buffer, std::function<void(CPUBufferView const&)> const& fn,
                   quarn::optional<Buffer::AsyncParameters> async) {
    // Local on purpose: it holds the downloaded pixels exactly as long as fn runs, which is why fn
    // must not keep the view.
    CPUBuffer scratch;
    CPUBufferView const view = asCpuBuffer(buffer, scratch, async);
    fn(view);
}

}  // namespace quarn::filterChain
