// The CPU decoding, utility and correction filters on 640 × 480 frames, each a full computing
// run through its pins (a new frame id every iteration) delivered into a CPU fake sink, against
// its anchor: libjpeg-turbo alone, the OpenCV routine that does the same work, memcpy or a
// plain loop. Ratios are per thread (cv::setNumThreads(1) on both sides); each
// "AllCores/<group>" entry runs our side on all threads. The endian swap and the dead-pixel map
// run on all cores on both sides.
//
// The asynchronous JPEG decode is measured twice: "JpegAsyncUpdate…" times only the update on
// the pipeline thread (the decode it starts is awaited outside the measurement) against the
// synchronous filter decode; "JpegAsync100Frames…" pushes 100 frames back to back (items per
// second = frames per second) against 100 synchronous decodes.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUNormalizationFilter.h"
#include "core/filterchain/cpu/correction/CPUDeadPixelMapFilter.h"
#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"
#include "core/filterchain/cpu/correction/CPUReplaceDeadPixelsFilter.h"
#include "core/filterchain/cpu/geometry/CPUCropFilter.h"
#include "core/filterchain/cpu/geometry/CPURotateFilter.h"
#include "core/filterchain/cpu/geometry/CPUTransposeFilter.h"
#include "core/filterchain/cpu/utility/CPUCumulativeSumFilter.h"
#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"
#include "core/filterchain/cpu/utility/CPUGaussFilter.h"
#include "core/filterchain/cpu/utility/CPUHistogramFilter.h"
#include "core/filterchain/cpu/utility/CPUJpegDecompressionFilter.h"
#include "core/filterchain/cpu/utility/CPUNoiseFilter.h"
#include "core/filterchain/cpu/utility/CPURowColSumFilter.h"
#include "core/filterchain/cpu/utility/CPUSeparableFilter.h"
#include "tests/support/JpegAlone.h"

namespace {

namespace fc = quarn::filterChain;
namespace jpegalone = quarn::testing::jpegalone;

using fc::bench::BenchRig;
using fc::bench::bufferOver;
using fc::bench::kBenchHeight;
using fc::bench::kBenchWidth;
using fc::bench::runAnchorEveryIteration;
using fc::bench::runFilterEveryIteration;
using fc::bench::seededMat;
using fc::bench::setBenchThreads;

// --- JPEG --------------------------------------------------------------------------------------

// A textured 640 × 480 picture (gradients plus noise) at quality 90, 4:2:0 or 4:4:4.
std::vector<std::uint8_t> benchJpeg(bool subsampled) {
    cv::Mat picture = seededMat(CV_8UC3, 0, 48);
    for (int y = 0; y < picture.rows; ++y) {
        auto* row = picture.ptr<std::uint8_t>(y);
        // x counts bytes, not pixels, so the three channels of a pixel differ by one step of the
        // gradient. The gradient reaches at most 199 and the noise at most 48, so the sum stays
        // within a byte and never wraps.
        for (int x = 0; x < picture.cols * 3; ++x) row[x] = static_cast<std::uint8_t>(row[x] + (x + 2 * y) % 200);
    }
    // The fields are filled by position, so their order must follow the struct's declaration. The
    // output pointer starts null and its size at 0; the encoder fills both in.
    jpegalone::EncodeJob job{picture.data, static_cast<unsigned>(kBenchWidth), static_cast<unsigned>(kBenchHeight), 3, JCS_RGB, 90,
                             nullptr, 0, nullptr, 0};
    job.subsampled = subsampled;
    std::vector<std::uint8_t> bytes;
    // The bytes are copied out before the encoder's buffer is released. If encoding fails, the
    // vector stays empty; the release below runs either way, and freeing a null pointer does
    // nothing.
    if (jpegalone::encodeRaw(&job)) bytes.assign(job.out, job.out + job.size);
    std::free(job.out);
    return bytes;
}

// The stream as the filter takes it: one row of bytes, as wide as the stream.
cv::Mat jpegStream(bool subsampled) {
    std::vector<std::uint8_t> bytes = benchJpeg(subsampled);
    // The inner matrix only points into the vector, which is destroyed on return. The clone gives
    // the result its own storage; without it the caller would read freed memory.
    return cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()).clone();
}

