/*
 * Checks how a hash object is chosen from an identifying text and how files are hashed in blocks.
 * The fixture writes known bytes into a scratch directory, and the results are compared with
 * zlib's CRC or with the same hash fed the blocks by hand. A successful open resets the running
 * value before reading, while a failed one returns 0 and leaves that value alone, so some tests
 * feed data first to tell the two apart.
 */
#include "legacy/platform/CHashFunc.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include "legacy/platform/CCrc32.h"
#include "legacy/platform/CRMD160.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using VREX::CCrc32;
using VREX::CHashFunc;
using VREX::CRMD160;

std::string idOf(CHashFunc& hash) {
    char* id = nullptr;
    // GetID hands over an array made with new[], so the text is copied before the array is
    // released here.
    hash.GetID(&id);
    const std::string text = id;
    delete[] id;
    return text;
}

TEST(CHashFuncStrToNew, ChoosesByTheFirstFiveCharacters) {
    struct Case { const char* id; const char* expected; };
    // Matching is case-sensitive and needs five characters; what follows them is ignored, so
    // "CRC04x" gives CRC04 and "CRC3" gives nothing.
    const Case cases[] = {
        {"CRC32", "CRC32"}, {"CRC32 0badf00d", "CRC32"}, {"CRC00", "CRC00"}, {"CRC01", "CRC01"},
        {"CRC02", "CRC02"}, {"CRC03", "CRC03"},          {"CRC04x", "CRC04"}, {"CRC05", nullptr},
        {"crc32", nullptr}, {"CRC3", nullptr},           {"CRC0", nullptr},   {"", nullptr},
        {"NONE", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CHashFunc> hash(CHashFunc::StrToNew(c.id));
        if (c.expected == nullptr) {
            EXPECT_EQ(hash, nullptr);
        } else {
            ASSERT_NE(hash, nullptr);
            EXPECT_EQ(idOf(*hash), c.expected);
        }
    }
    EXPECT_EQ(CHashFunc::StrToNew(nullptr), nullptr);
}

class CHashFuncFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<char>& bytes) {
        const std::string path = (directory_ / name).string();
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static std::vector<char> pattern(size_t n) {
        std::vector<char> bytes(n);
        for (size_t i = 0; i < n; ++i) {
            // 131 is odd, so 256 successive indices give 256 different bytes: 7, 138, 13 and so
            // on.
            bytes[i] = static_cast<char>((i * 131u + 7u) & 0xFFu);
        }
        return bytes;
    }

    // Must stay above directory_, which is initialised from it; members are built in the order of
    // declaration.
    quarn::testing::ScratchDirectory scratch_;
    const std::filesystem::path directory_{scratch_.path()};
};

TEST_F(CHashFuncFile, HashesTheWholeFileAfterAReset) {
    const std::vector<char> bytes = pattern(3000);
    const std::string path = write("data.bin", bytes);
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    crc.Calc("earlier data", 12);  // CalcFile starts over
    EXPECT_EQ(crc.CalcFile(path.c_str()),
              static_cast<unsigned>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), 3000)));
}

TEST_F(CHashFuncFile, ReadsBlocksOf1024Bytes) {
    // A file of 1025 bytes is a block of 1024 and one of 1 byte; for the
    // block hash a different cut would give a different value.
    const std::vector<char> bytes = pattern(1025);
    const std::string path = write("ragged.bin", bytes);
    CRMD160 expected(CRMD160::RMD_KEYED_3);
    expected.Calc(bytes.data(), 1024);
    // Calc carries its state from call to call, so this second result stands for both blocks
    // together.
    const unsigned value = expected.Calc(bytes.data() + 1024, 1);
    CRMD160 hash(CRMD160::RMD_KEYED_3);
    EXPECT_EQ(hash.CalcFile(path.c_str()), value);
}

TEST_F(CHashFuncFile, OpensWidePaths) {
    const std::vector<char> bytes = pattern(2048);
    write("d\xC3\xA4t\xC3\xA4.bin", bytes);  // UTF-8 of the name below
    std::wstring wide;
    for (const char c : directory_.string()) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));  // the temporary path is ASCII
    }
    wide += L"/d\u00E4t\u00E4.bin";
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    EXPECT_EQ(crc.CalcFile(wide.c_str()),
              static_cast<unsigned>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), 2048)));
    EXPECT_EQ(crc.CalcFile((wide + L".missing").c_str()), 0u);
    EXPECT_EQ(crc.CalcFile(static_cast<const wchar_t*>(nullptr)), 0u);
}

TEST_F(CHashFuncFile, MissingOrEmptyFilesGiveZero) {
    CCrc32 crc(CCrc32::kStandardPolynomial, false);
    // CRC-32 of "123456789" is 0xCBF43926; the digits are split around the failed calls, so a
    // reset in between would change the result.
    crc.Calc("1234", 4);
    EXPECT_EQ(crc.CalcFile((directory_ / "missing").c_str()), 0u);
    EXPECT_EQ(crc.CalcFile(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(crc.Calc("56789", 5), 0xCBF43926u);  // a failed open leaves the object as it was

    const std::string empty = write("empty.bin", {});
    EXPECT_EQ(crc.CalcFile(empty.c_str()), 0u);
    EXPECT_EQ(crc.Calc("123456789"), 0xCBF43926u);  // and an empty file still resets it
}

}  // namespace
