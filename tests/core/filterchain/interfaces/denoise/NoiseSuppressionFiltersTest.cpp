// The video denoising interface (window split, sigmas, noise spectra) and the temporal row and
// column noise suppression interface (its default spectra and the spectrum rule).

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/interfaces/denoise/TemporalRowColumnNoiseSuppressionFilter.h"
#include "core/filterchain/interfaces/detail/AlignedFloats.h"
#include "tests/core/filterchain/interfaces/CorrectionDoubles.h"
#include "tests/support/ThrownMessage.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::filterChain {
namespace {

using quarn::testing::thrownMessage;

using test::Vbm4dDouble;

// Drives two noise filter interfaces through doubles that expose their working state, and checks
// what a setting changes there. Values go in through typed setters or named parameters, and the
// tests then compare the stored value, the dirty flag and the reset count, clearing the flag just
// before the write in question. The interfaces treat spectra differently. The VBM4D one takes
// exactly 64 values and refuses an empty blob, while the row and column one ignores an empty span,
// refuses a short one and cuts a long one to 64. The VBM4D filter also keeps the user's sigmas
// apart from the working pair.
std::vector<float> noisePsd(std::size_t count, float start) {
    std::vector<float> values(count);
    // The values rise by one, so noisePsd(64, 2.0f) runs from 2 to 65. Such small numbers are
    // exact in a float, which allows the tests to compare with plain equality.
    for (std::size_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
    return values;
}

// Copies the values out, so a table saved before a write does not follow the filter's own storage.
// A span without data becomes an empty vector.
std::vector<float> noiseSpanValues(quarn::span<float const> values) { return {values.begin(), values.end()}; }

TEST(VBM4DDenoiseFilter, MaxFramesSplitsTheWindowAroundTheDenoisedFrame) {
    struct Row {
        int maxFrames;
        int past;
        int future;
    };
    // The frame being denoised takes one place and the others are shared out. The future side
    // grows to two frames at a window of 4 and stays there, so all further frames go to the past:
    // a window of 6 leaves five, three past and two future.
    Row const rows[] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 1, 2}, {5, 2, 2}, {6, 3, 2}, {7, 4, 2}, {8, 5, 2}};
    Vbm4dDouble filter;
    // A new filter starts with the full window of 8, that is 5 + 2 + 1.
    EXPECT_EQ(filter.pastFrames, 5);
    EXPECT_EQ(filter.futureFrames, 2);
    for (auto const& row : rows) {
        SCOPED_TRACE(row.maxFrames);
        // Without this step the row for 8 would write the value the filter already has, and the
        // reaction to a change would not be tested.
        filter.setMaxFrames(row.maxFrames == 8 ? 7 : 8);  // a change each time
        // Set by hand so that the check below can see the parameter write take it back.
        filter.initialized = true;
        filter.setParameter(Parameter("maxFrames", row.maxFrames));
        EXPECT_EQ(filter.getMaxFrames(), row.maxFrames);
        EXPECT_EQ(filter.pastFrames, row.past);
        EXPECT_EQ(filter.futureFrames, row.future);
        EXPECT_EQ(filter.pastFrames + filter.futureFrames + 1, row.maxFrames);
        EXPECT_FALSE(filter.initialized);
    }
}

TEST(VBM4DDenoiseFilter, RefusesAWindowOrLatencyOutOfRangeAndChangesNothing) {
    struct Row {
        char const* name;
        int value;
        char const* message;
    };
    // Each value lies just outside its range. The latency ends at 7, one less than the largest
    // window.
    Row const rows[] = {{"maxFrames", 0, "Value is out of range, must be within 1 - 8"},
                        {"maxFrames", 9, "Value is out of range, must be within 1 - 8"},
                        {"latency", -1, "Value is out of range, must be within 0 - 7"},
                        {"latency", 8, "Value is out of range, must be within 0 - 7"}};
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.value));
        Vbm4dDouble filter;
        filter.setDirty(false);
        // Read before the refused write, so the check needs no knowledge of the default.
        int const before = filter.getParameter(row.name).getAsInteger();
        EXPECT_EQ(thrownMessage<std::out_of_range>([&] { filter.setParameter(Parameter(row.name, row.value)); }),
                  row.message);
        EXPECT_EQ(filter.getParameter(row.name).getAsInteger(), before);
        EXPECT_FALSE(filter.isDirty());
        // A refused value must not restart the filter, and the split into past and future frames
        // must stay as it was too.
        EXPECT_EQ(filter.resetCount(), 0);
        EXPECT_EQ(filter.pastFrames, 5);
    }
    Vbm4dDouble filter;
    // Both ends of the latency range are accepted.
    for (int latency : {0, 7}) {
        filter.setLatency(latency);
        EXPECT_EQ(filter.getLatency(), latency);
    }
}

