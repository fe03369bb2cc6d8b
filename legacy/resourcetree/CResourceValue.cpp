/*
 * Holds one typed value: a bool, a 32-bit integer, a double, narrow or wide text, or a chain of
 * byte fragments, together with a hint, a revision, an originator and optional limits. mType tells
 * which member of mContent is live, so a change of type frees the old content under the old type
 * before building empty content under the new one. Numeric and text setters refuse another type
 * and apply the limits before storing. For byte data, mCopyType is the mode that steers later
 * writes and copies, while mOwnsData decides whether the value frees the bytes with its list; the
 * two can differ. mSize counts bytes, terminator included for text.
 */
#include "legacy/resourcetree/CResourceValue.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <strings.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/Utf.h"

namespace VREX {

namespace {

// Returned by the text getters in place of a null pointer. Static storage keeps these pointers
// valid even after the value they came from is gone.
constexpr char kEmptyAscii[] = "";
constexpr wchar_t kEmptyUnicode[] = L"";

// Sizes, revisions and lengths of values are 32-bit.
constexpr std::size_t kMaxSize = 0xFFFFFFFFu;

constexpr unsigned kErrorLevel = 2;
// These texts prefix the refusal messages of the numeric setters. They are plain literals, so a
// changed setter signature has to be repeated here by hand.
constexpr char kSetIntFunction[] = "ULONG VREX::CResourceValue::Set(int)";
constexpr char kSetUnsignedFunction[] = "ULONG VREX::CResourceValue::Set(ULONG)";
constexpr char kSetDoubleFunction[] = "ULONG VREX::CResourceValue::Set(double)";

// A copy that joins fragments gets the total size rounded up to a multiple of 4.
std::size_t RoundUpTo4(unsigned int size) {
    // Adding 3 and clearing the two lowest bits gives the next multiple of 4: 5 becomes 8, while 8
    // becomes 11 and then 8 again. The sum is done in size_t so that, where that type is wider
    // than 32 bits, sizes near the 32-bit maximum do not wrap to 0.
    return (static_cast<std::size_t>(size) + 3u) & ~static_cast<std::size_t>(3u);
}

// Adopting describes a single hand-over. Once the buffer has been taken, it is owned exactly like
// a copied one, so the mode kept in mCopyType is COPY and code reading that field need not handle
// ADOPT.
CResourceValue::COPY_TYPE_T StoredCopyType(CResourceValue::COPY_TYPE_T copyType) {
    return copyType == CResourceValue::COPY_TYPE_ADOPT ? CResourceValue::COPY_TYPE_COPY : copyType;
}

// Relies on COPY_TYPE_IN_PLACE being the highest enumerator; a mode added after it would be
// refused here until this test changes.
bool IsKnownCopyType(CResourceValue::COPY_TYPE_T copyType) {
    return copyType <= CResourceValue::COPY_TYPE_IN_PLACE;
}

// Frees every node and, when freeBytes is set, the bytes each one points to. Those bytes must then
// come from new char[], because they are released with delete[].
void DeleteFragmentList(CResourceValue::TRANSPARENT_FRAGMENT_T* head, bool freeBytes) {
    while (head != nullptr) {
        // Read before the node is deleted, since head->next is gone afterwards.
        CResourceValue::TRANSPARENT_FRAGMENT_T* next = head->next;
        if (freeBytes) {
            delete[] head->data;
        }
        delete head;
        head = next;
    }
}

// Compares the byte streams of two fragment lists over `size` bytes, as memcmp does.
int CompareFragmentBytes(const CResourceValue::TRANSPARENT_FRAGMENT_T* a,
                         const CResourceValue::TRANSPARENT_FRAGMENT_T* b, unsigned int size) {
    // The two lists may be cut at different places, so each side keeps its own offset and every
    // round compares the longest run that both current fragments can supply. With "abc","de"
    // against "ab","cde" and size 5 the runs are 2, 1 and 2 bytes, and the result is 0.
    unsigned int offsetA = 0;
    unsigned int offsetB = 0;
    while (size > 0) {
        // A loop rather than a single step, so that fragments of length 0 are skipped too. Without
        // it a run could be 0 and the outer loop would not advance.
        while (a != nullptr && offsetA == a->length) {
            a = a->next;
            offsetA = 0;
        }
        while (b != nullptr && offsetB == b->length) {
            b = b->next;
            offsetB = 0;
        }
        if (a == nullptr || b == nullptr) {
            // Fewer bytes than the size claims: the side that ends first orders below.
            return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
        }
        unsigned int run = a->length - offsetA;
        if (b->length - offsetB < run) {
            run = b->length - offsetB;
        }
        // Bytes beyond size do not take part, even where the last fragments are longer.
        if (size < run) {
            run = size;
        }
        const int result = std::memcmp(a->data + offsetA, b->data + offsetB, run);
        if (result != 0) {
            return result;
        }
        offsetA += run;
        offsetB += run;
        size -= run;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

bool CResourceValue::IsValueType(VALUE_TYPE_T type) {
    switch (type) {
    case VALUE_TYPE_BOOL:
    case VALUE_TYPE_INT32:
    case VALUE_TYPE_DOUBLE:
    case VALUE_TYPE_ASCII:
    case VALUE_TYPE_UNICODE:
    case VALUE_TYPE_TRANSPARENT:
        return true;
    }
    return false;
}

// Text and byte data give 0 because their size depends on the content. CopyConstruct starts from
// this number, and the store that follows sets the real size for those types.
unsigned int CResourceValue::ScalarSize(VALUE_TYPE_T type) {
    switch (type) {
    case VALUE_TYPE_BOOL:
        return 1;
    case VALUE_TYPE_INT32:
        return 4;
    case VALUE_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Puts every field into a known state without freeing anything, so it is meant for construction
// only; on a live value it would lose the content. Nulling mContent.fragments also stands for the
// text pointers, as the pointer members share their storage. StoreAscii and StoreUnicode rely on
// that null when they decide whether a buffer exists.
void CResourceValue::InitFields(VALUE_TYPE_T type, VALUE_HINT_T hint) {
    mType = type;
    mHint = hint;
    mSize = 0;
    mRevision = 0;
    mCopyType = COPY_TYPE_REFERENCE;
    mContent.fragments = nullptr;
    mHasLimits = false;
    ClearLimitFields();
    mOriginator.address = 0;
    mOriginator.port = 0;
    // The originator keeps the low 32 bits of the thread id.
    mOriginator.threadId = GetCurrentThreadId() & 0xFFFFFFFFu;
    mOwnsData = false;
}

CResourceValue::CResourceValue() {
    InitFields(VALUE_TYPE_INT32, VALUE_HINT_NONE);
    MakeEmptyContent();
}

CResourceValue::CResourceValue(VALUE_TYPE_T type) {
    InitFields(type, VALUE_HINT_NONE);
    MakeEmptyContent();
}

CResourceValue::CResourceValue(bool value, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_BOOL, hint);
    MakeEmptyContent();
    mContent.boolean = value ? 1 : 0;
}

CResourceValue::CResourceValue(int value, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_INT32, hint);
    MakeEmptyContent();
    mContent.int32 = value;
}

// The delegated constructor stores the value while no limits exist, so this first store is not
// range checked; the limits are attached afterwards.
CResourceValue::CResourceValue(int value, int minimum, int maximum, VALUE_HINT_T hint)
    : CResourceValue(value, hint) {
    SetLimits(minimum, maximum);
}

CResourceValue::CResourceValue(unsigned int value, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_INT32, hint);
    MakeEmptyContent();
    // Keeps the bit pattern, so 0xFFFFFFFF is held as -1. Set(unsigned int) differs here: it
    // refuses numbers from 0x80000000 upwards.
    std::memcpy(&mContent.int32, &value, sizeof value);
}

CResourceValue::CResourceValue(double value, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_DOUBLE, hint);
    MakeEmptyContent();
    mContent.real = value;
}

CResourceValue::CResourceValue(double value, double minimum, double maximum, VALUE_HINT_T hint)
    : CResourceValue(value, hint) {
    SetLimits(minimum, maximum);
}

CResourceValue::CResourceValue(const char* text, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_ASCII, hint);
    MakeEmptyContent();
    // A null text leaves the empty, terminated text made just above, so the value still has a
    // buffer of its own.
    if (text != nullptr) {
        StoreAscii(text, std::strlen(text));
    }
}

CResourceValue::CResourceValue(const char* text, unsigned int maxLength, VALUE_HINT_T hint)
    : CResourceValue(text, hint) {
    SetLimits(maxLength);
}

CResourceValue::CResourceValue(const char* text, const char** allowed, VALUE_HINT_T hint,
                               bool caseSensitive)
    : CResourceValue(text, hint) {
    SetLimits(allowed, caseSensitive);
}

CResourceValue::CResourceValue(const wchar_t* text, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_UNICODE, hint);
    MakeEmptyContent();
    if (text != nullptr) {
        StoreUnicode(text, std::wcslen(text));
    }
}

