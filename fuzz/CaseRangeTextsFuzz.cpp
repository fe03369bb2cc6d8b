// libFuzzer target for the texts with which a case camera names its measuring ranges: the input
// is read as a case-query result, as a case id (its "ds", "ap" and "fi" parts) and as an
// active-case text. Refusals are the documented exceptions; a part is always a piece of the id
// that begins with its key and holds no '_'.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/live/restree/detail/CaseRangeTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn::live::remote::detail;
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        (void)caseNumbersOfQueryResult(text);
    } catch (std::system_error const&) {
    }
    for (char const* key : {"ds", "ap", "fi"}) {
        std::string const part = caseIdPart(text, key);
        if (part.empty()) continue;
        if (part.rfind(key, 0) != 0 || part.find('_') != std::string::npos ||
            text.find(part + "_") == std::string::npos) {
            __builtin_trap();
        }
    }
    try {
        (void)caseNumberOfActiveCase(text);
    } catch (std::system_error const&) {
    } catch (std::invalid_argument const&) {
    } catch (std::out_of_range const&) {
    }
    return 0;
}
