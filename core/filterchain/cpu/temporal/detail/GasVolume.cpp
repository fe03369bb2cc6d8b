#include "core/filterchain/cpu/temporal/detail/GasVolume.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace quarn::filterChain::detail {

namespace {

constexpr int gasHistogramBins = 65536;

void gasResize(std::vector<cv::Mat>& volume, cv::Size size) {
    for (cv::Mat& frame : volume) {
        cv::Mat resized;
        cv::resize(frame, resized, size, 0.0, 0.0, cv::INTER_CUBIC);
        frame = resized;
    }
}

// One histogram of the 16-bit values of all frames, its running sum scaled to 0 … 65535 in
// single precision, then every value replaced by its table entry (in new matrices: the
// window's frames are never written).
void gasEqualizeHistogram(std::vector<cv::Mat>& volume) {
    for (cv::Mat const& frame : volume) {
        if (frame.type() != CV_16UC1) throw GasVolumeUnfit("hist_eq needs 16-bit frames");
    }
    // Value v counts in bin v; 65535 lies past the last bin, as in a 65,536-bin histogram over
    // [0, 65535).
    std::vector<std::uint32_t> counts(gasHistogramBins, 0);
    for (cv::Mat const& frame : volume) {
        for (int y = 0; y < frame.rows; ++y) {
            std::uint16_t const* row = frame.ptr<std::uint16_t>(y);
            for (int x = 0; x < frame.cols; ++x) ++counts[row[x]];
        }
    }
    counts.back() = 0;
    float const total = static_cast<float>(volume.size()) * static_cast<float>(volume.front().total());
    float const scale = 65535.0f / total;
    std::vector<std::uint16_t> table(gasHistogramBins);
    float running = 0.0f;
    for (int i = 0; i < gasHistogramBins; ++i) {
        running += static_cast<float>(counts[static_cast<std::size_t>(i)]);
        float const entry = running * scale;
        table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min(entry, 65535.0f));
    }
    for (cv::Mat& frame : volume) {
        cv::Mat equalized(frame.size(), CV_16UC1);
        for (int y = 0; y < frame.rows; ++y) {
            std::uint16_t const* from = frame.ptr<std::uint16_t>(y);
            std::uint16_t* to = equalized.ptr<std::uint16_t>(y);
            for (int x = 0; x < frame.cols; ++x) to[x] = table[from[x]];
        }
        frame = equalized;
    }
}

// Each frame becomes floats (factor 1, offset 0), then the min-max normalisation of that float
// frame to [0, 1] by its own minimum and maximum (a flat frame gives zeros).
void gasNormalizeZeroToOne(std::vector<cv::Mat>& volume) {
    for (cv::Mat& frame : volume) {
        cv::Mat asFloat;
        frame.convertTo(asFloat, CV_32F, 1.0, 0.0);
        cv::Mat normalized;
        cv::normalize(asFloat, normalized, 0.0, 1.0, cv::NORM_MINMAX);
        frame = normalized;
    }
}

// Positions 1 … N become frame[k + 1] − frame[k] in the frames' own type (16-bit differences
// saturate at 0); position 0 keeps its frame.
void gasDifferences(std::vector<cv::Mat>& volume) {
    std::vector<cv::Mat> differences(volume.size());
    for (std::size_t k = 0; k + 1 < volume.size(); ++k) {
        cv::subtract(volume[k + 1], volume[k], differences[k + 1]);
    }
    for (std::size_t k = 1; k < volume.size(); ++k) volume[k] = differences[k];
}

}  // namespace

void applyGasSteps(std::vector<cv::Mat>& volume, std::vector<std::string> const& steps, cv::Size inputSize) {
    for (std::string const& step : steps) {
        if (step == "resize") gasResize(volume, inputSize);
        if (step == "hist_eq") gasEqualizeHistogram(volume);
        if (step == "normalize_zero_to_one") gasNormalizeZeroToOne(volume);
        if (step == "hsm") gasDifferences(volume);
    }
}

}  // namespace quarn::filterChain::detail
