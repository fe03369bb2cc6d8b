/*
 * Corrects line offsets in thermal frames using what the preceding frames looked like. An update
 * first offers the frame to collectPsdFrame, which may use it for the spectrum estimate and
 * deliver it as it came; otherwise the common run calls compute or computeInPlace, and both end in
 * filterFrame. That method scales the thresholds, brings the pixels into a float buffer and hands
 * it to rowColFilter, where each pass sums its lines, pushes the sums into a history, filters the
 * history in overlapping windows and adds the resulting offset to the pixels. The histories live
 * in members sized by allocateBuffers, so a result depends on the order in which frames arrive.
 */
#include "core/filterchain/cpu/denoise/CPUTemporalRowColumnNoiseSuppressionFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/imageprocessing/Conversion.h"
#include "core/utilities/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace quarn::filterChain {

// clang-format off
float const psdCoreletRow120x160[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    314.8147f, 163.7657f, 216.0415f, 216.1886f, 319.9453f, 320.3155f, 321.7035f, 319.2448f,
    363.9881f, 204.2745f, 293.9252f, 293.3446f, 414.8649f, 415.4705f, 415.6477f, 413.6528f,
    465.0254f, 196.6649f, 285.9201f, 288.8034f, 424.0141f, 424.6295f, 426.8564f, 425.8739f,
    512.4373f, 240.9164f, 359.8802f, 357.2816f, 512.6111f, 512.9332f, 511.3665f, 508.371f,
    524.0474f, 240.9046f, 358.4629f, 356.662f, 510.043f, 510.8191f, 509.8452f, 507.7015f,
    631.8656f, 242.6491f, 358.0249f, 356.4288f, 515.5078f, 515.322f, 516.5326f, 513.97f,
    615.7624f, 243.5371f, 361.7068f, 359.7904f, 511.6364f, 510.0793f, 512.6675f, 511.7635f,
};

// As in the other three tables, the first row is zero. It belongs to the mean over the eight lines
// of a window, and since no magnitude is below 0, those coefficients are never cut: a brightness
// change shared by all eight lines passes through untouched.
float const psdCoreletCol120x160[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    399.4352f, 84.8125f, 110.2203f, 111.4093f, 152.2944f, 153.0021f, 154.638f, 154.211f,
    445.9279f, 116.5071f, 147.6343f, 149.5226f, 197.6308f, 199.5756f, 201.1286f, 202.1498f,
    591.2238f, 119.0871f, 154.5865f, 155.7851f, 203.6487f, 205.3764f, 207.0983f, 207.7184f,
    647.2539f, 163.0053f, 203.9569f, 207.1725f, 291.4332f, 292.6998f, 294.3681f, 295.8955f,
    661.5619f, 164.7611f, 205.1371f, 208.6527f, 290.1079f, 290.1558f, 292.2616f, 294.141f,
    824.3686f, 165.7433f, 209.5535f, 212.7634f, 293.3794f, 292.8476f, 294.6885f, 295.3184f,
    798.8954f, 160.2582f, 214.0365f, 215.8952f, 291.4594f, 291.7575f, 293.3154f, 293.4774f,
};

// Used for every size but 120 wide by 160 high, so the values are applied to sums over any number
// of pixels, without adjustment to the real width.
float const psdCoreletRow60x80[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    216.4058f, 94.1502f, 103.9004f, 102.8063f, 138.8163f, 134.6399f, 133.2572f, 136.5939f,
    328.0876f, 118.3692f, 150.7141f, 148.8895f, 199.0921f, 196.9004f, 195.7855f, 196.2487f,
    372.7369f, 112.9113f, 144.0282f, 143.042f, 190.3739f, 188.4317f, 188.3606f, 188.7944f,
    465.0992f, 128.2188f, 174.357f, 174.6681f, 252.5132f, 251.4771f, 248.9583f, 251.3949f,
    511.5847f, 131.0782f, 177.639f, 178.3653f, 256.2191f, 255.5681f, 252.6625f, 255.8096f,
    491.399f, 134.6648f, 181.0341f, 180.6118f, 256.5763f, 255.4084f, 252.0618f, 253.8896f,
    469.1141f, 136.5756f, 178.3263f, 177.0232f, 261.8223f, 260.6859f, 257.4694f, 256.4652f,
};

