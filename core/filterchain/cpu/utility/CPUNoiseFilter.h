#pragma once

// The CPU noise filter: adds Gaussian noise ("noiseType" 0: mean "average", or the frame's own
// mean with "calculateAverage", standard deviation "stdDev"; OpenCV's per-thread generator)
// or uniform white noise ("noiseType" 1: over ["rangeMin", "rangeMax"), or the frame's own
// range with "calculateRange"; a generator seeded from the clock) to an f32c1 or u16c1 frame.
// 16-bit frames go through a float work buffer and come back rounded and saturated. Another
// noiseType adds nothing: the frame passes unchanged (out of place, copied). The computed
// mean and range are written back into their parameters. A repeated frame gets no new noise;
// one that took its noise in place and comes again for a copy is copied into the output, one
// that took it in the output and comes again in place gets its noise in place. The
// pin "input" declares u16c1 and f32c1, the pin "output" u16c1 alone, though an f32c1 frame
// goes out as f32c1. A frame is refused (errc 2) unless it is a non-empty u16c1 or f32c1
// buffer of a type the input pin accepts at the time of the run.
//
// Parameters (a hand-written table, in index order): "noiseType" (int, 0), "average" (float,
// 0), "calculateAverage" (bool, false), "stdDev" (float, 10), "calculateRange" (bool, false),
// "rangeMin" (float, 0), "rangeMax" (float, 65536).

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

namespace quarn::filterChain {

class InputPin;
class OutputPin;

class CPUNoiseFilter : public CPUFilter {
public:
    static Filter* create();

    CPUNoiseFilter();
    ~CPUNoiseFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // Adds noise drawn by cv::randn (OpenCV's generator of this thread) to an f32c1 image,
    // in place or into out.
    static void addGaussianNoise(CPUBuffer* image, float mean, float stdDev);
    static void addGaussianNoise(CPUBuffer const* image, CPUBuffer* out, float mean, float stdDev);
    // Adds noise from a generator seeded with the tick count: uniform over [low, high) when
    // uniform, else normal with mean low and standard deviation high.
    static void addWhiteNoise(CPUBuffer* image, float low, float high, bool uniform);
    static void addWhiteNoise(CPUBuffer const* image, CPUBuffer* out, float low, float high, bool uniform);

    int getNoiseType() const { return noiseType_; }
    void setNoiseType(int noiseType);
    float getAverage() const { return average_; }
    void setAverage(float average);
    bool getCalculateAverage() const { return calculateAverage_; }
    void setCalculateAverage(bool calculateAverage);
    float getStdDev() const { return stdDev_; }
    void setStdDev(float stdDev);
    bool getCalculateRange() const { return calculateRange_; }
    void setCalculateRange(bool calculateRange);
    float getRangeMin() const { return rangeMin_; }
    void setRangeMin(float rangeMin);
    float getRangeMax() const { return rangeMax_; }
    void setRangeMax(float rangeMax);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    static ParameterTable<CPUNoiseFilter> const& parameterTable();

    // The update of both forms: writable is the received object in place, null out of place.
    FilterResult updateImpl(Object const& object, InputPin const& pin, Object* writable);
    void addNoise(CPUBuffer& floats);

    InputPin* input_;
    OutputPin* output_;
    CPUBuffer work_;
    CPUBuffer outputBuffer_;
    int noiseType_ = 0;
    float average_ = 0.0f;
    bool calculateAverage_ = false;
    float stdDev_ = 10.0f;
    bool calculateRange_ = false;
    float rangeMin_ = 0.0f;
    float rangeMax_ = 65536.0f;
    FrameId previousFrame_;
};

}  // namespace quarn::filterChain
