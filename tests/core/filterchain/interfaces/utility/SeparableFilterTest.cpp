// The separable filter's kernels: copies in 16-byte-aligned memory, one shared length, the
// blob form by name, and spans that never reach past what is stored.

#include "core/filterchain/interfaces/utility/SeparableFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using SeparableDouble = test::InterfaceDouble<SeparableFilter>;

// Copies the elements so that they can be matched as a container; an empty span gives an empty
// vector.
std::vector<float> kernelValues(quarn::span<float const> kernel) { return {kernel.begin(), kernel.end()}; }

// A blob parameter holding the bytes of the floats, cut to byteCount.
Parameter kernelBlob(char const* name, std::vector<float> const& values, std::size_t byteCount) {
    // The floats are copied whole before the cut, so byteCount may fall inside a value: three
    // floats make 12 bytes, and a byteCount of 10 leaves two floats and half of the third.
    std::vector<char> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    bytes.resize(byteCount);
    return Parameter(name, std::move(bytes));
}

TEST(SeparableFilterKernels, ABlobOfWholeFloatsSetsTheKernelAndAnyOtherSizeIsRefused) {
    SeparableDouble filter(DeviceType::gpuCuda, PixelType::f32c1);
    // The length comes from the blob's size: 12 bytes at 4 bytes a float give a kernel size of 3.
    filter.setParameter(kernelBlob("rowKernel", {0.25f, 0.5f, 0.25f}, 12));
    EXPECT_EQ(filter.getKernelSize(), 3);
    EXPECT_THAT(kernelValues(filter.getRowKernel()), ElementsAre(0.25f, 0.5f, 0.25f));

    // Cleared after the accepted kernel, so that the last isDirty() check tells only of the
    // refused one.
    filter.setDirty(false);
    try {
        filter.setParameter(kernelBlob("rowKernel", {1.0f, 2.0f, 3.0f}, 10));
        // Reached only when nothing was thrown. It records a failure without leaving the test, so
        // the checks of the filter's state below still run.
        ADD_FAILURE() << "a 10-byte kernel was taken";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "Parameter::getAsSpan: invalid template type");
    }
    // A refusal has to come before anything is written: length, values and dirty flag are all as
    // the 12-byte kernel left them.
    EXPECT_EQ(filter.getKernelSize(), 3);
    EXPECT_THAT(kernelValues(filter.getRowKernel()), ElementsAre(0.25f, 0.5f, 0.25f));
    EXPECT_FALSE(filter.isDirty());

    // Read by name, the kernel is its bytes.
    Parameter const read = filter.getParameter("rowKernel");
    EXPECT_EQ(read.getType(), Parameter::TYPE_BLOB);
    EXPECT_EQ(read.getSize(), 12);
    EXPECT_THAT(kernelValues(read.getAsSpan<float>()), ElementsAre(0.25f, 0.5f, 0.25f));
}

TEST(SeparableFilterKernels, TheLastKernelSetGivesTheSharedLength) {
    SeparableDouble filter(DeviceType::gpuCuda, PixelType::f32c1);
    std::vector<float> const five{1, 2, 3, 4, 5};
    std::vector<float> const three{-1, 0, 1};
    filter.setColKernel(five);
    EXPECT_EQ(filter.getKernelSize(), 5);
    // The row kernel's three values lower the length for both kernels, so the column getter now
    // yields just the first three of its five.
    filter.setRowKernel(three);
    EXPECT_EQ(filter.getParameter("kernelSize").getAsInteger(), 3);
    EXPECT_THAT(kernelValues(filter.getColKernel()), ElementsAre(1, 2, 3)) << "read with the shared length";
    EXPECT_THAT(kernelValues(filter.getRowKernel()), ElementsAre(-1, 0, 1));
}

