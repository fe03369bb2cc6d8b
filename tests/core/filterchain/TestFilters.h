#pragma once

// Small filters and buffers for the filter-chain tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/Object.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"

namespace quarn::filterChain::test {

// A device buffer of no host kind that refuses every transfer and reaches no pixels from the
// host (its size and type are whatever the test sets): what the framework meets in a buffer it
// cannot read.
class InertBuffer final : public Buffer {
public:
    InertBuffer() : Buffer(DeviceType::gpuOpencl) {}
    InertBuffer(int w, int h, int rowBytes, PixelType type) : InertBuffer() {
        width = w;
        height = h;
        stride = rowBytes;
        pixelType = type;
    }
    bool create(int, int, PixelType, EnumFlags<Flag>) override { return false; }
    bool upload(std::uint8_t const*, int, int, int, PixelType, quarn::optional<AsyncParameters>) override {
        return false;
    }
    bool upload(std::uint8_t const*, int, int, int, int, int, int, int, PixelType,
                quarn::optional<AsyncParameters>) override {
        return false;
    }
    bool download(std::uint8_t*, int, int, int, quarn::optional<AsyncParameters>) const override { return false; }
    std::uint8_t const* getData(bool) const override { return nullptr; }
    std::uint8_t* getData(bool) override { return nullptr; }
    std::uint8_t const* getData(int, int, bool) const override { return nullptr; }
    std::uint8_t* getData(int, int, bool) override { return nullptr; }
    void release() override {}
    void lock(BufferAccessType) override {}
    void unlock() override {}
    void zero() override {}
    std::unique_ptr<Buffer> clone() const override { return nullptr; }
    void assign(Buffer const&) override {}
    bool isSameType(Buffer const& other) const override { return dynamic_cast<InertBuffer const*>(&other); }
};

// A generic filter with an input "input" and an output "output" (any device unless given) that
// records what it receives, answers with a chosen result or forwards to "output".
class RecordingFilter : public GenericFilter {
public:
    explicit RecordingFilter(char const* name = "recorder", EnumFlags<DeviceType> inputDevices = {},
                             EnumFlags<DeviceType> outputDevices = {}) {
        setName(name);
        input = addInputPin("input", this, inputDevices, {}, {});
        output = addOutputPin("output", this, outputDevices, {}, {});
    }

    ~RecordingFilter() override {
        if (destroyed != nullptr) *destroyed = true;
    }

    char const* getDescription() const override { return "A filter that records its input"; }
    void release() override { delete this; }

    // The mutex its pipeline lent it.
    std::recursive_mutex* lentMutex() const { return getFilterMutex(); }

    FilterResult waitForFinish() override {
        ++waits;
        return waitResult;
    }

    InputPin* input;
    OutputPin* output;
    std::vector<Object const*> received;   // every object updateImpl saw
    std::vector<Object*> receivedInline;   // every object updateInlineImpl saw
    std::vector<std::uint64_t> frameIndices;  // the frame index of each object updateImpl saw
    std::vector<std::string> events;       // hooks, in order
    bool forward = false;                  // deliver the object on "output"
    FilterResult result;                   // answered when not forwarding
    FilterResult waitResult;               // answered by waitForFinish
    int waits = 0;
    std::function<void()> onUpdate;        // runs first in every update
    bool* destroyed = nullptr;             // set when the filter is destroyed
    int failBeforeConnectionCall = 0;      // beforeConnection throws on that call (1 = first)

    void beforeConnection() override {
        events.emplace_back("beforeConnection");
        if (--failBeforeConnectionCall == 0) throw std::runtime_error("refused by beforeConnection");
    }
    void afterConnection() override { events.emplace_back("afterConnection"); }
    void addedToPipeline() override { events.emplace_back("addedToPipeline"); }
    void removedFromPipeline() override { events.emplace_back("removedFromPipeline"); }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        if (onUpdate) onUpdate();
        received.push_back(&object);
        frameIndices.push_back(object.getFrameIndex());
        return forward ? output->deliver(object) : result;
    }
    FilterResult updateInlineImpl(Object& object, InputPin const&) override {
        if (onUpdate) onUpdate();
        receivedInline.push_back(&object);
        return forward ? output->deliverInline(object) : result;
    }
};

// A source whose updateFromSource counts and answers a chosen result.
class CountingSource : public RecordingFilter {
public:
    explicit CountingSource(char const* name) : RecordingFilter(name) { setType(FilterType::source); }
    FilterResult updateFromSource() override {
        ++sourceUpdates;
        return sourceResult;
    }
    int sourceUpdates = 0;
    FilterResult sourceResult;
};

