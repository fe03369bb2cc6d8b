// The texts with which a case camera names its ranges, read without a camera: well-formed and
// malformed query results, case ids and active-case texts.

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/restree/detail/CaseRangeTexts.h"

namespace {

using quarn::live::remote::detail::caseIdPart;
using quarn::live::remote::detail::caseNumberOfActiveCase;
using quarn::live::remote::detail::caseNumbersOfQueryResult;

// The numbers start after the first colon, or at the beginning if there is none, and spaces, tabs
// and line breaks separate them. The number before the colon is not compared with the list: "2: 5
// x 7" gives only 5. A word too large for an int ends the list like any other that is no number,
// so "1: 99999999999 5" gives nothing.
TEST(CaseRangeTexts, QueryResultsListTheNumbersUpToTheFirstWordThatIsNone) {
    struct Case {
        char const* result;
        std::vector<int> cases;
    };
    Case const cases[] = {
        {"3: 5 7 9", {5, 7, 9}}, {"5 7", {5, 7}},    {"2: 5 x 7", {5}},  {"", {}},
        {"0:", {}},              {"1:-4", {-4}},     {"1: 99999999999 5", {}},
        {"a:b: 3", {}},          {"\n3:\t5\n7", {5, 7}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(caseNumbersOfQueryResult(c.result), c.cases);
    }
    // A colon with nothing before it throws, whereas "0:" is a valid empty list.
    for (char const* unsupported : {": 5", ":"}) {
        SCOPED_TRACE(unsupported);
        try {
            caseNumbersOfQueryResult(unsupported);
            ADD_FAILURE() << "no exception";
        } catch (std::system_error const& error) {
            EXPECT_EQ(error.code(), std::error_code(102, std::generic_category()));
        }
    }
}

// The key is found anywhere in the id, so "xds_" gives "ds". The closing underscore is required
// but not returned: "ds1_ap2_fi3" has none after fi3 and gives an empty text.
TEST(CaseRangeTexts, IdPartsRunFromTheirKeyToTheNextUnderscore) {
    struct Case {
        char const* id;
        char const* key;
        char const* part;
    };
    Case const cases[] = {
        {"ds1_ap2_fi3_le4", "ds", "ds1"}, {"ds1_ap2_fi3_le4", "ap", "ap2"}, {"ds1_ap2_fi3_le4", "fi", "fi3"},
        {"ds1_ap2_fi3", "fi", ""},        {"ap2_le4", "ds", ""},            {"", "ds", ""},
        {"xds_", "ds", "ds"},             {"ds", "ds", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.key);
        EXPECT_EQ(caseIdPart(c.id, c.key), c.part);
    }
}

// Only the text after the last dot is read, sign included, so "a.b.-3" gives -3. A text without a
// dot throws a system_error, while a bad number after the dot throws the standard conversion
// exceptions.
TEST(CaseRangeTexts, ActiveCasesNameTheirNumberAfterTheLastDot) {
    EXPECT_EQ(caseNumberOfActiveCase(".calib.ccase.7"), 7);
    EXPECT_EQ(caseNumberOfActiveCase("a.b.-3"), -3);
    try {
        caseNumberOfActiveCase("ccase7");
        ADD_FAILURE() << "no exception";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::error_code(102, std::generic_category()));
    }
    EXPECT_THROW(caseNumberOfActiveCase(".calib.ccase."), std::invalid_argument);
    EXPECT_THROW(caseNumberOfActiveCase(".calib.ccase.x"), std::invalid_argument);
    EXPECT_THROW(caseNumberOfActiveCase(".calib.ccase.99999999999"), std::out_of_range);
}

}  // namespace
