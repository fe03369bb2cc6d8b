#include "core/filterchain/cpu/crfn/CPUCRFNNormalizationFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef CALVORA_TEST_HOOKS
#include <atomic>
#endif

#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/WrappedObject.h"
#include "core/filterchain/cpu/crfn/BatchNormalization.h"
#include "core/filterchain/cpu/crfn/CRFNCalibrationText.h"
#include "core/filterchain/cpu/crfn/CRFNCoarseRegistration.h"
#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"
#include "core/image/FileFormat.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/GeometricTransforms.h"
#include "quarn/tools/OnScopeExit.h"

namespace quarn::filterChain {

namespace {

constexpr char const* crfnInternalCalibrationName = "internalCalibrationParam";
constexpr char const* crfnExternalCalibrationName = "externalCalibrationParam";

struct CrfnBufferRelease {
    void operator()(CPUBuffer* buffer) const noexcept { buffer->release(); }
};
using CrfnOwnedBuffer = std::unique_ptr<CPUBuffer, CrfnBufferRelease>;

struct CrfnArrayRelease {
    void operator()(emxArray_real32_T* array) const noexcept { emxDestroyArray_real32_T(array); }
    void operator()(emxArray_boolean_T* array) const noexcept { emxDestroyArray_boolean_T(array); }
};
using CrfnFloats = std::unique_ptr<emxArray_real32_T, CrfnArrayRelease>;
using CrfnBooleans = std::unique_ptr<emxArray_boolean_T, CrfnArrayRelease>;
struct CrfnCellsRelease {
    void operator()(uas_crfn::emxArray_cell_wrap_0* array) const noexcept { uas_crfn::freeCellArray(array); }
};

// The text of a calibration parameter (up to its first NUL); std::invalid_argument with
// refusal when it holds nothing.
std::string crfnCalibrationText(Parameter const& parameter, char const* refusal) {
    if (parameter.getAsPointer() == nullptr || parameter.getSize() < 1) throw std::invalid_argument(refusal);
    return std::string(calibrationTextOf(parameter.getAsPointer(), parameter.getSize()));
}

constexpr char const* crfnBatchSignature =
    "quarn::filterChain::FilterResult quarn::filterChain::CPUCRFNNormalizationFilter::updateImpl(const "
    "quarn::filterChain::Object&, const quarn::filterChain::InputPin&)";
constexpr int crfnSmallestExtent = 60;
// The core addresses pixels by single-precision positions, exact for every pixel only below 2^24.
constexpr long long crfnPixelLimit = 1LL << 24;

bool crfnPositive(double value) { return std::isfinite(value) && value > 0.0; }

// A new u16c1 or f32c1 buffer of the given size; null when memory fails, so that no caller
// transposes or converts into a buffer without storage (errc 24 refuses the frame instead).
CrfnOwnedBuffer crfnNewBuffer(int width, int height, PixelType pixelType) {
    CrfnOwnedBuffer buffer(new CPUBuffer(width, height, pixelType));
    if (buffer->isEmpty()) return nullptr;
    return buffer;
}

template <typename T>
void crfnStore(T& member, T value, Filter& filter) {
    if (member == value) return;  // a NaN never equals: it always counts as a change
    member = value;
    filter.setDirty(true);
}

#ifdef CALVORA_TEST_HOOKS
std::atomic<char const*> crfnCoreFailure{nullptr};
#endif

}  // namespace

#ifdef CALVORA_TEST_HOOKS
namespace detail {
void setCrfnCoreFailureForTesting(char const* what) { crfnCoreFailure.store(what); }
}  // namespace detail
#endif

struct CPUCRFNNormalizationFilter::Impl_ {
    std::string internalCalibration;
    std::string externalCalibration;
    std::vector<RegistrationParameters> registrations;
    std::vector<CrfnOwnedBuffer> collectedFrames;
    std::vector<std::vector<char>> encodedInputFrames;
    std::vector<std::vector<char>> encodedOutputFrames;
    WrappedObject<std::vector<std::vector<char>>*> encodedOutput{&encodedOutputFrames};
    std::vector<CPUBuffer*> outputBuffers;  // owned: given back through release()
    WrappedObject<std::vector<CPUBuffer*>*> bufferOutput{&outputBuffers};
    CrfnFloats frames;  // the batch as one rows x columns x N array; null between batches
    std::unique_ptr<uas_crfn::emxArray_cell_wrap_0, CrfnCellsRelease> registrationCells;
    uas_crfn::struct0_T lens{};
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    bool uncollectedLogged = false;  // a frame arrived while clean since the last batch

