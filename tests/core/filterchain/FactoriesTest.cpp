/*
 * Exercises the creation of buffers and pipelines by type name and by device, and the refusal of
 * duplicate names. Registrations go into the object returned by instance() and are not undone
 * here, so a check that an entry is absent has to run before the registration that adds it.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/filterchain/BufferFactory.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "tests/core/filterchain/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;

TEST(BufferFactory, CreatesByNameAndByDevice) {
    auto& factory = BufferFactory::instance();
    std::unique_ptr<Buffer> gl(factory.create("GLBuffer"));
    EXPECT_NE(dynamic_cast<GLBuffer*>(gl.get()), nullptr);
    // The temporary smart pointer lives until the end of the full expression, so the cast pointer
    // is still valid when it is compared.
    EXPECT_NE(dynamic_cast<CPUBuffer*>(factory.create(DeviceType::cpu).get()), nullptr);
    EXPECT_NE(dynamic_cast<GLBuffer*>(factory.create(DeviceType::gpuOpengl).get()), nullptr);
    EXPECT_EQ(factory.create("CPUFoo"), nullptr);  // no prefix is split off
    EXPECT_EQ(factory.create(DeviceType::undefined), nullptr);
    EXPECT_EQ(factory.create(DeviceType::gpuOpencl), nullptr);
    EXPECT_EQ(factory.create(DeviceType::cpuOpencl), nullptr);
    // A known device without a creator gives null, as above, whereas a value that is no enumerator
    // throws.
    try {
        factory.create(static_cast<DeviceType>(3));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Invalid DeviceType");
    }
    EXPECT_FALSE(factory.registerStatic("CPUBuffer", &CPUBuffer::create));

    // A registration under "CLBuffer" serves both OpenCL devices.
    EXPECT_TRUE(factory.registerDynamic("CLBuffer", &CPUBuffer::create));
    // The same two calls returned null earlier in this test. CPUBuffer::create stands behind the
    // name, so no OpenCL context is needed to try the lookup.
    EXPECT_NE(factory.create(DeviceType::gpuOpencl), nullptr);
    EXPECT_NE(factory.create(DeviceType::cpuOpencl), nullptr);
}

TEST(BufferFactory, RegistrationIsSafeBesideConcurrentCreation) {
    auto& factory = BufferFactory::instance();
    std::vector<std::thread> creators;
    // Three threads make 200 buffers apiece while this thread adds 200 names, so lookups and
    // insertions can overlap.
    for (int t = 0; t < 3; ++t) {
        creators.emplace_back([&factory] {
            for (int i = 0; i < 200; ++i) EXPECT_NE(factory.create(DeviceType::cpu), nullptr);
        });
    }
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(factory.registerDynamic(("Concurrent" + std::to_string(i)).c_str(), &CPUBuffer::create));
    for (auto& creator : creators) creator.join();
    // Looks up the last name after the threads have joined, when the temporary string used to
    // register it is gone.
    EXPECT_NE(std::unique_ptr<Buffer>(factory.create("Concurrent199")), nullptr);
}

TEST(PipelineFactory, CreatesByDeviceAndRefusesADuplicateWithALine) {
    auto& factory = PipelineFactory::instance();
    auto generic = factory.create(DeviceType::gpuCuda, "p");
    ASSERT_NE(generic, nullptr);
    EXPECT_STREQ(generic->getName(), "p");
    EXPECT_STREQ(generic->getDescription(), "Default pipeline");
    EXPECT_EQ(factory.create(DeviceType::gpuOpencl, "p"), nullptr);
    EXPECT_EQ(factory.create("Nothing", "p"), nullptr);

    // Starts as true, so the false expected below can come only from the refused registration
    // inside the callback.
    bool added = true;
    auto const lines = test::linesLoggedBy([&] { added = factory.registerStatic("Pipeline", &GenericPipeline::create); });
    EXPECT_FALSE(added);
    EXPECT_THAT(lines, ElementsAre(test::error(
                           "[PipelineFactory::registerStatic]: A pipeline Pipeline with that name is already registered")));
}

}  // namespace
}  // namespace quarn::filterChain
