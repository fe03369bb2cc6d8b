/*
 * Enlarges an infrared frame with the help of a visual frame of the same scene. updateImpl pairs
 * the two inputs and update brings both to packed float planes, then runs one of two paths:
 * repeated doubling with trilateral sharpening, or two stages of direction-adaptive smoothing
 * followed by a plain doubling to 8×. Both paths correct each enlarged estimate against the
 * original infrared plane. The estimate moves between shared member buffers that every step
 * remakes, so the order of steps matters. Frame ids and sizes of the last success let a repeated
 * pair be answered from the stored output.
 */
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/ScaledSize.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"
#include "core/filterchain/cpu/geometry/ColumnMajorResize.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"
#include "core/filterchain/cpu/superresolution/VisAidedTrilateralSharp.h"
#include "core/imageprocessing/Arithmetics.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Convolution.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

namespace {

// Sizes the work arrays. function_AnisLPA8_omp and function_ICI8_omp receive no direction count,
// so this value has to agree with the eight they work on.
constexpr int kVisAidedDirections = 8;
// The trilateral path hands plane sizes to the sharpening as 16-bit values.
constexpr int kLargestSharpenedSide = 32767;

EnumFlags<PixelType> visAidedIrTypes() { return EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1; }

// The output pin declares u16c1 alone, although an f32c1 IR frame gives an f32c1 output.
EnumFlags<PixelType> visAidedOutputTypes() { return EnumFlags<PixelType>(PixelType::u16c1); }

// visualPlaneOf depends on this set: whatever is not f32c1 is read there as 8-bit bytes.
EnumFlags<PixelType> visAidedVisualTypes() {
    return EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;
}

// A plain cast without a type check; the buffer must be f32c1.
float* visAidedFloats(CPUBuffer& buffer) { return reinterpret_cast<float*>(buffer.getData()); }
float const* visAidedFloats(CPUBuffer const& buffer) { return reinterpret_cast<float const*>(buffer.getData()); }

// A float truncated to int, saturated to the int range; NaN gives 0.
int visAidedSaturatedInt(double value) {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value)) return 0;
    // Both int limits are exact in double, so the comparison does not round: 3e9 becomes
    // 2147483647 instead of an undefined cast.
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

template <typename T>
using VisAidedAlignedArray = std::unique_ptr<T[], CacheAlignedDeleter<T>>;

// Returns an empty pointer when the memory cannot be had, which the caller must test. No
// constructors run, so it suits plain types such as the float and int used here.
template <typename T>
VisAidedAlignedArray<T> allocateVisAidedArray(std::uint64_t count) {
    return VisAidedAlignedArray<T>(static_cast<T*>(detail::cacheAlignedMalloc(count * sizeof(T), 16)));
}

}  // namespace

// The work arrays of the adaptive-shape stages and the back-projection's transposed planes.
struct CPUVisualAidedSuperresolutionFilter::Impl_ {
    // Arrays for width × height pixels and the directions; true at once when they already are.
    // False, with nothing held, when they would exceed the byte limit or cannot be allocated.
    bool initializeVSR(int width, int height, int directions) {
        // The direction count is not part of this test, so it must stay the same from call to
        // call, as it does with kVisAidedDirections.
        if (width == allocatedWidth && height == allocatedHeight) return true;
        // The old arrays go before the new ones are requested, so both sets are not held at once
        // and a refusal leaves nothing behind.
        cleanupVSR();
        std::uint64_t const pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        // For eight directions this is 128 + 32 + 8 + 4 = 172 bytes per pixel. A 640 × 512
        // infrared frame needs a grid of 5120 × 4096 pixels, about 3.6 GB, which is why refusal is
        // an ordinary outcome here.
        std::uint64_t const bytes = pixels * (static_cast<std::uint64_t>(directions) * 4 * sizeof(float) +
                                              static_cast<std::uint64_t>(directions) * sizeof(int) +
                                              2 * sizeof(float) + sizeof(int));
        if (bytes > byteLimit) return false;
        lpaResponses = allocateVisAidedArray<float>(pixels * directions * 4);
        iciScales = allocateVisAidedArray<int>(pixels * directions);
        shapeAccumulator = allocateVisAidedArray<float>(pixels);
        shapeWeights = allocateVisAidedArray<float>(pixels);
        shapeCoverage = allocateVisAidedArray<int>(pixels);
        if (!lpaResponses || !iciScales || !shapeAccumulator || !shapeWeights || !shapeCoverage) {
            cleanupVSR();
            return false;
        }
        std::fill(iciScales.get(), iciScales.get() + pixels * directions, 0);
        // The size is recorded after every array exists, so a failed attempt is tried again on the
        // next frame instead of being taken as done.
        allocatedWidth = width;
        allocatedHeight = height;
        allocatedBytes = bytes;
        return true;
    }

