/*
 * Computes record sizes from field tables and turns a record's byte order in place. Sizing and
 * conversion walk a table alike: both stop at the null name, take a null table as empty and
 * advance by the same field sizes, so the conversion never steps past the size computed for the
 * table. The printer and the two-byte swap stand apart from these walks.
 */
#include "legacy/systemimage/StructMetadata.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "legacy/platform/ErrList.h"

namespace {

// Bytes of one element of a numeric kind; 0 for text and unknown kinds.
std::size_t ElementSize(std::uint32_t kind) {
    switch (kind) {
    case SI_SCHAR:
    case SI_UCHAR:
        return 1;
    case SI_USHORT:
    case SI_SSHORT:
        return 2;
    case SI_SLONG:
    case SI_ULONG:
    case SI_FLOAT:
        return 4;
    case SI_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

}  // namespace

std::size_t SiFieldSize(const SI_STRUCT_METADATA_T& entry) {
    if (entry.type == SI_ASCII || entry.type == SI_HEX_ASCII) {
        return entry.count;
    }
    // Count 0 still means one element: an SI_USHORT takes 2 bytes with count 0 and 6 with count 3.
    return ElementSize(entry.type) * std::max<std::size_t>(entry.count, 1);
}

std::size_t SiRecordSize(const SI_STRUCT_METADATA_T* table) {
    std::size_t size = 0;
    for (const SI_STRUCT_METADATA_T* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        size += SiFieldSize(*entry);
    }
    return size;
}

unsigned int EndianSwapStruct(unsigned char* record, const SI_STRUCT_METADATA_T* table) {
    std::size_t offset = 0;
    for (const SI_STRUCT_METADATA_T* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        const std::size_t element = ElementSize(entry->type);
        // Text and unknown kinds have element size 0, so they join the one-byte kinds below and
        // are stepped over unchanged.
        if (element > 1) {
            for (std::uint32_t i = 0; i < std::max<std::uint32_t>(entry->count, 1); ++i) {
                std::reverse(record + offset, record + offset + element);
                offset += element;
            }
        } else {
            offset += SiFieldSize(*entry);
        }
    }
    return 0;
}

unsigned int EndianSwapStruct(unsigned char* record, std::size_t size, const SI_STRUCT_METADATA_T* table) {
    // A record longer than its table passes, and the bytes past the described ones stay as they
    // are.
    if (record == nullptr || SiRecordSize(table) > size) {
        return ERR_BAD_DATA;
    }
    return EndianSwapStruct(record, table);
}

unsigned char* SwapShort(unsigned char* p) {
    std::swap(p[0], p[1]);
    return p;
}

void PrintToStdout(unsigned int level, const char* format, ...) {
    for (unsigned int i = 0; i < level; ++i) {
        std::fputc('\t', stdout);
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
}
