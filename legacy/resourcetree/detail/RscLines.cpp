/*
 * Splits text from a file or from memory into lines under a length limit, and reads and recomputes
 * the hash stored at the end of a file. A caller checks a file by passing the offset from
 * FindHashLine as the length for HashOfFirstBytes and comparing the two values. Both functions
 * move the file position, so FileLines, which reads from wherever the file stands, needs a seek to
 * the start after them.
 */
#include "legacy/resourcetree/detail/RscLines.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "legacy/platform/CHashFunc.h"

namespace VREX {
namespace detail {

namespace {

// Bytes at the end of a file in which its hash line is looked for.
constexpr long kHashTailBytes = 128;
// Characters of a hash id read from a hash line.
constexpr std::size_t kMaxHashIdChars = 19;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

LineSource::Read FileLines::Next(std::string& line) {
    line.clear();
    bool tooLong = false;
    int c = 0;
    bool any = false;
    // The unlocked read skips the stream's lock for each byte, so no other thread may use the file
    // meanwhile.
    while ((c = getc_unlocked(mFile)) != EOF) {
        any = true;
        if (!tooLong) {
            // The limit counts the line end: with a limit of 4, "abc\n" is handed out and "abcd\n"
            // is too long. The loop then runs on without storing, up to the line end, so the next
            // call starts at a real line.
            if (line.size() == mLimit) {
                tooLong = true;
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        if (c == '\n') {
            break;
        }
    }
    if (!any) {
        return kEnd;
    }
    if (c != '\n' && mLast == LastLine::wholeOnly) {
        line.clear();
        return kEnd;
    }
    return tooLong ? kTooLong : kLine;
}

void FileLines::Mark() {
    mMark = std::ftell(mFile);
}

void FileLines::Rewind() {
    // The mark is -1 before the first Mark or after a failed ftell, and then the position stays. A
    // successful fseek also clears the end-of-file state, so a last line can be read again.
    if (mMark >= 0) {
        std::fseek(mFile, mMark, SEEK_SET);
    }
}

LineSource::Read MemoryLines::Next(std::string& line) {
    line.clear();
    if (mNext >= mEnd) {
        return kEnd;
    }
    const auto* newline = static_cast<const char*>(std::memchr(mNext, '\n', static_cast<std::size_t>(mEnd - mNext)));
    const char* end = newline != nullptr ? newline + 1 : mEnd;
    const char* begin = mNext;
    // Moved on before the length check, so that a line over the limit is passed over and not met
    // again by the next call.
    mNext = end;
    if (static_cast<std::size_t>(end - begin) > mLimit) {
        return kTooLong;
    }
    line.assign(begin, end);
    return kLine;
}

HashLine FindHashLine(std::FILE* file) {
    HashLine result;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return result;
    }
    const long size = std::ftell(file);
    if (size <= 0) {
        return result;
    }
    const long from = size > kHashTailBytes ? size - kHashTailBytes : 0;
    std::vector<char> tail(static_cast<std::size_t>(size - from));
    if (std::fseek(file, from, SEEK_SET) != 0 || std::fread(tail.data(), 1, tail.size(), file) != tail.size()) {
        return result;
    }
    std::size_t end = tail.size();
    while (end > 0 && IsBlank(tail[end - 1])) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && tail[start - 1] != '\n') {
        --start;
    }
    if (start == 0 && from != 0) {
        return result;  // the last line is longer than any hash line
    }
    const std::string line(tail.data() + start, end - start);
    if (line.compare(0, 5, "# CRC") != 0) {
        return result;
    }
    std::size_t i = 2;
    const std::size_t idEnd = line.find_first_of(" \t", i);
    if (idEnd == std::string::npos || idEnd - i > kMaxHashIdChars) {
        return result;
    }
    // For "# CRC32 1a2B" the id is "CRC32", the number 32 and the value 0x1A2B.
    result.id = line.substr(i, idEnd - i);
    for (i = idEnd; i < line.size() && IsBlank(line[i]); ++i) {
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) != 0; ++i, ++digits) {
        const char c = line[i];
        const unsigned int digit = c <= '9' ? static_cast<unsigned int>(c - '0')
                                            : static_cast<unsigned int>((c | 0x20) - 'a' + 10);
        value = (value << 4) | digit;
    }
    // More than eight digits would have shifted the first ones out of the 32-bit value, and
    // anything after the digits means this is no hash line.
    if (digits == 0 || digits > 8 || i != line.size()) {
        return result;
    }
    result.value = value;
    result.number = 0;
    if (result.id.size() > 3) {
        result.number = std::atoi(result.id.c_str() + 3);
    }
    result.offset = from + static_cast<long>(start);
    result.found = true;
    return result;
}

bool HashOfFirstBytes(std::FILE* file, CHashFunc& hash, long length, char* buffer, std::size_t chunk,
                      std::uint32_t& value) {
    hash.Reset();
    value = hash.Calc("", 0);
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    long left = length;
    while (left > 0) {
        const std::size_t want = left < static_cast<long>(chunk) ? static_cast<std::size_t>(left) : chunk;
        const std::size_t got = std::fread(buffer, 1, want, file);
        if (got == 0) {
            return false;
        }
        // Calc carries its state from call to call, so the value after the last piece covers all
        // the bytes read, whatever the chunk size.
        value = hash.Calc(buffer, got);
        left -= static_cast<long>(got);
    }
    return true;
}

}  // namespace detail
}  // namespace VREX