CResourceValue::CResourceValue(const wchar_t* text, unsigned int maxLength, VALUE_HINT_T hint)
    : CResourceValue(text, hint) {
    SetLimits(maxLength);
}

CResourceValue::CResourceValue(const wchar_t* text, const wchar_t** allowed, VALUE_HINT_T hint,
                               bool caseSensitive)
    : CResourceValue(text, hint) {
    SetLimits(allowed, caseSensitive);
}

CResourceValue::CResourceValue(const unsigned short* utf16, VALUE_HINT_T hint) {
    InitFields(VALUE_TYPE_UNICODE, hint);
    MakeEmptyContent();
    // Null input is refused by Set and the empty text stays. Limits cannot interfere, as none are
    // set yet.
    Set(utf16);
}

CResourceValue::CResourceValue(char* data, unsigned int length, COPY_TYPE_T copyType,
                               VALUE_HINT_T hint, unsigned int revision) {
    InitFields(VALUE_TYPE_TRANSPARENT, hint);
    // Stored apart from ownership: the mode is recorded even if no fragment is made, and mOwnsData
    // is set only in the branches that attach one.
    mCopyType = StoredCopyType(copyType);
    mRevision = revision;
    if (length != 0 && copyType == COPY_TYPE_COPY) {
        // Value-initialised: a buffer made for null data starts zero-filled. Held by a smart
        // pointer until the fragment holds it, so a failing fragment allocation does not leak it.
        std::unique_ptr<char[]> buffer(new char[length]());
        if (data != nullptr) {
            std::memcpy(buffer.get(), data, length);
        }
        mContent.fragments = new TRANSPARENT_FRAGMENT_T{buffer.get(), length, nullptr};
        buffer.release();
        mSize = length;
        mOwnsData = true;
    } else if (data != nullptr && copyType != COPY_TYPE_COPY) {
        // Referenced, in-place and adopted buffers are attached as they are, without copying. Only
        // an adopted one is freed by this value; the others must outlive it. An adopted buffer of
        // length 0 still gets a fragment, so that the destructor releases it.
        mContent.fragments = new TRANSPARENT_FRAGMENT_T{data, length, nullptr};
        mSize = length;
        mOwnsData = copyType == COPY_TYPE_ADOPT;
    }
}

CResourceValue::CResourceValue(const CResourceValue& other) {
    CopyConstruct(other);
}

// Moves the text buffer out of other instead of copying it. Values without text, and values with
// limits, go through the ordinary copy and leave other unchanged.
CResourceValue::CResourceValue(CResourceValue& other, TakeText) {
    const bool text = (other.mType == VALUE_TYPE_ASCII && other.mContent.ascii != nullptr) ||
                      (other.mType == VALUE_TYPE_UNICODE && other.mContent.unicode != nullptr);
    if (!text || other.mHasLimits) {
        CopyConstruct(other);
        return;
    }
    InitFields(other.mType, other.mHint);
    mRevision = other.mRevision;
    mCopyType = other.mCopyType;
    mOriginator = other.mOriginator;
    mContent = other.mContent;
    // The size a copy would have: the text up to its end.
    mSize = mType == VALUE_TYPE_ASCII
                ? static_cast<unsigned int>(std::strlen(mContent.ascii) + 1)
                : static_cast<unsigned int>((std::wcslen(mContent.unicode) + 1) * sizeof(wchar_t));
    // Without this both values would delete the same buffer. Afterwards other has no text:
    // GetAscii or GetUnicode answers with the empty constant, Compare reports ERR_BAD_DATA, and
    // the next Set allocates a fresh buffer because the pointer is null.
    other.mContent.fragments = nullptr;
    other.mSize = 0;
}

