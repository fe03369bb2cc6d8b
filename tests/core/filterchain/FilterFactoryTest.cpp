/*
 * Checks how a filter type name is split into device and interface name, and which registered
 * creator answers a request. Lookup tries the static table before the dynamic one, and within a
 * table the exact device before the generic entry. The numbered Made classes reveal which
 * registration was used. The tests share the factory behind instance() and leave their
 * registrations in it, so they use names of their own. The last two run creation beside
 * registration in other threads, and creation from within a creator.
 */
#include "core/filterchain/FilterFactory.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/filters/SkipFilter.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/Eventually.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;

// Filters whose creators the tests register; each knows the creator that made it.
template <int N>
class Made : public GenericFilter {
public:
    // The number makes a separate class per registration, which lets isMade identify the creator
    // by type. The object must come from new, because release() deletes it.
    static Filter* create() { return new Made<N>(); }
    // create<T> looks the class up under this name, which carries no device prefix and is shared
    // by all Made classes.
    static char const* getInterfaceName() { return "MadeFilter"; }
    char const* getDescription() const override { return "made"; }
    void release() override { delete this; }

protected:
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
};

// Stands for a creator that is registered properly but yields no filter when it is called.
Filter* createNothing() { return nullptr; }

template <int N>
bool isMade(Filter const* filter) {
    // The cast of a null pointer gives null, so a failed creation counts as not made instead of
    // crashing.
    return dynamic_cast<Made<N> const*>(filter) != nullptr;
}

TEST(FilterFactory, SplitsTheDevicePrefixWheneverTheNameBeginsWithOne) {
    struct Case {
        char const* typeName;
        DeviceType device;
        char const* interfaceName;
    };
    // The prefix is matched by its letters alone, with case respected. CLAHEFilter therefore loses
    // its CL and becomes AHEFilter for gpuOpencl, while ClaheFilter stays whole. A name that is
    // nothing but a prefix leaves an empty interface name.
    Case const cases[] = {
        {"CPUResizeFilter", DeviceType::cpu, "ResizeFilter"},
        {"GLSinkFilter", DeviceType::gpuOpengl, "SinkFilter"},
        {"CLAHEFilter", DeviceType::gpuOpencl, "AHEFilter"},
        {"CUDAIdentityFilter", DeviceType::gpuCuda, "IdentityFilter"},
        {"ClaheFilter", DeviceType::undefined, "ClaheFilter"},
        {"IdentityFilter", DeviceType::undefined, "IdentityFilter"},
        {"CPU", DeviceType::cpu, ""},
        {"cpuResizeFilter", DeviceType::undefined, "cpuResizeFilter"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typeName);
        auto const [device, name] = detail::splitFilterTypeName(c.typeName);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(name, c.interfaceName);
    }
}

TEST(FilterFactory, BuiltInGenericFiltersAreRegisteredInTheSystemOrder) {
    auto& factory = FilterFactory::instance();
    // The names with a generic entry, in the table's byte order (a device may register the
    // same name too, as the CPU does for the fake sink).
    std::vector<std::string> generic;
    for (std::string const& name : factory.listFilters()) {
        // A request for the undefined device is met by a generic entry alone, so names registered
        // just for certain devices give null and are left out. Generic entries added by other
        // tests in the same process would show up in this list.
        if (factory.create(DeviceType::undefined, name.c_str(), nullptr)) generic.push_back(name);
    }
    EXPECT_THAT(generic,
                ElementsAre("BackBufferFilter", "BufferConversionFilter", "BufferSinkFilter", "BufferSourceFilter",
                            "BufferSyncFilter", "CameraFrameToFffFilter", "ExportFilter", "FakeSinkFilter",
                            "FormatDemuxFilter", "FormatFramegrabberFilter", "FormatMuxFilter",
                            "FormatSourceFilter", "IdentityFilter", "ImageSinkFilter", "SkipFilter", "SplitFilter"));
    // Generic filters serve every device and add no device of their own.
    for (DeviceType device : {DeviceType::undefined, DeviceType::cpu, DeviceType::gpuOpengl, DeviceType::cpuOpencl}) {
        EXPECT_NE(factory.create<SkipFilter>(device, nullptr), nullptr);
    }
    EXPECT_TRUE(factory.getSupportedDeviceTypes("SkipFilter").empty());
    auto named = factory.create(DeviceType::gpuOpengl, "BufferSinkFilter", "x");
    ASSERT_NE(dynamic_cast<BufferSinkFilter*>(named.get()), nullptr);
    EXPECT_STREQ(named->getName(), "x");
    // The name splits into gpuCuda and SplitFilter, and the generic entry serves that device. With
    // a null name the filter is called by its interface name, without the prefix.
    FilterPtr fromTypeName(factory.create("CUDASplitFilter", nullptr));
    ASSERT_NE(dynamic_cast<SplitFilter*>(fromTypeName.get()), nullptr);
    EXPECT_STREQ(fromTypeName->getName(), "SplitFilter");
    // A built-in cannot be replaced, neither in its table nor by a plug-in's registration.
    EXPECT_FALSE(factory.registerStatic("SkipFilter", &Made<1>::create));
    // Duplicates are checked per table, so this registration succeeds, yet the static entry still
    // answers the request below.
    EXPECT_TRUE(factory.registerDynamic("SkipFilter", &Made<1>::create));
    EXPECT_NE(factory.create<SkipFilter>(DeviceType::undefined, nullptr), nullptr);
}