    ~Impl_() { clearOutputs(); }

    bool collectsEncoded() const { return !encodedInputFrames.empty(); }

    void releaseCollection() {
        collectedFrames.clear();
        encodedInputFrames.clear();
    }

    void clearOutputs() {
        for (CPUBuffer* buffer : outputBuffers) buffer->release();
        outputBuffers.clear();
        encodedOutputFrames.clear();
    }

    // A failed batch leaves no results, and the emptied lists get new identities, so that no
    // filter after this one takes them for the results it already handled.
    void dropResults() {
        clearOutputs();
        bufferOutput.setDirty();
        encodedOutput.setDirty();
    }
};

Filter* CPUCRFNNormalizationFilter::create() { return new CPUCRFNNormalizationFilter(); }

CPUCRFNNormalizationFilter::CPUCRFNNormalizationFilter() : impl_(std::make_unique<Impl_>()) {
    setName("CRFNNormalizationFilter");
    auto const pixelTypes = EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1;
    auto const dataTypes = EnumFlags<DataType>(DataType::fff) | DataType::jpeg;
    InputPin* input = addInputPin("input", this, DeviceType::cpu, pixelTypes, dataTypes);
    OutputPin* output = addOutputPin("output", this, DeviceType::cpu, pixelTypes, dataTypes);
    input->forwardOnInactiveFilterTo(output);
}

CPUCRFNNormalizationFilter::~CPUCRFNNormalizationFilter() = default;

char const* CPUCRFNNormalizationFilter::getDescription() const {
    return "A filter that performs CRFN normalization of input images";
}

void CPUCRFNNormalizationFilter::release() { delete this; }

ParameterTable<CPUCRFNNormalizationFilter> const& CPUCRFNNormalizationFilter::parameterTable() {
    using F = CPUCRFNNormalizationFilter;
    using T = ParameterTable<F>;
    static T const table{
        {crfnInternalCalibrationName,
         [](F const& filter, char const* name) { return Parameter(name, filter.impl_->internalCalibration); },
         [](F& filter, Parameter const& parameter) { filter.setInternalCalibration(parameter); }},
        {crfnExternalCalibrationName,
         [](F const& filter, char const* name) { return Parameter(name, filter.impl_->externalCalibration); },
         [](F& filter, Parameter const& parameter) { filter.setExternalCalibration(parameter); }},
        T::entry<&F::getNoFramesToCollect, &F::setNoFramesToCollect>("noFramesToCollect"),
        T::entry<&F::getUndistort, &F::setUndistort>("undistort"),
        T::entry<&F::getDoDemixing, &F::setDoDemixing>("doDemixing"),
        T::entry<&F::getMinOverlap, &F::setMinOverlap>("minOverlap"),
        T::entry<&F::getNonSeqPercent, &F::setNonSeqPercent>("nonSeqPercent"),
        T::entry<&F::getInitialFlightHeight, &F::setInitialFlightHeight>("initialFlightHeight"),
    };
    return table;
}

int CPUCRFNNormalizationFilter::getParameterCount() const { return parameterTable().count(); }

void CPUCRFNNormalizationFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

bool CPUCRFNNormalizationFilter::calibrationTextEmpty(int index) const {
    if (index == 0) return impl_->internalCalibration.empty();
    if (index == 1) return impl_->externalCalibration.empty();
    return false;
}

void CPUCRFNNormalizationFilter::getParameter(int index, Parameter& parameter) const {
    if (calibrationTextEmpty(index)) return;
    parameterTable().get(*this, index, parameter);
}

void CPUCRFNNormalizationFilter::getParameter(char const* name, Parameter& parameter) const {
    if (name != nullptr && ((std::strcmp(name, crfnInternalCalibrationName) == 0 && calibrationTextEmpty(0)) ||
                            (std::strcmp(name, crfnExternalCalibrationName) == 0 && calibrationTextEmpty(1)))) {
        return;
    }
    parameterTable().get(*this, name, parameter);
}

void CPUCRFNNormalizationFilter::setNoFramesToCollect(int value) { crfnStore(noFramesToCollect_, value, *this); }
void CPUCRFNNormalizationFilter::setUndistort(bool value) { crfnStore(undistort_, value, *this); }
void CPUCRFNNormalizationFilter::setDoDemixing(bool value) { crfnStore(doDemixing_, value, *this); }
void CPUCRFNNormalizationFilter::setMinOverlap(float value) { crfnStore(minOverlap_, value, *this); }
void CPUCRFNNormalizationFilter::setNonSeqPercent(float value) { crfnStore(nonSeqPercent_, value, *this); }
void CPUCRFNNormalizationFilter::setInitialFlightHeight(float value) {
    crfnStore(initialFlightHeight_, value, *this);
}

void CPUCRFNNormalizationFilter::setInternalCalibration(Parameter const& parameter) {
    std::string text = crfnCalibrationText(
        parameter,
        "Failed to set the lensDistortionParams, input is null or param size differs from CRFNLensDistortionParams");
    uas_crfn::struct0_T lens = impl_->lens;
    parseLensCalibration(text, lens);
    impl_->internalCalibration = std::move(text);
    impl_->lens = lens;
    setDirty(true);
}

void CPUCRFNNormalizationFilter::setExternalCalibration(Parameter const& parameter) {
    std::string text = crfnCalibrationText(parameter,
                                           "Failed to set the registrationParams, input is null or param size isn't "
                                           "an even multiple of CRFNRegistrationParams");
    std::vector<RegistrationParameters> records = parseRegistrationRecords(text);
    impl_->externalCalibration = std::move(text);
    impl_->registrations = std::move(records);
    noFramesToCollect_ = static_cast<int>(impl_->registrations.size());
    setDirty(true);
}

FilterResult CPUCRFNNormalizationFilter::refuse(errc code, char const* reason) {
    detail::logError(crfnBatchSignature, reason);
    return reportFailure(code);
}

FilterResult CPUCRFNNormalizationFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    if (std::strcmp(pin.getName(), "input") == 0) {
        // One flight text describes one batch: a frame after it waits for new parameters. Input
        // that is no frame is refused whether or not it would be collected.
        FilterResult const collected = collect(object, isDirty());
        if (!isSuccess(collected)) return collected;
        if (!isDirty() && !impl_->uncollectedLogged) {
            detail::logWarning(crfnBatchSignature,
                               "Frames after a completed batch are not collected until a parameter is set again");
            impl_->uncollectedLogged = true;
        }
        // At least, not exactly, the count: a count lowered below the frames already collected
        // would never be met again, and every later frame would be collected without end.
        if (isDirty() && static_cast<int>(impl_->collectedFrames.size()) >= noFramesToCollect_) {
            FilterResult const batch = runBatch();
            impl_->releaseCollection();
            if (!isSuccess(batch)) return batch;
        }
    }
    auto* output = dynamic_cast<OutputPin*>(getPin("output"));
    if (output == nullptr) return reportFailure(errc::outputPinDisconnected);
    if (impl_->encodedOutputFrames.empty()) return output->deliverInline(impl_->bufferOutput);
    return output->deliverInline(impl_->encodedOutput);
}

