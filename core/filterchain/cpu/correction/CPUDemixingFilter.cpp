/*
 * Estimates a frame's shading on a coarse grid and scales the estimate back up to the frame's
 * size. compute shrinks the frame through resize_, copies the small image into a gap-free array,
 * lets videoDemixing refine the estimate E once per iteration, lifts E if it went negative and
 * up-samples it into the output. The generator state lives in the filter and is seeded in the
 * constructor, not in compute, so the result for a frame also depends on the draws made for
 * earlier ones.
 */
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/imageprocessing/Reduction.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

namespace {

// The factor that the resize stage turns into exactly `cells` for `length` pixels
// (int(factor × length) in single precision).
float demixingScaleFactor(int cells, int length) {
    float factor = static_cast<float>(cells) / static_cast<float>(length);
    // The quotient may round so that the product truncates to one cell too few, for instance
    // 19.999998 to 19; stepping to the next larger float repairs that. For 640 pixels and 20 cells
    // the factor 0.03125 gives exactly 20 and neither loop runs. Eight steps bound both loops.
    for (int step = 0; step < 8 && static_cast<int>(factor * static_cast<float>(length)) < cells; ++step) {
        factor = std::nextafter(factor, 2.0f * factor + 1.0f);
    }
    for (int step = 0; step < 8 && static_cast<int>(factor * static_cast<float>(length)) > cells; ++step) {
        factor = std::nextafter(factor, 0.0f);
    }
    return factor;
}

// Grid index and weight of every output position along one axis of `length` pixels over
// `cells` grid cells, the grid values at the cell centres and the border held.
void demixingAxisWeights(int cells, int length, std::vector<int>& index, std::vector<float>& weight) {
    index.resize(static_cast<std::size_t>(length));
    weight.resize(static_cast<std::size_t>(length));
    double const scale = static_cast<double>(cells) / static_cast<double>(length);
    for (int x = 0; x < length; ++x) {
        // Converts a pixel centre to grid coordinates in which cell centres are whole numbers.
        // With 20 cells over 640 pixels, x = 0 gives u = −0.484 and holds the first value, while x
        // = 48 gives u = 1.015625, so index 1 and weight 0.015625.
        double const u = (x + 0.5) * scale - 0.5;
        if (u < 0.0) {
            index[x] = 0;
            weight[x] = 0.0f;
        } else if (u >= cells - 1) {
            // The last pair of cells with full weight on its second one: for 20 cells, index 18
            // and weight 1. The index therefore never exceeds cells − 2, and readers may always
            // access index + 1.
            index[x] = cells - 2;
            weight[x] = 1.0f;
        } else {
            int const c = static_cast<int>(std::floor(u));
            index[x] = c;
            weight[x] = static_cast<float>(u - c);
        }
    }
}

}  // namespace

struct CPUDemixingFilter::Impl {};

Filter* CPUDemixingFilter::create() { return new CPUDemixingFilter(); }

CPUDemixingFilter::CPUDemixingFilter()
    : DemixingFilter(EnumFlags<DeviceType>(DeviceType::cpu), EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1)),
      Impl_(std::make_unique<Impl>()),
      resize_(std::make_unique<FilterBufferSinkConnector>("CPUResizeFilter")) {
    resize_->setParameter(Parameter("interpolation", 2));
    initRandomState();
}

CPUDemixingFilter::~CPUDemixingFilter() = default;

void CPUDemixingFilter::release() { delete this; }

FilterResult CPUDemixingFilter::updateImpl(Object const& object, InputPin const& /*pin*/) {
    return run(object, CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads({PixelType::u16c1, PixelType::f32c1})
                           .convertsTo(PixelType::f32c1)
                           .computes<&CPUDemixingFilter::compute>());
}

