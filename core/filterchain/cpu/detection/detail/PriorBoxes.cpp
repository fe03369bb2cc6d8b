/*
 * Turns text into a list of four-number arrays: the text is cut at line breaks, each line into
 * tokens, and each token goes through strtof. One short line ends the whole parse with an
 * exception, so a caller gets no partial list.
 */
#include "core/filterchain/cpu/detection/detail/PriorBoxes.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quarn::filterChain::detail {

namespace {

bool isPriorSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The number the whole token spells, or false.
bool priorNumberOf(std::string_view token, float& value) {
    std::string const copy(token);  // strtof needs a terminated string; the copy bounds the read
    char* end = nullptr;
    errno = 0;
    value = std::strtof(copy.c_str(), &end);
    // The end pointer must reach the end of the copy, so "1.5x" is refused although strtof reads
    // 1.5 from it.
    return end == copy.c_str() + copy.size() && !copy.empty();
}

PriorBox priorOfLine(std::string_view line, std::size_t lineNumber) {
    PriorBox prior{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < prior.size()) {
        while (at < line.size() && isPriorSpace(line[at])) ++at;
        std::size_t const start = at;
        while (at < line.size() && !isPriorSpace(line[at])) ++at;
        if (start == at) break;
        // A refused token may still write its slot, but count stays below four and the line
        // throws.
        if (!priorNumberOf(line.substr(start, at - start), prior[count])) break;
        ++count;
    }
    if (count < prior.size()) {
        throw std::invalid_argument("Prior box line " + std::to_string(lineNumber) + " holds fewer than four numbers");
    }
    return prior;
}

}  // namespace

std::vector<PriorBox> parsePriorBoxes(std::string_view text) {
    std::vector<PriorBox> priors;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        std::size_t const end = text.find('\n');
        std::string_view const line = text.substr(0, end);
        priors.push_back(priorOfLine(line, ++lineNumber));
        if (end == std::string_view::npos) break;
        // For "a\n" this leaves an empty text and the loop ends; a blank line between others is
        // still parsed, and throws.
        text.remove_prefix(end + 1);
    }
    return priors;
}

}  // namespace quarn::filterChain::detail
