#pragma once

// Text across the interface: core strings hold UTF-8; public strings are made from their bytes
// and core strings from a public string's UTF-8 form.

#import <Foundation/Foundation.h>

#include <string>

namespace quarn::api::detail {

// A new string of the UTF-8 bytes. Bytes that are not UTF-8 give an empty string, never nil: a
// nil put into a dictionary or array literal (an error's description, a listing) raises an
// exception where the caller expects a value.
inline NSString* toNSString(std::string const& text) {
    NSString* made = [[[NSString alloc] initWithBytes:text.data()
                                               length:text.size()
                                             encoding:NSUTF8StringEncoding] autorelease];
    return made != nil ? made : @"";
}

inline NSString* toNSString(char const* text) {
    return toNSString(std::string(text != nullptr ? text : ""));
}

// The UTF-8 form of the whole string, an embedded U+0000 included; nil, or a string without a
// UTF-8 form (a lone surrogate), gives an empty text.
inline std::string toStdString(NSString* text) {
    NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
    if (bytes == nil || [bytes length] == 0) {
        return {};
    }
    return std::string(static_cast<char const*>([bytes bytes]), [bytes length]);
}

}  // namespace quarn::api::detail
