#pragma once
// Shared by the system image tests: an independent oracle in python3, a capture of the
// system log, access to an image's part table, and builders of record lists.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "tests/support/ScratchDirectory.h"

// Lets the tests put a part of their own into an image's part table.
struct CSystemImageTestAccess {
    static void replacePart(CSystemImage& image, CSystemImage::SYSIMG_PART_NAME_T part,
                            std::unique_ptr<CSystemImagePart> replacement) {
        CSystemImagePart*& slot = image.mParts[part].part;
        if (slot != nullptr) {
            slot->Unload();
            delete slot;
        }
        slot = replacement.release();
    }
};

namespace sitest {

// Runs a python3 program and returns what it printed.
inline std::string runPython(const std::string& program) {
    quarn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "oracle.py";
    std::ofstream(path) << program;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((CALVORA_PYTHON3 " " + path).c_str(), "r"), &::pclose);
    if (!pipe) {
        ADD_FAILURE() << "python3 cannot be started";
        return std::string();
    }
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe.get())) > 0;) {
        output.append(chunk, n);
    }
    return output;
}

inline std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The bytes of an external-sensor block that `body` builds into `out` with the helpers of
// sensrec.py, found in `testDirectory` (python3's struct, independent of the part's reader).
inline std::vector<unsigned char> sensorBlockOracle(const std::string& testDirectory, const std::string& body) {
    return fromHex(runPython("import sys\nsys.path.insert(0, '" + testDirectory + "')\nfrom sensrec import *\n" + body +
                             "\nsys.stdout.write(out.hex())\n"));
}

// Two general readings as a meter link delivers them ("MeterOne" 21.5 over protocol 2, then "rh"
// -0.25 over protocol 1), with an entry of another kind between them, which gives no reading.
inline std::vector<unsigned char> twoMeterReadingsBlock(const std::string& testDirectory) {
    return sensorBlockOracle(testDirectory,
                             "out = block('<', [reading('<', 1, state=1, qty=13, aux=1, meas=6, name='MeterOne', "
                             "sensor_id=1234567890123, sec=1556713800, ms=250, mft=1, mfid=2, prec=2, isdiff=1, "
                             "valid=1, proto=2, prefix=-3, value=21.5), reading('<', 3, stype=2, name='other'), "
                             "reading('<', 2, qty=27, name='rh', sensor_id=99, value=-0.25, proto=1)])");
}

struct LogLine {
    unsigned level;
    std::string text;
};

// Collects the system log while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        InstallDoPrint(&LogCapture::hook);
    }
    ~LogCapture() { InstallDoPrint(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines that contain every one of the parts.
    static std::vector<LogLine> matching(std::initializer_list<const char*> parts) {
        std::scoped_lock guard(mutex());
        std::vector<LogLine> found;
        for (const LogLine& line : lines()) {
            bool all = true;
            for (const char* part : parts) {
                all = all && line.text.find(part) != std::string::npos;
            }
            if (all) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    static void hook(unsigned level, const char* line) {
        std::scoped_lock guard(mutex());
        lines().push_back({level, line});
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogLine>& lines() {
        static std::vector<LogLine> l;
        return l;
    }
};

// Collects the lines of a part's record print while it lives, each indented by one tab per
// level. One capture at a time.
class PrintCapture {
public:
    PrintCapture() { text().clear(); }
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    static CSystemImagePart::PRINT_FUNC_T hook() { return &PrintCapture::print; }
    // Every line so far, each ended by a newline.
    static const std::string& lines() { return text(); }

private:
    static void print(unsigned int level, const char* format, ...) {
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        text() += std::string(level, '\t') + line + "\n";
    }
    static std::string& text() {
        static std::string t;
        return t;
    }
};

// A transparent value owning a copy of the bytes, with the revision.
inline VREX::CResourceValue transparentValue(const void* bytes, std::size_t size, unsigned int revision) {
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    value.Set(static_cast<const char*>(bytes), static_cast<unsigned int>(size), VREX::CResourceValue::COPY_TYPE_COPY,
              revision);
    return value;
}

inline VREX::CResourceValue transparentValue(const std::vector<unsigned char>& bytes, unsigned int revision) {
    return transparentValue(bytes.data(), bytes.size(), revision);
}

// The bytes of a transparent value, joined.
inline std::vector<unsigned char> bytesOf(const VREX::CResourceValue& value) {
    char* data = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    value.GetTransparent(&data, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    std::vector<unsigned char> bytes(data, data + size);
    delete[] data;
    return bytes;
}

// A text record as the text comment and visible parameter parts take it: the head (53, format 1,
// entries, 100, four zero bytes), the text and zero bytes up to a multiple of 4.
inline std::vector<unsigned char> textRecord(const std::string& text, std::uint16_t entries = 1) {
    const std::uint16_t head[4] = {53, 1, entries, 100};
    std::vector<unsigned char> bytes(12, 0);
    std::memcpy(bytes.data(), head, sizeof head);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return bytes;
}

// One FFF record as a list holds it.
struct Record {
    std::uint32_t tag;
    std::uint16_t subtag;
    std::uint32_t revision;
    std::vector<unsigned char> bytes;

    bool operator==(const Record& other) const {
        return tag == other.tag && subtag == other.subtag && revision == other.revision && bytes == other.bytes;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{tag 0x" << std::hex << r.tag << std::dec << ", subtag " << r.subtag << ", rev " << r.revision
               << ", " << r.bytes.size() << " bytes}";
}

// Bytes that differ from record to record: a seeded pattern.
// A copy of the bytes in an array from new[], for an operation that takes a plane over.
inline unsigned char* handedOver(const std::vector<unsigned char>& bytes) {
    auto copy = std::make_unique<unsigned char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy.release();
}

inline std::vector<unsigned char> patternBytes(std::size_t size, unsigned int seed) {
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

inline void addRecord(VREX::CImageBuffer& buffer, const Record& record) {
    ASSERT_EQ(buffer.AddPart(static_cast<FFF_TAG_MAIN_T>(record.tag), record.subtag, record.bytes.data(),
                             static_cast<unsigned int>(record.bytes.size()), record.revision,
                             VREX::CResourceValue::COPY_TYPE_COPY, nullptr, VREX::CImageBuffer::WRITE_HINT_NONE),
              0u);
}

// The visible FFF records of a list, in order.
inline std::vector<Record> recordsOf(const VREX::CImageBuffer& buffer) {
    std::vector<Record> records;
    for (const VREX::CImageBuffer::PART_T* part = buffer.GetPartByIndex(0, nullptr); part != nullptr;
         part = part->next) {
        if (part->visible == 0 || part->type != VREX::CImageBuffer::PART_FFF) {
            continue;
        }
        char* bytes = nullptr;
        unsigned int size = 0;
        unsigned int revision = 0;
        part->value->GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_COPY);
        std::vector<unsigned char> copy(bytes, bytes + size);
        delete[] bytes;
        records.push_back({part->tag, part->subtag, revision, copy});
    }
    return records;
}

// The text of the record with that tag that the image saves (mask 1, as a store does), past the
// 12-byte head; empty when it saves none.
inline std::string savedRecordText(CSystemImage& image, std::uint32_t tag) {
    VREX::CImageBuffer saved(0);
    EXPECT_EQ(image.ExtractToBuffer(saved, 1, CSystemImage::EXTRACT_STATE_STORE), 0u);
    for (const Record& record : recordsOf(saved)) {
        if (record.tag == tag && record.bytes.size() > 12) {
            return std::string(record.bytes.begin() + 12, record.bytes.end());
        }
    }
    return "";
}

}  // namespace sitest
