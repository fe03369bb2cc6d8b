/*
 * Moves test data between plain byte vectors, JPEG streams and the parts of a VREX::CImageBuffer.
 * Pixels from scene can be compressed by encode or wrapped by picture, then stored with addPart or
 * addRecord; partBytes copies a part back out, and exifOf and rescaleOf build on it to return
 * typed records. The python helpers go through run and return plain text, which keyValues,
 * linesStarting and listing take apart. The helpers share no state, but several report failures
 * through gtest, so they belong inside a running test.
 */
#pragma once
// Shared by the JPEG and PNG file-format tests: libjpeg-turbo on its own (encoding with chosen
// marker segments, scaled decoding) as the oracle, the python3 generator jpeggen.py, the Pillow
// script pilcheck.py (run with Debian's python3, which has Pillow), and test pictures.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "tests/legacy/fileformats/FileFormatsTestSupport.h"
#include "tests/support/JpegAlone.h"

namespace jpegtest {

using Bytes = std::vector<unsigned char>;

// --- libjpeg-turbo alone ---------------------------------------------------------------------

using Marker = quarn::testing::jpegalone::Marker;
namespace detail = quarn::testing::jpegalone;

// Encodes 3-byte (or 1-byte) pixels with libjpeg-turbo's defaults at the quality, writing the
// markers behind the file header.
inline Bytes encode(const Bytes& pixels, unsigned width, unsigned height, int quality = 75,
                    const std::vector<Marker>& markers = {}, int components = 3, J_COLOR_SPACE space = JCS_YCbCr,
                    bool progressive = false) {
    // The job is filled by position, so the order here must match the fields of EncodeJob. It
    // holds pointers into pixels and markers, which therefore have to outlive the encodeRaw call.
    detail::EncodeJob job{pixels.data(), width, height, components, space, quality, markers.data(), markers.size(),
                          nullptr, 0, progressive};
    const bool ok = detail::encodeRaw(&job);
    Bytes out;
    if (ok) {
        out.assign(job.out, job.out + job.size);
    }
    // The output is a malloc-style block, so it goes back through free, and only after the copy
    // above. This also runs when encoding failed; free accepts null.
    std::free(job.out);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns Bytes. After a failure the caller gets an empty vector.
    EXPECT_TRUE(ok) << "libjpeg-turbo could not encode";
    return out;
}

// Pixels are packed rows without padding. With ok false the sizes stay 0 and pixels stays empty.
struct Decoded {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    Bytes pixels;
};

// Decodes with libjpeg-turbo, scaled by 1/denominator, into the colour space.
inline Decoded decode(const Bytes& jpeg, unsigned denominator = 1, J_COLOR_SPACE space = JCS_YCbCr) {
    detail::DecodeJob job{jpeg.data(), jpeg.size(), denominator, space, nullptr, 0, 0, 0};
    Decoded result;
    // A failed decode raises no test failure, unlike encode; the caller has to check ok, which
    // also lets a test expect a broken stream.
    result.ok = detail::decodeRaw(&job);
    if (result.ok) {
        result.width = job.width;
        result.height = job.height;
        // The sizes come from the job after decoding, so they are the scaled ones. Widening to
        // size_t first keeps the product from wrapping in unsigned arithmetic.
        result.pixels.assign(job.out, job.out + std::size_t{job.width} * job.height * job.components);
    }
    std::free(job.out);
    return result;
}

// --- pictures and buffers ----------------------------------------------------------------------

// A smooth colourful YCbCr scene with texture: what a camera's visual image looks like.
inline Bytes scene(unsigned width, unsigned height, unsigned seed = 1) {
    Bytes pixels(std::size_t{width} * height * 3);
    // The generator depends on the seed alone and wraps modulo 2^32, so equal arguments give
    // identical pixels on every run.
    std::uint32_t state = seed * 2654435761u + 7u;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            unsigned char* p = &pixels[(std::size_t{y} * width + x) * 3];
            // Luma rises to the right and downwards, with noise of 0 to 7 taken from bits 16 to 18
            // of the state. The largest value is 40 + 159 + 39 + 7 = 245, so the cast to a byte
            // never wraps.
            p[0] = static_cast<unsigned char>(40 + (x * 160) / width + (y * 40) / height + ((state >> 16) % 8));
            p[1] = static_cast<unsigned char>(96 + (y * 64) / height);
            p[2] = static_cast<unsigned char>(160 - (x * 64) / width);
        }
    }
    return pixels;
}

