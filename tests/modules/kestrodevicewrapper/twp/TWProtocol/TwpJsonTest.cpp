// JSON objects as typed key/value lists: the writer with its escaping, the reader over jsmn with
// its unescaping, and the taker of required values. RapidJSON is the oracle of what the writer
// makes.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpLogCapture.h"
#include "tests/modules/kestrodevicewrapper/twp/TWProtocol/TwpPeers.h"

namespace {

using twptest::LogCapture;
using twptest::Pairs;
using twptest::Value;

std::string write(std::vector<TWProtocolMixedTypeKeyValuePair> pairs) {
    std::vector<TWProtocolMixedTypeKeyValuePair*> list;
    for (auto& pair : pairs) list.push_back(&pair);
    list.push_back(nullptr);
    char* text = nullptr;
    const int32_t length = TWProtocolParserGetJSONStringFromKeyValueList(list.data(), &text);
    if (length < 0) return "<failed>";
    std::string result(text);
    EXPECT_EQ(static_cast<size_t>(length), result.size());
    free(text);
    return result;
}

// The pairs read from a text; `ok` false when the reader gave no list.
Pairs read(const std::string& text, bool* ok = nullptr) {
    TWProtocolMixedTypeKeyValuePair* list = nullptr;
    size_t count = 0;
    const int32_t result = TWProtocolParserGetJSONKeyValueListFromString(text.c_str(), &list, &count);
    if (ok != nullptr) *ok = result == 0;
    Pairs pairs = twptest::pairsOf(list, count);
    if (result != 0) {
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0u);
    }
    TWProtocolParserFreeDynamicJSONKeyValuePairList(&list, count);
    return pairs;
}

TEST(TwpJsonWriter, WritesNumbersWithFifteenDigitsAndReadsThemBack) {
    struct Case {
        double number;
        const char* text;
    };
    const Case cases[] = {{3, "{\"n\":3}"},          {0.5, "{\"n\":0.5}"}, {1e20, "{\"n\":1e+20}"},
                          {-0.0, "{\"n\":-0}"},      {-12.25, "{\"n\":-12.25}"},
                          {0.1 + 0.2, "{\"n\":0.3}"}, {123456789012345678.0, "{\"n\":1.23456789012346e+17}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(write({TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("n", c.number)}), c.text);
        const Pairs back = read(c.text);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].second.type, TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        EXPECT_EQ(back[0].second.number, std::strtod(std::string(c.text).substr(5).c_str(), nullptr));
        EXPECT_EQ(std::signbit(back[0].second.number), std::signbit(c.number));
    }
}

