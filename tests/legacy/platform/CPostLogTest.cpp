#include "legacy/platform/SysLog.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "legacy/supervisor/AppDirectories.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace {

namespace fs = std::filesystem;

// A post log takes its long-lines flag only when named (no number, character or pointer passes
// for it), and writes its file as a member.
static_assert(std::is_constructible_v<VREX::CPostLog, bool>);
static_assert(!std::is_convertible_v<bool, VREX::CPostLog> && !std::is_convertible_v<const char*, VREX::CPostLog>);
static_assert(std::is_member_function_pointer_v<decltype(&VREX::CPostLog::LogToFile)>);

// Splits "POST yyyymmdd hh:mm:ss - <module in 16 columns>: <message>" into its date digits
// (14 of them) and the message; false when the line has another shape.
bool splitLine(const std::string& line, std::string& digits, std::string& message) {
    const std::string pattern = "POST dddddddd dd:dd:dd -            POSIX: ";
    if (line.size() < pattern.size())
        return false;
    digits.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == 'd') {
            if (line[i] < '0' || line[i] > '9')
                return false;
            digits += line[i];
        } else if (line[i] != pattern[i]) {
            return false;
        }
    }
    message = line.substr(pattern.size());
    return true;
}

// Points the temporary folder at a fresh directory for one test.
class CPostLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path();
        setTmpPath(dir.c_str());
        file = dir / "postlog.txt";
    }
    void TearDown() override { setTmpPath(""); }

    std::string contents() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    quarn::testing::ScratchDirectory scratch;
    fs::path dir;
    fs::path file;
};

// The local time of the 14 date digits "yyyymmddhhmmss"; -1 when they are no valid time.
std::time_t localTimeOf(const std::string& digits) {
    std::tm fields{};
    fields.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    fields.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    fields.tm_mday = std::stoi(digits.substr(6, 2));
    fields.tm_hour = std::stoi(digits.substr(8, 2));
    fields.tm_min = std::stoi(digits.substr(10, 2));
    fields.tm_sec = std::stoi(digits.substr(12, 2));
    fields.tm_isdst = -1;
    const std::tm asGiven = fields;
    const std::time_t time = std::mktime(&fields);
    // mktime normalises: fields out of their range (a day in the hour's place) show as a change.
    if (fields.tm_mday != asGiven.tm_mday || fields.tm_hour != asGiven.tm_hour || fields.tm_mon != asGiven.tm_mon)
        return -1;
    return time;
}

TEST_F(CPostLogTest, LineHasTimeStampModuleAndMessage) {
    const std::time_t before = std::time(nullptr);
    VREX::CPostLog log;
    log.Log("task %s tid 0x%08X", "alpha", 0x1234u);
    log.Log(nullptr);  // nothing
    const std::time_t after = std::time(nullptr);

    const std::string text = contents();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string digits, message;
    ASSERT_TRUE(splitLine(text.substr(0, text.size() - 1), digits, message)) << text;
    EXPECT_EQ(message, "task alpha tid 0x00001234");
    // The whole stamp is the local time of the call, to the second.
    const std::time_t stamp = localTimeOf(digits);
    EXPECT_GE(stamp, before) << digits;
    EXPECT_LE(stamp, after) << digits;

    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only the owner may read the post log";
}

// An empty TMPDIR counts as unset: the post log goes to the next variable's folder, never to
// "/postlog.txt".
TEST_F(CPostLogTest, EmptyTemporaryFolderVariableIsSkipped) {
    quarn::testing::ScopedEnvironment environment("TMPDIR", "");
    environment.set("TMP", dir.c_str());
    setTmpPath("");
    VREX::CPostLog().Log("arrives");
    const std::string text = contents();
    ASSERT_GE(text.size(), 10u);
    EXPECT_EQ(text.substr(text.size() - 10), ": arrives\n");
}

TEST_F(CPostLogTest, LinesAreCutToTheirLimit) {
    const std::string message(1000, 'm');
    VREX::CPostLog shortLines;
    VREX::CPostLog longLines(true);
    shortLines.Log("%s", message.c_str());
    longLines.Log("%s", message.c_str());
    shortLines.Log("short");

    std::istringstream in(contents());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.size(), 97u);
    EXPECT_EQ(line.back(), 'm');
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.size(), 509u);
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(line.size() - 7), ": short");
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(CPostLogTest, FileStartsAgainOnceItReachesTheLimit) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    for (const Case c : {Case{100000, true}, Case{100001, false}}) {
        SCOPED_TRACE(c.existing);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.existing, 'x'); }
        VREX::CPostLog().Log("next");
        const std::string text = contents();
        EXPECT_EQ(text.size() > c.existing, c.kept);
        EXPECT_EQ(text.rfind("POST ", 0) == 0, !c.kept);
        EXPECT_EQ(text.substr(text.size() - 7), ": next\n");
    }
}

TEST_F(CPostLogTest, LinkUnderTheFileNameIsNotFollowed) {
    const fs::path target = dir / "elsewhere.txt";
    { std::ofstream(target) << "untouched"; }
    fs::create_symlink(target, file);
    VREX::CPostLog().Log("must not arrive");
    VREX::CPostLog().LogToFile("nor this\n");
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST_F(CPostLogTest, LinesOfManyThreadsDoNotInterleave) {
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            VREX::CPostLog log;  // one object per thread; all share the file's mutex
            for (int i = 0; i < kLines; ++i)
                log.Log("%d:%s", t, std::string(40, static_cast<char>('a' + t)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream in(contents());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::string digits, message;
        ASSERT_TRUE(splitLine(line, digits, message)) << line;
        ASSERT_EQ(message.size(), 42u) << line;
        const int t = message[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(message.substr(1), ":" + std::string(40, static_cast<char>('a' + t)));
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
