#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/imageprocessing/Conversion.h"

namespace quarn::filterChain {

namespace {

constexpr int kMotionParameterCount = 5;
constexpr int kMotionSmallestSide = 15;
char const* const kMotionParameterNames[kMotionParameterCount] = {"maxMotion", "sigma", "regAlphaRI", "sigmaPSF",
                                                                  "kernelPath"};

}  // namespace

struct CPUMotionDeblurringFilter::Impl {
    detail::EmxReal32 bank;  // [2M+1, 2M+1, M+1, M+1], or absent
    Scratch scratch;
    std::string kernelPath;
};

Filter* CPUMotionDeblurringFilter::create() { return new CPUMotionDeblurringFilter(); }

CPUMotionDeblurringFilter::CPUMotionDeblurringFilter()
    : Impl_(std::make_unique<Impl>()),
      currentTranspose_(std::make_unique<FilterBufferSinkConnector>("CPUTransposeFilter")),
      previousTranspose_(std::make_unique<FilterBufferSinkConnector>("CPUTransposeFilter")) {
    setName("MotionDeblurringFilter");
    auto* input = addInputPin("input", this, EnumFlags<DeviceType>(DeviceType::cpu),
                              EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1), {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, EnumFlags<DeviceType>(DeviceType::cpu),
                                                  EnumFlags<PixelType>(PixelType::u16c1), {}));
}

CPUMotionDeblurringFilter::~CPUMotionDeblurringFilter() = default;

char const* CPUMotionDeblurringFilter::getDescription() const { return "A motion deblurring filter"; }

void CPUMotionDeblurringFilter::release() { delete this; }

void CPUMotionDeblurringFilter::reset() { previousFrame_.reset(); }

bool CPUMotionDeblurringFilter::hasKernelBank() const { return Impl_->bank != nullptr; }

int CPUMotionDeblurringFilter::getParameterCount() const { return kMotionParameterCount; }

void CPUMotionDeblurringFilter::getParameter(int index, Parameter& parameter) const {
    if (index < 0 || index >= getParameterCount()) {
        throw std::out_of_range("Parameter index is out of range, must be within: [0, " +
                                std::to_string(getParameterCount()) + ")");
    }
    char const* name = kMotionParameterNames[index];
    switch (index) {
        case 0: parameter = Parameter(name, maxMotion_); break;
        case 1: parameter = Parameter(name, sigma_); break;
        case 2: parameter = Parameter(name, regAlphaRI_); break;
        case 3: parameter = Parameter(name, sigmaPSF_); break;
        case 4: parameter = Parameter(std::string(name), Parameter::ParameterValue(Impl_->kernelPath)); break;
        default: throw std::out_of_range("Unsupported parameter index " + std::to_string(index));
    }
}

void CPUMotionDeblurringFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    for (int index = 0; index < kMotionParameterCount; ++index) {
        if (std::string(name) == kMotionParameterNames[index]) {
            getParameter(index, parameter);
            return;
        }
    }
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

void CPUMotionDeblurringFilter::setParameter(Parameter const& parameter) {
    std::string const name = parameter.getName();
    auto const change = [&] {
        Impl_->bank.reset();
        setDirty(true);
    };
    if (name == "kernelPath") {
        char const* text = parameter.getAsString();
        if (text == nullptr) throw std::invalid_argument("kernelPath must be a text");
        if (Impl_->kernelPath == text) return;
        Impl_->kernelPath = text;
        change();
        return;
    }
    float* field = name == "maxMotion"    ? &maxMotion_
                   : name == "sigma"      ? &sigma_
                   : name == "regAlphaRI" ? &regAlphaRI_
                   : name == "sigmaPSF"   ? &sigmaPSF_
                                          : nullptr;
    if (field == nullptr) throw std::invalid_argument("Unsupported parameter name: " + name);
    float const value = parameter.getAsFloat();
    if (field == &maxMotion_) {
        if (!(value >= 1.0f && value <= 127.0f) || std::floor(value) != value) {
            throw std::invalid_argument("maxMotion must be a whole number from 1 to 127");
        }
    } else if (!std::isfinite(value) || !(value > 0.0f)) {
        throw std::invalid_argument(name + " must be finite and above 0");
    }
    if (*field == value) return;
    *field = value;
    change();
}

CPUMotionDeblurringFilter::Scratch& CPUMotionDeblurringFilter::scratch() { return Impl_->scratch; }

std::string const& CPUMotionDeblurringFilter::kernelPath() const { return Impl_->kernelPath; }

bool CPUMotionDeblurringFilter::obtainKernelBank() {
    if (Impl_->bank) return true;
    int const M = static_cast<int>(maxMotion_);
    detail::EmxReal32 bank = detail::newEmxReal32(4);
    std::string const& path = Impl_->kernelPath;
    // A file that cannot be read throws out of the update (the bank stays absent; the next
    // frame tries again); one of another shape or element type is replaced by a generated bank.
    if (path.empty() || !loadKernelFile(path, M, bank.get())) {
        GenerateMotionDeconvolutionKernels(M, sigma_, regAlphaRI_, sigmaPSF_, bank.get());
    }
    Impl_->bank = std::move(bank);
    return true;
}