// A CPU buffer that claims to live in OpenGL ES, so that sinks and splits see another kind of
// buffer; its clones are of the same class.
class FakeGLBuffer : public CPUBuffer {
public:
    using CPUBuffer::CPUBuffer;
    FakeGLBuffer(int w, int h, PixelType type) : CPUBuffer(w, h, type) {
        deviceType = DeviceType::gpuOpengl;
    }
    FakeGLBuffer(FakeGLBuffer const& other) : CPUBuffer(other) {
        deviceType = DeviceType::gpuOpengl;
        setFrameId(other.getFrameId());
    }
    std::unique_ptr<Buffer> clone() const override { return std::make_unique<FakeGLBuffer>(*this); }
    bool isSameType(Buffer const& other) const override { return dynamic_cast<FakeGLBuffer const*>(&other); }
    void assign(Buffer const& other) override {
        CPUBuffer::assign(other);
        deviceType = DeviceType::gpuOpengl;
    }
};

// A format that records its empty images; every other operation is a no-op.
class FakeFormat : public formats::Format {
public:
    static inline int created = 0;
    FakeFormat() { ++created; }
    std::error_code loadNOP(Size irSize, quarn::optional<Size> visualSize) override {
        lastIrSize = irSize;
        lastVisualSize = visualSize;
        return {};
    }
    formats::Frame* getFrame() override { return frame; }
    formats::Frame const* getFrame() const override { return frame; }
    std::error_code open(char const*) override { return {}; }
    std::error_code openBuffer(span<std::uint8_t const>) override { return {}; }
    std::error_code loadFffFast(span<std::uint8_t const>, FrameId) override { return {}; }
    bool isImageLoaded() const override { return loaded; }
    std::error_code parseCalibrationData(span<std::uint8_t const>) override { return {}; }
    void first() override {}
    bool next() override { return false; }
    bool previous() override { return false; }
    void last() override {}
    std::uint64_t getSelectedIndex() const override { return 0; }
    void setSelectedIndex(std::uint64_t) override {}
    std::uint64_t getCount() const override { return 0; }
    std::unique_ptr<formats::Pixeldata> sr_first() override { throw std::logic_error("no burst"); }
    std::unique_ptr<formats::Pixeldata> sr_next() override { throw std::logic_error("no burst"); }
    unsigned sr_getCount() override { return 0; }
    std::error_code sr_setPixels(CPUBufferView const&, std::int32_t, std::int32_t, double, double) override {
        return {};
    }
    bool isIR() const override { return false; }
    void rotateImage(RotationAngle) override {}
    void flipImage(FlipType) override {}
    double getFrameRate() const override { return 0.0; }
    void setFrameRate(double) override {}

    Size lastIrSize;
    quarn::optional<Size> lastVisualSize;
    formats::Frame* frame = nullptr;  // not owned
    bool loaded = false;
};

// A frame without data objects whose saveTo writes a fixed text, for the sinks and sources of
// frames; the alpha format makes real ones.
class FakeFrame : public formats::Frame {
public:
    formats::Measurement* getMeasurement() override { return nullptr; }
    formats::Measurement const* getMeasurement() const override { return nullptr; }
    formats::Pixeldata* getPixeldata() override { return nullptr; }
    formats::Pixeldata const* getPixeldata() const override { return nullptr; }
    formats::Palettedata* getPalettedata() override { return nullptr; }
    formats::Palettedata const* getPalettedata() const override { return nullptr; }
    formats::BasicData* getBasicData() override { return nullptr; }
    formats::BasicData const* getBasicData() const override { return nullptr; }
    std::vector<gaugebond::SensorPoll> getExtSensors() const override { return {}; }
    formats::Fusiondata* getFusionData() override { return nullptr; }
    formats::Fusiondata const* getFusionData() const override { return nullptr; }
    formats::Isotherms* getIsotherms() override { return nullptr; }
    formats::Isotherms const* getIsotherms() const override { return nullptr; }
    std::error_code save(char const*, image::FileFormat) const override { return {}; }
    std::error_code save(char const*, Buffer const&, image::FileFormat) const override { return {}; }
    std::error_code saveTo(std::ostream&, image::FileFormat) const override { return {}; }
    std::error_code saveTo(std::vector<char>& bytes, image::FileFormat format) const override {
        bytes.assign({'F', format == image::FileFormat::fff ? 'F' : 'J'});
        return saveResult;
    }
    std::error_code saveResult;
};

template <typename T, typename... Args>
std::unique_ptr<T, FilterRelease> make(Args&&... args) {
    return std::unique_ptr<T, FilterRelease>(new T(std::forward<Args>(args)...));
}

}  // namespace quarn::filterChain::test
