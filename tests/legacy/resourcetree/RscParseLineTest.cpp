// The ".rsc" line parser: well-formed and malformed lines, and the continuation lines of
// transparent values.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/detail/RscLines.h"

namespace {

using VREX::CResourceTree;
using VREX::CResourceValue;
using VREX::CServerResourceTree;

// Single lines are passed to ParseLine, and its status, field count, line count, texts and value
// are gathered in one result for the tests to compare. The statuses seen here are 0 for a node
// line, 1 for a blank line, 2 for a comment, 3 for a path outside the prefix and 4 for a path
// alone; a malformed line gives ERR_BAD_DATA. Transparent values continue on "# TR" lines, so
// those tests also supply a temporary file, from which the parser reads on. The last test covers
// the line readers by themselves.
struct Parsed {
    unsigned int result = 0;
    unsigned int fields = 0;
    unsigned int lineNumber = 0;
    std::string path;
    std::string typeWord;
    std::string valueText;
    CResourceValue value;
};

Parsed Parse(const std::string& line, std::FILE* file = nullptr, const char* prefix = nullptr) {
    Parsed parsed;
    // No field can be longer than the line it comes from, so the line's length plus a final zero
    // is enough for each buffer. The vectors start out zeroed, so a field that the parser leaves
    // alone reads as an empty string.
    std::vector<char> path(line.size() + 1), typeWord(line.size() + 1), valueText(line.size() + 1);
    parsed.value = -1;  // a value that no line below parses into
    // The line count is handed in as zero and raised by the parser, so it ends as the number of
    // lines taken, the first one included.
    parsed.result = CServerResourceTree::ParseLine(
        file, line.c_str(), path.data(), typeWord.data(), valueText.data(), parsed.value, parsed.fields,
        parsed.lineNumber, prefix, prefix != nullptr ? static_cast<unsigned int>(std::strlen(prefix)) : 0,
        CResourceTree::INFO_TYPE_SILENT);
    parsed.path = path.data();
    parsed.typeWord = typeWord.data();
    parsed.valueText = valueText.data();
    return parsed;
}

// A value of another type yields a marker that no expected text equals, so the comparison fails
// with a readable message.
std::string Text(const CResourceValue& value) {
    return value.Type() == CResourceValue::VALUE_TYPE_ASCII ? value.GetAscii() : "<not text>";
}

TEST(RscParseLine, KindsOfLinesAndTheirFields) {
    struct Case {
        const char* line;
        unsigned int result;
        unsigned int fields;
        const char* path;
        const char* typeWord;
    };
    // The field count is that of the words found, even when the line is refused: ".a entry 5" is
    // bad data with three fields. An unknown word alone is accepted, and only a value after it
    // makes the line bad. A comment after the type or the value does not count as a field.
    const Case cases[] = {
        {"", 1, 0, "", ""},
        {" \t\r\n", 1, 0, "", ""},
        {"#", 2, 1, "#", ""},
        {"# TR 0a0b", 2, 2, "#", "TR"},
        {".a", 4, 1, ".a", ""},
        {".a\r\n", 4, 1, ".a", ""},
        {".a entry", 0, 2, ".a", "entry"},
        {"  .a   index  \r\n", 0, 2, ".a", "index"},
        {".a delete", 0, 2, ".a", "delete"},
        {".a int32", 0, 2, ".a", "int32"},
        // A comment in the place of the value: the line carries no value.
        {".a int32 # 2024-01-01 10:00:00.000", 0, 2, ".a", "int32"},
        {".a int32 5 # 2024-01-01 10:00:00.000", 0, 3, ".a", "int32"},
        // Words that take no value, given one, and unknown words.
        {".a entry 5", ERR_BAD_DATA, 3, ".a", "entry"},
        {".a unreadable 0x64070000", ERR_BAD_DATA, 3, ".a", "unreadable"},
        {".a unknown", 0, 2, ".a", "unknown"},
        {".a frobnicate 1", ERR_BAD_DATA, 3, ".a", "frobnicate"},
        // A quote that is not closed.
        {".a text \"open", ERR_BAD_DATA, 3, ".a", "text"},
        {".a unicode \"open", ERR_BAD_DATA, 3, ".a", "unicode"},
        // Bad counts of transparent bytes; bytes without a file to read them from.
        {".a transp -1", ERR_BAD_DATA, 3, ".a", "transp"},
        {".a transp many", ERR_BAD_DATA, 3, ".a", "transp"},
        {".a transp 4000000000", ERR_BAD_DATA, 3, ".a", "transp"},
        {".a transp 3", ERR_BAD_DATA, 3, ".a", "transp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Parsed parsed = Parse(c.line);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(parsed.fields, c.fields);
        EXPECT_EQ(parsed.lineNumber, 1u);
        // For a blank line the path and type are not compared.
        if (c.result != 1) {
            EXPECT_EQ(parsed.path, c.path);
            EXPECT_EQ(parsed.typeWord, c.typeWord);
        }
        // Only a line that succeeds with three fields has set the value. In the other cases the -1
        // put in beforehand must still be there, so a refused line does not leave half a value
        // behind.
        if (c.result != 0 || c.fields != 3) {
            // No value was read.
            EXPECT_EQ(parsed.value.Type(), CResourceValue::VALUE_TYPE_INT32);
            EXPECT_EQ(parsed.value.GetInt(), -1);
        }
    }
}

TEST(RscParseLine, ValuesOfEachType) {
    const Parsed on = Parse(".x bool true");
    EXPECT_EQ(on.value.Type(), CResourceValue::VALUE_TYPE_BOOL);
    EXPECT_TRUE(on.value.GetBool());
    // Only the exact word "true" counts as true. Other words give false and are not reported as
    // errors.
    EXPECT_FALSE(Parse(".x bool TRUE").value.GetBool());
    EXPECT_FALSE(Parse(".x bool 1").value.GetBool());

    struct IntCase {
        const char* line;
        int value;
    };
    // Digits are read up to the first character that does not fit, and no digits give 0. Values
    // too large keep their low 32 bits: 99999999999 - 23 * 4294967296 = 1215752191, and 0xFFFFFFFF
    // becomes -1.
    const IntCase ints[] = {{".x int32 5", 5},
                            {".x int32 -17", -17},
                            {".x int32 0x1F", 31},
                            {".x int32 0X1f", 31},
                            {".x int32 0xFFFFFFFF", -1},
                            {".x int32 12abc", 12},
                            {".x int32 abc", 0},
                            {".x int32 99999999999", 1215752191}};  // the low 32 bits
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.line);
        const Parsed parsed = Parse(c.line);
        EXPECT_EQ(parsed.result, ERR_OK);
        EXPECT_EQ(parsed.value.Type(), CResourceValue::VALUE_TYPE_INT32);
        EXPECT_EQ(parsed.value.GetInt(), c.value);
    }

