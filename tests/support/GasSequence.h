#pragma once

// Seeded thermal sequences for the temporal CPU filter tests and benchmarks (gas detection,
// gas colorization, high-sensitivity modes, two-frame denoising).
//
// The world is a scene of the Grainlift tests (base 3000 counts, blobs, rectangles and a
// texture), optionally rescaled about its mean. Each frame sees the world through a camera
// moved by whole pixels (uniform in ±jitter, frame 0 unmoved), plus fresh white noise. A
// target may be added to the world from frame "onset" on:
// - a gas plume: a soft-edged ellipse whose strength flickers, amplitude · (1 + 0.25 · t)
//   with t a band-limited texture drawn anew for every frame (clipped to ±1);
// - a hot spot: a soft-edged ellipse of constant amplitude.
// The target sits on the smoothest part of the scene (least local contrast), away from the
// borders. Every frame comes with its ground-truth mask (255 where the target's envelope
// is at least one half, in that frame's coordinates) and the camera shift.

#include "tests/support/GrainliftBurst.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

namespace quarn::testing::gas {

enum class GasTarget { none, plume, hotSpot };

struct GasSequenceOptions {
    cv::Size size{640, 480};
    int frames = 4;
    int jitter = 2;            // largest camera shift, whole pixels each way
    float noiseSigma = 3.0f;   // white noise per frame, counts
    float sceneGain = 1.0f;    // contrast of the scene about its mean
    GasTarget target = GasTarget::plume;
    int onset = 1;             // first frame that shows the target
    cv::Size targetSize{96, 64};
    float amplitude = 60.0f;   // counts the target adds at its core
};

struct GasSequence {
    std::vector<cv::Mat> frames;     // CV_32F, options.size
    std::vector<cv::Mat> masks;      // CV_8U, 255 on the target
    std::vector<cv::Point> shifts;   // camera shift of each frame
    cv::Rect target;                 // the target's box in world coordinates (frame 0)
};

namespace detail {

// The top-left corner of the box of this size, at least margin from the borders, whose
// mean absolute Laplacian is smallest.
inline cv::Point smoothestBox(cv::Mat const& scene, cv::Size box, int margin) {
    cv::Mat laplacian;
    cv::Laplacian(scene, laplacian, CV_32F, 3);
    laplacian = cv::abs(laplacian);
    cv::Mat energy;
    cv::boxFilter(laplacian, energy, CV_32F, box, cv::Point(0, 0), true, cv::BORDER_REPLICATE);
    cv::Rect const allowed(margin, margin, scene.cols - box.width - 2 * margin + 1,
                           scene.rows - box.height - 2 * margin + 1);
    double lowest = 0;
    cv::Point at;
    cv::minMaxLoc(energy(allowed), &lowest, nullptr, &at, nullptr);
    return at + allowed.tl();
}

// A soft-edged ellipse filling the box: 1 inside, falling to 0 over the outer eighth.
inline cv::Mat ellipseEnvelope(cv::Size box) {
    cv::Mat envelope(box, CV_32F);
    float const rx = box.width / 2.0f;
    float const ry = box.height / 2.0f;
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x) {
            float const u = (x + 0.5f - rx) / rx;
            float const v = (y + 0.5f - ry) / ry;
            float const r = std::sqrt(u * u + v * v);
            envelope.at<float>(y, x) = std::clamp((1.0f - r) * 8.0f, 0.0f, 1.0f);
        }
    }
    return envelope;
}

// Noise blurred with sigma 2 px, scaled to deviation 1 and clipped to ±1.
inline cv::Mat flickerTexture(std::mt19937& rng, cv::Size box) {
    cv::Mat texture(box, CV_32F);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (auto it = texture.begin<float>(); it != texture.end<float>(); ++it) *it = normal(rng);
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(texture, mean, deviation);
    texture = (texture - mean[0]) / std::max(deviation[0], 1e-6);
    return cv::min(cv::max(texture, -1.0), 1.0);
}

}  // namespace detail

inline GasSequence makeGasSequence(unsigned seed, GasSequenceOptions const& options = {}) {
    std::mt19937 rng(seed);
    int const margin = std::max(options.jitter, 0);
    cv::Size const worldSize(options.size.width + 2 * margin, options.size.height + 2 * margin);
    cv::Mat world = grainlift::makeScene(seed, worldSize);
    if (options.sceneGain != 1.0f) {
        double const mean = cv::mean(world)[0];
        world = (world - mean) * options.sceneGain + mean;
    }

    GasSequence sequence;
    cv::Mat const envelope = detail::ellipseEnvelope(options.targetSize);
    cv::Point const corner = detail::smoothestBox(world, options.targetSize, margin + 16);
    sequence.target = cv::Rect(corner, options.targetSize);
    std::uniform_int_distribution<int> shift(-margin, margin);
    std::normal_distribution<float> noise(0.0f, options.noiseSigma);
    for (int k = 0; k < options.frames; ++k) {
        cv::Mat lit = world.clone();
        cv::Mat truth(worldSize, CV_8U, cv::Scalar(0));
        if (options.target != GasTarget::none && k >= options.onset) {
            cv::Mat strength = envelope * options.amplitude;
            if (options.target == GasTarget::plume) {
                cv::Mat const flicker = detail::flickerTexture(rng, options.targetSize);
                strength = strength.mul(1.0f + 0.25f * flicker);
            }
            lit(sequence.target) += strength;
            truth(sequence.target).setTo(255, envelope >= 0.5f);
        }
        cv::Point const moved = k == 0 ? cv::Point() : cv::Point(shift(rng), shift(rng));
        cv::Rect const view(margin + moved.x, margin + moved.y, options.size.width, options.size.height);
        cv::Mat frame = lit(view).clone();
        if (options.noiseSigma > 0) {
            for (auto it = frame.begin<float>(); it != frame.end<float>(); ++it) *it += noise(rng);
        }
        sequence.frames.push_back(frame);
        sequence.masks.push_back(truth(view).clone());
        sequence.shifts.push_back(moved);
    }
    return sequence;
}

}  // namespace quarn::testing::gas