// Shared by the copying constructors. InitFields has just cleared the limits, so Set accepts the
// source's content unchecked and then brings over hint and limits. A text source whose buffer was
// moved away is copied as a real empty text, since its getter never returns null.
void CResourceValue::CopyConstruct(const CResourceValue& other) {
    InitFields(other.mType, other.mHint);
    mSize = ScalarSize(other.mType);
    mRevision = other.mRevision;
    // An in-place source is first copied as a referencing one (this value has no buffers to
    // write into): bytes it refers to are shared, bytes it owns are copied.
    mCopyType = other.mCopyType == COPY_TYPE_IN_PLACE ? COPY_TYPE_REFERENCE : other.mCopyType;
    Set(other, true);
    // Set may have changed the mode: a referencing value copying from an owning source becomes
    // COPY. The source's mode is put back here, while mOwnsData stays true, so the private copy is
    // still freed.
    mCopyType = other.mCopyType;
    // InitFields recorded the current thread as originator; a copy carries the source's originator
    // instead.
    mOriginator = other.mOriginator;
}

CResourceValue::~CResourceValue() {
    RemoveLimits();
    FreeContent();
}

// ---------------------------------------------------------------------------------------------
// Content storage

void CResourceValue::FreeContent() {
    // Picks the right delete by mType, so it has to run while mType still describes the content.
    // It leaves mSize alone; a caller that keeps using the value must build new content, as
    // SetType does.
    switch (mType) {
    case VALUE_TYPE_ASCII:
        delete[] mContent.ascii;
        break;
    case VALUE_TYPE_UNICODE:
        delete[] mContent.unicode;
        break;
    case VALUE_TYPE_TRANSPARENT:
        // The nodes belong to the value in every mode; only the bytes depend on mOwnsData.
        DeleteFragmentList(mContent.fragments, mOwnsData);
        break;
    default:
        break;
    }
    mContent.fragments = nullptr;
}

// Overwrites the content pointers without freeing them, so old content must already be gone. Text
// gets a real one-character buffer, which keeps a value of text type printable and comparable
// straight away.
void CResourceValue::MakeEmptyContent() {
    switch (mType) {
    case VALUE_TYPE_BOOL:
        mContent.boolean = 0;
        mSize = 1;
        break;
    case VALUE_TYPE_INT32:
        mContent.int32 = 0;
        mSize = 4;
        break;
    case VALUE_TYPE_DOUBLE:
        mContent.real = 0.0;
        mSize = 8;
        break;
    case VALUE_TYPE_ASCII:
        mContent.ascii = new char[1]();
        mSize = 1;
        break;
    case VALUE_TYPE_UNICODE:
        mContent.unicode = new wchar_t[1]();
        mSize = sizeof(wchar_t);
        break;
    case VALUE_TYPE_TRANSPARENT:
        mContent.fragments = nullptr;
        mSize = 0;
        mOwnsData = mCopyType == COPY_TYPE_COPY;
        break;
    default:
        // No value type: no content, and the size stays as it was.
        mContent.fragments = nullptr;
        break;
    }
}

// False for a text type too once its buffer has been moved out by the TakeText constructor.
bool CResourceValue::HasText() const {
    if (mType == VALUE_TYPE_ASCII) {
        return mContent.ascii != nullptr;
    }
    if (mType == VALUE_TYPE_UNICODE) {
        return mContent.unicode != nullptr;
    }
    return false;
}

// Writes length characters plus a terminator and keeps mSize equal to the bytes used. Callers have
// already checked the type and the limits; a refused length leaves the old text in place.
unsigned int CResourceValue::StoreAscii(const char* text, std::size_t length) {
    if (length + 1 > kMaxSize) {
        return ERR_OUT_OF_RANGE;
    }
    const std::size_t needed = length + 1;
    // mSize serves as the known capacity, and it shrinks with the text. After "hello" (6 bytes)
    // the text "hi" needs 3 and reuses the buffer; a following "hey" needs 4, more than the
    // recorded 3, and gets a new one.
    if (mContent.ascii != nullptr && needed <= mSize) {
        // The text may lie in the current buffer itself.
        std::memmove(mContent.ascii, text, length);
        mContent.ascii[length] = '\0';
    } else {
        char* buffer = new char[needed];
        // Copied before the old buffer is deleted, because text may point into that buffer.
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
        delete[] mContent.ascii;
        mContent.ascii = buffer;
    }
    mSize = static_cast<unsigned int>(needed);
    return ERR_OK;
}

unsigned int CResourceValue::StoreUnicode(const wchar_t* text, std::size_t length) {
    // Dividing the maximum instead of multiplying the length keeps the test free of overflow.
    // mSize is in bytes here as well: with a 4-byte wchar_t, "ab" takes (2 + 1) * 4 = 12.
    if ((length + 1) > kMaxSize / sizeof(wchar_t)) {
        return ERR_OUT_OF_RANGE;
    }
    const std::size_t needed = (length + 1) * sizeof(wchar_t);
    if (mContent.unicode != nullptr && needed <= mSize) {
        std::wmemmove(mContent.unicode, text, length);
        mContent.unicode[length] = L'\0';
    } else {
        wchar_t* buffer = new wchar_t[length + 1];
        std::wmemcpy(buffer, text, length);
        buffer[length] = L'\0';
        delete[] mContent.unicode;
        mContent.unicode = buffer;
    }
    mSize = static_cast<unsigned int>(needed);
    return ERR_OK;
}

// ---------------------------------------------------------------------------------------------
// Accessors

unsigned int CResourceValue::GetLength() const {
    // A size of 0 occurs when the text was moved out; without this test the subtraction below
    // would wrap to a huge length. Otherwise the terminator is taken off: 12 bytes of 4-byte
    // characters give 12 / 4 - 1 = 2.
    if (mSize == 0) {
        return 0;
    }
    if (mType == VALUE_TYPE_ASCII) {
        return mSize - 1;
    }
    if (mType == VALUE_TYPE_UNICODE) {
        return mSize / sizeof(wchar_t) - 1;
    }
    return 0;
}

// This getter and the two numeric ones below answer false or 0 for another type instead of an
// error, so a caller that must tell a mismatch from a real zero has to check the type.
bool CResourceValue::GetBool() const {
    return mType == VALUE_TYPE_BOOL && mContent.boolean != 0;
}

int CResourceValue::GetInt() const {
    return mType == VALUE_TYPE_INT32 ? mContent.int32 : 0;
}

double CResourceValue::GetDouble() const {
    return mType == VALUE_TYPE_DOUBLE ? mContent.real : 0.0;
}