    EXPECT_EQ(Parse(".x double 2.5").value.GetDouble(), 2.5);
    EXPECT_EQ(Parse(".x double -1e-3").value.GetDouble(), -1e-3);

    struct TextCase {
        const char* line;
        const char* text;
    };
    // The strings are escaped for C++, so \\\" in a row is a backslash and a quote in the line.
    // Which of the two opens the text decides whether backslashes are read as escapes.
    const TextCase texts[] = {
        {".x text \"a  b\"", "a  b"},  // a quoted text keeps its spaces
        {".x text first second", "first"},  // an unquoted one its first word only
        {".x text \"\"", ""},
        {".x text \"#FF0000\"", "#FF0000"},  // a quoted text may begin with "#"
        // Between plain quotes a backslash is part of the text.
        {".x text \"C:\\new\"", "C:\\new"},
        {".x text \"C:\\dir\\file\"", "C:\\dir\\file"},
        {".x text \"a\\\\b\\r\"", "a\\\\b\\r"},
        {".x text \"trailing\\\" # 2024-01-01", "trailing\\"},
        {".x text \"say \"hi\"\"", "say "},  // ends at the first double quote
        // A text opened by a backslash and a quote carries escapes.
        {".x text \\\"a\\\"b\\\\c\\r\\n\" # 2024-01-01", "a\"b\\c\r\n"},
        {".x text \\\"C:\\dir\"", "C:\\dir"},  // other escapes stand for themselves
        {".x text \\\"open", "\\\"open"},  // not closed: a plain word
        // Escaped between plain quotes by earlier versions: read back whole when the plain
        // reading would leave text after its closing quote.
        {".x text \"a\\\"b\\\\c\\r\\n\"", "a\"b\\c\r\n"},
        {".x text \"a\" # 2024-01-01 10:00:00.000", "a"},
        {".x chainload other.rsc", "other.rsc"},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.line);
        const Parsed parsed = Parse(c.line);
        EXPECT_EQ(parsed.result, ERR_OK);
        EXPECT_EQ(parsed.fields, 3u);
        EXPECT_EQ(Text(parsed.value), c.text);
    }

    // In a unicode value a backslash and four hex digits stand for one UTF-16 unit, and two
    // backslashes for one. The units d83d and de00 are a surrogate pair and are joined: 0x10000 +
    // (0x3d << 10) + 0x200 = 0x1F600.
    const Parsed wide = Parse(".x unicode \"gr\\00fcn \\\\ \\d83d\\de00\"");
    ASSERT_EQ(wide.value.Type(), CResourceValue::VALUE_TYPE_UNICODE);
    EXPECT_EQ(std::wstring(wide.value.GetUnicode()), L"gr\u00fcn \\ \U0001F600");

    // A count of zero needs no continuation line, so it succeeds without a file and gives an empty
    // transparent value, where a count of 3 without a file is refused.
    const Parsed none = Parse(".x transp 0");
    EXPECT_EQ(none.result, ERR_OK);
    EXPECT_EQ(none.value.Type(), CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(none.value.GetSize(), 0u);
}

