// Parsing a 10 000-line Unix directory listing into file entries, against a hand-written
// split of the same lines into their fields (no validation, no dates).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/import/FileListParser.h"

namespace {

// Compares parseFileList with a plain field splitter on one generated listing, which is built once
// and then shared. Both benchmarks build a fresh entry vector per iteration and afterwards check
// its size against the line count, so a parser that drops lines reports an error instead of a fast
// time.
constexpr int lineCount = 10000;

std::string const& listing() {
    static std::string const text = [] {
        std::string t;
        char const* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int i = 0; i < lineCount; ++i) {
            t += (i % 10 == 0 ? "drwxr-xr-x 2 " : "-rw-r--r-- 1 ");
            t += "camera users " + std::to_string(1000 + i * 37) + " " + months[i % 12] + " " +
                 std::to_string(1 + i % 28) + (i % 3 == 0 ? " 2019 " : " 10:30 ") + "IR_" + std::to_string(i) +
                 ".jpg\r\n";
        }
        return t;
    }();
    return text;
}

struct SplitEntry {
    std::string name;
    long long size = 0;
    bool isFolder = false;
};

// Splits each line at whitespace into its nine fields.
std::vector<SplitEntry> splitByHand(std::string const& text) {
    std::vector<SplitEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t position = start;
        std::string fields[9];
        for (int field = 0; field < 9 && position < end; ++field) {
            while (position < end && (text[position] == ' ' || text[position] == '\r')) ++position;
            std::size_t const fieldStart = position;
            // The last field takes the rest of the line, so a name with spaces stays whole. For
            // the others the search may run into the next line, hence the clamp to end below.
            std::size_t fieldEnd = field == 8 ? end : text.find(' ', position);
            if (fieldEnd == std::string::npos || fieldEnd > end) fieldEnd = end;
            fields[field] = text.substr(fieldStart, fieldEnd - fieldStart);
            position = fieldEnd;
        }
        if (!fields[8].empty() && fields[8].back() == '\r') fields[8].pop_back();
        // Fields 0, 4 and 8 are mode, size and name. On an empty line fields[0][0] is the
        // terminating null, so the entry is no folder and has size 0.
        entries.push_back({fields[8], std::atoll(fields[4].c_str()), fields[0][0] == 'd'});
        // Stepping over the newline ends the loop after a final line break without adding an empty
        // entry.
        start = end + 1;
    }
    return entries;
}

void ours(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) {
        auto entries = quarn::import::parseFileList(listing());
        count = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    if (count != lineCount) state.SkipWithError("lines were not recognised");
}

void anchor(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) {
        auto entries = splitByHand(listing());
        count = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    if (count != lineCount) state.SkipWithError("lines were not split");
}

BENCHMARK(ours)->Name("ParseListing10000Lines/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(anchor)->Name("ParseListing10000Lines/anchor")->Unit(benchmark::kMillisecond);

}  // namespace
