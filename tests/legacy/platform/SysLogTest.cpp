#include "legacy/platform/SysLog.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/legacy/platform/SyncTestThread.h"

namespace {

struct Captured {
    unsigned level;
    std::string line;
    unsigned length;  // as the receiver was told; for the hook, the line's own length
    int receiver;     // -1 the print hook, else the appender's number
};

std::mutex gCaptureMutex;
std::vector<Captured> gCaptured;  // guarded by gCaptureMutex

void captureHook(unsigned level, const char* line) {
    std::scoped_lock guard(gCaptureMutex);
    gCaptured.push_back({level, line, static_cast<unsigned>(std::string(line).size()), -1});
}

template <int N>
void captureAppender(unsigned level, const char* line, unsigned length, unsigned reserve) {
    EXPECT_EQ(reserve, 0u);
    std::scoped_lock guard(gCaptureMutex);
    gCaptured.push_back({level, line, length, N});
}

std::vector<Captured> takeCaptured() {
    std::scoped_lock guard(gCaptureMutex);
    return std::exchange(gCaptured, {});
}

// Installs the capturing hook for one test and removes it afterwards.
class SysLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallDoPrint(captureHook);
        takeCaptured();
    }
    void TearDown() override {
        InstallDoPrint(nullptr);
        InstallThreadAppender(nullptr);
        takeCaptured();
    }
};

using VREX::SysLogExt::Dump;
using VREX::SysLogExt::PrintF;
using VREX::SysLogExt::ResultF;

TEST_F(SysLogTest, LevelsAboveSixAreDropped) {
    EXPECT_EQ(PrintF(7, "seven"), 0u);
    EXPECT_EQ(PrintF(0xFFFFFFFF, "max"), 0u);
    EXPECT_TRUE(takeCaptured().empty());
    for (unsigned level = 0; level <= 6; ++level) {
        EXPECT_EQ(PrintF(level, "L%u", level), 2u);
    }
    const auto got = takeCaptured();
    ASSERT_EQ(got.size(), 7u);
    for (unsigned level = 0; level <= 6; ++level)
        EXPECT_EQ(got[level].level, level);
}

TEST_F(SysLogTest, LinesAreTrimmedOrCutToTheLimit) {
    const std::string exact(383, 'a');
    const std::string over(384, 'b');
    const std::string long1000(1000, 'c');
    struct Case {
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"abc\r\n", "abc"},
        {"abc\n", "abc"},
        {"abc\r", "abc"},
        {"abc\n\r", "abc\n"},  // only a final "\n" and then a final "\r" go
        {"a\n\nb", "a\n\nb"},
        {"", ""},
        {exact, exact},
        {over, std::string(380, 'b') + "..."},
        {long1000, std::string(380, 'c') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(PrintF(4, "%s", c.message.c_str()), c.expected.size());
        const auto got = takeCaptured();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].line, c.expected);
    }
}

// A format that fails (here a wide character that the C locale cannot write) leaves nothing of
// what the formatting may have put into the line but the mark of a cut line.
TEST_F(SysLogTest, AFormatThatFailsGivesOnlyTheCutMark) {
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(cLocale, locale_t{});
    const locale_t previous = uselocale(cLocale);
    const unsigned length = PrintF(2, "abc %ls", L"\u00e9");
    uselocale(previous);
    freelocale(cLocale);
    EXPECT_EQ(length, 3u);
    const auto got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, "...");
}

TEST_F(SysLogTest, ResultLevelFollowsTheStatusCode) {
    struct Case {
        unsigned code;
        unsigned maxLevel;
        int expectedLevel;  // -1: nothing printed
    };
    const Case cases[] = {
        {0, 4, -1}, {0, 5, 5}, {0x12, 5, 5}, {0xB0010000, 4, 4}, {0xB0010000, 3, -1},
        {0x64070000, 4, 2}, {0xAB010001, 2, 2}, {0x64070000, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const unsigned length = ResultF(c.code, c.maxLevel, "code %08X", c.code);
        const auto got = takeCaptured();
        if (c.expectedLevel < 0) {
            EXPECT_EQ(length, 0u);
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(length, 13u);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].level, static_cast<unsigned>(c.expectedLevel));
        }
    }
}

TEST_F(SysLogTest, DumpShowsBytesInHex) {
    std::array<unsigned char, 64> bytes{};
    for (unsigned i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    auto hexRun = [](unsigned n) {
        std::string text;
        char cell[4];
        for (unsigned i = 0; i < n; ++i) {
            std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", i);
            text += cell;
        }
        return text;
    };
    const unsigned char twoBytes[] = {0x0A, 0xFF};
    struct Case {
        const void* data;
        unsigned size;
        std::string expected;
    };
    const Case cases[] = {
        {twoBytes, 2, "x = {0A FF}"},
        {nullptr, 5, "x = NULL"},
        {twoBytes, 0, "x = {}"},
        {bytes.data(), 63, "x = {" + hexRun(63) + "}"},
        {bytes.data(), 64, "x = {" + hexRun(62) + "...}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Dump("x", c.data, c.size);
        const auto got = takeCaptured();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].level, 6u);
        EXPECT_EQ(got[0].line, c.expected);
    }
}