    // The recorded size must return to 0 with the arrays, or initializeVSR would report a match
    // and hand out empty pointers. The byte limit is kept.
    void cleanupVSR() {
        lpaResponses.reset();
        iciScales.reset();
        shapeAccumulator.reset();
        shapeWeights.reset();
        shapeCoverage.reset();
        allocatedWidth = 0;
        allocatedHeight = 0;
        allocatedBytes = 0;
    }

    // One refinement stage on the estimate (width × height) against the IR frame.
    void VSR_visAided(float* estimate, float* visual, float const* ir, int width, int height, int irWidth,
                      int irHeight, VisAidedParameters const& parameters, int const (*masks)[kTriangleMaskRow]) {
        // Computed once for the stage, because the visual plane does not change between passes;
        // what changes is the threshold g and the estimate.
        function_AnisLPA8_omp(visual, lpaResponses.get(), width, height);
        columnMajor::FloatArray const scratchA = columnMajor::makeFloatArray();
        columnMajor::FloatArray const scratchB = columnMajor::makeFloatArray();
        // With a threshold of 0.1 or less, or no iterations allowed, the estimate stays the plain
        // interpolation. The test is needed because the loop below runs its body before checking.
        if (!(parameters.gamma > 0.1f && parameters.maxIterations > 0.0f)) return;
        int const limit = visAidedSaturatedInt(parameters.overlapLimit);
        // Stages count from 1 and mask rows from 0, so stage 2 uses row 1, the row built for the
        // 4× size.
        int const row = static_cast<int>(parameters.stage - 1.0f);
        float g = parameters.gamma;
        int passes = 0;
        do {
            ++passes;
            // The order within a pass is fixed: the scales chosen with the current g shape the
            // averaging, and the back-projection then restores agreement with the infrared frame
            // that the averaging disturbed.
            function_ICI8_omp(lpaResponses.get(), iciScales.get(), width, height, g, parameters.sigma);
            function_AdaptiveShapeNA_omp(estimate, shapeAccumulator.get(), shapeWeights.get(), shapeCoverage.get(),
                                         iciScales.get(), width, height, limit, row, masks);
            backprojection.apply(estimate, ir, width, height, irWidth, irHeight, scratchA.get(), scratchB.get());
            // Each pass lowers the threshold. Starting at 0.4 with divisor 2.1436, g goes to about
            // 0.187 and then 0.087, so the loop ends after two passes, well before a limit of 12.
            g = g / parameters.gammaDivisor;
        } while (g > 0.1f && static_cast<float>(passes) < parameters.maxIterations);
    }

    // Four floats per pixel and direction, filled from the visual plane and then handed to
    // function_ICI8_omp on every pass.
    VisAidedAlignedArray<float> lpaResponses;
    // One scale per pixel and direction, the link between function_ICI8_omp and the shape
    // averaging.
    VisAidedAlignedArray<int> iciScales;
    VisAidedAlignedArray<float> shapeAccumulator;
    VisAidedAlignedArray<float> shapeWeights;
    VisAidedAlignedArray<int> shapeCoverage;
    int allocatedWidth = 0;
    int allocatedHeight = 0;
    // The total for the arrays now held, 0 when there are none; workArrayBytes reports it.
    std::uint64_t allocatedBytes = 0;
    // No limit unless setWorkArrayByteLimit sets one.
    std::uint64_t byteLimit = std::numeric_limits<std::uint64_t>::max();
    columnMajor::Backprojection backprojection;
};

// The caller owns the new filter and ends it through release(), which deletes it.
Filter* CPUVisualAidedSuperresolutionFilter::create() {
    return static_cast<CPUFilter*>(new CPUVisualAidedSuperresolutionFilter());
}

