// Writes the seed corpus of every fuzz target from the tests' sample generators, one file per
// sample: SeedCorpus <corpus folder> (the repository keeps its output in fuzz/corpus).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/CameraFrameFuzzInput.h"
#include "fuzz/QueueServerFuzzSession.h"
#include "tests/core/fff/CameraFrameSamples.h"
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

// Each converter's frame layout around one usable camera image, and a compressed frame of each
// kind of JPEG-LS stream the decoder accepts.
std::vector<std::vector<std::uint8_t>> cameraFrameSamples() {
    using fuzzing::CameraConverter;
    using fuzzing::encodeCameraFrameInput;
    constexpr int w = 8, h = 6;
    const ffftest::Bytes pixels = ffftest::samplePixels(w, h);
    const ffftest::Bytes camera = ffftest::cameraImage({{0x20, 128, 2476}, {0x2B, 2604, 24}}, 2476 + 24);
    const ffftest::Bytes stream = ffftest::encodeJpegLs(pixels, w, h, 16);
    ffftest::Bytes samples12 = pixels;
    for (std::size_t i = 1; i < samples12.size(); i += 2) samples12[i] &= 0x0F;
    return {encodeCameraFrameInput(CameraConverter::fcam, w, h, ffftest::fcamFrame(pixels, camera)),
            encodeCameraFrameInput(CameraConverter::uncompressed, w, h, ffftest::uncompressedFrame(pixels, camera)),
            encodeCameraFrameInput(CameraConverter::keepCompressed, w, h, ffftest::compressedFrame(stream, camera)),
            encodeCameraFrameInput(CameraConverter::decompress, w, h, ffftest::compressedFrame(stream, camera)),
            encodeCameraFrameInput(CameraConverter::decompress, w, h,
                                   ffftest::compressedFrame(ffftest::encodeJpegLs(samples12, w, h, 12), camera))};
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
    writeSamples(root / "CameraFrameFuzz", cameraFrameSamples());
    const std::string text = ffftest::sampleCalibrationText();
    writeSamples(root / "CalibrationTextFuzz", std::vector<std::string>{text});
    return 0;
}