TEST(TwpJsonWriter, EscapesControlAndHighBytesAndQuotes) {
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {{"a\"b\\c\td", "{\"k\":\"a\\\"b\\\\c\\td\"}"},
                          {"/", "{\"k\":\"\\/\"}"},
                          {"\b\f\n\r", "{\"k\":\"\\b\\f\\n\\r\"}"},
                          {"\x0B", "{\"k\":\"\\u000B\"}"},
                          {"\x1F", "{\"k\":\"\\u001F\"}"},
                          {"\xC3\xA9", "{\"k\":\"\\u00C3\\u00A9\"}"},
                          {"", "{\"k\":\"\"}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(write({TWProtocol_GetMixedTypeKeyValuePairWithStringValue("k", c.value)}), c.text);
    }
    // A key is escaped as a value is, and the text's room covers its escapes.
    const std::string key(40, '\x01');
    std::string expected = "{\"";
    for (int i = 0; i < 40; ++i) expected += "\\u0001";
    expected += "\":true}";
    EXPECT_EQ(write({TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue(key.c_str(), 1)}), expected);
}

// The writer's room for the text: 2 for the braces, per pair the key and 4, and the value's room:
// 32 for a number, 4 or 5 for true or false, an object's length, and for a string its length and
// 2 plus its escaped length.
TEST(TwpJsonWriter, TheTextsRoomIsTheBoundOfEachValue) {
    struct Case {
        TWProtocolMixedTypeKeyValuePair pair;
        int room;
    };
    TWProtocolMixedTypeKeyValuePair object{};
    object.key = "o";
    object.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
    object.valueContainer.value.asObject = "{\"x\":1}";
    const Case cases[] = {{TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("n", 3), 2 + 5 + 32},
                          {TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("b", 1), 2 + 5 + 4},
                          {TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("b", 0), 2 + 5 + 5},
                          {TWProtocol_GetMixedTypeKeyValuePairWithStringValue("s", "ab"), 2 + 5 + (2 + 2) + 2},
                          {TWProtocol_GetMixedTypeKeyValuePairWithStringValue("s", "a\t\x01"), 2 + 5 + (3 + 2) + (1 + 2 + 6)},
                          {object, 2 + 5 + 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        LogCapture log;
        EXPECT_NE(write({c.pair}), "<failed>");
        EXPECT_EQ(log.count("jsonStringLength is " + std::to_string(c.room)), 1u);
    }
}

// Every byte from 0x01 to 0xFF inside a string comes back as itself through the writer and the
// reader, the writer's six-character escapes included.
TEST(TwpJsonRoundTrip, EveryByteValueComesBackUnchanged) {
    std::string all;
    for (int byte = 1; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
    LogCapture log;
    const std::string text = write({TWProtocol_GetMixedTypeKeyValuePairWithStringValue(all.c_str(), all.c_str())});
    const Pairs back = read(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].first, all);
    EXPECT_EQ(back[0].second.text, all);
    EXPECT_EQ(log.countAtLeast(3), 0u);
}

TEST(TwpJsonReader, ReadsTopLevelPairsOfEachType) {
    const Pairs pairs = read("{\"n\":-2.5e3,\"t\":true,\"f\":false,\"z\":null,\"s\":\"x\\u00e9\","
                             "\"o\":{\"inner\":[1,2],\"deep\":{\"a\":1}}, \"last\" : 7}");
    ASSERT_EQ(pairs.size(), 7u);
    EXPECT_EQ(pairs[0].second.number, -2500);
    EXPECT_TRUE(pairs[1].second.boolean);
    EXPECT_EQ(pairs[1].second.type, TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN);
    EXPECT_FALSE(pairs[2].second.boolean);
    EXPECT_EQ(pairs[3].second.type, TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT);
    EXPECT_TRUE(pairs[3].second.isNull);
    EXPECT_EQ(pairs[4].second.text, "x\xE9");
    EXPECT_EQ(pairs[5].second.type, TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT);
    EXPECT_EQ(pairs[5].second.text, "{\"inner\":[1,2],\"deep\":{\"a\":1}}");
    EXPECT_EQ(pairs[6].first, "last");
    // A nested object's text reads again as an object of its own.
    const Pairs inner = read(pairs[5].second.text);
    ASSERT_EQ(inner.size(), 1u);  // the array pair is left out
    EXPECT_EQ(inner[0].first, "deep");
}

// A number primitive is read from its decimal text as strtod reads it: beyond double's range it
// is infinite (or zero), and a leading plus is a sign.
TEST(TwpJsonReader, NumbersAreReadFromTheirDecimalText) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double number;
    };
    const Case cases[] = {{"1e400", infinity}, {"-1e400", -infinity}, {"1e-400", 0.0}, {"+5", 5.0},
                          {"+2.5e1", 25.0},    {"+-5", 0.0},          {"+", 0.0},      {"12", 12.0},
                          {"abc", 0.0},        {"-0.5", -0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Pairs pairs = read(std::string("{\"n\":") + c.text + "}");
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].second.type, TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        EXPECT_EQ(pairs[0].second.number, c.number);
    }
}

TEST(TwpJsonReader, RefusesWhatIsNotAnObjectOfPairs) {
    struct Case {
        const char* text;
        const char* report;  // a message the refusal logs
    };
    const Case cases[] = {{"[1,2]", "JSON string with non-object top-level token"},
                          {"{}", "not enough tokens for at least one key-value pair in a top-level object!"},
                          {"\"text\"", "not enough tokens"},
                          {"{\"a\":1", "jsmn parse error: -3"},
                          {"{\"a\":\"\\x\"}", "jsmn parse error: -2"},
                          {"{\"a\":[1]}", "valueToken->type != JSMN_ARRAY"},
                          {"{\"a\"}", "ASSERTION FAILED"},
                          {"", "not enough tokens for at least one key-value pair in a top-level object!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        bool ok = true;
        read(c.text, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(log.count(c.report), 1u);
    }
}

TEST(TwpJsonReader, DropsArrayPairsAndKeepsTheOthers) {
    LogCapture log;
    const Pairs pairs = read("{\"a\":1,\"list\":[1,{\"x\":2}],\"b\":\"two\"}");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "a");
    EXPECT_EQ(pairs[1].first, "b");
    const auto reports = log.with("ASSERTION FAILED: valueToken->type != JSMN_ARRAY");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, 4);
}

TEST(TwpJsonReader, TokenLimitIsOneThousandTwentyFour) {
    auto objectOf = [](int pairs) {
        std::string text = "{";
        for (int i = 0; i < pairs; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        return text + "}";
    };
    bool ok = false;
    EXPECT_EQ(read(objectOf(511), &ok).size(), 511u);  // 1,023 tokens
    EXPECT_TRUE(ok);
    LogCapture log;
    read(objectOf(512), &ok);  // 1,025 tokens
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.count("jsmn parse error: -1"), 1u);
}

