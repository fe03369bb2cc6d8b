/*
 * Checks the process-wide logger, the parsing of its level and the helpers that turn error codes
 * and exceptions into text. Tests that depend on how the logger is first built run in a child
 * process through inFreshProcess, since the level is taken from QUARN_LOG_LEVEL at construction.
 * The other logger tests share this process's single instance, so those that change its level put
 * it back to off at the end. Output is caught either by redirecting file descriptor 1 or by a
 * callback that fills CapturedLines, and isLogLine then checks the whole line.
 */
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <unistd.h>

#include "tests/support/ScopedEnvironment.h"

using quarn::LogLevel;
using quarn::internal::log::Logger;

namespace {

// Collects the lines that reach a setSink callback.
struct CapturedLines {
    // Guards lines while writers on several threads log; the tests read lines without it, once no
    // writer is running.
    std::mutex mutex;
    std::vector<std::string> lines;

    // userData must be the CapturedLines given to setSink, and that object must live as long as
    // messages can still reach the sink. The text is copied by its length, so it need not end in a
    // null character.
    static void callback(char const* text, std::size_t length, void* userData) {
        auto* self = static_cast<CapturedLines*>(userData);
        std::scoped_lock lock(self->mutex);
        self->lines.emplace_back(text, length);
    }
};

// The downcast is unchecked: it relies on getLogger returning a Logger, which gives access to
// setSink and the spdlog object underneath.
Logger& processLogger() { return static_cast<Logger&>(*quarn::getLogger()); }

// Takes a plain function pointer, so only lambdas without captures fit. An exception of another
// type is not caught here and fails the test through GoogleTest.
void expectInvalidArgument(std::string const& expected, void (*call)()) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(e.what(), expected);
    }
}

// Runs check in a fresh copy of this program, where the process logger does not exist
// yet, with QUARN_LOG_LEVEL as given. check returns whether everything held.
void inFreshProcess(char const* level, bool (*check)()) {
    // The threadsafe style starts the program anew and runs the test again up to EXPECT_EXIT. A
    // test must therefore not touch the logger before it calls inFreshProcess, or the child would
    // build it with the wrong environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            quarn::testing::ScopedEnvironment variable("QUARN_LOG_LEVEL", level);
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What the process logger prints on standard output while f runs.
template <typename F>
std::string standardOutputOf(F f) {
    // Text already buffered must go to the real output before descriptor 1 is switched, or it
    // would end up in the capture.
    std::fflush(stdout);
    std::FILE* capture = std::tmpfile();
    int const saved = ::dup(1);
    ::dup2(::fileno(capture), 1);
    f();
    // Both the logger and stdio may still hold text, so both are flushed while descriptor 1 still
    // points to the capture file.
    processLogger().getInternalLogger().flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    // Descriptor 1 and capture share one file offset, which now stands behind the printed text.
    std::rewind(capture);
    // c is an int so that a byte 0xff stays distinct from EOF.
    for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(capture);
    return text;
}

// Whether line is "[yyyy-mm-dd hh:mm:ss.mmm] [quarn_logger] [level] message\n".
bool isLogLine(std::string const& line, std::string const& level, std::string const& message) {
    // A 'd' stands for any digit; every other character must match itself. The closing bracket is
    // left to the comparison below.
    std::string const stamp = "[dddd-dd-dd dd:dd:dd.ddd";
    // Keeps the indexing and the substr below within the line.
    if (line.size() < stamp.size()) return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        bool const ok = stamp[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == stamp[i];
        if (!ok) return false;
    }
    // Comparing the entire rest also rejects a second line after the first, so a message that
    // should have been dropped is noticed.
    return line.substr(stamp.size()) == "] [quarn_logger] [" + level + "] " + message + "\n";
}

}  // namespace

