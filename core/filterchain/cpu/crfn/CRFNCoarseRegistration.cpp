/*
 * Derives a height and a ground size per pixel for each frame, then fills an n × n cell array,
 * stored by columns, with the offset, size ratio and turn between two frames. The offsets in cell
 * (i, j) are measured in pixels of frame j and turned by the kappa of frame i. The record count is
 * checked before anything is allocated, and the altitude signs are settled before heights are
 * derived from them.
 */
#include "core/filterchain/cpu/crfn/CRFNCoarseRegistration.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

constexpr double crfnRegistrationPi = 3.141592653589793;
constexpr double crfnTiltLimitDegrees = 5.0;

// A difference of two record values, taken in single precision and widened.
double crfnDifference(float a, float b) { return static_cast<double>(a - b); }

double crfnRadians(double degrees) { return degrees * crfnRegistrationPi / 180.0; }

}  // namespace

uas_crfn::emxArray_cell_wrap_0* coarseRegistration(std::vector<RegistrationParameters>& records, int frameCount,
                                                   uas_crfn::struct0_T const& lens, double initialFlightHeight) {
    if (frameCount < 0 || records.size() < static_cast<std::size_t>(frameCount))
        throw std::invalid_argument("coarse registration needs one record per frame");
    int const n = frameCount;
    uas_crfn::emxArray_cell_wrap_0* cells = uas_crfn::createCellArray(n, n);
    if (n == 0) return cells;

    // The first record decides for all n: altitudes −100 and −110 become 100 and 110, so the
    // second frame counts as 10 higher, not 10 lower.
    if (records[0].z < 0.0f)
        for (int k = 0; k < n; ++k) records[k].z = -records[k].z;

    std::vector<double> gx(static_cast<std::size_t>(n));
    std::vector<double> gy(static_cast<std::size_t>(n));
    std::vector<double> height(static_cast<std::size_t>(n));
    double const fx = lens.focal * lens.imageSize[0];
    double const fy = lens.focal * lens.imageSize[1];
    for (int k = 0; k < n; ++k) {
        height[k] = k == 0 ? initialFlightHeight : initialFlightHeight + crfnDifference(records[k].z, records[0].z);
        // By similar triangles, a 36 mm sensor width at height 100 with a 50 mm lens and 6000
        // pixels gives 36 · 100 / (50 · 6000) = 0.012 per pixel.
        gx[k] = lens.sensorSize[0] * height[k] / fx;
        gy[k] = lens.sensorSize[1] * height[k] / fy;
    }

    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double* cell = cells->elements[i + static_cast<std::ptrdiff_t>(n) * j].f1;
            if (i == j) {
                // The cells start zero-filled, so a frame against itself needs only its size
                // ratio.
                cell[2] = 1.0;
                continue;
            }
            RegistrationParameters const& a = records[i];
            RegistrationParameters const& b = records[j];
            double const dOmega = crfnDifference(a.omega, b.omega);
            double const dPhi = crfnDifference(a.phi, b.phi);
            // Written as a negated "both below", so that a NaN difference also leaves the cell at
            // zero.
            if (!(std::fabs(dOmega) < crfnTiltLimitDegrees && std::fabs(dPhi) < crfnTiltLimitDegrees)) continue;
            double const sOmega = std::sin(crfnRadians(dOmega));
            double const sPhi = std::sin(crfnRadians(dPhi));
            double const s = std::sin(crfnRadians(a.kappa));
            double const c = std::cos(crfnRadians(a.kappa));
            double const U = crfnDifference(a.x, b.x) / gx[j] - sPhi * (height[j] / gy[j]);
            double const V = sOmega * (height[j] / gx[j]) + crfnDifference(a.y, b.y) / gy[j];
            cell[0] = c * U + s * V;
            cell[1] = s * U - c * V;
            // Ground size grows with height: frame j at 120 and frame i at 100 give 1.2.
            cell[2] = (gx[j] / gx[i] + gy[j] / gy[i]) * 0.5;
            cell[3] = -crfnDifference(a.kappa, b.kappa);
        }
    }
    return cells;
}

}  // namespace quarn::filterChain
