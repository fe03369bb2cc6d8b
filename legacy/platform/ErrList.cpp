/*
 * Maps numeric error codes to short English texts through one constant table and a linear search.
 * LookupErrText first looks for the exact code, then drops the detail bits and accepts a row
 * flagged as generic, so that an unlisted detail still gets the text of its class. The table is
 * never changed, so lookups need no locking.
 */
#include "legacy/platform/ErrList.h"

// Each row holds a code, its text and the generic flag. A flag of 1 lets the row answer for other
// codes of its class, and works only if the row's own detail bits are zero. The array size is
// fixed by ErrListRows: extra rows do not compile, and a shortfall would leave zero-filled rows at
// the end, so change both together.
const ERR_LIST_ENTRY_T ErrList[ErrListRows] = {
    {ERR_IO, "i/o error", 1},
    {ERR_ALREADY_OPENED, "already opened", 0},
    {ERR_ALREADY_CLOSED, "already closed", 0},
    {ERR_CANT_OPEN_FILE, "can't open file", 0},
    {ERR_CANT_OPEN_FILE_FOR_READING, "can't open file for reading", 0},
    {ERR_CANT_OPEN_FILE_FOR_WRITING, "can't open file for writing", 0},
    {ERR_CANT_WRITE_FILE, "can't write file", 0},
    {ERR_CANT_READ_FILE, "can't read file", 0},
    {ERR_CANT_WRITE_SOCKET, "can't write socket", 0},
    {ERR_CANT_READ_SOCKET, "can't read socket", 0},
    {ERR_FILE_TRUNCATED, "file truncated", 0},
    {ERR_JPEG_LIB, "JPEG lib error", 1},
    {ERR_SQL_LIB, "SQL lib error", 1},
    {ERR_ILLEGAL_MODE, "illegal mode", 0},
    {ERR_OUT_OF_MEMORY, "out of memory", 0},
    {ERR_NO_DISK_SPACE, "no disk space", 0},
    {ERR_NOHANDLE, "cannot get handle", 0},
    {ERR_UNSUPPORTED, "unsupported", 1},
    {ERR_UNSUPPORTED_VERSION, "unsupported version", 0},
    {ERR_UNSUPPORTED_TYPE, "unsupported type", 0},
    {ERR_UNSUPPORTED_FEATURE, "unsupported feature", 0},
    {ERR_BAD_DATA, "bad data", 1},
    {ERR_BAD_PARAMETER, "bad parameter", 0},
    {ERR_BAD_POINTER, "bad pointer", 0},
    {ERR_OUT_OF_RANGE, "out of range", 0},
    {ERR_BAD_OFFSET, "bad offset", 0},
    {ERR_BAD_TOKEN, "bad token", 0},
    {ERR_BAD_HEADER, "bad header", 0},
    {ERR_CANT_COMPRESS, "can't compress", 0},
    {ERR_CANT_DECOMPRESS, "can't decompress", 0},
    {ERR_BAD_CHECKSUM, "bad checksum", 0},
    {ERR_UNCALIBRATED, "uncalibrated", 0},
    {ERR_TIMEOUT, "timeout", 1},
    {ERR_WRONG_STATE, "in wrong state", 0},
    {ERR_UNDEFINED_STATE, "undefined state", 0},
    {ERR_NOT_COMPLETED, "operation not completed", 0},
    {ERR_UNINITIALIZED, "uninitialized", 0},
    {ERR_EXECUTION_FAILED, "execution failed", 0},
    {ERR_DUPLICATE, "duplicate not accepted", 0},
    {ERR_DUPLICATE_FILENAME, "duplicated filename", 0},
    {ERR_NO_CHANGE, "no change", 0},
    {ERR_PERMISSION, "permission denied", 1},
    {ERR_INTERRUPTED, "interrupted", 1},
    {ERR_NOT_FOUND, "not found", 1},
    {ERR_FILE_NOT_FOUND, "file not found", 0},
    {ERR_LOOKUP_FAILED, "lookup failed", 0},
    {ERR_RES_NOT_OPEN, "resource not open", 0},
    {ERR_RES_NOT_CLOSED, "resource not closed", 0},
    {ERR_RES_WRONG_TYPE, "wrong resource type", 0},
    {ERR_RES_NOT_IN_TREE, "resource not in tree", 0},
    {ERR_RES_NOT_UNIQUE, "resource not unique", 0},
    {ERR_RES_DUPLICATE_SUBSCRIBERS, "duplicate resource subscribers", 0},
    {ERR_REPLY_PATH_NOT_FOUND, "path not found", 0},
    {ERR_REPLY_NO_READ, "unsupported", 0},
    {ERR_REPLY_NO_WRITE, "unsupported", 0},
    {ERR_REPLY_NO_CREATE, "unsupported", 0},
    {ERR_REPLY_NO_DELETE, "unsupported", 0},
    {ERR_REPLY_OPERATION_FAILED, "operation failed", 0},
    {ERR_REPLY_OPCODE_NOT_FOUND, "opcode not found", 0},
    {ERR_REPLY_UNKNOWN_TYPE, "unknown type", 0},
    {ERR_REPLY_TYPE_MISMATCH, "type mismatch", 0},
    {ERR_REPLY_WRONG_INDATA_SIZE, "wrong indata size", 0},
    // The peer's text, spelled as it has always been.
    {ERR_REPLY_PERMISSION_DENIED, "permisson denied", 0},
    {ERR_REPLY_AUTHENTICATION_FAILED, "authentication failed", 0},
    {ERR_REPLY_SESSION_FAILED, "session failed", 0},
    {ERR_REPLY_NAME_NOT_UNIQUE, "name not unique", 0},
    {ERR_UNDEFINED, "undefined error", 0},
};

// The returned text belongs to the table and must not be freed. A caller has to test for null
// before printing it.
const char* LookupErrText(std::uint32_t code) noexcept {
    // The exact pass must come first, or a specific code would get the broader text of its class.
    // If a code were listed twice, the earlier row would win.
    for (const auto& row : ErrList) {
        if (row.code == code) {
            return row.text;
        }
    }
    const std::uint32_t classCode = code & ~ERR_GENERIC_DETAIL_MASK;
    for (const auto& row : ErrList) {
        // The flag keeps specific rows from standing in for a whole class. The "undefined error"
        // row has flag 0, so it is no catch-all.
        if (row.generic != 0 && row.code == classCode) {
            return row.text;
        }
    }
    return nullptr;
}
