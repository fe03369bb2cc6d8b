// libFuzzer target for the JSON key/value lists of the accessory protocol: the input (as a
// NUL-terminated text) goes to the reader, the unescaping and the taker of required values; what
// was read is written again and must read back as the same list.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"

namespace {

// A pair's value as comparable text: numbers as the writer prints them.
std::string twpFuzzValueText(const TWProtocolMixedTypeValueContainer& value) {
    char number[64];
    switch (value.valueType) {
        case TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER:
            std::snprintf(number, sizeof number, "n%1.15g", value.value.asNumber);
            return number;
        case TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN:
            return value.value.asBoolean ? "true" : "false";
        default:
            return value.value.asString == nullptr ? "null" : std::string("s") + value.value.asString;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL
    if (text.empty()) return 0;

    std::string unescaped = text;
    TWProtocolParserUnescapeJSONStringInPlace(unescaped.data());
    if (std::strlen(unescaped.c_str()) > text.size()) std::abort();

    TWProtocolMixedTypeKeyValuePair* list = nullptr;
    size_t count = 0;
    if (TWProtocolParserGetJSONKeyValueListFromString(text.c_str(), &list, &count) != 0) return 0;

    TWProtocolMixedTypeKeyValuePair required[3] = {};
    required[0].key = "type";
    required[0].valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_STRING;
    required[1].key = "data";
    required[1].valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
    required[2].key = count > 0 ? list[count - 1].key : "x";
    required[2].valueContainer.valueType = count > 0 ? list[count - 1].valueContainer.valueType : 0;
    TWProtocolMixedTypeKeyValuePair* requiredList[] = {&required[0], &required[1], &required[2], nullptr};
    TWProtocolParserGetJSONValuesFromListWithKeys(requiredList, list, count);

    // Written again and read back, the list is the same.
    std::vector<TWProtocolMixedTypeKeyValuePair*> pointers;
    for (size_t i = 0; i < count; ++i) pointers.push_back(&list[i]);
    pointers.push_back(nullptr);
    char* written = nullptr;
    if (TWProtocolParserGetJSONStringFromKeyValueList(pointers.data(), &written) < 0) std::abort();
    TWProtocolMixedTypeKeyValuePair* again = nullptr;
    size_t againCount = 0;
    if (TWProtocolParserGetJSONKeyValueListFromString(written, &again, &againCount) != 0) std::abort();
    if (againCount != count) std::abort();
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(list[i].key, again[i].key) != 0) std::abort();
        // Numbers compare as the writer prints them (fifteen digits).
        if (twpFuzzValueText(list[i].valueContainer) != twpFuzzValueText(again[i].valueContainer)) std::abort();
    }
    TWProtocolParserFreeDynamicJSONKeyValuePairList(&again, againCount);
    std::free(written);
    TWProtocolParserFreeDynamicJSONKeyValuePairList(&list, count);
    return 0;
}