// A picture record: geometric header (pixelSize, width, height, last valid column and row) and
// the pixels.
inline Bytes picture(unsigned width, unsigned height, const Bytes& pixels, unsigned pixelSize = 3) {
    Bytes bytes = fftest::pixelRecord(width, height, pixelSize, pixels);
    // The header stores the last valid index, not the count: a width of 640 is written as 639 at
    // byte 12, and the last row follows at byte 16. The record must already be at least 18 bytes
    // long.
    const std::uint16_t last[] = {static_cast<std::uint16_t>(width - 1)};
    std::memcpy(&bytes[12], last, 2);
    const std::uint16_t lastY = static_cast<std::uint16_t>(height - 1);
    std::memcpy(&bytes[16], &lastY, 2);
    return bytes;
}

// The bytes of a part (empty when absent).
inline Bytes partBytes(const VREX::CImageBuffer& buffer, VREX::CImageBuffer::PART_TYPE_T type) {
    VREX::CResourceValue* value = nullptr;
    if (buffer.GetPartValue(type, &value) != 0 || value == nullptr) {
        return {};
    }
    char* data = nullptr;
    unsigned size = 0;
    unsigned revision = 0;
    // COPY_TYPE_COPY hands over an array of its own, which is released with delete[] below once
    // the vector holds the bytes.
    value->GetTransparent(&data, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    Bytes bytes(data, data + size);
    delete[] data;
    return bytes;
}

inline unsigned partRevision(const VREX::CImageBuffer& buffer, VREX::CImageBuffer::PART_TYPE_T type) {
    VREX::CResourceValue* value = nullptr;
    // An absent part gives 0, which looks the same as a part stored with revision 0, the default
    // of addPart.
    return buffer.GetPartValue(type, &value) == 0 && value != nullptr ? value->GetRevision() : 0;
}

struct Geometry {
    unsigned pixelSize, width, height;
};

// Reads three 16-bit fields in host byte order from bytes 0, 2 and 4. A record shorter than 6
// bytes gives all zeros.
inline Geometry geometryOf(const Bytes& record) {
    std::uint16_t fields[3] = {};
    if (record.size() >= 6) {
        std::memcpy(fields, record.data(), sizeof(fields));
    }
    return {fields[0], fields[1], fields[2]};
}

// A missing part or one of the wrong size fails the test and returns a zeroed structure, so the
// caller's later checks still read defined values.
inline _exif_data_t exifOf(const VREX::CImageBuffer& buffer) {
    _exif_data_t exif{};
    const Bytes bytes = partBytes(buffer, VREX::CImageBuffer::PART_EXIF);
    EXPECT_EQ(bytes.size(), sizeof(exif));
    if (bytes.size() == sizeof(exif)) {
        std::memcpy(&exif, bytes.data(), sizeof(exif));
    }
    return exif;
}

inline VREX::CImageBuffer::RESCALE_T rescaleOf(const VREX::CImageBuffer& buffer) {
    // These -1 values come back when the part is missing or has another size, after the
    // expectation below has failed.
    VREX::CImageBuffer::RESCALE_T record{-1.0, -1, -1};
    const Bytes bytes = partBytes(buffer, VREX::CImageBuffer::PART_RESCALE);
    EXPECT_EQ(bytes.size(), sizeof(record));
    if (bytes.size() == sizeof(record)) {
        std::memcpy(&record, bytes.data(), sizeof(record));
    }
    return record;
}

inline void addPart(VREX::CImageBuffer& buffer, VREX::CImageBuffer::PART_TYPE_T type, const Bytes& bytes,
                    unsigned revision = 0) {
    // ASSERT leaves only this helper; the calling test carries on unless it checks for a fatal
    // failure itself.
    ASSERT_EQ(buffer.AddPart(type, bytes.data(), static_cast<unsigned>(bytes.size()), revision,
                             VREX::CResourceValue::COPY_TYPE_COPY, nullptr, VREX::CImageBuffer::WRITE_HINT_NONE),
              0u);
}

// Stores a part by main tag and subtag rather than by part type. Its revision defaults to 100,
// where addPart uses 0.
inline void addRecord(VREX::CImageBuffer& buffer, FFF_TAG_MAIN_T tag, const Bytes& bytes, unsigned revision = 100,
                      unsigned short subtag = 1) {
    ASSERT_EQ(buffer.AddPart(tag, subtag, bytes.data(), static_cast<unsigned>(bytes.size()), revision,
                             VREX::CResourceValue::COPY_TYPE_COPY, nullptr, VREX::CImageBuffer::WRITE_HINT_NONE),
              0u);
}

inline void setRect(VREX::CImageBuffer& buffer, VREX::CImageBuffer::PART_TYPE_T type, int width, int height,
                    bool upscale = false, bool exact = false, bool keep = false) {
    VREX::CImageBuffer::PIXEL_PROPERTIES_T properties;
    // The corners are inclusive, so 640 by 480 becomes 0, 0, 639, 479. A width or height of 0 or
    // less leaves the rectangle as constructed, while the flags are still applied.
    if (width > 0 && height > 0) {
        properties.rect.Set(0, 0, width - 1, height - 1);
    }
    properties.upscale = upscale;
    properties.exactScaling = exact;
    properties.keepCoefficients = keep;
    ASSERT_EQ(buffer.SetDesiredPixelProperties(type, properties), 0u);
}

// --- the python helpers ------------------------------------------------------------------------

inline std::string run(const std::string& command) {
    // The pointer closes the pipe with pclose on return. The exit status is dropped, so callers
    // judge a command by its text.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return std::string();
    }
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe.get())) > 0;) {
        output.append(chunk, n);
    }
    return output;
}