TEST(LogLevelFromEnvironment, MatchesKnownNamesCaseInsensitively) {
    struct Case {
        char const* text;
        quarn::optional<LogLevel> expected;
    };
    // Surrounding blanks are not trimmed, so " info" and "info " count as unknown. An unknown name
    // gives an empty optional, the same as an unset variable.
    Case const cases[] = {{"WARNING", LogLevel::warn}, {"warn", LogLevel::warn},   {"Off", LogLevel::off},
                          {"error", LogLevel::error},  {"Info", LogLevel::info},   {"DEBUG", LogLevel::debug},
                          {"trace", LogLevel::trace},  {" info", {}},              {"info ", {}},
                          {"verbose", {}},             {"", {}},                   {nullptr, {}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        quarn::testing::ScopedEnvironment variable("QUARN_LOG_LEVEL", c.text);
        EXPECT_EQ(Logger::getEnvironmentLogLevel(), c.expected);
        // Without a usable name the default falls back to off: "verbose" gives off, while "warn"
        // gives warn.
        EXPECT_EQ(Logger::getDefaultLogLevel(), c.expected.value_or(LogLevel::off));
    }
    EXPECT_EQ(Logger::getBuildTargetDefaultLogLevel(), LogLevel::off);
}

TEST(ProcessLogger, TakesLevelFromEnvironmentAtConstruction) {
    inFreshProcess("Debug", [] {
        // This first getLogger call builds the logger, so the level has to be read before the
        // variable changes.
        bool const atDebug = quarn::getLogger()->getLevel() == LogLevel::debug;
        ::setenv("QUARN_LOG_LEVEL", "trace", 1);  // later changes have no effect
        return atDebug && quarn::getLogger()->getLevel() == LogLevel::debug &&
               quarn::getLogger() == quarn::getLogger();
    });
}

TEST(ProcessLogger, IsSilentWhenVariableIsUnset) {
    inFreshProcess(nullptr, [] {
        std::string const printed = standardOutputOf([] {
            // Both ways of writing are tried, logWrite and the spdlog object itself, and even
            // critical must stay silent at off.
            quarn::getLogger()->logWrite(LogLevel::error, "must not appear");
            processLogger().getInternalLogger().critical("nor {}", "this");
        });
        return quarn::getLogger()->getLevel() == LogLevel::off && printed.empty();
    });
}

TEST(ProcessLogger, PrintsDefaultPatternOnStandardOutput) {
    inFreshProcess("warning", [] {
        // At level warning the info message is dropped and the warn message passes. Its braces
        // must survive, which shows that logWrite does not treat its text as a format string.
        std::string const printed = standardOutputOf([] {
            quarn::getLogger()->logWrite(LogLevel::info, "dropped");
            quarn::getLogger()->logWrite(LogLevel::warn, "kept {} verbatim");
        });
        // The coloured sink wraps the level name in colour codes only on a terminal.
        return isLogLine(printed, "warning", "kept {} verbatim");
    });
}

TEST(ProcessLogger, RefusesOffAndUnknownLevels) {
    // Off is a valid level to set but not one to write at, hence its own message, distinct from
    // the one for unknown values.
    expectInvalidArgument("Cannot write at LogLevel::off",
                          [] { quarn::getLogger()->logWrite(LogLevel::off, "text"); });
    expectInvalidArgument("Invalid log level specified",
                          [] { quarn::getLogger()->logWrite(static_cast<LogLevel>(6), "text"); });
    expectInvalidArgument("Invalid log level specified",
                          [] { quarn::getLogger()->logWrite(static_cast<LogLevel>(-1), "text"); });
    expectInvalidArgument("Invalid log level specified",
                          [] { quarn::getLogger()->setLevel(static_cast<LogLevel>(6)); });
    expectInvalidArgument("Cannot write a null text",
                          [] { quarn::getLogger()->logWrite(LogLevel::error, nullptr); });
}

TEST(ProcessLogger, LevelReadsBackThroughTable) {
    Logger& logger = processLogger();
    for (auto level : {LogLevel::off, LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug,
                       LogLevel::trace}) {
        logger.setLevel(level);
        EXPECT_EQ(logger.getLevel(), level);
    }
    // These levels are set on the spdlog object directly, past setLevel, so getLevel meets values
    // that setLevel would not produce. Critical reads back as error; n_levels, which is only a
    // count, and 42 read back as off.
    struct Case {
        spdlog::level::level_enum spdlogLevel;
        LogLevel expected;
    };
    Case const cases[] = {{spdlog::level::critical, LogLevel::error},
                          {spdlog::level::err, LogLevel::error},
                          {spdlog::level::n_levels, LogLevel::off},
                          {static_cast<spdlog::level::level_enum>(42), LogLevel::off}};
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.spdlogLevel));
        logger.getInternalLogger().set_level(c.spdlogLevel);
        EXPECT_EQ(logger.getLevel(), c.expected);
    }
    // Later tests in this process use the same logger.
    logger.setLevel(LogLevel::off);
}

