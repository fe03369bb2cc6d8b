// Limits of resource values and the text forms of a value, its type and its limits.
#include "legacy/resourcetree/CResourceValue.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "legacy/platform/CText.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/Utf.h"

namespace VREX {

namespace {

// Copies a null-terminated list of texts into a new owned list.
template <typename Char>
Char** CopyTextList(const Char* const* source) {
    // Until the copy is complete, the new texts belong to this vector, so an allocation that
    // throws halfway frees those already made.
    std::vector<std::unique_ptr<Char[]>> entries;
    for (const Char* const* entry = source; *entry != nullptr; ++entry) {
        // The length is counted by hand so that one template serves both char and wchar_t texts.
        std::size_t length = 0;
        while ((*entry)[length] != 0) {
            ++length;
        }
        std::unique_ptr<Char[]> copy(new Char[length + 1]);
        std::memcpy(copy.get(), *entry, (length + 1) * sizeof(Char));
        entries.push_back(std::move(copy));
    }
    // This last allocation comes before any entry is released. The loop after it only moves
    // pointers and cannot throw, so no text is left without an owner. An empty source gives a list
    // holding just the terminator, which is not the same as a null list.
    Char** list = new Char*[entries.size() + 1];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        list[i] = entries[i].release();
    }
    list[entries.size()] = nullptr;
    return list;
}

// Frees each entry up to the null terminator and then the array, so the list must have the form
// CopyTextList makes. Null is accepted, because a text value limited by length alone has no list.
template <typename Char>
void DeleteTextList(Char** list) {
    if (list == nullptr) {
        return;
    }
    for (Char** entry = list; *entry != nullptr; ++entry) {
        delete[] *entry;
    }
    delete[] list;
}

// Hands a formatted text out as a new buffer of at least minimumSize bytes, larger when the
// text needs more: nothing is ever written past the buffer.
template <typename... Args>
char* FormatNew(std::size_t minimumSize, const char* format, Args... args) {
    // The first snprintf call only measures: it returns the character count without the
    // terminator, or a negative number on failure, in which case the minimum size stands. "false"
    // needs 5 + 1 = 6 bytes and just fits a minimum of 6.
    const int needed = std::snprintf(nullptr, 0, format, args...);
    std::size_t size = minimumSize;
    if (needed >= 0 && static_cast<std::size_t>(needed) + 1 > size) {
        size = static_cast<std::size_t>(needed) + 1;
    }
    char* text = new char[size];
    std::snprintf(text, size, format, args...);
    return text;
}

// The buffer comes from new[], as the callers of the text functions release it with delete[].
char* CopyNew(const char* source) {
    const std::size_t size = std::strlen(source) + 1;
    char* text = new char[size];
    std::memcpy(text, source, size);
    return text;
}

// "[" then each entry in double quotes, a space between two entries, then "]".
char* JoinQuoted(const std::vector<const char*>& entries) {
    // Three bytes cover the two brackets and the terminator; each entry adds two quotes and a
    // space. For on and off that is 3 + 5 + 6 = 14, one more than ["on" "off"] needs, as no space
    // follows the last entry. This is only a reservation, and the final buffer is sized from the
    // finished text.
    std::size_t size = 3;
    for (const char* entry : entries) {
        size += std::strlen(entry) + 3;
    }
    std::string joined = "[";
    joined.reserve(size);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) {
            joined += ' ';
        }
        joined += '"';
        joined += entries[i];
        joined += '"';
    }
    joined += ']';
    return CopyNew(joined.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Setting and removing limits

void CResourceValue::ClearLimitFields() {
    // Nothing is freed here, so an owned list must be deleted first. The limits share one union,
    // and writing the text form keeps bits left over from a numeric range from being read later as
    // a list pointer.
    mLimits.text.list.ascii = nullptr;
    mLimits.text.allowedIndex = -1;
    mLimits.text.maxLength = 0;
    mLimits.text.caseSensitive = false;
}

// Numeric limits own no memory, so the old range is simply overwritten. The current number is
// neither changed nor compared with the new range.
unsigned int CResourceValue::SetLimits(int minimum, int maximum) {
    if (mType != VALUE_TYPE_INT32) {
        return ERR_RES_WRONG_TYPE;
    }
    mHasLimits = true;
    mLimits.int32.minimum = minimum;
    mLimits.int32.maximum = maximum;
    return ERR_OK;
}

// The references are only read, but being non-const they need variables of the caller's own to
// bind to.
unsigned int CResourceValue::SetLimits(double& minimum, double& maximum) {
    if (mType != VALUE_TYPE_DOUBLE) {
        return ERR_RES_WRONG_TYPE;
    }
    mHasLimits = true;
    mLimits.real.minimum = minimum;
    mLimits.real.maximum = maximum;
    return ERR_OK;
}

unsigned int CResourceValue::SetLimits(unsigned int maxLength) {
    if (mType != VALUE_TYPE_ASCII && mType != VALUE_TYPE_UNICODE) {
        return ERR_RES_WRONG_TYPE;
    }
    // Drops an earlier list of allowed texts and resets the index to -1, so a text has either a
    // length or a list, not both. The current text is not cut. A length of 0 leaves just the flag
    // set, with neither length nor list.
    RemoveLimits();
    mHasLimits = true;
    mLimits.text.maxLength = maxLength;
    return ERR_OK;
}

unsigned int CResourceValue::SetLimits(const char** allowed, bool caseSensitive) {
    if (mType != VALUE_TYPE_ASCII) {
        return ERR_RES_WRONG_TYPE;
    }
    // Refused before anything is touched, so the limits already in place survive a null list.
    if (allowed == nullptr) {
        return ERR_BAD_DATA;
    }
    // Copied before the old limits go: the list may be this value's own.
    return InstallAsciiList(CopyTextList(allowed), caseSensitive);
}

unsigned int CResourceValue::SetLimits(const wchar_t** allowed, bool caseSensitive) {
    if (mType != VALUE_TYPE_UNICODE) {
        return ERR_RES_WRONG_TYPE;
    }
    if (allowed == nullptr) {
        return ERR_BAD_DATA;
    }
    // The copy is made before the call starts, so passing the list that GetLimits handed out works
    // here too, although installing frees that list.
    return InstallUnicodeList(CopyTextList(allowed), caseSensitive);
}

// Takes ownership of the list, which must be freshly made: handing in the list already installed
// would free it in RemoveLimits and then store the dead pointer. The value must already be a
// narrow text, since the type later decides how the list is freed.
unsigned int CResourceValue::InstallAsciiList(char** list, bool caseSensitive) {
    // The index is that of the last entry equal to the current text, whatever the case flag.
    int index = -1;
    // With the entries on, off, on and the current text on, the index becomes 2. A text that
    // matches no entry is not refused; the index just stays -1.
    const char* current = GetAscii();
    for (int i = 0; list[i] != nullptr; ++i) {
        if (std::strcmp(list[i], current) == 0) {
            index = i;
        }
    }
    // Has to come before the fields are filled: it frees the old list while its pointer is still
    // known, and it clears the flag that is set next.
    RemoveLimits();
    mHasLimits = true;
    mLimits.text.list.ascii = list;
    mLimits.text.allowedIndex = index;
    mLimits.text.maxLength = 0;
    mLimits.text.caseSensitive = caseSensitive;
    return ERR_OK;
}

// The wide counterpart of InstallAsciiList, with the same ownership rule and the same choice of
// the last exact match.
unsigned int CResourceValue::InstallUnicodeList(wchar_t** list, bool caseSensitive) {
    int index = -1;
    const wchar_t* current = GetUnicode();
    for (int i = 0; list[i] != nullptr; ++i) {
        if (std::wcscmp(list[i], current) == 0) {
            index = i;
        }
    }
    RemoveLimits();
    mHasLimits = true;
    mLimits.text.list.unicode = list;
    mLimits.text.allowedIndex = index;
    mLimits.text.maxLength = 0;
    mLimits.text.caseSensitive = caseSensitive;
    return ERR_OK;
}

unsigned int CResourceValue::SetLimits(const CResourceValue& source) {
    if (source.mType != mType) {
        return ERR_RES_WRONG_TYPE;
    }
    // Without this return, RemoveLimits would free the very list that is to be copied from the
    // source.
    if (&source == this) {
        return ERR_OK;
    }
    // Runs before the source's flag is looked at, so copying from a source without limits strips
    // this value of its own.
    RemoveLimits();
    if (!source.mHasLimits) {
        return ERR_OK;
    }
    switch (mType) {
    case VALUE_TYPE_INT32:
        return SetLimits(source.mLimits.int32.minimum, source.mLimits.int32.maximum);
    case VALUE_TYPE_DOUBLE: {
        // The source is const, and the double form takes non-const references, so the range goes
        // through local copies.
        double minimum = source.mLimits.real.minimum;
        double maximum = source.mLimits.real.maximum;
        return SetLimits(minimum, maximum);
    }
    case VALUE_TYPE_ASCII:
    case VALUE_TYPE_UNICODE: {
        const TextLimits& limits = source.mLimits.text;
        // The narrow and wide list pointers share a union, so testing the narrow one tells whether
        // a list exists for either type.
        if (limits.maxLength != 0 || limits.list.ascii == nullptr) {
            // A maximum length, or the flag alone (no length, no list). The flag alone is copied
            // as it is: handing its missing list to the list form would be refused (or read a
            // null list), so every copy of such a value, and every read of a node holding one,
            // would fail and drop the flag.
            return SetLimits(limits.maxLength);
        }
        // The allowed index is not taken from the source but worked out again from this value's
        // own text. The two can differ when the texts differ.
        if (mType == VALUE_TYPE_ASCII) {
            return InstallAsciiList(CopyTextList(limits.list.ascii), limits.caseSensitive);
        }
        return InstallUnicodeList(CopyTextList(limits.list.unicode), limits.caseSensitive);
    }
    default:
        return ERR_OK;
    }
}

// Must run while the type is still the one the limits were set for: the type selects which list is
// freed, and after a change of type an owned list would be missed. Calling it without limits is
// harmless.
unsigned int CResourceValue::RemoveLimits() {
    if (mHasLimits) {
        if (mType == VALUE_TYPE_ASCII) {
            DeleteTextList(mLimits.text.list.ascii);
        } else if (mType == VALUE_TYPE_UNICODE) {
            DeleteTextList(mLimits.text.list.unicode);
        }
    }
    // Clearing follows the deletion so that no pointer to a freed list stays behind, which makes a
    // second call find nothing to free.
    ClearLimitFields();
    mHasLimits = false;
    return ERR_OK;
}

// ---------------------------------------------------------------------------------------------
// Reading limits

unsigned int CResourceValue::GetLimits(int& minimum, int& maximum) const {
    // The type is checked before the flag, so a value of another type gives ERR_RES_WRONG_TYPE
    // even when it has no limits. Both outputs keep their old contents on failure.
    if (mType != VALUE_TYPE_INT32) {
        return ERR_RES_WRONG_TYPE;
    }
    if (!mHasLimits) {
        return ERR_UNSUPPORTED;
    }
    minimum = mLimits.int32.minimum;
    maximum = mLimits.int32.maximum;
    return ERR_OK;
}

unsigned int CResourceValue::GetLimits(double& minimum, double& maximum) const {
    if (mType != VALUE_TYPE_DOUBLE) {
        return ERR_RES_WRONG_TYPE;
    }
    if (!mHasLimits) {
        return ERR_UNSUPPORTED;
    }
    minimum = mLimits.real.minimum;
    maximum = mLimits.real.maximum;
    return ERR_OK;
}

unsigned int CResourceValue::GetLimits(char*** allowed, bool& caseSensitive) const {
    if (mType != VALUE_TYPE_ASCII) {
        return ERR_RES_WRONG_TYPE;
    }
    // A text limited by length, or carrying the flag alone, has no list and is reported like one
    // without limits. On success the caller gets the value's own list, not a copy: it must not
    // free it, and the pointer goes stale once the limits are replaced or removed.
    if (!mHasLimits || mLimits.text.list.ascii == nullptr) {
        return ERR_UNSUPPORTED;
    }
    if (allowed == nullptr) {
        return ERR_BAD_DATA;
    }
    *allowed = mLimits.text.list.ascii;
    caseSensitive = mLimits.text.caseSensitive;
    return ERR_OK;
}

unsigned int CResourceValue::GetLimits(wchar_t*** allowed, bool& caseSensitive) const {
    if (mType != VALUE_TYPE_UNICODE) {
        return ERR_RES_WRONG_TYPE;
    }
    if (!mHasLimits || mLimits.text.list.unicode == nullptr) {
        return ERR_UNSUPPORTED;
    }
    if (allowed == nullptr) {
        return ERR_BAD_DATA;
    }
    *allowed = mLimits.text.list.unicode;
    caseSensitive = mLimits.text.caseSensitive;
    return ERR_OK;
}

unsigned int CResourceValue::GetLimits(unsigned int& maxLength) const {
    if (mType != VALUE_TYPE_ASCII && mType != VALUE_TYPE_UNICODE) {
        return ERR_RES_WRONG_TYPE;
    }
    // A stored length of 0 means that no length limit exists, so it is not handed out as a limit
    // of zero characters.
    if (!mHasLimits || mLimits.text.maxLength == 0) {
        return ERR_UNSUPPORTED;
    }
    maxLength = mLimits.text.maxLength;
    return ERR_OK;
}

unsigned int CResourceValue::GetAllowedIndex(unsigned int& index) const {
    if (mType != VALUE_TYPE_ASCII && mType != VALUE_TYPE_UNICODE) {
        return ERR_RES_WRONG_TYPE;
    }
    if (!mHasLimits) {
        return ERR_UNSUPPORTED;
    }
    // Tested before the cast, which would turn -1 into 4294967295. A text limited only by length
    // also ends here, since its index stays -1.
    if (mLimits.text.allowedIndex < 0) {
        return ERR_NOT_FOUND;
    }
    index = static_cast<unsigned int>(mLimits.text.allowedIndex);
    return ERR_OK;
}

CResourceValue::LIMIT_TYPE_T CResourceValue::LimitType() const {
    if (!mHasLimits) {
        return LIMIT_TYPE_NONE;
    }
    switch (mType) {
    case VALUE_TYPE_INT32:
        return LIMIT_TYPE_INT32;
    case VALUE_TYPE_DOUBLE:
        return LIMIT_TYPE_DOUBLE;
    case VALUE_TYPE_ASCII:
        // Everything that is not a length limit counts as a list, including the flag alone. A
        // caller that goes on to fetch the list must therefore still check the status of
        // GetLimits.
        return mLimits.text.maxLength != 0 ? LIMIT_TYPE_ASCII_LENGTH : LIMIT_TYPE_ASCII_LIST;
    case VALUE_TYPE_UNICODE:
        return mLimits.text.maxLength != 0 ? LIMIT_TYPE_UNICODE_LENGTH : LIMIT_TYPE_UNICODE_LIST;
    default:
        return LIMIT_TYPE_NONE;
    }
}

// ---------------------------------------------------------------------------------------------
// Text forms

unsigned int CResourceValue::GetAsAscii(char** text, bool useHint) const {
    if (text == nullptr) {
        return ERR_BAD_DATA;
    }
    // Each type reacts only to the hints it knows; with any other hint the plain form is used.
    const VALUE_HINT_T hint = useHint ? mHint : VALUE_HINT_NONE;
    switch (mType) {
    case VALUE_TYPE_BOOL: {
        const bool on = mContent.boolean != 0;
        if (hint == VALUE_HINT_ONOFF) {
            *text = FormatNew(6, "%s", on ? "on" : "off");
        } else {
            *text = FormatNew(6, "%s", on ? "true" : "false");
        }
        return ERR_OK;
    }
    case VALUE_TYPE_INT32: {
        const int number = mContent.int32;
        // The hex and binary forms work on the unsigned bit pattern, so -1 shows as 0xffffffff and
        // the shifts below never touch a signed number.
        unsigned int bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        // Zero and negative numbers are not shown as a time; they fall through to the plain
        // decimal form.
        if (hint == VALUE_HINT_TIME && number >= 1) {
            LOC_TIME_T time{};
            getloctime(number, &time);
            *text = FormatNew(40, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", static_cast<long>(time.year),
                              static_cast<long>(time.month), static_cast<long>(time.day),
                              static_cast<long>(time.hour), static_cast<long>(time.minute),
                              static_cast<long>(time.second));
        } else if (hint == VALUE_HINT_BINARY) {
            // "0b" and 32 digits, a space after each group of eight but the last.
            std::string binary = "0b";
            // Goes from the highest bit down, with spaces after bits 24, 16 and 8. The number 5
            // gives 0b00000000 00000000 00000000 00000101, which is 2 + 32 + 3 = 37 characters.
            for (int bit = 31; bit >= 0; --bit) {
                binary += ((bits >> bit) & 1u) != 0 ? '1' : '0';
                if (bit != 0 && bit % 8 == 0) {
                    binary += ' ';
                }
            }
            *text = FormatNew(40, "%s", binary.c_str());
        } else if (hint == VALUE_HINT_HEX) {
            *text = FormatNew(40, "0x%x", bits);
        } else {
            *text = FormatNew(40, "%d", number);
        }
        return ERR_OK;
    }
    case VALUE_TYPE_DOUBLE:
        // The stored number stays in kelvin and only the text is converted: 300.0 reads 26.850C.
        if (hint == VALUE_HINT_KELVIN) {
            // Huge temperatures get a buffer as large as their text needs.
            *text = FormatNew(20, "%.3lfC", mContent.real - 273.15);
        } else {
            *text = FormatNew(20, "%.8g", mContent.real);
        }
        return ERR_OK;
    case VALUE_TYPE_ASCII:
        *text = CopyNew(GetAscii());
        return ERR_OK;
    case VALUE_TYPE_UNICODE:
        // Any failure of the conversion is reported as out of memory, whatever its cause.
        return UnicodeToASCII(GetUnicode(), text) == 0 ? ERR_OK : ERR_OUT_OF_MEMORY;
    case VALUE_TYPE_TRANSPARENT: {
        // "<", at most four bytes of the first fragment, then "...>" when more bytes follow.
        std::string shown = "<";
        // Stays 0 for a value without fragments, which then reads <> when its size is 0.
        unsigned int count = 0;
        if (const TRANSPARENT_FRAGMENT_T* head = mContent.fragments) {
            count = head->length < 4 ? head->length : 4;
            for (unsigned int i = 0; i < count; ++i) {
                char byte[8];
                // The cast to unsigned char prevents sign extension: where char is signed, a byte
                // of 0xff would otherwise print as 0xffffffff and be cut by the small buffer.
                std::snprintf(byte, sizeof byte, "0x%x", static_cast<unsigned char>(head->data[i]));
                if (i != 0) {
                    shown += ' ';
                }
                shown += byte;
            }
        }
        // Compares with the size of the whole value, not of the first fragment. Fragments of two
        // and four bytes show just two bytes and then the dots.
        shown += mSize > count ? "...>" : ">";
        *text = FormatNew(30, "%s", shown.c_str());
        return ERR_OK;
    }
    // An unknown type yields success with a null text, so callers have to test the pointer as well
    // as the status.
    default:
        *text = nullptr;
        return ERR_OK;
    }
}

CText CResourceValue::GetAsAscii(bool useHint) const {
    // Starts as null so that the owner below holds nothing to free if the call returns without
    // writing a buffer.
    char* text = nullptr;
    const unsigned int status = GetAsAscii(&text, useHint);
    // Takes over the buffer right away, so it is freed on both returns, and only after the result
    // has been built from it.
    const std::unique_ptr<char[]> owned(text);
    if (status != ERR_OK || text == nullptr) {
        return CText();
    }
    return CText(text);
}

unsigned int CResourceValue::TypeAsAscii(TYPE_CONVERSION_T conversion, char** text) const {
    if (text == nullptr) {
        return ERR_BAD_DATA;
    }
    // Any conversion code other than the short one selects the word.
    const bool longForm = conversion != TYPE_CONVERSION_SHORT;
    // Kept for a type outside the switch, in both the short and the long form.
    const char* word = "?";
    switch (mType) {
    case VALUE_TYPE_BOOL:
        word = longForm ? "bool" : "b";
        break;
    case VALUE_TYPE_INT32:
        word = longForm ? "int32" : "i";
        break;
    case VALUE_TYPE_DOUBLE:
        word = longForm ? "double" : "d";
        break;
    case VALUE_TYPE_ASCII:
        word = longForm ? "ascii" : "a";
        break;
    case VALUE_TYPE_UNICODE:
        word = longForm ? "unicode" : "u";
        break;
    case VALUE_TYPE_TRANSPARENT:
        word = longForm ? "transp" : "t";
        break;
    }
    *text = FormatNew(10, "%s", word);
    return ERR_OK;
}

unsigned int CResourceValue::GetLimitsAsAscii(char** text, bool useHint) const {
    // Checked before the pointer, so a value without limits leaves the caller's variable
    // untouched. Past both checks the output is set to null and stays null, with ERR_OK, when
    // there is nothing to show, as with a text that has only the flag.
    if (!mHasLimits) {
        return ERR_UNSUPPORTED;
    }
    if (text == nullptr) {
        return ERR_BAD_DATA;
    }
    *text = nullptr;
    switch (mType) {
    case VALUE_TYPE_INT32:
        // Only the hex hint affects limits. A range from -1 to 16 then reads [0xffffffff, 0x10].
        if (useHint && mHint == VALUE_HINT_HEX) {
            *text = FormatNew(40, "[0x%x, 0x%x]", static_cast<unsigned int>(mLimits.int32.minimum),
                              static_cast<unsigned int>(mLimits.int32.maximum));
        } else {
            *text = FormatNew(40, "[%d, %d]", mLimits.int32.minimum, mLimits.int32.maximum);
        }
        break;
    // Two significant digits make this a rounded display and not a way to recover the limits: 0
    // and 273.15 read [0, 2.7e+02].
    case VALUE_TYPE_DOUBLE:
        *text = FormatNew(40, "[%.2g, %.2g]", mLimits.real.minimum, mLimits.real.maximum);
        break;
    case VALUE_TYPE_ASCII:
        if (mLimits.text.maxLength != 0) {
            *text = FormatNew(15, "[%u]", mLimits.text.maxLength);
        } else if (mLimits.text.list.ascii != nullptr) {
            // Holds borrowed pointers into the value's own list; the texts are copied only when
            // they are joined.
            std::vector<const char*> entries;
            for (char** entry = mLimits.text.list.ascii; *entry != nullptr; ++entry) {
                entries.push_back(*entry);
            }
            *text = JoinQuoted(entries);
        }
        break;
    case VALUE_TYPE_UNICODE:
        if (mLimits.text.maxLength != 0) {
            *text = FormatNew(15, "[%u]", mLimits.text.maxLength);
        } else if (mLimits.text.list.unicode != nullptr) {
            // Entries are shown in their escaped 7-bit form; the buffer is sized from the
            // converted texts, whatever characters they hold.
            std::vector<std::unique_ptr<char[]>> converted;
            // These pointers refer to buffers owned by the vector above, which must therefore live
            // until the entries are joined.
            std::vector<const char*> entries;
            for (wchar_t** entry = mLimits.text.list.unicode; *entry != nullptr; ++entry) {
                char* ascii = nullptr;
                if (UnicodeToASCII(*entry, &ascii) != 0 || ascii == nullptr) {
                    // The texts converted so far are freed by their owners, and the caller's
                    // pointer is still null, so nothing half-built is handed out.
                    return ERR_OUT_OF_MEMORY;
                }
                converted.emplace_back(ascii);
                entries.push_back(ascii);
            }
            *text = JoinQuoted(entries);
        }
        break;
    default:
        break;
    }
    return ERR_OK;
}

}  // namespace VREX