// The bytes of address space this process has mapped (0 when unknown).
rlim_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// Reads a text whose one value is larger than the room left in a capped address space, so that
// its copy cannot be allocated: 0 when the read fails cleanly and the failed allocation is
// reported under the reading function's own name, else a code that says what happened.
int readWithoutRoomForTheValue() {
    constexpr size_t valueBytes = size_t{64} << 20;
    std::string text = "{\"key\":\"";
    text.append(valueBytes, 'v');
    text += "\"}";
    LogCapture log;
    rlimit saved{};
    if (::getrlimit(RLIMIT_AS, &saved) != 0) return 10;
    const rlim_t mapped = mappedBytes();
    if (mapped == 0) return 11;
    rlimit cap = saved;
    cap.rlim_cur = mapped + valueBytes / 2;
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return 12;
    TWProtocolMixedTypeKeyValuePair* list = nullptr;
    size_t count = 0;
    const int32_t result = TWProtocolParserGetJSONKeyValueListFromString(text.c_str(), &list, &count);
    ::setrlimit(RLIMIT_AS, &saved);
    if (result != -1 || list != nullptr || count != 0) return 1;
    const auto reports = log.with("Allocation of " + std::to_string(valueBytes + 1) + " bytes failed");
    if (reports.size() != 1) return 2;
    if (reports[0].function != "TWProtocolParserGetJSONKeyValueListFromString") return 3;
    if (reports[0].level != 4 || reports[0].file != "TWProtocolParserFunctions") return 4;
    return 0;
}

// A key or value that cannot be copied ends the read with no list, and the report of the failed
// allocation names the reading function, whose step the copy is. The read needs a real
// allocation failure: it happens in a child with a capped address space, where the sanitizer's
// allocator is told to answer null as the system allocator would.
TEST(TwpJsonReader, AValueThatCannotBeCopiedIsReportedByTheReadingFunction) {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str(), 1);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(readWithoutRoomForTheValue()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    if (options != nullptr) {
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
}

TEST(TwpJsonUnescape, DecodesByteEscapesAndKeepsInvalidOnesWithAReport) {
    struct Case {
        const char* escaped;
        const char* decoded;
        size_t reports;
    };
    const Case cases[] = {{"a\\\"b\\\\c\\/d", "a\"b\\c/d", 0},
                          {"\\b\\f\\n\\r\\t", "\b\f\n\r\t", 0},
                          {"\\u0001\\u001f\\u00Ff", "\x01\x1F\xFF", 0},
                          {"\\u20AC", "\\u20AC", 1},
                          {"\\u0G01", "\\u0G01", 1},
                          {"\\q", "\\q", 1},
                          {"end\\", "end\\", 1},
                          {"\\u00", "\\u00", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        LogCapture log;
        std::string text = c.escaped;
        TWProtocolParserUnescapeJSONStringInPlace(text.data());
        EXPECT_STREQ(text.c_str(), c.decoded);
        EXPECT_EQ(log.count("ASSERTION FAILED: INVALID_ESCAPE_SEQUENCE_FOUND"), c.reports);
    }
}

TEST(TwpJsonRoundTrip, RapidJsonReadsWhatTheWriterMakes) {
    const char* nested = "{\"a\":[1,2,3],\"b\":{\"c\":null}}";
    TWProtocolMixedTypeKeyValuePair object{};
    object.key = "object";
    object.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
    object.valueContainer.value.asObject = nested;
    TWProtocolMixedTypeKeyValuePair null{};
    null.key = "none";
    null.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
    const std::string text = write({TWProtocol_GetMixedTypeKeyValuePairWithStringValue("path", "/a b/\"c\"\\d\t\x01\x7F"),
                                    TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("voltage", 3.9012345),
                                    TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("big", -1.5e-300),
                                    TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue("on", 1), object, null});
    rapidjson::Document document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.HasParseError()) << text;
    ASSERT_TRUE(document.IsObject());
    EXPECT_STREQ(document["path"].GetString(), "/a b/\"c\"\\d\t\x01\x7F");
    EXPECT_DOUBLE_EQ(document["voltage"].GetDouble(), 3.9012345);
    EXPECT_DOUBLE_EQ(document["big"].GetDouble(), -1.5e-300);
    EXPECT_TRUE(document["on"].GetBool());
    EXPECT_EQ(document["object"]["a"].Size(), 3u);
    EXPECT_TRUE(document["none"].IsNull());
    // And the reader gives back the list the writer was given.
    const Pairs back = read(text);
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[0].second.text, "/a b/\"c\"\\d\t\x01\x7F");
    EXPECT_EQ(back[4].second.text, nested);
    EXPECT_TRUE(back[5].second.isNull);
}

