#pragma once

// Synthetic survey scenes with known geometry for the normalization core's tests: a smooth
// texture evaluated exactly at shifted positions, exact bilinear moves in double, and corner
// weight planes that sum to 1.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace uas_crfn::test {

// A smooth textured scene, rows × cols, column-major, whose content is moved by (rowShift,
// colShift) pixels: value(r, c) = T(r − rowShift, c − colShift) for 1-based r, c, with values in
// about 1000 … 3000. Its detail scales with the frame: the finest wave spans about 14 pixels
// in a frame of 64 rows or columns, so that the detail survives a reduction to such a size.
inline std::vector<double> texturedScene(int rows, int cols, double rowShift = 0.0, double colShift = 0.0) {
    std::vector<double> scene(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    double const detail = 64.0 / std::min(rows, cols);
    for (int c = 1; c <= cols; ++c) {
        for (int r = 1; r <= rows; ++r) {
            double const y = r - rowShift;
            double const x = c - colShift;
            // Waves in six directions 30 degrees apart, so that no gradient direction dominates.
            double waves = 0.0;
            for (int k = 0; k < 6; ++k) {
                double const angle = k * 0.5235987755982988;
                double const frequency = (0.21 + 0.045 * k) * detail;
                waves += (260.0 - 20.0 * k) * std::sin(frequency * (x * std::cos(angle) + y * std::sin(angle)) + 0.7 * k);
            }
            double const blob = 400.0 * std::exp(-((x - 0.6 * cols) * (x - 0.6 * cols) + (y - 0.4 * rows) * (y - 0.4 * rows)) /
                                                 (2.0 * 0.02 * rows * cols));
            scene[static_cast<std::size_t>(r - 1) + static_cast<std::size_t>(rows) * (c - 1)] = 2000.0 + waves + blob;
        }
    }
    return scene;
}

// image moved by (rowShift, colShift) with exact bilinear interpolation in double: out(r, c) =
// image at (r − rowShift, c − colShift), positions clamped to the image.
inline std::vector<double> bilinearMoved(std::vector<double> const& image, int rows, int cols, double rowShift,
                                         double colShift) {
    std::vector<double> out(image.size());
    auto const at = [&](int r, int c) {
        r = std::clamp(r, 0, rows - 1);
        c = std::clamp(c, 0, cols - 1);
        return image[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c];
    };
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            double const y = r - rowShift;
            double const x = c - colShift;
            int const r0 = static_cast<int>(std::floor(y));
            int const c0 = static_cast<int>(std::floor(x));
            double const fy = y - r0;
            double const fx = x - c0;
            out[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c] =
                (1 - fy) * ((1 - fx) * at(r0, c0) + fx * at(r0, c0 + 1)) + fy * ((1 - fx) * at(r0 + 1, c0) + fx * at(r0 + 1, c0 + 1));
        }
    }
    return out;
}

// Four corner weight planes, rows × cols × 4: plane 1 highest at the first row and column, 2 at
// the first row and last column, 3 at the last row and first column, 4 at the last row and
// column; they sum to 1 at every pixel.
inline std::vector<float> cornerWeightPlanes(int rows, int cols) {
    std::size_t const plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    std::vector<float> planes(plane * 4);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            double const x = cols > 1 ? static_cast<double>(c) / (cols - 1) : 1.0;
            double const y = rows > 1 ? static_cast<double>(r) / (rows - 1) : 1.0;
            double const cornerX[4] = {0, 1, 0, 1};
            double const cornerY[4] = {0, 0, 1, 1};
            double w[4];
            double total = 0.0;
            for (int k = 0; k < 4; ++k) {
                w[k] = 1.0 - std::hypot(x - cornerX[k], y - cornerY[k]) / std::sqrt(2.0);
                total += w[k];
            }
            for (int k = 0; k < 4; ++k) {
                planes[static_cast<std::size_t>(r) + static_cast<std::size_t>(rows) * c + plane * k] =
                    static_cast<float>(w[k] / total);
            }
        }
    }
    return planes;
}

inline std::vector<float> toFloats(std::vector<double> const& values) {
    return std::vector<float>(values.begin(), values.end());
}

}  // namespace uas_crfn::test
