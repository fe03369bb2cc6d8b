// The recalculation of an image on a 640 x 480 frame (a 15 to 40 degC scene with noise): one
// full-frame box with its statistics, ten spots, a difference of two spots and two
// measurement-function alarms that show their thresholds as isotherms.
//
// Recalc/ours: CMeasureRecalc::Recalc(true): the difference asks for a second pass, and the
// alarms are re-applied after it. Recalc/anchor: the same functions' PreCalc and FinalCalc
// called directly in list order for two passes. Target: within 1.1x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureRecalc.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;
constexpr std::uint16_t kStatistics = 0x01FC;

// Both benchmarks work on this one prepared image. The raw pointers lead into parts handed out by
// container, so they are good only while it lives.
struct Scene {
    CSystemImageContainer container{nullptr};
    CSystemImage* image = nullptr;
    CBasicImageData* basic = nullptr;
    CMeasureData* data = nullptr;
    std::vector<CMeasureFunc*> active;  // list order
    unsigned short* pixels = nullptr;

    Scene() {
        container.InitStandalone();
        image = &container.GetCurrentSysimg();
        image->SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
        basic = container.GetBasicImageData(kMain);
        data = container.GetMeasureData(kMain);
        // g refers to the part's own header, which must be filled before the record below starts
        // with a copy of it. The last valid positions are inclusive: 639 and 479.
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
        // The record is the header followed by 640 * 480 * 2 = 614,400 bytes of 16-bit pixels, row
        // after row.
        std::vector<unsigned char> record(sizeof(GEOMETRIC_INFO_T) + kWidth * kHeight * 2);
        std::memcpy(record.data(), &g, sizeof g);
        // A fixed seed gives the same noise in each run, so timings of different runs compare the
        // same picture.
        std::uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The ramp follows the diagonal: 15.0 degC at (0, 0) up to 15 + 25 * 1118 / 1120,
                // about 39.96 degC, at (639, 479).
                const double celsius = 15.0 + 25.0 * (x + y) / (kWidth + kHeight);
                noise = noise * 1103515245u + 12345u;
                // The upper half is used because the low bits of such a generator repeat after a
                // short period. The remainder 0 to 80 less 40 gives -40 to 40, added to the
                // converted value and so in image counts, not degrees.
                const int jitter = static_cast<int>((noise >> 16) % 81) - 40;
                const auto count =
                    static_cast<std::uint16_t>(conv.TempToImg(celsius + CTemperature::kCelsiusOffset) + jitter);
                std::memcpy(record.data() + sizeof g + 2 * (y * kWidth + x), &count, 2);
            }
        }
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        value.Set(reinterpret_cast<const char*>(record.data()), static_cast<unsigned int>(record.size()),
                  VREX::CResourceValue::COPY_TYPE_COPY, 100);
        CPixelData* pixelPart = image->GetPixelData();
        pixelPart->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
        std::uint32_t size = 0;
        // Fetched after the insert, with a step over the header to reach pixel (0, 0). The anchor
        // keeps using this pointer and it is not renewed, so a later insert into the part could
        // leave it stale.
        pixels = reinterpret_cast<unsigned short*>(const_cast<unsigned char*>(pixelPart->GetDataBlock(size)) +
                                                   sizeof(GEOMETRIC_INFO_T));
        pixelPart->UpdateInsertCount();

        data->SetInvalid();
        data->UpdateInsertCount();
        bool on = false;
        CMBox* box = data->GetMBox(1, on);
        box->SetPos(0, 0, kWidth, kHeight);
        box->SetCalcMask(kStatistics);
        box->SetActive(true, nullptr);
        for (unsigned int id = 1; id <= 10; ++id) {
            CMSpot* spot = data->GetMSpot(id, on);
            spot->SetPos(static_cast<int>(id) * 50, static_cast<int>(id) * 40);
            spot->SetActive(true, nullptr);
        }
        CMDiff* difference = data->GetMDiff(1, on);
        // By the ramp formula spot 1 lies at about 17.0 degC and spot 2 at about 19.0, so the two
        // terms are about 2.0 apart before noise.
        difference->SetTerm(0, MFUNC_SPOT, 1, MFR_VALUE);
        difference->SetTerm(1, MFUNC_SPOT, 2, MFR_VALUE);
        difference->SetActive(true, nullptr);

        CAlarmData* alarms = image->GetAlarmData();
        alarms->UpdateInsertCount();
        for (unsigned int id = 1; id <= 2; ++id) {
            CAMeasFunc* alarm = alarms->GetMeasFuncAlarm(id, on);
            alarm->SetIsoIndicatorId(id);
            alarm->SetMeasFunc(id == 1 ? MFUNC_SPOT : MFUNC_DIFF, 1, MFR_VALUE);
            alarm->SetThresholdTemp(id == 1 ? 303.0f : 2.0f);
            alarm->SetFlags(1);
            alarm->SetActive(true);
        }
        // Runs after the SetActive calls, because inactive markers are left out. The cast is
        // unchecked and relies on this list holding measurement functions only.
        for (CMarkerBase* m = data->GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
            if (m->IsActive()) {
                active.push_back(static_cast<CMeasureFunc*>(m));
            }
        }
    }
};

// Built on the first call, which both benchmarks make before their timing loop, so the setup is
// not measured. Later calls return the same object, with the results of earlier runs still in it.
Scene& scene() {
    static Scene s;
    return s;
}

void RecalcOurs(benchmark::State& state) {
    Scene& s = scene();
    CMeasureRecalc recalc(s.image);
    for (auto _ : state) {
        recalc.Recalc(true);
        benchmark::ClobberMemory();
    }
}

void RecalcAnchor(benchmark::State& state) {
    Scene& s = scene();
    CMeasureConv* conv = s.basic->GetMeasureConv();
    CMarkerBaseList* list = s.data->GetMFuncList();
    for (auto _ : state) {
        // The second pass lets the difference work from spot values of the first, wherever it
        // stands in the list. No alarm is called here.
        for (int pass = 0; pass < 2; ++pass) {
            for (CMeasureFunc* f : s.active) {
                f->PreCalc(s.basic, conv, s.pixels, list);
                f->FinalCalc(conv, list);
            }
        }
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(RecalcOurs)->Name("Recalc/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(RecalcAnchor)->Name("Recalc/anchor")->Unit(benchmark::kMicrosecond);
