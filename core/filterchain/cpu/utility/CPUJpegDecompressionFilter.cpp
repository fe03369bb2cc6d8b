#include "core/filterchain/cpu/utility/CPUJpegDecompressionFilter.h"

#include <exception>
#include <future>
#include <limits>
#include <utility>

#include "core/filterchain/CreateUniqueLock.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/utility/JpegDecoding.h"

namespace quarn::filterChain {

namespace {

// The carrier of the libjpeg enumerations in the parameter table (TYPE_ENUM, 4 bytes).
enum class JpegSettingValue : std::int32_t {};

enum class JpegBufferState { empty, zeroFilled, good, failed, corrupt };

PixelType jpegRingPixelType(int components) {
    return components == 1 ? PixelType::u8c1 : components == 4 ? PixelType::u8c4 : PixelType::u8c3;
}

bool startsAsJpeg(std::uint8_t const* bytes, std::size_t length) {
    return length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// The ring holds numBuffers + 1 buffers, counted in 64 bits: numBuffers + 1 overflows int at
// INT_MAX.
std::int64_t jpegRingSizeFor(int numBuffers) { return std::int64_t{numBuffers} + 1; }

// The ring's slots are counted and indexed as int: a larger ring cannot be built.
bool jpegRingSizeCountable(std::int64_t size) { return size <= std::numeric_limits<int>::max(); }

// The colour spaces libjpeg-turbo numbers 6 to 16 are its own byte layouts (RGB, BGR, with a
// fourth byte, RGB565) where the decoder's settings mean big-gamut RGB and YCC (6, 7) or nothing
// (8 to 16). They are decoded in layouts the delivered buffer does not describe (RGB565 puts two
// bytes a pixel into a buffer of three), so they are refused.
bool jpegColorSpaceRefused(int colorSpace) { return colorSpace >= 6 && colorSpace <= 16; }

}  // namespace

struct CPUJpegDecompressionFilter::Impl_ {
    std::vector<std::unique_ptr<CPUBuffer>> ring;
    std::vector<JpegBufferState> ringStates;
    std::future<detail::JpegDecodeStatus> pending;  // the decode in flight, if any
    int pendingSlot = -1;
    // The decode in flight reads the buffer this filter converted its input into (no local
    // copy, an input from another device): the next conversion writes that buffer.
    bool pendingReadsConversion = false;
    JpegBufferState outputState = JpegBufferState::empty;

    int ringSize() const { return static_cast<int>(ring.size()); }
};

Filter* CPUJpegDecompressionFilter::create() { return new CPUJpegDecompressionFilter(); }

CPUJpegDecompressionFilter::CPUJpegDecompressionFilter()
    : impl_(std::make_unique<Impl_>()),
      input_(addInputPin("input", this, DeviceType::cpu, PixelType::u8c1, DataType::jpeg)),
      output_(addOutputPin("output", this, DeviceType::cpu,
                           EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u8c3 | PixelType::u8c4,
                           EnumFlags<DataType>(DataType::jpeg) | DataType::visual)) {
    setName("JpegDecompressionFilter");
    input_->forwardOnInactiveFilterTo(output_);
}

CPUJpegDecompressionFilter::~CPUJpegDecompressionFilter() {
    try {
        waitForPending();
    } catch (...) {
        // A decode's failure has no one to go to any more.
    }
}

char const* CPUJpegDecompressionFilter::getDescription() const {
    return "A CPU filter that will decompress a jpeg source";
}

void CPUJpegDecompressionFilter::release() { delete this; }

namespace {
template <typename T>
void jpegStore(T& member, T value, Filter& filter) {
    if (member == value) return;
    member = value;
    filter.setDirty(true);
}

// A decoder setting as it travels in a parameter: an enumeration of its int value.
template <auto getter>
JpegSettingValue jpegSettingOf(CPUJpegDecompressionFilter const& filter) {
    return static_cast<JpegSettingValue>((filter.*getter)());
}

template <auto setter>
void setJpegSetting(CPUJpegDecompressionFilter& filter, JpegSettingValue value) {
    (filter.*setter)(static_cast<int>(value));
}
}  // namespace

ParameterTable<CPUJpegDecompressionFilter> const& CPUJpegDecompressionFilter::parameterTable() {
    using F = CPUJpegDecompressionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&jpegSettingOf<&F::getColorSpace>, &setJpegSetting<&F::setColorSpace>>("colorSpace"),
        T::entry<&jpegSettingOf<&F::getColorTransform>, &setJpegSetting<&F::setColorTransform>>("colorTransforms"),
        T::entry<&jpegSettingOf<&F::getDCTMethod>, &setJpegSetting<&F::setDCTMethod>>("dctMethod"),
        T::entry<&jpegSettingOf<&F::getDitherMode>, &setJpegSetting<&F::setDitherMode>>("ditherMode"),
        T::entry<&F::getIsAsync, &F::setIsAsync>("isAsync"),
        T::entry<&F::getNumBuffers, &F::setNumBuffers>("numBuffers"),
        T::entry<&F::getTakeLocalCopy, &F::setTakeLocalCopy>("takeLocalCopy"),
    };
    return table;
}

int CPUJpegDecompressionFilter::getParameterCount() const { return parameterTable().count(); }

void CPUJpegDecompressionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUJpegDecompressionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUJpegDecompressionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }


