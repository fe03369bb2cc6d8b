// The back-projection interface: its kernel tables, the choice of kernel pair, custom kernels
// and the separable split of a kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/interfaces/superresolution/IbpFilter.h"
#include "core/filterchain/interfaces/superresolution/IbpKernels.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using IbpDouble = test::InterfaceDouble<IbpFilter>;

// Gives each caller its own filter. A new one has kernel type kernel7x7 and an undefined custom
// kernel type, which the refusal test below relies on.
IbpDouble makeIbpFilter() { return IbpDouble(DeviceType::gpuCuda, EnumFlags<PixelType>(PixelType::f32c1)); }

// One row for each built-in kernel. The span only refers to the kernel array and does not own it.
struct IbpKernelTable {
    char const* name;
    quarn::span<float const> values;
    double sum;          // of the float values, computed independently from the decimal table
    double indexWeight;  // sum over i of (i + 1) × value i: catches values in the wrong place
};

// Figures computed once with python3 from the decimal tables (float32 values, summed in double).
std::vector<IbpKernelTable> const& ibpKernelTables() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The 12um and 17um rows carry equal figures because their kernels hold equal values.
    static std::vector<IbpKernelTable> const tables{
        {"IBPKernel5x5", IBPKernel5x5, 0.99979999102652073, 12.741799904033542},
        {"InverseIBPKernel5x5", InverseIBPKernel5x5, 0.99989996710792184, 13.517699552699924},
        {"IBPKernel7x7", IBPKernel7x7, 1.000299996114336, 24.622699901810847},
        {"InverseIBPKernel7x7", InverseIBPKernel7x7, 0.99989996291697025, 25.910298941656947},
        {"IBPKernel5x5_prolt", IBPKernel5x5_prolt, 0.99990000762045383, 12.9987000990659},
        {"InverseIBPKernel5x5_prolt", InverseIBPKernel5x5_prolt, 1.0001999884843826, 13.002599850296974},
        {"IBPKernel7x7_prolt", IBPKernel7x7_prolt, 1.0008000074885786, 25.020000187214464},
        {"InverseIBPKernel7x7_prolt", InverseIBPKernel7x7_prolt, 1.0009000562131405, 25.022501405328512},
        {"IBPKernel7x7_12um_Aperture75", IBPKernel7x7_12um_Aperture75, 1.0000052537652664, 24.622094941034447},
        {"InverseIBPKernel7x7_12um_Aperture75", InverseIBPKernel7x7_12um_Aperture75, 1.0000070501992013,
         25.3280194804247},
        {"IBPKernel7x7_17um_Aperture75", IBPKernel7x7_17um_Aperture75, 1.0000052537652664, 24.622094941034447},
        {"InverseIBPKernel7x7_17um_Aperture75", InverseIBPKernel7x7_17um_Aperture75, 1.0000070501992013,
         25.3280194804247},
    };
    return tables;
}

// Every size other than 25 is taken for 7 x 7, so this is meant only for kernels of 25 or 49
// values. AreTheTablesAsWritten asserts that for the whole table.
int ibpKernelSide(quarn::span<float const> kernel) { return kernel.size() == 25 ? 5 : 7; }

