#pragma once
// Helpers of the parts that trade values with the EXIF record: bounded copies of its fixed-width
// texts and the reading of its date-time text.

#include <cstddef>

namespace sysimg::detail {

// Copies a text of at most srcSize bytes (ending at its first zero byte, if any) into a field
// of dstSize bytes: at most dstSize - 1 characters, the rest of the field zero, so the copy is
// always terminated.
void CopyBoundedText(char* dst, std::size_t dstSize, const char* src, std::size_t srcSize);

template <std::size_t N, std::size_t M>
void CopyBoundedText(char (&dst)[N], const char (&src)[M]) {
    CopyBoundedText(dst, N, src, M);
}

// The calendar fields of the EXIF date-time text "YYYY:MM:DD hh:mm:ss".
struct ExifDateTime {
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
    long minute = 0;
    long second = 0;
};

// Reads the text of at most `size` bytes with "%04ld:%02ld:%02ld %02ld:%02ld:%02ld"; true when
// all six numbers were read.
bool ParseExifDateTime(const char* text, std::size_t size, ExifDateTime& fields);

}  // namespace sysimg::detail