// Never returns null. The pointer leads into the value's own buffer, so a later store, type change
// or destruction can invalidate it.
const char* CResourceValue::GetAscii() const {
    return mType == VALUE_TYPE_ASCII && mContent.ascii != nullptr ? mContent.ascii : kEmptyAscii;
}

const wchar_t* CResourceValue::GetUnicode() const {
    return mType == VALUE_TYPE_UNICODE && mContent.unicode != nullptr ? mContent.unicode
                                                                        : kEmptyUnicode;
}

unsigned int CResourceValue::GetUTF16(unsigned short* buffer, unsigned int capacity) const {
    if (mType != VALUE_TYPE_UNICODE) {
        return ERR_ILLEGAL_MODE;
    }
    if (mContent.unicode == nullptr || buffer == nullptr) {
        return ERR_BAD_DATA;
    }
    // Reads wide characters as UTF-32, which requires a 32-bit wchar_t.
    const UTF32* source = reinterpret_cast<const UTF32*>(mContent.unicode);
    // The end excludes the terminator, which is why one is written separately after the
    // conversion. Characters above U+FFFF become two units, so the output can need more units than
    // GetLength reports.
    const UTF32* sourceEnd = source + GetLength();
    UTF16* target = buffer;
    // The text takes at most capacity units; the terminator goes after what was written.
    const ConversionResult result =
        ConvertUTF32toUTF16(&source, sourceEnd, &target, buffer + capacity, lenientConversion);
    *target = 0;
    return result == conversionOK ? ERR_OK : ERR_BAD_DATA;
}

unsigned int CResourceValue::GetOriginator(ORIGINATOR_T& originator) const {
    originator = mOriginator;
    return ERR_OK;
}

unsigned int CResourceValue::SetOriginator(const ORIGINATOR_T& originator) {
    mOriginator = originator;
    return ERR_OK;
}

// ---------------------------------------------------------------------------------------------
// Setters that keep the type

unsigned int CResourceValue::Set(bool value) {
    if (mType != VALUE_TYPE_BOOL) {
        return ERR_BAD_DATA;
    }
    mContent.boolean = value ? 1 : 0;
    return ERR_OK;
}

// Checks the type first, since the limits are read through the member that belongs to integers.
// Both bounds are inclusive, and a refused number is logged and leaves the old one untouched.
unsigned int CResourceValue::Set(int value) {
    if (mType != VALUE_TYPE_INT32) {
        SysLogExt::PrintF(kErrorLevel, "%s[%p](%d): ERR_BAD_DATA <= type=%d", kSetIntFunction,
                          static_cast<const void*>(this), value, static_cast<int>(mType));
        return ERR_BAD_DATA;
    }
    if (mHasLimits && (value < mLimits.int32.minimum || value > mLimits.int32.maximum)) {
        SysLogExt::PrintF(kErrorLevel, "%s[%p](%d): ERR_OUT_OF_RANGE <= limits={%d, %d}",
                          kSetIntFunction, static_cast<const void*>(this), value,
                          mLimits.int32.minimum, mLimits.int32.maximum);
        return ERR_OUT_OF_RANGE;
    }
    mContent.int32 = value;
    return ERR_OK;
}

unsigned int CResourceValue::Set(unsigned int value) {
    int asSigned = 0;
    std::memcpy(&asSigned, &value, sizeof value);
    // From 0x80000000 upwards the bits would read as a negative int, for example 2147483648 as
    // -2147483648, so such numbers are refused rather than stored with another meaning.
    if (mType != VALUE_TYPE_INT32 || value >= 0x80000000u) {
        SysLogExt::PrintF(kErrorLevel, "%s[%p](%d): ERR_BAD_DATA <= type=%d", kSetUnsignedFunction,
                          static_cast<const void*>(this), asSigned, static_cast<int>(mType));
        return ERR_BAD_DATA;
    }
    // The bounds are compared as unsigned numbers: a negative minimum refuses every number.
    if (mHasLimits && (value < static_cast<unsigned int>(mLimits.int32.minimum) ||
                       value > static_cast<unsigned int>(mLimits.int32.maximum))) {
        SysLogExt::PrintF(kErrorLevel, "%s[%p](%d): ERR_OUT_OF_RANGE <= limits={%d, %d}",
                          kSetUnsignedFunction, static_cast<const void*>(this), asSigned,
                          mLimits.int32.minimum, mLimits.int32.maximum);
        return ERR_OUT_OF_RANGE;
    }
    mContent.int32 = asSigned;
    return ERR_OK;
}

unsigned int CResourceValue::Set(double value) {
    if (mType != VALUE_TYPE_DOUBLE) {
        SysLogExt::PrintF(kErrorLevel, "%s[%p](%g): ERR_BAD_DATA <= type=%d", kSetDoubleFunction,
                          static_cast<const void*>(this), value, static_cast<int>(mType));
        return ERR_BAD_DATA;
    }
    // A NaN is neither below the minimum nor above the maximum, so it is stored.
    if (mHasLimits && (value < mLimits.real.minimum || value > mLimits.real.maximum)) {
        SysLogExt::PrintF(kErrorLevel, "%s[%p](%g): ERR_OUT_OF_RANGE <= limits={%g, %g}",
                          kSetDoubleFunction, static_cast<const void*>(this), value,
                          mLimits.real.minimum, mLimits.real.maximum);
        return ERR_OUT_OF_RANGE;
    }
    mContent.real = value;
    return ERR_OK;
}

// Stores a copy of the text, subject to the limits. A length limit takes precedence over a list of
// allowed texts, and a limit of 0 means no length limit. If neither is present, the text is stored
// whole.
unsigned int CResourceValue::Set(const char* text) {
    if (mType != VALUE_TYPE_ASCII || text == nullptr) {
        return ERR_BAD_DATA;
    }
    if (mHasLimits) {
        const TextLimits& limits = mLimits.text;
        // The limit counts characters without the terminator: with a limit of 3, "hello" is stored
        // as "hel" and mSize becomes 4. strnlen stops at the limit, so the rest of the text is not
        // read.
        if (limits.maxLength != 0) {
            // Longer texts are cut silently.
            return StoreAscii(text, ::strnlen(text, limits.maxLength));
        }
        if (limits.list.ascii != nullptr) {
            // The list ends with a null entry and the first match wins. With {"On", "Off"} and
            // case ignored, "OFF" stores "Off" and sets the index to 1.
            for (int i = 0; limits.list.ascii[i] != nullptr; ++i) {
                const char* entry = limits.list.ascii[i];
                const bool match = limits.caseSensitive ? std::strcmp(entry, text) == 0
                                                        : ::strcasecmp(entry, text) == 0;
                if (match) {
                    // The list's own spelling is stored.
                    const unsigned int status = StoreAscii(entry, std::strlen(entry));
                    // The index moves only together with the text, so the two keep describing the
                    // same entry when the store is refused.
                    if (status == ERR_OK) {
                        mLimits.text.allowedIndex = i;
                    }
                    return status;
                }
            }
            return ERR_OUT_OF_RANGE;
        }
    }
    return StoreAscii(text, std::strlen(text));
}

