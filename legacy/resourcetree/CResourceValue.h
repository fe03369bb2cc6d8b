#pragma once
// The typed value of the resource tree: a boolean, a signed 32-bit integer, a double, a narrow
// (UTF-8) text, a wide (UTF-32) text or a block of bytes ("transparent data") kept as a list of
// fragments. Next to the content a value carries a presentation hint, optional limits that every
// later change is checked against, and the originator of the last change.
//
// Operations return 32-bit status codes (0 for success). A value has no lock: it belongs to one
// node, message or caller at a time.

#include <cstddef>
#include <cstdint>

class CText;

namespace VREX {

class CResourceValue {
public:
    enum VALUE_TYPE_T : unsigned int {
        VALUE_TYPE_BOOL = 1,
        VALUE_TYPE_INT32 = 2,
        VALUE_TYPE_DOUBLE = 3,
        VALUE_TYPE_ASCII = 4,
        VALUE_TYPE_UNICODE = 7,
        VALUE_TYPE_TRANSPARENT = 8,
    };

    // How the value is shown as text; never changes the content.
    enum VALUE_HINT_T : unsigned int {
        VALUE_HINT_NONE = 0,
        VALUE_HINT_ONOFF = 1,
        VALUE_HINT_HEX = 2,
        VALUE_HINT_BINARY = 3,
        VALUE_HINT_TIME = 4,
        VALUE_HINT_KELVIN = 5,
    };

    // Who owns transparent bytes, and how bytes pass in and out of a value.
    enum COPY_TYPE_T : unsigned int {
        COPY_TYPE_REFERENCE = 0,  // point at the caller's buffer, never free it
        COPY_TYPE_COPY = 1,       // copy into buffers the value owns
        COPY_TYPE_ADOPT = 2,      // take over a buffer made with new[]; recorded as COPY_TYPE_COPY
        COPY_TYPE_IN_PLACE = 3,   // write into the buffers that already exist
    };

    enum TYPE_CONVERSION_T : unsigned int {
        TYPE_CONVERSION_SHORT = 0,  // one letter: "b", "i", "d", "a", "u", "t"
        TYPE_CONVERSION_LONG = 1,   // a word: "bool", "int32", "double", "ascii", "unicode", "transp"
    };

    // Which limits a value has (LimitType()).
    enum LIMIT_TYPE_T : unsigned int {
        LIMIT_TYPE_NONE = 0,
        LIMIT_TYPE_INT32 = 1,
        LIMIT_TYPE_DOUBLE = 2,
        LIMIT_TYPE_ASCII_LIST = 3,
        LIMIT_TYPE_ASCII_LENGTH = 4,
        LIMIT_TYPE_UNICODE_LIST = 5,
        LIMIT_TYPE_UNICODE_LENGTH = 6,
    };

    // One piece of transparent data; the pieces form a list in the order of the bytes.
    struct TRANSPARENT_FRAGMENT_T {
        char* data;                    // owned by the value when its copy type is COPY_TYPE_COPY
        unsigned int length;           // bytes in this fragment
        TRANSPARENT_FRAGMENT_T* next;  // null at the end
    };

    // Where the last change came from.
    struct ORIGINATOR_T {
        unsigned int address;  // IPv4 address in network byte order, 0 for a local change
        unsigned short port;   // host byte order
        std::uint64_t threadId;
    };

    // Construction. Every constructor but the copy constructor sets the originator to the
    // constructing thread with address 0 and port 0. A type code converts to an empty value of
    // that type. Hints default to VALUE_HINT_NONE; the constructors that take a content and a
    // hint stay explicit, so that no number or text turns into a value unnoticed: any pointer
    // without a constructor of its own (const unsigned char*, for one) would become a bool, and a
    // number or a text given where a path or a value is taken would be ambiguous.
    CResourceValue();
    CResourceValue(VALUE_TYPE_T type);  // NOLINT: a type code converts to an empty value
    explicit CResourceValue(bool value, VALUE_HINT_T hint = VALUE_HINT_NONE);
    explicit CResourceValue(int value, VALUE_HINT_T hint = VALUE_HINT_NONE);
    // The limits are set; the value is not checked against them.
    CResourceValue(int value, int minimum, int maximum, VALUE_HINT_T hint = VALUE_HINT_NONE);
    // An int32 holding the same 32 bits.
    explicit CResourceValue(unsigned int value, VALUE_HINT_T hint = VALUE_HINT_NONE);
    explicit CResourceValue(double value, VALUE_HINT_T hint = VALUE_HINT_NONE);
    CResourceValue(double value, double minimum, double maximum, VALUE_HINT_T hint = VALUE_HINT_NONE);
    // A null text counts as the empty text.
    explicit CResourceValue(const char* text, VALUE_HINT_T hint = VALUE_HINT_NONE);
    // The text is stored whole; the maximum length applies to later changes.
    CResourceValue(const char* text, unsigned int maxLength, VALUE_HINT_T hint = VALUE_HINT_NONE);
    CResourceValue(const char* text, const char** allowed, VALUE_HINT_T hint, bool caseSensitive);
    explicit CResourceValue(const wchar_t* text, VALUE_HINT_T hint = VALUE_HINT_NONE);
    CResourceValue(const wchar_t* text, unsigned int maxLength, VALUE_HINT_T hint = VALUE_HINT_NONE);
    CResourceValue(const wchar_t* text, const wchar_t** allowed, VALUE_HINT_T hint, bool caseSensitive);
    // A wide text converted from zero-terminated UTF-16.
    explicit CResourceValue(const unsigned short* utf16, VALUE_HINT_T hint = VALUE_HINT_NONE);
    // Transparent data. With COPY_TYPE_COPY and null data the new buffer is zero-filled.
    CResourceValue(char* data, unsigned int length, COPY_TYPE_T copyType, VALUE_HINT_T hint,
                   unsigned int revision);
    CResourceValue(const CResourceValue& other);
    // Made as the copy constructor makes it, except that the text of a narrow or wide text
    // without limits is taken over instead of copied: other then reads as an empty text until
    // its type is next set.
    struct TakeText {};
    CResourceValue(CResourceValue& other, TakeText);
    virtual ~CResourceValue();

