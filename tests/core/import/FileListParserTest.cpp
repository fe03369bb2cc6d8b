/*
 * Checks how directory listings become file entries: single lines and whole texts in the Unix and
 * DOS forms, and local folders read by URL. Fixed tables give the expected entry or none for a
 * line, and generated lines are judged by a second, regex-based reading of the same grammar. Local
 * folders are compared with the output of ls. The time zone and the log are shared by the whole
 * process, so the tests that depend on them hold a scoped object that pins the zone or captures
 * the messages.
 */
#include "core/import/FileListParser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <sstream>

#include "core/import/ImportError.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/StringUtils.h"
#include "tests/core/import/support/CapturedLog.h"
#include "tests/core/import/support/Peers.h"
#include "tests/core/import/support/Transfers.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SmallStack.h"

namespace quarn::import {
namespace {

using testing::CapturedLog;

// Runs the test with the local time zone set to TZ (UTC by default).
class PinnedTimeZone {
public:
    // The old value is copied into a string because the pointer from getenv may become invalid
    // once setenv changes the variable. tzset makes the C library read TZ again.
    explicit PinnedTimeZone(char const* zone = "UTC") {
        if (char const* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts the variable back as it was, removing it if it did not exist, and calls tzset again so
    // that later tests do not keep the pinned zone.
    ~PinnedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which is different from TZ being set to an empty string.
    optional<std::string> old_;
};

// The year a listing means by "<month> <day> <hh:mm>": this year, or last year for a
// month of the second half seen in the first half of the year.
int listedYear(int month) {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    int const year = local.tm_year + 1900;
    // Months count from 0. September (8) seen in February (1) gives last year, but seen in July
    // (6) it gives this year. January to June (0 to 5) give this year whenever they are seen.
    return (month >= 6 && local.tm_mon < 6) ? year - 1 : year;
}

struct Expected {
    std::string name;
    long long size;
    bool isFolder;
    int year, month, day, hour, minute;  // month 0 to 11
    // Defaults to 0, so only a row whose time has seconds needs to give it.
    int second = 0;
};

void expectEntry(optional<FileObject> const& entry, Expected const& e) {
    // A failed ASSERT returns from this helper, so the missing entry is not dereferenced below;
    // the calling test goes on with its next row.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, e.name);
    // A listing line holds only a name, so the url stays empty at this stage.
    EXPECT_EQ(entry->url, "");
    EXPECT_EQ(entry->size, e.size);
    EXPECT_EQ(entry->isFolder, e.isFolder);
    EXPECT_EQ(entry->time.tm_year + 1900, e.year);
    EXPECT_EQ(entry->time.tm_mon, e.month);
    EXPECT_EQ(entry->time.tm_mday, e.day);
    EXPECT_EQ(entry->time.tm_hour, e.hour);
    EXPECT_EQ(entry->time.tm_min, e.minute);
    EXPECT_EQ(entry->time.tm_sec, e.second);
}

TEST(ParseFile, ListingLinesInUnixAndDosForms) {
    PinnedTimeZone utc;
    struct Case {
        std::string line;
        // Empty when the line must be refused.
        optional<Expected> expected;
    };
    // Some rows show how a name or size is cleaned: "photos/" loses its slash, a link keeps only
    // the part before the arrow, and "1 234" becomes 1234, also with a 0xA0 byte as the blank.
    // Months match in either case, but an hour of one digit, a hyphen in the owner or a time
    // ending in "AM" makes the line unusable.
    Case const cases[] = {
        {"drwxr-xr-x 2 user group 4096 Mar 15 10:30 photos",
         Expected{"photos", 4096, true, listedYear(2), 2, 15, 10, 30}},
        {"-rw-r--r-- 1 user group 123456 Jan 5 2019 img0001.jpg",
         Expected{"img0001.jpg", 123456, false, 2019, 0, 5, 0, 0}},
        {"lrwxrwxrwx 1 user group 11 Mar 15 10:30 latest -> img0001.jpg",
         Expected{"latest", 11, false, listedYear(2), 2, 15, 10, 30}},
        {"drwxr-xr-x 2 user group 4096 Mar 15 10:30 photos/",
         Expected{"photos", 4096, true, listedYear(2), 2, 15, 10, 30}},
        {"-rw-r--r--    1 0        0               6 Sep 12 17:58 late.jpg\r",
         Expected{"late.jpg", 6, false, listedYear(8), 8, 12, 17, 58}},
        {"-rw-r--r-- 1 user group 5 dec 1 2020 my file.JPG", Expected{"my file.JPG", 5, false, 2020, 11, 1, 0, 0}},
        {"-rw-r--r-- 1 user group 5 Mar 15 9:05 one-digit-hour.jpg", {}},
        {"-rw-r--r-- 1 us-er group 5 Mar 15 10:30 hyphen-owner.jpg", {}},
        {"-rw-r--r-- 1 user group 5 Foo 15 2019 bad-month.jpg", {}},
        {"total 24", {}},
        {"", {}},
        {"01-15-19  10:30  <DIR>  DCIM", Expected{"DCIM", 0, true, 2019, 0, 15, 10, 30}},
        {"2019-01-15 10:30 1 234 img0002.jpg", Expected{"img0002.jpg", 1234, false, 2019, 0, 15, 10, 30}},
        {"2019-01-15 10:30:59 1\xa0" "234 nbsp.jpg", Expected{"nbsp.jpg", 1234, false, 2019, 0, 15, 10, 30, 59}},
        {"12-31-85 23:59 7 old.jpg", Expected{"old.jpg", 7, false, 1985, 11, 31, 23, 59}},
        // The size group takes as much as it can: a name that begins with digits and
        // whitespace loses them to the size.
        {"01-15-19 10:30 12 2019 report.pdf", Expected{"report.pdf", 122019, false, 2019, 0, 15, 10, 30}},
        {"01-15-19 10:30AM 12 twelve-hour.jpg", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        auto const entry = parseFile(c.line);
        if (c.expected) {
            expectEntry(entry, *c.expected);
        } else {
            EXPECT_FALSE(entry);
        }
    }
}

TEST(ParseFile, NamesThatAreNoSinglePathComponentAreDroppedAndLogged) {
    PinnedTimeZone utc;
    // The Unix form loses one trailing slash before its name is checked. So "/" becomes empty, and
    // "photos//" still holds a slash. The DOS form loses none, which is why "sub/" is refused
    // there even for a folder.
    char const* const dropped[] = {
        "-rw-r--r-- 1 u g 5 Jan 5 2019 ../../etc/passwd",
        "drwxr-xr-x 2 u g 5 Jan 5 2019 /",
        "drwxr-xr-x 2 u g 5 Jan 5 2019 //",
        "drwxr-xr-x 2 u g 5 Jan 5 2019 photos//",
        "drwxr-xr-x 2 u g 5 Jan 5 2019 ..//",
        "-rw-r--r-- 1 u g 5 Jan 5 2019 a\\b.jpg",
        "-rw-r--r-- 1 u g 5 Jan 5 2019 tab\there.jpg",
        "-rw-r--r-- 1 u g 5 Jan 5 2019 bell\x07.jpg",
        "-rw-r--r-- 1 u g 5 Jan 5 2019 del\x7f.jpg",
        "lrwxrwxrwx 1 u g 5 Jan 5 2019 sub/link -> x",
        "01-15-19 10:30 <DIR> sub/dir",
        "01-15-19 10:30 <DIR> sub/",
        "01-15-19 10:30 12 ..\\up.jpg",
    };
    for (char const* line : dropped) {
        SCOPED_TRACE(line);
        // A new capture for each line, so that a message logged for an earlier one cannot satisfy
        // the check.
        CapturedLog log;
        EXPECT_FALSE(parseFile(line));
        // Control bytes are logged escaped, so a listing cannot write lines of its own.
        std::string logged = line;
        // The first element names the pair type and the other two take it over. Each line in the
        // table holds a given control byte at most once, so a single replacement per byte is
        // enough to build the expected message.
        for (auto const& [raw, escaped] : {std::pair{"\t", "\\x09"}, {"\x07", "\\x07"}, {"\x7f", "\\x7f"}}) {
            if (auto const at = logged.find(raw); at != std::string::npos) {
                logged.replace(at, 1, escaped);
            }
        }
        EXPECT_TRUE(log.contains(std::string("FTP LIST - Could not parse line: ") + logged));
    }
    CapturedLog log;
    // The line feed and the carriage return stand inside the name, not at its end, so they are not
    // dropped as a line ending. Unescaped, the text after the line feed would look like a log
    // message of its own.
    EXPECT_FALSE(parseFile("-rw-r--r-- 1 u g 5 Jan 5 2019 a\n[error] forged\r.jpg"));
    EXPECT_TRUE(
        log.contains("FTP LIST - Could not parse line: -rw-r--r-- 1 u g 5 Jan 5 2019 a\\x0a[error] forged\\x0d.jpg"));
    // The folder's own entries stay; recursion and importers deal with them.
    for (char const* name : {".", ".."}) {
        auto const entry = parseFile(std::string("drwxr-xr-x 2 u g 5 Jan 5 2019 ") + name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, name);
    }
}

TEST(ParseFile, LinesOfAnyLengthAreParsedOrRefusedOnASmallStack) {
    PinnedTimeZone utc;
    std::size_t const n = 1 << 20;  // far beyond what a matcher recursing per byte survives
    std::string const name(n, 'n');
    std::string const blanks(n, ' ');
    std::string const digits(n, '7');
    // Grows to 349526 groups, or 1048578 bytes. Joined together, their digits are far beyond the
    // range of long long.
    std::string sizeGroups;
    while (sizeGroups.size() < n) sizeGroups += "12 ";
    struct Case {
        std::string line;
        optional<Expected> expected;
    };
    // Sizes too large for long long are expected to stop at LLONG_MAX, whether written as one
    // number or as many groups. A million zeros before the 5 still mean day 5, while a million
    // sevens are no day. In the DOS form, blanks alone can fill the size column, which gives size
    // 0.
    Case const cases[] = {
        {"-rw-r--r-- 1 u g 5 Jan 5 2019 " + name, Expected{name, 5, false, 2019, 0, 5, 0, 0}},
        {"-rw-r--r-- 1 u g" + blanks + "5 Jan 5 2019 a.jpg\r\n", Expected{"a.jpg", 5, false, 2019, 0, 5, 0, 0}},
        {"-rw-r--r-- 1 u g " + digits + " Jan 5 2019 a.jpg", Expected{"a.jpg", LLONG_MAX, false, 2019, 0, 5, 0, 0}},
        {"drwxr-xr-x 2 u g 0 Jan " + std::string(n, '0') + "5 2019 d/", Expected{"d", 0, true, 2019, 0, 5, 0, 0}},
        {"-rw-r--r-- 1 u g 5 Jan " + digits + " 2019 a.jpg", {}},
        {"-rw-r--r-- 1 u g 5 " + name + " 5 2019 a.jpg", {}},
        {"-rw-r--r-- 1 u g 5 Jan 5 " + digits + ":30 a.jpg", {}},
        {"-rw-r--r-- 1 u g 5 Jan 5 2019 a" + std::string(n, '\r') + "b", {}},
        {"01-15-19 10:30 <DIR> " + name, Expected{name, 0, true, 2019, 0, 15, 10, 30}},
        {"01-15-19 10:30 " + sizeGroups + "a.jpg", Expected{"a.jpg", LLONG_MAX, false, 2019, 0, 15, 10, 30}},
        {"01-15-19 10:30 12" + blanks + "a.jpg", Expected{"a.jpg", 12, false, 2019, 0, 15, 10, 30}},
        {"01-15-19 10:30" + blanks + "a.jpg", Expected{"a.jpg", 0, false, 2019, 0, 15, 10, 30}},
        {"01-15-19" + blanks + "10:30 <DIR> DCIM", Expected{"DCIM", 0, true, 2019, 0, 15, 10, 30}},
        {std::string(n, '1') + " 10:30 7 a.jpg", {}},
        {name, {}},
        {blanks, {}},
    };
    // The long strings are built before this call, so only the parsing and the checks run on the
    // small stack.
    quarn::testing::runOnSmallStack([&] {
        for (auto const& c : cases) {
            // Only the first 40 bytes are shown, since a line can have over a million.
            // PrintToString escapes control bytes.
            SCOPED_TRACE(::testing::PrintToString(c.line.substr(0, 40)));
            auto const entry = parseFile(c.line);
            if (c.expected) {
                expectEntry(entry, *c.expected);
            } else {
                EXPECT_FALSE(entry);
            }
        }
    });
}

// The two line forms as the listing grammar writes them: the pieces joined by runs of
// whitespace, a line matching as a whole.
struct GrammarEntry {
    std::string name;
    long long size;
    bool isFolder;
    std::tm time;
};

// A second, independent reading of a line to compare parseFile with. It relies on regex
// backtracking, which suits the short generated lines but not the huge ones above. The patterns
// are static, so they are compiled once for all calls.
optional<GrammarEntry> parsedByTheGrammar(std::string const& line) {
    // The groups are 1 permissions, 2 links, 3 owner, 4 group, 5 size, 6 month, 7 day, 8 time or
    // year and 9 name. The dot matches neither "\r" nor "\n", so line ends are accepted after the
    // name but not inside it.
    static std::regex const unixForm =
        concatRegex({R"(^([a-zA-Z\-\?]+))", R"((\d+))", R"((\w+))", R"((\w+))", R"((\d+))", R"((\w+))", R"((\d+))",
                     R"((\d+:\d+|\d+))", R"((.+)[\r\n]*$)"});
    // The groups are 1 date, 2 time, 3 size or <DIR> and 4 name. The third is greedy and admits
    // blanks: in "12 2019 report.pdf" it takes "12 2019" and leaves "report.pdf" as the name.
    static std::regex const dosForm =
        concatRegex({R"(^([\d\-]+))", R"(([\d:]+))", "([0-9\xA0\\s]+|<DIR>)", R"((.+)[\r\n]*$)"});
    // One path component (the Unix form has lost one trailing "/" before this test).
    auto const usable = [](std::string const& name) {
        return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
            // Where char is signed, a byte from 0x80 up is negative and would count as less than
            // 0x20, so without the cast names in UTF-8 would be refused.
            auto const byte = static_cast<unsigned char>(c);
            return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
        });
    };
    std::smatch m;
    if (std::regex_match(line, m, unixForm)) {
        // The first group needs at least one character, so front() is valid.
        char const type = m[1].str().front();
        std::string name = m[9].str();
        // Only links are cut at the arrow: "latest -> a.jpg" becomes "latest" for type l, while a
        // plain file keeps the whole text as its name.
        if (type == 'l' && name.find(" ->") != std::string::npos) name.erase(name.find(" ->"));
        // Removes one slash at most: "d/" becomes "d", and "/" becomes empty and is refused by the
        // check below.
        if (!name.empty() && name.back() == '/') name.pop_back();
        auto const time = dateTime::parseDateTime(m[6].str() + " " + m[7].str() + " " + m[8].str());
        // A line of this form with a bad date or name is refused at once and is not tried as a DOS
        // line.
        if (!time || !usable(name)) return {};
        return GrammarEntry{name, to_longlong(m[5].str()), type == 'd', *time};
    }
    if (std::regex_match(line, m, dosForm)) {
        std::string const name = m[4].str();
        auto const time = dateTime::parseDateTime(m[1].str() + " " + m[2].str());
        if (!time || !usable(name)) return {};
        bool const isFolder = m[3].str() == "<DIR>";
        std::string digits;
        // Joins the groups of a size, so "1 234" becomes "1234". A column of blanks leaves no
        // digits at all. For <DIR> the result is not used, as a folder gets size 0.
        for (char c : m[3].str()) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\xa0') digits += c;
        }
        return GrammarEntry{name, isFolder ? 0 : to_longlong(digits), isFolder, *time};
    }
    return {};
}

// Lines put together from the pieces of both forms, their look-alikes and every kind of
// separator, so that the ambiguous splits of the grammar (runs of blanks, sizes holding
// blanks, names made of blanks, line ends inside and after the name) all occur.
TEST(ParseFile, AgreesWithTheListingGrammarOnGeneratedLines) {
    PinnedTimeZone utc;
    // One list for each column, with a well-formed variant first, because pick favours the first.
    // The empty strings leave a column out.
    std::vector<std::vector<std::string>> const unixPieces = {
        {"drwxr-xr-x", "-rw-r--r--", "lrwxrwxrwx", "-?", "d1", ""},
        {"2", "1", "x", ""},
        {"user", "u_1", "u-g", "0", ""},
        {"group", "g", "0"},
        {"4096", "5", "12x", "\xa0" "5", ""},
        {"Mar", "jan", "Foo", "Sept", "5"},
        {"15", "5", "1a"},
        {"10:30", "2019", "9:05", "10:", ":30", "10:30:59", "1:2:3"},
    };
    std::vector<std::vector<std::string>> const dosPieces = {
        {"01-15-19", "2019-01-15", "12-31-85", "1-", "a1"},
        {"10:30", "10:30:59", "10:30AM", ":"},
        {"12", "1 234", "1\xa0" "234", "<DIR>", "<DIR>x", "", " ", "12 2019", "\xa0"},
    };
    // The single space is listed twice, so with the bias of pick it is chosen 11 times in 18 (1/2
    // + 1/2 * 2/9). Otherwise too few lines would keep all their columns apart.
    std::vector<std::string> const separators = {" ", " ", "  ", "\t", " \t ", "\xa0", "", " \r ", "\v"};
    std::vector<std::string> const names = {"a.jpg", "my file.jpg", "latest -> a.jpg", "d/", "", " ",
                                            "  ", "\r", "\r\n", " \r", "a\rb", "12 b.jpg", "1\xa0" "2 c",
                                            "x\r\n\r", " a ", "<DIR>", "a/b", "\t", "-> x", "7"};
    // The seed is fixed, so a line that fails comes up again in the next run.
    std::mt19937 random(141);
    // Half of the picks take the first, well-formed, variant.
    auto const pick = [&](std::vector<std::string> const& from) {
        // With six variants the first is taken with a chance of 1/2 + 1/2 * 1/6 = 7/12, since the
        // random choice can hit it as well.
        return random() % 2 == 0 ? from.front() : from[random() % from.size()];
    };
    int recognised = 0;
    for (int i = 0; i < 10000; ++i) {
        auto const& pieces = i % 2 == 0 ? unixPieces : dosPieces;
        std::string line;
        // A separator also follows the last column, so the name starts after a run of blanks or,
        // when the empty separator is picked, directly after the column.
        for (auto const& piece : pieces) line += pick(piece) + pick(separators);
        line += pick(names);
        // One line in four gets a second tail, which puts blanks and line ends in the middle of
        // the name.
        if (random() % 4 == 0) line += pick(separators) + pick(names);
        SCOPED_TRACE(::testing::PrintToString(line));
        auto const expected = parsedByTheGrammar(line);
        auto const entry = parseFile(line);
        // Both must agree on whether the line is usable at all. This is an ASSERT because the
        // entry is dereferenced below.
        ASSERT_EQ(entry.has_value(), expected.has_value());
        if (expected) {
            ++recognised;
            EXPECT_EQ(entry->name, expected->name);
            EXPECT_EQ(entry->size, expected->size);
            EXPECT_EQ(entry->isFolder, expected->isFolder);
            // std::tm has no comparison operator, so the times are compared as formatted text.
            EXPECT_EQ(dateTime::formatTime(entry->time), dateTime::formatTime(expected->time));
        }
    }
    // Two readers that refused every line would agree as well, so at least 1001 of the 10000 lines
    // must have been compared field by field.
    EXPECT_GT(recognised, 1000);  // the generator reaches the forms often
}

TEST(ParseFileList, KeepsRecognisedLinesInOrderAndSkipsTheRest) {
    PinnedTimeZone utc;
    CapturedLog log;
    auto const entries = parseFileList(
        "total 8\r\n"
        "drwxr-xr-x 2 user group 4096 Jan 5 2019 DCIM\r\n"
        "\n"
        "garbage line\n"
        "01-15-19 10:30 42 a.jpg\r\n"
        "-rw-r--r-- 1 user group 3 Jan 5 2019 last.jpg");
    // Both forms may appear in one text, and the last line counts although no line end follows it.
    EXPECT_EQ(testing::namesOf(entries), (std::vector<std::string>{"DCIM", "a.jpg", "last.jpg"}));
    EXPECT_TRUE(log.contains("FTP LIST - Could not parse line: garbage line"));
    EXPECT_TRUE(parseFileList("").empty());
}

TEST(ConcatRegex, JoinsPiecesWithWhitespaceRuns) {
    auto const pattern = concatRegex({"^(a)", "(b+)", "(c)$"});
    // Any mix of blanks and tabs may join two pieces, but the next check shows that at least one
    // is needed.
    EXPECT_TRUE(std::regex_match("a \t bb c", pattern));
    EXPECT_FALSE(std::regex_match("abbc", pattern));
    // A single piece gets no whitespace added, neither before nor after it.
    EXPECT_TRUE(std::regex_match("x", concatRegex({"x"})));
}

// One entry as "ls -la --time-style=+%s" shows it.
struct ShownEntry {
    long long size;
    bool isFolder;
    std::time_t time;
};

std::map<std::string, ShownEntry> listWithLs(std::string const& folder) {
    // The time format prints seconds since 1970 as one field, so each entry has six fields before
    // its name. The literal quoting style keeps ls from putting quotes or escapes around names
    // with spaces.
    auto const shown =
        testing::runProgram({"ls", "-la", "--time-style=+%s", "--quoting-style=literal", folder});
    EXPECT_EQ(shown.exitStatus, 0) << shown.output;
    std::map<std::string, ShownEntry> entries;
    std::istringstream lines(shown.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string permissions, links, owner, group;
        long long size = 0;
        long long seconds = 0;
        // The "total" line has only two words, so reading the third field fails.
        if (!(fields >> permissions >> links >> owner >> group >> size >> seconds)) {
            continue;  // "total"
        }
        std::string name;
        // Takes the rest of the line instead of one word, so that "with space #1" stays whole;
        // std::ws first drops the blank after the time.
        std::getline(fields >> std::ws, name);
        if (permissions.front() == 'l') {
            // ls shows a link as "loop -> .", and only the part before the arrow is its name.
            name = name.substr(0, name.find(" -> "));
        }
        entries[name] = {size, permissions.front() == 'd', static_cast<std::time_t>(seconds)};
    }
    return entries;
}

TEST(ListLocalFiles, AgreesWithLs) {
    // A zone that differs from UTC and has summer time, so an entry given in UTC would show a
    // wrong hour.
    PinnedTimeZone zone("Europe/Stockholm");
    quarn::testing::ScratchDirectory folder;
    testing::writeTextFile(folder / "a.jpg", "12345");
    testing::writeTextFile(folder / "with space #1 \xc3\xa5.fff", "");
    ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(".", (folder / "loop").c_str()), 0);
    // The first value is the access time, the second the modification time, which ls shows.
    // 1500000000 is 14 July 2017, 02:40 in UTC and 04:40 in Stockholm.
    timespec const times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "a.jpg").c_str(), times, 0), 0);

    std::string const url = "file://" + folder.path() + "/";
    auto const listed = listLocalFiles(url);
    ASSERT_FALSE(listed.error()) << listed.error().message();
    auto const shown = listWithLs(folder.path());
    // With equal counts and each listed name found in the output of ls, neither side can hold an
    // entry that the other lacks.
    ASSERT_EQ(listed.value().size(), shown.size());
    for (auto const& entry : listed.value()) {
        SCOPED_TRACE(entry.name);
        auto const it = shown.find(entry.name);
        ASSERT_NE(it, shown.end());
        // The name must be encoded, since a bare "#" would start a fragment and cut the URL short.
        EXPECT_EQ(entry.url, url + urlEncode(entry.name).get());
        EXPECT_EQ(entry.isFolder, it->second.isFolder);
        // Sizes are compared for plain files only. For the link, ls gives the size of the link
        // itself, which is not that of the folder it points to.
        if (!entry.isFolder && entry.name != "loop") {
            EXPECT_EQ(entry.size, it->second.size);
        }
        if (entry.name == "..") {
            continue;  // the temporary folder, which other programs change meanwhile
        }
        std::tm expected{};
        ::localtime_r(&it->second.time, &expected);
        EXPECT_EQ(std::mktime(const_cast<std::tm*>(&entry.time)), std::mktime(&expected));
        EXPECT_EQ(entry.time.tm_hour, expected.tm_hour);
    }
    EXPECT_TRUE(shown.count(".") && shown.count(".."));
}

TEST(ListLocalFiles, DecodesTheUrlAndReportsAMissingFolder) {
    quarn::testing::ScratchDirectory folder;
    ASSERT_EQ(::mkdir((folder / "a b").c_str(), 0755), 0);
    testing::writeTextFile(folder / "a b/x.jpg", "x");
    auto const listed = listLocalFiles("file://" + folder.path() + "/a%20b/");
    ASSERT_FALSE(listed.error());
    // These are ".", ".." and "x.jpg". The folder is found only if "%20" is decoded to a space.
    EXPECT_EQ(listed.value().size(), 3u);

    auto const missing = listLocalFiles("file://" + folder.path() + "/missing/");
    // Comparing with std::errc goes through the error condition, so an equivalent code of the
    // system category matches too.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quarn::import
