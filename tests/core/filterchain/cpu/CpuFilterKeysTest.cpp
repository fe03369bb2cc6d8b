// The factory keys of the CPU filters: each interface or stand-alone key, and its type name
// with the prefix "CPU", creates the filter's CPU class under the key as its name.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticFilter.h"
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"
#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"
#include "core/filterchain/cpu/utility/CPUThresholdFilter.h"

namespace quarn::filterChain {
namespace {

struct CpuFilterKey {
    char const* key;
    std::function<bool(Filter const*)> isClass;
};

template <typename T>
bool isCpuFilterClass(Filter const* filter) {
    return dynamic_cast<T const*>(filter) != nullptr;
}

TEST(CpuFilterKeys, KeysAndTypeNamesCreateTheirClasses) {
    CpuFilterKey const keys[] = {
        {"ArithmeticConstantFilter", isCpuFilterClass<CPUArithmeticConstantFilter>},
        {"ArithmeticFilter", isCpuFilterClass<CPUArithmeticFilter>},
        {"ThresholdFilter", isCpuFilterClass<CPUThresholdFilter>},
        {"BoxFilter", isCpuFilterClass<CPUBoxFilter>},
        {"ConvolutionFilter", isCpuFilterClass<CPUConvolutionFilter>},
    };
    auto& factory = FilterFactory::instance();
    for (CpuFilterKey const& k : keys) {
        SCOPED_TRACE(k.key);
        FilterPtr byKey = factory.create(DeviceType::cpu, k.key, nullptr);
        EXPECT_TRUE(k.isClass(byKey.get()));
        if (byKey) {
            EXPECT_STREQ(byKey->getName(), k.key);
        }
        FilterPtr byTypeName(factory.create((std::string("CPU") + k.key).c_str(), nullptr));
        EXPECT_TRUE(k.isClass(byTypeName.get()));
    }
}

}  // namespace
}  // namespace quarn::filterChain
