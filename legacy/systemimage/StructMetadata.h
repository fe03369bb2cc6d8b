#pragma once
// Record descriptions: a table of SI_STRUCT_METADATA_T entries lists the fields of a part's
// fixed record in order, with their kinds and counts, and ends with an entry whose name is
// null. The fields follow one another without alignment: a numeric field takes its element
// size times its count (times 1 for count 0), a text field count bytes. The byte-order
// converter and the record printer walk such tables.

#include <cstddef>
#include <cstdint>

// The kind of a field.
enum SImemberType : std::uint32_t {
    SI_SCHAR = 1,      // "SCHAR", 1 byte, printed "%i"
    SI_UCHAR = 2,      // "UCHAR", 1 byte, "%u"
    SI_SLONG = 3,      // "SLONG", 4 bytes, "%i"
    SI_ULONG = 4,      // "ULONG", 4 bytes, "%u"
    SI_USHORT = 5,     // "USHORT", 2 bytes, "%u"
    SI_SSHORT = 6,     // "SSHORT", 2 bytes, "%i"
    SI_FLOAT = 7,      // "float", 4 bytes, "%f"
    SI_DOUBLE = 8,     // "double", 8 bytes, "%f"
    SI_ASCII = 9,      // free text of count bytes
    SI_HEX_ASCII = 10, // text of count bytes, hexadecimal digits only
};

// Field flags.
enum SImemberFlags : std::uint32_t {
    SI_FLAG_READ = 0x1,          // readable field
    SI_FLAG_WRITE = 0x2,         // readable and writable field
    SI_FLAG_PERSISTENT = 0x4,    // persistent field
    SI_FLAG_ALWAYS_CHANGE = 0x8, // a write through the field's node always counts as a change
};

typedef struct _si_struct_metadata_t {
    const char* name;    // the field's name; "***PAD***" marks padding; null ends the table
    std::uint32_t type;  // SImemberType
    std::uint32_t flags; // SImemberFlags
    std::uint32_t count; // 0 a single value; numeric: elements; text: bytes with the zero
} SI_STRUCT_METADATA_T;

// The name of padding fields.
inline constexpr const char* kSiPadName = "***PAD***";

// The bytes one entry occupies by the layout rule; 0 for an unknown kind.
std::size_t SiFieldSize(const SI_STRUCT_METADATA_T& entry);
// The bytes the whole table describes.
std::size_t SiRecordSize(const SI_STRUCT_METADATA_T* table);

// Converts a record in place between the two byte orders, padding fields included; an
// unknown kind neither changes nor advances. Returns 0.
unsigned int EndianSwapStruct(unsigned char* record, const SI_STRUCT_METADATA_T* table);
// The same for a record of `size` bytes: a table that describes more bytes than that is
// refused with 0x64070000 and nothing changes.
unsigned int EndianSwapStruct(unsigned char* record, std::size_t size, const SI_STRUCT_METADATA_T* table);

// Exchanges p[0] and p[1]; returns p.
unsigned char* SwapShort(unsigned char* p);

// Writes `level` tab characters, the formatted text and a newline to standard output.
void PrintToStdout(unsigned int level, const char* format, ...);