TEST(VBM4DDenoiseFilter, SigmaSetterKeepsTheUsersValueEvenWhenItEqualsTheWorkingOne) {
    Vbm4dDouble filter;
    // This value is recorded as the user's and becomes the earlier choice that the write below has
    // to replace.
    filter.setSigmaRnd(20.0f);
    filter.resetSigma(false);  // the implementation's pair for another frame size
    filter.setDirty(false);
    // After resetSigma(false) the working sigma is already 16.1813, so this write changes nothing
    // there. The user's value must still move from 20 to 16.1813, or a later restore would bring
    // back the old one.
    filter.setParameter(Parameter("sigmaRnd", 16.1813f));
    EXPECT_FALSE(filter.isDirty()) << "the working value did not change";
    EXPECT_EQ(filter.userSigmaRnd, 16.1813f);
    // Moves the working sigma away to the other pair first. Without this it would still be
    // 16.1813, and the restore in the next line would prove nothing.
    filter.resetSigma(true);
    filter.resetSigma();
    EXPECT_EQ(filter.getSigmaRnd(), 16.1813f) << "the user's value comes back, not the earlier 20";
}

// reset() only marks the state for a restart: the working sigmas stay until the next frame
// chooses its pair.
TEST(VBM4DDenoiseFilter, ResetSigmaSwitchesPairsAndResetLeavesTheWorkingSigmas) {
    Vbm4dDouble filter;
    filter.setDirty(false);
    // The argument selects one of two fixed pairs: false gives 16.1813 and 10.458, true gives
    // 14.593 and 11.3559.
    filter.resetSigma(false);
    EXPECT_EQ(filter.getSigmaRnd(), 16.1813f);
    EXPECT_EQ(filter.getSigmaFpn(), 10.458f);
    filter.resetSigma(true);
    EXPECT_EQ(filter.getSigmaRnd(), 14.593f);
    EXPECT_EQ(filter.getSigmaFpn(), 11.3559f);
    filter.resetSigma(false);
    EXPECT_FALSE(filter.isDirty()) << "the sigma pairs are the implementation's, not the user's";
    // With nothing set by the user, the user's values equal the pair for true, and switching pairs
    // does not touch them.
    EXPECT_EQ(filter.userSigmaRnd, 14.593f);
    EXPECT_EQ(filter.userSigmaFpn, 11.3559f);

    filter.initialized = true;
    // In contrast to resetSigma, this marks the filter dirty and clears the initialized flag.
    filter.reset();
    EXPECT_EQ(filter.getSigmaRnd(), 16.1813f);
    EXPECT_EQ(filter.getSigmaFpn(), 10.458f);
    EXPECT_FALSE(filter.initialized);
    EXPECT_TRUE(filter.isDirty());

    // The user's 9.5 is first covered by the fixed pair, and the call without an argument then
    // brings it back. The dirty flag is cleared in between, so the last check concerns that call
    // alone.
    filter.setSigmaFpn(9.5f);
    filter.resetSigma(true);
    filter.setDirty(false);
    filter.resetSigma();
    EXPECT_EQ(filter.getSigmaFpn(), 9.5f);
    EXPECT_FALSE(filter.isDirty());
}

TEST(VBM4DDenoiseFilter, TakesOnlyWholeSpectraAndResetsEvenForAnEqualOne) {
    for (char const* name : {"psdRnd", "psdFpn", "psdRow", "psdCol"}) {
        SCOPED_TRACE(name);
        Vbm4dDouble filter;
        std::vector<float> const before = noiseSpanValues(filter.getParameter(name).getAsSpan<float>());
        // Nothing, one value short and one value over: here a table that is too long is refused as
        // well and not cut.
        for (std::size_t count : {0u, 63u, 65u}) {
            std::vector<float> const values = noisePsd(count, 1.0f);
            filter.setDirty(false);
            EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
                          filter.setParameter(Parameter::fromBlob(name, values.data(), values.size() * sizeof(float)));
                      }),
                      "The input data is null or the size differs from sizeof(float) * 64");
            EXPECT_EQ(noiseSpanValues(filter.getParameter(name).getAsSpan<float>()), before);
            EXPECT_FALSE(filter.isDirty());
            // The count belongs to the filter made for this name, so it must stay at zero through
            // all three refusals.
            EXPECT_EQ(filter.resetCount(), 0);
        }
        std::vector<float> const values = noisePsd(64, 2.0f);
        for (int write = 1; write <= 2; ++write) {  // the second write repeats the table
            filter.setDirty(false);
            filter.setParameter(Parameter::fromBlob(name, values.data(), values.size() * sizeof(float)));
            EXPECT_EQ(noiseSpanValues(filter.getParameter(name).getAsSpan<float>()), values);
            EXPECT_TRUE(filter.isDirty());
            // The count goes to 1 and then to 2, so the repeated table restarts the filter just
            // like a new one. Spectra are not compared with the old values as other settings are.
            EXPECT_EQ(filter.resetCount(), write);
        }
    }
}

