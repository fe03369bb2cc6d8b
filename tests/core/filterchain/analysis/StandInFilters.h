#pragma once

// The generator of noise spectra creates a transpose and a conversion filter through the filter
// factory. Until the CPU filter library registers its own, the tests register these stand-ins
// under the same names: registerStatic keeps the first creator of a name, so once the real
// filters are built in, the tests run against them instead.

#include <opencv2/core.hpp>

#include <functional>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/interfaces/ConversionFilter.h"

namespace quarn::filterChain::test {

// One OpenCV operation of a CPUBuffer input, written into a buffer of its own (rows padded as
// the buffer chooses) and delivered on an output pin.
class StandInOperation {
public:
    // The output's width, height and type for an input, and the operation between the two.
    struct Steps {
        std::function<bool(CPUBuffer const&, int& width, int& height, PixelType& type)> shape;
        std::function<void(cv::Mat const& in, cv::Mat& out)> run;
    };

    explicit StandInOperation(Steps steps) : steps_(std::move(steps)) {}

    FilterResult apply(Filter* filter, Object const& object, OutputPin* output) {
        auto const* input = dynamic_cast<CPUBuffer const*>(&object);
        int width = 0;
        int height = 0;
        PixelType type = PixelType::undefined;
        if (input == nullptr || !steps_.shape(*input, width, height, type)) {
            return FilterResult{make_error_code(errc::invalidInput), filter};
        }
        if (!result_.create(width, height, type, {})) return FilterResult{make_error_code(errc::executionFailed), filter};
        const cv::Mat in(input->height, input->width, Buffer::getOCVTypeFromBuffer(input->pixelType),
                         const_cast<std::uint8_t*>(input->getData()), static_cast<std::size_t>(input->stride));
        cv::Mat out(height, width, Buffer::getOCVTypeFromBuffer(type), result_.getData(),
                    static_cast<std::size_t>(result_.stride));
        steps_.run(in, out);
        result_.setFrameIndex(input->getFrameIndex() + 1);
        result_.updateTimeStamp();
        return output->deliver(result_);
    }

private:
    Steps steps_;
    CPUBuffer result_;
};

// A CPU filter with an "input" and an "output" pin that runs one StandInOperation.
class StandInCpuFilter : public GenericFilter {
public:
    StandInCpuFilter(char const* name, StandInOperation::Steps steps) : operation_(std::move(steps)) {
        setName(name);
        input_ = addInputPin("input", this, DeviceType::cpu, {}, {});
        output_ = addOutputPin("output", this, DeviceType::cpu, {}, {});
    }
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    char const* getDescription() const override { return "A test stand-in for a CPU filter"; }
    void release() override { delete this; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        return operation_.apply(this, object, output_);
    }

private:
    InputPin* input_;
    OutputPin* output_;
    StandInOperation operation_;
};

inline Filter* createStandInTranspose() {
    return new StandInCpuFilter(
        "CPUTransposeFilter",
        {[](CPUBuffer const& in, int& width, int& height, PixelType& type) {
             width = in.height;
             height = in.width;
             type = in.pixelType;
             return true;
         },
         [](cv::Mat const& in, cv::Mat& out) { cv::transpose(in, out); }});
}

// Turns u16c1 into f32c1 (each value the float of the same value) once "conversionType" is
// ushortToFloat.
class StandInConversionFilter : public ConversionFilter {
public:
    StandInConversionFilter()
        : ConversionFilter(DeviceType::cpu, {}),
          operation_({[this](CPUBuffer const& in, int& width, int& height, PixelType& type) {
                          width = in.width;
                          height = in.height;
                          type = PixelType::f32c1;
                          return in.pixelType == PixelType::u16c1 &&
                                 getConversionType() == ConversionType::ushortToFloat;
                      },
                      [](cv::Mat const& in, cv::Mat& out) { in.convertTo(out, CV_32F); }}) {
        setName("CPUConversionFilter");
    }
    static Filter* create() { return new StandInConversionFilter(); }
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    void release() override { delete this; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        return operation_.apply(this, object, getOutputPin());
    }

private:
    StandInOperation operation_;
};

// Registers the stand-ins where the factory has no filter of that name yet.
inline void registerStandInFilters() {
    auto& factory = FilterFactory::instance();
    factory.registerStatic("CPUTransposeFilter", &createStandInTranspose);
    factory.registerStatic("CPUConversionFilter", &StandInConversionFilter::create);
}

}  // namespace quarn::filterChain::test
