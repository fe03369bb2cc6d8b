#pragma once

// What the CPU and GL run steps (CPURunSteps, GLRunSteps) share: the input a filter reads, the
// FrameId it remembers and the pin it delivers on, each answered from what the filter states.
// Hooks is the run's interface (CPUFilter::RunSteps or GLFilter::SingleInputSteps), Input the
// buffer type its checks see, Derived the steps class the statements return.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/Pin.h"
#include "quarn/tools/EnumFlags.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace quarn::filterChain::detail {

template <typename F, typename Derived, typename Hooks, typename Input>
class RunStepsBase : public Hooks {
    template <typename G, typename = void>
    struct KeepsSrcPreviousFrame : std::false_type {};
    template <typename G>
    struct KeepsSrcPreviousFrame<G, std::void_t<decltype(std::declval<G&>().setSrcPreviousFrame(
                                        std::declval<G const&>().getSrcPreviousFrame()))>> : std::true_type {};

public:
    // The pixel types read: the common check takes a non-empty buffer of one of them (an empty
    // set takes any type).
    Derived& reads(EnumFlags<PixelType> types) {
        types_ = types;
        return self();
    }
    // The types the filter's function answers at the time of the run.
    template <auto types>
    Derived& reads() {
        typesOf_ = [](F const& filter) -> EnumFlags<PixelType> { return std::invoke(types, filter); };
        return self();
    }
    // The types the input pin takes at the time of the run.
    Derived& readsWhatPinTakes(Pin const& pin) {
        typesPin_ = &pin;
        return self();
    }
    // A type the input pin takes at the time of the run that is also among types.
    Derived& readsAlongPin(Pin const& pin, EnumFlags<PixelType> types) {
        checkedPin_ = &pin;
        types_ = types;
        return self();
    }
    // The filter's own check of the input instead.
    template <auto check>
    Derived& accepts() {
        accepts_ = [](F const& filter, Input const& input) -> bool { return std::invoke(check, filter, input); };
        return self();
    }

    bool accepts(Input const& input) const override {
        if (accepts_ != nullptr) return accepts_(filter_, input);
        if (checkedPin_ != nullptr) return Hooks::acceptedByPin(input, *checkedPin_, types_);
        return Hooks::accepts(input);
    }
    EnumFlags<PixelType> acceptedPixelTypes() const override {
        if (typesOf_ != nullptr) return typesOf_(filter_);
        return typesPin_ != nullptr ? typesPin_->getPixelTypes() : types_;
    }

    FrameId previousFrame() const override {
        if constexpr (KeepsSrcPreviousFrame<F>::value) {
            if (previous_ == nullptr) return filter_.getSrcPreviousFrame();
        }
        return *previous_;
    }
    void setPreviousFrame(FrameId frame) override {
        if constexpr (KeepsSrcPreviousFrame<F>::value) {
            if (previous_ == nullptr) return filter_.setSrcPreviousFrame(frame);
        }
        *previous_ = frame;
    }
    OutputPin& outputPin() override { return outputPin_; }

protected:
    // The FrameId last processed kept in previous.
    RunStepsBase(F& filter, FrameId& previous, OutputPin& pin)
        : filter_(filter), previous_(&previous), outputPin_(pin) {}
    // The FrameId last processed kept by the filter's getSrcPreviousFrame and setSrcPreviousFrame.
    RunStepsBase(F& filter, OutputPin& pin) : filter_(filter), outputPin_(pin) {
        static_assert(KeepsSrcPreviousFrame<F>::value, "give the FrameId the filter keeps");
    }
    RunStepsBase(RunStepsBase const&) = default;
    ~RunStepsBase() = default;

    // The filter's hook with the arguments it takes: those offered, or none (a check of the
    // filter's settings alone).
    template <auto hook, typename Filter, typename... Args>
    static decltype(auto) call(Filter& filter, Args&... args) {
        if constexpr (std::is_invocable_v<decltype(hook), Filter&, Args&...>) {
            return std::invoke(hook, filter, args...);
        } else {
            return std::invoke(hook, filter);
        }
    }

    Derived& self() { return static_cast<Derived&>(*this); }

    F& filter_;

private:
    FrameId* previous_ = nullptr;
    OutputPin& outputPin_;
    EnumFlags<PixelType> types_;
    EnumFlags<PixelType> (*typesOf_)(F const&) = nullptr;
    Pin const* typesPin_ = nullptr;
    Pin const* checkedPin_ = nullptr;
    bool (*accepts_)(F const&, Input const&) = nullptr;
};

}  // namespace quarn::filterChain::detail
