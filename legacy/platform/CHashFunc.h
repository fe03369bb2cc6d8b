#pragma once
// Interchangeable 32-bit check values of the older image library.
//
// A hash object folds bytes into a running state; every Calc returns the check
// value of everything folded since construction or the last Reset. Objects are
// single-threaded.

#include <cstddef>
#include <cstdio>

namespace VREX {

class CHashFunc {
public:
    virtual ~CHashFunc();

    // Hashes the bytes of a terminated text (without the terminator); a null
    // text hashes nothing.
    virtual unsigned Calc(const char* text);
    // Folds `length` bytes into the state and returns the check value so far.
    // Null data with a nonzero length folds nothing.
    virtual unsigned Calc(const char* data, size_t length) = 0;
    // Resets the object and hashes a whole file, read in blocks of 1024 bytes.
    // Returns the last value Calc gave (0 for an empty file); 0 without touching
    // the object when the file cannot be opened.
    virtual unsigned CalcFile(const char* path);
    virtual unsigned CalcFile(const wchar_t* path);
    virtual void Reset() = 0;
    // True for the keyed types, whose values only this system can produce.
    virtual bool IsSecret() = 0;
    // Stores in *id a new text (array new; the caller frees it with delete[]):
    // the five-character identifier and its terminator. Nothing for a null id.
    virtual void GetID(char** id) = 0;

    // Makes the hash object named by the first five characters of `id`
    // ("CRC32", "CRC00" to "CRC04"); null for anything else. The caller owns it.
    static CHashFunc* StrToNew(const char* id);

    // Length of an identifier, without its terminator.
    static constexpr size_t kIdLength = 5;

protected:
    CHashFunc() = default;
    CHashFunc(const CHashFunc&) = default;
    CHashFunc& operator=(const CHashFunc&) = default;

    // Hands out a copy of a five-character identifier as GetID promises.
    static void CopyId(const char* identifier, char** id);

private:
    // Hashes an open file after a Reset; closes it.
    unsigned CalcOpenFile(std::FILE* file);
};

}  // namespace VREX
