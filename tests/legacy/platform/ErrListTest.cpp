#include "legacy/platform/ErrList.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string hex(std::uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", code);
    return buffer;
}

TEST(ErrList, LookupFindsExactRowsThenGenericClassRows) {
    struct Case { std::uint32_t code; const char* expected; };
    const Case cases[] = {
        {0x64011234u, "JPEG lib error"},   // library error number, generic JPEG row
        {0x64012007u, "SQL lib error"},
        {0x640D0003u, "not found"},        // unknown detail of a class with a generic row
        {0x64010123u, "i/o error"},
        {0x64010010u, "i/o error"},
        {0x6401000Au, "can't read file"},  // exact row wins over the generic one
        {0x64070003u, "out of range"},
        {0x64070010u, "bad data"},
        {0x640F0000u, "interrupted"},
        {0xA2u, "unsupported"},
        {0xAAu, "permisson denied"},       // the peer's spelling
        {0x00000001u, "undefined error"},
        {0xAB010006u, "duplicate resource subscribers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.code));
        const char* text = LookupErrText(c.code);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST(ErrList, LookupHasNoTextForUncoveredCodes) {
    const std::uint32_t codes[] = {
        0x00000000u,  // success
        0x64090005u,  // class 0x09 has no generic row
        0x64013000u,  // beyond the JPEG and SQL ranges
        0x64071000u,  // detail beyond the low 12 bits
        0xAB010007u, 0xAB010008u, 0xAB01000Au, 0xAB01000Bu,
        0xAEu, 0x02u, 0xFFFFFFFFu,
    };
    for (std::uint32_t code : codes) {
        SCOPED_TRACE(hex(code));
        EXPECT_EQ(LookupErrText(code), nullptr);
    }
}

TEST(ErrList, RowsKeepTheirFixedOrderAndMarks) {
    EXPECT_EQ(ErrList[0].code, ERR_IO);
    EXPECT_EQ(ErrList[ErrListRows - 1].code, ERR_UNDEFINED);
    // The interrupted class stands before the not-found class.
    EXPECT_EQ(ErrList[42].code, ERR_INTERRUPTED);
    EXPECT_EQ(ErrList[43].code, ERR_NOT_FOUND);
    for (std::size_t i = 53; i <= 56; ++i) {
        EXPECT_STREQ(ErrList[i].text, "unsupported");
    }
    int generic = 0;
    for (std::size_t i = 0; i < ErrListRows; ++i) {
        SCOPED_TRACE(hex(ErrList[i].code));
        ASSERT_NE(ErrList[i].text, nullptr);
        const std::string text = ErrList[i].text;
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');
        if (ErrList[i].generic != 0) {
            ++generic;
            EXPECT_EQ(ErrList[i].code & ERR_GENERIC_DETAIL_MASK, 0u);
        }
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(ErrList[j].code, ErrList[i].code);
        }
    }
    EXPECT_EQ(generic, 9);
}

}  // namespace