TEST(FilterFactory, RegistrationsPreferTheExactDeviceThenTheGenericEntryAndStaticBeforeDynamic) {
    auto& factory = FilterFactory::instance();
    // The order of registration matters for the duplicate check: the second static entry for the
    // same device and name is refused and Made<1> stays in place.
    EXPECT_TRUE(factory.registerStatic("CPUMadeFilter", &Made<1>::create));
    EXPECT_FALSE(factory.registerStatic("CPUMadeFilter", &Made<2>::create));  // the first stays
    EXPECT_TRUE(factory.registerStatic("MadeFilter", &Made<3>::create));
    EXPECT_TRUE(factory.registerDynamic("GLMadeFilter", &Made<4>::create));
    EXPECT_TRUE(factory.registerDynamic("CPUMadeFilter", &Made<5>::create));  // never reached
    EXPECT_TRUE(factory.registerDynamic("CLOtherFilter", &Made<6>::create));

    EXPECT_TRUE(isMade<1>(factory.create(DeviceType::cpu, "MadeFilter", nullptr).get()));
    // The static generic entry answers before the dynamic entry for the exact device.
    EXPECT_TRUE(isMade<3>(factory.create(DeviceType::gpuOpengl, "MadeFilter", nullptr).get()));
    // Nothing is registered for gpuCuda, so the generic entry answers here too.
    EXPECT_TRUE(isMade<3>(factory.create(DeviceType::gpuCuda, "MadeFilter", nullptr).get()));
    // cpuOpencl is looked up as gpuOpencl; only the exact device or a generic entry applies.
    EXPECT_TRUE(isMade<6>(factory.create(DeviceType::cpuOpencl, "OtherFilter", nullptr).get()));
    // An entry for gpuOpencl does not serve other devices, and the unprefixed name in the next
    // check asks for the undefined device, which has no entry either.
    EXPECT_EQ(factory.create(DeviceType::cpu, "OtherFilter", nullptr), nullptr);
    EXPECT_EQ(factory.create("OtherFilter", nullptr), nullptr);

    // The set joins both tables: cpu comes from the static one and gpuOpengl from the dynamic one.
    // The generic entry adds no device.
    EXPECT_EQ(factory.getSupportedDeviceTypes("MadeFilter"),
              (EnumFlags<DeviceType>(DeviceType::cpu, DeviceType::gpuOpengl)));
    // This query takes an interface name and does not split off a prefix, so CPUMadeFilter is
    // simply unknown.
    EXPECT_TRUE(factory.getSupportedDeviceTypes("CPUMadeFilter").empty());
    EXPECT_TRUE(factory.getSupportedDeviceTypes("Unknown").empty());

    auto const names = factory.listFilters();
    // A name is listed once per table, however many devices it has there: the static table holds a
    // cpu and a generic entry for it, the dynamic one a gpuOpengl and a cpu entry.
    EXPECT_EQ(std::count(names.begin(), names.end(), "MadeFilter"), 2);  // in both tables
    EXPECT_EQ(names.back(), "OtherFilter");

    // create<T> checks the class.
    EXPECT_NE(factory.create<Made<3>>(DeviceType::undefined, nullptr), nullptr);
    // The lookup by interface name finds Made<3>, which is not the requested class, so the result
    // is null and not a filter of the wrong type.
    EXPECT_EQ(factory.create<Made<1>>(DeviceType::undefined, nullptr), nullptr);
}

