// libFuzzer target for the survey-flight normalization filter's calibration texts: the input
// is read as a parameter's bytes (up to the first NUL) and given to both the lens parser and
// the flight parser.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/filterchain/cpu/crfn/CRFNCalibrationText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::string_view const text = quarn::filterChain::calibrationTextOf(data, static_cast<int>(size));
    uas_crfn::struct0_T lens{};
    quarn::filterChain::parseLensCalibration(text, lens);
    auto const records = quarn::filterChain::parseRegistrationRecords(text);
    for (auto const& record : records) {
        // Every name stays terminated within its field.
        if (std::memchr(record.imageName, '\0', sizeof record.imageName) == nullptr) __builtin_trap();
    }
    return 0;
}
