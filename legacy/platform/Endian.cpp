#include "legacy/platform/Endian.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The bulk loops are built twice, for AVX2 and for the baseline, and the
// loader picks the one the processor runs. ThreadSanitizer cannot run the
// loader's resolver before it is itself set up, so its builds keep one version.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define CALVORA_BULK_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define CALVORA_BULK_LOOP
#endif

constexpr int kSwap32 = -2;
constexpr int kSwap16 = -1;

// Swaps `count` 16-bit fields at any address (the loop vectorises).
CALVORA_BULK_LOOP void swap16Run(unsigned char* p, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i, p += 2) {
        std::uint16_t word;
        std::memcpy(&word, p, sizeof word);
        word = __builtin_bswap16(word);
        std::memcpy(p, &word, sizeof word);
    }
}

// Swaps `count` 32-bit fields at any address.
CALVORA_BULK_LOOP void swap32Run(unsigned char* p, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i, p += 4) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        word = __builtin_bswap32(word);
        std::memcpy(p, &word, sizeof word);
    }
}

// The number of entries equal to `value` (-1 or -2) from `entry` on; the run
// ends at the latest at the table's terminating 0.
std::int64_t runLength(const int* entry, int value) {
    const int* const start = entry;
    while (*entry == value) {
        ++entry;
    }
    return entry - start;
}

}  // namespace

extern "C" {

int DoEndian(const int* const* layout, void* buffer, int length) {
    if (layout == nullptr || buffer == nullptr || length == 0 || layout[0] == nullptr) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::int64_t covered = 0;  // 64 bits: large skip counts cannot overflow
    for (const int* const* table = layout; *table != nullptr; ++table) {
        for (const int* entry = *table; *entry != 0;) {
            if (*entry == kSwap16 || *entry == kSwap32) {
                // A run of equal swap entries is swapped in one pass; the
                // fields that fit are swapped even when the run passes the end.
                const std::int64_t width = *entry == kSwap16 ? 2 : 4;
                const std::int64_t run = runLength(entry, *entry);
                // A negative length has room for no field.
                const std::int64_t fitting = std::min(run, std::max<std::int64_t>(0, (length - covered) / width));
                if (width == 2) {
                    swap16Run(bytes + covered, fitting);
                } else {
                    swap32Run(bytes + covered, fitting);
                }
                covered += fitting * width;
                if (fitting < run) {
                    return -1;
                }
                entry += run;
            } else if (*entry > 0) {
                if (covered + *entry > length) {
                    return -1;
                }
                covered += *entry;
                ++entry;
            } else {
                return -1;  // not an entry any layout uses
            }
        }
    }
    return static_cast<int>(covered);
}

unsigned dEndian(unsigned v) {
    return __builtin_bswap32(v);
}

unsigned wEndian(unsigned v) {
    return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
}

CALVORA_BULK_LOOP void endianSwapWords(unsigned short* words, int count) {
    if (words == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        words[i] = static_cast<unsigned short>((words[i] << 8) | (words[i] >> 8));
    }
}

CALVORA_BULK_LOOP void endianSwapDWords(unsigned* words, int count) {
    if (words == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        words[i] = __builtin_bswap32(words[i]);
    }
}
}
#undef CALVORA_BULK_LOOP