// inputs_ is built from the two input pins, and members are initialised in the order of their
// declaration, so the pins must be declared before it in the class.
CPUVisualAidedSuperresolutionFilter::CPUVisualAidedSuperresolutionFilter()
    : impl_(std::make_unique<Impl_>()),
      inputIr_(addInputPin("input IR", this, DeviceType::cpu, visAidedIrTypes(), {})),
      inputVisual_(addInputPin("input Visual", this, DeviceType::cpu, visAidedVisualTypes(), {})),
      outputPin_(addOutputPin("output", this, DeviceType::cpu, visAidedOutputTypes(), {})),
      inputs_(std::make_unique<detail::FusionInputs>(
          nullptr, inputIr_, visAidedIrTypes(), inputVisual_, visAidedVisualTypes())) {
    setName("VisualAidedSuperresolutionFilter");
    // While the filter is inactive its inputs are dropped, neither held nor refused.
    inputIr_->forwardOnInactiveFilterTo(nullptr);
    inputVisual_->forwardOnInactiveFilterTo(nullptr);
    inputs_->setRefusalEmptiesSlot(true);
    inputs_->setCopyConvertedBuffers(true);
}

CPUVisualAidedSuperresolutionFilter::~CPUVisualAidedSuperresolutionFilter() { impl_->cleanupVSR(); }

char const* CPUVisualAidedSuperresolutionFilter::getDescription() const {
    return "A filter performs superresolution on an image using the visual image";
}

// Valid only for a filter made with new, as create() does; the object must not be used afterwards.
void CPUVisualAidedSuperresolutionFilter::release() { delete this; }

// The table is built on first use and shared by all instances. Each entry ties a name to a getter
// and a setter, so a value set by name takes the same way as a direct setter call.
ParameterTable<CPUVisualAidedSuperresolutionFilter> const& CPUVisualAidedSuperresolutionFilter::parameterTable() {
    using F = CPUVisualAidedSuperresolutionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getNumIterations, &F::setNumIterations>("numIterations"),
        T::entry<&F::getAlphaSharp, &F::setAlphaSharp>("alphaSharp"),
        T::entry<&F::getUseTrilateral, &F::setUseTrilateral>("useTrilateral"),
        T::entry<&F::getSigmaICI, &F::setSigmaICI>("sigmaICI"),
        T::entry<&F::getMaxOverlap, &F::setMaxOverlap>("maxOverlap"),
    };
    return table;
}

int CPUVisualAidedSuperresolutionFilter::getParameterCount() const { return parameterTable().count(); }

void CPUVisualAidedSuperresolutionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUVisualAidedSuperresolutionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUVisualAidedSuperresolutionFilter::setParameter(Parameter const& parameter) {
    parameterTable().set(*this, parameter);
}

// With zero or a negative count the trilateral path runs no iteration and delivers the infrared
// frame at its own size. The other path does not use the count.
void CPUVisualAidedSuperresolutionFilter::setNumIterations(int numIterations) {
    updateParameter(numIterations_, numIterations);
}
void CPUVisualAidedSuperresolutionFilter::setAlphaSharp(float alphaSharp) { updateParameter(alphaSharp_, alphaSharp); }
void CPUVisualAidedSuperresolutionFilter::setUseTrilateral(bool useTrilateral) {
    updateParameter(useTrilateral_, useTrilateral);
}
void CPUVisualAidedSuperresolutionFilter::setSigmaICI(float sigmaICI) { updateParameter(sigmaICI_, sigmaICI); }
void CPUVisualAidedSuperresolutionFilter::setMaxOverlap(float maxOverlap) { updateParameter(maxOverlap_, maxOverlap); }

// The arrays are freed so that the new limit counts from the next frame; kept, they would satisfy
// initializeVSR at an unchanged size before the limit is looked at.
void CPUVisualAidedSuperresolutionFilter::setWorkArrayByteLimit(std::size_t bytes) {
    impl_->byteLimit = bytes;
    impl_->cleanupVSR();
}

std::size_t CPUVisualAidedSuperresolutionFilter::workArrayBytes() const {
    return static_cast<std::size_t>(impl_->allocatedBytes);
}