TEST(VBM4DDenoiseFilter, StartsWithTheLineSpectraAndWithoutTheNoiseSpectra) {
    Vbm4dDouble filter;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Index r * 8 + c runs row by row. The row table has ones at 8, 16 and so on up to 56,
            // the column table at 1 to 7, and the corner at index 0 is zero in both.
            EXPECT_EQ(psdLineRow[r * 8 + c], r > 0 && c == 0 ? 1.0f : 0.0f) << r << ", " << c;
            EXPECT_EQ(psdLineCol[r * 8 + c], r == 0 && c > 0 ? 1.0f : 0.0f) << r << ", " << c;
        }
    }
    Parameter const row = filter.getParameter("psdRow");
    // 64 floats of 4 bytes; the size is asserted first because the memcmp below reads all 256
    // bytes.
    ASSERT_EQ(row.getSize(), 256);
    EXPECT_EQ(std::memcmp(row.getAsPointer(), psdLineRow, 256), 0);
    EXPECT_EQ(noiseSpanValues(filter.getPsdCol()), std::vector<float>(psdLineCol, psdLineCol + 64));

    // Absent spectra: an empty span, not 64 values over nothing, and an empty value by name.
    for (auto psd : {filter.getPsdRnd(), filter.getPsdFpn()}) {
        EXPECT_EQ(psd.data(), nullptr);
        EXPECT_EQ(psd.size(), 0u);
    }
    for (char const* name : {"psdRnd", "psdFpn"}) {
        SCOPED_TRACE(name);
        Parameter const absent = filter.getParameter(name);
        EXPECT_EQ(absent.getType(), Parameter::TYPE_BLOB);
        EXPECT_EQ(absent.getSize(), 0);
    }
    std::vector<float> const values = noisePsd(64, 0.5f);
    // Setting one noise spectrum must leave the other absent.
    filter.setPsdRnd(values);
    EXPECT_EQ(noiseSpanValues(filter.getPsdRnd()), values);
    EXPECT_EQ(filter.getPsdFpn().data(), nullptr);
}

TEST(VBM4DDenoiseFilter, ChangedStepSizeReleasesTheWorkArrays) {
    Vbm4dDouble filter;
    // Gives both arrays some small content, so that their release can be seen.
    for (auto& array : filter.stepWorkArrays) array = detail::copyToAlignedFloats(noisePsd(4, 0.0f).data(), 4);
    // 3 is the step size the filter starts with, so this write is no change.
    filter.setStepSize(3);
    EXPECT_TRUE(filter.stepWorkArrays[0] && filter.stepWorkArrays[1]) << "the same step keeps them";
    filter.setParameter(Parameter("stepSize", 4));
    EXPECT_FALSE(filter.stepWorkArrays[0]);
    EXPECT_FALSE(filter.stepWorkArrays[1]);
    // A new step size drops the work arrays but does not restart the filter.
    EXPECT_EQ(filter.resetCount(), 0);
}

using RowColumnDouble = test::InterfaceDouble<TemporalRowColumnNoiseSuppressionFilter>;

RowColumnDouble makeRowColumnFilter() {
    return RowColumnDouble(DeviceType::gpuCuda, EnumFlags<PixelType>(PixelType::u16c1));
}

// The interface's own table: the destructor's two entries, getDescription, then the spectrum
// learning that every implementation reaches through it.
TEST(TemporalRowColumnNoiseSuppressionFilter, LearningTheSpectraIsTheInterfacesOwnOperation) {
    using quarn::test::virtualSlot;
    using F = TemporalRowColumnNoiseSuppressionFilter;
    // Slots count from zero, so the destructor's entries take 0 and 1. A virtual method added or
    // moved in front of these would shift the numbers.
    EXPECT_EQ(virtualSlot(&F::getDescription), 2);
    EXPECT_EQ(virtualSlot(&F::generatePSDs), 3);
    EXPECT_EQ(quarn::test::slotCount<F>(), 4);
}