void CPUJpegDecompressionFilter::setColorSpace(int colorSpace) { jpegStore(colorSpace_, colorSpace, *this); }
void CPUJpegDecompressionFilter::setColorTransform(int colorTransform) {
    jpegStore(colorTransforms_, colorTransform, *this);
}
void CPUJpegDecompressionFilter::setDCTMethod(int dctMethod) { jpegStore(dctMethod_, dctMethod, *this); }
void CPUJpegDecompressionFilter::setDitherMode(int ditherMode) { jpegStore(ditherMode_, ditherMode, *this); }
void CPUJpegDecompressionFilter::setIsAsync(bool isAsync) { jpegStore(isAsync_, isAsync, *this); }
void CPUJpegDecompressionFilter::setNumBuffers(int numBuffers) { jpegStore(numBuffers_, numBuffers, *this); }
void CPUJpegDecompressionFilter::setTakeLocalCopy(bool takeLocalCopy) {
    jpegStore(takeLocalCopy_, takeLocalCopy, *this);
}
void CPUJpegDecompressionFilter::setMaxPixelCount(std::int64_t maxPixelCount) {
    jpegStore(maxPixelCount_, maxPixelCount, *this);
}
void CPUJpegDecompressionFilter::setMaxScanCount(int maxScanCount) { jpegStore(maxScanCount_, maxScanCount, *this); }

detail::JpegDecodeSettings CPUJpegDecompressionFilter::decodeSettings() const {
    return detail::JpegDecodeSettings{colorSpace_, dctMethod_, ditherMode_, colorTransforms_, maxPixelCount_,
                                      maxScanCount_};
}

void CPUJpegDecompressionFilter::waitForPending() {
    if (!impl_->pending.valid()) return;
    impl_->pendingReadsConversion = false;
    int const slot = std::exchange(impl_->pendingSlot, -1);
    detail::JpegDecodeStatus const status = impl_->pending.get();
    if (slot < 0 || slot >= impl_->ringSize()) return;
    auto& state = impl_->ringStates[static_cast<std::size_t>(slot)];
    if (status == detail::JpegDecodeStatus::decoded) state = JpegBufferState::good;
    if (status == detail::JpegDecodeStatus::aborted || status == detail::JpegDecodeStatus::bufferRefused) {
        state = JpegBufferState::failed;
    }
    if (status == detail::JpegDecodeStatus::corrupt) state = JpegBufferState::corrupt;
}

FilterResult CPUJpegDecompressionFilter::waitForFinish() {
    waitForPending();
    return {};
}

void CPUJpegDecompressionFilter::reset() {
    cleanupBuffers();
    ringIndex_ = 0;
    setDirty(true);
}

void CPUJpegDecompressionFilter::cleanupBuffers() {
    waitForPending();
    impl_->ring.clear();
    impl_->ringStates.clear();
}

void CPUJpegDecompressionFilter::swap() {
    std::int64_t const size = impl_->ringSize() > 0 ? impl_->ringSize() : jpegRingSizeFor(numBuffers_);
    ringIndex_ = size > 0 ? static_cast<int>((std::int64_t{ringIndex_} + 1) % size) : 0;
}

bool CPUJpegDecompressionFilter::allocateBuffers(int width, int height, PixelType type) {
    std::int64_t const size = jpegRingSizeFor(numBuffers_);
    if (impl_->ringSize() == size) return true;
    cleanupBuffers();
    ringIndex_ = 0;
    if (!jpegRingSizeCountable(size)) return false;
    for (std::int64_t i = 0; i < size; ++i) {
        auto buffer = std::make_unique<CPUBuffer>();
        if (!buffer->create(width, height, type, Buffer::Flag::zeroFill)) {
            impl_->ring.clear();
            impl_->ringStates.clear();
            return false;
        }
        impl_->ring.push_back(std::move(buffer));
        impl_->ringStates.push_back(JpegBufferState::zeroFilled);
    }
    return true;
}

bool CPUJpegDecompressionFilter::getImageDimension(std::uint8_t const* data, unsigned long length, int& width,
                                                   int& height) {
    detail::JpegImageShape shape;
    if (!detail::readJpegShape(data, length, detail::JpegDecodeSettings{}, shape)) return false;
    width = shape.width;
    height = shape.height;
    return true;
}

