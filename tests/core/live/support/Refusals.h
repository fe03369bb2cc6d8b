#pragma once

// Checks of the live side's refusals: the exception's type and text, and the error line
// logged before it.

#include <gtest/gtest.h>

#include <string>

#include "tests/core/import/support/CapturedLog.h"

namespace quarn::live::testing {

template <typename Exception, typename F>
void expectLoggedRefusal(F&& f, std::string const& text) {
    quarn::import::testing::CapturedLog log;
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (Exception const& e) {
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_TRUE(log.contains("[error] " + text)) << text;
}

}  // namespace quarn::live::testing
