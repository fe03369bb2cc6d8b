#pragma once
// JSON objects as lists of typed key/value pairs: the compact writer with the protocol's
// escaping, the reader of an object's top-level pairs (over jsmn), and the taker of required
// values. The unit of sled information, option values and frame metadata.
//
// Two forms of lists:
// - for writing, a null-terminated array of pointers to pairs; the writer takes no ownership;
// - when read, a contiguous array of pairs with a separate count; every key, every string or
//   object value and the array are allocated by the reader and released with
//   TWProtocolParserFreeDynamicJSONKeyValuePairList.
//
// Every function works on the caller's data only and may run on several threads at once.

#include <cstddef>
#include <cstdint>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"

typedef int32_t TWProtocolMixedValueType;
enum : int32_t {
    TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER = 0,   // value.asNumber, written with "%1.15g"
    TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN = 1,  // value.asBoolean, 0 or 1, written true or false
    TWPROTOCOL_MIXED_VALUE_TYPE_STRING = 2,   // value.asString, NUL-terminated, written escaped in quotes
    TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT = 3,   // value.asObject, an object's whole text, written as it stands;
                                              // null stands for a JSON null
};

// The longest number text the writer makes, with its NUL.
constexpr size_t MAX_NUMBER_STRING_LENGTH = 32;

// Tokens that one read may use; a longer text is refused.
constexpr unsigned TWPROTOCOL_JSON_MAX_TOKENS = 1024;

struct TWProtocolMixedTypeValueContainer {
    union {
        double asNumber;
        uint8_t asBoolean;
        const char* asString;
        const char* asObject;
    } value;
    TWProtocolMixedValueType valueType;
};

struct TWProtocolMixedTypeKeyValuePair {
    const char* key;
    TWProtocolMixedTypeValueContainer valueContainer;
};

// Writes the pairs (a null-terminated pointer list with at least one pair) as one compact JSON
// object. *jsonString must be null; it receives the newly allocated text. Returns the text's
// length, or -1 (and *jsonString stays null).
int32_t TWProtocolParserGetJSONStringFromKeyValueList(TWProtocolMixedTypeKeyValuePair* const* list,
                                                      char** jsonString) noexcept;

// Reads the top-level pairs of a JSON object text. *keyValuePairList must be null; it receives
// the newly allocated pairs and the count their number. Returns 0, or -1 with no list and a
// count of 0. Pairs whose value is an array are left out with a report.
int32_t TWProtocolParserGetJSONKeyValueListFromString(const char* jsonString,
                                                      TWProtocolMixedTypeKeyValuePair** keyValuePairList,
                                                      size_t* numberOfKeyValuePairsStoredInList) noexcept;

// Fills the values of the required pairs (a null-terminated pointer list of templates: key and
// expected type) from a read list. Returns 0 when every key was found with its type, -1
// otherwise. The values point into the source list.
int32_t TWProtocolParserGetJSONValuesFromListWithKeys(TWProtocolMixedTypeKeyValuePair* const* requiredKeyValuePairs,
                                                      const TWProtocolMixedTypeKeyValuePair* dynamicKeyValuePairSourceList,
                                                      size_t count) noexcept;

// Frees a read list and sets the caller's pointer to null.
void TWProtocolParserFreeDynamicJSONKeyValuePairList(TWProtocolMixedTypeKeyValuePair** list,
                                                     size_t listLength) noexcept;

// Decodes JSON escapes in place. "\u00XX" gives the byte XX; other "\u" forms and unknown
// escapes are reported and kept as ordinary characters.
void TWProtocolParserUnescapeJSONStringInPlace(char* string) noexcept;

// A new contiguous copy (free it with free) of the pairs a null-terminated pointer list points
// to; *length receives their number. Null when the list is empty or memory is short.
TWProtocolMixedTypeKeyValuePair* TWProtocolParserGetMixedTypeKeyValuePairArrayFromNULLTerminatedPointerList(
    TWProtocolMixedTypeKeyValuePair* const* nullTerminatedList, size_t* length) noexcept;

// Pairs that point at the caller's strings; nothing is copied.
TWProtocolMixedTypeKeyValuePair TWProtocol_GetMixedTypeKeyValuePairWithStringValue(const char* key,
                                                                                    const char* string) noexcept;
TWProtocolMixedTypeKeyValuePair TWProtocol_GetMixedTypeKeyValuePairWithNumberValue(const char* key,
                                                                                    double number) noexcept;
TWProtocolMixedTypeKeyValuePair TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue(const char* key,
                                                                                     uint8_t boolean) noexcept;