TEST(TemporalRowColumnNoiseSuppressionFilter, DefaultSpectraAreTheTablesAsWritten) {
    struct Table {
        char const* name;
        float const* values;
        double sum;          // figures computed once with python3 from the decimal tables
        double indexWeight;  // sum over i of (i + 1) × value i
    };
    // The two figures complement each other. A changed value alters the plain sum, while two
    // swapped values leave it alone but alter the weighted one: swapping neighbours moves it by
    // their difference.
    Table const tables[] = {{"psdDunvarCol320", psdDunvarCol320, 2358.9298992156982, 90457.139629364014},
                            {"psdDunvarRow320", psdDunvarRow320, 7531.3318672180176, 300042.85931396484}};
    for (auto const& table : tables) {
        SCOPED_TRACE(table.name);
        double sum = 0.0;
        double indexWeight = 0.0;
        for (int i = 0; i < 64; ++i) {
            sum += table.values[i];
            // Converted before multiplying, so that the product is not rounded to float.
            indexWeight += (i + 1) * static_cast<double>(table.values[i]);
        }
        EXPECT_NEAR(sum, table.sum, 1e-9);
        // The weights go up to 64 and enlarge rounding errors, hence the wider tolerance.
        EXPECT_NEAR(indexWeight, table.indexWeight, 1e-7);
        for (int c = 0; c < 8; ++c) EXPECT_EQ(table.values[c], 0.0f) << "row 0 is zero";
    }
    auto filter = makeRowColumnFilter();
    EXPECT_EQ(noiseSpanValues(filter.getPSDCol()), std::vector<float>(psdDunvarCol320, psdDunvarCol320 + 64));
    EXPECT_EQ(noiseSpanValues(filter.getPSDRow()), std::vector<float>(psdDunvarRow320, psdDunvarRow320 + 64));
    EXPECT_NE(filter.getPSDCol().data(), psdDunvarCol320) << "the filter holds its own copy";
    // The flag is off in a new filter even though its spectra equal the default tables, so the
    // flag cannot be derived from the values.
    EXPECT_FALSE(filter.getUseDefaultPSDs());
}

TEST(TemporalRowColumnNoiseSuppressionFilter, WritingASpectrumTurnsTheDefaultsOff) {
    for (char const* name : {"psdCol", "psdRow"}) {
        SCOPED_TRACE(name);
        auto filter = makeRowColumnFilter();
        // Switched on first, as the flag starts off and the write below would otherwise have
        // nothing to turn off.
        filter.setParameter(Parameter("useDefaultPsd", true));
        filter.setDirty(false);
        std::vector<float> const values = noisePsd(64, 3.0f);
        filter.setParameter(Parameter::fromBlob(name, values.data(), 256));
        EXPECT_FALSE(filter.getUseDefaultPSDs());
        EXPECT_TRUE(filter.isDirty());
        // Only the spectrum write counts as a reset; turning the defaults on adds none.
        EXPECT_EQ(filter.resetCount(), 1);
        EXPECT_EQ(noiseSpanValues(filter.getParameter(name).getAsSpan<float>()), values);

        // A longer span gives its first 64 values.
        std::vector<float> const longer = noisePsd(80, 7.0f);
        // The 80 values run from 7 to 86, and the filter keeps 7 to 70.
        filter.setParameter(Parameter::fromBlob(name, longer.data(), longer.size() * sizeof(float)));
        EXPECT_EQ(noiseSpanValues(filter.getParameter(name).getAsSpan<float>()),
                  std::vector<float>(longer.begin(), longer.begin() + 64));
    }
}

TEST(TemporalRowColumnNoiseSuppressionFilter, IgnoresASpanWithoutDataAndRefusesAShortOne) {
    auto filter = makeRowColumnFilter();
    // With the defaults on, a span that was wrongly accepted would show, since storing a spectrum
    // turns them off.
    filter.setUseDefaultPSDs(true);
    std::vector<float> const shortTable = noisePsd(63, 1.0f);
    std::vector<float> const before = noiseSpanValues(filter.getPSDRow());
    filter.setDirty(false);

    // A null pointer with a size, a valid pointer without one, and an empty blob by name are all
    // passed over without an exception.
    filter.setPSDRow(quarn::span<float const>(nullptr, 64));
    filter.setPSDRow(quarn::span<float const>(shortTable.data(), 0));
    filter.setParameter(Parameter::fromBlob("psdRow", nullptr, 0));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { filter.setPSDRow(shortTable); }),
              "The PSD must hold 64 values");
    // 4 bytes are a single float, so the named way counts whole values just as the typed setter
    // does and gives the same text.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
                  filter.setParameter(Parameter::fromBlob("psdCol", shortTable.data(), 4));
              }),
              "The PSD must hold 64 values");

    // Checked once after all five attempts: neither the ignored nor the refused ones may leave a
    // trace in the table, the flags or the reset count.
    EXPECT_EQ(noiseSpanValues(filter.getPSDRow()), before);
    EXPECT_TRUE(filter.getUseDefaultPSDs());
    EXPECT_FALSE(filter.isDirty());
    EXPECT_EQ(filter.resetCount(), 0);
}

}  // namespace
}  // namespace quarn::filterChain
