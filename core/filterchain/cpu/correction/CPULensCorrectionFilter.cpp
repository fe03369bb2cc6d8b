#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/utilities/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

constexpr std::uint8_t lcfDefaultFractionBits = 10;

std::uint8_t lcfEffectiveBits(std::uint8_t bits) { return bits == 0 ? lcfDefaultFractionBits : bits; }

template <typename T>
T const* lcfRow(T const* data, int strideBytes, int row) {
    return reinterpret_cast<T const*>(reinterpret_cast<std::uint8_t const*>(data) +
                                      static_cast<std::ptrdiff_t>(row) * strideBytes);
}

template <typename T>
float lcfBilinear(T const* data, int strideBytes, float x, float y) {
    auto const ix = static_cast<int>(x);
    auto const iy = static_cast<int>(y);
    float const fx = x - static_cast<float>(ix);
    float const fy = y - static_cast<float>(iy);
    T const* top = lcfRow(data, strideBytes, iy);
    T const* bottom = lcfRow(data, strideBytes, iy + 1);
    auto const a = static_cast<float>(top[ix]);
    auto const b = static_cast<float>(top[ix + 1]);
    auto const c = static_cast<float>(bottom[ix]);
    auto const d = static_cast<float>(bottom[ix + 1]);
    return (1.0f - fx) * ((1.0f - fy) * a + fy * c) + fx * ((1.0f - fy) * b + fy * d);
}

}  // namespace

Filter* CPULensCorrectionFilter::create() { return new CPULensCorrectionFilter(); }

CPULensCorrectionFilter::CPULensCorrectionFilter()
    : LensCorrectionFilter(DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1) {}

CPULensCorrectionFilter::~CPULensCorrectionFilter() = default;

void CPULensCorrectionFilter::release() { delete this; }

void CPULensCorrectionFilter::setLcfMapImpl(std::uint16_t const* map, int width, int height,
                                            std::uint8_t nbrFractionBits) {
    // A null map would be read through; a size of zero or below is no map (a negative size
    // would give the copy a negative byte count), and one of more than 2^31 − 1 bytes would
    // overflow the buffer's int byte count.
    if (map == nullptr || width <= 0 || height <= 0 ||
        static_cast<std::int64_t>(width) * height * 2 > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("The lcf map must have a positive size of at most 2^31 - 1 bytes");
    }
    // A failed create leaves the source empty: copying into it would write through null, and
    // returning would report a map as stored that is not (the filter then passes frames
    // uncorrected as if none had been set).
    if (!lcfSource_.create(width, height, PixelType::u16c1, Buffer::Flag::noPadding)) {
        throw std::runtime_error("The lcf map could not be stored");
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(lcfSource_.getData(0, y), lcfRow(map, width * 2, y), static_cast<std::size_t>(width) * 2u);
    }
    lcfSource_.updateTimeStamp();
    setNbrFractionBits(nbrFractionBits);
    setDirty(true);
}

Buffer const* CPULensCorrectionFilter::getLcfMap() const { return lcfSource_.isEmpty() ? nullptr : &lcfSource_; }

bool CPULensCorrectionFilter::mapFits() const {
    // A row holds width / 2 grid points: the last element of an odd width is never read.
    return lcfSource_.height >= 2 && lcfSource_.width / 2 >= 2;
}

bool CPULensCorrectionFilter::createLcfMap(CPUBuffer const* input) {
    if (input == nullptr || input->isEmpty() || !mapFits()) return false;
    if (!xMap_.create(input->width, input->height, PixelType::f32c1, {}) ||
        !yMap_.create(input->width, input->height, PixelType::f32c1, {})) {
        return false;
    }
    if (getNbrFractionBits() == 0) setNbrFractionBits(lcfDefaultFractionBits);
    parallelFor<Parallel_ExpandLcfMap>(input->height, *input, lcfSource_, getNbrFractionBits(), 0, xMap_);
    parallelFor<Parallel_ExpandLcfMap>(input->height, *input, lcfSource_, getNbrFractionBits(), 1, yMap_);
    return true;
}

