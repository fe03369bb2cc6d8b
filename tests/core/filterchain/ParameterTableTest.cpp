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

// A reserved index and a read-only entry refuse with their own texts; names match exactly.
TEST(ParameterTable, ReservedAndReadOnlyEntriesRefuseWithTheirTexts) {
    using quarn::testing::thrownMessage;
    TableOwner owner;
    ParameterTable const table({
        ParameterTable::entry("gain", &owner, &TableOwner::getGain, &TableOwner::setGain),
        ParameterTable::reserved(),
        ParameterTable::readOnly("level", &owner, &TableOwner::getLevel),
    });
    EXPECT_EQ(table.count(), 3);
    Parameter p;
    table.get(2, p);
    EXPECT_STREQ(p.getName(), "level");
    EXPECT_EQ(p.getAsInteger(), 7);
    table.set(Parameter("gain", 4));  // converted to the entry's type
    EXPECT_EQ(owner.gain, 4.0f);
    table.get("gain", p);
    EXPECT_EQ(p.getType(), Parameter::TYPE_FLOAT);

    EXPECT_EQ(thrownMessage<std::out_of_range>([&] { table.get(1, p); }), "Unsupported parameter index 1");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { table.set(Parameter("level", 3)); }), "level is read only");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { table.get("Gain", p); }), "Unsupported parameter name: Gain");
    EXPECT_EQ(owner.level, 7);
}

}  // namespace
}  // namespace quarn::filterChain
