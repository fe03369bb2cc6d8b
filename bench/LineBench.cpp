// Line functions on a 640 x 480 frame (a 15 to 40 degC ramp with noise of +-40 counts, the
// default calibration of a basic image data part).
//
// LinePreCalc: one line's PreCalc over 640 pixels (the walk, the profile and the evaluation
// of its statistics) against cv::LineIterator gathering the same pixels; target 1.5x.
// PolylinePreCalc: the same for a chain of 20 segments (21 points across the frame).
// Records (no anchor; sizes printed): writing and reading the measurement function record of
// 14 spots, 14 boxes (one with a free-form mask), 14 lines and 14 polylines, and the result
// record of the same functions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

// Times PreCalc of a line and a polyline, and the writing and reading of the measurement function
// and result records. The benchmarks share one Scene, built on first use: a standalone image
// container, a frame of raw counts made with the container's own converter, and a zigzag of
// points. PreCalc gets the counts as a pointer and the anchors view the same buffer as a cv::Mat,
// so both read the same memory. Functions activated or moved by one benchmark stay so for the
// next, so each benchmark sets up what it needs before its loop.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;

// The basic and data pointers are borrowed from container and must not be deleted here or used
// after the Scene is gone.
struct Scene {
    CSystemImageContainer container{nullptr};
    CBasicImageData* basic = nullptr;
    CMeasureData* data = nullptr;
    std::vector<std::uint16_t> counts;
    std::vector<MF_POLYPT_FUNC_DEF_DATA_T> chain;

    Scene() {
        container.InitStandalone();
        basic = container.GetBasicImageData(kMain);
        data = container.GetMeasureData(kMain);
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.pixelSize = 2;
        g.imageWidth = kWidth;
        g.imageHeight = kHeight;
        // The last valid coordinates are inclusive, 639 and 479, as are the corners given to the
        // frame rectangle below.
        g.lastValidX = kWidth - 1;
        g.lastValidY = kHeight - 1;
        basic->GetObjectParameters()->objectDistance = 10.0f;
        basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                               CSystemImagePart::LOCK_NOTIFY_NONE);
        VREX::CVrexRect frame;
        frame.Set(0, 0, kWidth - 1, kHeight - 1);
        data->SetFramebufRect(frame);
        const CMeasureConv& conv = *basic->GetMeasureConv();
        counts.resize(kWidth * kHeight);
        // The fixed seed and the wrapping 32-bit arithmetic give the same noise in every run, so
        // timings of different runs cover the same pixels.
        std::uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The ramp runs along the diagonal: 15 degC at (0, 0) and 15 + 25 * 1118 / 1120,
                // about 39.96 degC, at (639, 479).
                const double celsius = 15.0 + 25.0 * (x + y) / (kWidth + kHeight);
                noise = noise * 1103515245u + 12345u;
                // The remainder is 0 to 80, so the jitter is -40 to 40 counts.
                const int jitter = static_cast<int>((noise >> 16) % 81) - 40;
                // The cast keeps only the low 16 bits, so the converted count plus jitter has to
                // stay within 0 to 65535 or the pixel wraps.
                counts[y * kWidth + x] =
                    static_cast<std::uint16_t>(conv.TempToImg(celsius + CTemperature::kCelsiusOffset) + jitter);
            }
        }
        // x goes from 0 to 620 in steps of 31 while y jumps between 20 and 460, so each segment is
        // steep and spans 441 rows.
        for (int k = 0; k <= 20; ++k) {
            chain.push_back({static_cast<std::int16_t>(k * 31), static_cast<std::int16_t>(k % 2 == 0 ? 20 : 460)});
        }
    }
    // The Mat is only a header over counts and copies nothing, so counts must not be resized while
    // one is in use.
    cv::Mat Plane() { return cv::Mat(kHeight, kWidth, CV_16UC1, counts.data()); }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

CMLine& Line(Scene& s) {
    bool active = false;
    CMLine* line = s.data->GetMLine(1, active);
    line->SetActive(true);
    line->SetPos(0, 100, 639, 300, 0);  // 640 pixels
    return *line;
}

void LinePreCalc_ours(benchmark::State& state) {
    Scene& s = TheScene();
    CMLine& line = Line(s);
    for (auto _ : state) {
        line.PreCalc(s.basic, s.basic->GetMeasureConv(), s.counts.data(), s.data->GetMFuncList());
        benchmark::DoNotOptimize(line.GetSignalArray().data());
    }
}

// Gathering the same pixels into a profile, with their sum (the least a statistic needs).
std::uint64_t Gather(cv::Mat& plane, cv::Point a, cv::Point b, std::vector<std::uint16_t>& out, std::size_t& n) {
    cv::LineIterator it(plane, a, b, 8);
    std::uint64_t sum = 0;
    for (int i = 0; i < it.count; ++i, ++it) {
        // The iterator yields a byte pointer whatever the element type, so the cast is right only
        // for a CV_16UC1 plane.
        const std::uint16_t v = *reinterpret_cast<const std::uint16_t*>(*it);
        // Nothing checks the bound: the caller sizes out for all pixels. As n belongs to the
        // caller, successive calls append to one profile.
        out[n++] = v;
        sum += v;
    }
    return sum;
}

void LinePreCalc_anchor(benchmark::State& state) {
    Scene& s = TheScene();
    cv::Mat plane = s.Plane();
    std::vector<std::uint16_t> profile(kWidth + 1);
    for (auto _ : state) {
        // Starting again at 0 makes each iteration overwrite the profile instead of running past
        // its end.
        std::size_t n = 0;
        benchmark::DoNotOptimize(Gather(plane, {0, 100}, {639, 300}, profile, n));
        benchmark::DoNotOptimize(profile.data());
    }
}