TEST_F(SysLogTest, AppenderReceivesOnlyItsOwnThreadsLines) {
    InstallDoPrint(nullptr);
    // A thread whose slot was taken over inherits that slot's appender; start from none.
    InstallThreadAppender(nullptr);
    EXPECT_EQ(InstallThreadAppender(captureAppender<1>), nullptr);
    EXPECT_EQ(InstallThreadAppender(captureAppender<2>), captureAppender<1>);

    std::thread other([] {
        InstallThreadAppender(nullptr);
        PrintF(3, "from another thread");
    });
    other.join();
    EXPECT_EQ(PrintF(3, "mine %d", 7), 6u);

    const auto got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].receiver, 2);
    EXPECT_EQ(got[0].line, "mine 7");
    EXPECT_EQ(got[0].length, 6u);
    EXPECT_EQ(got[0].level, 3u);
}

TEST_F(SysLogTest, NinthThreadTakesOverTheLeastRecentlyUsedSlot) {
    InstallDoPrint(nullptr);
    using Appender = ThreadAppenderFunc;
    const Appender appenders[] = {captureAppender<0>, captureAppender<1>, captureAppender<2>,
                                  captureAppender<3>, captureAppender<4>, captureAppender<5>,
                                  captureAppender<6>, captureAppender<7>};
    std::array<synctest::SyncTestThread, 9> threads;
    // Eight threads claim all eight slots, the first one least recently.
    for (int i = 0; i < 8; ++i)
        threads[i].run([&, i] { return InstallThreadAppender(appenders[i]); });
    // Thread 0 logs again: now thread 1's slot is the least recently used.
    threads[0].run([] { return PrintF(4, "zero"); });
    threads[8].run([] { return PrintF(4, "ninth"); });
    threads[1].run([] { return PrintF(4, "one"); });
    threads[2].run([] { return PrintF(4, "two"); });

    const auto got = takeCaptured();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].receiver, 0);
    EXPECT_EQ(got[1].line, "ninth");
    EXPECT_EQ(got[1].receiver, 1) << "the ninth thread inherits the evicted slot's appender";
    // Thread 1 lost its slot; coming back it evicts the now least recent one (thread 2's),
    // whose appender it inherits in turn.
    EXPECT_EQ(got[2].line, "one");
    EXPECT_EQ(got[2].receiver, 2);
    EXPECT_EQ(got[3].line, "two");
    EXPECT_EQ(got[3].receiver, 3);
}

TEST_F(SysLogTest, ConcurrentLinesReachTheHookWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            InstallThreadAppender(captureAppender<9>);
            for (int i = 0; i < kLines; ++i)
                PrintF(5, "thread %d line %03d %s", t, i, std::string(50, static_cast<char>('a' + t)).c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto got = takeCaptured();
    ASSERT_EQ(got.size(), 2u * kThreads * kLines);  // each line once to the hook, once to its appender
    for (const auto& c : got) {
        const int t = c.line[7] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(c.line.substr(c.line.size() - 50), std::string(50, static_cast<char>('a' + t))) << c.line;
    }
}

// Logging while the process exits: a handler registered before the log is made at load time runs
// after everything made later has been destroyed. It logs only in the child of the exit test.
std::atomic<bool> gLogAtExit{false};

void printToStderr(unsigned level, const char* line) {
    std::fprintf(stderr, "level %u: %s\n", level, line);
}

void logAtExit() {
    if (!gLogAtExit.load())
        return;
    InstallDoPrint(printToStderr);
    PrintF(2, "logged at exit");
}

[[gnu::constructor(101)]] void registerLogAtExit() {
    std::atexit(logAtExit);
}

TEST(SysLogAtExit, ALineLoggedAfterTheStaticObjectsAreDestroyedStillArrives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gLogAtExit = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "level 2: logged at exit");
}

TEST(SysLogFlags, SuppressingDebugOutputOnlySetsTheFlag) {
    EXPECT_FALSE(VREX::SysLogExt::isDbgOutputSupressed());
    VREX::SysLogExt::SupressDbgOutput();
    EXPECT_TRUE(VREX::SysLogExt::isDbgOutputSupressed());
    InstallDoPrint(captureHook);
    EXPECT_EQ(PrintF(1, "still logged"), 12u);
    InstallDoPrint(nullptr);
    EXPECT_EQ(takeCaptured().size(), 1u);
}

}  // namespace
