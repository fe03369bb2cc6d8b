#pragma once

// Status codes of the older image library.
//
// An operation reports its outcome as an unsigned 32-bit status: 0 for success,
// otherwise a code that names the failure. General codes have the form
// 0x64LLNNNN (LL the class, NNNN the detail, 0 for the class's generic code);
// resource-tree codes are 0xAB01NNNN; the one-byte error codes of the
// resource-tree wire protocol (0xA0 to 0xAD) and "undefined error" (1) complete
// the space. ErrList gives the known codes their texts.

#include <cstddef>
#include <cstdint>

// Success.
inline constexpr std::uint32_t ERR_OK = 0x00000000u;

// Class 0x01: input and output.
inline constexpr std::uint32_t ERR_IO = 0x64010000u;                      // "i/o error" (generic)
inline constexpr std::uint32_t ERR_ALREADY_OPENED = 0x64010001u;
inline constexpr std::uint32_t ERR_ALREADY_CLOSED = 0x64010002u;
inline constexpr std::uint32_t ERR_CANT_OPEN_FILE = 0x64010003u;
inline constexpr std::uint32_t ERR_CANT_OPEN_FILE_FOR_READING = 0x64010004u;
inline constexpr std::uint32_t ERR_CANT_OPEN_FILE_FOR_WRITING = 0x64010005u;
inline constexpr std::uint32_t ERR_CANT_WRITE_FILE = 0x64010009u;
inline constexpr std::uint32_t ERR_CANT_READ_FILE = 0x6401000Au;
inline constexpr std::uint32_t ERR_CANT_WRITE_SOCKET = 0x6401000Du;
inline constexpr std::uint32_t ERR_CANT_READ_SOCKET = 0x6401000Eu;
inline constexpr std::uint32_t ERR_FILE_TRUNCATED = 0x6401000Fu;
// JPEG library errors: ERR_JPEG_LIB | message number (low 12 bits).
inline constexpr std::uint32_t ERR_JPEG_LIB = 0x64011000u;                // generic
// SQL library errors: ERR_SQL_LIB | error number (low 12 bits).
inline constexpr std::uint32_t ERR_SQL_LIB = 0x64012000u;                 // generic

// Class 0x03: mode.
inline constexpr std::uint32_t ERR_ILLEGAL_MODE = 0x64030000u;

// Class 0x04: resources.
inline constexpr std::uint32_t ERR_OUT_OF_MEMORY = 0x64040000u;
inline constexpr std::uint32_t ERR_NO_DISK_SPACE = 0x64040001u;
inline constexpr std::uint32_t ERR_NOHANDLE = 0x64040002u;

// Class 0x06: unsupported.
inline constexpr std::uint32_t ERR_UNSUPPORTED = 0x64060000u;             // generic
inline constexpr std::uint32_t ERR_UNSUPPORTED_VERSION = 0x64060001u;
inline constexpr std::uint32_t ERR_UNSUPPORTED_TYPE = 0x64060002u;
inline constexpr std::uint32_t ERR_UNSUPPORTED_FEATURE = 0x64060003u;

// Class 0x07: bad data and parameters.
inline constexpr std::uint32_t ERR_BAD_DATA = 0x64070000u;                // generic
inline constexpr std::uint32_t ERR_BAD_PARAMETER = 0x64070001u;
inline constexpr std::uint32_t ERR_BAD_POINTER = 0x64070002u;
inline constexpr std::uint32_t ERR_OUT_OF_RANGE = 0x64070003u;
inline constexpr std::uint32_t ERR_BAD_OFFSET = 0x64070004u;
inline constexpr std::uint32_t ERR_BAD_TOKEN = 0x64070005u;
inline constexpr std::uint32_t ERR_BAD_HEADER = 0x64070006u;
inline constexpr std::uint32_t ERR_CANT_COMPRESS = 0x64070007u;
inline constexpr std::uint32_t ERR_CANT_DECOMPRESS = 0x64070008u;
inline constexpr std::uint32_t ERR_BAD_CHECKSUM = 0x64070009u;
inline constexpr std::uint32_t ERR_UNCALIBRATED = 0x6407000Au;

// Class 0x08: time-out.
inline constexpr std::uint32_t ERR_TIMEOUT = 0x64080000u;                 // generic

// Class 0x09: state (no generic row).
inline constexpr std::uint32_t ERR_WRONG_STATE = 0x64090000u;
inline constexpr std::uint32_t ERR_UNDEFINED_STATE = 0x64090001u;
inline constexpr std::uint32_t ERR_NOT_COMPLETED = 0x64090002u;
inline constexpr std::uint32_t ERR_UNINITIALIZED = 0x64090003u;
inline constexpr std::uint32_t ERR_EXECUTION_FAILED = 0x64090004u;

