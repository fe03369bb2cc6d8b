#include "core/imageprocessing/detail/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quarn::imageProcessing::detail {
namespace {

struct Detected {
    InstructionSet tier;
    bool f16c;
};

Detected detect() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // F16C and AVX2 use the AVX registers; the compiler's check includes the system's support.
    const bool avx = __builtin_cpu_supports("avx");
    const bool avx2 = avx && __builtin_cpu_supports("avx2");
    // F16C is CPUID leaf 1, ECX bit 29 (not every compiler's builtin knows its name).
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool f16c = avx && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 29)) != 0;
    if (avx2 && f16c) {
        return {InstructionSet::avx2, true};
    }
    return {__builtin_cpu_supports("ssse3") ? InstructionSet::ssse3 : InstructionSet::sse2, f16c};
#else
    return {InstructionSet::sse2, false};
#endif
}

Detected const& detected() noexcept {
    static const Detected value = detect();
    return value;
}

// The calling thread's ceiling; avx2 means none.
thread_local InstructionSet threadCeiling = InstructionSet::avx2;

}  // namespace

InstructionSet instructionSet() noexcept {
    const InstructionSet best = detected().tier;
    return static_cast<int>(best) < static_cast<int>(threadCeiling) ? best : threadCeiling;
}

bool cpuHasF16c() noexcept {
    return detected().f16c && threadCeiling == InstructionSet::avx2;
}

InstructionSetCeiling::InstructionSetCeiling(InstructionSet ceiling) noexcept : previous_(threadCeiling) {
    if (static_cast<int>(ceiling) < static_cast<int>(threadCeiling)) {
        threadCeiling = ceiling;
    }
}

InstructionSetCeiling::~InstructionSetCeiling() {
    threadCeiling = previous_;
}

}  // namespace quarn::imageProcessing::detail
