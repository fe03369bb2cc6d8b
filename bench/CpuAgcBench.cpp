// The CPU gain control on 640 x 480 u16c1 frames against OpenCV: its 4096-bin histogram
// against cv::calcHist, the colouring of an image through its table against cv::LUT with a
// three-channel table on an 8-bit image, a whole equalising frame against cv::equalizeHist and a
// whole linear frame with its coloured image against cv::normalize followed by cv::LUT. The
// table fill ("FillLut") is timed against a plain palette gather of the same 65,536 entries.
// "ScaleOutputs" times an equalising frame with the scale image and the scale parameters caught
// against the same frame without them: what the scale outputs add to a new frame.
// Pairs run on one thread; "<Group>AllCores" pairs on all cores.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdint>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUAgcFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "tests/core/filterchain/cpu/colour/AgcFilterAccess.h"

namespace {

namespace fc = quarn::filterChain;

void setAgcBenchThreads(benchmark::State const& state) {
    // The thread count is global to OpenCV and outlasts a benchmark, so each benchmark sets it
    // first; otherwise it would run with whatever the previous one left. An argument of 1 means
    // one thread, and the registrations use 0 for all cores.
    cv::setNumThreads(state.range(0) == 1 ? 1 : cv::getNumberOfCPUs());
}

// The fixed seed makes repeated calls return the same picture, so our side and the anchor work on
// equal data. Four standard deviations around the mean span 14000 to 46000, so clipping at the
// ends of the 16-bit range is very rare.
cv::Mat agcBenchSignals() {
    cv::Mat m(480, 640, CV_16UC1);
    cv::RNG(7).fill(m, cv::RNG::NORMAL, 30000.0, 4000.0);
    return m;
}

// An 8-bit picture of the same bell shape, for the OpenCV functions that accept only 8-bit input.
// The few values beyond 0 to 255 are clipped.
cv::Mat agcBenchEight() {
    cv::Mat m(480, 640, CV_8UC1);
    cv::RNG(7).fill(m, cv::RNG::NORMAL, 128.0, 30.0);
    return m;
}

// Exists only for its output pin, through which the rig hands the frame object to the gain
// control; it has no input pin of its own. Since release() deletes the object, it must not be
// called on a feeder that is a plain member, as in AgcBenchRig.
class AgcBenchFeeder : public fc::GenericFilter {
public:
    AgcBenchFeeder() : output_(addOutputPin("output", this, {}, {}, fc::DataType::frameObject)) {}
    char const* getDescription() const override { return "feeds frames"; }
    void release() override { delete this; }
    fc::OutputPin& output() { return *output_; }

protected:
    fc::FilterResult updateImpl(fc::Object const&, fc::InputPin const&) override { return {}; }

private:
    fc::OutputPin* output_;
};

// A gain control with a frame of the default format, fed one frame before timing.
struct AgcBenchRig {
    // The constructor makes the connection and uploads the picture, but delivers nothing.
    // Benchmarks that need state computed by the filter call run() once before their loop. The
    // frame pointer comes from format, which is declared first and so is destroyed last.
    AgcBenchRig() : format(quarn::formats::FormatFactory::instance().createDefault()) {
        format->loadNOP(quarn::Size{640, 480}, {});
        frame = format->getFrame();
        fc::FilterPtr made = fc::FilterFactory::instance().create(fc::DeviceType::cpu, "AgcFilter", nullptr);
        // The factory returns the general filter type, while the benchmarks call members of the
        // CPU class. Ownership passes from made to agc, whose deleter is FilterRelease.
        agc.reset(dynamic_cast<fc::CPUAgcFilter*>(made.release()));
        feeder.output().connect(*agc->getInputFramePin());
        agc->setAutoAdjust(true);
        input.upload(agcBenchSignals());
    }
    void run() {
        // The frame goes in before the image, so the filter already has it when the image arrives.
        // The same buffer is used again and again; setDirty() marks it as changed before
        // receive().
        feeder.output().deliver(*frame);
        input.setDirty();
        agc->getInputPin()->receive(input);
    }
    std::unique_ptr<quarn::formats::Format> format;
    quarn::formats::Frame* frame = nullptr;
    std::unique_ptr<fc::CPUAgcFilter, fc::FilterRelease> agc;
    AgcBenchFeeder feeder;
    fc::CPUBuffer input;
};

void HistogramOurs(benchmark::State& state) {
    setAgcBenchThreads(state);
    AgcBenchRig rig;
    rig.agc->setUseEntireSpan(true);
    // A copy of the control data, taken after setUseEntireSpan because later changes to the filter
    // would not reach it. The loop calls calculateHistogram directly, so no pin delivery is part
    // of the time.
    fc::AgcData d = *rig.agc->getAgcCntr();
    for (auto _ : state) {
        rig.agc->calculateHistogram(rig.input, d, false, true);
        benchmark::DoNotOptimize(fc::AgcFilterAccess::getHistogram(*rig.agc).data());
    }
}

void HistogramAnchor(benchmark::State& state) {
    setAgcBenchThreads(state);
    cv::Mat const signals = agcBenchSignals();
    int const bins[] = {4096};
    // The upper bound is exclusive. The 4096 bins are 65536 / 4096 = 16 values wide, so the mean
    // signal of 30000 falls into bin 1875.
    float const range[] = {0.0f, 65536.0f};
    float const* ranges[] = {range};
    int const channels[] = {0};
    cv::Mat hist;
    for (auto _ : state) {
        cv::calcHist(&signals, 1, channels, cv::Mat(), hist, 1, bins, ranges);
        benchmark::DoNotOptimize(hist.data);
    }
}

void FillLutOurs(benchmark::State& state) {
    setAgcBenchThreads(state);
    AgcBenchRig rig;
    // One full run comes before the palette is fetched, so the pointer refers to what the filter
    // prepared in that run. The loop does not run the filter again, which leaves the pointer's
    // target alone.
    rig.run();
    std::vector<fc::AgcFilterBase::TableEntry> table(65536);
    std::array<std::uint8_t, 32> slots{};
    auto const* palette =
        fc::AgcFilterAccess::getPreparedPalette(*rig.agc).data() + fc::AgcFilterBase::paletteStartIndex;
    for (auto _ : state) {
        // Both start from 0 in each iteration, so nothing carries over from the previous fill.
        int level = 0;
        int span = 0;
        rig.agc->fillLUT(*rig.agc->getAgcCntr(), table.data(), slots.data(), palette, level, span, false, 0.0f);
        benchmark::DoNotOptimize(table.data());
    }
}

void FillLutAnchor(benchmark::State& state) {
    setAgcBenchThreads(state);
    std::vector<fc::AgcFilterBase::TableEntry> table(65536);
    std::vector<fc::AgcFilterBase::TableEntry> colours(224);
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = {{static_cast<std::uint8_t>(i), 1, 7}};
    for (auto _ : state) {
        // Spreads the 224 colours evenly over the table: j = 0 gives 0, j = 32768 gives 112 and j
        // = 65535 gives 223, so the index stays inside colours.
        for (std::size_t j = 0; j < table.size(); ++j) table[j] = colours[(j * 224) >> 16];
        benchmark::DoNotOptimize(table.data());
    }
}

void ApplyOurs(benchmark::State& state) {
    setAgcBenchThreads(state);
    AgcBenchRig rig;
    // The lookup table is taken from the filter after this run. The loop then calls
    // applyTransferFunction alone, with the output buffer allocated beforehand, so only the
    // colouring is timed.
    rig.run();
    fc::CPUBuffer output(640, 480, fc::PixelType::u8c3);
    auto const* lut = reinterpret_cast<fc::AgcFilterBase::TableEntry const*>(
        fc::AgcFilterAccess::getAgcLut(*rig.agc).getConstLut().data());
    for (auto _ : state) {
        rig.agc->applyTransferFunction(rig.input, output, lut);
        benchmark::DoNotOptimize(output.getData());
    }
}

void ApplyAnchor(benchmark::State& state) {
    setAgcBenchThreads(state);
    cv::Mat eight;
    // cv::LUT with a three-channel table needs a three-channel source. Repeating the grey value
    // means that a pixel of 100 picks up all three bytes of entry 100. The conversion lies outside
    // the timed loop here, unlike in LinearFrameAnchor.
    cv::cvtColor(agcBenchEight(), eight, cv::COLOR_GRAY2BGR);
    cv::Mat lut(1, 256, CV_8UC3);
    cv::RNG(3).fill(lut, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out;
    for (auto _ : state) {
        cv::LUT(eight, lut, out);
        benchmark::DoNotOptimize(out.data);
    }
}

void EqualisingFrameOurs(benchmark::State& state) {
    setAgcBenchThreads(state);
    AgcBenchRig rig;
    // Uses the filter's mode as created, with auto adjust switched on by the rig. No run precedes
    // the loop, so the first frame, with any setup it causes, is timed too.
    for (auto _ : state) rig.run();
}

void EqualisingFrameAnchor(benchmark::State& state) {
    setAgcBenchThreads(state);
    cv::Mat const eight = agcBenchEight();
    cv::Mat out;
    for (auto _ : state) {
        cv::equalizeHist(eight, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// A new frame every run, its image and table caught, with or without sinks on "output Scale"
// and "output ScaleParams".
void equalisingFrameWithScale(benchmark::State& state, bool withScale) {
    setAgcBenchThreads(state);
    // The sinks are declared before the rig, so the gain control whose pins are connected to them
    // is destroyed first.
    fc::FakeSinkFilter irSink(fc::DeviceType::cpu);
    fc::FakeSinkFilter lutSink;
    fc::FakeSinkFilter scaleSink(fc::DeviceType::cpu);
    fc::FakeSinkFilter scaleParamsSink;
    AgcBenchRig rig;
    // A missing connection would leave work out of the frame and make the comparison meaningless,
    // so the benchmark reports an error instead of a time.
    if (!rig.agc->getOutputIrPin()->connect(*irSink.getInputPin()) ||
        !rig.agc->getOutputLutPin()->connect(*lutSink.getInputPin())) {
        return state.SkipWithError("outputs not connected");
    }
    // Without withScale the condition stops at its first operand, so the two scale pins stay
    // unconnected.
    if (withScale && (!rig.agc->getOutputScalePin()->connect(*scaleSink.getInputPin()) ||
                      !rig.agc->getOutputScaleParamsPin()->connect(*scaleParamsSink.getInputPin()))) {
        return state.SkipWithError("scale outputs not connected");
    }
    for (auto _ : state) {
        rig.feeder.output().deliver(*rig.frame);
        rig.input.setDirty();
        // This repeats the steps of AgcBenchRig::run() but keeps the result, so a failed run ends
        // the benchmark. SkipWithError does not leave the loop by itself; the return does.
        fc::FilterResult const result = rig.agc->getInputPin()->receive(rig.input);
        if (!fc::isSuccess(result)) return state.SkipWithError(("run failed: " + result.code.message()).c_str());
    }
}

void ScaleOutputsOurs(benchmark::State& state) { equalisingFrameWithScale(state, true); }
// Here the anchor is our own filter without the scale sinks, so the ratio of the pair shows the
// cost of those outputs, not a comparison with OpenCV.
void ScaleOutputsAnchor(benchmark::State& state) { equalisingFrameWithScale(state, false); }

void LinearFrameOurs(benchmark::State& state) {
    setAgcBenchThreads(state);
    AgcBenchRig rig;
    // The three settings are made before the loop, so the timed frames all run in linear mode with
    // the table output off and RGB colours.
    rig.agc->setAgcMode(fc::AgcFilter::AgcMode::linear);
    rig.agc->setCreateLUT(false);
    rig.agc->setOutputColorSpace(quarn::ColorSpaceType::rgb);
    for (auto _ : state) rig.run();
}

void LinearFrameAnchor(benchmark::State& state) {
    setAgcBenchThreads(state);
    cv::Mat const signals = agcBenchSignals();
    cv::Mat lut(1, 256, CV_8UC3);
    cv::RNG(3).fill(lut, cv::RNG::UNIFORM, 0, 256);
    cv::Mat eight;
    cv::Mat three;
    cv::Mat out;
    for (auto _ : state) {
        // Maps the smallest signal to 0 and the largest to 255, so the anchor also has to find the
        // extremes of each frame. The conversion to three channels is part of the timed frame,
        // because cv::LUT cannot colour the result without it.
        cv::normalize(signals, eight, 0, 255, cv::NORM_MINMAX, CV_8U);
        cv::cvtColor(eight, three, cv::COLOR_GRAY2BGR);
        cv::LUT(three, lut, out);
        benchmark::DoNotOptimize(out.data);
    }
}

}  // namespace

// The group must be a string literal, since the suffixes are joined to it by literal
// concatenation. The argument 1 or 0 reaches setAgcBenchThreads through state.range(0). Real time
// is used because the main thread's CPU time would miss the work of other threads. The last line
// has no semicolon; the use supplies it.
#define AGC_BENCH_PAIR(group, ours, anchor)                                                                   \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name(group "AllCores/ours")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();       \
    BENCHMARK(anchor)->Name(group "AllCores/anchor")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

AGC_BENCH_PAIR("Histogram4096", HistogramOurs, HistogramAnchor);
AGC_BENCH_PAIR("FillLut", FillLutOurs, FillLutAnchor);
AGC_BENCH_PAIR("ApplyTransferFunction", ApplyOurs, ApplyAnchor);
AGC_BENCH_PAIR("EqualisingFrame", EqualisingFrameOurs, EqualisingFrameAnchor);
AGC_BENCH_PAIR("LinearFrame", LinearFrameOurs, LinearFrameAnchor);
AGC_BENCH_PAIR("ScaleOutputs", ScaleOutputsOurs, ScaleOutputsAnchor);

#undef AGC_BENCH_PAIR