inline std::string jpeggen(const std::string& command, const std::string& path) {
    // The path is in single quotes and may hold spaces, but not a single quote. The command is
    // left unquoted so that it can carry several arguments.
    return run(CALVORA_PYTHON3 " " JPEG_GENERATOR " " + command + " '" + path + "'");
}

// Pillow is Debian's python3-pil, installed for /usr/bin/python3.
inline std::string pillow(const std::string& command, const std::string& path) {
    // Standard error is merged into the result, so a Python traceback shows up in the returned
    // text.
    return run(CALVORA_PYTHON3 " " PILLOW_SCRIPT " " + command + " '" + path + "' 2>&1");
}

// "KEY VALUE" lines as a map (the first value of each key).
inline std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            // Splits at the first space, so "SIZE 640 480" maps SIZE to "640 480". emplace leaves
            // an existing key alone, which is what keeps the first value.
            values.emplace(line.substr(0, space), line.substr(space + 1));
        }
    }
    return values;
}

// Lines of a text that start with a prefix.
inline std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// "NAME PATH ..." lines of a generator's listing.
inline std::map<std::string, std::vector<std::string>> listing(const std::string& text, const std::string& kind) {
    std::map<std::string, std::vector<std::string>> found;
    // The added space stops a kind from matching a longer word. With kind FILE, "FILE a /tmp/a.jpg
    // 3" gives the key a with the values "/tmp/a.jpg" and "3".
    for (const std::string& line : linesStarting(text, kind + " ")) {
        std::istringstream words(line.substr(kind.size() + 1));
        std::string name;
        words >> name;
        std::vector<std::string> rest;
        for (std::string w; words >> w;) {
            rest.push_back(w);
        }
        // A repeated name replaces the earlier entry, so the last line wins, the opposite of
        // keyValues.
        found[name] = rest;
    }
    return found;
}

}  // namespace jpegtest
