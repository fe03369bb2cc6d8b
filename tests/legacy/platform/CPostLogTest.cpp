#include "legacy/platform/SysLog.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "legacy/supervisor/AppDirectories.h"
#include "tests/support/ScratchDirectory.h"

namespace {

namespace fs = std::filesystem;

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

TEST_F(CPostLogTest, LineHasTimeStampModuleAndMessage) {
    const std::time_t before = std::time(nullptr);
    VREX::CPostLog log;
    log.Log("task %s tid 0x%08X", "alpha", 0x1234u);
    log.Log(nullptr);  // nothing

    const std::string text = contents();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string digits, message;
    ASSERT_TRUE(splitLine(text.substr(0, text.size() - 1), digits, message)) << text;
    EXPECT_EQ(message, "task alpha tid 0x00001234");
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(std::stoi(digits.substr(0, 4)), local.tm_year + 1900);
    EXPECT_EQ(std::stoi(digits.substr(4, 2)), local.tm_mon + 1);

    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only the owner may read the post log";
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
    VREX::CPostLog::LogToFile("nor this\n");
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
