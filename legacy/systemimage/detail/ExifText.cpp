/*
 * Copies and scans fixed-width texts that may lack a terminating zero, bounding each read by the
 * given size.
 */
#include "legacy/systemimage/detail/ExifText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace sysimg::detail {

void CopyBoundedText(char* dst, std::size_t dstSize, const char* src, std::size_t srcSize) {
    if (dstSize == 0) {
        return;
    }
    // One byte is kept for the terminator: 20 characters without a zero, copied into a 20-byte
    // field, keep 19.
    const std::size_t length = std::min(strnlen(src, srcSize), dstSize - 1);
    std::memcpy(dst, src, length);
    std::memset(dst + length, 0, dstSize - length);
}

bool ParseExifDateTime(const char* text, std::size_t size, ExifDateTime& fields) {
    const std::string terminated(text, strnlen(text, size));
    return std::sscanf(terminated.c_str(), "%04ld:%02ld:%02ld %02ld:%02ld:%02ld", &fields.year, &fields.month,
                       &fields.day, &fields.hour, &fields.minute, &fields.second) == 6;
}

}  // namespace sysimg::detail
