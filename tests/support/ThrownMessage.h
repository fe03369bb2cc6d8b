#pragma once

// The text of the exception of type Exception that a call throws, for tests that check the
// exact message; a test failure (and an empty text) when the call throws none.

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quarn::testing {

template <typename Exception>
std::string thrownMessage(std::function<void()> const& call) {
    try {
        call();
    } catch (Exception const& error) {
        return error.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

}  // namespace quarn::testing
