#include "core/filterchain/ParameterTable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

struct TableOwner {
    float getGain() const { return gain; }
    void setGain(float value) { gain = value; }
    int getLevel() const { return level; }
    void setLevel(int) {}
    float gain = 1.5f;
    int level = 7;
};

// A reserved index and a read-only entry refuse with their own texts; names match exactly. The
// table holds no owner: each call names the object it reads or writes.
TEST(ParameterTable, ReservedAndReadOnlyEntriesRefuseWithTheirTexts) {
    using quarn::testing::thrownMessage;
    using T = ParameterTable<TableOwner>;
    TableOwner owner;
    TableOwner other;
    T const table{
        T::entry<&TableOwner::getGain, &TableOwner::setGain>("gain"),
        T::reserved(),
        T::readOnly<&TableOwner::getLevel>("level"),
    };
    EXPECT_EQ(table.count(), 3);
    Parameter p;
    table.get(owner, 2, p);
    EXPECT_STREQ(p.getName(), "level");
    EXPECT_EQ(p.getAsInteger(), 7);
    table.set(owner, Parameter("gain", 4));  // converted to the entry's type
    EXPECT_EQ(owner.gain, 4.0f);
    EXPECT_EQ(other.gain, 1.5f);
    table.get(owner, "gain", p);
    EXPECT_EQ(p.getType(), Parameter::TYPE_FLOAT);
    EXPECT_EQ(p.getAsFloat(), 4.0f);
    table.get(other, "gain", p);
    EXPECT_EQ(p.getAsFloat(), 1.5f);

    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { table.get(owner, 1, p); }), "Unsupported parameter index 1");
    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { table.get(owner, 3, p); }),
              "Parameter index is out of range, must be within: [0, 3)");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { table.set(owner, Parameter("level", 3)); }),
              "level is read only");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { table.get(owner, "Gain", p); }),
              "Unsupported parameter name: Gain");
    EXPECT_EQ(owner.level, 7);
}

}  // namespace
}  // namespace quarn::filterChain
