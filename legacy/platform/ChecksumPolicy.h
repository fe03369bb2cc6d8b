#pragma once
// Whether readers of outside data compare the checksums and hash lines their input carries. A
// fuzzing build (FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION, which CALVORA_BUILD_FUZZ defines)
// skips the comparisons, so that mutated inputs reach past them into the rest of the reader;
// every other build compares.

namespace VREX {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr bool kCompareChecksums = false;
#else
inline constexpr bool kCompareChecksums = true;
#endif

}  // namespace VREX
