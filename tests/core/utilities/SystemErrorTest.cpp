#include "core/utilities/detail/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SystemError, CarriesErrnoAndNeverReportsSuccess) {
    struct Case {
        int errnoValue;
        std::errc expected;
    };
    const Case cases[] = {{ENOENT, std::errc::no_such_file_or_directory},
                          {EACCES, std::errc::permission_denied},
                          {0, std::errc::io_error}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errnoValue);
        errno = c.errnoValue;
        const std::error_code code = quarn::detail::lastSystemError();
        EXPECT_EQ(code, std::make_error_code(c.expected));
        EXPECT_TRUE(code);
    }
}

}  // namespace
