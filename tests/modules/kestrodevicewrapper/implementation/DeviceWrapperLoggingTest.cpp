// The device wrapper's own logging: level texts, the dispatcher and its standard line, and the
// packet library's messages routed into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace {

using TWPDeviceWrapper::LogDispatcher;
using TWPDeviceWrapper::Logger;
using TWPDeviceWrapper::LogLevel;

TEST(DeviceWrapperLogLevel, TextsOfKnownLevelsAndEmptyOtherwise) {
    const std::pair<int, const char*> cases[] = {{0, "VOMIT"}, {1, "DEBUG"}, {2, "INFO"}, {3, "WARN"},
                                                 {4, "PANIC"}, {7, ""},      {-1, ""}};
    for (const auto& [level, text] : cases) {
        SCOPED_TRACE(level);
        EXPECT_STREQ(LogLevel::asString(static_cast<LogLevel::Value>(level)), text);
    }
}

TEST(DeviceWrapperLogDispatcher, RegisteredLoggerGetsEachMessageOnceWithItsSource) {
    dwtest::LogRecorder recorder;
    LogDispatcher::getInstance().addLogger(&recorder);  // a second registration keeps one entry
    const int line = __LINE__ + 1;
    LogDispatcher::getInstance().dispatchLogMessage(LogLevel::WARN, "FileIO", "openFile", line, "opened %s with %d", "a.bin", 7);
    const auto entries = recorder.with("opened a.bin with 7");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::WARN);
    EXPECT_EQ(entries[0].file, "FileIO");
    EXPECT_EQ(entries[0].function, "openFile");
    EXPECT_EQ(entries[0].line, line);
    LogDispatcher::getInstance().removeLogger(&recorder);
    LogDispatcher::getInstance().dispatchLogMessage(LogLevel::WARN, "FileIO", "openFile", line, "after removal");
    EXPECT_EQ(recorder.count("after removal"), 0u);
    LogDispatcher::getInstance().addLogger(&recorder);  // the recorder's destructor removes it
}

// A logger whose calls wait at a gate until the test opens it.
class GatedLogger final : public Logger {
public:
    void logMessage(LogLevel::Value, const char*, const char*, int, std::thread::id, const char*) override {
        gate.pass();
    }
    dwtest::Gate gate;
};

// Removing one logger returns while another logger's call runs, which may wait for the removing
// thread; the removed one hears nothing more. Loggers are still called one at a time.
TEST(DeviceWrapperLogDispatcher, RemovingALoggerWaitsForNoOtherLoggersCall) {
    LogDispatcher& dispatcher = LogDispatcher::getInstance();
    GatedLogger gated;
    dwtest::LogRecorder leaving;
    dispatcher.addLogger(&gated);
    std::thread logging([&] { dispatcher.dispatchLogMessage(LogLevel::INFO, "FileIO", "openFile", 1, "held"); });
    const auto finish = [&] {
        gated.gate.open();
        logging.join();
        dispatcher.removeLogger(&gated);
    };
    if (!gated.gate.waitUntilReached()) {
        finish();
        FAIL() << "the gated logger was not called";
    }
    auto removal = std::async(std::launch::async, [&] { dispatcher.removeLogger(&leaving); });
    EXPECT_EQ(removal.wait_for(dwtest::kHangGuard), std::future_status::ready);
    const size_t heardBeforeTheRemovalReturned = leaving.count("held");  // by address, it may come first
    finish();
    removal.get();
    EXPECT_EQ(leaving.count("held"), heardBeforeTheRemovalReturned);
}

TEST(DeviceWrapperLogDispatcher, StandardLoggerWritesTheLineFormat) {
    Logger standard;
    const std::thread::id thread = std::this_thread::get_id();
    ::testing::internal::CaptureStdout();
    standard.logMessage(LogLevel::INFO, "DeviceImplementation", "handleFrameCaptureRequest", 42, thread, "received request");
    const std::string written = ::testing::internal::GetCapturedStdout();
    char expected[256];
    std::snprintf(expected, sizeof expected, "TWPDW  INFO (%.8X)[      DeviceImplementation:  42      handleFrameCaptureRequest]: received request\n",
                  static_cast<unsigned>(static_cast<uint32_t>(std::hash<std::thread::id>{}(thread))));
    EXPECT_EQ(written, expected);
}

TEST(DeviceWrapperLogDispatcher, PacketLibraryMessagesArriveAsTextAtClampedLevels) {
    dwtest::LogRecorder recorder;
    TWPDeviceWrapper_twpLoggingHandlerFunction(6, "TWProtocolPhoneFunctions", "parse", 12, "level six %s%n");
    TWPDeviceWrapper_twpLoggingHandlerFunction(1, "TWProtocolPhoneFunctions", "parse", 13, "level one");
    const auto six = recorder.with("level six %s%n");
    ASSERT_EQ(six.size(), 1u);
    EXPECT_EQ(six[0].level, LogLevel::PANIC);
    EXPECT_EQ(six[0].file, "TWProtocolPhoneFunctions");
    EXPECT_EQ(six[0].line, 12);
    ASSERT_EQ(recorder.count("level one"), 1u);
    EXPECT_EQ(recorder.with("level one")[0].level, LogLevel::DEBUG);
    // Only levels above PANIC are changed: a number below VOMIT arrives as it was given.
    TWPDeviceWrapper_twpLoggingHandlerFunction(-2, "TWProtocolPhoneFunctions", "parse", 14, "level minus two");
    ASSERT_EQ(recorder.count("level minus two"), 1u);
    EXPECT_EQ(static_cast<int>(recorder.with("level minus two")[0].level), -2);
}

}  // namespace
