// Writes the seed corpus of every fuzz target from the tests' sample generators, one file per
// sample: SeedCorpus <corpus folder> (the repository keeps its output in fuzz/corpus).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/QueueServerFuzzSession.h"
#include "tests/core/utilities/MioSamples.h"
#include "tests/legacy/platform/FMQRequestSamples.h"
#include "tests/legacy/resourcetree/WireSamples.h"

namespace {

template <typename Samples>
void writeSamples(const std::filesystem::path& folder, const Samples& samples) {
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const auto& sample : samples) {
        char name[32];
        std::snprintf(name, sizeof name, "sample-%02d", n++);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
    }
    std::printf("%s: %d samples\n", folder.string().c_str(), n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    writeSamples(root / "ResourceFrameFuzz", VREX::wiretest::ValidWireSamples());
    writeSamples(root / "MioFuzz", quarn::testing::validMioSamples());
    {
        fuzzing::QueueServerFuzzSession session;
        writeSamples(root / "QueueServerFuzz", fmqtest::clientSessionSamples(session.id(), session.key()));
    }
    return 0;
}
