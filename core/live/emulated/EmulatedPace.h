#pragma once

// The pace of the emulated services' background work. The battery steps every 2 s and a NUC
// takes 0.8 s in real time; a pace below 1 shortens every such wait by that factor (the NUC
// interval included), so that tests run many steps in little time. The services use real
// time; only test builds (CALVORA_TEST_HOOKS) can build them at another pace.

#include <chrono>

namespace quarn::live {

class EmulatedPace {
public:
    // Real time.
    EmulatedPace() = default;
    // Every wait lasts factor times its real length; a factor of 0 or less, or not a number,
    // throws std::invalid_argument.
    explicit EmulatedPace(double factor);

    double factor() const { return factor_; }

    // The length of a wait of real length duration at this pace, saturated far beyond any
    // wait that ends (an interval of years stays a wait of years instead of overflowing).
    template <typename Rep, typename Period>
    std::chrono::nanoseconds scaled(std::chrono::duration<Rep, Period> duration) const {
        return scaledNanoseconds(std::chrono::duration<double, std::nano>(duration).count());
    }

private:
    std::chrono::nanoseconds scaledNanoseconds(double realNanoseconds) const;

    double factor_ = 1.0;
};

}  // namespace quarn::live
