/*
 * Warps an image radially: each output pixel is sampled from the input at a position held in a
 * precomputed mesh. Both update forms pass the same steps to the common run and end in distort,
 * which turns the frame into a column-major float image, has lensdistort sample it and transposes
 * the result back into the target. The mesh outlives the frame and is built only when it is marked
 * unbuilt or the frame size differs. The mesh, its work array and the float image are members that
 * every run reuses, so runs on one filter must not overlap.
 */
#include "core/filterchain/cpu/correction/CPULensDistortionFilter.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BilinearSampling.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace quarn::filterChain {

namespace {

// The radius of cart2pol: a·√(1 + (b/a)²), a the larger and b the smaller magnitude.
double lensRadiusOf(double x, double y) {
    // Dividing the smaller magnitude by the larger keeps the ratio within 0 … 1, so its square
    // cannot overflow. For (3, −4): a = 4, b = 3, ratio 0.75, and 4·√1.5625 = 5.
    double const a = std::max(std::fabs(x), std::fabs(y));
    double const b = std::min(std::fabs(x), std::fabs(y));
    // The centre of an even-sized image has both offsets zero; the ratio below would be 0/0 and
    // put a NaN into the mesh.
    if (a == 0.0) return 0.0;
    if (a == b) return a * std::sqrt(2.0);
    double const ratio = b / a;
    return a * std::sqrt(1.0 + ratio * ratio);
}

}  // namespace

struct CPULensDistortionFilter::Mesh {
    detail::EmxReal32 x = detail::newEmxReal32();     // sample columns, one-based
    detail::EmxReal32 y = detail::newEmxReal32();     // sample rows, one-based
    detail::EmxReal32 work = detail::newEmxReal32();  // the filter's sampled result, reused
    // The frame size the positions were computed for; lensdistort compares it with each frame.
    int height = 0;
    int width = 0;
    bool built = false;
};

Filter* CPULensDistortionFilter::create() { return new CPULensDistortionFilter(); }

CPULensDistortionFilter::CPULensDistortionFilter() : mesh_(std::make_unique<Mesh>()) {
    // Both pins get the same types because compute creates the output with the input's pixel type.
    auto const pixelTypes = EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u16c1 | PixelType::f32c1;
    InputPin* input = addInputPin("input", this, DeviceType::cpu, pixelTypes, {});
    OutputPin* output = addOutputPin("output", this, DeviceType::cpu, pixelTypes, {});
    setName("LensDistortionFilter");
    input->forwardOnInactiveFilterTo(output);
}

CPULensDistortionFilter::~CPULensDistortionFilter() = default;

char const* CPULensDistortionFilter::getDescription() const {
    return "A filter that applies a lens correction map on the IR data";
}

// The object must come from new, as create makes it, and must not be touched after this call.
void CPULensDistortionFilter::release() { delete this; }

ParameterTable<CPULensDistortionFilter> const& CPULensDistortionFilter::parameterTable() {
    using F = CPULensDistortionFilter;
    using T = ParameterTable<F>;
    // Built once at the first call and shared by all instances, which is why each access passes
    // the filter itself.
    static T const table{T::entry<&F::getK, &F::setK>("k")};
    return table;
}

int CPULensDistortionFilter::getParameterCount() const { return parameterTable().count(); }

void CPULensDistortionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPULensDistortionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPULensDistortionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

InputPin* CPULensDistortionFilter::getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }

OutputPin* CPULensDistortionFilter::getOutputPin() const { return dynamic_cast<OutputPin*>(getPin("output")); }

void CPULensDistortionFilter::reset() {
    // Only the flag is cleared; the arrays stay allocated until buildMesh resizes them at the next
    // frame.
    mesh_->built = false;
    setDirty(true);
}

void CPULensDistortionFilter::setK(float k) { updateParameter(k_, k); }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPULensDistortionFilter> CPULensDistortionFilter::steps() {
    return CPURunSteps(*this, previousFrame_, output_, *getOutputPin())
        .accepts<&CPULensDistortionFilter::accepts>()
        .computes<&CPULensDistortionFilter::compute>()
        .inPlace<&CPULensDistortionFilter::computeInPlace>();
}

FilterResult CPULensDistortionFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPULensDistortionFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

bool CPULensDistortionFilter::accepts(CPUBuffer const& input) const {
    EnumFlags<PixelType> const types = getInputPin()->getPixelTypes();
    bool const typed = !input.isEmpty() && (types.empty() || types.contains(input.pixelType));
    return typed && input.width >= 2 && input.height >= 2;
}

