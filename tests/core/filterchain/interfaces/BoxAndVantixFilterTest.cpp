/*
 * Checks what happens to a filter's kernel type when it is set by parameter name. Each test drives
 * a device double through setParameter and reads the value back through the getter, and the second
 * also records the calls that reach an overriding setter.
 */
#include "core/filterchain/interfaces/utility/BoxFilter.h"
#include "core/filterchain/interfaces/fusion/VantixFusionFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;

TEST(BoxFilterParameters, KernelTypeTakesAnyIntegerUnchanged) {
    test::InterfaceDouble<BoxFilter> filter(DeviceType::cpu, PixelType::u8c1);
    // No range check is expected: an integer cast to the enumeration must come back as the same
    // integer.
    filter.setParameter(Parameter::fromEnum("kernelType", static_cast<KernelType>(99)));
    EXPECT_EQ(static_cast<int>(filter.getKernelType()), 99);
    EXPECT_EQ(filter.getParameter("kernelType").getAsEnum(), Parameter::Enum{99});
    filter.setParameter(Parameter("kernelType", -4));
    EXPECT_EQ(static_cast<int>(filter.getKernelType()), -4);
}

// A device that, as devices may, replaces the kernel type's setter.
class KernelNotingVantix : public test::InterfaceDouble<VantixFusionFilter> {
public:
    using InterfaceDouble::InterfaceDouble;
    void setKernelType(KernelType kernelType) override {
        // Noted without comparing against the current value, so a repeated set is recorded too.
        noted.push_back(kernelType);
        VantixFusionFilter::setKernelType(kernelType);
    }
    std::vector<KernelType> noted;
};

TEST(VantixFusionFilterParameters, KernelTypeSetByNameReachesTheDevicesOverride) {
    KernelNotingVantix filter(EnumFlags<DeviceType>(DeviceType::cpu));
    filter.setDirty(false);
    filter.setParameter(Parameter::fromEnum("kernelType", KernelType::kernel7x7));
    EXPECT_TRUE(filter.isDirty());
    filter.setDirty(false);
    // Setting an equal value must still reach the override, hence two entries in noted, yet leave
    // the filter clean.
    filter.setParameter(Parameter::fromEnum("kernelType", KernelType::kernel7x7));
    EXPECT_FALSE(filter.isDirty());
    EXPECT_THAT(filter.noted, ElementsAre(KernelType::kernel7x7, KernelType::kernel7x7));
    EXPECT_EQ(filter.getKernelType(), KernelType::kernel7x7);
}

}  // namespace
}  // namespace quarn::filterChain