TEST(IbpKernels, AreTheTablesAsWritten) {
    for (auto const& table : ibpKernelTables()) {
        SCOPED_TRACE(table.name);
        ASSERT_TRUE(table.values.size() == 25 || table.values.size() == 49);
        double sum = 0.0;
        double indexWeight = 0.0;
        for (std::size_t i = 0; i < table.values.size(); ++i) {
            sum += table.values[i];
            // Exchanging two different values leaves the sum as it was but moves this figure: 0.1
            // and 0.3 swapped across three places change it by 3 × 0.2 = 0.6.
            indexWeight += static_cast<double>(i + 1) * table.values[i];
        }
        // This loose bound only says that the kernel keeps overall brightness. The furthest from 1
        // is InverseIBPKernel7x7_prolt with about 1.0009, so a tighter bound would reject it.
        EXPECT_NEAR(sum, 1.0, 0.001);
        // Tight enough to notice the last bit of a single entry: neighbouring floats near 0.1 are
        // about 7.5e-9 apart.
        EXPECT_NEAR(sum, table.sum, 1e-9);
        EXPECT_NEAR(indexWeight, table.indexWeight, 1e-9);
    }
    using Kernel = quarn::span<float const>;
    // Arrays of 25 and 49 values are different types, so each is wrapped in a span to fit in one
    // list. These kernels must equal their transpose and their left-right mirror image, which
    // together also imply the top-bottom mirror image. For n = 5 the value at row 0, column 1 has
    // index 1 and must match indices 5 and 3.
    for (Kernel kernel : {Kernel(IBPKernel5x5_prolt), Kernel(InverseIBPKernel5x5_prolt), Kernel(IBPKernel7x7_prolt),
                          Kernel(InverseIBPKernel7x7_prolt)}) {
        int const n = ibpKernelSide(kernel);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                float const value = kernel[static_cast<std::size_t>(y * n + x)];
                EXPECT_EQ(value, kernel[static_cast<std::size_t>(x * n + y)]) << "transposed at " << y << ", " << x;
                EXPECT_EQ(value, kernel[static_cast<std::size_t>(y * n + (n - 1 - x))])
                    << "mirrored at " << y << ", " << x;
            }
        }
    }
    // Because the values agree, comparing values could not tell kernel types 17 and 18 apart. The
    // test of the kernel pairs therefore compares addresses.
    for (std::size_t i = 0; i < 49; ++i) {
        EXPECT_EQ(IBPKernel7x7_17um_Aperture75[i], IBPKernel7x7_12um_Aperture75[i]);
        EXPECT_EQ(InverseIBPKernel7x7_17um_Aperture75[i], InverseIBPKernel7x7_12um_Aperture75[i]);
    }
}

// One filter goes through all the rows, so a row without kernels also shows that the pair of the
// row before is no longer handed out.
TEST(IbpFilter, KernelTypeChoosesThePairAndItsSize) {
    struct Row {
        int type;
        KernelType size;
        float const* forward;
        float const* inverse;
        std::size_t count;
    };
    std::vector<Row> rows{
        {2, KernelType::kernel5x5, IBPKernel5x5, InverseIBPKernel5x5, 25},
        {3, KernelType::kernel7x7, IBPKernel7x7, InverseIBPKernel7x7, 49},
        {4, KernelType::kernel5x5, IBPKernel5x5_prolt, InverseIBPKernel5x5_prolt, 25},
        {5, KernelType::kernel7x7, IBPKernel7x7_prolt, InverseIBPKernel7x7_prolt, 49},
        {17, KernelType::kernel7x7, IBPKernel7x7_12um_Aperture75, InverseIBPKernel7x7_12um_Aperture75, 49},
        {18, KernelType::kernel7x7, IBPKernel7x7_17um_Aperture75, InverseIBPKernel7x7_17um_Aperture75, 49},
        // custom without a custom pair: the stored custom kernel type, no kernels
        {1, KernelType::undefined, nullptr, nullptr, 0},
    };
    // These numbers have no built-in pair. The setter still accepts them and the getter returns
    // them unchanged, but the size is undefined and both spans are empty with null data. Code that
    // uses the filter has to expect empty kernels.
    for (int type : {0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19}) {
        rows.push_back({type, KernelType::undefined, nullptr, nullptr, 0});
    }
    auto filter = makeIbpFilter();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.type);
        filter.setParameter(Parameter::fromEnum("kernelType", static_cast<IbpKernelType>(row.type)));
        EXPECT_EQ(static_cast<int>(filter.getKernelType()), row.type);
        EXPECT_EQ(filter.convertIbpKernelTypeToKernelTypeSize(), row.size);
        // Equal addresses mean that built-in kernels are handed out as views of the tables
        // themselves, without a copy.
        EXPECT_EQ(filter.getForwardKernel().data(), row.forward);
        EXPECT_EQ(filter.getForwardKernel().size(), row.count);
        EXPECT_EQ(filter.getInverseKernel().data(), row.inverse);
        EXPECT_EQ(filter.getInverseKernel().size(), row.count);
        // Only type 2 reads as true. Type 4 has a 5 x 5 kernel as well but reads as false.
        EXPECT_EQ(filter.getUse5x5Kernel(), row.type == 2);
    }
}

