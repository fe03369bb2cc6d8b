#pragma once
// Reading ".rsc" text line by line, whole lines only (a line longer than a reader's limit is
// skipped whole and reported, never split into pieces that would be parsed as lines of their
// own), and finding and checking the hash line at the end of a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace VREX {

class CHashFunc;

namespace detail {

// The longest line a reader hands out.
inline constexpr std::size_t kMaxRscLineBytes = std::size_t{64} << 20;

class LineSource {
public:
    enum Read {
        kLine,     // line holds the next line with its "\n" (none at the end of the text)
        kTooLong,  // the next line was longer than the limit; it has been passed over
        kEnd,      // no bytes are left
    };
    virtual ~LineSource() = default;
    virtual Read Next(std::string& line) = 0;
    // Remembers the place of the next line; Rewind goes back there, so that a line read ahead
    // is read again.
    virtual void Mark() = 0;
    virtual void Rewind() = 0;
};

// Lines of an open file, read from its current position.
class FileLines final : public LineSource {
public:
    // What becomes of a last line without its line end: read as a line, or taken for a line
    // whose writing was cut short (a power loss while a journal appended it) and not read.
    enum class LastLine { read, wholeOnly };
    explicit FileLines(std::FILE* file, std::size_t limit = kMaxRscLineBytes, LastLine last = LastLine::read)
        : mFile(file), mLimit(limit), mLast(last) {}
    Read Next(std::string& line) override;
    void Mark() override;
    void Rewind() override;

private:
    std::FILE* mFile;
    std::size_t mLimit;
    LastLine mLast;
    long mMark = -1;
};

// Lines of length bytes in memory. A zero byte is kept in the line (its text ends there).
class MemoryLines final : public LineSource {
public:
    MemoryLines(const char* data, std::size_t length, std::size_t limit = kMaxRscLineBytes)
        : mNext(data), mEnd(data + length), mLimit(limit) {}
    Read Next(std::string& line) override;
    void Mark() override { mMark = mNext; }
    void Rewind() override { mNext = mMark; }

private:
    const char* mMark = nullptr;
    const char* mNext;
    const char* mEnd;
    std::size_t mLimit;
};

// The hash line that ends a file: "# <id> <hex>" as its last line, nothing but line ends and
// blanks after it.
struct HashLine {
    bool found = false;
    std::string id;           // as written, at most 19 characters
    int number = 0;           // the number after "CRC" in the id, 0 when there is none
    std::uint32_t value = 0;  // the stored hash
    long offset = 0;          // where the line begins: the hash covers the bytes before it
};
HashLine FindHashLine(std::FILE* file);

// The hash of the first length bytes of the file (after a Reset), read in pieces of chunk
// bytes into buffer (which holds at least chunk bytes); false when they cannot all be read.
bool HashOfFirstBytes(std::FILE* file, CHashFunc& hash, long length, char* buffer, std::size_t chunk,
                      std::uint32_t& value);

}  // namespace detail
}  // namespace VREX