TEST(RscParseLine, PrefixSelectsLinesByTheStartOfTheirPath) {
    EXPECT_EQ(Parse(".cam.width int32 5", nullptr, ".cam").result, ERR_OK);
    EXPECT_EQ(Parse(".lens.width int32 5", nullptr, ".cam").result, 3u);
    // A comment has no path to compare, so the prefix does not change its status.
    EXPECT_EQ(Parse("# comment", nullptr, ".cam").result, 2u);
}

// Closing a file made by tmpfile also deletes it, so the tests leave nothing behind even when an
// assertion returns early.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(RscParseLine, TransparentBytesComeFromTheFollowingLines) {
    struct Case {
        const char* what;
        const char* line;
        const char* following;
        unsigned int result;
        std::vector<unsigned char> bytes;
        unsigned int lines;  // lines read in all
    };
    const Case cases[] = {
        {"one line", ".x transp 3", "# TR 0a0b0c\r\n.y int32 1\r\n", ERR_OK, {0x0a, 0x0b, 0x0c}, 2},
        {"two lines", ".x transp 3", "# TR 0a0b\r\n# TR 0c\r\n", ERR_OK, {0x0a, 0x0b, 0x0c}, 3},
        {"upper case", ".x transp 2", "# TR FFfe\r\n", ERR_OK, {0xff, 0xfe}, 2},
        {"an odd last digit counts alone", ".x transp 2", "# TR 0a7\r\n", ERR_OK, {0x0a, 0x07}, 2},
        {"digits beyond the count are ignored", ".x transp 1", "# TR 0a0b0c\r\n", ERR_OK, {0x0a}, 2},
        {"a digit that is none", ".x transp 3", "# TR 0a0g0c\r\n", ERR_BAD_DATA, {}, 2},
        {"a line without digits", ".x transp 1", "# TR \r\n# TR 01\r\n", ERR_BAD_DATA, {}, 2},
        {"another line, left to be read", ".x transp 1", ".y int32 1\r\n", ERR_BAD_DATA, {}, 1},
        {"the end of the file", ".x transp 4", "# TR 0a0b\r\n", ERR_BAD_DATA, {}, 2},
        {"a count far beyond the lines", ".x transp 200000000", "# TR 00\r\n", ERR_BAD_DATA, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
        ASSERT_TRUE(file);
        std::fputs(c.following, file.get());
        // Going back to the start is needed for the parser to find the text, and C also requires a
        // repositioning between writing to a stream and reading from it.
        std::rewind(file.get());
        const Parsed parsed = Parse(c.line, file.get());
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(parsed.lineNumber, c.lines);
        // A count of one means that the following line was not a continuation. It must still be in
        // the file, complete from its first character, so that the caller can parse it as the next
        // node.
        if (c.lines == 1) {
            char next[32] = {};
            ASSERT_NE(std::fgets(next, sizeof next, file.get()), nullptr);
            EXPECT_STREQ(next, c.following);
        }
        if (c.result == ERR_OK) {
            ASSERT_EQ(parsed.value.Type(), CResourceValue::VALUE_TYPE_TRANSPARENT);
            char* data = nullptr;
            unsigned int length = 0;
            unsigned int revision = 0;
            // The copy belongs to the caller, which is why it is released with delete[] below.
            ASSERT_EQ(parsed.value.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_COPY), ERR_OK);
            EXPECT_EQ(std::vector<unsigned char>(data, data + length), c.bytes);
            EXPECT_EQ(revision, 0u);
            delete[] data;
        }
    }
}

// A limit of 16 lets "short" and "last" through, while the middle line has 34 characters. It is
// reported once as too long and skipped up to its line end; otherwise its remainder would come
// back as further lines. The last line has no line end and still counts as a line.
TEST(RscLineReaders, LinesAreReadWholeOrPassedOverWhole) {
    const std::string text = "short\nthis line is longer than the limit\nlast";
    VREX::detail::MemoryLines memory(text.data(), text.size(), 16);
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    std::fputs(text.c_str(), file.get());
    std::rewind(file.get());
    VREX::detail::FileLines fromFile(file.get(), 16);
    // Both readers go through the same steps by way of their common base, so a dump in memory and
    // one in a file are split into lines alike.
    for (VREX::detail::LineSource* source : {static_cast<VREX::detail::LineSource*>(&memory),
                                             static_cast<VREX::detail::LineSource*>(&fromFile)}) {
        std::string line;
        EXPECT_EQ(source->Next(line), VREX::detail::LineSource::kLine);
        EXPECT_EQ(line, "short\n");
        EXPECT_EQ(source->Next(line), VREX::detail::LineSource::kTooLong);
        EXPECT_EQ(source->Next(line), VREX::detail::LineSource::kLine);
        EXPECT_EQ(line, "last");
        EXPECT_EQ(source->Next(line), VREX::detail::LineSource::kEnd);
    }
}

}  // namespace