// Works like the narrow setter, with the length limit counted in wide characters rather than
// bytes.
unsigned int CResourceValue::Set(const wchar_t* text) {
    if (mType != VALUE_TYPE_UNICODE || text == nullptr) {
        return ERR_BAD_DATA;
    }
    if (mHasLimits) {
        const TextLimits& limits = mLimits.text;
        if (limits.maxLength != 0) {
            return StoreUnicode(text, ::wcsnlen(text, limits.maxLength));
        }
        if (limits.list.unicode != nullptr) {
            for (int i = 0; limits.list.unicode[i] != nullptr; ++i) {
                const wchar_t* entry = limits.list.unicode[i];
                const bool match = limits.caseSensitive ? std::wcscmp(entry, text) == 0
                                                        : wstricmp(entry, text) == 0;
                if (match) {
                    const unsigned int status = StoreUnicode(entry, std::wcslen(entry));
                    if (status == ERR_OK) {
                        mLimits.text.allowedIndex = i;
                    }
                    return status;
                }
            }
            return ERR_OUT_OF_RANGE;
        }
    }
    return StoreUnicode(text, std::wcslen(text));
}

unsigned int CResourceValue::Set(const unsigned short* utf16) {
    if (mType != VALUE_TYPE_UNICODE || utf16 == nullptr) {
        return ERR_BAD_DATA;
    }
    const std::size_t units = utf16len(utf16);
    if (units == 0) {
        // Through the checked setter like any other text: a value whose allowed list lacks the
        // empty text refuses it and keeps its text, rather than storing a refused text and
        // answering success with a stale allowed index.
        return Set(kEmptyUnicode);
    }
    // Zero-filled, so the text stays terminated even where the conversion stops early.
    std::unique_ptr<wchar_t[]> wide(new wchar_t[units + 1]());
    const UTF16* source = utf16;
    // The target has room for units + 1 characters, which is enough because no UTF-16 unit yields
    // more than one UTF-32 character. A surrogate pair such as D83D DE00 gives one character from
    // two units, and the spare places remain zero.
    UTF32* target = reinterpret_cast<UTF32*>(wide.get());
    ConvertUTF16toUTF32(&source, utf16 + units + 1, &target, target + units + 1, lenientConversion);
    // Goes through the wide setter so that length limits and allowed texts apply to converted text
    // too; the temporary buffer can go afterwards because the setter copies.
    return Set(static_cast<const wchar_t*>(wide.get()));
}

// Replaces the byte content according to copyType. On an error return the value is unchanged and
// an adopted buffer still belongs to the caller, which AdoptJoinedCopyOf depends on.
unsigned int CResourceValue::Set(const char* data, unsigned int length, COPY_TYPE_T copyType,
                                 unsigned int revision) {
    if (mType != VALUE_TYPE_TRANSPARENT || !IsKnownCopyType(copyType)) {
        return ERR_BAD_DATA;
    }
    if (length == 0) {
        // Length 0 means empty in every mode, in-place included: the value gives up its fragments
        // instead of keeping them for later filling.
        DeleteFragmentList(mContent.fragments, mOwnsData);
        mContent.fragments = nullptr;
        mSize = 0;
        mOwnsData = copyType == COPY_TYPE_COPY || copyType == COPY_TYPE_ADOPT;
        if (copyType == COPY_TYPE_ADOPT) {
            // The value took the buffer over and keeps nothing of it.
            delete[] data;
        }
    } else if (data == nullptr) {
        return ERR_BAD_DATA;
    } else if (copyType == COPY_TYPE_IN_PLACE) {
        // In-place writing cannot grow the value, so the present size is the upper bound. mSize is
        // not changed: 4 bytes written into a 10-byte value leave bytes 4 to 9 as they were.
        if (mSize < length) {
            return ERR_BAD_DATA;
        }
        unsigned int remaining = length;
        const char* source = data;
        for (TRANSPARENT_FRAGMENT_T* fragment = mContent.fragments;
             fragment != nullptr && remaining > 0; fragment = fragment->next) {
            // Spreads one contiguous source over the existing fragments. With fragments of 4 and 6
            // bytes, 7 bytes are written as 4 and then 3.
            const unsigned int run = fragment->length < remaining ? fragment->length : remaining;
            // memmove, since the source may overlap the value's own bytes.
            std::memmove(fragment->data, source, run);
            source += run;
            remaining -= run;
        }
        // The buffers stay whose they were: a value that owned them still frees them later,
        // so a buffer made for in-place filling is not leaked.
    } else {
        // A copy is held by a smart pointer until the fragment holds it, so a failing fragment
        // allocation does not leak it.
        std::unique_ptr<char[]> copy;
        char* bytes = const_cast<char*>(data);
        if (copyType == COPY_TYPE_COPY) {
            copy.reset(new char[length]);
            std::memcpy(copy.get(), data, length);
            bytes = copy.get();
        }
        TRANSPARENT_FRAGMENT_T* fragment = new TRANSPARENT_FRAGMENT_T{bytes, length, nullptr};
        copy.release();
        // The old list goes only after the new fragment is complete. That lets a copy be taken
        // from bytes inside the old content, and an allocation that throws leaves the value as it
        // was.
        DeleteFragmentList(mContent.fragments, mOwnsData);
        mContent.fragments = fragment;
        mSize = length;
        // Only REFERENCE, COPY and ADOPT reach this point, so everything but a reference is owned.
        mOwnsData = copyType != COPY_TYPE_REFERENCE;
    }
    mRevision = revision;
    mCopyType = StoredCopyType(copyType);
    return ERR_OK;
}

