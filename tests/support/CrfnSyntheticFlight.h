#pragma once

// A synthetic survey flight with known truth for the survey-flight normalization's tests and
// benchmarks: a textured scene seen by a camera flown in a lawnmower pattern (legs along the
// frame's width, neighbouring legs along its height) at a known height with small tilts, every
// frame with its own gain, offset and optional smooth shading, plus Gaussian noise; with the
// flight text (one position and attitude line per frame) and the lens text that describe it.
//
// Geometry: the camera looks straight down with heading 0; a frame's content is the scene moved
// by its ground position over the pixel's ground size and by the image shift of its tilts
// (sin(tilt) · focal length in pixels), the way the filter's coarse registration reads the
// records. Frames are column-major, rows × cols, in camera counts.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/core/filterchain/cpu/crfn/CrfnSceneFixtures.h"

namespace uas_crfn::test {

struct SyntheticFlightOptions {
    int rows = 240;
    int cols = 320;
    int framesPerLeg = 3;
    int legs = 2;
    double alongOverlap = 0.65;   // share of the width that consecutive frames of a leg share
    double acrossOverlap = 0.65;  // share of the height that neighbouring legs share
    double height = 120.0;        // flight height, metres
    double maxTiltDegrees = 0.3;  // omega and phi drawn in ±this
    double shading = 0.0;         // amplitude of each frame's smooth shading, counts
    double noise = 3.0;           // deviation of the Gaussian noise, counts
    unsigned seed = 81u;
};

// Three frames of 64 × 80 in one leg with 70 % overlap: the smallest flight a batch takes.
inline SyntheticFlightOptions smallFlightLeg() {
    SyntheticFlightOptions options;
    options.rows = 64;
    options.cols = 80;
    options.legs = 1;
    options.framesPerLeg = 3;
    options.alongOverlap = 0.7;
    return options;
}

class SyntheticFlight {
public:
    static constexpr double pixelPitchMm = 0.02;
    static constexpr double focalMm = 13.5;

    explicit SyntheticFlight(SyntheticFlightOptions options = {}) : options_(options) {
        std::mt19937 random(options.seed);
        std::uniform_real_distribution<double> gain(0.9, 1.1);
        std::uniform_real_distribution<double> offset(-300.0, 300.0);
        std::uniform_real_distribution<double> tilt(-options.maxTiltDegrees, options.maxTiltDegrees);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, options.noise);
        double const ground = groundSize();
        double const focalPixels = focalMm / pixelPitchMm;
        double const alongStep = (1.0 - options.alongOverlap) * options.cols;
        double const acrossStep = (1.0 - options.acrossOverlap) * options.rows;
        std::size_t const plane = static_cast<std::size_t>(options.rows) * static_cast<std::size_t>(options.cols);
        for (int leg = 0; leg < options.legs; ++leg) {
            for (int f = 0; f < options.framesPerLeg; ++f) {
                Frame frame;
                int const along = leg % 2 == 0 ? f : options.framesPerLeg - 1 - f;
                frame.x = along * alongStep * ground;
                frame.y = leg * acrossStep * ground;
                frame.omega = tilt(random);
                frame.phi = tilt(random);
                frame.gain = gain(random);
                frame.offset = offset(random);
                double const radians = 3.141592653589793 / 180.0;
                frame.rowOffset = -frame.y / ground - std::sin(frame.omega * radians) * focalPixels;
                frame.colOffset = frame.x / ground - std::sin(frame.phi * radians) * focalPixels;
                frame.truth = texturedScene(options.rows, options.cols, -frame.rowOffset, -frame.colOffset);
                double const centreRow = unit(random);
                double const centreCol = unit(random);
                frame.counts.resize(plane);
                for (int c = 0; c < options.cols; ++c) {
                    for (int r = 0; r < options.rows; ++r) {
                        std::size_t const p = static_cast<std::size_t>(r) + static_cast<std::size_t>(options.rows) * c;
                        double const dr = static_cast<double>(r) / options.rows - centreRow;
                        double const dc = static_cast<double>(c) / options.cols - centreCol;
                        double const shading = options.shading * (1.0 - (dr * dr + dc * dc) / 2.0);
                        frame.counts[p] =
                            static_cast<float>(frame.gain * frame.truth[p] + frame.offset + shading + noise(random));
                    }
                }
                frames_.push_back(std::move(frame));
            }
        }
    }

    int frameCount() const { return static_cast<int>(frames_.size()); }
    int rows() const { return options_.rows; }
    int cols() const { return options_.cols; }
    SyntheticFlightOptions const& options() const { return options_; }

