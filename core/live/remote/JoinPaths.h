#pragma once

#include <string>

namespace quarn::live::remote {

// first and second with one separator between them, in the path syntax that first suggests:
// slashes when it begins with "/", backslashes (either separator accepted) otherwise. An
// empty first path gives second unchanged.
std::string joinPaths(std::string first, std::string const& second);

}  // namespace quarn::live::remote
