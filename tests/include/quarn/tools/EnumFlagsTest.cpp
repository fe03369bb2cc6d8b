#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/FormatRange.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <vector>

namespace {

enum class PixelType { gray8 = 1, gray16 = 2, rgb = 4, high = static_cast<int>(0x80000000u) };

std::ostream& operator<<(std::ostream& os, PixelType type) {
    switch (type) {
        case PixelType::gray8: return os << "gray8";
        case PixelType::gray16: return os << "gray16";
        case PixelType::rgb: return os << "rgb";
        case PixelType::high: return os << "high";
    }
    return os << "unknown";
}

std::string format(quarn::EnumFlags<PixelType> flags) {
    std::ostringstream os;
    quarn::formatRange(os, flags);
    return os.str();
}

}  // namespace

TEST(EnumFlags, SetIsTheOrOfItsMembers) {
    quarn::EnumFlags<PixelType> flags{PixelType::gray8, PixelType::rgb};
    EXPECT_EQ(flags.value(), 5);
    EXPECT_TRUE(flags.contains(PixelType::rgb));
    EXPECT_FALSE(flags.contains(PixelType::gray16));
    flags.add(PixelType::gray16);
    EXPECT_EQ(flags.value(), 7);
    EXPECT_EQ(quarn::EnumFlags<PixelType>().value(), 0);
    EXPECT_TRUE(quarn::EnumFlags<PixelType>().empty());
    EXPECT_EQ(quarn::EnumFlags<PixelType>(PixelType::gray16) | PixelType::gray8,
              quarn::EnumFlags<PixelType>::fromValue(3));
}

TEST(FormatRange, WritesFlagMembersFromLowestBit) {
    struct Case {
        quarn::EnumFlags<PixelType> flags;
        const char* expected;
    };
    Case const cases[] = {
        {{PixelType::rgb, PixelType::gray8}, "[gray8, rgb]"},
        {{}, "[]"},
        {{PixelType::high, PixelType::gray16}, "[gray16, high]"},  // the top bit is visited too
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format(c.flags), c.expected);
    }
}

TEST(FormatRange, WritesArrayElements) {
    PixelType const two[] = {PixelType::rgb, PixelType::gray8};
    EXPECT_EQ(quarn::formatRange(two), "[rgb, gray8]");
    int const one[] = {3};
    EXPECT_EQ(quarn::formatRange(one), "[3]");
}

TEST(FormatRange, WritesAnyRangeToStream) {
    std::ostringstream os;
    quarn::formatRange(os, std::vector<PixelType>{PixelType::gray16, PixelType::rgb}) << ';';
    quarn::formatRange(os, std::vector<int>{});
    EXPECT_EQ(os.str(), "[gray16, rgb];[]");
}