float const* CPUMotionDeblurringFilter::transposed(FilterBufferSinkConnector& stage, CPUBuffer const& frame,
                                                   std::vector<float>& packed) {
    auto const* result = dynamic_cast<CPUBuffer const*>(stage.update(frame));
    if (result == nullptr || result->width != frame.height || result->height != frame.width ||
        result->pixelType != PixelType::f32c1) {
        return nullptr;
    }
    // The core reads height × width contiguous floats: packed rows are wrapped, padded ones copied.
    if (result->stride == 4 * result->width) return reinterpret_cast<float const*>(result->getData());
    packed.resize(static_cast<std::size_t>(result->width) * result->height);
    for (int y = 0; y < result->height; ++y) {
        auto const* row =
            reinterpret_cast<float const*>(result->getData() + static_cast<std::size_t>(y) * result->stride);
        std::copy(row, row + result->width, packed.begin() + static_cast<std::ptrdiff_t>(y) * result->width);
    }
    return packed.data();
}

FilterResult CPUMotionDeblurringFilter::process(CPUBuffer const& input, CPUBuffer const& floatFrame) {
    int const width = input.width;
    int const height = input.height;
    // The first frame passes unchanged. So does a frame of another size than the previous one,
    // which starts a new stream: the previous frame wrapped with this frame's sizes would be
    // read beyond its end. The previous frame is kept as floats, so the pixel type may change.
    if (!previousFrame_ || previousFrame_->width != width || previousFrame_->height != height) {
        // Created first, so that a copy that cannot be made fails with errc 24 instead of
        // delivering the emptied output as the frame's result.
        FilterResult const created = createOutput(output_, width, height, input.pixelType);
        if (!isSuccess(created)) return created;
        output_ = input;
        return {};
    }
    obtainKernelBank();
    std::vector<float> currentPacked;
    std::vector<float> previousPacked;
    float const* current = transposed(*currentTranspose_, floatFrame, currentPacked);
    float const* previous = transposed(*previousTranspose_, *previousFrame_, previousPacked);
    if (current == nullptr || previous == nullptr) return reportFailure(errc::executionFailed);
    // The transposed frames are wrapped, not copied: [height, width] column-major.
    int const sizes[2] = {height, width};
    detail::EmxReal32 const currentFrame(emxCreateWrapperND_real32_T(const_cast<float*>(current), 2, sizes));
    detail::EmxReal32 const previousFrame(emxCreateWrapperND_real32_T(const_cast<float*>(previous), 2, sizes));
    detail::EmxReal32 const core(emxCreateND_real32_T(2, sizes));
    VideoMotionDeblurring(currentFrame.get(), previousFrame.get(), Impl_->bank.get(), maxMotion_, core.get());
    if (!result_.attach(static_cast<void*>(core->elements), 4 * height, height, width, PixelType::f32c1)) {
        return reportFailure(errc::executionFailed);
    }
    // Fresh stamps, so that the stages never take a buffer for one they have seen.
    result_.updateTimeStamp();
    auto const* back = dynamic_cast<CPUBuffer const*>(currentTranspose_->update(result_));
    result_ = CPUBuffer();
    if (back == nullptr || back->width != width || back->height != height) return reportFailure(errc::executionFailed);
    // The output is made only now that nothing but its own creation can fail: made before the
    // kernel bank or the transposes fail, it would be delivered unfilled when the last frame came
    // again. When the creation fails, updateImpl forgets that frame.
    FilterResult const created = createOutput(output_, width, height, input.pixelType);
    if (!isSuccess(created)) return created;
    if (input.pixelType == PixelType::f32c1) {
        output_ = *back;
    } else {
        imageProcessing::Conversion::convert(reinterpret_cast<float const*>(back->getData()), back->stride,
                                             reinterpret_cast<std::uint16_t*>(output_.getData()), output_.stride, width,
                                             height);
    }
    return {};
}

FilterResult CPUMotionDeblurringFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    // The types the pin accepts now, within the two the kernels read: any other frame would be
    // read as 16-bit pixels past its rows and written so past the output's end, so a pin
    // widened to another type must not let it in.
    if (input == nullptr || input->isEmpty() || !pin.getPixelTypes().contains(input->pixelType) ||
        (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1) ||
        input->width < kMotionSmallestSide || input->height < kMotionSmallestSide) {
        return reportFailure(errc::invalidInput);
    }
    auto* output = dynamic_cast<OutputPin*>(getPin("output"));
    if (!isDirty() && input->getFrameId() == srcPreviousFrame_) return output->deliverInline(output_);

    CPUBuffer const* floatFrame = input;
    if (input->pixelType != PixelType::f32c1) {
        if (!conversion_.create(input->width, input->height, PixelType::f32c1, {})) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(input->getData()), input->stride,
                                             reinterpret_cast<float*>(conversion_.getData()), conversion_.stride,
                                             input->width, input->height);
        conversion_.updateTimeStamp();
        floatFrame = &conversion_;
    }
    OutputShape const before = shapeOf(output_);
    FilterResult const processed = process(*input, *floatFrame);
    if (!isSuccess(processed)) {
        // An output emptied or made anew and left unwritten no longer holds the last frame's
        // result: forgotten, that frame arriving again is computed, not answered with it.
        if (lostLastResult(before, output_)) srcPreviousFrame_ = FrameId{};
        return processed;
    }
    if (!previousFrame_) previousFrame_ = std::make_unique<CPUBuffer>();
    *previousFrame_ = *floatFrame;
    if (previousFrame_->getData() == nullptr) {
        // The history copy could not be made: the next frame would pass undeblurred as success.
        previousFrame_.reset();
        srcPreviousFrame_ = FrameId{};
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    previousFrame_->updateTimeStamp();
    srcPreviousFrame_ = input->getFrameId();
    recordInPlaceResult(FrameId{});
    output_.updateTimeStamp();
    output_.setFrameIndex(input->getFrameIndex());
    setDirty(false);
    return output->deliverInline(output_);
}

}  // namespace quarn::filterChain
