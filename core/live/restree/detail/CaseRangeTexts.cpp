#include "core/live/restree/detail/CaseRangeTexts.h"

#include <sstream>
#include <system_error>

namespace quarn::live::remote::detail {

namespace {

// A case text the adapter cannot read: generic code 102 ("operation not supported" where the
// camera's clients number it so), the same number on every platform whatever its own ENOTSUP.
std::system_error unsupportedCaseText(char const* what) {
    return std::system_error(std::error_code(102, std::generic_category()), what);
}

}  // namespace

std::vector<int> caseNumbersOfQueryResult(std::string const& result) {
    std::size_t const colon = result.find(':');
    if (colon == 0) {
        throw unsupportedCaseText("Unexpected case query result");
    }
    std::istringstream numbers(colon == std::string::npos ? result : result.substr(colon + 1));
    std::vector<int> cases;
    int number = 0;
    while (numbers >> number) cases.push_back(number);
    return cases;
}

std::string caseIdPart(std::string const& id, std::string const& key) {
    std::size_t const start = id.find(key);
    if (start == std::string::npos) return {};
    std::size_t const end = id.find('_', start);
    if (end == std::string::npos) return {};
    return id.substr(start, end - start);
}

int caseNumberOfActiveCase(std::string const& ccase) {
    std::size_t const dot = ccase.rfind('.');
    if (dot == std::string::npos) {
        throw unsupportedCaseText("Unexpected active case");
    }
    return std::stoi(ccase.substr(dot + 1));
}

}  // namespace quarn::live::remote::detail