// A span's length is the smaller of the stored count and the kernel size, and never below zero.
// With three values stored, sizes 7, 2 and -4 give spans of 3, 2 and 0 values.
TEST(SeparableFilterKernels, SpansDescribeNoMoreThanIsStored) {
    SeparableDouble filter(DeviceType::gpuCuda, PixelType::f32c1);
    EXPECT_EQ(filter.getColKernel().data(), nullptr) << "before any kernel";
    EXPECT_TRUE(filter.getRowKernel().empty());
    for (char const* name : {"colKernel", "rowKernel"}) {
        Parameter const read = filter.getParameter(name);
        EXPECT_EQ(read.getType(), Parameter::TYPE_BLOB) << name;
        EXPECT_EQ(read.getSize(), 0) << name;
    }

    std::vector<float> const three{1, 2, 3};
    filter.setColKernel(three);
    // A size above the stored count must not widen the blob either: it stays at 3 x 4 = 12 bytes,
    // where 7 floats would need 28.
    filter.setKernelSize(7);
    EXPECT_THAT(kernelValues(filter.getColKernel()), ElementsAre(1, 2, 3));
    EXPECT_EQ(filter.getParameter("colKernel").getSize(), 12);
    EXPECT_TRUE(filter.getRowKernel().empty()) << "the other kernel is still absent";

    filter.setKernelSize(2);
    EXPECT_THAT(kernelValues(filter.getColKernel()), ElementsAre(1, 2));
    // A negative size is accepted by the setter and reads as an empty kernel; turned into an
    // unsigned length unchecked, -4 would become a huge span.
    filter.setKernelSize(-4);
    EXPECT_TRUE(filter.getColKernel().empty());
}

TEST(SeparableFilterKernels, KernelsAreAlignedCopiesAndEverySettingMarksTheFilterDirty) {
    SeparableDouble filter(DeviceType::gpuCuda, PixelType::f32c1);
    std::vector<float> values{0.5f, 1.0f, 0.5f};
    filter.setColKernel(values);
    // Changing the source after the call shows whether the filter still refers to the caller's
    // memory.
    values[1] = 9.0f;
    EXPECT_THAT(kernelValues(filter.getColKernel()), ElementsAre(0.5f, 1.0f, 0.5f)) << "a copy";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(filter.getColKernel().data()) % 16, 0u);

    filter.setDirty(false);
    // The argument is a view of the filter's own column kernel, so the setter must cope with a
    // source that lies in the memory it is about to replace.
    filter.setColKernel(filter.getColKernel());
    EXPECT_TRUE(filter.isDirty()) << "the same values again";
}

TEST(SeparableFilterKernels, ASpanWithoutDataOrValuesIsRefusedAndChangesNothing) {
    SeparableDouble filter(DeviceType::gpuCuda, PixelType::f32c1);
    std::vector<float> const kept{4, 5};
    filter.setRowKernel(kept);
    filter.setDirty(false);
    float const one = 1.0f;
    // Null without length, a real pointer without length, and null with a length of 3: a check of
    // the pointer alone would let the second through, a check of the length alone the third.
    quarn::span<float const> const refused[] = {{}, {&one, 0}, {nullptr, 3}};
    for (auto const& span : refused) {
        SCOPED_TRACE(span.size());
        for (bool const row : {true, false}) {
            try {
                if (row) {
                    filter.setRowKernel(span);
                } else {
                    filter.setColKernel(span);
                }
                ADD_FAILURE() << "taken";
            } catch (std::invalid_argument const& error) {
                EXPECT_STREQ(error.what(), "The input data is null");
            }
        }
    }
    // After six refused calls the row kernel set at the start still gives the length, and the
    // column kernel is still absent.
    EXPECT_EQ(filter.getKernelSize(), 2);
    EXPECT_THAT(kernelValues(filter.getRowKernel()), ElementsAre(4, 5));
    EXPECT_TRUE(filter.getColKernel().empty());
    EXPECT_FALSE(filter.isDirty());
}

}  // namespace
}  // namespace quarn::filterChain