void PolylinePreCalc_ours(benchmark::State& state) {
    Scene& s = TheScene();
    bool active = false;
    CMPolyLine* poly = s.data->GetMPolyLine(1, active);
    poly->SetActive(true);
    poly->SetPointsData(s.chain.data(), s.chain.size());
    for (auto _ : state) {
        poly->PreCalc(s.basic, s.basic->GetMeasureConv(), s.counts.data(), s.data->GetMFuncList());
        benchmark::DoNotOptimize(poly->GetSignalArray().data());
    }
}

void PolylinePreCalc_anchor(benchmark::State& state) {
    Scene& s = TheScene();
    cv::Mat plane = s.Plane();
    // 21 * 480 = 10080 elements hold the 20 segments of 441 pixels, 8820 in all; a point shared by
    // two segments is gathered twice.
    std::vector<std::uint16_t> profile(s.chain.size() * kHeight);
    for (auto _ : state) {
        std::size_t n = 0;
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k + 1 < s.chain.size(); ++k) {
            sum += Gather(plane, {s.chain[k].x, s.chain[k].y}, {s.chain[k + 1].x, s.chain[k + 1].y}, profile, n);
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(profile.data());
    }
}

// Activates 4 types of 14 functions, 56 in all, and calculates them before a record is taken. It
// sets no positions, so functions keep the geometry they had. It may run repeatedly, since the
// library can call a benchmark function more than once.
void ActivateAll(Scene& s) {
    bool active = false;
    for (unsigned int id = 1; id <= 14; ++id) {
        for (MFUNC_TYPE_T t : {MFUNC_SPOT, MFUNC_BOX, MFUNC_LINE, MFUNC_POLYLINE}) {
            s.data->GetMFunc(t, id, active)->SetActive(true);
        }
    }
    CMBox* box = s.data->GetMBox(1, active);
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    box->GetPos(x, y, w, h);
    // One bit per pixel, rounded up to whole bytes: 100 pixels need (100 + 7) / 8 = 13 bytes. The
    // pattern sets four bits in each byte.
    std::vector<unsigned char> mask((w * h + 7) / 8, 0x5A);
    box->SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size()));
    // The downcast needs each marker in this list to be a CMeasureFunc.
    for (CMarkerBase* m = s.data->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        auto* f = static_cast<CMeasureFunc*>(m);
        if (f->IsActive()) {
            // PreCalc comes first because it is the step that gets the pixels; FinalCalc gets only
            // the converter and the list.
            f->PreCalc(s.basic, s.basic->GetMeasureConv(), s.counts.data(), s.data->GetMFuncList());
            f->FinalCalc(s.basic->GetMeasureConv(), s.data->GetMFuncList());
        }
    }
}

void RecordWrite(benchmark::State& state, CSystemImagePart& part) {
    unsigned int size = 0;
    for (auto _ : state) {
        // A new value in each iteration keeps its construction and destruction in the measured
        // time.
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        part.ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE);
        size = value.GetSize();
    }
    state.counters["bytes"] = size;
}

// Extracts the part's record once, untimed, then inserts it back into the same part in each
// iteration.
void RecordRead(benchmark::State& state, CSystemImagePart& part) {
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    part.ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE);
    char* bytes = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value.GetTransparent(&bytes, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    // The copy requested above belongs to this function, and the pointer frees it after the loop.
    const std::unique_ptr<char[]> owned(bytes);
    for (auto _ : state) {
        // The block refers to bytes without copying them, so owned must outlive it. The revision
        // goes along with the data it was read with.
        VREX::CResourceValue block(bytes, length, VREX::CResourceValue::COPY_TYPE_REFERENCE,
                                   VREX::CResourceValue::VALUE_HINT_NONE, revision);
        part.InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE);
    }
    state.counters["bytes"] = length;
}

void RecordsFunctionsWrite(benchmark::State& state) {
    Scene& s = TheScene();
    ActivateAll(s);
    RecordWrite(state, *s.data);
}

void RecordsFunctionsRead(benchmark::State& state) {
    Scene& s = TheScene();
    ActivateAll(s);
    RecordRead(state, *s.data);
}

void RecordsResultsWrite(benchmark::State& state) {
    Scene& s = TheScene();
    ActivateAll(s);
    RecordWrite(state, *s.container.GetSystemImage(kMain).GetMeasureResult());
}

void RecordsResultsRead(benchmark::State& state) {
    Scene& s = TheScene();
    ActivateAll(s);
    RecordRead(state, *s.container.GetSystemImage(kMain).GetMeasureResult());
}

}  // namespace

// Benchmarks run in registration order by default, so the line and polyline timings come before
// ActivateAll switches on the other functions in the shared scene.
BENCHMARK(LinePreCalc_ours)->Name("LinePreCalc/ours");
BENCHMARK(LinePreCalc_anchor)->Name("LinePreCalc/anchor");
BENCHMARK(PolylinePreCalc_ours)->Name("PolylinePreCalc/ours");
BENCHMARK(PolylinePreCalc_anchor)->Name("PolylinePreCalc/anchor");
BENCHMARK(RecordsFunctionsWrite)->Name("Records/functionRecordWrite");
BENCHMARK(RecordsFunctionsRead)->Name("Records/functionRecordRead");
BENCHMARK(RecordsResultsWrite)->Name("Records/resultRecordWrite");
BENCHMARK(RecordsResultsRead)->Name("Records/resultRecordRead");