// Compared with coefficients of column sums, which are taken over the frame's height, while the
// row table is compared with sums over its width.
float const psdCoreletCol60x80[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    265.8143f, 50.9361f, 67.7584f, 64.991f, 89.3874f, 88.1702f, 87.7526f, 88.9011f,
    428.3638f, 86.7692f, 103.1129f, 101.5738f, 136.6167f, 134.9824f, 134.9323f, 136.223f,
    490.6604f, 77.385f, 93.8584f, 91.5606f, 125.0826f, 123.5f, 123.0368f, 123.368f,
    631.3394f, 118.2659f, 137.219f, 142.3626f, 185.6622f, 186.3501f, 187.8176f, 188.1458f,
    698.327f, 111.835f, 134.4947f, 139.7108f, 182.1552f, 181.3306f, 182.5034f, 182.5354f,
    665.1013f, 108.0998f, 132.0077f, 138.7659f, 177.0026f, 176.5946f, 177.2392f, 178.4468f,
    631.0795f, 113.756f, 132.4206f, 139.1606f, 179.012f, 180.205f, 181.3082f, 182.7131f,
};
// clang-format on

namespace {

// The pixel types the filter reads.
EnumFlags<PixelType> rowColumnPixelTypes() { return {PixelType::u16c1, PixelType::f32c1}; }

// Serves both as the number of neighbouring lines in a window and as the number of frames in a
// history. The transforms, the rotations and the 64-entry blocks have 8 written into them, so this
// value cannot be changed alone.
constexpr int kStripeWindow = 8;

// Shifts each line's history one place towards the oldest and stores its new sum last.
void stripePushHistory(std::vector<float>& history, std::vector<float> const& sums) {
    // The history must hold eight floats per entry of sums, line after line; allocateBuffers gives
    // both arrays matching lengths.
    for (std::size_t line = 0; line < sums.size(); ++line) {
        float* entry = history.data() + line * kStripeWindow;
        // Source and destination overlap by six floats, which memmove allows and memcpy does not.
        // A history of 1 … 8 that receives 9 becomes 2 … 9.
        std::memmove(entry, entry + 1, sizeof(float) * (kStripeWindow - 1));
        entry[kStripeWindow - 1] = sums[line];
    }
}

// Denoises the history of `lines` lines (8 sums each) window by window into filtered / counts
// and returns, per line, the correction of its newest sum.
void stripeFilterHistory(std::vector<float> const& history, std::vector<float>& filtered, std::vector<float>& counts,
                         int lines, float const* thresholds) {
    // Both accumulators are members reused from frame to frame, so the previous frame's totals
    // must go before the windows are added up.
    std::fill(filtered.begin(), filtered.end(), 0.0f);
    std::fill(counts.begin(), counts.end(), 0.0f);
    float block[64];
    float rotated[64];
    for (int start = 0; start + kStripeWindow <= lines; ++start) {
        // Each line's eight sums lie together, so eight neighbouring lines are 64 consecutive
        // floats and one copy fetches the window: first index line, second index frame, oldest
        // first.
        std::memcpy(block, history.data() + static_cast<std::size_t>(start) * kStripeWindow, sizeof block);
        // Along time (the second index), then along the lines (the first).
        CPUTemporalRowColumnNoiseSuppressionFilter::rot90(block, rotated);
        // fdwt1D only works along the first index, so the rotation has brought time there. It also
        // reverses the line order, which the rotation back undoes before the lines are
        // transformed.
        CPUTemporalRowColumnNoiseSuppressionFilter::fdwt1D(rotated);
        CPUTemporalRowColumnNoiseSuppressionFilter::bRot90(rotated, block);
        CPUTemporalRowColumnNoiseSuppressionFilter::fdwt1D(block);
        // Entry k belongs to line coefficient k / 8 and time coefficient k % 8, the layout of the
        // threshold tables. The comparison is strict: a coefficient equal to its threshold is
        // kept.
        for (int k = 0; k < 64; ++k) {
            if (std::fabs(block[k]) < thresholds[k]) block[k] = 0.0f;
        }
        // The inverse runs in the opposite order, lines first and then time, so that the block is
        // back in the history's layout when it is added up.
        CPUTemporalRowColumnNoiseSuppressionFilter::ifdwt1D(block);
        CPUTemporalRowColumnNoiseSuppressionFilter::rot90(block, rotated);
        CPUTemporalRowColumnNoiseSuppressionFilter::ifdwt1D(rotated);
        CPUTemporalRowColumnNoiseSuppressionFilter::bRot90(rotated, block);
        float* sum = filtered.data() + static_cast<std::size_t>(start) * kStripeWindow;
        float* count = counts.data() + static_cast<std::size_t>(start) * kStripeWindow;
        for (int k = 0; k < 64; ++k) {
            sum[k] += block[k];
            count[k] += 1.0f;
        }
    }
    // Turns the totals into the mean of all window estimates. With at least eight lines every line
    // lies in some window, so no count is zero.
    for (std::size_t i = 0; i < filtered.size(); ++i) filtered[i] /= counts[i];
}

}  // namespace

