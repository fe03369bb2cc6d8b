#pragma once

// A public string as UTF-8 text, so that tests compare and print it with GoogleTest's own
// string assertions ("" for nil).

#import <Foundation/Foundation.h>

#include <string>

namespace quarn::testing {

inline std::string utf8Text(NSString* text) {
    return text != nil && [text UTF8String] != nullptr ? std::string([text UTF8String]) : std::string();
}

}  // namespace quarn::testing