// The filter stays in its synchronous mode, so each run includes the complete decode. The stream
// is encoded once, before the measurement. This function also serves as the anchor for the
// asynchronous update.
void JpegSyncOurs(benchmark::State& state, bool subsampled) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUJpegDecompressionFilter>(state, "JpegDecompressionFilter", jpegStream(subsampled),
                                                            [](auto&) {});
}

void JpegSyncAnchor(benchmark::State& state, bool subsampled) {
    setBenchThreads(state);
    cv::Mat const stream = jpegStream(subsampled);
    for (auto _ : state) {
        // Built anew for each iteration with a null output, so allocating the picture and freeing
        // it again are both part of the measured time.
        jpegalone::DecodeJob job{stream.data, stream.total(), 1, JCS_YCbCr, nullptr, 0, 0, 0};
        if (!jpegalone::decodeRaw(&job)) return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(job.out);
        std::free(job.out);
    }
}

// The update's own time on the pipeline thread; the decode it started is awaited unmeasured.
void JpegAsyncUpdateOurs(benchmark::State& state, bool subsampled) {
    setBenchThreads(state);
    BenchRig<fc::CPUJpegDecompressionFilter> rig("JpegDecompressionFilter");
    // From here on, receive starts a decode and returns without waiting for its result;
    // waitForFinish collects the outcome.
    rig.filter->setIsAsync(true);
    fc::CPUBuffer input = bufferOver(jpegStream(subsampled));
    for (auto _ : state) {
        input.setDirty();
        // The clock starts after the buffer has been marked as new, so only the receive call lies
        // between the two readings.
        auto const start = std::chrono::steady_clock::now();
        fc::FilterResult const result = rig.pin("input").receive(input);
        auto const end = std::chrono::steady_clock::now();
        // The wait runs only if the update succeeded, and it also reports a decode that failed
        // later. Waiting here keeps a decode from running on into the next iteration and slowing
        // the next update.
        if (!fc::isSuccess(result) || !fc::isSuccess(rig.filter->waitForFinish())) {
            return state.SkipWithError("run failed");
        }
        // The time is given in seconds and takes effect because these entries are registered with
        // UseManualTime. With real time instead, the wait for the decode would be counted as well.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

constexpr int kJpegStreamFrames = 100;

void JpegAsyncStreamOurs(benchmark::State& state, bool subsampled) {
    setBenchThreads(state);
    BenchRig<fc::CPUJpegDecompressionFilter> rig("JpegDecompressionFilter");
    rig.filter->setIsAsync(true);
    fc::CPUBuffer input = bufferOver(jpegStream(subsampled));
    for (auto _ : state) {
        // The frames follow each other without a wait in between, so decoding can overlap with the
        // following updates, unlike in JpegAsyncUpdateOurs.
        for (int frame = 0; frame < kJpegStreamFrames; ++frame) {
            input.setDirty();
            if (!fc::isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
        }
        // The wait belongs to the measured time: a batch counts as done only once its last decode
        // has finished. Without it, work still pending would go unreported.
        if (!fc::isSuccess(rig.filter->waitForFinish())) return state.SkipWithError("decode failed");
    }
    // One iteration handles 100 frames, so 50 iterations report 5000 items. JpegSyncStream uses
    // the same formula, which makes the two rates comparable.
    state.SetItemsProcessed(state.iterations() * kJpegStreamFrames);
}

// The same batch in synchronous mode. No final wait is needed, because each receive returns with
// its frame already decoded.
void JpegSyncStream(benchmark::State& state, bool subsampled) {
    setBenchThreads(state);
    BenchRig<fc::CPUJpegDecompressionFilter> rig("JpegDecompressionFilter");
    fc::CPUBuffer input = bufferOver(jpegStream(subsampled));
    for (auto _ : state) {
        for (int frame = 0; frame < kJpegStreamFrames; ++frame) {
            input.setDirty();
            if (!fc::isSuccess(rig.pin("input").receive(input))) return state.SkipWithError("run failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kJpegStreamFrames);
}

// --- Geometry ----------------------------------------------------------------------------------

cv::Rect const kCropRect(100, 80, 320, 240);

void CropOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUCropFilter>(state, "CropFilter", seededMat(CV_16UC1, 0, 65536), [](auto& filter) {
        // The rectangle covers columns 100 to 419 and rows 80 to 319, which lies inside the frame.
        // The anchor uses the same constant, so both sides move the same pixels.
        filter.setOffsetX(kCropRect.x);
        filter.setOffsetY(kCropRect.y);
        filter.setWidth(kCropRect.width);
        filter.setHeight(kCropRect.height);
    });
}

void CropAnchor(benchmark::State& state) {
    setBenchThreads(state);
    // Building a matrix from a rectangle only makes a view of it; copyTo does the actual work, 320
    // · 240 · 2 = 153,600 bytes per iteration.
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536),
                            [](cv::Mat const& in, cv::Mat& out) { cv::Mat(in, kCropRect).copyTo(out); });
}

void TransposeOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUTransposeFilter>(state, "TransposeFilter", seededMat(CV_16UC1, 0, 65536),
                                                    [](auto&) {});
}

void TransposeAnchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536),
                            [](cv::Mat const& in, cv::Mat& out) { cv::transpose(in, out); });
}