// The object comes from new, which is what release() relies on.
Filter* CPUTemporalRowColumnNoiseSuppressionFilter::create() { return new CPUTemporalRowColumnNoiseSuppressionFilter(); }

// filterFrame treats whatever is not f32c1 as 16-bit pixels, so a type added here and in
// rowColumnPixelTypes() would need a branch of its own there.
CPUTemporalRowColumnNoiseSuppressionFilter::CPUTemporalRowColumnNoiseSuppressionFilter()
    : TemporalRowColumnNoiseSuppressionFilter(EnumFlags<DeviceType>(DeviceType::cpu),
                                              EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1)) {}

CPUTemporalRowColumnNoiseSuppressionFilter::~CPUTemporalRowColumnNoiseSuppressionFilter() = default;

// Valid only for an object made with new, as create() does, and nothing may touch the object
// afterwards.
void CPUTemporalRowColumnNoiseSuppressionFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUTemporalRowColumnNoiseSuppressionFilter> CPUTemporalRowColumnNoiseSuppressionFilter::steps() {
    // One description serves both kinds of update: compute is used when the result goes to
    // outputFrame, computeInPlace when the input is overwritten.
    return CPURunSteps(*this, outputFrame, *getOutputPin())
        .readsAlongPin(*getInputPin(), rowColumnPixelTypes())
        .computes<&CPUTemporalRowColumnNoiseSuppressionFilter::compute>()
        .inPlace<&CPUTemporalRowColumnNoiseSuppressionFilter::computeInPlace>();
}

FilterResult CPUTemporalRowColumnNoiseSuppressionFilter::updateImpl(Object const& object, InputPin const&) {
    // An empty optional means the frame was not consumed by the estimator and takes the normal
    // run; a value is the finished result of this update. The null pointer marks the object as
    // read-only.
    if (auto collected = collectPsdFrame(object, nullptr)) return *collected;
    return run(object, steps());
}

FilterResult CPUTemporalRowColumnNoiseSuppressionFilter::updateInlineImpl(Object& object, InputPin const&) {
    // The object is passed a second time as writable, so that a repeated frame can be delivered
    // inline.
    if (auto collected = collectPsdFrame(object, &object)) return *collected;
    return runInPlace(object, steps());
}

