#pragma once

// The check the remote-control tests make of an error object: present, with this domain and code.

#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

namespace quarn::testing {

inline void expectRemoteError(NSError* error, char const* domain, long code) {
    ASSERT_NE(error, nil);
    EXPECT_STREQ([[error domain] UTF8String], domain);
    EXPECT_EQ([error code], code);
}

}  // namespace quarn::testing
