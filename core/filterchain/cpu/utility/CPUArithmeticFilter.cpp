#include "core/filterchain/cpu/utility/CPUArithmeticFilter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/HeldInput.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {

namespace {

// out = left op right over the rows; out may be left itself. Everything comes by value, so the
// plain loop vectorises (four or eight floats at a time, then the tail of the row).
template <typename Operation>
void combineArithmeticRows(std::uint8_t const* left, std::ptrdiff_t leftStride, std::uint8_t const* right,
                           std::ptrdiff_t rightStride, std::uint8_t* out, std::ptrdiff_t outStride, int width,
                           int height, Operation operation) {
    for (int y = 0; y < height; ++y) {
        auto const* l = reinterpret_cast<float const*>(left + y * leftStride);
        auto const* r = reinterpret_cast<float const*>(right + y * rightStride);
        auto* o = reinterpret_cast<float*>(out + y * outStride);
        for (int x = 0; x < width; ++x) o[x] = operation(l[x], r[x]);
    }
}

// result = a op b over input 1's width and height.
template <typename Operation>
void combineArithmeticImages(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& result, Operation operation) {
    std::uint8_t const* left = a.getData();
    std::uint8_t const* right = b.getData();
    std::uint8_t* out = result.getData();
    detail::runVectorised([&] {
        combineArithmeticRows(left, a.stride, right, b.stride, out, result.stride, a.width, a.height, operation);
    });
}

// False for no operation.
bool combineArithmeticImages(ArithmeticOperationType operation, CPUBuffer const& a, CPUBuffer const& b,
                             CPUBuffer& result) {
    switch (operation) {
    case ArithmeticOperationType::add:
        combineArithmeticImages(a, b, result, std::plus<float>());
        return true;
    case ArithmeticOperationType::multiply:
        combineArithmeticImages(a, b, result, std::multiplies<float>());
        return true;
    case ArithmeticOperationType::divide:
        combineArithmeticImages(a, b, result, std::divides<float>());
        return true;
    case ArithmeticOperationType::subtract:
        combineArithmeticImages(a, b, result, std::minus<float>());
        return true;
    default:
        return false;
    }
}

bool isArithmeticOperation(ArithmeticOperationType operation) {
    return operation == ArithmeticOperationType::add || operation == ArithmeticOperationType::multiply ||
           operation == ArithmeticOperationType::divide || operation == ArithmeticOperationType::subtract;
}

}  // namespace

Filter* CPUArithmeticFilter::create() { return new CPUArithmeticFilter(); }

CPUArithmeticFilter::CPUArithmeticFilter()
    : ArithmeticFilter(DeviceType::cpu, PixelType::f32c1),
      input1_(std::make_unique<detail::HeldInput>()),
      input2_(std::make_unique<detail::HeldInput>()) {}

CPUArithmeticFilter::~CPUArithmeticFilter() = default;

void CPUArithmeticFilter::release() { delete this; }

FilterResult CPUArithmeticFilter::updateImpl(Object const& object, InputPin const& pin) {
    return receive(object, nullptr, pin);
}

FilterResult CPUArithmeticFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return receive(object, &object, pin);
}

FilterResult CPUArithmeticFilter::receive(Object const& object, Object* writable, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    if (&pin == getInputPin1()) {
        FilterResult const taken = input1_->take(*this, object, writable, PixelType::f32c1);
        if (!isSuccess(taken)) return taken;
    } else if (&pin == getInputPin2()) {
        FilterResult const taken = input2_->take(*this, object, nullptr, PixelType::f32c1);
        if (!isSuccess(taken)) return taken;
    }
    if (input1_->buffer() == nullptr || input2_->buffer() == nullptr) return {};
    CPUBuffer const& input1 = *input1_->buffer();
    CPUBuffer* const input1InPlace = input1_->writable();
    CPUBuffer const& input2 = *input2_->buffer();
    input1_->clear();
    input2_->clear();
    return update(input1, input1InPlace, input2);
}

FilterResult CPUArithmeticFilter::update(CPUBuffer const& input1, CPUBuffer* input1InPlace, CPUBuffer const& input2) {
    if (input2.width != input1.width || input2.height != input1.height) return reportFailure(errc::invalidInput);
    bool const inPlace = input1InPlace != nullptr;
    CPUBuffer& result = inPlace ? *input1InPlace : output_;
    if (isDirty() || input1.getFrameId() != getSrcPreviousFrame1() || input2.getFrameId() != getSrcPreviousFrame2() ||
        inPlaceRepeatNeedsComputing(input1InPlace, output_)) {
        ArithmeticOperationType const operation = getArithmeticOperation();
        if (!isArithmeticOperation(operation)) return reportFailure(errc::notImplemented);
        if (!inPlace) {
            OutputShape const before = shapeOf(output_);
            FilterResult const created = createOutput(output_, input1.width, input1.height, input1.pixelType);
            if (!isSuccess(created)) {
                // The emptied output holds no result of the pair last combined into it.
                if (lostLastResult(before, output_)) setSrcPreviousFrame1(FrameId{});
                return created;
            }
        }
        FrameId const frame2 = input2.getFrameId();
        combineArithmeticImages(operation, input1, input2, result);
        if (inPlace) {
            // Remembered with its new time stamp, so the changed buffer arriving again is not
            // combined a second time.
            result.updateTimeStamp();
            setSrcPreviousFrame1(result.getFrameId());
            recordInPlaceResult(result.getFrameId());
        } else {
            setSrcPreviousFrame1(input1.getFrameId());
            output_.updateTimeStamp();
            output_.setFrameIndex(input1.getFrameIndex());
            recordInPlaceResult(FrameId{});
        }
        setSrcPreviousFrame2(frame2);
        setDirty(false);
    } else if (!inPlace) {
        // Input 1 last changed in place, pushed again for a copy with the same input 2, is not
        // combined again (it holds the result), but the output holds an older pair's result,
        // or nothing, which would go out as this pair's, reported as success: the output takes
        // the result from input 1.
        FilterResult const filled = fillFromInPlaceResult(input1, output_);
        if (!isSuccess(filled)) return filled;
    } else {
        setSrcPreviousFrame1(input1InPlace->getFrameId());
    }
    return getOutputPin()->deliverInline(result);
}

}  // namespace quarn::filterChain
