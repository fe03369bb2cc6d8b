/*
 * Gives the tests a way into the private members of CPUMotionDeblurringFilter by forwarding each
 * call unchanged, so a test runs the filter's own code and not a copy. Private access in C++ is
 * granted to a class by name, so the filter has to declare this struct a friend, and renaming it
 * or moving it to another namespace ends that access. Nothing is stored here; results go into
 * arrays or vectors that the caller supplies.
 */
#pragma once

// The motion deblurring filter's private members that tests check: whether a kernel bank is
// held, and the helpers of its motion map, kernel bank and deconvolution.

#include <string>
#include <vector>

#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"

namespace quarn::filterChain {

struct MotionDeblurringFilterAccess {
    using Deblurring = CPUMotionDeblurringFilter;
    static constexpr int transformSize = Deblurring::transformSize;

    // The only forwarder that needs a filter object, because the bank is held per filter; the
    // others call static helpers.
    static bool hasKernelBank(Deblurring const& filter) { return filter.hasKernelBank(); }
    static void motionGaussian(int maxMotion, double sigmaPSF, emxArray_real_T* gaussian) {
        Deblurring::motionGaussian(maxMotion, sigmaPSF, gaussian);
    }
    static bool loadKernelFile(std::string const& path, int maxMotion, emxArray_real32_T* bank) {
        return Deblurring::loadKernelFile(path, maxMotion, bank);
    }
    static std::vector<int> gridPositions(int length) { return Deblurring::gridPositions(length); }
    static void weightedAffineFit(float const* rowShift, float const* columnShift, float const* weights, int rows,
                                  int cols, float* fittedRow, float* fittedColumn) {
        Deblurring::weightedAffineFit(rowShift, columnShift, weights, rows, cols, fittedRow, fittedColumn);
    }
    static void upsampleMotionMap(float const* half, int halfRows, int halfCols, int rows, int cols,
                                  std::vector<float>& map) {
        Deblurring::upsampleMotionMap(half, halfRows, halfCols, rows, cols, map);
    }
    static void applyMotionKernelsSerial(float const* padded, float const* map, emxArray_real32_T const* bank,
                                         float* output, int rows, int cols, int maxMotion) {
        Deblurring::applyMotionKernelsSerial(padded, map, bank, output, rows, cols, maxMotion);
    }
};

}  // namespace quarn::filterChain
