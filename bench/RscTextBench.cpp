// ".rsc" resource text of a tree of 10,000 value nodes of mixed types (100 entries of 100 values:
// bool, int32, double, narrow text, wide text and 16 bytes of transparent data in turn):
// - the dump of the tree into memory, against writing the same lines from a flat table with
//   snprintf;
// - the reload of that text into a fresh tree, against parsing the same lines with strtol and
//   strtod into a flat table.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"

namespace {

using VREX::CResource;
using VREX::CResourceTree;
using VREX::CResourceValue;
using VREX::CServerResource;
using VREX::CServerResourceTree;

constexpr int kEntries = 100;
constexpr int kValuesPerEntry = 100;
constexpr unsigned int kBlobBytes = 16;

// One node of the flat table: its path, the kind of its value and the value.
struct Row {
    // Absolute path with a leading dot, such as ".entry3.value7". BuildTree takes the node name
    // from the part after the last dot.
    std::string path;
    int kind = 0;  // 0 entry, 1 bool, 2 int32, 3 double, 4 text, 5 wide text (as its 7-bit form), 6 bytes
    // In rows from MakeRows a bool is derived from this number (true when it divides by 4); in
    // rows from ParseAnchor it is already 1 or 0.
    long number = 0;
    double real = 0.0;
    std::string text;
    std::vector<unsigned char> bytes;
};

// Gives 10,100 rows: each entry row comes directly before its 100 value rows, an order BuildTree
// depends on.
std::vector<Row> MakeRows() {
    std::vector<Row> rows;
    for (int i = 0; i < kEntries; ++i) {
        const std::string entry = ".entry" + std::to_string(i);
        rows.push_back({entry, 0, 0, 0.0, {}, {}});
        for (int j = 0; j < kValuesPerEntry; ++j) {
            Row row;
            row.path = entry + ".value" + std::to_string(j);
            // j = 0 gives a bool, j = 5 the bytes, and j = 6 starts again with a bool. As 100 is
            // 16 * 6 + 4, the first four kinds occur 17 times per entry and the last two 16 times.
            row.kind = 1 + j % 6;
            // The int32 rows have j = 1, 7, 13 and so on, which are odd, so their numbers are
            // negative: i = 2, j = 7 gives -2007. The bool rows have even j and alternate: j = 0
            // is true, 6 false, 12 true.
            row.number = j % 2 == 0 ? i * 1000 + j : -(i * 1000 + j);
            // Multiples of 0.25 no greater than 124 have an exact binary form and print in full
            // with "%.8g": i = 2, j = 8 gives 8.75.
            row.real = 0.25 * (i + 1) + j;
            row.text = "setting " + std::to_string(i) + "/" + std::to_string(j);
            row.bytes.resize(kBlobBytes);
            for (unsigned int k = 0; k < kBlobBytes; ++k) {
                row.bytes[k] = static_cast<unsigned char>(i + j + k);
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// Expects a value row: kind 0 would fall into the default branch and be treated as bytes, so
// BuildTree handles entries before it calls this.
CResourceValue ValueOf(const Row& row) {
    switch (row.kind) {
    case 1: return CResourceValue(row.number % 4 == 0);
    case 2: return CResourceValue(static_cast<int>(row.number));
    case 3: return CResourceValue(row.real);
    case 4: return CResourceValue(row.text.c_str());
    // The text is plain ASCII, so widening it char by char is enough. The temporary string lives
    // until the return expression is complete, which keeps c_str() valid during the constructor
    // call.
    case 5: return CResourceValue((L"gr\u00fcn " + std::wstring(row.text.begin(), row.text.end())).c_str());
    default:
        return CResourceValue(reinterpret_cast<char*>(const_cast<unsigned char*>(row.bytes.data())), kBlobBytes,
                              CResourceValue::COPY_TYPE_COPY, CResourceValue::VALUE_HINT_NONE, 0);
    }
}

// Walks the rows once and keeps the current entry open while its values are added. The rows must
// start with an entry, because a value goes to the last entry seen and the final Close needs one
// too.
void BuildTree(CServerResourceTree& tree, const std::vector<Row>& rows) {
    CResource* root = tree.OpenRoot();
    CServerResource* entry = nullptr;
    for (const Row& row : rows) {
        const std::string name = row.path.substr(row.path.rfind('.') + 1);
        if (row.kind == 0) {
            // The previous entry is closed only when the next one begins; the last one is closed
            // after the loop.
            if (entry != nullptr) {
                entry->Close();
            }
            entry = new CServerResource(name.c_str(), CResource::RES_TYPE_ENTRY, CResource::RES_ATTR_ADD_DEFAULTS);
            static_cast<CServerResource*>(root)->AddChild(entry, nullptr);
            entry->Open();
        } else {
            entry->AddChild(new CServerResource(name.c_str(), ValueOf(row), CResource::RES_ATTR_ADD_DEFAULTS), nullptr);
        }
    }
    entry->Close();
    root->Close();
}

std::vector<char> DumpOurs(CServerResourceTree& tree) {
    std::vector<char> out;
    CResource* root = tree.OpenRoot();
    tree.DumpMemory(root, out, nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr, CResourceTree::PERSISTENCE_ALL,
                    CResourceTree::DEFAULT_WRITE, nullptr, CResourceTree::GID_FILTER_NONE, 0);
    root->Close();
    return out;
}

// The anchor's writer: the same lines from the flat table.
std::string DumpAnchor(const std::vector<Row>& rows) {
    std::string out;
    // The longest line, a path of at most 16 characters with its 32 hex digits, fits easily. That
    // matters because snprintf returns the length it needed, not the length it wrote, and append
    // trusts that number.
    char line[512];
    for (const Row& row : rows) {
        int length = 0;
        switch (row.kind) {
        case 0: length = std::snprintf(line, sizeof line, "%s entry\r\n", row.path.c_str()); break;
        case 1:
            length = std::snprintf(line, sizeof line, "%s bool %s\r\n", row.path.c_str(),
                                   row.number % 4 == 0 ? "true" : "false");
            break;
        case 2: length = std::snprintf(line, sizeof line, "%s int32 %d\r\n", row.path.c_str(), static_cast<int>(row.number)); break;
        case 3: length = std::snprintf(line, sizeof line, "%s double %.8g\r\n", row.path.c_str(), row.real); break;
        case 4: length = std::snprintf(line, sizeof line, "%s text \"%s\"\r\n", row.path.c_str(), row.text.c_str()); break;
        case 5:
            // The wide character is written as a backslash and four hex digits, so the line itself
            // stays 7-bit.
            length = std::snprintf(line, sizeof line, "%s unicode \"gr\\00fcn %s\"\r\n", row.path.c_str(), row.text.c_str());
            break;
        default: {
            // This kind takes two lines: the byte count, then the bytes in hex behind "# TR ".
            // Both are gathered in one buffer, with length as the write position.
            length = std::snprintf(line, sizeof line, "%s transp %u\r\n# TR ", row.path.c_str(), kBlobBytes);
            for (unsigned char byte : row.bytes) {
                length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "%02x", byte);
            }
            length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "\r\n");
            break;
        }
        }
        out.append(line, static_cast<std::size_t>(length));
    }
    return out;
}

// The anchor's reader: the lines back into a flat table, numbers with strtol and strtod.
void ParseAnchor(const std::string& text, std::vector<Row>& rows) {
    const char* c = text.c_str();
    // Points at the last row while its hex line is awaited. The writer puts that line directly
    // after the "transp" line, so the pointer is used before another push_back can move the rows.
    Row* pendingBytes = nullptr;
    while (*c != '\0') {
        const char* end = std::strchr(c, '\n');
        // Leaves out the '\n' but still counts the '\r' before it. A last line without '\n' runs
        // to the end of the text.
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - c) : std::strlen(c);
        const char* next = end != nullptr ? end + 1 : c + length;
        if (c[0] == '#') {
            if (pendingBytes != nullptr && length > 5) {
                // Starts behind the five characters "# TR " and stops at the '\r', which is no hex
                // digit. The check on h + 1 keeps both digits of a pair inside the line.
                for (const char* h = c + 5; h + 1 < c + length && std::isxdigit(static_cast<unsigned char>(*h)) != 0; h += 2) {
                    // The terminator limits strtol to two digits: "0f" gives 15 and does not run
                    // on into the next byte.
                    const char pair[3] = {h[0], h[1], '\0'};
                    pendingBytes->bytes.push_back(static_cast<unsigned char>(std::strtol(pair, nullptr, 16)));
                }
                pendingBytes = nullptr;
            }
            c = next;
            continue;
        }
        const char* space = static_cast<const char*>(std::memchr(c, ' ', length));
        if (space == nullptr) {
            c = next;
            continue;
        }
        Row row;
        row.path.assign(c, static_cast<std::size_t>(space - c));
        const char* type = space + 1;
        const char* value = std::strchr(type, ' ');
        // strchr knows nothing of line ends. An entry line has no second space, so the search may
        // hit one in a later line; the bound then sets value to the end of this line.
        value = value != nullptr && value < c + length ? value + 1 : c + length;
        if (std::strncmp(type, "entry", 5) == 0) {
            row.kind = 0;
        } else if (std::strncmp(type, "bool", 4) == 0) {
            row.kind = 1;
            row.number = std::strncmp(value, "true", 4) == 0;
        } else if (std::strncmp(type, "int32", 5) == 0) {
            row.kind = 2;
            row.number = std::strtol(value, nullptr, 10);
        } else if (std::strncmp(type, "double", 6) == 0) {
            row.kind = 3;
            row.real = std::strtod(value, nullptr);
        } else if (std::strncmp(type, "text", 4) == 0 || std::strncmp(type, "unicode", 7) == 0) {
            row.kind = type[0] == 't' ? 4 : 5;
            // Skips the opening quote and takes the text up to the next one. Escapes are not
            // decoded, so a wide text keeps its "\00fc" as five characters.
            const char* close = std::strchr(value + 1, '"');
            row.text.assign(value + 1, close != nullptr ? static_cast<std::size_t>(close - value - 1) : 0);
        } else if (std::strncmp(type, "transp", 6) == 0) {
            row.kind = 6;
            // Only the capacity is set here; the bytes are added when the hex line is read.
            row.bytes.reserve(static_cast<std::size_t>(std::strtol(value, nullptr, 10)));
        }
        rows.push_back(std::move(row));
        // Uses the stored row, since the local one has been moved from and ends with this pass of
        // the loop.
        if (rows.back().kind == 6) {
            pendingBytes = &rows.back();
        }
        c = next;
    }
}

void RscDumpOurs(benchmark::State& state) {
    CServerResourceTree tree(nullptr);
    BuildTree(tree, MakeRows());
    for (auto _ : state) {
        std::vector<char> out = DumpOurs(tree);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(RscDumpOurs)->Name("RscDump/ours")->Unit(benchmark::kMillisecond);

void RscDumpAnchor(benchmark::State& state) {
    const std::vector<Row> rows = MakeRows();
    for (auto _ : state) {
        std::string out = DumpAnchor(rows);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(RscDumpAnchor)->Name("RscDump/anchor")->Unit(benchmark::kMillisecond);

void RscReloadOurs(benchmark::State& state) {
    CServerResourceTree source(nullptr);
    BuildTree(source, MakeRows());
    const std::vector<char> text = DumpOurs(source);
    for (auto _ : state) {
        auto tree = std::make_unique<CServerResourceTree>(nullptr);
        CResource* root = tree->OpenRoot();
        // The last character of the dump is left out of the length, so the dump must not be empty:
        // size() - 1 would wrap around.
        tree->ReloadMemory(root, text.data(), static_cast<unsigned int>(text.size() - 1), 0,
                           CResourceTree::HASH_TYPE_NONE, nullptr, CResourceTree::INFO_TYPE_SILENT, nullptr);
        root->Close();
        state.PauseTiming();
        // The tree is held by pointer so that its destruction can fall into the paused part;
        // building it and opening its root are timed.
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(RscReloadOurs)->Name("RscReload/ours")->Unit(benchmark::kMillisecond);

void RscReloadAnchor(benchmark::State& state) {
    const std::string text = DumpAnchor(MakeRows());
    for (auto _ : state) {
        std::vector<Row> rows;
        ParseAnchor(text, rows);
        benchmark::DoNotOptimize(rows.data());
        state.PauseTiming();
        // Destroys the rows with their strings and byte vectors outside the timing.
        rows.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(RscReloadAnchor)->Name("RscReload/anchor")->Unit(benchmark::kMillisecond);

}  // namespace
