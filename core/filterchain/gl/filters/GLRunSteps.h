#pragma once

// The single-input run's hooks (GLFilter::SingleInputSteps) written once for every GL filter: a
// GLRunSteps<F> answers each hook from what filter F states for its run, so that a filter names
// only what its run decides, beside its own code:
//
//     return runSingleInput(object, GLRunSteps(*this, lastFrame_, *output_)
//                                       .reads(PixelType::u16c1)
//                                       .checksContext<&GLEndianSwapFilter::checkInput>()
//                                       .outputs(PixelType::u16c1));
//
// - the parts the run works on, given when the steps are made: the filter's output pin and
//   where the FrameId last drawn is kept (a FrameId of the filter's own, or, when none is given,
//   the filter's getSrcPreviousFrame and setSrcPreviousFrame);
// - the input (errc 2 where it fails; see RunStepsBase): reads(types), readsWhatPinTakes(pin),
//   readsAlongPin(pin, types) or accepts<&F::check>(); adoptsInputContext() for a filter
//   without a context that takes its input's;
// - the filter's checks and notes, each at its step of the run: checksContext<&F::f>(),
//   checksInput<&F::f>(), notes<&F::f>(), checksBeforeDraw<&F::f>();
// - the output: the input's size and pixel type unless the filter names outputs(type) (the
//   input's size in that type) or outputs<&F::outputFormat>(); takesInputColourSpace() gives it
//   the input's colour space;
// - prepares<&F::f>() prepares the input after the program is built, preparesBeforeInit<&F::f>()
//   before it.
// A hook may leave out the buffer it is offered (a check of the filter's settings alone).
// Whatever a filter does not name keeps the common run's default. The steps are made for each
// run, so the hooks take no slots in the filter's own table.

#include "core/filterchain/RunStepsBase.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <functional>

namespace quarn::filterChain {

template <typename F>
class GLRunSteps final
    : public detail::RunStepsBase<F, GLRunSteps<F>, GLFilter::SingleInputSteps, GLBuffer> {
    using Base = detail::RunStepsBase<F, GLRunSteps<F>, GLFilter::SingleInputSteps, GLBuffer>;
    using Base::filter_;

public:
    using OutputFormat = GLFilter::OutputFormat;

    // See RunStepsBase: the FrameId last drawn kept in a FrameId given, or by the filter's
    // getSrcPreviousFrame and setSrcPreviousFrame.
    GLRunSteps(F& filter, FrameId& previous, OutputPin& pin) : Base(filter, previous, pin) {}
    GLRunSteps(F& filter, OutputPin& pin) : Base(filter, pin) {}

    GLRunSteps& adoptsInputContext() {
        adoptsInputContext_ = true;
        return *this;
    }
    template <auto check>
    GLRunSteps& checksContext() {
        checkContext_ = [](F& filter) -> FilterResult { return std::invoke(check, filter); };
        return *this;
    }
    template <auto check>
    GLRunSteps& checksInput() {
        checkInput_ = [](F& filter, Buffer const& input) -> FilterResult {
            return Base::template call<check>(filter, input);
        };
        return *this;
    }
    template <auto note>
    GLRunSteps& notes() {
        noteInput_ = [](F& filter, GLBuffer const& input) -> FilterResult {
            return Base::template call<note>(filter, input);
        };
        return *this;
    }
    template <auto check>
    GLRunSteps& checksBeforeDraw() {
        checkBeforeDraw_ = [](F& filter, GLBuffer const& input) -> FilterResult {
            return Base::template call<check>(filter, input);
        };
        return *this;
    }
    GLRunSteps& outputs(PixelType type) {
        outputType_ = type;
        return *this;
    }
    template <auto format>
    GLRunSteps& outputs() {
        outputFormat_ = [](F& filter, GLBuffer const& input, OutputFormat& output) -> FilterResult {
            return std::invoke(format, filter, input, output);
        };
        return *this;
    }
    GLRunSteps& takesInputColourSpace() {
        takesInputColourSpace_ = true;
        return *this;
    }
    template <auto prepare>
    GLRunSteps& prepares() {
        prepareInput_ = [](F& filter, GLBuffer& input) { Base::template call<prepare>(filter, input); };
        return *this;
    }
    template <auto prepare>
    GLRunSteps& preparesBeforeInit() {
        prepares<prepare>();
        preparesBeforeInit_ = true;
        return *this;
    }

    bool adoptsInputContext() const override { return adoptsInputContext_; }
    FilterResult checkContext() override { return checkContext_ != nullptr ? checkContext_(filter_) : FilterResult{}; }
    FilterResult checkInput(Buffer const& input) override {
        return checkInput_ != nullptr ? checkInput_(filter_, input) : FilterResult{};
    }
    FilterResult noteInput(GLBuffer const& input) override {
        return noteInput_ != nullptr ? noteInput_(filter_, input) : FilterResult{};
    }
    FilterResult checkBeforeDraw(GLBuffer const& input) override {
        return checkBeforeDraw_ != nullptr ? checkBeforeDraw_(filter_, input) : FilterResult{};
    }
    FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) override {
        if (outputFormat_ != nullptr) return outputFormat_(filter_, input, format);
        format.width = input.width;
        format.height = input.height;
        format.pixelType = outputType_ != PixelType::undefined ? outputType_ : input.pixelType;
        if (takesInputColourSpace_) format.colorSpace = input.colorSpace;
        return {};
    }
    void prepareInput(GLBuffer& input) override {
        if (prepareInput_ != nullptr) prepareInput_(filter_, input);
    }
    bool preparesBeforeInit() const override { return preparesBeforeInit_; }

private:
    bool adoptsInputContext_ = false;
    FilterResult (*checkContext_)(F&) = nullptr;
    FilterResult (*checkInput_)(F&, Buffer const&) = nullptr;
    FilterResult (*noteInput_)(F&, GLBuffer const&) = nullptr;
    FilterResult (*checkBeforeDraw_)(F&, GLBuffer const&) = nullptr;
    PixelType outputType_ = PixelType::undefined;
    FilterResult (*outputFormat_)(F&, GLBuffer const&, OutputFormat&) = nullptr;
    bool takesInputColourSpace_ = false;
    void (*prepareInput_)(F&, GLBuffer&) = nullptr;
    bool preparesBeforeInit_ = false;
};

}  // namespace quarn::filterChain
