#pragma once
// Shared by the file-format tests: the python3 generator of FFF and AFF images (fffgen.py, an
// oracle independent of the C++ code), file helpers and readers of an image buffer's parts.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace fftest {

using sitest::Record;

// Runs fffgen.py with the arguments (paths without quotes) and returns what it printed.
inline std::string runGenerator(const std::string& command, const std::string& path) {
    return sitest::runPython(std::string("import runpy, sys\n") + "sys.argv = ['fffgen.py', '" + command + "', '" +
                             path + "']\n" + "runpy.run_path('" + FFF_GENERATOR + "', run_name='__main__')\n");
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t crcOf(const std::vector<unsigned char>& bytes) {
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// A record as the generator describes it.
struct Expected {
    std::uint32_t tag;
    std::uint16_t subtag;
    std::uint32_t revision;
    std::uint32_t size;
    std::uint32_t crc;
};

struct Fixture {
    std::string path;
    std::vector<Expected> records;
};

// Every fixture of the generator, written into one scratch folder for the whole test program.
inline const std::map<std::string, Fixture>& fixtures() {
    static quarn::testing::ScratchDirectory folder;
    static const std::map<std::string, Fixture> all = [] {
        std::map<std::string, Fixture> found;
        std::istringstream lines(runGenerator("fixtures", folder.path()));
        std::string kind;
        Fixture* current = nullptr;
        while (lines >> kind) {
            if (kind == "fixture") {
                std::string name;
                std::string path;
                lines >> name >> path;
                current = &found[name];
                current->path = path;
            } else if (kind == "record" && current != nullptr) {
                Expected e{};
                lines >> e.tag >> e.subtag >> e.revision >> e.size >> e.crc;
                current->records.push_back(e);
            }
        }
        return found;
    }();
    return all;
}

inline const Fixture& fixture(const std::string& name) {
    const auto found = fixtures().find(name);
    if (found == fixtures().end()) {
        ADD_FAILURE() << "no fixture " << name;
        static const Fixture none;
        return none;
    }
    return found->second;
}

// What `fffgen.py check` found in an image our writer made.
struct CheckedImage {
    unsigned version = 0;
    unsigned indexCount = 0;
    unsigned imageLength = 0;
    struct Slot {
        unsigned tag, subtag, revision, offset, size;
    };
    std::vector<Slot> records;
};

struct CheckResult {
    std::vector<CheckedImage> images;
    std::vector<std::string> errors;
};

inline CheckResult checkWithGenerator(const std::string& path) {
    CheckResult result;
    std::istringstream lines(runGenerator("check", path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "image") {
            CheckedImage image;
            words >> image.version >> image.indexCount >> image.imageLength;
            result.images.push_back(image);
        } else if (kind == "record" && !result.images.empty()) {
            CheckedImage::Slot slot{};
            words >> slot.tag >> slot.subtag >> slot.revision >> slot.offset >> slot.size;
            result.images.back().records.push_back(slot);
        } else {
            result.errors.push_back(line);
        }
    }
    return result;
}

// The visible FFF records of a buffer with their bytes.
inline std::vector<Record> recordsOf(const VREX::CImageBuffer& buffer) {
    return sitest::recordsOf(buffer);
}

// The tags of the buffer's PART_FFF_TAG_LIST (empty without one).
inline std::vector<std::uint16_t> tagListOf(const VREX::CImageBuffer& buffer) {
    VREX::CResourceValue* value = nullptr;
    if (buffer.GetPartValue(VREX::CImageBuffer::PART_FFF_TAG_LIST, &value) != 0) {
        return {};
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    value->GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    std::vector<std::uint16_t> tags(size / 2);
    if (size > 0) {
        std::memcpy(tags.data(), bytes, tags.size() * 2);
    }
    delete[] bytes;
    return tags;
}

// A raw pixel record: geometric header and width x height pixels of pixelSize bytes.
inline std::vector<unsigned char> pixelRecord(unsigned width, unsigned height, unsigned pixelSize,
                                              const std::vector<unsigned char>& pixels) {
    std::vector<unsigned char> bytes(32, 0);
    const std::uint16_t fields[] = {static_cast<std::uint16_t>(pixelSize), static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height)};
    std::memcpy(bytes.data(), fields, sizeof(fields));
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// A smooth 16-bit scene with noise: what infrared pixels look like.
inline std::vector<unsigned char> infraredPixels(unsigned width, unsigned height, unsigned seed) {
    std::vector<unsigned char> bytes(width * height * 2);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const unsigned noise = (state >> 16) % 24;
            const auto value = static_cast<std::uint16_t>(12000 + 8 * x + 5 * y + noise);
            std::memcpy(&bytes[(y * width + x) * 2], &value, 2);
        }
    }
    return bytes;
}

}  // namespace fftest