// Class 0x0B: duplicates and no-change.
inline constexpr std::uint32_t ERR_DUPLICATE = 0x640B0000u;
inline constexpr std::uint32_t ERR_DUPLICATE_FILENAME = 0x640B0001u;
inline constexpr std::uint32_t ERR_NO_CHANGE = 0x640B0002u;

// Class 0x0C: permission.
inline constexpr std::uint32_t ERR_PERMISSION = 0x640C0000u;              // generic

// Class 0x0F: interrupted.
inline constexpr std::uint32_t ERR_INTERRUPTED = 0x640F0000u;             // generic

// Class 0x0D: not found.
inline constexpr std::uint32_t ERR_NOT_FOUND = 0x640D0000u;               // generic
inline constexpr std::uint32_t ERR_FILE_NOT_FOUND = 0x640D0001u;
inline constexpr std::uint32_t ERR_LOOKUP_FAILED = 0x640D0002u;

// Resource-tree codes.
inline constexpr std::uint32_t ERR_RES_NOT_OPEN = 0xAB010001u;
inline constexpr std::uint32_t ERR_RES_NOT_CLOSED = 0xAB010002u;
inline constexpr std::uint32_t ERR_RES_WRONG_TYPE = 0xAB010003u;
inline constexpr std::uint32_t ERR_RES_NOT_IN_TREE = 0xAB010004u;
inline constexpr std::uint32_t ERR_RES_NOT_UNIQUE = 0xAB010005u;
inline constexpr std::uint32_t ERR_RES_DUPLICATE_SUBSCRIBERS = 0xAB010006u;
// Resource-tree codes without a text.
inline constexpr std::uint32_t ERR_RES_SUBSCRIBER_NOT_FOUND = 0xAB010007u; // removing an unknown subscriber
inline constexpr std::uint32_t ERR_RES_NO_SUCH_CHILD = 0xAB010008u;        // no such child, no next sibling
inline constexpr std::uint32_t ERR_RES_OPERATION_FAILED = 0xAB01000Au;     // remote tree operation failed
inline constexpr std::uint32_t ERR_RES_ALREADY_LINKED = 0xAB01000Bu;       // node already has a tree or parent

// One-byte error codes of the resource-tree wire protocol's error replies.
inline constexpr std::uint32_t ERR_REPLY_PATH_NOT_FOUND = 0xA0u;
inline constexpr std::uint32_t ERR_REPLY_NO_READ = 0xA1u;         // "unsupported": reading
inline constexpr std::uint32_t ERR_REPLY_NO_WRITE = 0xA2u;        // "unsupported": writing
inline constexpr std::uint32_t ERR_REPLY_NO_CREATE = 0xA3u;       // "unsupported": creating children
inline constexpr std::uint32_t ERR_REPLY_NO_DELETE = 0xA4u;       // "unsupported": deleting
inline constexpr std::uint32_t ERR_REPLY_OPERATION_FAILED = 0xA5u;
inline constexpr std::uint32_t ERR_REPLY_OPCODE_NOT_FOUND = 0xA6u;
inline constexpr std::uint32_t ERR_REPLY_UNKNOWN_TYPE = 0xA7u;
inline constexpr std::uint32_t ERR_REPLY_TYPE_MISMATCH = 0xA8u;
inline constexpr std::uint32_t ERR_REPLY_WRONG_INDATA_SIZE = 0xA9u;
inline constexpr std::uint32_t ERR_REPLY_PERMISSION_DENIED = 0xAAu;
inline constexpr std::uint32_t ERR_REPLY_AUTHENTICATION_FAILED = 0xABu;
inline constexpr std::uint32_t ERR_REPLY_SESSION_FAILED = 0xACu;
inline constexpr std::uint32_t ERR_REPLY_NAME_NOT_UNIQUE = 0xADu;

inline constexpr std::uint32_t ERR_UNDEFINED = 0x00000001u;

// Bits that a class's generic row leaves open: a generic row stands for every
// code that differs from it in these bits alone.
inline constexpr std::uint32_t ERR_GENERIC_DETAIL_MASK = 0x00000FFFu;

// One row of ErrList.
struct ERR_LIST_ENTRY_T {
    std::uint32_t code;
    const char* text;     // lower case, no final stop
    unsigned char generic; // nonzero when the row stands for a whole class
};

inline constexpr std::size_t ErrListRows = 67;

// The known codes and their texts, in their fixed order.
extern const ERR_LIST_ENTRY_T ErrList[ErrListRows];

// The text of a status code, or null when it has none: the first row whose code
// equals `code`, else the first generic row whose code equals `code` with its
// low 12 bits cleared.
const char* LookupErrText(std::uint32_t code) noexcept;