// Appends bytes to the chain without moving those already held. As in Set, an adopted buffer stays
// with the caller when an error is returned.
unsigned int CResourceValue::AddFragment(const char* data, unsigned int length, COPY_TYPE_T copyType) {
    if (mType != VALUE_TYPE_TRANSPARENT) {
        return ERR_BAD_DATA;
    }
    // With nothing stored there is no mode to match, so the first fragment decides it through Set,
    // and the revision starts again at 0. Later fragments leave the revision alone.
    if (mSize == 0) {
        return Set(data, length, copyType, 0);
    }
    if (length == 0) {
        if (copyType == COPY_TYPE_ADOPT) {
            // The value took the buffer over and keeps nothing of it.
            delete[] data;
        }
        return ERR_OK;
    }
    // The new fragment must match the value's own mode.
    const bool referencing = copyType == COPY_TYPE_REFERENCE && mCopyType == COPY_TYPE_REFERENCE;
    // COPY and ADOPT can be combined, as both end in buffers the value frees. A value in in-place
    // mode accepts neither kind and answers ERR_UNSUPPORTED.
    const bool owning = (copyType == COPY_TYPE_COPY || copyType == COPY_TYPE_ADOPT) &&
                        mCopyType == COPY_TYPE_COPY;
    if (!referencing && !owning) {
        return ERR_UNSUPPORTED;
    }
    if (data == nullptr) {
        return ERR_BAD_DATA;
    }
    // Widened before adding, so that with a 64-bit size_t the sum cannot wrap: 0xFFFFFFF0 + 0x20
    // gives 0x100000010 and is refused, not stored as 0x10.
    if (static_cast<std::size_t>(mSize) + length > kMaxSize) {
        return ERR_OUT_OF_RANGE;
    }
    // A copy is held by a smart pointer until the fragment holds it, so a failing fragment
    // allocation does not leak it.
    std::unique_ptr<char[]> copy;
    char* bytes = const_cast<char*>(data);
    if (copyType == COPY_TYPE_COPY) {
        copy.reset(new char[length]);
        std::memcpy(copy.get(), data, length);
        bytes = copy.get();
    }
    TRANSPARENT_FRAGMENT_T* fragment = new TRANSPARENT_FRAGMENT_T{bytes, length, nullptr};
    copy.release();
    // Follows the address of each next pointer to the end, so attaching to the head and to the
    // last node is the same write. Each append walks the whole chain.
    TRANSPARENT_FRAGMENT_T** link = &mContent.fragments;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = fragment;
    mSize += length;
    return ERR_OK;
}

// Dispatches on the source's type to the matching setter, which refuses if this value has another
// type. The type is never changed here; callers that want that run SetType first. This value's
// present limits judge the new content, even when withLimits replaces them afterwards.
unsigned int CResourceValue::Set(const CResourceValue& source, bool withLimits) {
    if (&source == this) {
        // Content, hint and limits are already the source's.
        return IsValueType(mType) ? ERR_OK : ERR_BAD_DATA;
    }
    unsigned int status = ERR_OK;
    switch (source.mType) {
    case VALUE_TYPE_BOOL:
        if (mType != VALUE_TYPE_BOOL) {
            return ERR_BAD_DATA;
        }
        mContent.boolean = source.mContent.boolean;
        break;
    case VALUE_TYPE_INT32:
        status = Set(source.mContent.int32);
        break;
    case VALUE_TYPE_DOUBLE:
        status = Set(source.mContent.real);
        break;
    case VALUE_TYPE_ASCII:
        status = Set(source.GetAscii());
        break;
    case VALUE_TYPE_UNICODE:
        status = Set(source.GetUnicode());
        break;
    case VALUE_TYPE_TRANSPARENT:
        status = SetTransparentFrom(source);
        break;
    default:
        return ERR_BAD_DATA;
    }
    if (status != ERR_OK) {
        return status;
    }
    if (withLimits) {
        // Reached only after the content was accepted, so a refused source leaves hint and limits
        // as they were.
        mHint = source.mHint;
        return SetLimits(source);
    }
    return ERR_OK;
}

// Joins the fragments into one block. The buffer must have room for mSize bytes, and no more are
// written even if the fragments hold more. If they hold fewer, the return value tells the callers
// how much is left to zero.
unsigned int CResourceValue::CopyFragmentsTo(char* buffer) const {
    unsigned int written = 0;
    for (const TRANSPARENT_FRAGMENT_T* fragment = mContent.fragments;
         fragment != nullptr && written < mSize; fragment = fragment->next) {
        unsigned int run = fragment->length;
        if (mSize - written < run) {
            run = mSize - written;
        }
        std::memcpy(buffer + written, fragment->data, run);
        written += run;
    }
    return written;
}

// This value's mode, not the source's, decides whether the bytes are written in place, referred to
// or copied. The source is a different object, as Set has already dealt with self-assignment.
unsigned int CResourceValue::SetTransparentFrom(const CResourceValue& source) {
    if (mType != VALUE_TYPE_TRANSPARENT) {
        return ERR_BAD_DATA;
    }
    const TRANSPARENT_FRAGMENT_T* head = source.mContent.fragments;
    if (source.mSize == 0 || head == nullptr) {
        // An empty source empties this value too, rather than leaving its old bytes.
        return Set(nullptr, 0, mCopyType, source.mRevision);
    }
    switch (mCopyType) {
    case COPY_TYPE_IN_PLACE:
        // Written into this value's own buffers, which must hold all the bytes.
        if (head->next == nullptr) {
            return Set(head->data, source.mSize, COPY_TYPE_IN_PLACE, source.mRevision);
        }
        // Tested before joining, so no temporary buffer is built for a source that cannot fit.
        if (mSize < source.mSize) {
            return ERR_BAD_DATA;
        }
        {
            // Set takes one contiguous block, so a source of several fragments is joined first.
            // The block is only a temporary: in-place mode copies out of it.
            std::unique_ptr<char[]> joined(new char[source.mSize]);
            source.CopyFragmentsTo(joined.get());
            return Set(joined.get(), source.mSize, COPY_TYPE_IN_PLACE, source.mRevision);
        }
    case COPY_TYPE_REFERENCE:
        if (!source.mOwnsData) {
            // The source itself refers to memory kept alive by its caller: this value refers to
            // the same bytes, fragment by fragment.
            ReferToFragmentsOf(source);
            return ERR_OK;
        }
        // The source owns its bytes, which go when it changes or is destroyed: a reference to
        // them could dangle, so this value takes a copy of its own and becomes owning.
        return AdoptJoinedCopyOf(source);
    case COPY_TYPE_COPY:
        return AdoptJoinedCopyOf(source);
    default:
        return ERR_BAD_DATA;
    }
}

