// Measurement functions on a 640 x 480 frame: a 15 to 40 degC scene with noise of +-40 counts
// and a 90 degC hot spot, the default calibration of a basic image data part.
//
// MeasureFrame: 14 spots and 6 boxes of 213 x 160 with PreCalc and FinalCalc in list order,
// as a recalculation runs them, without the box walks (the boxes' PreCalc is measured by
// BoxWalk): the spots' sampling and conversion and the boxes' conversions of their extremes,
// average, deviation and median. The target is below 50 us per frame. Anchor: the converter's
// per-pixel temperature of the same 14 + 6 x 3 raw values, the conversions that cannot be
// avoided.
// MeasureFrameWithWalks: the same loop with the box walks, for reference (anchor as above).
// BoxWalk: one box walk and evaluation over 213 x 160 (statistics only) against
// cv::meanStdDev and cv::minMaxLoc over the same rectangle on one thread; target 1.5x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;
// The statistics of a box: extremes with positions, average, deviation, median.
constexpr std::uint16_t kStatistics = 0x01FC;

struct Scene {
    CSystemImageContainer container{nullptr};
    CBasicImageData* basic = nullptr;
    CMeasureData* data = nullptr;
    std::vector<std::uint16_t> counts;
    std::vector<CMeasureFunc*> functions;  // 14 spots, then 6 boxes
    std::vector<CMBox*> boxes;

    Scene() {
        container.InitStandalone();
        basic = container.GetBasicImageData(kMain);
        data = container.GetMeasureData(kMain);
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.pixelSize = 2;
        g.imageWidth = kWidth;
        g.imageHeight = kHeight;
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
        std::uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                double celsius = 15.0 + 25.0 * (x + y) / (kWidth + kHeight);
                const double dx = x - 400.0;
                const double dy = y - 200.0;
                if (dx * dx + dy * dy < 30.0 * 30.0) {
                    celsius = 90.0;
                }
                noise = noise * 1103515245u + 12345u;
                const int jitter = static_cast<int>((noise >> 16) % 81) - 40;
                counts[y * kWidth + x] =
                    static_cast<std::uint16_t>(conv.TempToImg(celsius + CTemperature::kCelsiusOffset) + jitter);
            }
        }
        bool active = false;
        for (unsigned int id = 1; id <= 14; ++id) {
            CMSpot* spot = data->GetMSpot(id, active);
            spot->SetPos(static_cast<int>(id) * 40, static_cast<int>(id) * 30);
            spot->SetActive(true);
            functions.push_back(spot);
        }
        for (unsigned int id = 1; id <= 6; ++id) {
            CMBox* box = data->GetMBox(id, active);
            box->SetPos(static_cast<int>(id - 1) * 80, static_cast<int>(id - 1) * 60, 213, 160);
            box->SetCalcMask(kStatistics);
            box->SetActive(true);
            box->PreCalc(basic, basic->GetMeasureConv(), counts.data(), data->GetMFuncList());
            functions.push_back(box);
            boxes.push_back(box);
        }
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void FrameOurs(benchmark::State& state) {
    Scene& s = scene();
    CMeasureConv* conv = s.basic->GetMeasureConv();
    CMarkerBaseList* list = s.data->GetMFuncList();
    for (auto _ : state) {
        for (CMeasureFunc* f : s.functions) {
            if (f->FuncType() == MFUNC_SPOT) {
                f->PreCalc(s.basic, conv, s.counts.data(), list);
            }
            f->FinalCalc(conv, list);
        }
        benchmark::ClobberMemory();
    }
}

void FrameWithWalks(benchmark::State& state) {
    Scene& s = scene();
    CMeasureConv* conv = s.basic->GetMeasureConv();
    CMarkerBaseList* list = s.data->GetMFuncList();
    for (auto _ : state) {
        for (CMeasureFunc* f : s.functions) {
            f->PreCalc(s.basic, conv, s.counts.data(), list);
            f->FinalCalc(conv, list);
        }
        benchmark::ClobberMemory();
    }
}

// The conversions a frame needs at least: each spot's pixel, each box's extremes and median.
void FrameAnchor(benchmark::State& state) {
    Scene& s = scene();
    const CMeasureConv& conv = *s.basic->GetMeasureConv();
    std::vector<std::uint16_t> raws;
    for (unsigned int id = 1; id <= 14; ++id) {
        raws.push_back(s.counts[id * 30 * kWidth + id * 40]);
    }
    for (CMBox* box : s.boxes) {
        raws.push_back(box->GetMinRaw());
        raws.push_back(box->GetMaxRaw());
        raws.push_back(box->GetMedianRaw());
    }
    std::vector<double> kelvin(raws.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < raws.size(); ++i) {
            int clip = 0;
            kelvin[i] = conv.ImgToDblTemp(raws[i], &clip);
        }
        benchmark::DoNotOptimize(kelvin.data());
        benchmark::ClobberMemory();
    }
}

void BoxWalkOurs(benchmark::State& state) {
    Scene& s = scene();
    CMBox& box = *s.boxes[2];
    CMeasureConv* conv = s.basic->GetMeasureConv();
    CMarkerBaseList* list = s.data->GetMFuncList();
    for (auto _ : state) {
        box.PreCalc(s.basic, conv, s.counts.data(), list);
        box.FinalCalc(conv, list);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 213 * 160);
}

void BoxWalkAnchor(benchmark::State& state) {
    Scene& s = scene();
    cv::setNumThreads(1);
    const VREX::CVrexRect& r = s.boxes[2]->GetRect();
    const cv::Mat plane(kHeight, kWidth, CV_16UC1, s.counts.data());
    const cv::Mat roi = plane(cv::Rect(r.left, r.top, r.Width(), r.Height()));
    for (auto _ : state) {
        cv::Scalar mean;
        cv::Scalar deviation;
        cv::meanStdDev(roi, mean, deviation);
        double low = 0.0;
        double high = 0.0;
        cv::Point lowAt;
        cv::Point highAt;
        cv::minMaxLoc(roi, &low, &high, &lowAt, &highAt);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(deviation);
        benchmark::DoNotOptimize(low);
        benchmark::DoNotOptimize(high);
    }
    state.SetItemsProcessed(state.iterations() * 213 * 160);
}

}  // namespace

BENCHMARK(FrameOurs)->Name("MeasureFrame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameAnchor)->Name("MeasureFrame/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameWithWalks)->Name("MeasureFrameWithWalks/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameAnchor)->Name("MeasureFrameWithWalks/anchor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BoxWalkOurs)->Name("BoxWalk/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BoxWalkAnchor)->Name("BoxWalk/anchor")->Unit(benchmark::kMicrosecond);