// The flag always leads to one of the two plain kernels and forgets the variant chosen before:
// kernel5x5Prolt becomes kernel7x7 on false and then kernel5x5 on true, not kernel5x5Prolt again.
TEST(IbpFilter, Use5x5KernelSelectsFiveOrSevenFromAnyKernelType) {
    for (auto type : {IbpKernelType::kernel5x5, IbpKernelType::kernel7x7, IbpKernelType::kernel5x5Prolt,
                      IbpKernelType::kernel7x7Prolt, IbpKernelType::kernel7x7_12um_Aperture75,
                      IbpKernelType::kernel7x7_17um_Aperture75}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto filter = makeIbpFilter();
        filter.setKernelType(type);
        filter.setParameter(Parameter("use5x5Kernel", false));
        EXPECT_EQ(filter.getKernelType(), IbpKernelType::kernel7x7);
        filter.setParameter(Parameter("use5x5Kernel", true));
        EXPECT_EQ(filter.getKernelType(), IbpKernelType::kernel5x5);
        // The count starts with the new filter, so it covers setKernelType as well as both writes
        // of the flag.
        EXPECT_EQ(filter.resetCount(), 0) << "the kernel choice does not reset";
    }
}

// Every entry differs from its neighbours, so a copy that shifts or reorders values cannot go
// unnoticed.
std::vector<float> ibpRamp(std::size_t count, float start) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = start + 0.01f * static_cast<float>(i);
    return values;
}

// Each row breaks just one condition: a null pointer comes with a supported size, and an
// unsupported size comes with two valid kernels. That way the error code can be traced to its
// cause. The array has 49 values, enough for every size named here.
TEST(IbpFilter, SetPsfKernelRefusesNullKernelsAndOtherSizesLeavingTheFilterUnchanged) {
    std::vector<float> const kernel = ibpRamp(49, 0.0f);
    struct Row {
        char const* name;
        float const* forward;
        float const* inverse;
        KernelType size;
        errc code;
        char const* logged;
    };
    Row const rows[] = {
        {"null forward", nullptr, kernel.data(), KernelType::kernel5x5, errc::invalidInput,
         "Filter \"IbpFilter\" failed: Invalid input"},
        {"null inverse", kernel.data(), nullptr, KernelType::kernel7x7, errc::invalidInput,
         "Filter \"IbpFilter\" failed: Invalid input"},
        {"3 x 3", kernel.data(), kernel.data(), KernelType::kernel3x3, errc::notImplemented,
         "Filter \"IbpFilter\" failed: Not implemented"},
        {"1 x 5", kernel.data(), kernel.data(), KernelType::kernel1x5, errc::notImplemented,
         "Filter \"IbpFilter\" failed: Not implemented"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto filter = makeIbpFilter();
        // Cleared first, so that a refusal which still marked the filter as changed would show
        // below.
        filter.setDirty(false);
        FilterResult result;
        // The call runs inside the lambda so that its log lines can be collected, and the result
        // leaves it through the captured reference.
        auto const lines =
            test::linesLoggedBy([&] { result = filter.setPsfKernel(row.forward, row.inverse, row.size); });
        EXPECT_EQ(result.code, make_error_code(row.code));
        // A failed result points to the filter that failed, as its Filter base. On success the
        // pointer is null, as the next test checks.
        EXPECT_EQ(result.filter, static_cast<Filter*>(&filter));
        // Comparing the whole list demands exactly one line, so logging the same failure twice
        // would fail too.
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(row.logged)});
        EXPECT_EQ(filter.getKernelType(), IbpKernelType::kernel7x7);
        EXPECT_EQ(filter.getCustomKernelType(), KernelType::undefined);
        EXPECT_FALSE(filter.isDirty());
    }
}

