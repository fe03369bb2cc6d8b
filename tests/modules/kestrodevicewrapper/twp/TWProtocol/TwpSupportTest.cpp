// The packet library's support: the logging callback, the check that reports and lets the
// caller stop, string helpers and the FIFO list.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolFileDescriptorMap.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolLinkedList.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpLogCapture.h"

namespace {

using twptest::LogCapture;

TEST(TwpLogging, FormatsWholeMessagesAndReportsFailedChecksUnderTheAssertFunction) {
    LogCapture log;
    const std::string longText(200, 'x');
    TWProtocol_variadicLoggingFunction(2, "TWProtocolSledFunctions", "someFunction", 17, "%s", longText.c_str());
    EXPECT_EQ(TWProtocolAssert(1, "list != NULL", "TWProtocolConfigPacketParser", 52, "writer"), 1);
    EXPECT_EQ(TWProtocolAssert(0, "list != NULL", "TWProtocolConfigPacketParser", 52, "writer"), 0);

    const auto entries = log.all();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, longText);
    EXPECT_EQ(entries[0].level, 2);
    EXPECT_EQ(entries[0].file, "TWProtocolSledFunctions");
    EXPECT_EQ(entries[0].function, "someFunction");
    EXPECT_EQ(entries[0].line, 17);
    EXPECT_EQ(entries[1].level, 4);
    EXPECT_EQ(entries[1].file, "TWProtocol");
    EXPECT_EQ(entries[1].function, "TWProtocolAssert");
    EXPECT_EQ(entries[1].message, "ASSERTION FAILED: list != NULL on line 52 of TWProtocolConfigPacketParser in writer");
}

TEST(TwpLogging, NullCallbackIsRefusedAndTheLibraryIsSilentByDefault) {
    {
        LogCapture log;
        TWProtocol_setLoggingCallback(nullptr);  // refused: the capture stays installed
        EXPECT_EQ(log.count("callback != NULL"), 1u);
    }
    // Back to the default: nothing fails for lack of a callback.
    TWProtocolAssert(0, "anything", "TWProtocol", 1, "test");
    TWProtocol_variadicLoggingFunction(4, "TWProtocol", "test", 1, "%d", 1);
    EXPECT_EQ(TWProtocol_getTrackedMemoryUsageInBytes(), 0u);
    TWProtocol_setErrorMode(1, 2);
    TWProtocol_logTrackedMemory();
}

TEST(TwpStrings, EnsureNulTerminatorReplacesTheLastByteAndCopiesAreIndependent) {
    LogCapture log;
    char text[3] = {'a', 'b', 'c'};
    TWProtocolEnsureStringIsNULLTerminated(text, sizeof text);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(log.count("WARNING: expected NULL terminator at end of string, but found 99 (c) instead! Replacing..."), 1u);
    TWProtocolEnsureStringIsNULLTerminated(text, sizeof text);  // already terminated: silent
    EXPECT_EQ(log.all().size(), 1u);

    char* copy = TWProtocolAllocAndCopyString("calibration.zip");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "calibration.zip");
    free(copy);
}

TEST(TwpLinkedList, KeepsHeadAndTailRightThroughRemovals) {
    // A list is made for its holder, a file descriptor map, and lands in the map's list field.
    TWProtocolFileDescriptorMap holder{};
    TWProtocolLinkedList* list = TWProtocol_LinkedList_createList(&holder);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(holder.descriptorPairList, list);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    int a = 1, b = 2, c = 3, missing = 4;

    // The only item removed: the list is empty; the next item is both head and tail.
    ASSERT_EQ(TWProtocol_LinkedList_enqueueItem(&a, list), 0);
    EXPECT_EQ(TWProtocol_LinkedList_removeFirstOccurrenceOfItem(&a, list), &a);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    ASSERT_EQ(TWProtocol_LinkedList_enqueueItem(&b, list), 0);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(list->head->item, &b);

    // Removing the tail makes its predecessor the tail; a missing item changes nothing.
    ASSERT_EQ(TWProtocol_LinkedList_enqueueItem(&c, list), 0);
    EXPECT_EQ(TWProtocol_LinkedList_removeFirstOccurrenceOfItem(&missing, list), nullptr);
    EXPECT_EQ(TWProtocol_LinkedList_removeFirstOccurrenceOfItem(&c, list), &c);
    EXPECT_EQ(list->tail->item, &b);
    ASSERT_EQ(TWProtocol_LinkedList_enqueueItem(&a, list), 0);
    EXPECT_EQ(TWProtocol_LinkedList_enqueueItem(nullptr, list), -1);

    EXPECT_EQ(TWProtocol_LinkedList_dequeueItem(list), &b);
    static std::vector<int> cleaned;
    cleaned.clear();
    ASSERT_EQ(TWProtocol_LinkedList_enqueueItem(&c, list), 0);
    TWProtocol_LinkedList_destroyList(&list, [](void* item) { cleaned.push_back(*static_cast<int*>(item)); });
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(cleaned, (std::vector<int>{1, 3}));
    EXPECT_EQ(TWProtocol_LinkedList_dequeueItem(nullptr), nullptr);
}

// Two threads read JSON while a third swaps the logging callback; each read has its own token
// table and the callback pointer is atomic (run under ThreadSanitizer to see it).
TEST(TwpThreads, JsonReadsRunWhileTheLoggingCallbackChanges) {
    static std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    auto reader = [&stop](int seed) {
        const std::string text = "{\"a\":" + std::to_string(seed) + ",\"b\":\"text\",\"c\":{\"d\":[1]}}";
        int failures = 0;
        for (int i = 0; i < 2000; ++i) {
            TWProtocolMixedTypeKeyValuePair* list = nullptr;
            size_t count = 0;
            if (TWProtocolParserGetJSONKeyValueListFromString(text.c_str(), &list, &count) != 0 || count != 3 ||
                list[0].valueContainer.value.asNumber != seed) {
                ++failures;
            }
            TWProtocolParserFreeDynamicJSONKeyValuePairList(&list, count);
        }
        return failures;
    };
    int failuresOne = -1, failuresTwo = -1;
    std::thread one([&] { failuresOne = reader(1); });
    std::thread two([&] { failuresTwo = reader(2); });
    std::thread setter([&stop] {
        for (int i = 0; i < 2000 && !stop.load(); ++i) {
            TWProtocol_setLoggingCallback(
                [](TWProtocolLogLevel, const char*, const char*, int32_t, const char*) { calls.fetch_add(1); });
            TWProtocol_setLoggingCallback(&TWProtocol_defaultLogCallback);
        }
    });
    one.join();
    two.join();
    stop = true;
    setter.join();
    EXPECT_EQ(failuresOne, 0);
    EXPECT_EQ(failuresTwo, 0);
}

}  // namespace
