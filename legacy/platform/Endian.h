#pragma once
// Byte-order conversion of records in place.
//
// A layout is a null-terminated array of pointers to tables; each table is an
// array of signed 32-bit entries ending with 0: -2 reverses the next 4 bytes,
// -1 the next 2 bytes, n > 0 leaves the next n bytes alone. The tables of one
// record follow its fields in order and the walk continues from table to table.

extern "C" {

// Walks `layout` over `buffer`, swapping as the entries say. Returns the bytes
// the layout covers; 0 when buffer is null, length is 0 or the first table
// pointer is null; -1 as soon as an entry would reach beyond `length` bytes (at
// once for a negative length) or is not a known entry (its bytes untouched,
// earlier swaps stay).
int DoEndian(const int* const* layout, void* buffer, int length);

// `v` with its four bytes in reverse order.
unsigned dEndian(unsigned v);
// `v` with the two bytes of each 16-bit half exchanged (0x11223344 -> 0x22114433).
unsigned wEndian(unsigned v);
// Reverses the byte order of `count` 16-bit words in place; nothing for count <= 0.
void endianSwapWords(unsigned short* words, int count);
// Reverses the byte order of `count` 32-bit words in place; nothing for count <= 0.
void endianSwapDWords(unsigned* words, int count);
}
