// Open -> save of one radiometric image through the system image: RecallBuffer of a list of
// records (basic data, a 640 x 480 16-bit infrared record, a 640 x 480 YCbCr visual record
// and small records), then extraction into a fresh list as the store road does it (the fusion
// part made visible, mask 2, then mask 1). The anchor copies the same bytes twice with memcpy,
// the least any open -> save must do (into the image, out of it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

struct Record {
    FFF_TAG_MAIN_T tag;
    std::vector<unsigned char> bytes;
};

const std::vector<Record>& records() {
    static const std::vector<Record> all = [] {
        const struct {
            FFF_TAG_MAIN_T tag;
            std::size_t size;
        } layout[] = {
            {FFF_TAG_BASIC_DATA, 2476},          {FFF_TAG_PIXELS, 32 + 640 * 480 * 2},
            {FFF_TAG_VISUAL_PIXELS, 32 + 640 * 480 * 3}, {FFF_TAG_COLOR_PAL, 112 + 224 * 3},
            {FFF_TAG_FUSION, 96},                {FFF_TAG_GPS, 184},
            {FFF_TAG_TEXT_COMMENT, 120},         {FFF_TAG_MEASURE, 400},
            {static_cast<FFF_TAG_MAIN_T>(0x40), 24},
        };
        std::vector<Record> out;
        unsigned int seed = 7;
        for (const auto& entry : layout) {
            Record record{entry.tag, std::vector<unsigned char>(entry.size)};
            for (auto& b : record.bytes) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<unsigned char>(seed >> 16);
            }
            // The pixel records carry the geometric header their size needs.
            if (entry.tag == FFF_TAG_PIXELS || entry.tag == FFF_TAG_VISUAL_PIXELS) {
                const std::uint16_t geometry[] = {
                    static_cast<std::uint16_t>(entry.tag == FFF_TAG_PIXELS ? 2 : 3), 640, 480};
                std::memcpy(record.bytes.data(), geometry, sizeof geometry);
            }
            out.push_back(std::move(record));
        }
        return out;
    }();
    return all;
}

std::size_t totalBytes() {
    std::size_t total = 0;
    for (const Record& record : records()) {
        total += record.bytes.size();
    }
    return total;
}

void ours(benchmark::State& state) {
    VREX::CImageBuffer source(0);
    for (const Record& record : records()) {
        source.AddPart(record.tag, 1, record.bytes.data(), static_cast<unsigned int>(record.bytes.size()), 100,
                       VREX::CResourceValue::COPY_TYPE_REFERENCE, nullptr, VREX::CImageBuffer::WRITE_HINT_NONE);
    }
    CSystemImageContainer container(nullptr);
    container.InitStandalone();
    CSystemImage& image = container.GetCurrentSysimg();
    unsigned int written = 0;
    for (auto _ : state) {
        container.RecallBuffer(source, CSystemImage::SYSIMG_TYPE_MAIN, false);
        VREX::CImageBuffer saved(0);
        std::uint32_t previous = 0;
        image.SetVisibility(CSystemImage::SYSIMG_FUSION, CSystemImage::EXTRACT_IR, previous);
        image.ExtractToBuffer(saved, CSystemImage::EXTRACT_VISUAL, CSystemImage::EXTRACT_STATE_STORE);
        image.ExtractToBuffer(saved, CSystemImage::EXTRACT_IR, CSystemImage::EXTRACT_STATE_STORE);
        image.SetVisibility(CSystemImage::SYSIMG_FUSION, previous, previous);
        written = saved.GetPartsSize();
        benchmark::DoNotOptimize(written);
    }
    if (written != totalBytes()) {
        state.SkipWithError("the saved list does not hold every record");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(totalBytes()));
}

void anchor(benchmark::State& state) {
    std::vector<std::vector<unsigned char>> inImage;
    std::vector<std::vector<unsigned char>> saved;
    for (const Record& record : records()) {
        inImage.emplace_back(record.bytes.size());
        saved.emplace_back(record.bytes.size());
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < records().size(); ++i) {
            std::memcpy(inImage[i].data(), records()[i].bytes.data(), records()[i].bytes.size());
            std::memcpy(saved[i].data(), inImage[i].data(), inImage[i].size());
        }
        benchmark::DoNotOptimize(saved.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(totalBytes()));
}

}  // namespace

BENCHMARK(ours)->Name("SystemImageRoundTrip/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(anchor)->Name("SystemImageRoundTrip/anchor")->Unit(benchmark::kMicrosecond);