std::optional<FilterResult> CPUTemporalRowColumnNoiseSuppressionFilter::collectPsdFrame(Object const& object,
                                                                                        Object* writable) {
    // Refusals are the common run's.
    if (!getGeneratePSDs() || !isActive()) return std::nullopt;
    // inPlace stays null for a read-only object and is otherwise the same buffer as input; the
    // pixel type is checked below, not by this conversion.
    CPUBuffer* const inPlace = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
    CPUBuffer const* input = writable != nullptr ? inPlace : convertBuffer(object, PixelType::undefined);
    if (input == nullptr || input->isEmpty() || !rowColumnPixelTypes().contains(input->pixelType) ||
        !getInputPin()->getPixelTypes().contains(input->pixelType)) {
        return std::nullopt;
    }
    // The frame was passed on unchanged the first time and outputFrame holds no result of it:
    // the same frame goes out again rather than an unwritten output reported as delivered.
    // In place that frame is the input buffer itself, delivered inline as any unchanged frame.
    if (!isDirty() && input->getFrameId() == getSrcPreviousFrame()) {
        if (inPlace != nullptr) return getOutputPin()->deliverInline(*inPlace);
        return getOutputPin()->deliver(object);
    }
    // Passed to generatePSDs, and decides after the call whether this frame is passed on as it is
    // or filtered.
    bool ready = false;
    // The generator throws on frames and sizes it cannot take; the update reports that as a
    // failed run (logged) instead of letting the exception out through the pipeline.
    try {
        generatePSDs(*input, ready);
    } catch (std::exception const& e) {
        getLogger()->logWrite(LogLevel::error,
                              (std::string("[CPUTemporalRowColumnNoiseSuppressionFilter]: ") + e.what() + "\n").c_str());
        // Returning here skips the bookkeeping below, so the failed frame is not recorded as one
        // already passed on.
        return reportFailure(errc::executionFailed);
    }
    // Once the estimate is installed, this very frame is filtered with it (the reset left the
    // filter dirty), so pushed again it gets that result.
    if (ready) return std::nullopt;
    // These two calls arm the repeat check above: the same frame pushed again with no change in
    // between is delivered without being fed to the estimator twice.
    setSrcPreviousFrame(input->getFrameId());
    setDirty(false);
    return getOutputPin()->deliver(object);
}

FilterResult CPUTemporalRowColumnNoiseSuppressionFilter::compute(CPUBuffer const& input, CPUBuffer& result) {
    return filterFrame(input, result, false);
}

FilterResult CPUTemporalRowColumnNoiseSuppressionFilter::computeInPlace(CPUBuffer& input) {
    // Input and result are the same buffer here, so filterFrame must have read all it needs before
    // it overwrites a pixel.
    return filterFrame(input, input, true);
}

FilterResult CPUTemporalRowColumnNoiseSuppressionFilter::filterFrame(CPUBuffer const& input, CPUBuffer& result,
                                                                     bool inPlace) {
    int const width = input.width;
    int const height = input.height;
    // Comes before any filtering because the passes write into the member arrays. A change of
    // width or height restarts both histories.
    allocateBuffers(width, height);

    float rowThresholds[64];
    float columnThresholds[64];
    // Used only with the default tables off; each must then provide 64 values, since the loop
    // below reads exactly that many.
    float const* row = getPSDRow().data();
    float const* column = getPSDCol().data();
    if (getUseDefaultPSDs()) {
        // The match is exact and depends on orientation: a frame 160 wide and 120 high takes the
        // 60x80 tables.
        bool const is120x160 = width == 120 && height == 160;
        row = is120x160 ? psdCoreletRow120x160 : psdCoreletRow60x80;
        column = is120x160 ? psdCoreletCol120x160 : psdCoreletCol60x80;
    }
    float const scale = getPSDScaleFactor();
    // Scaled anew for each frame, so a changed factor acts at once. The thresholds apply to
    // coefficients of line sums, not to pixels: 314.8147 for a row 120 wide is about 2.62 counts
    // per pixel. A factor of 0 cuts nothing and leaves the frame as it was, apart from rounding.
    for (int k = 0; k < 64; ++k) {
        rowThresholds[k] = row[k] * scale;
        columnThresholds[k] = column[k] * scale;
    }

    if (input.pixelType == PixelType::f32c1) {
        if (!inPlace) {
            // The output is made first: a copy that could not be made would leave it without
            // rows, and filtering it would write through nothing and still report success.
            FilterResult const created = createOutput(result, width, height, PixelType::f32c1);
            if (!isSuccess(created)) return created;
            result = input;
        }
        rowColFilter(reinterpret_cast<float*>(result.getData()), result.stride, width, height, rowThresholds,
                     columnThresholds);
        return {};
    }
    // A working frame that cannot be made fails the run rather than converting into no rows.
    if (!floatFrame.create(width, height, PixelType::f32c1, {})) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    // The whole input is copied into the working frame before result is written, which is what
    // lets the two be the same buffer.
    imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(input.getData()), input.stride,
                                         reinterpret_cast<float*>(floatFrame.getData()), floatFrame.stride, width,
                                         height);
    rowColFilter(reinterpret_cast<float*>(floatFrame.getData()), floatFrame.stride, width, height, rowThresholds,
                 columnThresholds);
    if (!inPlace) {
        // Needed only for the conversion back, so it is made after the filtering; in place the
        // input already has the right size and type.
        FilterResult const created = createOutput(result, width, height, input.pixelType);
        if (!isSuccess(created)) return created;
    }
    // Corrections are usually fractions of a count. Going back to whole counts only here, after
    // both passes, keeps the column sums from being taken over rounded rows.
    imageProcessing::Conversion::convert(reinterpret_cast<float const*>(floatFrame.getData()), floatFrame.stride,
                                         reinterpret_cast<std::uint16_t*>(result.getData()), result.stride, width,
                                         height);
    return {};
}

