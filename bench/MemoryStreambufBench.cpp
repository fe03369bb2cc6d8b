// Bulk reading through memory_streambuf against std::istringstream: 16 MiB read in
// 64 KiB blocks with std::istream::read, as the image parsers read pixel records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "core/utilities/MemoryStreambuf.h"

namespace {

// Reads the same pseudo-random bytes through both stream types with one shared loop, so the
// difference in time comes from the stream buffers. The source is built once; each benchmark makes
// its stream and block before timing and rewinds the stream on every pass.
constexpr std::size_t totalBytes = 16u << 20;
constexpr std::size_t blockBytes = 64u << 10;

std::string const& sourceBytes() {
    static std::string const bytes = [] {
        std::string b(totalBytes, '\0');
        std::uint32_t state = 12345;
        for (auto& c : b) {
            // The state wraps at 32 bits, and the top byte is taken because the low bits of such a
            // generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        return b;
    }();
    return bytes;
}

// Reads the stream from its start to its end in blocks; returns the bytes read.
std::size_t readAll(std::istream& in, std::vector<char>& block) {
    // The previous pass ended with eofbit and failbit set, and seekg does nothing on a failed
    // stream, so clear has to come first.
    in.clear();
    in.seekg(0);
    std::size_t total = 0;
    // A short last block sets failbit yet still counts through gcount. Here 256 full blocks are
    // followed by one read of 0 bytes, which ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
        benchmark::DoNotOptimize(block.data());
    }
    return total;
}

void readThroughMemoryStreambuf(benchmark::State& state) {
    auto const& bytes = sourceBytes();
    quarn::filesystem::memory_streambuf buffer(bytes.data(), bytes.size());
    std::istream in(&buffer);
    std::vector<char> block(blockBytes);
    for (auto _ : state) {
        if (readAll(in, block) != totalBytes) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes));
}

void readThroughStringStream(benchmark::State& state) {
    // The string stream copies the source here, outside the timed loop.
    std::istringstream in(sourceBytes());
    std::vector<char> block(blockBytes);
    for (auto _ : state) {
        if (readAll(in, block) != totalBytes) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes));
}

}  // namespace

BENCHMARK(readThroughMemoryStreambuf)->Name("MemoryStreambufRead/ours");
BENCHMARK(readThroughStringStream)->Name("MemoryStreambufRead/anchor");