// The angle is a template argument so that each angle becomes a function of its own, which the
// registration macro can take by name.
template <int Degrees>
void RotateOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPURotateFilter>(state, "RotateFilter", seededMat(CV_16UC1, 0, 65536), [](auto& filter) {
        filter.setRotation(static_cast<float>(Degrees));
        // True for 90 degrees, where width and height swap, and false for 30, where the anchor
        // also keeps the input size as its output size.
        filter.setCalculateDimensions(Degrees % 90 == 0);
    });
}

void Rotate90Anchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536),
                            [](cv::Mat const& in, cv::Mat& out) { cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE); });
}


// warpAffine alone: the matrix is made once, outside the measurement.
void Rotate30Anchor(benchmark::State& state) {
    setBenchThreads(state);
    // OpenCV counts positive angles counter-clockwise, so -30 turns the picture clockwise, the
    // same direction as the 90 degree anchor. The centre is at (320, 240).
    cv::Mat const matrix = cv::getRotationMatrix2D(cv::Point2f(kBenchWidth / 2.0f, kBenchHeight / 2.0f), -30.0, 1.0);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536), [&](cv::Mat const& in, cv::Mat& out) {
        // Output pixels whose source lies outside the frame, such as those in the corners, are set
        // to 0.
        cv::warpAffine(in, out, matrix, in.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    });
}

// --- Endian swap and normalization -------------------------------------------------------------

void EndianSwapOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUEndianSwapFilter>(state, "EndianSwapFilter", seededMat(CV_16UC1, 0, 65536),
                                                     [](auto&) {});
    // 640 · 480 · 2 = 614,400 bytes per frame. The 64-bit iteration count stands first, so the
    // whole product is computed in 64 bits; in 32 bits it would overflow from about 3500
    // iterations on.
    state.SetBytesProcessed(state.iterations() * kBenchWidth * kBenchHeight * 2);
}

// memcpy through cv::Mat::copyTo into the same matrix every time.
void EndianSwapAnchor(benchmark::State& state) {
    setBenchThreads(state);
    // No byte is swapped here. The anchor is the bare cost of moving one frame, which a swap has
    // to pay in any case.
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536), [](cv::Mat const& in, cv::Mat& out) { in.copyTo(out); });
    state.SetBytesProcessed(state.iterations() * kBenchWidth * kBenchHeight * 2);
}

void NormalizationOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUNormalizationFilter>(state, "NormalizationFilter", seededMat(CV_16UC1, 0, 65536),
                                                        [](auto&) {});
}

void NormalizationAnchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536), [](cv::Mat const& in, cv::Mat& out) {
        // Maps the smallest value to 0 and the largest to 1, so the extremes must be found before
        // any pixel can be scaled. With extremes of 1000 and 5000, a pixel of 2000 becomes 0.25.
        cv::normalize(in, out, 0.0, 1.0, cv::NORM_MINMAX, CV_32F);
    });
}

// --- Sums and histogram ------------------------------------------------------------------------

template <int Mode>
void RowColSumOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPURowColSumFilter>(state, "RowColSumFilter", seededMat(CV_32FC1, 0, 1000),
                                                    [](auto& filter) {
                                                        // The template argument is cast straight to the
                                                        // filter's enum, so its numbers must stay in step
                                                        // with the choice of dimension in RowColSumAnchor.
                                                        filter.setRowColSumMode(static_cast<fc::RowColSumMode>(Mode));
                                                    });
}

// Mode 0 sums every column (cv::reduce along dimension 0), any other mode every row.
template <int Mode>
void RowColSumAnchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_32FC1, 0, 1000), [](cv::Mat const& in, cv::Mat& out) {
        // Dimension 0 leaves a single row of 640 sums, dimension 1 a single column of 480. The
        // sums are kept as 32-bit floats, like the input.
        cv::reduce(in, out, Mode == 0 ? 0 : 1, cv::REDUCE_SUM, CV_32F);
    });
}

void CumulativeSumOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUCumulativeSumFilter>(state, "CumulativeSumFilter", seededMat(CV_32FC1, 0, 1000),
                                                        [](auto&) {});
}

// The running sum along the first row, as the filter computes it.
void CumulativeSumAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const input = seededMat(CV_32FC1, 0, 1000);
    std::vector<float> out(static_cast<std::size_t>(kBenchWidth));
    for (auto _ : state) {
        float const* row = input.ptr<float>(0);
        float sum = 0.0f;
        // The sum is updated first and then stored, so 3, 5, 2 gives 3, 8, 10. Each value depends
        // on the one before it, so the additions have to follow the order of the row.
        for (int x = 0; x < kBenchWidth; ++x) out[static_cast<std::size_t>(x)] = sum += row[x];
        benchmark::DoNotOptimize(out.data());
    }
}

void HistogramOurs(benchmark::State& state) {
    setBenchThreads(state);
    // 4096 bins over the 65,536 possible values make each bin 16 values wide; a pixel of 100 falls
    // into bin 6. The bin count must match the one in the anchor.
    runFilterEveryIteration<fc::CPUHistogramFilter>(state, "HistogramFilter", seededMat(CV_16UC1, 0, 65536),
                                                    [](auto& filter) { filter.setNumBins(4096); });
}

void HistogramAnchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536), [](cv::Mat const& in, cv::Mat& hist) {
        int const channels[] = {0};
        int const bins[] = {4096};
        // The upper limit is exclusive, so it has to be 65536 for the value 65535 to be counted,
        // in the last bin, 4095.
        float const range[] = {0.0f, 65536.0f};
        float const* ranges[] = {range};
        cv::calcHist(&in, 1, channels, cv::Mat(), hist, 1, bins, ranges);
    });
}

// --- Gauss and separable convolution -----------------------------------------------------------

void GaussOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUGaussFilter>(state, "GaussFilter", seededMat(CV_32FC1, 0, 1000), [](auto& filter) {
        // Size and sigma must equal those given to cv::GaussianBlur in the anchor, or the two
        // sides would do different work.
        filter.setKernelSize(7);
        filter.setSigmaX(1.5f);
    });
}

void GaussAnchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_32FC1, 0, 1000), [](cv::Mat const& in, cv::Mat& out) {
        // The border mirrors without repeating the edge pixel: column -1 reads column 1, and
        // column -3 reads column 3.
        cv::GaussianBlur(in, out, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REFLECT_101);
    });
}

// A symmetric smoothing kernel whose weights sum to 1, so a constant area keeps its level. Both
// kernels stand at namespace scope, so the lambdas can use them without a capture and their data
// outlives every filter that is given a pointer to it.
std::vector<float> const kSeparableColKernel = {0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f};
// Antisymmetric with a sum of 0, so it responds to changes and gives 0 on a constant area.
std::vector<float> const kSeparableRowKernel = {-1.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 1.0f};

void SeparableOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUSeparableFilter>(state, "SeparableFilter", seededMat(CV_32FC1, 0, 1000),
                                                    [](auto& filter) {
                                                        // Each kernel is passed as a pointer and a length.
                                                        // The kernel size set below has to agree with the
                                                        // seven weights in both vectors.
                                                        filter.setColKernel({kSeparableColKernel.data(), kSeparableColKernel.size()});
                                                        filter.setRowKernel({kSeparableRowKernel.data(), kSeparableRowKernel.size()});
                                                        filter.setKernelSize(7);
                                                    });
}

void SeparableAnchor(benchmark::State& state) {
    setBenchThreads(state);
    runAnchorEveryIteration(state, seededMat(CV_32FC1, 0, 1000), [](cv::Mat const& in, cv::Mat& out) {
        // OpenCV applies the first kernel along x and the second along y. The point (-1, -1)
        // centres both kernels on the pixel, and 0.0 adds no offset.
        cv::sepFilter2D(in, out, CV_32F, kSeparableColKernel, kSeparableRowKernel, cv::Point(-1, -1), 0.0,
                        cv::BORDER_REFLECT_101);
    });
}

// --- Dead pixels -------------------------------------------------------------------------------

void DeadPixelMapOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUDeadPixelMapFilter>(state, "DeadPixelMapFilter", seededMat(CV_16UC1, 1000, 9000),
                                                       [](auto&) {});
}

void DeadPixelMapAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat input;
    // The conversion to float is done once, before the loop, so the anchor's time holds the
    // convolution alone.
    seededMat(CV_16UC1, 1000, 9000).convertTo(input, CV_32F);
    cv::Mat const kernel = cv::Mat::ones(5, 5, CV_32F) / 25.0f;
    // A plain 5 × 5 mean, with each weight 0.04. It serves as a yardstick for the cost of one
    // neighbourhood pass and does not produce a dead-pixel map.
    runAnchorEveryIteration(state, input, [&](cv::Mat const& in, cv::Mat& out) { cv::filter2D(in, out, CV_32F, kernel); });
}

// A map marking about one pixel in a hundred as dead (255), the rest 0.
cv::Mat deadPixelBenchMap() {
    cv::Mat draw = seededMat(CV_8UC1, 0, 100);
    cv::Mat map;
    // The comparison writes 255 where the draw is 0 and 0 elsewhere, which marks about 3072 of the
    // 307,200 pixels.
    cv::compare(draw, 0, map, cv::CMP_EQ);
    return map;
}

void DeadPixelReplacementOurs(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPUReplaceDeadPixelsFilter> rig("ReplaceDeadPixelsFilter");
    fc::CPUBuffer ir = bufferOver(seededMat(CV_16UC1, 1000, 9000));
    fc::CPUBuffer map = bufferOver(deadPixelBenchMap());
    for (auto _ : state) {
        // Both buffers get a new id in each iteration. The map is delivered first, so it is
        // already there when the IR frame arrives, and the status of that last delivery is the one
        // checked.
        map.setDirty();
        ir.setDirty();
        rig.pin("input DeadPixelMap").receive(map);
        if (!fc::isSuccess(rig.pin("input IR").receive(ir))) return state.SkipWithError("run failed");
    }
}

// The mean of the left and right neighbours wherever the map exceeds the filter's default
// threshold, the edge columns taking their inner neighbour twice.
void DeadPixelReplacementAnchor(benchmark::State& state) {
    setBenchThreads(state);
    cv::Mat const ir = seededMat(CV_16UC1, 1000, 9000);
    cv::Mat const map = deadPixelBenchMap();
    // A temporary rig is built only to read the default threshold and is gone after this
    // statement; the number is copied out. Reading it from the filter keeps the anchor in step if
    // the default changes.
    int const threshold = BenchRig<fc::CPUReplaceDeadPixelsFilter>("ReplaceDeadPixelsFilter").filter->getDeadPixelValue();
    cv::Mat out(ir.size(), ir.type());
    for (auto _ : state) {
        for (int y = 0; y < ir.rows; ++y) {
            auto const* in = ir.ptr<std::uint16_t>(y);
            auto const* dead = map.ptr<std::uint8_t>(y);
            auto* o = out.ptr<std::uint16_t>(y);
            for (int x = 0; x < ir.cols; ++x) {
                // A map value equal to the threshold still counts as a good pixel, and its input
                // value is copied through.
                if (dead[x] <= threshold) {
                    o[x] = in[x];
                    continue;
                }
                // At x = 0 both neighbours are column 1, and at x = 639 both are column 638, so no
                // read leaves the row and the mean is simply that one neighbour.
                int const left = x == 0 ? 1 : x - 1;
                int const right = x == ir.cols - 1 ? ir.cols - 2 : x + 1;
                // The 16-bit values are widened to int before the addition, so even 65535 + 65535
                // does not overflow. The division drops the half: 1001 and 1004 give 1002. The
                // neighbours come from the input, so a replaced value is never used for the next
                // pixel.
                o[x] = static_cast<std::uint16_t>((in[left] + in[right]) / 2);
            }
        }
        benchmark::DoNotOptimize(out.data);
    }
}

// --- Lens correction ---------------------------------------------------------------------------