    // Accessors.
    VALUE_TYPE_T Type() const { return mType; }
    VALUE_HINT_T Hint() const { return mHint; }
    COPY_TYPE_T CopyType() const { return mCopyType; }
    unsigned int GetSize() const { return mSize; }
    unsigned int GetRevision() const { return mRevision; }
    // Characters of a narrow or wide text; 0 for every other type.
    unsigned int GetLength() const;
    // The boolean of a bool value, false for other types.
    bool GetBool() const;
    // The number of an int32 value, 0 for other types.
    int GetInt() const;
    // The number of a double value, 0.0 for other types.
    double GetDouble() const;
    // The text of a text value, or an empty text; valid until the value changes.
    const char* GetAscii() const;
    const wchar_t* GetUnicode() const;
    // Writes the wide text as zero-terminated UTF-16 into buffer, which holds capacity + 1
    // units. A text that does not fit is cut (and terminated) and reported as bad data.
    unsigned int GetUTF16(unsigned short* buffer, unsigned int capacity) const;
    unsigned int GetOriginator(ORIGINATOR_T& originator) const;
    unsigned int SetOriginator(const ORIGINATOR_T& originator);

    // Setters that keep the type; a value of another type is not changed.
    unsigned int Set(bool value);
    unsigned int Set(int value);
    unsigned int Set(unsigned int value);
    unsigned int Set(double value);
    unsigned int Set(const char* text);
    unsigned int Set(const wchar_t* text);
    unsigned int Set(const unsigned short* utf16);
    // Transparent data: one fragment made as the copy type says, or bytes written in place over
    // the existing fragments (the size then stays). Length 0 empties the value. A refused
    // buffer to adopt stays the caller's.
    unsigned int Set(const char* data, unsigned int length, COPY_TYPE_T copyType, unsigned int revision);
    // Appends a fragment whose ownership matches the value's own: by reference into a
    // referencing value, copied or adopted into an owning one (else 0x64060000). An empty
    // fragment changes nothing whatever its mode; an adopted empty one is freed.
    unsigned int AddFragment(const char* data, unsigned int length, COPY_TYPE_T copyType);
    // Copies the source's content (and, withLimits, its hint and limits) into this value,
    // which must already have the source's type. Transparent content is joined into a new
    // buffer by an owning value and written in place by an in-place one (which refuses bytes
    // that do not fit). A referencing value refers to the bytes the source refers to; bytes
    // that the source owns it copies instead, and then owns its copy (COPY_TYPE_COPY), so that
    // it never points into a value that may change or go first. An empty source empties this
    // value.
    unsigned int Set(const CResourceValue& source, bool withLimits);

    // Type and ownership.
    unsigned int SetType(VALUE_TYPE_T type);
    unsigned int SetCopyType(COPY_TYPE_T copyType);
    unsigned int ReinterpretCopyType(COPY_TYPE_T copyType);
    unsigned int SetHint(VALUE_HINT_T hint);

    // Assignment: changes the type (limits go) and stores; failures are not reported.
    CResourceValue& operator=(const bool& value);
    CResourceValue& operator=(const int& value);
    CResourceValue& operator=(const unsigned int& value);
    CResourceValue& operator=(const double& value);
    CResourceValue& operator=(const char* text);
    CResourceValue& operator=(const wchar_t* text);
    CResourceValue& operator=(const CResourceValue& other);

