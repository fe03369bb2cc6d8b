// libFuzzer target for the two text parsers of the neural-network filters: the input is read
// as class-name lines and as prior-box text. A prior-box text may be refused with
// std::invalid_argument; nothing else may escape, and neither parser reads past its input.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/filterchain/cpu/detection/detail/AiNetwork.h"
#include "core/filterchain/cpu/detection/detail/PriorBoxes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::istringstream lines(text);
    std::vector<std::string> names;
    quarn::filterChain::detail::readClassNames(lines, names);
    try {
        (void)quarn::filterChain::detail::parsePriorBoxes(std::string_view(text));
    } catch (std::invalid_argument const&) {
    }
    return 0;
}
