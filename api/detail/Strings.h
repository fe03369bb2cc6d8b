#pragma once

// Text across the interface: core strings hold UTF-8; public strings are made from their bytes
// and core strings from a public string's UTF-8 form.

#import <Foundation/Foundation.h>

#include <string>

namespace quarn::api::detail {

// A new string of the UTF-8 bytes (bytes that are not UTF-8 give an empty string, never nil).
inline NSString* toNSString(std::string const& text) {
    NSString* made = [[[NSString alloc] initWithBytes:text.data()
                                               length:text.size()
                                             encoding:NSUTF8StringEncoding] autorelease];
    return made != nil ? made : @"";
}

inline NSString* toNSString(char const* text) {
    return toNSString(std::string(text != nullptr ? text : ""));
}

// The UTF-8 form of a string; nil gives an empty text.
inline std::string toStdString(NSString* text) {
    if (text == nil) {
        return {};
    }
    char const* bytes = [text UTF8String];
    return bytes != nullptr ? std::string(bytes) : std::string();
}

}  // namespace quarn::api::detail