// A map of 9 × 7 grid points (x and y displacements interleaved) within about ±1.3 pixels.
std::vector<std::uint16_t> lensBenchMap() {
    // Seven rows of 18 values, which is nine x and y pairs per row. The same 18 and 7 are passed
    // to setLcfMap, so the width there counts values and not grid points.
    cv::Mat values = seededMat(CV_32FC1, -512, 512, 7, 18);
    std::vector<std::uint16_t> map;
    for (int y = 0; y < values.rows; ++y) {
        for (int x = 0; x < values.cols; ++x) {
            // The value is first cut to a signed 16-bit integer and then stored with the same bits
            // as unsigned: -3.7 becomes -3 and is stored as 65533. Converting a negative float
            // directly to an unsigned type would be undefined.
            map.push_back(static_cast<std::uint16_t>(static_cast<std::int16_t>(values.at<float>(y, x))));
        }
    }
    return map;
}

void LensCorrectionOurs(benchmark::State& state) {
    setBenchThreads(state);
    std::vector<std::uint16_t> const map = lensBenchMap();
    // The lambda captures the map by reference, and the map lives until this function returns, so
    // its data stays valid for the whole measurement.
    runFilterEveryIteration<fc::CPULensCorrectionFilter>(state, "LensCorrectionFilter", seededMat(CV_16UC1, 0, 65536),
                                                         [&](auto& filter) { filter.setLcfMap(map.data(), 18, 7, 10); });
}

// cv::remap with the filter's own expanded displacements turned into sample positions.
void LensCorrectionAnchor(benchmark::State& state) {
    setBenchThreads(state);
    BenchRig<fc::CPULensCorrectionFilter> rig("LensCorrectionFilter");
    std::vector<std::uint16_t> const map = lensBenchMap();
    rig.filter->setLcfMap(map.data(), 18, 7, 10);
    fc::CPUBuffer first = bufferOver(seededMat(CV_16UC1, 0, 65536));
    // One run through the filter has to come before positions is called, because the expanded maps
    // read there are filled by that run.
    if (!fc::isSuccess(rig.pin("input").receive(first))) return state.SkipWithError("expansion failed");
    auto positions = [&](int component) {
        fc::CPUBuffer const& expanded = rig.filter->getExpandedMap(component);
        cv::Mat sampled(kBenchHeight, kBenchWidth, CV_32FC1);
        for (int y = 0; y < kBenchHeight; ++y) {
            // Rows are reached through the buffer's stride and not through the width, since a row
            // may be followed by padding.
            auto const* shift = reinterpret_cast<float const*>(expanded.getData() + static_cast<std::ptrdiff_t>(y) * expanded.stride);
            // Adds the displacement to the pixel's own coordinate, because cv::remap expects
            // absolute positions. At x = 100 a shift of 0.75 samples column 100.75. Component 0
            // holds the x shifts and component 1 the y shifts.
            for (int x = 0; x < kBenchWidth; ++x) sampled.at<float>(y, x) = (component == 0 ? x : y) + shift[x];
        }
        return sampled;
    };
    // Both position maps are made before the loop, so only the resampling itself is measured.
    cv::Mat const xMap = positions(0);
    cv::Mat const yMap = positions(1);
    runAnchorEveryIteration(state, seededMat(CV_16UC1, 0, 65536), [&](cv::Mat const& in, cv::Mat& out) {
        // A position outside the frame, such as column -0.8, takes the value of the nearest edge
        // pixel.
        cv::remap(in, out, xMap, yMap, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    });
}

// --- Noise -------------------------------------------------------------------------------------

void GaussianNoiseOurs(benchmark::State& state) {
    setBenchThreads(state);
    runFilterEveryIteration<fc::CPUNoiseFilter>(state, "NoiseFilter", seededMat(CV_32FC1, 0, 1000), [](auto& filter) {
        // Noise type 0 with a deviation of 10 is set against the anchor's normal distribution with
        // mean 0 and the same deviation.
        filter.setNoiseType(0);
        filter.setStdDev(10.0f);
    });
}

void GaussianNoiseAnchor(benchmark::State& state) {
    setBenchThreads(state);
    // Its storage is reused in every iteration, but it is filled with fresh noise each time, so
    // generating the random numbers is part of the anchor's time, as well as adding them.
    cv::Mat noise(kBenchHeight, kBenchWidth, CV_32FC1);
    runAnchorEveryIteration(state, seededMat(CV_32FC1, 0, 1000), [&](cv::Mat const& in, cv::Mat& out) {
        cv::randn(noise, 0.0, 10.0);
        cv::add(in, noise, out);
    });
}

}  // namespace