void CPUVisualAidedSuperresolutionFilter::createTriangleMask(emxArray_real_T const* sizes,
                                                             int (*masks)[kTriangleMaskRow]) {
    buildTriangleMasks(sizes, masks);
}

// The namespace is spelled out here and in the forwards below because the bare name would find the
// member itself and recurse without end.
double CPUVisualAidedSuperresolutionFilter::b_mod(double x) { return filterChain::b_mod(x); }
double CPUVisualAidedSuperresolutionFilter::c_mod(double x) { return filterChain::c_mod(x); }
void CPUVisualAidedSuperresolutionFilter::rot90(int const in[9][9], int k, int out[9][9]) {
    filterChain::rot90(in, k, out);
}
double CPUVisualAidedSuperresolutionFilter::rt_roundd(double x) { return filterChain::rt_roundd(x); }

// Computes high + up(low − down(high)), which moves the enlarged plane towards one that reduces to
// low again. `out` must already have high's size and type, because cv::add then writes into its
// memory; otherwise the result would go to a new matrix and `out` would stay unchanged.
void CPUVisualAidedSuperresolutionFilter::backprojection(CPUBuffer const* low, CPUBuffer const* high, CPUBuffer* out) {
    cv::Mat const lowMat = detail::matrixOver(*low);
    cv::Mat const highMat = detail::matrixOver(*high);
    cv::Mat reduced;
    cv::resize(highMat, reduced, lowMat.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat const residual = lowMat - reduced;
    cv::Mat enlarged;
    cv::resize(residual, enlarged, highMat.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat target = detail::writableMatrixOver(*out);
    cv::add(highMat, enlarged, target);
}

void CPUVisualAidedSuperresolutionFilter::sobel(CPUBuffer const* visual, CPUBuffer* edge, CPUBuffer* scratch) {
    // The edge kernels of the plane form, each stored row-major as written, its rows running
    // along y here (along x in the plane form): the sum of the absolute responses is the same
    // set of terms, and scratch keeps the last kernel's response.
    static float const kernels[4][9] = {
        {-1, -2, -1, 0, 0, 0, 1, 2, 1},
        {-2, -1, 0, -1, 0, 1, 0, 1, 2},
        {-1, 0, 1, -2, 0, 2, -1, 0, 1},
        {0, 1, 2, -1, 0, 1, -2, -1, 0},
    };
    int const width = visual->width;
    int const height = visual->height;
    for (int k = 0; k < 4; ++k) {
        imageProcessing::Convolution::convolve3x3(visAidedFloats(*visual), visual->stride, kernels[k],
                                                  visAidedFloats(*scratch), scratch->stride, width, height, false);
        // The first response overwrites edge and the later ones add to it, so edge needs no
        // clearing. Each kernel sums to 0, so flat areas give 0. With 0 in the left two columns of
        // the window and 10 in the right one, the responses are 0, 30, 40 and 30 in magnitude, and
        // edge becomes 100.
        if (k == 0) {
            imageProcessing::Arithmetics::abs(visAidedFloats(*scratch), scratch->stride, visAidedFloats(*edge),
                                              edge->stride, width, height);
        } else {
            imageProcessing::Arithmetics::absAdd(visAidedFloats(*edge), edge->stride, visAidedFloats(*scratch),
                                                 scratch->stride, width, height);
        }
    }
}

// Works in place, with the rows shared out by parallelFor, so the edge strengths are gone
// afterwards.
void CPUVisualAidedSuperresolutionFilter::calculateExp(CPUBuffer* buffer, float alpha) {
    parallelFor<ParallelCalculateAlphaExpInline>(buffer->height, CPUBufferSpan(*buffer), alpha);
}

// Sharpens the infrared plane into `out`, guided by edges taken from the visual plane. False means
// that `out` was not written, either because the planes do not fit or because a helper buffer
// could not be made.
bool CPUVisualAidedSuperresolutionFilter::visAidedTrilateralSharp(CPUBuffer const* visual, CPUBuffer const* ir,
                                                                  CPUBuffer* edge, CPUBuffer* scratch, float alpha,
                                                                  CPUBuffer* out) {
    // The kernels read the planes without bounds checks: planes that do not fit are refused.
    if (visual->pixelType != PixelType::f32c1 || ir->pixelType != PixelType::f32c1 ||
        out->pixelType != PixelType::u16c1 || ir->width != visual->width || ir->height != visual->height ||
        visual->isEmpty()) {
        return false;
    }
    // edge and scratch are (re)made at the visual's size: sobel writes the visual's size into
    // them without checks, so smaller buffers would be overrun.
    if (!edge->create(visual->width, visual->height, PixelType::f32c1, {}) ||
        !scratch->create(visual->width, visual->height, PixelType::f32c1, {})) {
        return false;
    }
    // The three steps share `edge`: sobel fills it, calculateExp replaces its values in place, and
    // the sharpening reads them. Running calculateExp twice, or before sobel, would give wrong
    // weights.
    sobel(visual, edge, scratch);
    calculateExp(edge, alpha);
    parallelFor<ParallelVisAidedTrilateralSharp>(out->height, *ir, *edge, CPUBufferSpan(*out));
    return true;
}

FilterResult CPUVisualAidedSuperresolutionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_->take(*this, object, pin);
    // Until both inputs are present there is nothing to compute, and the outcome of taking this
    // one is returned.
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* ir = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    // The pair is taken out before processing, so a failure below does not leave it waiting. Both
    // pointers are used after this call, so clear() must not end the life of the buffers.
    inputs_->clear();
    return update(ir, visual);
}

// The start threshold falls as sigma grows: with gain 1, sigma 8.5 gives 2.4 / ln 3, about 2.18,
// and above roughly 81 the floor of 0.8 takes over. Sigma 0 gives ln 1 = 0 and, for a positive
// gain, an infinite threshold, so the iteration limit alone ends the passes.
float CPUVisualAidedSuperresolutionFilter::iciThreshold(float gain, float sigmaICI) {
    float const noise = ((sigmaICI * 60.0f) / 255.0f) + 1.0f;
    // Written so that a NaN, which fails the comparison, also gives 0.8.
    float const c = (gain * 2.4f) / std::log(noise);
    return c > 0.8f ? c : 0.8f;
}

int CPUVisualAidedSuperresolutionFilter::overlapLimit() const {
    // The product in single precision (0.005 gives 5, not the 4 of 0.005f × 1000 in double).
    return visAidedSaturatedInt(static_cast<double>(maxOverlap_ * 1000.0f));
}

// Checks the final size before anything is allocated, in double so that the products cannot wrap
// as int would.
bool CPUVisualAidedSuperresolutionFilter::sizesFit(CPUBuffer const& ir) const {
    // The smoothing path ends at 8× whatever the iteration count; the trilateral path doubles once
    // per iteration. At a width of 640, five iterations give 20480, which passes, and six give
    // 40960, which is refused.
    double const scale = !useTrilateral_ ? 8.0 : numIterations_ > 0 ? std::ldexp(1.0, numIterations_) : 1.0;
    double const width = ir.width * scale;
    double const height = ir.height * scale;
    // Only a plane that is sharpened is bounded: without iterations nothing is.
    bool const sharpens = useTrilateral_ && numIterations_ > 0;
    if (sharpens && (width > kLargestSharpenedSide || height > kLargestSharpenedSide)) return false;
    // Beyond an int or what a CPUBuffer holds, the doubled sizes and the byte counts would wrap
    // and the planes be made too small for the pixels written into them.
    int side = 0;
    return detail::validSide(width, side) && detail::validSide(height, side) &&
           detail::cpuBufferHolds(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), 4);
}

