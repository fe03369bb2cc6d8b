// libFuzzer target for the parser of text-annotation blocks (the label and value pairs of an
// image's text-comment part). Its documented refusals are std::invalid_argument (a short
// block), std::out_of_range (an index outside the block) and std::logic_error (a field that is
// not text), all kin of std::logic_error; anything else is a finding. A block that parses is
// written again, and the pairs must come back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "core/formats/alpha/TextAnnotations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quarn::formats::alpha::TextAnnotation;
    std::vector<TextAnnotation> pairs;
    try {
        pairs = quarn::formats::alpha::readTextAnnotationBlock(quarn::span<std::uint8_t const>(data, size));
    } catch (std::logic_error const&) {
        return 0;
    }
    std::vector<std::uint8_t> block;
    try {
        block = quarn::formats::alpha::writeTextAnnotationBlock(pairs);
    } catch (std::invalid_argument const&) {
        return 0;  // a field with a character the writer refuses
    }
    if (quarn::formats::alpha::readTextAnnotationBlock(block) != pairs) std::abort();
    return 0;
}
