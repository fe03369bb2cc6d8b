// libFuzzer target for pipeline descriptions in JSON: the input (as a NUL-terminated text) goes
// to PipelineFactory::createFromJSON. A refusal is an std::invalid_argument (a malformed
// description) or an std::runtime_error (bad JSON, or a name the factories or the pipeline do
// not know); anything else, an assertion of the JSON library among them, is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/filterchain/Filter.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL
    try {
        std::unique_ptr<quarn::filterChain::Pipeline, quarn::filterChain::FilterRelease> pipeline(
            quarn::filterChain::PipelineFactory::instance().createFromJSON(text.c_str()));
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
