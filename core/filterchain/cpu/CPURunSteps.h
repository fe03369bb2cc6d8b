#pragma once

// The common run's hooks (CPUFilter::RunSteps) written once for every CPU filter: a
// CPURunSteps<F> answers each hook from what filter F states for its run, so that a filter
// names only what its run decides, beside its own code:
//
//     return run(object, CPURunSteps(*this, output_, *getOutputPin())
//                            .reads(PixelType::f32c1)
//                            .fits<&CPUGaussFilter::parametersFit>()
//                            .computes<&CPUGaussFilter::compute>());
//
// - the parts the run works on, given when the steps are made: the filter's output buffer and
//   output pin, and where the FrameId last processed is kept (a FrameId of the filter's own, or,
//   when none is given, the filter's getSrcPreviousFrame and setSrcPreviousFrame);
// - step 2, the input (errc 2 where it fails; see RunStepsBase): reads(types) or
//   reads<&F::types>() for the pixel types read, readsWhatPinTakes(pin) for the types the input
//   pin takes at the time of the run, readsAlongPin(pin, types) for a type the pin takes that is
//   also among types, accepts<&F::check>() for the filter's own check; fits<&F::check>() for
//   the parameters (errc 3); convertsTo(type) for the type the input is converted to first;
// - step 4: computes<&F::compute>(); inPlace<&F::computeInPlace>() for a filter that works in
//   place whenever it is asked to, or inPlace<&F::computeInPlace, &F::worksInPlace>() where its
//   own choice decides;
// - step 5: stampsInputFrameId() for an output that takes the input's FrameId.
// Whatever a filter does not name keeps the common run's default. The steps are made for each
// run, so the hooks take no slots in the filter's own table.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/RunStepsBase.h"

#include <functional>
#include <type_traits>

namespace quarn::filterChain {

template <typename F>
class CPURunSteps final
    : public detail::RunStepsBase<F, CPURunSteps<F>, CPUFilter::RunSteps, CPUBuffer> {
    using Base = detail::RunStepsBase<F, CPURunSteps<F>, CPUFilter::RunSteps, CPUBuffer>;
    using Base::filter_;

public:
    // See RunStepsBase: the FrameId last processed kept in a FrameId given, or by the filter's
    // getSrcPreviousFrame and setSrcPreviousFrame.
    CPURunSteps(F& filter, FrameId& previous, CPUBuffer& output, OutputPin& pin)
        : Base(filter, previous, pin), output_(output) {}
    CPURunSteps(F& filter, CPUBuffer& output, OutputPin& pin) : Base(filter, pin), output_(output) {}

    template <auto check>
    CPURunSteps& fits() {
        fits_ = [](F const& filter, CPUBuffer const& input) -> bool { return std::invoke(check, filter, input); };
        return *this;
    }
    CPURunSteps& convertsTo(PixelType type) {
        inputPixelType_ = type;
        return *this;
    }
    template <auto compute>
    CPURunSteps& computes() {
        compute_ = [](F& filter, CPUBuffer const& input, CPUBuffer& output) -> FilterResult {
            return std::invoke(compute, filter, input, output);
        };
        return *this;
    }
    template <auto compute, auto choice = nullptr>
    CPURunSteps& inPlace() {
        computeInPlace_ = [](F& filter, CPUBuffer& input) -> FilterResult {
            return std::invoke(compute, filter, input);
        };
        if constexpr (std::is_null_pointer_v<decltype(choice)>) {
            worksInPlace_ = [](F const&, bool requested) { return requested; };
        } else {
            worksInPlace_ = [](F const& filter, bool requested) -> bool {
                return std::invoke(choice, filter, requested);
            };
        }
        return *this;
    }
    CPURunSteps& stampsInputFrameId() {
        stampsInputFrameId_ = true;
        return *this;
    }

    bool parametersFit(CPUBuffer const& input) const override {
        return fits_ != nullptr ? fits_(filter_, input) : Base::parametersFit(input);
    }
    PixelType inputPixelType() const override { return inputPixelType_; }
    bool worksInPlace(bool inPlaceRequested) const override {
        if (worksInPlace_ != nullptr) return worksInPlace_(filter_, inPlaceRequested);
        return Base::worksInPlace(inPlaceRequested);
    }
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output) override {
        // Every filter names its computation; steps without one fail the run (errc 7, logged
        // with the filter as origin) rather than deliver an output never computed.
        return compute_ != nullptr ? compute_(filter_, input, output) : uncomputed();
    }
    FilterResult computeInPlace(CPUBuffer& input) override {
        return computeInPlace_ != nullptr ? computeInPlace_(filter_, input) : uncomputed();
    }
    CPUBuffer& outputBuffer() override { return output_; }
    bool outputTakesInputFrameId() const override { return stampsInputFrameId_; }

private:
    FilterResult uncomputed() { return static_cast<CPUFilter&>(filter_).reportFailure(errc::executionFailed); }

    CPUBuffer& output_;
    bool (*fits_)(F const&, CPUBuffer const&) = nullptr;
    PixelType inputPixelType_ = PixelType::undefined;
    FilterResult (*compute_)(F&, CPUBuffer const&, CPUBuffer&) = nullptr;
    FilterResult (*computeInPlace_)(F&, CPUBuffer&) = nullptr;
    bool (*worksInPlace_)(F const&, bool) = nullptr;
    bool stampsInputFrameId_ = false;
};

}  // namespace quarn::filterChain