FilterResult CPUDemixingFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    CPUBuffer const* frame = &input;
    int const width = frame->width;
    int const height = frame->height;

    resize_->setParameter(Parameter("scaleFactorX", demixingScaleFactor(gridColumns, width)));
    resize_->setParameter(Parameter("scaleFactorY", demixingScaleFactor(gridRows, height)));
    Buffer* resized = resize_->updateIntoInlined(*frame);
    auto* small = dynamic_cast<CPUBuffer*>(resized);
    // Checked before the output is created, so a failed resize leaves it unchanged; the copy below
    // also relies on exactly this size and type.
    if (small == nullptr || small->width != gridColumns || small->height != gridRows ||
        small->pixelType != PixelType::f32c1) {
        getLogger()->logWrite(LogLevel::error,
                              "[CPUDemixingFilter]: the resize stage gave no 20 x 16 frame, the frame is skipped\n");
        return reportFailure(errc::executionFailed);
    }
    // upSampleImage puts row y at y × width and knows no stride, so padded rows would end up
    // skewed.
    if (!output.create(width, height, PixelType::f32c1, EnumFlags<Buffer::Flag>(Buffer::Flag::noPadding))) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }

    // The small frame, shifted to a minimum of 0, as the model's image X.
    std::vector<float> image(static_cast<std::size_t>(gridColumns) * gridRows);
    for (int r = 0; r < gridRows; ++r) {
        // The stride counts bytes, hence the addition before the cast; copying row by row drops
        // any padding.
        auto const* row = reinterpret_cast<float const*>(std::as_const(*small).getData() + r * small->stride);
        std::copy(row, row + gridColumns, image.begin() + r * gridColumns);
    }
    float low = 0.0f;
    float high = 0.0f;
    imageProcessing::Reduction::minMax(image.data(), gridColumns * 4, low, high, gridColumns, gridRows);
    // Values from 100 to 130 become 0 to 30; the range of 30 is the same before and after the
    // shift.
    for (float& value : image) value -= low;
    float const range = high - low;

    int sizes[2] = {gridRows, gridColumns};
    // The wrapper uses the vector's memory without owning it, so image must outlive X and must not
    // be resized meanwhile.
    detail::EmxReal32 X(emxCreateWrapperND_real32_T(image.data(), 2, sizes));
    detail::EmxReal32 E(emxCreateND_real32_T(2, sizes));
    std::fill(E->elements, E->elements + gridRows * gridColumns, 0.0f);
    // Counts from 1, as videoDemixing expects. Each pass overwrites the reported cost, so the last
    // one remains. With no iterations E stays zero, and so does the output.
    for (int i = 1; i <= getNumIterations(); ++i) {
        setFVal(videoDemixing(X.get(), E.get(), getLambda1(), getLambda2(), range, static_cast<float>(i)));
    }

    float* estimate = E->elements;
    float const lowest = *std::min_element(estimate, estimate + gridRows * gridColumns);
    // Only a negative minimum is lifted: with a lowest value of −2 every element gains 2, while an
    // estimate whose minimum is 3 stays as it is.
    if (lowest < 0.0f) {
        for (int i = 0; i < gridRows * gridColumns; ++i) estimate[i] += std::fabs(lowest);
    }
    upSampleImage(estimate, reinterpret_cast<float*>(output.getData()), width, height);
    return {};
}

float CPUDemixingFilter::calcVal(float a, float b, float d, float e, float fx, float fy) {
    // Bilinear blend of the upper pair a, b and the lower pair d, e. For 0, 4, 8, 20 with fx = 0.5
    // and fy = 0.25 it gives 1 + (0 + 2 + 2) = 5.
    return (a - b - d + e) * fx * fy + (a + (b - a) * fx + (d - a) * fy);
}

void CPUDemixingFilter::upSampleImage(float const* estimate, float* output, int width, int height) {
    std::vector<int> columns;
    std::vector<float> fxs;
    std::vector<int> rows;
    std::vector<float> fys;
    demixingAxisWeights(gridColumns, width, columns, fxs);
    demixingAxisWeights(gridRows, height, rows, fys);
    // The parts of calcVal that do not depend on the row weight, per column, for the current
    // pair of grid rows: value = k1·fy + (k2 + k3·fy), the same operations in the same order.
    std::vector<float> k1(static_cast<std::size_t>(width));
    std::vector<float> k2(static_cast<std::size_t>(width));
    std::vector<float> k3(static_cast<std::size_t>(width));
    int gridRow = -1;
    for (int y = 0; y < height; ++y) {
        // Neighbouring output rows mostly share a pair of grid rows, so the column terms are
        // refilled only when the pair changes. The initial −1 matches no index and forces the
        // first fill.
        if (rows[y] != gridRow) {
            gridRow = rows[y];
            float const* top = estimate + gridRow * gridColumns;
            float const* bottom = top + gridColumns;
            for (int x = 0; x < width; ++x) {
                int const c = columns[x];
                float const a = top[c], b = top[c + 1], d = bottom[c], e = bottom[c + 1];
                k1[x] = (a - b - d + e) * fxs[x];
                k2[x] = a + (b - a) * fxs[x];
                k3[x] = d - a;
            }
        }
        float const fy = fys[y];
        float* out = output + static_cast<std::size_t>(y) * width;
        float const* p1 = k1.data();
        float const* p2 = k2.data();
        float const* p3 = k3.data();
        // With the numbers given at calcVal, k1 = 4, k2 = 2 and k3 = 8 yield 4 × 0.25 + (2 + 8 ×
        // 0.25) = 5. Regrouping the terms could change the last bits of the result.
        for (int x = 0; x < width; ++x) out[x] = p1[x] * fy + (p2[x] + p3[x] * fy);
    }
}

}  // namespace quarn::filterChain
