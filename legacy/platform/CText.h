#pragma once

// CText: the text string of the older image library.
//
// A CText always holds its text in a narrow form (UTF-8) and, on demand, in a
// wide form (32-bit code points) as well; when both exist they hold the same
// text. A string made from narrow text stays narrow-only until its wide form is
// asked for; a string made from wide text carries both forms.
//
// Lengths and positions count bytes of the narrow form on a narrow-only string
// and characters on a string with a wide form (for texts below 0x80 the two
// agree). The exceptions are GetAt, the narrow-only SetAt and FindOneOf, which
// address bytes of the narrow form.
//
// Buffers are sized by one rule: room for n characters means a capacity of
// ((n + 65) / 64) * 64, with 4 narrow bytes and 1 wide character per unit of
// capacity, so the UTF-8 of a full wide buffer always fits.

#include <cstddef>
#include <cstdint>

class CText {
public:
    // The form an operation asks for.
    enum CHAR_TYPE_T : int { CHAR_TYPE_NARROW = 0, CHAR_TYPE_WIDE = 1 };

    CText() noexcept;
    CText(const CText& other);
    CText(CText&& other) noexcept;
    CText(const char* text);               // NOLINT: implicit like the C strings it stands for
    CText(const char* text, size_t n);     // the first n bytes, fewer when the text ends earlier
    CText(char c, size_t n);
    CText(const wchar_t* text);            // NOLINT
    CText(const wchar_t* text, size_t n);  // the first n characters, fewer when the text ends earlier
    CText(wchar_t c, size_t n);
    // Named, never implied: a character is an integer too, and taken as one it would become its
    // decimal code wherever a text is expected ("20 " + 'C' would give "20 67").
    explicit CText(int value);
    virtual ~CText();

    CText& operator=(const CText& other);
    CText& operator=(CText&& other) noexcept;
    CText& operator=(const char* text);
    CText& operator=(const wchar_t* text);

    // Access and conversion.
    char* AsChar() const noexcept { return narrow_; }
    wchar_t* AsWChar();                    // makes the wide form when missing
    char* GetChar() const noexcept { return narrow_; }
    wchar_t* GetWChar() const noexcept { return wide_; }
    size_t GetLength() const noexcept;
    size_t GetLength(CHAR_TYPE_T type) const noexcept;
    size_t GetSizeInBytes() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    void SetType(CHAR_TYPE_T type);        // wide: make the wide form; narrow: drop it
    void Sync(CHAR_TYPE_T type);           // wide: make the wide form and rebuild the narrow one from it
    void Empty() noexcept;                 // both forms empty; buffers and capacity stay
    int ToInt() const noexcept;
    double ToFloat() const noexcept;

    // Character access.
    char GetAt(size_t i) const noexcept;
    char operator[](size_t i) noexcept { return GetAt(i); }
    wchar_t GetAtW(size_t i) const noexcept;
    // With a wide form: sets the character at i (a byte the locale cannot read
    // as a character changes nothing). Narrow-only: sets the byte at i.
    void SetAt(size_t i, char c);
    // With a wide form, or for a character beyond ASCII (which first gives the
    // string its wide form so that its UTF-8 stays whole): sets the character
    // at i. Narrow-only and ASCII: sets the byte at i.
    void SetAtW(size_t i, wchar_t c);

    // Appending and concatenation.
    CText& operator+=(const CText& other);
    CText& operator+=(const char* text);
    CText& operator+=(const wchar_t* text);
    CText& operator+=(char c);
    CText& operator+=(wchar_t c);
    void ConcatCopy(const char* text);
    void ConcatCopy(const wchar_t* text);
    void ConcatCopy(char c);
    void ConcatCopy(wchar_t c);
    void ConcatCopy(const char* a, const char* b);        // becomes a + b, narrow-only
    void ConcatCopy(const wchar_t* a, const wchar_t* b);  // becomes a + b, both forms
    void ConcatCopy(const char* a, const wchar_t* b);
    void ConcatCopy(const wchar_t* a, const char* b);
    void TextCopy(size_t n, const char* text);            // the first n bytes, narrow-only
    void TextCopy(size_t n, const wchar_t* text);         // the first n characters, both forms
    // dst (keeping its forms) gets room for n + extra characters and the n
    // characters of this string from index on.
    void TextCopy(CText& dst, size_t n, size_t index, size_t extra) const;