void CPUTemporalRowColumnNoiseSuppressionFilter::allocateBuffers(int width, int height) {
    // A negative size would turn into a huge unsigned length; it is treated as 0 instead.
    std::size_t const rows = static_cast<std::size_t>(std::max(height, 0));
    std::size_t const columns = static_cast<std::size_t>(std::max(width, 0));
    if (height != bufferHeight || rowSums.size() != rows) {
        rowSums.assign(rows, 0.0f);
        rowHistory.assign(rows * kStripeWindow, 0.0f);
        rowFiltered.assign(rows * kStripeWindow, 0.0f);
        rowCounts.assign(rows * kStripeWindow, 0.0f);
        historyReady = false;
    }
    if (width != bufferWidth || columnSums.size() != columns) {
        columnSums.assign(columns, 0.0f);
        columnHistory.assign(columns * kStripeWindow, 0.0f);
        columnFiltered.assign(columns * kStripeWindow, 0.0f);
        columnCounts.assign(columns * kStripeWindow, 0.0f);
        historyReady = false;
    }
    // Either dimension changing clears both histories, even the one whose array kept its length.
    // From 60 x 80 to 60 x 100 the column sums still fit, but they were taken over 80 rows. For
    // the first seven frames afterwards the older places are zeros that take part in the
    // transform.
    if (!historyReady) {
        initialize(width, height);
        historyReady = true;
    }
    // The size is recorded here, with the arrays, and the arrays are also made again when their
    // length is not the size: allocateBuffers is public, and arrays made for another size than
    // the recorded one would let the next update of the recorded size write past them.
    bufferWidth = width;
    bufferHeight = height;
}

// The sizes are ignored, as the vectors are cleared over their whole length. The filtered sums and
// counts need no clearing here because stripeFilterHistory does it on each call.
void CPUTemporalRowColumnNoiseSuppressionFilter::initialize(int, int) {
    std::fill(columnHistory.begin(), columnHistory.end(), 0.0f);
    std::fill(rowHistory.begin(), rowHistory.end(), 0.0f);
}

void CPUTemporalRowColumnNoiseSuppressionFilter::rowSum(float const* data, int strideBytes, int width, int height,
                                                        float* sums) {
    for (int y = 0; y < height; ++y) {
        // The stride is in bytes and may include padding, so the step is made on a byte pointer;
        // widening y first keeps the product from overflowing int.
        auto const* row = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(data) +
                                                         static_cast<std::ptrdiff_t>(y) * strideBytes);
        // A float holds whole numbers exactly up to 16777216. A row of 120 pixels at 65535 sums to
        // 7864200 and stays exact; much wider bright rows start to round.
        float sum = 0.0f;
        for (int x = 0; x < width; ++x) sum += row[x];
        sums[y] = sum;
    }
}