FilterResult CPUCRFNNormalizationFilter::collect(Object const& object, bool keep) {
    CrfnOwnedBuffer frame;
    std::vector<char> encoded;
    if (auto const* binary = dynamic_cast<BinaryDataObject const*>(&object)) {
        quarn::span<std::uint8_t const> const bytes = binary->getBytes();
        formats::Frame const* decoded = !impl_->format->openBuffer(bytes) ? impl_->format->getFrame() : nullptr;
        formats::Pixeldata const* pixels = decoded != nullptr ? decoded->getPixeldata() : nullptr;
        if (pixels != nullptr && pixels->getPixeldata() != nullptr && pixels->width() > 0 && pixels->height() > 0) {
            if (!keep) return {};
            frame = crfnNewBuffer(pixels->height(), pixels->width(), PixelType::u16c1);
            // No storage: refused, so the transpose never writes through a null frame.
            if (frame == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
            imageProcessing::GeometricTransforms::transpose(
                pixels->getPixeldata(), pixels->stride(), pixels->width(), pixels->height(),
                reinterpret_cast<std::uint16_t*>(frame->getData()), frame->stride, frame->width, frame->height);
            encoded.assign(bytes.begin(), bytes.end());
        }
    }
    if (frame == nullptr) {
        CPUBuffer const* buffer = convertBuffer(object, PixelType::undefined);
        if (buffer == nullptr || buffer->isEmpty() ||
            (buffer->pixelType != PixelType::u16c1 && buffer->pixelType != PixelType::f32c1))
            return reportFailure(errc::invalidInput);
        if (!keep) return {};
        frame = crfnNewBuffer(buffer->height, buffer->width, buffer->pixelType);
        // No storage: refused, so the copy never writes through a null frame.
        if (frame == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
        std::uint8_t const* source = buffer->getData();
        if (buffer->pixelType == PixelType::u16c1)
            imageProcessing::GeometricTransforms::transpose(
                reinterpret_cast<std::uint16_t const*>(source), buffer->stride, buffer->width, buffer->height,
                reinterpret_cast<std::uint16_t*>(frame->getData()), frame->stride, frame->width, frame->height);
        else
            imageProcessing::GeometricTransforms::transpose(
                reinterpret_cast<float const*>(source), buffer->stride, buffer->width, buffer->height,
                reinterpret_cast<float*>(frame->getData()), frame->stride, frame->width, frame->height);
    }

    // A collected frame is transposed: its width is the frame's rows, its height its columns.
    // Below 60 rows or columns the normalization core cannot work on a frame.
    if (frame->width < crfnSmallestExtent || frame->height < crfnSmallestExtent)
        return refuse(errc::invalidInput, "A frame needs at least 60 rows and 60 columns");
    if (!impl_->collectedFrames.empty()) {
        CPUBuffer const& first = *impl_->collectedFrames.front();
        if (frame->width != first.width || frame->height != first.height)
            return refuse(errc::invalidInput, "A frame must have the size of the batch's first frame");
        // Encoded frames are written back into their stored files by the index of their frame:
        // with buffers among them the indices fall out of step, and pages would be written into
        // the files of other frames.
        if (encoded.empty() == impl_->collectsEncoded())
            return refuse(errc::invalidInput, "A batch is all buffers or all encoded images");
    }
    impl_->collectedFrames.push_back(std::move(frame));
    if (!encoded.empty()) impl_->encodedInputFrames.push_back(std::move(encoded));
    return {};
}

// What the batch needs before the core runs, each a parameter fault (errc 3):
// - at least 2 frames: a count of 0 or below would size the frames array with no or a negative
//   number of pages, and a single frame has no pair;
// - a flight record per frame: the coarse registration reads records 1 to N (past the list);
// - frames of fewer than 2^24 pixels: the core's single-precision positions round beyond that,
//   and one past the last pixel is read (4097 × 4099 reads the element after the frame);
// - a positive focal length, sensor size and image size, and initial flight height: the pixel
//   ground sizes are sensor size × height / (focal length × image size), and the registration
//   cells divide by them, so a zero or NaN value gives infinite or NaN cells and the core would
//   deliver NaN frames as a success. The height's default 0 refuses every batch until it is set;
// - with undistortion, a lens image size that fits the frames in one order or the other (the
//   core refuses any other, which is the parameter's fault, not the run's).
FilterResult CPUCRFNNormalizationFilter::checkBatch() {
    int const n = noFramesToCollect_;
    uas_crfn::struct0_T const& lens = impl_->lens;
    if (n < 2 || static_cast<std::size_t>(n) > impl_->registrations.size())
        return refuse(errc::invalidParameter, "A batch needs at least 2 frames and a flight record for each");
    CPUBuffer const& first = *impl_->collectedFrames.front();
    if (static_cast<long long>(first.width) * first.height >= crfnPixelLimit)
        return refuse(errc::invalidParameter, "A batch needs frames of fewer than 16777216 pixels");
    if (!crfnPositive(lens.focal) || !crfnPositive(lens.sensorSize[0]) || !crfnPositive(lens.sensorSize[1]) ||
        !crfnPositive(lens.imageSize[0]) || !crfnPositive(lens.imageSize[1]))
        return refuse(errc::invalidParameter, "The lens calibration needs a positive focal length, sensor size and image size");
    if (!crfnPositive(initialFlightHeight_))
        return refuse(errc::invalidParameter, "The initial flight height must be finite and positive");
    if (undistort_ && !uas_crfn::lensMatchesFrames(lens, first.width, first.height))
        return refuse(errc::invalidParameter, "The lens calibration's image size does not match the frames");
    return {};
}

bool CPUCRFNNormalizationFilter::performCoarseRegistration(double initialFlightHeight) {
    if (impl_->registrations.empty()) return true;
    impl_->registrationCells.reset(
        coarseRegistration(impl_->registrations, noFramesToCollect_, impl_->lens, initialFlightHeight));
    return true;
}

FilterResult CPUCRFNNormalizationFilter::runBatch() {
    FilterResult const fits = checkBatch();
    if (!isSuccess(fits)) return fits;
    int const n = noFramesToCollect_;
    CPUBuffer const& first = *impl_->collectedFrames.front();
    int const rows = first.width;
    int const cols = first.height;

    // The frames array exists only while a batch runs, however the batch ends.
    OnScopeExit releaseFrames([this] { impl_->frames.reset(); });
    CrfnFloats outFrames;
    CrfnBooleans mask;
    try {
        int const extents[3] = {rows, cols, n};
        CrfnFloats& frames = impl_->frames;
        frames.reset(emxCreateND_real32_T(3, extents));
        std::ptrdiff_t const plane = static_cast<std::ptrdiff_t>(rows) * cols;
        for (int k = 0; k < n; ++k) {
            CPUBuffer const& collected = *impl_->collectedFrames[k];
            float* page = frames->elements + plane * k;
            std::uint8_t const* source = collected.getData();
            if (collected.pixelType == PixelType::u16c1) {
                imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(source), collected.stride,
                                                     page, rows * static_cast<int>(sizeof(float)), rows, cols);
            } else {
                for (int y = 0; y < cols; ++y)
                    std::memcpy(page + static_cast<std::ptrdiff_t>(rows) * y, source + static_cast<std::ptrdiff_t>(collected.stride) * y,
                                sizeof(float) * static_cast<std::size_t>(rows));
            }
        }
        performCoarseRegistration(static_cast<double>(initialFlightHeight_));

        emxArray_real32_T* out = nullptr;
        emxInitArray_real32_T(&out, 3);
        outFrames.reset(out);
        emxArray_boolean_T* made = nullptr;
        emxInitArray_boolean_T(&made, 1);
        mask.reset(made);
        double const frameSize[2] = {static_cast<double>(cols), static_cast<double>(rows)};
        uas_crfn::struct0_T lens = impl_->lens;
        std::swap(lens.imageSize[0], lens.imageSize[1]);  // the core reads the height first
#ifdef CALVORA_TEST_HOOKS
        if (char const* what = crfnCoreFailure.load()) throw std::runtime_error(what);
#endif
        uas_crfn::UAS_CRFN_Main(frames.get(), impl_->registrationCells.get(), &lens, frameSize, undistort_ ? 1 : 0,
                                doDemixing_ ? 1 : 0, minOverlap_, nonSeqPercent_, outFrames.get(), mask.get());
    } catch (std::exception const& error) {
        // The core's refusals and a failed allocation end here as errc 7: an exception escaping
        // the update would reach the delivering thread with the filter's state half changed.
        // A batch that ran replaces the previous results even when it fails: later updates never
        // deliver the frames of an earlier batch as if they were this one's.
        impl_->dropResults();
        detail::logError(crfnBatchSignature, std::string("The normalization failed: ") + error.what());
        return reportFailure(errc::executionFailed);
    }
    std::vector<int> kept;
    for (int i = 0; i < mask->sizes[0]; ++i)
        if (mask->elements[i]) kept.push_back(i);

    impl_->clearOutputs();
    // Without an overlapping pair the batch keeps no frame: the empty buffer list goes out, under
    // a new identity also after encoded frames, so that no filter after this one takes it for
    // the results of the batch before.
    if (kept.empty()) impl_->bufferOutput.setDirty();

    FilterResult const written =
        impl_->collectsEncoded() ? writeEncoded(outFrames.get(), kept) : writeBuffers(outFrames.get(), kept);
    if (!isSuccess(written)) {
        // A half-written batch is never delivered as if it were whole.
        impl_->dropResults();
        return written;
    }
    setDirty(false);
    impl_->uncollectedLogged = false;
    return {};
}

// Page k of the result (rows × columns, column-major) as a row-major f32c1 frame.
FilterResult CPUCRFNNormalizationFilter::pageAsFrame(emxArray_real32_T const* result, int k, CPUBuffer& frame) {
    int const rows = result->sizes[0];
    int const cols = result->sizes[1];
    // No storage: refused, so the page is never transposed into a frame that cannot hold it.
    if (!frame.create(cols, rows, PixelType::f32c1, {})) return reportFailure(errc::cpuBufferCreationFailed);
    float const* page = result->elements + static_cast<std::ptrdiff_t>(rows) * cols * k;
    imageProcessing::GeometricTransforms::transpose(page, rows * static_cast<int>(sizeof(float)), rows, cols,
                                                    reinterpret_cast<float*>(frame.getData()), frame.stride, cols,
                                                    rows);
    return {};
}

FilterResult CPUCRFNNormalizationFilter::writeBuffers(emxArray_real32_T const* result, std::vector<int> const& kept) {
    CPUBuffer frame;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        FilterResult const paged = pageAsFrame(result, static_cast<int>(k), frame);
        if (!isSuccess(paged)) return paged;
        CrfnOwnedBuffer normalized = crfnNewBuffer(frame.width, frame.height, PixelType::u16c1);
        // No storage: refused, so no unfilled frame goes out as a normalized one.
        if (normalized == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
        imageProcessing::Conversion::convert(reinterpret_cast<float const*>(std::as_const(frame).getData()),
                                             frame.stride, reinterpret_cast<std::uint16_t*>(normalized->getData()),
                                             normalized->stride, frame.width, frame.height);
        impl_->outputBuffers.push_back(normalized.release());
    }
    impl_->bufferOutput.setDirty();
    return {};
}

FilterResult CPUCRFNNormalizationFilter::writeEncoded(emxArray_real32_T const* result, std::vector<int> const& kept) {
    CPUBuffer frame;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        std::vector<char> const& stored = impl_->encodedInputFrames[static_cast<std::size_t>(kept[k])];
        std::vector<std::uint8_t> const bytes(stored.begin(), stored.end());
        // A failed open leaves the format holding the frame it opened before: only the frame this
        // open gave is written into. A frame that does not open again, or has no pixels, is left
        // out, and its page with it.
        std::error_code const opened = impl_->format->openBuffer(bytes);
        formats::Frame* reopened = !opened ? impl_->format->getFrame() : nullptr;
        formats::Pixeldata* pixels = reopened != nullptr ? reopened->getPixeldata() : nullptr;
        if (pixels == nullptr || pixels->getPixeldata() == nullptr) continue;
        FilterResult const paged = pageAsFrame(result, static_cast<int>(k), frame);
        if (!isSuccess(paged)) return paged;
        // Converting the page into pixel data of another size would write past it.
        if (pixels->width() != frame.width || pixels->height() != frame.height)
            return refuse(errc::executionFailed, "A stored frame changed its size");
        imageProcessing::Conversion::convert(reinterpret_cast<float const*>(std::as_const(frame).getData()),
                                             frame.stride, pixels->getPixeldata(), pixels->stride(), frame.width,
                                             frame.height);
        std::vector<char> encoded;
        std::error_code const saved = reopened->saveTo(encoded, image::FileFormat::jpeg);
        if (saved) {
            FilterResult failure{saved, this};
            logFilterError(failure);
            return failure;
        }
        impl_->encodedOutputFrames.push_back(std::move(encoded));
    }
    impl_->encodedOutput.setDirty();
    return {};
}

}  // namespace quarn::filterChain
