#pragma once
// Shared by the tests of the live-frame FFF builders: the python3 generator and checker
// (camframes.py, an oracle independent of the C++ code), the project's FFF reader as the oracle
// of what an image holds, and small builders of pictures.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/filterchain/CPUBuffer.h"
#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace ffftest {

using Bytes = std::vector<std::uint8_t>;
using sitest::Record;

// Runs camframes.py with the arguments and returns what it printed.
inline std::string runGenerator(std::vector<std::string> const& arguments) {
    std::string argv = "['camframes.py'";
    for (std::string const& argument : arguments) argv += ", '" + argument + "'";
    argv += "]";
    return sitest::runPython("import runpy, sys\nsys.argv = " + argv + "\nrunpy.run_path('" +
                             FFF_CAMERA_GENERATOR + "', run_name='__main__')\n");
}

inline Bytes readBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(std::string const& path, void const* data, std::size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<char const*>(data), static_cast<std::streamsize>(size));
}

inline void writeBytes(std::string const& path, Bytes const& bytes) { writeBytes(path, bytes.data(), bytes.size()); }

inline std::uint32_t crcOf(Bytes const& bytes) {
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The records the project's FFF reader finds in an image held in memory (pixel records
// decompressed), with the reader's status.
inline std::vector<Record> readBack(Bytes const& image, unsigned* status = nullptr) {
    VREX::CImageBuffer buffer(VREX::CImageBuffer::READ_FFF_PARTS);
    char* copy = new char[image.size() + 1];
    if (!image.empty()) std::memcpy(copy, image.data(), image.size());
    const unsigned result =
        VREX::CFFFfileFormat().ReadFile(buffer, copy, static_cast<unsigned>(image.size()), 0);
    if (status != nullptr) {
        *status = result;
    } else {
        EXPECT_EQ(result, 0u) << "the reader refused the image";
    }
    return sitest::recordsOf(buffer);
}

// The layout that `camframes.py check` reads from one image.
struct Layout {
    std::string order;
    unsigned version = 0;
    unsigned indexCount = 0;
    unsigned nextId = 0;
    struct Slot {
        unsigned tag, subtag, revision, offset, size;
    };
    std::vector<Slot> records;
    std::vector<std::string> errors;
};

// Checks every image with one run of the checker, in the order given.
inline std::vector<Layout> checkLayouts(std::vector<Bytes> const& images) {
    quarn::testing::ScratchDirectory scratch;
    std::vector<std::string> arguments{"check"};
    for (std::size_t i = 0; i < images.size(); ++i) {
        arguments.push_back(scratch / ("image-" + std::to_string(i) + ".fff"));
        writeBytes(arguments.back(), images[i]);
    }
    std::vector<Layout> layouts;
    std::istringstream lines(runGenerator(arguments));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "file") {
            layouts.emplace_back();
        } else if (layouts.empty()) {
            ADD_FAILURE() << "checker: " << line;
        } else if (kind == "image") {
            unsigned length = 0;
            words >> layouts.back().order >> layouts.back().version >> layouts.back().indexCount >>
                layouts.back().nextId >> length;
        } else if (kind == "record") {
            Layout::Slot slot{};
            words >> slot.tag >> slot.subtag >> slot.revision >> slot.offset >> slot.size;
            layouts.back().records.push_back(slot);
        } else {
            layouts.back().errors.push_back(line);
        }
    }
    EXPECT_EQ(layouts.size(), images.size()) << "the checker did not answer for every image";
    return layouts;
}

// A picture of seeded bytes.
inline quarn::filterChain::CPUBuffer picture(int width, int height, quarn::filterChain::PixelType type,
                                             unsigned seed) {
    quarn::filterChain::CPUBuffer buffer(width, height, type);
    for (int y = 0; y < height; ++y) {
        const Bytes row = sitest::patternBytes(std::size_t(width) * buffer.getBytesPerPixel(), seed * 1000 + y);
        std::memcpy(buffer.getData(0, y), row.data(), row.size());
    }
    return buffer;
}

// The pixel bytes of a picture, rows without padding.
inline Bytes pixelsOf(quarn::filterChain::CPUBuffer const& buffer) {
    Bytes bytes;
    for (int y = 0; y < buffer.height; ++y) {
        std::uint8_t const* row = buffer.getData(0, y);
        bytes.insert(bytes.end(), row, row + std::size_t(buffer.width) * buffer.getBytesPerPixel());
    }
    return bytes;
}

template <typename T>
Bytes bytesOf(T const& value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace ffftest