void CPUTemporalRowColumnNoiseSuppressionFilter::colSum(float const* data, int strideBytes, int width, int height,
                                                        float* sums) {
    // Column sums grow row by row, following the memory order, so they must start from 0. The
    // clamp keeps the end of the range from falling before its start.
    std::fill(sums, sums + std::max(width, 0), 0.0f);
    for (int y = 0; y < height; ++y) {
        auto const* row = reinterpret_cast<float const*>(reinterpret_cast<std::uint8_t const*>(data) +
                                                         static_cast<std::ptrdiff_t>(y) * strideBytes);
        for (int x = 0; x < width; ++x) sums[x] += row[x];
    }
}

void CPUTemporalRowColumnNoiseSuppressionFilter::rowColFilter(float* data, int strideBytes, int width, int height,
                                                              float const* rowThresholds,
                                                              float const* columnThresholds) {
    // Called directly with another frame size, the arrays are sized for it first: the sums of
    // a larger frame would otherwise be written past them.
    if (width != bufferWidth || height != bufferHeight) allocateBuffers(width, height);
    // Each call pushes one entry into the row history, so filtering the same frame twice would
    // count it as two frames.
    temporalRowNoiseReduction(data, strideBytes, width, height, rowThresholds);
    // Reads the pixels the row pass has just changed, so the two cannot be swapped without
    // changing the result. It has no size check of its own and relies on the one above.
    temporalColumnNoiseReduction(data, strideBytes, width, height, columnThresholds);
}

void CPUTemporalRowColumnNoiseSuppressionFilter::temporalRowNoiseReduction(float* data, int strideBytes, int width,
                                                                           int height, float const* rowThresholds) {
    // As in rowColFilter: a direct call with another size would write past the row arrays.
    if (width != bufferWidth || height != bufferHeight) allocateBuffers(width, height);
    // Without eight rows there is no window to filter: the pass is skipped.
    if (height < kStripeWindow || width <= 0) return;
    auto rowAt = [&](int y) { return reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(y) * strideBytes); };
    // Sum, push, filter is a fixed order: the filter must find this frame's sums at the newest
    // place, and the correction below compares against that same place.
    rowSum(data, strideBytes, width, height, rowSums.data());
    stripePushHistory(rowHistory, rowSums);
    stripeFilterHistory(rowHistory, rowFiltered, rowCounts, height, rowThresholds);
    // Shares a change of the row's sum equally among its pixels. If filtering lowers a sum by 240
    // in a row 120 wide, every pixel gets -2.
    float const spread = 1.0f / static_cast<float>(width);
    for (int y = 0; y < height; ++y) {
        // Position 7 of the row's eight entries, for example 2 · 8 + 7 = 23 for row 2. Only the
        // current frame is corrected; the filtered older sums are not used.
        std::size_t const newest = static_cast<std::size_t>(y) * kStripeWindow + kStripeWindow - 1;
        float const d = (rowFiltered[newest] - rowHistory[newest]) * spread;
        float* row = rowAt(y);
        for (int x = 0; x < width; ++x) row[x] += d;
    }
}

void CPUTemporalRowColumnNoiseSuppressionFilter::temporalColumnNoiseReduction(float* data, int strideBytes, int width,
                                                                              int height,
                                                                              float const* columnThresholds) {
    // Under eight columns there is no window, and a height of 0 would make the spread below
    // infinite. Returning here also leaves the column history as it was.
    if (width < kStripeWindow || height <= 0) return;
    auto rowAt = [&](int y) { return reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(y) * strideBytes); };
    colSum(data, strideBytes, width, height, columnSums.data());
    stripePushHistory(columnHistory, columnSums);
    stripeFilterHistory(columnHistory, columnFiltered, columnCounts, width, columnThresholds);
    float const spread = 1.0f / static_cast<float>(height);
    // Worked out once per column beforehand, so that the pixels can then be changed row by row in
    // memory order.
    std::vector<float> correction(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        std::size_t const newest = static_cast<std::size_t>(x) * kStripeWindow + kStripeWindow - 1;
        correction[static_cast<std::size_t>(x)] = (columnFiltered[newest] - columnHistory[newest]) * spread;
    }
    for (int y = 0; y < height; ++y) {
        float* row = rowAt(y);
        for (int x = 0; x < width; ++x) row[x] += correction[static_cast<std::size_t>(x)];
    }
}