void CPULensCorrectionFilter::expandMap(CPUBuffer const* image, CPUBuffer const* lcf, std::uint8_t nbrFractionBits,
                                        int component, CPUBuffer* out) const {
    // A component other than 0 (x) or 1 (y) would read element 2·i + component outside grid
    // point i: a negative one before the first point's row start (on row 0, before the map
    // itself); a larger one past the last point, beyond the row's end (on the last row, past
    // the map) except component 2 of a map of odd width, which reads the row's unused last
    // element as a displacement.
    if (image == nullptr || lcf == nullptr || out == nullptr || image->isEmpty() || lcf->height < 2 ||
        lcf->width < 4 || lcf->pixelType != PixelType::u16c1 || (component != 0 && component != 1)) {
        return;
    }
    int const width = image->width;
    int const height = image->height;
    if (!out->create(width, height, PixelType::f32c1, {})) return;
    int const points = lcf->width / 2;
    float const stepX = width > 1 ? static_cast<float>(points - 1) / static_cast<float>(width - 1) : 0.0f;
    float const stepY = height > 1 ? static_cast<float>(lcf->height - 1) / static_cast<float>(height - 1) : 0.0f;
    auto const scale = static_cast<float>(static_cast<double>(width) / 240.0);
    auto value = [&](int point, int row) {
        auto const* cells = reinterpret_cast<std::uint16_t const*>(lcf->getData(0, row));
        return mapInToFloat(cells[2 * point + component], nbrFractionBits);
    };
    for (int y = 0; y < height; ++y) {
        float const gy = stepY * static_cast<float>(y);
        int const r0 = std::min(static_cast<int>(gy), lcf->height - 1);
        int const r1 = std::min(r0 + 1, lcf->height - 1);
        float const ty = gy - static_cast<float>(r0);
        auto* row = reinterpret_cast<float*>(out->getData(0, y));
        for (int x = 0; x < width; ++x) {
            float const gx = stepX * static_cast<float>(x);
            int const c0 = std::min(static_cast<int>(gx), points - 1);
            int const c1 = std::min(c0 + 1, points - 1);
            float const tx = gx - static_cast<float>(c0);
            row[x] = ((1.0f - tx) * ((1.0f - ty) * value(c0, r0) + ty * value(c0, r1)) +
                      tx * ((1.0f - ty) * value(c1, r0) + ty * value(c1, r1))) *
                     scale;
        }
    }
}

float CPULensCorrectionFilter::mapInToFloat(std::uint16_t value, std::uint8_t nbrFractionBits) {
    // value / 2^bits, the value read as a signed 16-bit number, in the form of the expansion
    // kernel: times the unit 2^-bits, an exact product up to 149 bits. From 150 on the unit is
    // below the smallest float and so 0, and so is the result. The exact value is then under
    // 2^-134; the expansion's width / 240 scale makes it a displacement under 2^-126 pixel for
    // any width up to 65535, which no frame can show.
    return static_cast<float>(static_cast<std::int16_t>(value)) *
           std::ldexp(1.0f, -static_cast<int>(lcfEffectiveBits(nbrFractionBits)));
}

int CPULensCorrectionFilter::bilinearInterpolation(std::uint16_t const* data, int strideBytes, float x, float y) {
    return static_cast<int>(lcfBilinear(data, strideBytes, x, y));
}

float CPULensCorrectionFilter::bilinearInterpolation(float const* data, int strideBytes, float x, float y) {
    return lcfBilinear(data, strideBytes, x, y);
}

FilterResult CPULensCorrectionFilter::updateImpl(Object const& object, InputPin const& pin) {
    return updateImpl(object, pin, nullptr);
}

FilterResult CPULensCorrectionFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return updateImpl(object, pin, &object);
}