    // The frame's camera counts and its true scene values, column-major.
    std::vector<float> const& counts(int k) const { return frames_[k].counts; }
    std::vector<double> const& truth(int k) const { return frames_[k].truth; }
    double gain(int k) const { return frames_[k].gain; }
    double offset(int k) const { return frames_[k].offset; }
    // Where frame k's pixel (r, c) lies on the scene: (r + rowOffset, c + colOffset).
    double rowOffset(int k) const { return frames_[k].rowOffset; }
    double colOffset(int k) const { return frames_[k].colOffset; }

    // The exact registration of frame b to frame a (0-based): tx along the columns, ty along the
    // rows, scale 1, angle 0; frame b at (r + ty, c + tx) shows what frame a shows at (r, c).
    std::array<double, 4> trueCell(int a, int b) const {
        return {colOffset(a) - colOffset(b), rowOffset(a) - rowOffset(b), 1.0, 0.0};
    }

    // The ground size of one pixel at the flight height, metres.
    double groundSize() const { return pixelPitchMm * options_.height / focalMm; }

    // The range of the true scene over all frames.
    double sceneRange() const {
        double lo = frames_.front().truth.front();
        double hi = lo;
        for (Frame const& frame : frames_) {
            auto const [low, high] = std::minmax_element(frame.truth.begin(), frame.truth.end());
            lo = std::min(lo, *low);
            hi = std::max(hi, *high);
        }
        return hi - lo;
    }

    // The frame as a row-major image (width cols, height rows), rounded and saturated to 16
    // bits or as singles.
    std::vector<std::uint16_t> rowMajorU16(int k) const {
        std::vector<std::uint16_t> image(counts(k).size());
        forRowMajor(k, [&image](std::size_t at, float v) {
            image[at] = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
        });
        return image;
    }
    std::vector<float> rowMajorF32(int k) const {
        std::vector<float> image(counts(k).size());
        forRowMajor(k, [&image](std::size_t at, float v) { image[at] = v; });
        return image;
    }

    // One header line, then "name x y z omega phi kappa" per frame.
    std::string flightText() const {
        std::string text = "# image x y z omega phi kappa\n";
        char line[256];
        for (int k = 0; k < frameCount(); ++k) {
            Frame const& f = frames_[k];
            std::snprintf(line, sizeof line, "FLIGHT_%04d.jpg %.6f %.6f %.6f %.6f %.6f 0\n", k + 1, f.x, f.y,
                          options_.height, f.omega, f.phi);
            text += line;
        }
        return text;
    }

    // A lens text for this camera, image size written as "columns x rows" unless told
    // otherwise, without distortion.
    std::string lensText(int imageWidth = -1, int imageHeight = -1) const {
        int const width = imageWidth < 0 ? options_.cols : imageWidth;
        int const height = imageHeight < 0 ? options_.rows : imageHeight;
        char text[1024];
        std::snprintf(text, sizeof text,
                      "# Lens calibration of the synthetic camera\n"
                      "#Focal Length (mm) assuming a sensor width of %.3fx%.3fmm\n"
                      "#Image size %dx%d pixel\n"
                      "FOCAL %.3f\n"
                      "#Principal Point Offset xpoff ypoff in pixel \n"
                      "XPOFF 0\n"
                      "YPOFF 0\n"
                      "#Symmetrical Lens Distortion Odd-order Poly Coeffs:K0,K1,K2,K3\n"
                      "SYM_DIST 0 0 0 0\n"
                      "#Decentering Lens Coeffs p1,p2,p3\n"
                      "DEC_DIST 0 0 0\n",
                      options_.cols * pixelPitchMm, options_.rows * pixelPitchMm, width, height, focalMm);
        return text;
    }

private:
    struct Frame {
        double x = 0.0;
        double y = 0.0;
        double omega = 0.0;
        double phi = 0.0;
        double gain = 1.0;
        double offset = 0.0;
        double rowOffset = 0.0;
        double colOffset = 0.0;
        std::vector<double> truth;
        std::vector<float> counts;
    };

    template <typename Write>
    void forRowMajor(int k, Write write) const {
        std::vector<float> const& values = counts(k);
        for (int r = 0; r < options_.rows; ++r)
            for (int c = 0; c < options_.cols; ++c)
                write(static_cast<std::size_t>(r) * options_.cols + c,
                      values[static_cast<std::size_t>(r) + static_cast<std::size_t>(options_.rows) * c]);
    }

    SyntheticFlightOptions options_;
    std::vector<Frame> frames_;
};

}  // namespace uas_crfn::test