TEST(IbpFilter, SetPsfKernelInstallsIndependentCopiesAndSwitchesToCustom) {
    for (auto size : {KernelType::kernel5x5, KernelType::kernel7x7}) {
        std::size_t const count = size == KernelType::kernel5x5 ? 25 : 49;
        SCOPED_TRACE(count);
        // With 25 values the forward kernel runs from 1.00 to 1.24 and the inverse from −1.00 to
        // −0.76. The ranges do not meet, so a mix-up of the two kernels would be seen.
        std::vector<float> forward = ibpRamp(count, 1.0f);
        std::vector<float> inverse = ibpRamp(count, -1.0f);
        auto filter = makeIbpFilter();
        filter.setDirty(false);
        FilterResult const result = filter.setPsfKernel(forward.data(), inverse.data(), size);
        EXPECT_TRUE(isSuccess(result));
        EXPECT_EQ(result.filter, nullptr);
        EXPECT_TRUE(filter.isDirty());
        EXPECT_EQ(filter.getKernelType(), IbpKernelType::custom);
        EXPECT_EQ(filter.getCustomKernelType(), size);
        // While the type is custom, the size comes from the stored custom kernel type that
        // setPsfKernel has just set.
        EXPECT_EQ(filter.convertIbpKernelTypeToKernelTypeSize(), size);

        // Saved before the arrays are overwritten. A filter that had kept the caller's pointers
        // would now hand out 9.0 everywhere and differ from these copies.
        std::vector<float> const forwardCopy = forward;
        std::vector<float> const inverseCopy = inverse;
        forward.assign(count, 9.0f);  // the caller's arrays change after the call
        inverse.assign(count, 9.0f);
        auto const installedForward = filter.getForwardKernel();
        auto const installedInverse = filter.getInverseKernel();
        ASSERT_EQ(installedForward.size(), count);
        ASSERT_EQ(installedInverse.size(), count);
        EXPECT_EQ(std::vector<float>(installedForward.begin(), installedForward.end()), forwardCopy);
        EXPECT_EQ(std::vector<float>(installedInverse.begin(), installedInverse.end()), inverseCopy);

        // Away from custom and back: the pair is kept.
        filter.setKernelType(IbpKernelType::kernel5x5);
        filter.setKernelType(IbpKernelType::custom);
        // The same address shows that the stored pair was neither dropped nor rebuilt while
        // another kernel type was selected.
        EXPECT_EQ(filter.getForwardKernel().data(), installedForward.data());
    }
}

// The custom kernel type can be set on its own, apart from the pair, so the two may disagree. The
// getters then give empty spans rather than a view whose length does not match the stored values.
TEST(IbpFilter, CustomKernelsAreHandedOutOnlyForTheSizeTheyWereInstalledWith) {
    auto filter = makeIbpFilter();
    // A custom size set before any pair: nothing to hand out.
    filter.setCustomKernelType(KernelType::kernel7x7);
    filter.setKernelType(IbpKernelType::custom);
    EXPECT_TRUE(filter.getForwardKernel().empty());
    EXPECT_EQ(filter.getForwardKernel().data(), nullptr);
    EXPECT_TRUE(filter.getInverseKernel().empty());

    std::vector<float> const kernel = ibpRamp(25, 0.5f);
    // Replaces the 7 x 7 claimed above with 5 x 5, so size and pair agree and the kernels become
    // available. One array may serve as both forward and inverse kernel.
    ASSERT_TRUE(isSuccess(filter.setPsfKernel(kernel.data(), kernel.data(), KernelType::kernel5x5)));
    EXPECT_EQ(filter.getForwardKernel().size(), 25u);
    // Claiming 7 × 7 over a 5 × 5 pair would hand out 49 values over 25.
    filter.setCustomKernelType(KernelType::kernel7x7);
    // The size still reports the claim although no kernels are handed out, so a caller must look
    // at the spans and not rely on the size alone.
    EXPECT_EQ(filter.convertIbpKernelTypeToKernelTypeSize(), KernelType::kernel7x7);
    EXPECT_TRUE(filter.getForwardKernel().empty());
    EXPECT_TRUE(filter.getInverseKernel().empty());
    // Correcting the size is enough to get the pair back, because the mismatch only hid it.
    filter.setCustomKernelType(KernelType::kernel5x5);
    EXPECT_EQ(filter.getForwardKernel().size(), 25u);
    EXPECT_EQ(filter.getInverseKernel().size(), 25u);
}

// The largest difference between the kernel and the sum of the parts' outer products.
double ibpReconstructionError(quarn::span<float const> kernel, int n, std::vector<std::vector<float>> const& horizontal,
                              std::vector<std::vector<float>> const& vertical) {
    // Rebuilds the entry at row y, column x as the sum over k of vertical[k][y] ×
    // horizontal[k][x]. Both lists need the same number of parts with at least n entries each,
    // which the callers' assertions or the split itself must ensure before this runs.
    double worst = 0.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double sum = 0.0;
            for (std::size_t k = 0; k < horizontal.size(); ++k) {
                // Widened before multiplying, so the check adds no float rounding of its own to
                // the error it measures.
                sum += static_cast<double>(vertical[k][static_cast<std::size_t>(y)]) *
                       horizontal[k][static_cast<std::size_t>(x)];
            }
            worst = std::max(worst, std::abs(sum - kernel[static_cast<std::size_t>(y * n + x)]));
        }
    }
    return worst;
}

