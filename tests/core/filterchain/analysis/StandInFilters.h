#pragma once

// The generator of noise spectra creates a transpose and a conversion filter through the filter
// factory. Until the CPU filter library registers its own, the tests register these stand-ins
// under the same names: registerStatic keeps the first creator of a name, so once the real
// filters are built in, the tests run against them instead.

#include <opencv2/core.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"

namespace quarn::filterChain::test {

// Writes the transposed input into a buffer of its own (rows padded as the buffer chooses).
class StandInTransposeFilter : public Filter {
public:
    StandInTransposeFilter() {
        setName("CPUTransposeFilter");
        addInputPin("input", this, DeviceType::cpu, {}, {});
        output_ = addOutputPin("output", this, DeviceType::cpu, {}, {});
    }
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    char const* getDescription() const override { return "Transposes its input (test stand-in)"; }
    void release() override { delete this; }
    static Filter* create() { return new StandInTransposeFilter(); }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        auto const* input = dynamic_cast<CPUBuffer const*>(&object);
        if (input == nullptr) return FilterResult{make_error_code(errc::invalidInput), this};
        const int type = Buffer::getOCVTypeFromBuffer(input->pixelType);
        if (!result_.create(input->height, input->width, input->pixelType, {})) {
            return FilterResult{make_error_code(errc::executionFailed), this};
        }
        const cv::Mat in(input->height, input->width, type, const_cast<std::uint8_t*>(input->getData()),
                         static_cast<std::size_t>(input->stride));
        cv::Mat out(result_.height, result_.width, type, result_.getData(), static_cast<std::size_t>(result_.stride));
        cv::transpose(in, out);
        result_.setFrameIndex(input->getFrameIndex() + 1);
        result_.updateTimeStamp();
        return output_->deliver(result_);
    }

private:
    OutputPin* output_;
    CPUBuffer result_;
};

// Turns u16c1 into f32c1 (each value the float of the same value) once "conversionType" is 18.
class StandInConversionFilter : public Filter {
public:
    StandInConversionFilter() {
        setName("CPUConversionFilter");
        addInputPin("input", this, DeviceType::cpu, {}, {});
        output_ = addOutputPin("output", this, DeviceType::cpu, {}, {});
        getParameterRegistry().registerParameter("conversionType", this, &StandInConversionFilter::conversionType,
                                                 &StandInConversionFilter::setConversionType);
    }
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    char const* getDescription() const override { return "Converts u16c1 to f32c1 (test stand-in)"; }
    void release() override { delete this; }
    static Filter* create() { return new StandInConversionFilter(); }
    int conversionType() const { return conversionType_; }
    void setConversionType(int type) { conversionType_ = type; }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        auto const* input = dynamic_cast<CPUBuffer const*>(&object);
        if (input == nullptr || input->pixelType != PixelType::u16c1 || conversionType_ != 18) {
            return FilterResult{make_error_code(errc::invalidInput), this};
        }
        if (!result_.create(input->width, input->height, PixelType::f32c1, {})) {
            return FilterResult{make_error_code(errc::executionFailed), this};
        }
        const cv::Mat in(input->height, input->width, CV_16UC1, const_cast<std::uint8_t*>(input->getData()),
                         static_cast<std::size_t>(input->stride));
        cv::Mat out(result_.height, result_.width, CV_32FC1, result_.getData(), static_cast<std::size_t>(result_.stride));
        in.convertTo(out, CV_32F);
        result_.setFrameIndex(input->getFrameIndex() + 1);
        result_.updateTimeStamp();
        return output_->deliver(result_);
    }

private:
    OutputPin* output_;
    CPUBuffer result_;
    int conversionType_ = 0;
};

// Registers the stand-ins where the factory has no filter of that name yet.
inline void registerStandInFilters() {
    auto& factory = FilterFactory::instance();
    factory.registerStatic("CPUTransposeFilter", &StandInTransposeFilter::create);
    factory.registerStatic("CPUConversionFilter", &StandInConversionFilter::create);
}

}  // namespace quarn::filterChain::test