FilterResult CPUJpegDecompressionFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // Converting this input overwrites, or replaces, the bytes the running decode may still be
    // reading: that decode finishes first.
    {
        auto const lock = createUniqueLock(getFilterMutex());
        if (impl_->pendingReadsConversion) waitForPending();
    }
    CPUBuffer const* input = convertBuffer(object, PixelType::undefined);
    if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::u8c1) {
        return reportFailure(errc::invalidInput);
    }
    bool const converted = input != dynamic_cast<CPUBuffer const*>(&object);
    auto const lock = createUniqueLock(getFilterMutex());
    if (jpegColorSpaceRefused(colorSpace_) || colorTransforms_ != 0) return reportFailure(errc::invalidParameter);
    if (isAsync_ && (numBuffers_ < 2 || !jpegRingSizeCountable(jpegRingSizeFor(numBuffers_)))) {
        return reportFailure(errc::invalidParameter);
    }

    if (isDirty() || previousFrame_ != input->getFrameId()) {
        std::uint8_t const* bytes = input->getData();
        auto const length = static_cast<std::size_t>(input->width);
        if (startsAsJpeg(bytes, length)) {
            FilterResult const decoded = isAsync_ ? startDecode(bytes, length, converted) : decodeNow(bytes, length);
            if (!isSuccess(decoded)) return decoded;
        }
        previousFrame_ = input->getFrameId();
        setDirty(false);
    }
    return deliver(*input);
}

FilterResult CPUJpegDecompressionFilter::decodeNow(std::uint8_t const* bytes, std::size_t length) {
    detail::JpegDecodeSettings const settings = decodeSettings();
    switch (detail::decodeJpeg(bytes, length, settings, outputBuffer_)) {
        case detail::JpegDecodeStatus::decoded:
            impl_->outputState = JpegBufferState::good;
            break;
        case detail::JpegDecodeStatus::aborted:
            impl_->outputState = JpegBufferState::failed;
            break;
        case detail::JpegDecodeStatus::corrupt:
            impl_->outputState = JpegBufferState::corrupt;
            break;
        case detail::JpegDecodeStatus::bufferRefused:
            if (outputBuffer_.isEmpty()) impl_->outputState = JpegBufferState::empty;
            return reportFailure(errc::cpuBufferCreationFailed);
        case detail::JpegDecodeStatus::headerUnreadable:
            break;
    }
    return {};
}

FilterResult CPUJpegDecompressionFilter::startDecode(std::uint8_t const* bytes, std::size_t length,
                                                     bool bytesConverted) {
    detail::JpegDecodeSettings const settings = decodeSettings();
    detail::JpegImageShape shape;
    bool const readable = detail::readJpegShape(bytes, length, settings, shape);
    if (readable && !detail::jpegShapeAllowed(shape, settings)) return reportFailure(errc::cpuBufferCreationFailed);
    if (impl_->ringSize() != jpegRingSizeFor(numBuffers_)) {
        bool const probed = readable && (shape.components == 1 || shape.components == 3 || shape.components == 4);
        bool const built = probed ? allocateBuffers(shape.width, shape.height, jpegRingPixelType(shape.components))
                                  : allocateBuffers(640, 480, PixelType::u8c3);
        if (!built) return reportFailure(errc::cpuBufferCreationFailed);
    }
    // An unreadable header is a held frame: no decode, the ring stays where it is, so the last
    // image goes out again. Moving on would deliver a slot no decode has written since an
    // earlier turn: an older picture after a newer one, or a zero-filled one.
    if (!readable) return {};

    waitForPending();
    std::uint8_t const* source = bytes;
    if (takeLocalCopy_) {
        localCopy_.assign(bytes, bytes + length);
        source = localCopy_.data();
    }
    int const slot = ringIndex_;
    CPUBuffer* target = impl_->ring[static_cast<std::size_t>(slot)].get();
    impl_->pending = std::async(std::launch::async, [source, length, settings, target] {
        return detail::decodeJpeg(source, length, settings, *target);
    });
    impl_->pendingSlot = slot;
    impl_->pendingReadsConversion = bytesConverted && !takeLocalCopy_;
    ringIndex_ = (ringIndex_ + 1) % impl_->ringSize();
    return {};
}

FilterResult CPUJpegDecompressionFilter::deliver(CPUBuffer const& input) {
    CPUBuffer* delivered = nullptr;
    JpegBufferState state = JpegBufferState::empty;
    if (isAsync_) {
        if (impl_->ringSize() == 0) return reportFailure(errc::invalidInput);
        // The slot written numBuffers − 1 decodes ago: two ahead of the last decode's slot.
        int const slot = (ringIndex_ + 1) % impl_->ringSize();
        if (slot == impl_->pendingSlot) waitForPending();
        delivered = impl_->ring[static_cast<std::size_t>(slot)].get();
        state = impl_->ringStates[static_cast<std::size_t>(slot)];
    } else {
        delivered = &outputBuffer_;
        state = impl_->outputState;
    }
    // No picture yet, or one a failed decode left partly written: delivering it would pass an
    // empty or half-decoded buffer on as a good frame.
    if (state == JpegBufferState::empty) return reportFailure(errc::invalidInput);
    if (state == JpegBufferState::failed) return reportFailure(errc::executionFailed);
    if (state == JpegBufferState::corrupt) return reportFailure(errc::invalidInput);
    delivered->setFrameIndex(input.getFrameIndex());
    return output_->deliverInline(*delivered);
}

}  // namespace quarn::filterChain