// A threshold of 0 keeps all n parts, even where fewer would do. The mirrored 5 x 5 prolt kernels
// have at most three different columns and still give five parts.
TEST(IbpFilter, SeparableSplitRebuildsEveryBuiltInKernel) {
    auto const filter = makeIbpFilter();
    for (auto const& table : ibpKernelTables()) {
        SCOPED_TRACE(table.name);
        int const n = ibpKernelSide(table.values);
        // Starts with more parts than any kernel here needs and with the wrong length, while
        // vertical starts empty. Old contents must not survive in either case.
        std::vector<std::vector<float>> horizontal(9, std::vector<float>(3, 1.0f));  // resized by the split
        std::vector<std::vector<float>> vertical;
        filter.calculateSeparableFilter(table.values.data(), n, horizontal, vertical, 0.0f);
        ASSERT_EQ(horizontal.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(vertical.size(), static_cast<std::size_t>(n));
        for (std::size_t k = 0; k < horizontal.size(); ++k) {
            ASSERT_EQ(horizontal[k].size(), static_cast<std::size_t>(n));
            ASSERT_EQ(vertical[k].size(), static_cast<std::size_t>(n));
        }
        // The parts are floats, so the rebuilt kernel can only match up to rounding.
        EXPECT_LT(ibpReconstructionError(table.values, n, horizontal, vertical), 1e-5);
    }
}

// A kernel made from one column and one row needs a single part, and the threshold of 0.01 has to
// drop whatever rounding leaves in the others. The row is not symmetric, so exchanged outputs
// would show: row 0, column 2 holds 1 × 3 = 3, but row 2, column 0 holds 4 × 0.5 = 2.
TEST(IbpFilter, SeparableSplitOfAnOuterProductHasOnePart) {
    float const column[5] = {1.0f, 2.0f, 4.0f, 2.0f, 1.0f};
    float const row[5] = {0.5f, -1.0f, 3.0f, 0.25f, 2.0f};
    float kernel[25];
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) kernel[y * 5 + x] = column[y] * row[x];
    }
    std::vector<std::vector<float>> horizontal;
    std::vector<std::vector<float>> vertical;
    makeIbpFilter().calculateSeparableFilter(kernel, 5, horizontal, vertical, 0.01f);
    ASSERT_EQ(horizontal.size(), 1u);
    ASSERT_EQ(vertical.size(), 1u);
    EXPECT_LT(ibpReconstructionError(kernel, 5, horizontal, vertical), 1e-5);
}

TEST(IbpFilter, SeparableSplitOfOneValueOrNoneAndRefusalOfANegativeSize) {
    auto const filter = makeIbpFilter();
    float const single = 0.75f;
    std::vector<std::vector<float>> horizontal;
    std::vector<std::vector<float>> vertical;
    filter.calculateSeparableFilter(&single, 1, horizontal, vertical, 0.5f);
    ASSERT_EQ(horizontal.size(), 1u);
    ASSERT_EQ(vertical.size(), 1u);
    ASSERT_EQ(horizontal[0].size(), 1u);
    ASSERT_EQ(vertical[0].size(), 1u);
    // Only the product is fixed. How the value is divided between the two factors, and their
    // signs, is left open.
    EXPECT_NEAR(horizontal[0][0] * vertical[0][0], single, 1e-6);

    // No values: one part of no entries each, and nothing is read.
    std::vector<std::vector<float>> emptyHorizontal{{1.0f}, {2.0f}};
    std::vector<std::vector<float>> emptyVertical;
    // The null pointer is allowed because a size of 0 means no reads. The two old parts must give
    // way to a single empty one, so a caller finds one part even here.
    filter.calculateSeparableFilter(nullptr, 0, emptyHorizontal, emptyVertical, 0.0f);
    EXPECT_EQ(emptyHorizontal, (std::vector<std::vector<float>>{{}}));
    EXPECT_EQ(emptyVertical, (std::vector<std::vector<float>>{{}}));

    // The outputs start with different contents and lengths to show that the size is checked
    // before either of them is touched.
    std::vector<std::vector<float>> untouchedHorizontal{{1.0f}};
    std::vector<std::vector<float>> untouchedVertical{{2.0f}, {3.0f}};
    EXPECT_THROW(filter.calculateSeparableFilter(&single, -3, untouchedHorizontal, untouchedVertical, 0.0f),
                 std::invalid_argument);
    EXPECT_EQ(untouchedHorizontal, (std::vector<std::vector<float>>{{1.0f}}));
    EXPECT_EQ(untouchedVertical, (std::vector<std::vector<float>>{{2.0f}, {3.0f}}));
}

}  // namespace
}  // namespace quarn::filterChain
