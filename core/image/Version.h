#pragma once

#include <string>

namespace quarn::image {

// The version of the thermal image module, "1.7.0".
std::string getVersion();
// The source revision the library was built from: 40 lowercase hexadecimal digits, all zeros
// when the build was not made from a git checkout.
std::string getCommitHash();

}  // namespace quarn::image