// Leaves this value with a single owned fragment, whatever the number in the source, and with mode
// COPY, because Set records an adopted buffer that way.
unsigned int CResourceValue::AdoptJoinedCopyOf(const CResourceValue& source) {
    const std::size_t rounded = RoundUpTo4(source.mSize);
    // Held by a smart pointer until the value has taken it over, so a failing allocation inside
    // Set does not leak it.
    std::unique_ptr<char[]> buffer(new char[rounded]);
    const unsigned int copied = source.CopyFragmentsTo(buffer.get());
    // Zeroes the padding and any bytes the fragments did not supply. For 5 bytes the buffer has 8:
    // 5 are copied, 3 are zeroed, and mSize is still 5.
    std::memset(buffer.get() + copied, 0, rounded - copied);
    const unsigned int status = Set(buffer.get(), source.mSize, COPY_TYPE_ADOPT, source.mRevision);
    if (status == ERR_OK) {
        buffer.release();
    }
    return status;
}

// Builds new nodes that point at the source's bytes. The nodes belong to this value, the bytes do
// not, and whoever provided them must keep them alive as long as this value uses them.
void CResourceValue::ReferToFragmentsOf(const CResourceValue& source) {
    TRANSPARENT_FRAGMENT_T* copyHead = nullptr;
    TRANSPARENT_FRAGMENT_T** link = &copyHead;
    try {
        for (const TRANSPARENT_FRAGMENT_T* fragment = source.mContent.fragments;
             fragment != nullptr; fragment = fragment->next) {
            *link = new TRANSPARENT_FRAGMENT_T{fragment->data, fragment->length, nullptr};
            link = &(*link)->next;
        }
    } catch (...) {
        // The part of the list made so far is freed; this value keeps its old content.
        DeleteFragmentList(copyHead, false);
        throw;
    }
    // Done only once the whole new list exists, so a failed allocation cannot leave the value half
    // replaced.
    DeleteFragmentList(mContent.fragments, mOwnsData);
    mContent.fragments = copyHead;
    mSize = source.mSize;
    mRevision = source.mRevision;
    mCopyType = COPY_TYPE_REFERENCE;
    mOwnsData = false;
}

// ---------------------------------------------------------------------------------------------
// Type and ownership

unsigned int CResourceValue::SetType(VALUE_TYPE_T type) {
    // The order matters: limits and content are released while mType still names the old type, and
    // only then is the new type set and given empty content. Setting the same type again therefore
    // empties the value. Hint, revision and mode are kept.
    RemoveLimits();
    FreeContent();
    mType = type;
    MakeEmptyContent();
    return ERR_OK;
}

// Changing the mode this way discards content and limits, because SetType runs even though the
// type stays the same. Use ReinterpretCopyType to keep the bytes.
unsigned int CResourceValue::SetCopyType(COPY_TYPE_T copyType) {
    SetType(mType);
    mCopyType = StoredCopyType(copyType);
    // SetType derived the ownership from the previous mode, so it is worked out again for the new
    // one.
    mOwnsData = mCopyType == COPY_TYPE_COPY;
    return ERR_OK;
}

// Changes mode and ownership while the fragments stay. Switching to COPY makes the value free
// those bytes later, so they must come from new char[] and have no other owner; switching to
// another mode leaves their release to someone else.
unsigned int CResourceValue::ReinterpretCopyType(COPY_TYPE_T copyType) {
    mCopyType = StoredCopyType(copyType);
    mOwnsData = mCopyType == COPY_TYPE_COPY;
    return ERR_OK;
}

unsigned int CResourceValue::SetHint(VALUE_HINT_T hint) {
    mHint = hint;
    return ERR_OK;
}

// ---------------------------------------------------------------------------------------------
// Assignment and comparison

CResourceValue& CResourceValue::operator=(const bool& value) {
    // As in the other assignments, SetType removes the limits first, so the assigned value is not
    // checked against the old ones, and the value takes on the type of the right-hand side.
    SetType(VALUE_TYPE_BOOL);
    Set(value);
    return *this;
}

CResourceValue& CResourceValue::operator=(const int& value) {
    SetType(VALUE_TYPE_INT32);
    Set(value);
    return *this;
}

// Numbers from 0x80000000 upwards are refused by Set, and the value is then the 0 that SetType put
// there.
CResourceValue& CResourceValue::operator=(const unsigned int& value) {
    SetType(VALUE_TYPE_INT32);
    Set(value);
    return *this;
}

CResourceValue& CResourceValue::operator=(const double& value) {
    SetType(VALUE_TYPE_DOUBLE);
    Set(value);
    return *this;
}

CResourceValue& CResourceValue::operator=(const char* text) {
    // The text may lie in this value's own buffers (its text or its list of allowed texts),
    // which the change of type frees: it is copied first.
    const std::string copy(text != nullptr ? text : "");
    SetType(VALUE_TYPE_ASCII);
    // A null text gives an empty text, the state SetType has just created.
    if (text != nullptr) {
        Set(copy.c_str());
    }
    return *this;
}

CResourceValue& CResourceValue::operator=(const wchar_t* text) {
    // Copied for the same reason as in the narrow version: SetType frees the buffers that text may
    // point into.
    const std::wstring copy(text != nullptr ? text : L"");
    SetType(VALUE_TYPE_UNICODE);
    if (text != nullptr) {
        Set(copy.c_str());
    }
    return *this;
}

// Takes over type, content, hint and limits, but unlike the copy constructor keeps this value's
// own originator. The revision follows the source only for byte data.
CResourceValue& CResourceValue::operator=(const CResourceValue& other) {
    if (&other != this) {
        SetType(other.mType);
        // The change of type released the buffers an in-place value writes into. As in the copy
        // constructor, the content is taken as a referencing value takes it, and the mode kept.
        const bool inPlace = mCopyType == COPY_TYPE_IN_PLACE;
        // In in-place mode Set would compare the source with the size 0 left by SetType and refuse
        // any bytes, hence the temporary switch to REFERENCE.
        if (inPlace) {
            mCopyType = COPY_TYPE_REFERENCE;
        }
        Set(other, true);
        if (inPlace) {
            mCopyType = COPY_TYPE_IN_PLACE;
        }
    }
    return *this;
}