// Checks the pair, prepares both planes, runs the selected path and delivers output_. What marks
// the pair as processed is stored at the very end, so a pair that failed is computed again when it
// returns.
FilterResult CPUVisualAidedSuperresolutionFilter::update(CPUBuffer const* ir, CPUBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    // The same two frames with nothing changed since the last success are answered from the stored
    // output without any work.
    if (!isDirty() && ir->getFrameId() == lastIRFrame_ && visual->getFrameId() == lastVisualFrame_) {
        return outputPin_->deliverInline(output_);
    }
    if (!sizesFit(*ir)) return reportFailure(errc::invalidParameter);

    // Done before either path runs, because the smoothing stages read the masks.
    rebuildMasksIfResized(*ir, *visual);
    CPUBuffer const* irPlane = nullptr;
    FilterResult result = irPlaneOf(*ir, irPlane);
    if (isSuccess(result)) result = visualPlaneOf(*visual);
    // estimate_ starts as the infrared frame at its own size, and each path doubles it from there.
    if (isSuccess(result)) result = createOutput(estimate_, ir->width, ir->height, PixelType::f32c1);
    // A buffer that cannot be made ends the pair with errc 24 (here and in every step below),
    // so that no unfilled frame is delivered as a success.
    if (!isSuccess(result)) return result;
    detail::copyPixels(*irPlane, estimate_);

    CPUBuffer const* plane = nullptr;
    bool fellBack = false;
    // An output emptied or made anew and left unwritten holds no result of the pair last
    // processed: forgotten, the pair arriving again is computed, not answered with it.
    OutputShape const before = shapeOf(output_);
    auto const failed = [&](FilterResult const& failure) {
        if (lostLastResult(before, output_)) lastIRFrame_ = FrameId{};
        return failure;
    };
    // A path leaves `plane` pointing at one of the member buffers, which must stay untouched until
    // deliverResult has copied it.
    result = useTrilateral_ ? runTrilateralPath(*irPlane, plane) : runLpaIciPath(*irPlane, plane, fellBack);
    if (!isSuccess(result)) return failed(result);
    // Without work arrays the infrared frame goes out at its own size and type and the pair counts
    // as processed. `plane` is still null in this case, so this branch must come before
    // deliverResult.
    if (fellBack) {
        // Made first, so that a copy that cannot be made fails with errc 24.
        result = createOutput(output_, ir->width, ir->height, ir->pixelType);
        if (!isSuccess(result)) return failed(result);
        output_ = *ir;
        // A copy whose memory cannot be had leaves the output empty.
        if (output_.isEmpty()) return reportFailure(errc::cpuBufferCreationFailed);
    } else {
        result = deliverResult(*ir, plane);
        if (!isSuccess(result)) return failed(result);
    }

    // From here on the same pair is answered from output_. The sizes stored below spare the next
    // pair of equal size the rebuilding of the masks.
    lastIRFrame_ = ir->getFrameId();
    lastVisualFrame_ = visual->getFrameId();
    recordInPlaceResult(FrameId{});
    output_.updateTimeStamp();
    // The output takes its index from the infrared frame, not from the visual one.
    output_.setFrameIndex(ir->getFrameIndex());
    lastIRSize_[0] = ir->width;
    lastIRSize_[1] = ir->height;
    lastVisualSize_[0] = visual->width;
    lastVisualSize_[1] = visual->height;
    setDirty(false);
    return outputPin_->deliverInline(output_);
}