    // 0 when equal. Other types: 0xab010003. Texts compare as strcmp and wcscmp; transparent
    // values are unequal (1) when size or revision differ, else compare their bytes as memcmp,
    // across fragments. A NaN is unequal to everything.
    unsigned int Compare(const CResourceValue& other) const;

    // Transparent data out. COPY_TYPE_COPY hands out a new buffer of all the bytes that the
    // caller frees with delete[] (null when there are none); COPY_TYPE_IN_PLACE copies them
    // into the caller's buffer, whose capacity it passes in length; the other modes point at
    // the bytes of a value of one fragment (null for none or several).
    unsigned int GetTransparent(char** data, unsigned int& length, unsigned int& revision,
                                COPY_TYPE_T mode) const;
    unsigned int GetTransparent(TRANSPARENT_FRAGMENT_T** fragments, unsigned int& size,
                                unsigned int& revision) const;
    unsigned int GetAsTransparent(char** data, unsigned int& length, COPY_TYPE_T mode) const;
    // Frees the given list of fragments, and their bytes when this value's copy type is
    // COPY_TYPE_COPY.
    void deleteTransparentFragments(TRANSPARENT_FRAGMENT_T* head) const;

    // Limits.
    unsigned int SetLimits(int minimum, int maximum);
    unsigned int SetLimits(double& minimum, double& maximum);
    unsigned int SetLimits(unsigned int maxLength);
    unsigned int SetLimits(const char** allowed, bool caseSensitive);
    unsigned int SetLimits(const wchar_t** allowed, bool caseSensitive);
    unsigned int SetLimits(const CResourceValue& source);
    unsigned int RemoveLimits();
    unsigned int GetLimits(int& minimum, int& maximum) const;
    unsigned int GetLimits(double& minimum, double& maximum) const;
    unsigned int GetLimits(char*** allowed, bool& caseSensitive) const;
    unsigned int GetLimits(wchar_t*** allowed, bool& caseSensitive) const;
    unsigned int GetLimits(unsigned int& maxLength) const;
    unsigned int GetAllowedIndex(unsigned int& index) const;
    LIMIT_TYPE_T LimitType() const;

    // Text forms; every text handed out is a new buffer that the caller frees with delete[].
    unsigned int GetAsAscii(char** text, bool useHint) const;
    CText GetAsAscii(bool useHint) const;
    unsigned int TypeAsAscii(TYPE_CONVERSION_T conversion, char** text) const;
    unsigned int GetLimitsAsAscii(char** text, bool useHint) const;

private:
    struct TextLimits {
        union {
            char** ascii;
            wchar_t** unicode;
        } list;               // owned, null-terminated; null when there is none
        int allowedIndex;     // position of the current text in the list, -1 when none
        unsigned int maxLength;  // characters, 0 when none
        bool caseSensitive;
    };

    static bool IsValueType(VALUE_TYPE_T type);
    static unsigned int ScalarSize(VALUE_TYPE_T type);

    void InitFields(VALUE_TYPE_T type, VALUE_HINT_T hint);
    void CopyConstruct(const CResourceValue& other);
    void ClearLimitFields();
    void FreeContent();
    void MakeEmptyContent();
    bool HasText() const;
    unsigned int StoreAscii(const char* text, std::size_t length);
    unsigned int StoreUnicode(const wchar_t* text, std::size_t length);
    unsigned int SetTransparentFrom(const CResourceValue& source);
    unsigned int AdoptJoinedCopyOf(const CResourceValue& source);
    void ReferToFragmentsOf(const CResourceValue& source);
    unsigned int CopyFragmentsTo(char* buffer) const;
    unsigned int InstallAsciiList(char** list, bool caseSensitive);
    unsigned int InstallUnicodeList(wchar_t** list, bool caseSensitive);

    VALUE_TYPE_T mType;
    VALUE_HINT_T mHint;
    unsigned int mSize;
    unsigned int mRevision;
    COPY_TYPE_T mCopyType;
    union {
        unsigned char boolean;  // 0 false, any other value true
        int int32;
        double real;
        char* ascii;
        wchar_t* unicode;
        TRANSPARENT_FRAGMENT_T* fragments;
    } mContent;
    bool mHasLimits;
    union {
        struct {
            int minimum;
            int maximum;
        } int32;
        struct {
            double minimum;
            double maximum;
        } real;
        TextLimits text;
    } mLimits;
    ORIGINATOR_T mOriginator;
    // Whether the bytes of the fragments are freed by this value. Follows the copy type, except
    // that bytes written in place (recorded as COPY_TYPE_IN_PLACE) stay owned by whoever owned
    // them before: a buffer this value made (null data copied, filled in place later) is still
    // freed by it, where going by the copy type alone would leak it.
    bool mOwnsData;
};

}  // namespace VREX