FilterResult CPULensCorrectionFilter::updateImpl(Object const& object, InputPin const& pin, Object* writable) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    CPUBuffer* inPlace = writable != nullptr ? convertBuffer(*writable, PixelType::u16c1) : nullptr;
    CPUBuffer const* input = inPlace != nullptr ? inPlace : convertBuffer(object, PixelType::u16c1);
    // The types the pin accepts now, within the two the resampling reads: a pin widened to
    // another type must not make the filter misread a buffer.
    if (input == nullptr || input->isEmpty() ||
        (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1) ||
        !pin.getPixelTypes().contains(input->pixelType)) {
        return reportFailure(errc::invalidInput);
    }
    bool const hasMap = !lcfSource_.isEmpty();
    if (hasMap && !mapFits()) return reportFailure(errc::invalidParameter);
    CPUBuffer& target = inPlace != nullptr ? *inPlace : output_;

    if (isDirty() || previousFrame_ != input->getFrameId() || inPlaceRepeatNeedsComputing(inPlace, output_)) {
        // The maps hold four bytes a pixel where a u16c1 frame holds two: a frame can fit where
        // its maps do not, and the resampling must never read maps of another size.
        bool const expand = hasMap && expandedSource_ != lcfSource_.getFrameId();
        if (expand) {
            if (!createLcfMap(input)) return reportFailure(errc::cpuBufferCreationFailed);
            // The map's id is recorded, then its time stamp renewed: the two never match again,
            // so every later processed frame expands the map anew, at that frame's size and bits.
            expandedSource_ = lcfSource_.getFrameId();
            lcfSource_.updateTimeStamp();
        }
        // A failure after the output was made anew for this frame forgets the frame last
        // computed into it: that output holds no result of it any more.
        OutputShape const before = shapeOf(output_);
        auto const failed = [&](FilterResult const& result) {
            if (lostLastResult(before, output_)) previousFrame_ = FrameId{};
            return result;
        };
        if (inPlace == nullptr) {
            FilterResult const created = createOutput(output_, input->width, input->height, input->pixelType);
            if (!isSuccess(created)) return failed(created);
        }
        if (!hasMap) {
            if (!warnedWithoutMap_) {
                getLogger()->logWrite(LogLevel::warn, "Lens correction has no map yet: frames pass unchanged");
                warnedWithoutMap_ = true;
            }
            if (inPlace == nullptr) {
                auto const rowBytes = static_cast<std::size_t>(input->width) * input->getBytesPerPixel();
                for (int y = 0; y < input->height; ++y) std::memcpy(output_.getData(0, y), input->getData(0, y), rowBytes);
            }
        } else {
            // The resampling reads a copy, so the target may be the input itself.
            inputCopy_.assign(*input);
            // A copy that cannot be made is empty: the resampling would write nothing and the
            // frame would go out uncorrected, or the last output again, as a success.
            if (inputCopy_.isEmpty()) return failed(reportFailure(errc::cpuBufferCreationFailed));
            if (input->pixelType == PixelType::u16c1) {
                parallelFor<Parallel_ApplyLcfMap>(input->height, inputCopy_, xMap_, yMap_, target);
            } else {
                parallelFor<Parallel_ApplyLcfMap_32F_C1>(input->height, inputCopy_, xMap_, yMap_, target);
            }
        }
        target.updateTimeStamp();
        if (inPlace == nullptr) output_.setFrameIndex(input->getFrameIndex());
        previousFrame_ = input->getFrameId();
        recordInPlaceResult(inPlace != nullptr ? previousFrame_ : FrameId{});
        setDirty(false);
    } else if (inPlace == nullptr) {
        // The frame last run in place, pushed again for a copy, is not computed again (it holds
        // the result), but the output holds an older frame's result, or nothing, which would go
        // out as this frame's, reported as success: the output takes the result from the frame.
        FilterResult const filled = fillFromInPlaceResult(*input, output_);
        if (!isSuccess(filled)) return filled;
    } else {
        previousFrame_ = inPlace->getFrameId();
    }
    return getOutputPin()->deliverInline(target);
}

}  // namespace quarn::filterChain
