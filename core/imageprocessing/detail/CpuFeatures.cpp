#include "core/imageprocessing/detail/CpuFeatures.h"

namespace quarn::imageProcessing::detail {

#if defined(__x86_64__) || defined(__i386__)

bool cpuHasSsse3() noexcept {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

bool cpuHasAvx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool cpuHasF16c() noexcept {
    static const bool has = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return has;
}

#else

bool cpuHasSsse3() noexcept { return false; }
bool cpuHasAvx2() noexcept { return false; }
bool cpuHasF16c() noexcept { return false; }

#endif

}  // namespace quarn::imageProcessing::detail