TEST(FilterFactory, NullNamesAndNullCreatorsGiveEmptyResults) {
    auto& factory = FilterFactory::instance();
    EXPECT_FALSE(factory.registerStatic(nullptr, &Made<1>::create));
    EXPECT_FALSE(factory.registerDynamic(nullptr, &Made<1>::create));
    EXPECT_FALSE(factory.registerStatic("CPUNullFilter", nullptr));
    EXPECT_EQ(factory.create(DeviceType::cpu, nullptr, "x"), nullptr);
    EXPECT_EQ(factory.create(nullptr, "x"), nullptr);
    EXPECT_TRUE(factory.getSupportedDeviceTypes(nullptr).empty());
    // The creator pointer is not null, so registration succeeds; the missing filter shows only
    // when the creator is called.
    EXPECT_TRUE(factory.registerStatic("NothingFilter", &createNothing));
    EXPECT_EQ(factory.create(DeviceType::cpu, "NothingFilter", "x"), nullptr);
    // A static creator that gives nothing leaves the lookup to the dynamic table.
    EXPECT_TRUE(factory.registerDynamic("CPUNothingFilter", &Made<7>::create));
    EXPECT_TRUE(isMade<7>(factory.create(DeviceType::cpu, "NothingFilter", "x").get()));
}

TEST(FilterFactory, RegistrationIsSafeBesideConcurrentCreation) {
    auto& factory = FilterFactory::instance();
    std::atomic<bool> done{false};
    std::vector<std::thread> creators;
    std::atomic<int> created{0};
    for (int i = 0; i < 3; ++i) {
        // The threads use the local atomics by reference, so they have to be joined before this
        // function returns.
        creators.emplace_back([&] {
            while (!done) {
                if (factory.create(DeviceType::cpu, "SkipFilter", "s")) ++created;
                (void)factory.getSupportedDeviceTypes("Type0Filter");
                (void)factory.listFilters();
            }
        });
    }
    // Registration starts only once the creators are running, so the two really overlap.
    EXPECT_TRUE(quarn::testing::eventually([&] { return created.load() > 0; }));
    // CPUType0Filter is stored as Type0Filter for cpu, the name that the threads keep querying
    // while it is being added.
    for (int i = 0; i < 200; ++i) {
        std::string const name = "CPUType" + std::to_string(i) + "Filter";
        EXPECT_TRUE(factory.registerDynamic(name.c_str(), &Made<1>::create));
    }
    // The flag must be set before joining, or the loops would not end. The checks above are EXPECT
    // and not ASSERT, because an early return would destroy joinable threads, which calls
    // std::terminate.
    done = true;
    for (auto& thread : creators) thread.join();
    EXPECT_GT(created.load(), 0);
    EXPECT_TRUE(isMade<1>(factory.create(DeviceType::cpu, "Type199Filter", nullptr).get()));
}

TEST(FilterFactory, ACreatorMayUseTheFactory) {
    // Its constructor calls the factory while the factory is still running create(). A
    // non-recursive lock held during the creator call would block here for good.
    struct Composite : GenericFilter {
        static Filter* create() { return new Composite(); }
        Composite() : inner(FilterFactory::instance().create(DeviceType::undefined, "SkipFilter", "inner")) {}
        char const* getDescription() const override { return "composite"; }
        void release() override { delete this; }
        FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
        FilterPtr inner;
    };
    auto& factory = FilterFactory::instance();
    ASSERT_TRUE(factory.registerStatic("CompositeFilter", &Composite::create));
    auto filter = factory.create(DeviceType::cpu, "CompositeFilter", nullptr);
    ASSERT_NE(filter, nullptr);
    // The cast to a reference throws std::bad_cast if another class was made, so this checks the
    // type as well as the inner filter.
    EXPECT_NE(dynamic_cast<Composite&>(*filter).inner, nullptr);
}

}  // namespace
}  // namespace quarn::filterChain