TEST(TwpJsonWriter, RefusesEmptyListsAndMissingStrings) {
    LogCapture log;
    TWProtocolMixedTypeKeyValuePair* empty[] = {nullptr};
    char* text = nullptr;
    EXPECT_EQ(TWProtocolParserGetJSONStringFromKeyValueList(empty, &text), -1);
    EXPECT_EQ(text, nullptr);
    TWProtocolMixedTypeKeyValuePair missing = TWProtocol_GetMixedTypeKeyValuePairWithStringValue("k", nullptr);
    TWProtocolMixedTypeKeyValuePair* list[] = {&missing, nullptr};
    EXPECT_EQ(TWProtocolParserGetJSONStringFromKeyValueList(list, &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(log.count("ASSERTION FAILED"), 2u);
}

// A text or list the caller already holds is never overwritten (it would be lost): both calls
// refuse after the report.
TEST(TwpJsonPreconditions, AHeldTextOrListIsNeverOverwritten) {
    LogCapture log;
    char held[] = "kept";
    char* text = held;
    TWProtocolMixedTypeKeyValuePair number = TWProtocol_GetMixedTypeKeyValuePairWithNumberValue("n", 1);
    TWProtocolMixedTypeKeyValuePair* list[] = {&number, nullptr};
    EXPECT_EQ(TWProtocolParserGetJSONStringFromKeyValueList(list, &text), -1);
    EXPECT_EQ(text, held);
    TWProtocolMixedTypeKeyValuePair heldPair{};
    TWProtocolMixedTypeKeyValuePair* pairs = &heldPair;
    size_t count = 0;
    EXPECT_EQ(TWProtocolParserGetJSONKeyValueListFromString("{\"a\":1}", &pairs, &count), -1);
    EXPECT_EQ(pairs, &heldPair);
    EXPECT_EQ(log.count("ASSERTION FAILED: *jsonString == NULL"), 1u);
    EXPECT_EQ(log.count("ASSERTION FAILED: *keyValuePairList == NULL"), 1u);
}

TEST(TwpRequiredValues, FillsTemplatesAndReportsEveryMissingKey) {
    TWProtocolMixedTypeKeyValuePair* source = nullptr;
    size_t count = 0;
    ASSERT_EQ(TWProtocolParserGetJSONKeyValueListFromString("{\"path\":\"/a\",\"id\":7,\"id\":8,\"z\":null}", &source, &count), 0);
    auto requiredPair = [](const char* key, TWProtocolMixedValueType type) {
        TWProtocolMixedTypeKeyValuePair pair{};
        pair.key = key;
        pair.valueContainer.valueType = type;
        return pair;
    };
    {
        TWProtocolMixedTypeKeyValuePair path = requiredPair("path", TWPROTOCOL_MIXED_VALUE_TYPE_STRING);
        TWProtocolMixedTypeKeyValuePair id = requiredPair("id", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair* required[] = {&path, &id, nullptr};
        EXPECT_EQ(TWProtocolParserGetJSONValuesFromListWithKeys(required, source, count), 0);
        EXPECT_STREQ(path.valueContainer.value.asString, "/a");
        EXPECT_EQ(id.valueContainer.value.asNumber, 7);  // the first of a repeated key
    }
    struct Case {
        const char* key;
        TWProtocolMixedValueType type;
        const char* report;
    };
    const Case cases[] = {
        {"id", TWPROTOCOL_MIXED_VALUE_TYPE_STRING,
         "BREAK ASSERTION FAILED: currentValueType == dynamicKeyValuePairSourceList[i].valueContainer.valueType"},
        {"z", TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT, "BREAK ASSERTION FAILED: currentValueAsString != NULL"},
        {"mode", TWPROTOCOL_MIXED_VALUE_TYPE_STRING, "Required JSON key \"mode\" not found!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        LogCapture log;
        TWProtocolMixedTypeKeyValuePair wanted = requiredPair(c.key, c.type);
        TWProtocolMixedTypeKeyValuePair alsoMissing = requiredPair("other", TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER);
        TWProtocolMixedTypeKeyValuePair* required[] = {&wanted, &alsoMissing, nullptr};
        EXPECT_EQ(TWProtocolParserGetJSONValuesFromListWithKeys(required, source, count), -1);
        const auto reports = log.with(c.report);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].level, 4);
    }
    TWProtocolParserFreeDynamicJSONKeyValuePairList(&source, count);
    EXPECT_EQ(source, nullptr);
}

}  // namespace