// Answers 0 for equal content. Differences and error codes share the return value, and a negative
// result from a text or byte comparison turns into a large unsigned number, -1 into 4294967295, so
// the result must not be used for ordering without a cast back to int.
unsigned int CResourceValue::Compare(const CResourceValue& other) const {
    if (mType != other.mType) {
        return ERR_RES_WRONG_TYPE;
    }
    switch (mType) {
    case VALUE_TYPE_BOOL:
        return (mContent.boolean != 0) == (other.mContent.boolean != 0) ? 0 : 1;
    case VALUE_TYPE_INT32:
        return mContent.int32 == other.mContent.int32 ? 0 : 1;
    case VALUE_TYPE_DOUBLE:
        // Exact comparison without tolerance; a NaN differs from everything, itself included.
        return mContent.real == other.mContent.real ? 0 : 1;
    case VALUE_TYPE_ASCII:
        if (!HasText() || !other.HasText()) {
            return ERR_BAD_DATA;
        }
        return static_cast<unsigned int>(std::strcmp(mContent.ascii, other.mContent.ascii));
    case VALUE_TYPE_UNICODE:
        if (!HasText() || !other.HasText()) {
            return ERR_BAD_DATA;
        }
        return static_cast<unsigned int>(std::wcscmp(mContent.unicode, other.mContent.unicode));
    case VALUE_TYPE_TRANSPARENT:
        // Equal bytes under different revisions count as different. Equal sizes are also what lets
        // a single size be passed to the byte comparison.
        if (mSize != other.mSize || mRevision != other.mRevision) {
            return 1;
        }
        return static_cast<unsigned int>(
            CompareFragmentBytes(mContent.fragments, other.mContent.fragments, mSize));
    default:
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Transparent data out

unsigned int CResourceValue::GetTransparent(char** data, unsigned int& length,
                                            unsigned int& revision, COPY_TYPE_T mode) const {
    if (mType != VALUE_TYPE_TRANSPARENT) {
        return ERR_ILLEGAL_MODE;
    }
    if (data == nullptr) {
        return ERR_BAD_DATA;
    }
    const TRANSPARENT_FRAGMENT_T* head = mContent.fragments;
    const bool hasContent = mSize != 0 && head != nullptr;
    if (mode == COPY_TYPE_IN_PLACE && hasContent) {
        // On entry length is the capacity of the caller's buffer, and it must hold the whole
        // content; nothing is written partially.
        if (length < mSize || *data == nullptr) {
            return ERR_BAD_DATA;
        }
        CopyFragmentsTo(*data);
    } else if (mode == COPY_TYPE_COPY && hasContent) {
        const std::size_t rounded = RoundUpTo4(mSize);
        // The caller owns this buffer and releases it with delete[]. It is padded with zeros to a
        // multiple of 4, while length reports the real size.
        char* buffer = new char[rounded];
        const unsigned int copied = CopyFragmentsTo(buffer);
        std::memset(buffer + copied, 0, rounded - copied);
        *data = buffer;
        length = mSize;
    } else if (head != nullptr && head->next == nullptr && mode != COPY_TYPE_COPY) {
        *data = head->data;
        // Here the caller gets a pointer into the value, which holds only until the content
        // changes. Content in several fragments has no single address, so that case falls to the
        // branch below and still returns ERR_OK; the overload that returns the fragment list can
        // reach those bytes.
        length = mSize;
    } else {
        // No bytes, or several fragments for a pointer. A caller asking for a copy owns what it
        // receives, so it never gets a pointer into the value (an empty fragment's data).
        *data = nullptr;
        length = 0;
    }
    revision = mRevision;
    return ERR_OK;
}

// Lends out the value's own list. The caller must not free it, and the nodes become invalid when
// the content is replaced.
unsigned int CResourceValue::GetTransparent(TRANSPARENT_FRAGMENT_T** fragments, unsigned int& size,
                                            unsigned int& revision) const {
    if (mType != VALUE_TYPE_TRANSPARENT) {
        return ERR_ILLEGAL_MODE;
    }
    if (fragments == nullptr) {
        return ERR_BAD_DATA;
    }
    *fragments = mContent.fragments;
    size = mSize;
    revision = mRevision;
    return ERR_OK;
}

// Gives the raw bytes of any value type in the machine's own representation. For text the
// terminator is included, so the narrow text "hi" is 3 bytes long.
unsigned int CResourceValue::GetAsTransparent(char** data, unsigned int& length,
                                              COPY_TYPE_T mode) const {
    if (mType == VALUE_TYPE_TRANSPARENT) {
        unsigned int revision = 0;
        return GetTransparent(data, length, revision, mode);
    }
    if (data == nullptr) {
        return ERR_BAD_DATA;
    }
    const void* bytes = nullptr;
    switch (mType) {
    case VALUE_TYPE_BOOL:
        bytes = &mContent.boolean;
        break;
    case VALUE_TYPE_INT32:
        bytes = &mContent.int32;
        break;
    case VALUE_TYPE_DOUBLE:
        bytes = &mContent.real;
        break;
    case VALUE_TYPE_ASCII:
        bytes = mContent.ascii;
        break;
    case VALUE_TYPE_UNICODE:
        bytes = mContent.unicode;
        break;
    default:
        break;
    }
    // Covers both a type without content and a text whose buffer was moved out.
    if (bytes == nullptr) {
        return ERR_BAD_DATA;
    }
    switch (mode) {
    case COPY_TYPE_REFERENCE:
        *data = static_cast<char*>(const_cast<void*>(bytes));
        // The pointer leads straight into the value, with const cast away, so the bytes should be
        // treated as read-only and used only while the value is unchanged.
        length = mSize;
        break;
    case COPY_TYPE_COPY: {
        // The caller must release this with delete[]. Unlike the copy made for byte data, it has
        // exactly mSize bytes and no padding.
        char* buffer = new char[mSize];
        std::memcpy(buffer, bytes, mSize);
        *data = buffer;
        length = mSize;
        break;
    }
    case COPY_TYPE_IN_PLACE:
        if (length < mSize || *data == nullptr) {
            return ERR_BAD_DATA;
        }
        std::memcpy(*data, bytes, mSize);
        break;
    default:
        break;
    }
    return ERR_OK;
}

// Frees a list passed in by the caller, taking this value's mode as the sign of whether the bytes
// go too. It must not be given the list this value still holds, since FreeContent would delete the
// same nodes again.
void CResourceValue::deleteTransparentFragments(TRANSPARENT_FRAGMENT_T* head) const {
    DeleteFragmentList(head, mCopyType == COPY_TYPE_COPY);
}

}  // namespace VREX