    // Substrings.
    CText Mid(size_t pos, size_t n) const;
    CText Mid(size_t pos) const;
    CText Left(size_t n) const;
    CText Right(size_t n) const;
    CText SpanIncluding(const char* set) const;
    CText SpanExcluding(const char* set) const;

    // Searching: positions, or -1 when nothing is found.
    int Find(char c) const noexcept;
    int Find(char c, size_t start) const noexcept;
    int Find(const char* s) const;
    int Find(const char* s, size_t start) const;
    int Find(const wchar_t* s) const;
    int Find(const wchar_t* s, size_t start) const;
    int Find(wchar_t c) const noexcept;
    int Find(wchar_t c, size_t start) const noexcept;
    int FindNoCase(const char* s) const;
    int FindNoCase(const char* s, size_t start) const;
    int FindNoCase(const wchar_t* s) const;
    int FindNoCase(const wchar_t* s, size_t start) const;
    // Byte position in the narrow form of the first byte that is in set, with or
    // without a wide form; -1 when there is none.
    int FindOneOf(const char* set) const noexcept;
    int ReverseFind(char c) const noexcept;
    int ReverseFind(wchar_t c) const;

    // Comparing: negative, 0 or positive.
    int Compare(const CText& other) const noexcept;
    int Compare(const char* s) const noexcept;
    int Compare(const wchar_t* s) const noexcept;
    int CompareNoCase(const CText& other) const noexcept;
    int CompareNoCase(const char* s) const noexcept;
    int CompareNoCase(const wchar_t* s) const noexcept;

    // Changing in place.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void TrimLeft();
    void TrimRight();
    void TrimLeft(size_t n);
    void TrimRight(size_t n);
    int Replace(char from, char to);
    int Replace(wchar_t from, wchar_t to);
    int Replace(const char* from, const char* to);

protected:
    // Prepares empty buffers for n characters, discarding the text.
    void AllocString(CHAR_TYPE_T type, size_t n);
    // Makes room for n characters keeping the text; the wide form is made for
    // the wide type and dropped for the narrow type.
    void ReAllocString(CHAR_TYPE_T type, size_t n);

    uint64_t capacity_ = 0;    // characters the buffers are sized for; 0 on the shared empty text
    char* narrow_;             // UTF-8, terminated: the shared empty text or 4 x capacity_ bytes
    wchar_t* wide_ = nullptr;  // null, or capacity_ characters, terminated

private:
    bool OnSharedEmpty() const noexcept;
    void FreeBuffers() noexcept;
    void Grow(size_t n);
    void GrowCapacity(size_t capacity);
    void MakeWide();
    void DropWide() noexcept;
    void RebuildNarrow() noexcept;
    void AssignNarrow(const char* text, size_t n);
    void AssignWide(const wchar_t* text, size_t n);
    void AppendNarrow(const char* text, size_t n);
    void AppendWide(const wchar_t* text, size_t n);
    void PutNarrow(const char* text, size_t n);
    void PutWide(const wchar_t* text, size_t n);
    size_t ByteOffset(size_t pos) const noexcept;
    int PositionOfByte(size_t offset) const noexcept;
    int FindBytes(const char* haystack, const char* needle, size_t start) const;
};

CText operator+(const CText& a, const CText& b);
CText operator+(const CText& a, const char* b);
CText operator+(const char* a, const CText& b);
CText operator+(const CText& a, const wchar_t* b);
CText operator+(const wchar_t* a, const CText& b);