// Expands to three registrations: both sides with argument 1 for a single thread, then ours again
// with 0 for all cores. The arguments reach setBenchThreads through the state. Wall time is used
// because CPU time of the main thread alone would miss work done on other threads.
#define CPU_UTILITY_BENCH_PAIR(group, ours, anchor)                                                          \
    BENCHMARK(ours)->Name(group "/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();           \
    BENCHMARK(ours)->Name("AllCores/" group)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()
// Both sides get argument 0, so they are compared on all cores. A separate AllCores entry would
// only repeat the first one and is left out.
#define CPU_UTILITY_BENCH_PAIR_ALL_CORES(group, ours, anchor)                                                \
    BENCHMARK(ours)->Name(group "/ours")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();               \
    BENCHMARK(anchor)->Name(group "/anchor")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime()

// The second argument only labels the captured case, and the value after it is passed on as
// subsampled: true for 4:2:0, false for 4:4:4. Name replaces the generated name, so the pairs line
// up like those from the macros.
BENCHMARK_CAPTURE(JpegSyncOurs, s420, true)->Name("Jpeg420/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegSyncAnchor, s420, true)->Name("Jpeg420/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegSyncOurs, s444, false)->Name("Jpeg444/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegSyncAnchor, s444, false)->Name("Jpeg444/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
// UseManualTime makes the library take the seconds passed to SetIterationTime, and so leaves out
// the wait for the decode. The anchor on the next line has no such wait and uses real time.
BENCHMARK_CAPTURE(JpegAsyncUpdateOurs, s420, true)->Name("JpegAsyncUpdate420/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK_CAPTURE(JpegSyncOurs, s420, true)->Name("JpegAsyncUpdate420/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegAsyncUpdateOurs, s444, false)->Name("JpegAsyncUpdate444/ours")->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK_CAPTURE(JpegSyncOurs, s444, false)->Name("JpegAsyncUpdate444/anchor")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Reported in milliseconds, since one iteration covers 100 frames and not a single one.
BENCHMARK_CAPTURE(JpegAsyncStreamOurs, s420, true)->Name("JpegAsync100Frames420/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegSyncStream, s420, true)->Name("JpegAsync100Frames420/anchor")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegAsyncStreamOurs, s444, false)->Name("JpegAsync100Frames444/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(JpegSyncStream, s444, false)->Name("JpegAsync100Frames444/anchor")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
CPU_UTILITY_BENCH_PAIR("Crop", CropOurs, CropAnchor);
CPU_UTILITY_BENCH_PAIR("Transpose", TransposeOurs, TransposeAnchor);
// The template instances can be passed to the macro directly because they have a single argument;
// a comma inside the angle brackets would be read as a separator between macro arguments.
CPU_UTILITY_BENCH_PAIR("Rotate90", RotateOurs<90>, Rotate90Anchor);
CPU_UTILITY_BENCH_PAIR("Rotate30", RotateOurs<30>, Rotate30Anchor);
CPU_UTILITY_BENCH_PAIR_ALL_CORES("EndianSwap", EndianSwapOurs, EndianSwapAnchor);
CPU_UTILITY_BENCH_PAIR("NormalizationU16", NormalizationOurs, NormalizationAnchor);
CPU_UTILITY_BENCH_PAIR("ColumnSums", RowColSumOurs<0>, RowColSumAnchor<0>);
CPU_UTILITY_BENCH_PAIR("RowSums", RowColSumOurs<1>, RowColSumAnchor<1>);
CPU_UTILITY_BENCH_PAIR("CumulativeSum", CumulativeSumOurs, CumulativeSumAnchor);
CPU_UTILITY_BENCH_PAIR("Histogram4096", HistogramOurs, HistogramAnchor);
CPU_UTILITY_BENCH_PAIR("Gauss7", GaussOurs, GaussAnchor);
CPU_UTILITY_BENCH_PAIR("Separable7", SeparableOurs, SeparableAnchor);
CPU_UTILITY_BENCH_PAIR_ALL_CORES("DeadPixelMap", DeadPixelMapOurs, DeadPixelMapAnchor);
CPU_UTILITY_BENCH_PAIR("DeadPixelReplacement", DeadPixelReplacementOurs, DeadPixelReplacementAnchor);
CPU_UTILITY_BENCH_PAIR("LensCorrection", LensCorrectionOurs, LensCorrectionAnchor);
CPU_UTILITY_BENCH_PAIR("GaussianNoise", GaussianNoiseOurs, GaussianNoiseAnchor);

#undef CPU_UTILITY_BENCH_PAIR
#undef CPU_UTILITY_BENCH_PAIR_ALL_CORES
