/*
 * Turns lists of typed key-value pairs into the text of one JSON object and back. The writer goes
 * over its list twice, first to bound the size of the text and then to fill a single allocation.
 * The reader splits the text with jsmn and copies the top-level keys and values into a new array;
 * nested objects stay raw text that the same reader can take in turn. A further step matches that
 * array against the pairs a caller requires. It copies pointers only, so the array must be freed
 * after the last use of the matched strings.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

// jsmn is compiled into this source only: parent links, no strict mode, functions kept static.
#define JSMN_PARENT_LINKS
#define JSMN_STATIC
#include <jsmn.h>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocolParserFunctions"

namespace {

// How the writer escapes each byte: 0 keeps it, 'u' gives "\u00XX", any other character c gives
// a backslash and c.
struct TwpJsonEscapeTable {
    char kind[256];
};

constexpr TwpJsonEscapeTable twpMakeJsonEscapeTable() {
    TwpJsonEscapeTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        table.kind[byte] = (byte < 0x20 || byte >= 0x80) ? 'u' : 0;
    }
    // These assignments must follow the loop, since they replace the 'u' it gave to five control
    // bytes and the 0 it gave to the quote, slash and backslash.
    table.kind[0x08] = 'b';
    table.kind[0x09] = 't';
    table.kind[0x0A] = 'n';
    table.kind[0x0C] = 'f';
    table.kind[0x0D] = 'r';
    table.kind[static_cast<unsigned char>('"')] = '"';
    table.kind[static_cast<unsigned char>('/')] = '/';
    table.kind[static_cast<unsigned char>('\\')] = '\\';
    return table;
}

constexpr TwpJsonEscapeTable twpJsonEscapes = twpMakeJsonEscapeTable();

// The length of a string once escaped, in one pass.
size_t twpEscapedLength(const char* text) noexcept {
    // The costs per byte must agree with what the escaping writer below emits, because the output
    // buffer is sized from them. A letter, a quote and a 0x01 byte count 1 + 2 + 6 = 9.
    size_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const char kind = twpJsonEscapes.kind[*p];
        length += kind == 0 ? 1 : (kind == 'u' ? 6 : 2);
    }
    return length;
}

// Writes the escaped string at `out` and returns the position after it.
char* concatenateJSONEscapedStringAndAdvanceString(char* out, const char* text) noexcept {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const char kind = twpJsonEscapes.kind[*p];
        if (kind == 0) {
            *out++ = static_cast<char>(*p);
        } else if (kind != 'u') {
            *out++ = '\\';
            *out++ = kind;
        } else {
            const char* const start = out;
            *out++ = '\\';
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = hexDigits[*p >> 4];
            *out++ = hexDigits[*p & 0x0F];
            const long numberOfCharactersAppended = out - start;
            TWP_CHECK(numberOfCharactersAppended == 6);
        }
    }
    // No terminator is written; the caller continues from this position and ends the text itself.
    return out;
}

// Gives -1 for a character that is no hex digit, the terminating zero included. That stops the
// unescaping function from looking past the end of a string cut off inside an escape.
int twpHexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Helpers that report take `reportingFunction`, the name of the library function whose step
// they carry out (their caller's __func__, passed on by helpers they call): their reports
// carry that name, with the reporting statement's own line.
// A newly allocated copy of text[start, end), unescaped when asked.
char* twpCopyTokenText(const char* reportingFunction, const char* text, int start, int end, bool unescape) noexcept {
    // `end` is exclusive, as in jsmn's tokens. An empty token still gets one byte for the
    // terminator, so an empty string comes back as "" and a null result means only that the
    // allocation failed.
    const size_t length = end > start ? static_cast<size_t>(end - start) : 0;
    char* copy = static_cast<char*>(TWP_ALLOCATE_FOR(reportingFunction, length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text + start, length);
    copy[length] = '\0';
    if (unescape) TWProtocolParserUnescapeJSONStringInPlace(copy);
    return copy;
}

// Strings and objects both hold their text through the same pointer of the union, so one free
// serves both. A JSON null is an object with a null pointer, which free ignores. Numbers and
// booleans must be kept out, as their bits are no pointer.
void twpFreePairValue(TWProtocolMixedTypeKeyValuePair& pair) noexcept {
    if (pair.valueContainer.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING ||
        pair.valueContainer.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) {
        std::free(const_cast<char*>(pair.valueContainer.value.asString));
    }
}

// The number that the decimal text at first (up to last) stands for, as strtod reads decimal
// text: an optional sign ('+' too), digits, a fraction and an exponent; a value beyond double's
// range is infinite, one too small for it is zero. Text that does not begin with a number gives 0.
double twpDecimalNumber(const char* first, const char* last) noexcept {
    const char* digits = first;
    // from_chars accepts a minus but no plus, so a leading plus is skipped here: "+5" is read as
    // "5". It stays in front of another sign, so that "+-5" fails and gives 0 instead of -5.
    if (last - digits >= 2 && digits[0] == '+' && digits[1] != '+' && digits[1] != '-') ++digits;
    double number = 0;
    // from_chars does not depend on the process locale, so the decimal separator is a point
    // everywhere. Only the error code is looked at, not where the number ended: "12abc" gives 12.
    const std::errc result = std::from_chars(digits, last, number).ec;
    if (result == std::errc()) return number;
    if (result != std::errc::result_out_of_range) return 0;
    // Out of range: strtod gives the infinity or the zero, with its sign. The text is decimal
    // (from_chars matched it), and the token is followed by a delimiter or the end of the text.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Without the locale object an out-of-range number reads as 0, whatever its sign or size.
    if (cLocale == static_cast<locale_t>(0)) return 0;
    // Starts at `first`, not `digits`, since strtod takes a leading plus itself. "1e999" gives
    // infinity, "-1e999" minus infinity and "1e-999" zero.
    return strtod_l(first, nullptr, cLocale);
}

// The value of a primitive token: true, false, null or a decimal number (0 when it is none).
TWProtocolMixedTypeValueContainer twpPrimitiveValue(const char* text, int start, int end) noexcept {
    // The first character alone decides the kind, and the rest of a word is not compared. What
    // begins with none of t, f and n is taken as a number.
    TWProtocolMixedTypeValueContainer container{};
    switch (text[start]) {
        case 't':
        case 'f':
            container.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN;
            container.value.asBoolean = text[start] == 't' ? 1 : 0;
            break;
        case 'n':
            // JSON null has no type of its own: it is an object without text. The writer turns
            // that back into null, and the matching function refuses it as a required value.
            container.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
            container.value.asObject = nullptr;
            break;
        default: {
            container.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
            container.value.asNumber = twpDecimalNumber(text + start, text + end);
            break;
        }
    }
    return container;
}

}  // namespace

// The list ends at a null pointer and must have at least one pair, and *jsonString must be null on
// entry. On success the caller owns the new text and gets its length without the terminator; on -1
// *jsonString is unchanged. Any change to what the second loop writes needs the same change in the
// size counted by the first.
int32_t TWProtocolParserGetJSONStringFromKeyValueList(TWProtocolMixedTypeKeyValuePair* const* list,
                                                      char** jsonString) noexcept {
    if (!TWP_CHECK(list != NULL) || !TWP_CHECK(jsonString != NULL) || !TWP_CHECK(*jsonString == NULL) ||
        !TWP_CHECK(list[0] != NULL)) {
        return -1;
    }
    // An upper bound of the text: braces, and per pair the escaped key, two quotes, a colon, a
    // comma and the value's room (a string's room also counts its escaped length).
    size_t jsonStringLength = 2;
    for (TWProtocolMixedTypeKeyValuePair* const* entry = list; *entry != nullptr; ++entry) {
        const TWProtocolMixedTypeKeyValuePair& pair = **entry;
        if (!TWP_CHECK(pair.key != NULL)) return -1;
        // With the single pair "a" and true the bound is 2 + (1 + 4) + 4 = 11. The text {"a":true}
        // takes 10 bytes and the terminator the last one, so this case has no byte to spare.
        jsonStringLength += twpEscapedLength(pair.key) + 4;
        const TWProtocolMixedTypeValueContainer& value = pair.valueContainer;
        switch (value.valueType) {
            case TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER:
                jsonStringLength += MAX_NUMBER_STRING_LENGTH;
                break;
            case TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN:
                jsonStringLength += value.value.asBoolean ? 4 : 5;
                break;
            case TWPROTOCOL_MIXED_VALUE_TYPE_STRING:
                // The string's own length and two quotes, and besides that its escaped length.
                if (!TWP_CHECK(value.value.asString != NULL)) return -1;
                jsonStringLength += std::strlen(value.value.asString) + 2 + twpEscapedLength(value.value.asString);
                break;
            case TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT:
                // Object text goes out verbatim, neither quoted nor escaped, so it must already be
                // valid JSON. The 4 is the room for the word null.
                jsonStringLength += value.value.asObject != nullptr ? std::strlen(value.value.asObject) : 4;
                break;
            default:
                TWP_CHECK(value.valueType <= TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT);
                return -1;
        }
    }
    // The length is returned as an int32_t and logged as an int, so a larger bound is refused
    // before anything is allocated.
    if (!TWP_CHECK(jsonStringLength < INT32_MAX)) return -1;
    TWP_LOGF(0, "jsonStringLength is %d", static_cast<int>(jsonStringLength));
    char* text = static_cast<char*>(TWP_ALLOCATE_ZEROED(jsonStringLength));
    if (text == nullptr) return -1;

    char* out = text;
    *out++ = '{';
    for (TWProtocolMixedTypeKeyValuePair* const* entry = list; *entry != nullptr; ++entry) {
        const TWProtocolMixedTypeKeyValuePair& pair = **entry;
        TWP_LOGF(0, "handling key '%s'", pair.key);
        char* const keyStart = out;
        *out++ = '"';
        out = concatenateJSONEscapedStringAndAdvanceString(out, pair.key);
        *out++ = '"';
        *out++ = ':';
        TWP_LOGF(0, "advancing string by %d for string '%s'", static_cast<int>(out - keyStart), pair.key);
        char* const valueStart = out;
        const TWProtocolMixedTypeValueContainer& value = pair.valueContainer;
        switch (value.valueType) {
            case TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER: {
                // Fifteen significant digits in the shorter of plain and exponent notation: 3.0 is
                // written as 3 and 0.1 as 0.1. A double that needs 16 or 17 digits does not read
                // back exactly. As with from_chars, the locale plays no part.
                const auto written = std::to_chars(out, out + MAX_NUMBER_STRING_LENGTH - 1, value.value.asNumber,
                                                   std::chars_format::general, 15);
                out = written.ec == std::errc() ? written.ptr : out;
                break;
            }
            case TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN:
                std::memcpy(out, value.value.asBoolean ? "true" : "false", value.value.asBoolean ? 4 : 5);
                out += value.value.asBoolean ? 4 : 5;
                break;
            case TWPROTOCOL_MIXED_VALUE_TYPE_STRING:
                *out++ = '"';
                out = concatenateJSONEscapedStringAndAdvanceString(out, value.value.asString);
                *out++ = '"';
                break;
            default: {
                const char* object = value.value.asObject != nullptr ? value.value.asObject : "null";
                const size_t length = std::strlen(object);
                std::memcpy(out, object, length);
                out += length;
                break;
            }
        }
        TWP_LOGF(0, "advancing string by %d for string '%.*s'", static_cast<int>(out - valueStart),
                 static_cast<int>(out - valueStart), valueStart);
        *out++ = ',';
    }
    // Each pair ended with a comma, and the last one becomes the closing brace. This relies on the
    // check that list[0] is not null; with no pairs it would overwrite the opening brace.
    out[-1] = '}';
    char* const jsonStringEnd = out;
    *jsonStringEnd = '\0';
    TWP_LOGF(0, "json string is '%s'", text);
    TWP_LOGF(0, "json string length is %d, max length is %d", static_cast<int>(jsonStringEnd - text),
             static_cast<int>(jsonStringLength));
    *jsonString = text;
    TWP_CHECK((jsonStringEnd - *jsonString) <= (long)jsonStringLength);
    TWP_LOG(0, "checking NULL terminator...");
    TWP_CHECK(*jsonStringEnd == '\0');
    TWP_LOG(0, "about to return json string");
    return static_cast<int32_t>(jsonStringEnd - text);
}

// On success the caller owns the array and frees it with
// TWProtocolParserFreeDynamicJSONKeyValuePairList, passing the count given here. On -1 the list
// pointer is still null, and nothing allocated on the way is left behind. Pairs keep the order of
// the text, and duplicate keys are all stored.
int32_t TWProtocolParserGetJSONKeyValueListFromString(const char* jsonString,
                                                      TWProtocolMixedTypeKeyValuePair** keyValuePairList,
                                                      size_t* numberOfKeyValuePairsStoredInList) noexcept {
    if (!TWP_CHECK(jsonString != NULL) || !TWP_CHECK(keyValuePairList != NULL) ||
        !TWP_CHECK(*keyValuePairList == NULL) || !TWP_CHECK(numberOfKeyValuePairsStoredInList != NULL)) {
        return -1;
    }
    *numberOfKeyValuePairsStoredInList = 0;
    // An empty text is reported and read like any other: it has no tokens.
    const size_t textLength = std::strlen(jsonString);
    TWP_CHECK(textLength > 0);

    // A table of this call's own, so that reads on several threads never share one.
    jsmntok_t jsmnTokenBuffer[TWPROTOCOL_JSON_MAX_TOKENS];
    jsmn_parser parser;
    jsmn_init(&parser);
    // Tokens inside nested objects and arrays use up the table as well. A text that needs more
    // than TWPROTOCOL_JSON_MAX_TOKENS gives a negative result and is refused whole.
    const int numberOfTokens = jsmn_parse(&parser, jsonString, textLength, jsmnTokenBuffer, TWPROTOCOL_JSON_MAX_TOKENS);
    if (numberOfTokens < 0) {
        TWP_LOGF(3, "jsmn parse error: %d", numberOfTokens);
        return -1;
    }
    TWP_LOGF(0, "jsmn parsed %d tokens from \"%s\"", numberOfTokens, jsonString);
    // An empty object has just its own token, so {} is refused here too.
    if (numberOfTokens <= 1) {
        TWP_LOG(3, "not enough tokens for at least one key-value pair in a top-level object!");
        return -1;
    }
    if (jsmnTokenBuffer[0].type != JSMN_OBJECT) {
        TWP_LOG(3, "JSON string with non-object top-level token");
        return -1;
    }

    // The keys of the top-level object are the tokens whose parent is token 0; each key's value
    // is the token right after it, whose parent is the key.
    size_t numberOfKeys = 0;
    // In {"a":1,"b":{"c":2}} the tokens 0 to 6 are the object, a, 1, b, the inner object, c and 2,
    // with parents -1, 0, 1, 0, 3, 4 and 5. Only a and b count, and c is left inside the text of
    // b. The count is an upper bound, since the next loop can skip a key.
    for (int i = 1; i < numberOfTokens; ++i) {
        if (jsmnTokenBuffer[i].parent == 0) ++numberOfKeys;
    }
    auto* pairs = static_cast<TWProtocolMixedTypeKeyValuePair*>(
        TWP_ALLOCATE_ZEROED(numberOfKeys * sizeof(TWProtocolMixedTypeKeyValuePair)));
    if (pairs == nullptr) return -1;
    size_t stored = 0;
    bool failed = false;
    for (int i = 1; i < numberOfTokens && !failed; ++i) {
        if (jsmnTokenBuffer[i].parent != 0) continue;
        TWP_CHECK(jsmnTokenBuffer[i].type == JSMN_STRING);
        const int keyTokenIndex = i;
        const int valueTokenIndex = i + 1;
        // A key without a value, as in {"a"}, is skipped and the rest still read. The index test
        // must come first, as the key may be the last token.
        if (!TWP_CHECK(valueTokenIndex < numberOfTokens && jsmnTokenBuffer[valueTokenIndex].parent == keyTokenIndex)) {
            continue;
        }
        const jsmntok_t* valueToken = &jsmnTokenBuffer[valueTokenIndex];
        // Array values are dropped together with their key. Their elements do not have token 0 as
        // parent, so the loop passes over them. `stored` does not advance, and the next pair takes
        // this slot.
        if (!TWP_CHECK(valueToken->type != JSMN_ARRAY)) continue;
        TWProtocolMixedTypeKeyValuePair& pair = pairs[stored];
        char* key = twpCopyTokenText(__func__, jsonString, jsmnTokenBuffer[i].start, jsmnTokenBuffer[i].end, true);
        if (key == nullptr) {
            failed = true;
            break;
        }
        pair.key = key;
        if (valueToken->type == JSMN_PRIMITIVE) {
            pair.valueContainer = twpPrimitiveValue(jsonString, valueToken->start, valueToken->end);
        } else {
            const bool isString = valueToken->type == JSMN_STRING;
            // Only strings are unescaped. An object's text keeps its braces and escapes, so that
            // it can be parsed again; unescaping it now would turn an escaped quote inside it into
            // the end of a string.
            char* value = twpCopyTokenText(__func__, jsonString, valueToken->start, valueToken->end, isString);
            if (value == nullptr) {
                // This pair is not yet counted in `stored`, so the cleanup after the loop would
                // miss its key.
                std::free(key);
                pair.key = nullptr;
                failed = true;
                break;
            }
            pair.valueContainer.valueType =
                isString ? TWPROTOCOL_MIXED_VALUE_TYPE_STRING : TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT;
            pair.valueContainer.value.asString = value;
        }
        ++stored;
    }
    // A text whose pairs were all skipped counts as a failure, so a result of 0 means at least one
    // pair. Only the first `stored` entries hold allocations.
    if (failed || stored == 0) {
        for (size_t i = 0; i < stored; ++i) {
            std::free(const_cast<char*>(pairs[i].key));
            twpFreePairValue(pairs[i]);
        }
        std::free(pairs);
        return -1;
    }
    TWP_LOGF(0, "KV pair array is at %p", static_cast<void*>(pairs));
    *keyValuePairList = pairs;
    *numberOfKeyValuePairsStoredInList = stored;
    return 0;
}

// Each required pair comes with its key and the type it expects; its value is overwritten by the
// source's. Source keys nobody asks for are ignored. Strings and objects keep pointing into the
// source list, so that list must not be freed while they are in use. On -1 some of the required
// pairs may already have been overwritten.
int32_t TWProtocolParserGetJSONValuesFromListWithKeys(TWProtocolMixedTypeKeyValuePair* const* requiredKeyValuePairs,
                                                      const TWProtocolMixedTypeKeyValuePair* dynamicKeyValuePairSourceList,
                                                      size_t count) noexcept {
    if (!TWP_CHECK(requiredKeyValuePairs != NULL) || !TWP_CHECK(dynamicKeyValuePairSourceList != NULL || count == 0)) {
        return -1;
    }
    size_t numberOfRequired = 0;
    while (requiredKeyValuePairs[numberOfRequired] != nullptr) ++numberOfRequired;
    // Up to 16 required pairs are tracked on the stack; a longer list, say 20, gets a zeroed
    // allocation with one flag per pair.
    bool smallFilled[16] = {};
    bool* filled = smallFilled;
    if (numberOfRequired > sizeof smallFilled) {
        filled = static_cast<bool*>(TWP_ALLOCATE_ZEROED(numberOfRequired));
        if (filled == nullptr) return -1;
    }
    int32_t result = 0;
    for (size_t i = 0; i < count && result == 0; ++i) {
        const char* sourceKey = dynamicKeyValuePairSourceList[i].key;
        if (sourceKey == nullptr) continue;
        // The loop goes on after a match, so two required pairs with the same key are both filled
        // from one source entry.
        for (size_t r = 0; r < numberOfRequired; ++r) {
            TWProtocolMixedTypeKeyValuePair& required = *requiredKeyValuePairs[r];
            // A filled pair is passed over, so the first of several equal source keys wins, and
            // the type of the later ones is not even compared.
            if (filled[r] || required.key == nullptr || std::strcmp(required.key, sourceKey) != 0) continue;
            const TWProtocolMixedValueType currentValueType = required.valueContainer.valueType;
            // Types are not converted: a number sent as "5" does not satisfy a required number,
            // and a null satisfies only the type test of an object, to be refused by the pointer
            // test below. The break leaves the inner loop only; `result` ends the outer one.
            if (!TWP_BREAK_CHECK(4, currentValueType == dynamicKeyValuePairSourceList[i].valueContainer.valueType)) {
                result = -1;
                break;
            }
            if (currentValueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING ||
                currentValueType == TWPROTOCOL_MIXED_VALUE_TYPE_OBJECT) {
                const char* currentValueAsString = dynamicKeyValuePairSourceList[i].valueContainer.value.asString;
                if (!TWP_BREAK_CHECK(4, currentValueAsString != NULL)) {
                    result = -1;
                    break;
                }
            }
            required.valueContainer = dynamicKeyValuePairSourceList[i].valueContainer;
            filled[r] = true;
        }
    }
    if (result == 0) {
        // Goes through the whole list instead of stopping at the first gap, so that every missing
        // key is logged.
        for (size_t r = 0; r < numberOfRequired; ++r) {
            if (filled[r]) continue;
            TWP_LOGF(4, "Required JSON key \"%s\" not found!",
                     requiredKeyValuePairs[r]->key != nullptr ? requiredKeyValuePairs[r]->key : "");
            result = -1;
        }
    }
    if (filled != smallFilled) std::free(filled);
    return result;
}

// Frees the keys and the string and object texts along with the array, so it fits only lists whose
// pairs own them, as the reader's do. Pairs built by the functions at the end hold their caller's
// pointers and must not be passed here. A list that is already null is left alone, so a second
// call does nothing.
void TWProtocolParserFreeDynamicJSONKeyValuePairList(TWProtocolMixedTypeKeyValuePair** list,
                                                     size_t listLength) noexcept {
    if (!TWP_CHECK(list != NULL) || *list == nullptr) return;
    TWP_CHECK(listLength > 0);
    for (size_t i = 0; i < listLength; ++i) {
        std::free(const_cast<char*>((*list)[i].key));
        twpFreePairValue((*list)[i]);
    }
    std::free(*list);
    *list = nullptr;
}

void TWProtocolParserUnescapeJSONStringInPlace(char* string) noexcept {
    if (!TWP_CHECK(string != NULL)) return;
    char* out = string;
    const char* in = string;
    while (*in != '\0') {
        if (*in != '\\') {
            *out++ = *in++;
            continue;
        }
        char decoded = 0;
        int consumed = 2;
        // For a backslash at the very end in[1] is the terminator, which falls to the default
        // case; the backslash is kept and the loop then stops.
        switch (in[1]) {
            case '"':
            case '/':
            case '\\':
                decoded = in[1];
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u':
                // Only "\u00XX", the writer's escape of one byte, stands for a byte here.
                if (in[2] == '0' && in[3] == '0' && twpHexValue(in[4]) >= 0 && twpHexValue(in[5]) >= 0) {
                    decoded = static_cast<char>(twpHexValue(in[4]) << 4 | twpHexValue(in[5]));
                    consumed = 6;
                } else {
                    consumed = 0;
                }
                break;
            default:
                consumed = 0;
                break;
        }
        if (consumed == 0) {
            TWProtocolAssert(0, "INVALID_ESCAPE_SEQUENCE_FOUND", TWP_SOURCE_FILE, __LINE__, __func__);
            *out++ = *in++;
            continue;
        }
        *out++ = decoded;
        in += consumed;
    }
    *out = '\0';
}

// Makes one contiguous array out of separate pairs, the form the matching function takes as its
// source. The copy is shallow: keys and texts still belong to the original pairs, so the caller
// frees the array alone. An empty list gives null with a length of 0, the same as a failed
// allocation.
TWProtocolMixedTypeKeyValuePair* TWProtocolParserGetMixedTypeKeyValuePairArrayFromNULLTerminatedPointerList(
    TWProtocolMixedTypeKeyValuePair* const* nullTerminatedList, size_t* length) noexcept {
    if (!TWP_CHECK(nullTerminatedList != NULL) || !TWP_CHECK(length != NULL)) return nullptr;
    size_t count = 0;
    while (nullTerminatedList[count] != nullptr) ++count;
    *length = 0;
    if (count == 0) return nullptr;
    auto* pairs = static_cast<TWProtocolMixedTypeKeyValuePair*>(TWP_ALLOCATE(count * sizeof(TWProtocolMixedTypeKeyValuePair)));
    if (pairs == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) pairs[i] = *nullTerminatedList[i];
    *length = count;
    return pairs;
}

// Key and string are stored as pointers, not copied, so both must outlive the pair. In a pair used
// as a required one, the type set here is the one the source value must have.
TWProtocolMixedTypeKeyValuePair TWProtocol_GetMixedTypeKeyValuePairWithStringValue(const char* key,
                                                                                    const char* string) noexcept {
    TWProtocolMixedTypeKeyValuePair pair{};
    pair.key = key;
    pair.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_STRING;
    pair.valueContainer.value.asString = string;
    return pair;
}

TWProtocolMixedTypeKeyValuePair TWProtocol_GetMixedTypeKeyValuePairWithNumberValue(const char* key,
                                                                                    double number) noexcept {
    TWProtocolMixedTypeKeyValuePair pair{};
    pair.key = key;
    pair.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
    pair.valueContainer.value.asNumber = number;
    return pair;
}

TWProtocolMixedTypeKeyValuePair TWProtocol_GetMixedTypeKeyValuePairWithBooleanValue(const char* key,
                                                                                     uint8_t boolean) noexcept {
    TWProtocolMixedTypeKeyValuePair pair{};
    pair.key = key;
    pair.valueContainer.valueType = TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN;
    // Any nonzero argument becomes 1, the same value the reader stores for true.
    pair.valueContainer.value.asBoolean = boolean ? 1 : 0;
    return pair;
}

#undef TWP_SOURCE_FILE
#undef JSMN_PARENT_LINKS
#undef JSMN_STATIC
