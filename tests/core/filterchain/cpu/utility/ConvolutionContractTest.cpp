// The parameter contract of the stand-alone CPU filters, row by row: the count, each entry's
// name, type tag and default, the texts of the index and name refusals, and an equal scalar
// leaving the filter clean. Then the convolution filter's own rules for reading and writing
// its kernel.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

// Creates a filter by its key through the factory and checks its parameters through the general
// Filter interface alone. The first test is driven by a table: a row gives the key and the
// expected entries, and the test compares them with what a new filter answers by index and by
// name. The second test follows one convolution filter through a sequence of writes and reads,
// where each step depends on the kernel and type set before it. Between steps the dirty flag is
// cleared by hand, so that each check sees the effect of a single write.
struct StandAloneEntry {
    char const* name;
    int typeTag;
    // Checks the value a new filter reports; null when reading a new filter reports nothing.
    std::function<void(Parameter const&)> checkDefault;
};

// The order of the entries matters: an entry's position is the index it is read by, and their
// number is the expected parameter count.
struct StandAloneContract {
    char const* key;
    std::vector<StandAloneEntry> entries;
    Parameter equalScalar;  // a scalar equal to the default
};

// The kernel has no default check because a new filter holds no kernel: reading it then leaves the
// caller's parameter as it was. To cover another filter, add a row here.
std::vector<StandAloneContract> convolutionContractRows() {
    return {{"ConvolutionFilter",
             {{"kernelType", Parameter::TYPE_ENUM,
               [](Parameter const& p) { EXPECT_EQ(static_cast<int>(p.getAsEnum()), 0) << "undefined"; }},
              {"kernel", Parameter::TYPE_BLOB, nullptr}},
             Parameter::fromEnum("kernelType", KernelType::undefined)}};
}

TEST(StandAloneCpuFilterContract, TablesAnswerWithTheirNamesTagsDefaultsAndTexts) {
    for (StandAloneContract const& row : convolutionContractRows()) {
        SCOPED_TRACE(row.key);
        FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, row.key, nullptr);
        ASSERT_TRUE(filter);
        int const count = static_cast<int>(row.entries.size());
        EXPECT_EQ(filter->getParameterCount(), count);
        for (int i = 0; i < count; ++i) {
            StandAloneEntry const& entry = row.entries[static_cast<std::size_t>(i)];
            SCOPED_TRACE(entry.name);
            // The name "untouched" is a marker: if it is still there after the call, getParameter
            // wrote nothing.
            Parameter byIndex("untouched", -7);
            filter->getParameter(i, byIndex);
            Parameter byName("untouched", -7);
            filter->getParameter(entry.name, byName);
            // Both ways of reading must leave the marker in place. The continue is also needed
            // because calling an empty std::function throws.
            if (entry.checkDefault == nullptr) {
                EXPECT_STREQ(byIndex.getName(), "untouched");
                EXPECT_STREQ(byName.getName(), "untouched");
                continue;
            }
            EXPECT_STREQ(byIndex.getName(), entry.name);
            EXPECT_EQ(static_cast<int>(byIndex.getType()), entry.typeTag);
            entry.checkDefault(byIndex);
            EXPECT_STREQ(byName.getName(), entry.name);
        }
        // The range is half open: with two parameters the text ends in "[0, 2)".
        std::string const range = "Parameter index is out of range, must be within: [0, " + std::to_string(count) + ")";
        Parameter p;
        // The index equal to the count is the first one past the end, and -1 the first one below
        // the start.
        EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter->getParameter(count, p); }), range);
        EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter->getParameter(-1, p); }), range);
        // A null name gets the text for an empty name, not the one for an unsupported name.
        EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>(
                      [&] { filter->getParameter(static_cast<char const*>(nullptr), p); }),
                  "Parameter name is empty");
        EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter->getParameter("bogus", p); }),
                  "Unsupported parameter name: bogus");
        EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>(
                      [&] { filter->setParameter(Parameter("bogus", 1.0f)); }),
                  "Unsupported parameter name: bogus");
        // The flag is cleared first, since otherwise a filter that was already dirty would hide
        // whether the equal value changed anything.
        filter->setDirty(false);
        filter->setParameter(row.equalScalar);
        EXPECT_FALSE(filter->isDirty()) << "an equal scalar leaves the filter clean";
    }
}

// The stored values and the kernel type are independent: the type decides only at reading time how
// many of the stored values come back, or that the read is refused.
TEST(CPUConvolutionFilter, KernelReadsAndWritesFollowTheKernelType) {
    FilterPtr filter = FilterFactory::instance().create(DeviceType::cpu, "ConvolutionFilter", nullptr);
    ASSERT_TRUE(filter);
    // Twelve lies between 9 and 25, so the 3 x 3 type cuts the kernel short while the 5 x 5 type
    // asks for more than is stored. Ascending values show which part was returned.
    std::vector<float> const twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Parameter const kernel = Parameter::fromBlob("kernel", twelve.data(), twelve.size() * sizeof(float));

    filter->setDirty(false);
    filter->setParameter(Parameter::fromBlob("kernel", nullptr, 0));
    EXPECT_FALSE(filter->isDirty()) << "a blob without data changes nothing";
    filter->setParameter(kernel);
    EXPECT_TRUE(filter->isDirty());
    // Without this reset the flag would still be set by the first write, and the next check would
    // prove nothing.
    filter->setDirty(false);
    filter->setParameter(kernel);
    EXPECT_TRUE(filter->isDirty()) << "the same kernel again marks the filter dirty";

    // Index 1 is the kernel. Unlike in a new filter, a kernel is now stored, so reading it under a
    // type without a readable size throws.
    Parameter read;
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter->getParameter(1, read); }),
              "Unsupported kernel type KernelType::undefined");
    filter->setParameter(Parameter::fromEnum("kernelType", KernelType::kernel1x3));
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter->getParameter("kernel", read); }),
              "Unsupported kernel type KernelType::kernel1x3");

    struct Case {
        KernelType type;
        std::size_t values;  // what reading "kernel" gives: min(n × n, 12)
    };
    // The kernel is not set again here, so the values written at the start have to survive each
    // change of type. Reading gives min(9, 12) = 9 values, then min(25, 12) = 12.
    for (Case const c : {Case{KernelType::kernel3x3, 9}, Case{KernelType::kernel5x5, 12}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        filter->setParameter(Parameter::fromEnum("kernelType", c.type));
        filter->getParameter("kernel", read);
        ASSERT_EQ(static_cast<int>(read.getType()), static_cast<int>(Parameter::TYPE_BLOB));
        auto const values = read.getAsSpan<float>();
        EXPECT_EQ(std::vector<float>(values.begin(), values.end()),
                  std::vector<float>(twelve.begin(), twelve.begin() + static_cast<std::ptrdiff_t>(c.values)));
    }
}

}  // namespace
}  // namespace quarn::filterChain