// Yields the mean of the eight values, then half differences from coarse to fine: halves,
// quarters, pairs. For 8, 0, 0, 0, 0, 0, 0, 0 the result is 1, 1, 2, 0, 4, 0, 0, 0. Halving does
// not keep noise equal across levels: independent noise of deviation s is s / √8 in the mean but s
// / √2 in a pair difference, so one threshold would not suit all coefficients.
void CPUTemporalRowColumnNoiseSuppressionFilter::fdwt1D(float* block) {
    for (int j = 0; j < 8; ++j) {
        float x[8];
        // The column is copied out first because the results go back into the same places.
        for (int i = 0; i < 8; ++i) x[i] = block[i * 8 + j];
        float const a01 = (x[0] + x[1]) / 2.0f;
        float const a23 = (x[2] + x[3]) / 2.0f;
        float const a45 = (x[4] + x[5]) / 2.0f;
        float const a67 = (x[6] + x[7]) / 2.0f;
        float const a0 = (a01 + a23) / 2.0f;
        float const a1 = (a45 + a67) / 2.0f;
        float const y[8] = {(a0 + a1) / 2.0f,     (a0 - a1) / 2.0f,     (a01 - a23) / 2.0f,   (a45 - a67) / 2.0f,
                            (x[0] - x[1]) / 2.0f, (x[2] - x[3]) / 2.0f, (x[4] - x[5]) / 2.0f, (x[6] - x[7]) / 2.0f};
        for (int i = 0; i < 8; ++i) block[i * 8 + j] = y[i];
    }
}

void CPUTemporalRowColumnNoiseSuppressionFilter::ifdwt1D(float* block) {
    for (int j = 0; j < 8; ++j) {
        float y[8];
        for (int i = 0; i < 8; ++i) y[i] = block[i * 8 + j];
        // Each value is the mean plus or minus one difference per level, with the sign telling
        // which side it was on. For 1, 1, 2, 0, 4, 0, 0, 0 the first is 1 + 1 + 2 + 4 = 8 and the
        // second 1 + 1 + 2 - 4 = 0.
        float const x[8] = {y[0] + y[1] + y[2] + y[4], y[0] + y[1] + y[2] - y[4], y[0] + y[1] - y[2] + y[5],
                            y[0] + y[1] - y[2] - y[5], y[0] - y[1] + y[3] + y[6], y[0] - y[1] + y[3] - y[6],
                            y[0] - y[1] - y[3] + y[7], y[0] - y[1] - y[3] - y[7]};
        for (int i = 0; i < 8; ++i) block[i * 8 + j] = x[i];
    }
}

void CPUTemporalRowColumnNoiseSuppressionFilter::rot90(float const* block, float* rotated) {
    // Source and destination must be separate blocks, since entries are written before others are
    // read. The newest sum of a window's first line, entry 7, moves to entry 63.
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 8; ++k) rotated[i * 8 + k] = block[(7 - k) * 8 + i];
    }
}

void CPUTemporalRowColumnNoiseSuppressionFilter::bRot90(float const* rotated, float* block) {
    // Takes entry 63 back to entry 7, so sums and coefficients return to the line and frame they
    // came from.
    for (int m = 0; m < 8; ++m) {
        for (int i = 0; i < 8; ++i) block[m * 8 + i] = rotated[i * 8 + (7 - m)];
    }
}

}  // namespace quarn::filterChain