TEST(ProcessLogger, SinkReceivesEachFormattedLineAboveLevel) {
    Logger& logger = processLogger();
    CapturedLines first;
    logger.setSink(&CapturedLines::callback, &first);
    logger.setLevel(LogLevel::error);
    logger.logWrite(LogLevel::warn, "below the level");
    logger.logWrite(LogLevel::error, "disk {} full");
    // An ASSERT, because the next line indexes the first element.
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(isLogLine(first.lines[0], "error", "disk {} full")) << first.lines[0];

    // A second sink replaces the first one; fmt-style writing reaches it too.
    CapturedLines second;
    logger.setSink(&CapturedLines::callback, &second);
    logger.setLevel(LogLevel::trace);
    // Formatting happens in spdlog here, so the sink must receive "frame 3 of 7" with the
    // arguments filled in.
    logger.getInternalLogger().debug("frame {} of {}", 3, 7);
    EXPECT_EQ(first.lines.size(), 1u);
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_TRUE(isLogLine(second.lines[0], "debug", "frame 3 of 7")) << second.lines[0];

    // The refused call must leave the previous sink in place, which the next message proves by
    // raising second to two lines.
    EXPECT_THROW(logger.setSink(nullptr, nullptr), std::invalid_argument);
    logger.logWrite(LogLevel::info, "still captured");
    EXPECT_EQ(second.lines.size(), 2u);
    // The logger still holds the address of second, so it must fall silent before second goes out
    // of scope.
    logger.setLevel(LogLevel::off);
}

TEST(ProcessLogger, LinesFromManyThreadsArriveWhole) {
    Logger& logger = processLogger();
    CapturedLines captured;
    logger.setSink(&CapturedLines::callback, &captured);
    logger.setLevel(LogLevel::info);
    constexpr int threads = 4;
    constexpr int linesPerThread = 100;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&logger, t] {
            // Each writer has its own letter, so a line mixed from two threads cannot match the
            // expected text. t is captured by value because the loop goes on changing it.
            std::string const text = "writer " + std::to_string(t) + " " + std::string(64, char('a' + t));
            for (int i = 0; i < linesPerThread; ++i) logger.logWrite(LogLevel::info, text.c_str());
        });
    // Joining first makes it sound to read captured.lines below without the lock.
    for (auto& writer : writers) writer.join();
    logger.setLevel(LogLevel::off);

    ASSERT_EQ(captured.lines.size(), std::size_t{threads * linesPerThread});
    int perWriter[threads] = {};
    // Counted from the end, a line holds the newline, 64 letters, a space and then the digit,
    // which puts the digit at size - 67. The size check keeps that index valid.
    for (auto const& line : captured.lines) {
        // "writer <t> " and 64 times the writer's letter, nothing cut or mixed in.
        int const writer = line.size() > 80 ? line[line.size() - 67] - '0' : -1;
        ASSERT_TRUE(writer >= 0 && writer < threads) << line;
        std::string const text = "writer " + std::to_string(writer) + " " + std::string(64, char('a' + writer));
        ASSERT_TRUE(isLogLine(line, "info", text)) << line;
        ++perWriter[writer];
    }
    // The total of 400 could hide one writer's lost line behind another's duplicate, so each must
    // reach 100.
    for (int count : perWriter) EXPECT_EQ(count, linesPerThread);
}

TEST(LogFormat, ErrorCodes) {
    using quarn::internal::log::formatErrorCode;
    EXPECT_EQ(formatErrorCode(std::error_code()), "No error");
    EXPECT_EQ(formatErrorCode(std::error_code(0, std::generic_category())), "No error");
    // The expected text takes its wording from message(), so it does not depend on the C library's
    // phrasing.
    std::error_code const noEntry(2, std::generic_category());
    EXPECT_EQ(formatErrorCode(noEntry), "Error: " + noEntry.message() + " (code=2, category=generic)");
}

TEST(LogFormat, Exceptions) {
    using quarn::internal::log::formatException;
    // The parameter is deduced by value, so the exception is thrown with its exact type, be it
    // std::system_error or int.
    auto thrown = [](auto exception) {
        try {
            throw exception;
        } catch (...) {
            return std::current_exception();
        }
    };
    std::error_code const denied(13, std::generic_category());
    std::system_error const systemError(denied, "open");
    struct Case {
        std::exception_ptr exception;
        std::string expected;
    };
    // Results name the standard base class, not the thrown one: out_of_range comes out as
    // std::logic_error. system_error derives from runtime_error, so it must be recognised before
    // it. bad_alloc derives from neither base and counts as unknown.
    Case const cases[] = {
        {nullptr, "No exception"},
        {thrown(std::out_of_range("index 9")), "std::logic_error(What: index 9)"},
        {thrown(std::invalid_argument("bad")), "std::logic_error(What: bad)"},
        {thrown(std::runtime_error("late")), "std::runtime_error(What: late)"},
        {thrown(std::range_error("wide")), "std::runtime_error(What: wide)"},
        {thrown(systemError), std::string("std::system_error(What: ") + systemError.what() + ", Error: " +
                                  denied.message() + " (code=13, category=generic))"},
        {thrown(42), "Unknown exception"},
        {thrown(std::bad_alloc()), "Unknown exception"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatException(c.exception), c.expected);
    }
}
