#pragma once
// The base of the file format objects and the factory that picks one. The image buffer detects
// a file's format from its first 64 bytes, asks the factory for the matching object and calls
// one of its four operations; the writers share the helpers that open a write target under an
// overwrite rule.
//
// Every operation returns a 32-bit status (0 for success) and throws nothing.

#include <cstdio>

#include "legacy/fileformats/FileFormatTypes.h"
#include "legacy/platform/CText.h"

namespace VREX {

class CImageBuffer;

class CFileFormat {
public:
    virtual ~CFileFormat();

    // The base versions do nothing and answer 0x64060000 ("unsupported").
    // Reads image `index` of the file at path into the buffer.
    virtual unsigned int ReadFile(CImageBuffer& buffer, const CText& path, unsigned int index);
    // Reads a file image held in memory. Who owns the bytes is the subclass's rule (the FFF
    // reader takes them over).
    virtual unsigned int ReadFile(CImageBuffer& buffer, const char* data, unsigned int size, unsigned int index);
    virtual unsigned int WriteFile(const CImageBuffer& buffer, const CText& path, OVERWRITE_T overwrite);
    // Writes into a new array (new[]; the caller frees it with delete[]) and gives its length.
    virtual unsigned int WriteFile(const CImageBuffer& buffer, char** data, unsigned int& size);

    // The format of a file from its first 64 bytes: FILEFORMAT_FFF for "FFF" and a zero byte,
    // FILEFORMAT_JPEG for FF D8, FILEFORMAT_AFF for "AFF" and a zero byte, FILEFORMAT_PNG for
    // 89 "PNG". status: 0, or 0x64010004 (cannot be opened), 0x6401000F (fewer than 64 bytes),
    // 0x64060000 (no signature); the result is FILEFORMAT_NONE on failure.
    static FILEFORMAT_T GetFileFormat(const CText& path, unsigned int& status);
    static FILEFORMAT_T GetFileFormat(const char* data, unsigned int size, unsigned int& status);
    // A new format object owned by the caller: 1-10 FFF, 11-23 JPEG, 26-27 PNG, 29 AFF; null
    // with status 0x64060002 for any other value (status is written only on failure).
    static CFileFormat* GetFileObject(FILEFORMAT_T format, unsigned int& status);

    // Opens the target of a whole-file write; 0 with the open file (binary, for writing), or a
    // status with *file null.
    // - OVERWRITE_NEVER: creates path exclusively, in one step; 0x640B0001 ("duplicated
    //   filename") when anything of that name exists, which is left untouched.
    // - OVERWRITE_REPLACE: opens a new file under a unique, exclusively created name in the
    //   target's directory and gives that name in *pendingPath; the target is not touched.
    //   CommitPending moves the finished file over the target, DiscardPending deletes it.
    // - OVERWRITE_UPDATE, and every value above 2: as OVERWRITE_REPLACE, but the target must
    //   exist (0x64010005 otherwise), so that a whole-file update leaves no old tail behind.
    // Modes that need a pending name refuse a null pendingPath with 0x64070002. Every other
    // failure is 0x64010005 ("can't open file for writing"). *pendingPath is emptied for
    // OVERWRITE_NEVER.
    static unsigned int WOpenCheckHandle(const CText& path, CText* pendingPath, OVERWRITE_T overwrite, FILE** file);
    // The same through the C library's own open; kept beside WOpenCheckHandle for callers that
    // name it. Both open the same way.
    static unsigned int WOpenCheckFile(const CText& path, CText* pendingPath, OVERWRITE_T overwrite, FILE** file);
    // Flushes the pending file to storage, closes it, gives it the permission bits of the
    // target (or those of a newly created file when there is none) and renames it over the
    // target. On failure the pending file is deleted and the target stays as it was:
    // 0x64010009 ("can't write file").
    static unsigned int CommitPending(FILE* file, const CText& pendingPath, const CText& path);
    // Closes the pending file and deletes it.
    static void DiscardPending(FILE* file, const CText& pendingPath);
};

}  // namespace VREX