// The comparison is with the last pair that succeeded, so after a failure the masks may be built
// again for the same sizes, which costs time but gives the same masks.
void CPUVisualAidedSuperresolutionFilter::rebuildMasksIfResized(CPUBuffer const& ir, CPUBuffer const& visual) {
    if (ir.width == lastIRSize_[0] && ir.height == lastIRSize_[1] && visual.width == lastVisualSize_[0] &&
        visual.height == lastVisualSize_[1]) {
        return;
    }
    // Three rows, one per doubling, and two columns, stored column by column: heights in elements
    // 0 to 2, widths in 3 to 5. A 640 × 512 frame gives the rows (1024, 1280), (2048, 2560) and
    // (4096, 5120).
    int const shape[2] = {3, 2};
    columnMajor::DoubleArray const sizes(emxCreateND_real_T(2, shape));
    for (int l = 0; l < 3; ++l) {
        sizes->elements[l] = static_cast<double>(ir.height) * (2 << l);
        sizes->elements[l + 3] = static_cast<double>(ir.width) * (2 << l);
    }
    createTriangleMask(sizes.get(), triangleMasks_);
}

// Points `plane` at the caller's frame when it can be used as it is, and otherwise at irFloat_.
// The pointer therefore holds no longer than the input frame or the next call.
FilterResult CPUVisualAidedSuperresolutionFilter::irPlaneOf(CPUBuffer const& ir, CPUBuffer const*& plane) {
    bool const packedFloat = ir.pixelType == PixelType::f32c1 && ir.stride == ir.width * 4;
    plane = &ir;
    if (packedFloat) return {};
    // The kernels read plain packed arrays: a float frame with padded rows is copied packed.
    if (!irFloat_.create(ir.width, ir.height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    if (ir.pixelType == PixelType::f32c1) {
        detail::copyPixels(ir, irFloat_);
    } else {
        imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(ir.getData()), ir.stride,
                                             visAidedFloats(irFloat_), irFloat_.stride, ir.width, ir.height);
    }
    plane = &irFloat_;
    return {};
}

// Fills visualFloat_ in every case, since both paths read the visual plane from that member and
// scale it anew for each size.
FilterResult CPUVisualAidedSuperresolutionFilter::visualPlaneOf(CPUBuffer const& visual) {
    if (!visualFloat_.create(visual.width, visual.height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    if (visual.pixelType == PixelType::f32c1) {
        detail::copyPixels(visual, visualFloat_);
        return {};
    }
    // The first byte of each pixel: the luminance of a YCbCr frame, or the only channel.
    int const step = visual.getBytesPerPixel();
    // The source row is found through the buffer, which accounts for its padding; the destination
    // is packed, so width · y is enough. For u8c3, pixel 2 is read from byte 6 of its row.
    for (int y = 0; y < visual.height; ++y) {
        std::uint8_t const* from = visual.getData(0, y);
        float* to = visAidedFloats(visualFloat_) + static_cast<std::ptrdiff_t>(visual.width) * y;
        for (int x = 0; x < visual.width; ++x) to[x] = from[static_cast<std::ptrdiff_t>(x) * step];
    }
    return {};
}

// Remakes the destination at the wanted size and fills it from the source. The two must be
// different buffers, because the destination's old pixels are given up first.
FilterResult CPUVisualAidedSuperresolutionFilter::resizedInto(CPUBuffer const& source, CPUBuffer& destination,
                                                              int width, int height, InterpolationType interpolation,
                                                              bool packed) {
    // Packed rows are needed wherever a kernel receives the plane as a bare pointer with a width;
    // a plane read by its stride may be padded.
    EnumFlags<Buffer::Flag> const flags = packed ? EnumFlags<Buffer::Flag>(Buffer::Flag::noPadding)
                                                 : EnumFlags<Buffer::Flag>();
    if (!destination.create(width, height, PixelType::f32c1, flags)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    resize(source, destination, ColorFormat::f32c1, interpolation, TargetSize::destination, {});
    return {};
}

// Each iteration doubles the estimate, sharpens it along the edges of the visual plane and
// corrects it: a 160 × 120 frame becomes 320 × 240 and then 640 × 480 after two iterations.
// Without iterations the result is the copy of the infrared frame.
FilterResult CPUVisualAidedSuperresolutionFilter::runTrilateralPath(CPUBuffer const& irPlane,
                                                                    CPUBuffer const*& result) {
    for (int iteration = 0; iteration < numIterations_; ++iteration) {
        int const width = 2 * estimate_.width;
        int const height = 2 * estimate_.height;
        FilterResult made = resizedInto(estimate_, upscaled_, width, height, InterpolationType::linear);
        // Scaled from the full visual plane each time rather than from the previous iteration's
        // copy, so resampling losses do not add up.
        if (isSuccess(made)) made = resizedInto(visualFloat_, visualScaled_, width, height, InterpolationType::area);
        if (isSuccess(made) && !sharpened_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
            made = reportFailure(errc::cpuBufferCreationFailed);
        }
        if (!isSuccess(made)) return made;
        int const size[2] = {width, height};
        int sharpenedSize[2] = {0, 0};
        VisAidedTrilateralSharp(visAidedFloats(visualScaled_), size, visAidedFloats(upscaled_), size,
                                visAidedFloats(sharpened_), sharpenedSize, alphaSharp_);
        // The old estimate can be given up here because upscaled_ was already made from it.
        if (!estimate_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        // The reference is the original infrared plane in every iteration, so errors of an earlier
        // doubling are not taken as truth.
        backprojection(&irPlane, &sharpened_, &estimate_);
    }
    result = &estimate_;
    return {};
}

// Doubles the estimate, refines the enlarged copy in place and stores it back as the new estimate,
// so the next stage starts at twice the size. The work arrays must have been made for at least
// this size.
FilterResult CPUVisualAidedSuperresolutionFilter::runStage(CPUBuffer const& irPlane,
                                                           VisAidedParameters const& parameters) {
    int const width = 2 * estimate_.width;
    int const height = 2 * estimate_.height;
    FilterResult made = resizedInto(estimate_, upscaled_, width, height, InterpolationType::linear);
    if (isSuccess(made)) made = resizedInto(visualFloat_, visualScaled_, width, height, InterpolationType::area);
    if (!isSuccess(made)) return made;
    // The infrared and the scaled planes go in as bare pointers, which is why irPlaneOf and
    // resizedInto keep their rows packed.
    impl_->VSR_visAided(visAidedFloats(upscaled_), visAidedFloats(visualScaled_), visAidedFloats(irPlane), width,
                        height, irPlane.width, irPlane.height, parameters, triangleMasks_);
    if (!estimate_.create(width, height, PixelType::f32c1, Buffer::Flag::noPadding)) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    detail::copyPixels(upscaled_, estimate_);
    return {};
}

FilterResult CPUVisualAidedSuperresolutionFilter::runLpaIciPath(CPUBuffer const& irPlane, CPUBuffer const*& result,
                                                                bool& fellBack) {
    // Sized for the 8× grid; the stages at 2× and 4× use the first elements of each array.
    if (!impl_->initializeVSR(8 * irPlane.width, 8 * irPlane.height, kVisAidedDirections)) {
        getLogger()->logWrite(LogLevel::error,
                             "[quarn::filterChain::CPUVisualAidedSuperresolutionFilter::update]: the work arrays "
                             "cannot be allocated; the IR frame is delivered as received");
        // Reported through the flag with a successful result, and `result` is left unset; the
        // caller must test the flag before using it.
        fellBack = true;
        return {};
    }
    // This is at least 0.8, so the first stage starts at 0.4 or more and the second at about 0.267
    // or more. Both lie above the 0.1 limit, so each stage makes at least one pass.
    float const gamma0 = iciThreshold(iciGain_, sigmaICI_);
    float const limit = static_cast<float>(overlapLimit());

    VisAidedParameters first;
    first.sigma = sigmaICI_;
    first.maxIterations = 12.0f;
    first.overlapLimit = limit;
    first.gammaDivisor = 2.1436f;
    first.gamma = gamma0 * 0.5f;
    first.stage = 1.0f;
    FilterResult staged = runStage(irPlane, first);
    if (!isSuccess(staged)) return staged;

    // Sigma and the overlap limit carry over from the first stage. At the lowest threshold, 0.267
    // / 3.1384 is about 0.085, so this stage ends after a single pass.
    VisAidedParameters second = first;
    second.maxIterations = 6.0f;
    second.gammaDivisor = 3.1384f;
    second.gamma = gamma0 / 3.0f;
    second.stage = 2.0f;
    staged = runStage(irPlane, second);
    if (!isSuccess(staged)) return staged;

    // The last doubling, from 4× to 8×, is plain interpolation without refinement. Its rows may be
    // padded, because deliverResult goes by the stride.
    staged = resizedInto(estimate_, upscaled_, 2 * estimate_.width, 2 * estimate_.height, InterpolationType::linear,
                         false);
    if (!isSuccess(staged)) return staged;
    result = &upscaled_;
    return {};
}

// The output follows the type of the infrared input: a float frame gets a copy of the float plane,
// and a u16c1 frame gets the plane converted to 16 bits.
FilterResult CPUVisualAidedSuperresolutionFilter::deliverResult(CPUBuffer const& ir, CPUBuffer const* result) {
    if (ir.pixelType == PixelType::f32c1) {
        // Made first, so that a copy that cannot be made fails with errc 24.
        FilterResult const created = createOutput(output_, result->width, result->height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
        output_ = *result;
        // A copy whose memory cannot be had leaves the output empty.
        return output_.isEmpty() ? reportFailure(errc::cpuBufferCreationFailed) : FilterResult{};
    }
    FilterResult const created = createOutput(output_, result->width, result->height, PixelType::u16c1);
    if (!isSuccess(created)) return created;
    imageProcessing::Conversion::convert(visAidedFloats(*result), result->stride,
                                         reinterpret_cast<std::uint16_t*>(output_.getData()),
                                         output_.stride, result->width, result->height);
    return {};
}

}  // namespace quarn::filterChain