FilterResult CPULensDistortionFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // The output needs its size and type first, since distort lays a matrix over it and reads the
    // pixel type from it.
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    return distort(input, output);
}

// Input and target may be the same buffer because distort has copied the whole image into its
// transposed matrix before it writes the first result.
FilterResult CPULensDistortionFilter::computeInPlace(CPUBuffer& input) { return distort(input, input); }

FilterResult CPULensDistortionFilter::distort(CPUBuffer const& input, CPUBuffer& target) {
    cv::Mat floats = detail::matrixOver(input);
    if (input.pixelType != PixelType::f32c1) {
        FilterResult const created = createOutput(floatImage_, input.width, input.height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
        cv::Mat converted = detail::writableMatrixOver(floatImage_);
        floats.convertTo(converted, CV_32F);
        // Assigning a cv::Mat shares the pixels, so floats now refers to floatImage_ and nothing
        // is copied.
        floats = converted;
    }
    // Column-major H × W: the transposed image read row by row.
    cv::Mat columnMajor;
    cv::transpose(floats, columnMajor);
    // The wrapper borrows the pixels of columnMajor, which must outlive it. Row r, column c
    // (zero-based) lies at c·H + r: with H = 2, the pixel at row 1, column 2 is element 5.
    detail::EmxReal32 const image(emxCreateWrapper_real32_T(columnMajor.ptr<float>(), input.height, input.width));
    // The result array is kept from frame to frame: no large allocation per frame.
    lensdistort(image.get(), k_, mesh_->work.get());

    // A view without a copy, W rows of H values. It is made after lensdistort because resizing the
    // work array may move its elements.
    cv::Mat const sampled(input.width, input.height, CV_32F, mesh_->work->elements);
    cv::Mat to = detail::writableMatrixOver(target);
    if (target.pixelType == PixelType::f32c1) {
        cv::transpose(sampled, to);
    } else {
        // cv::transpose keeps the element type, so given an integer target it would reallocate the
        // matrix and leave the target buffer unwritten. The float result goes through rowMajor,
        // and convertTo then writes the target's own type.
        cv::Mat rowMajor;
        cv::transpose(sampled, rowMajor);
        rowMajor.convertTo(to, to.type());
    }
    return {};
}

void CPULensDistortionFilter::lensdistort(emxArray_real32_T const* image, float k, emxArray_real32_T* out) {
    int const height = image->sizes[0];
    int const width = image->sizes[1];
    // The mesh keeps the k it was built with until reset(); only a frame of another size, whose
    // sampling would fall outside the mesh, has it built again at once.
    if (!mesh_->built || mesh_->height != height || mesh_->width != width) {
        buildMesh(height, width, k);
    }
    // The sampling writes every element of out (0 outside the image).
    interp2_local(image, mesh_->x.get(), mesh_->y.get(), out);
}

void CPULensDistortionFilter::buildMesh(int height, int width, float k) {
    detail::EmxReal const columns = detail::newEmxReal();
    detail::EmxReal const rows = detail::newEmxReal();
    detail::resizeEmx(columns.get(), 1, width, emxEnsureCapacity_real_T);
    detail::resizeEmx(rows.get(), 1, height, emxEnsureCapacity_real_T);
    for (int c = 0; c < width; ++c) columns->elements[c] = c + 1;
    for (int r = 0; r < height; ++r) rows->elements[r] = r + 1;
    detail::EmxReal const xt = detail::newEmxReal();
    detail::EmxReal const yt = detail::newEmxReal();
    meshgrid(columns.get(), rows.get(), xt.get(), yt.get());
    // The centre is W/2 in one-based coordinates: for W = 4 the columns 1 … 4 become the offsets
    // −1, 0, 1, 2.
    double const halfWidth = width * 0.5;
    double const halfHeight = height * 0.5;
    int const count = width * height;
    for (int i = 0; i < count; ++i) {
        xt->elements[i] -= halfWidth;
        yt->elements[i] -= halfHeight;
    }
    detail::EmxReal const theta = detail::newEmxReal();
    detail::EmxReal const rho = detail::newEmxReal();
    cart2pol(xt.get(), yt.get(), theta.get(), rho.get());
    double const radius = std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
    float const radiusSquared = static_cast<float>(radius * radius);

    detail::resizeEmx(mesh_->x.get(), height, width, emxEnsureCapacity_real32_T);
    detail::resizeEmx(mesh_->y.get(), height, width, emxEnsureCapacity_real32_T);
    // Taken after the resize, which may move the elements. Sharing the x array works because the
    // last loop reads scaled[i] before it overwrites the same element.
    float* scaled = mesh_->x->elements;  // s, before the positions replace it
    for (int i = 0; i < count; ++i) {
        double const r = rho->elements[i];
        // With k = 1 in an 8 × 6 image R is 5, so ρ = 1 gives (1/25 + 1)·1 = 1.04 before the
        // factor.
        scaled[i] = (k / radiusSquared * static_cast<float>(r * r) + 1.0f) * static_cast<float>(r);
    }
    float factor = 1.0f;
    if (k < 0.0f) {
        // For k = −0.5 at 8 × 6 the ratio is 3/5 and the factor 1/(1 − 0.18) ≈ 1.22; radius 3
        // scales to 2.46 and the factor brings it back to 3.
        double const ratio = std::min(halfWidth, halfHeight) / radius;
        factor = 1.0f / (static_cast<float>(ratio * ratio) * k + 1.0f);
    } else {
        // Element 0 is the top-left pixel. For k = 1 at 8 × 6 its offsets are (−3, −2), ρ² = 13,
        // and the factor is 1/(13/25 + 1) ≈ 0.66.
        factor = static_cast<float>(rho->elements[0]) / scaled[0];
    }
    float const centreX = static_cast<float>(halfWidth);
    float const centreY = static_cast<float>(halfHeight);
    for (int i = 0; i < count; ++i) {
        float const s = scaled[i] * factor;
        // The angle is unchanged, so a pixel moves only along its radius; adding the centre
        // returns to one-based coordinates.
        float const x = s * static_cast<float>(std::cos(theta->elements[i])) + centreX;
        float const y = s * static_cast<float>(std::sin(theta->elements[i])) + centreY;
        // The sampling gives 0 outside the image, so clamping makes positions beyond the edge
        // repeat the border pixels instead of turning black.
        mesh_->x->elements[i] = std::max(std::min(x, static_cast<float>(width)), 1.0f);
        mesh_->y->elements[i] = std::max(std::min(y, static_cast<float>(height)), 1.0f);
    }
    mesh_->height = height;
    mesh_->width = width;
    mesh_->built = true;
}

void CPULensDistortionFilter::meshgrid(emxArray_real_T const* x, emxArray_real_T const* y, emxArray_real_T* X,
                                       emxArray_real_T* Y) {
    // The product of both sizes accepts a row or a column vector.
    int const columns = x->sizes[0] * x->sizes[1];
    int const rows = y->sizes[0] * y->sizes[1];
    detail::resizeEmx(X, rows, columns, emxEnsureCapacity_real_T);
    detail::resizeEmx(Y, rows, columns, emxEnsureCapacity_real_T);
    for (int j = 0; j < columns; ++j) {
        for (int i = 0; i < rows; ++i) {
            // Column-major index: with 3 rows, i = 1 and j = 2 give element 7. The cast makes the
            // product wider than int on 64-bit platforms.
            X->elements[i + static_cast<std::ptrdiff_t>(j) * rows] = x->elements[j];
            Y->elements[i + static_cast<std::ptrdiff_t>(j) * rows] = y->elements[i];
        }
    }
}

void CPULensDistortionFilter::cart2pol(emxArray_real_T const* x, emxArray_real_T const* y, emxArray_real_T* theta,
                                       emxArray_real_T* rho) {
    detail::resizeEmx(theta, x->sizes[0], x->sizes[1], emxEnsureCapacity_real_T);
    detail::resizeEmx(rho, x->sizes[0], x->sizes[1], emxEnsureCapacity_real_T);
    int const count = x->sizes[0] * x->sizes[1];
    for (int i = 0; i < count; ++i) {
        // Theta is written before the radius reads x and y, so the outputs must be other arrays
        // than the inputs. At the centre atan2(0, 0) is 0, and with radius 0 the angle has no
        // effect.
        theta->elements[i] = std::atan2(y->elements[i], x->elements[i]);
        rho->elements[i] = lensRadiusOf(x->elements[i], y->elements[i]);
    }
}

void CPULensDistortionFilter::b_sqrt(double* x) { *x = std::sqrt(*x); }

void CPULensDistortionFilter::interp2_local(emxArray_real32_T const* image, emxArray_real32_T const* X,
                                            emxArray_real32_T const* Y, emxArray_real32_T* out) {
    detail::interp2Local(image, X, Y, out);
}

}  // namespace quarn::filterChain
