// The filter sweep: every filter the factory registers (generic, CPU and OpenGL ES) is fed,
// through its input pins' receive as a pipeline feeds it, frames of every pixel type at the
// sizes 1 × 1, 2 × 3, 7 × 5, 64 × 48 and 641 × 479, with padded rows, empty, in a sequence
// whose size changes, with the other inputs of a many-input filter at another size, and with
// each registered parameter at the extremes of its type. A case passes when the filter gives
// a refusal code, or succeeds and every buffer it delivers is of a type and device its
// output pin declares, non-empty, readable over its whole size, and of the same size and type
// whenever the same input arrives again. It fails for an exception escaping receive and for
// success on a pixel type the input pin does not declare (but for the few pins listed in
// undeclaredInputs); the sanitizers fail it for any memory or undefined-behaviour fault.
//
// The filters are split into shards by family (one CTest entry each). Environment:
//   CALVORA_SWEEP_SKIP  cases to leave out: names separated by ';', each a substring of the
//                       case names to skip (for a local run while a known fault is mended);
//   CALVORA_SWEEP_LIST  when set, prints each filter's pins and parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/Object.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/imageprocessing/Conversion.h"
#include "core/utilities/Logger.h"
#include "tests/support/GlTestSetup.h"
#include "tests/support/GlTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

// ---- the table of cases ----

enum class Family { generic, cpu, gl };

char const* familyName(Family family) {
    switch (family) {
        case Family::generic: return "Generic";
        case Family::cpu: return "Cpu";
        case Family::gl: return "Gl";
    }
    return "?";
}

constexpr PixelType allPixelTypes[] = {PixelType::u16c1, PixelType::u16c2, PixelType::u8c1,  PixelType::u8c3,
                                       PixelType::u8c4,  PixelType::f32c1, PixelType::f32c2, PixelType::s16c1,
                                       PixelType::s32c1, PixelType::f16c1, PixelType::f32c4};

enum class Layout { packed, padded, empty };

// One frame of the sequence each (pin, pixel type) receives: the size changes from frame to
// frame, and 7 × 5 comes three times (packed, padded, packed again), so that an output that
// does not follow its input shows. 641 × 479 comes once per filter and pin for a type the pin
// declares, and for every type it refuses.
struct Shape {
    char const* name;
    int width;
    int height;
    Layout layout;
};

constexpr Shape largeFrame = {"641x479", 641, 479, Layout::packed};
constexpr Shape frameSequence[] = {
    {"1x1", 1, 1, Layout::packed},         {"2x3", 2, 3, Layout::packed},
    {"7x5", 7, 5, Layout::packed},         {"64x48", 64, 48, Layout::packed},
    largeFrame,                            {"7x5 padded", 7, 5, Layout::padded},
    {"empty", 0, 0, Layout::empty},        {"7x5 again", 7, 5, Layout::packed},
};

// The sizes of a many-input filter's case pin and of its other inputs.
struct MismatchShape {
    char const* name;
    Shape casePin;
    Shape others;
};

constexpr MismatchShape mismatchedInputs[] = {
    {"7x5 beside 64x48", {"7x5", 7, 5, Layout::packed}, {"64x48", 64, 48, Layout::packed}},
    {"64x48 beside 7x5", {"64x48", 64, 48, Layout::packed}, {"7x5", 7, 5, Layout::packed}},
};

constexpr Shape parameterFrame{"7x5", 7, 5, Layout::packed};

// The values a parameter of each type is set to: the ends of the type, and the small values
// next to zero where counts and sizes break.
std::vector<Parameter::ParameterValue> extremesOf(Parameter::PARAMETER_TYPE type) {
    using V = Parameter::ParameterValue;
    auto integers = [](auto tag) {
        using T = decltype(tag);
        std::vector<V> values{V(std::numeric_limits<T>::min()), V(T(0)), V(T(1)), V(std::numeric_limits<T>::max())};
        if (std::numeric_limits<T>::is_signed) values.emplace_back(T(-1));
        return values;
    };
    auto floats = [](auto tag) {
        using T = decltype(tag);
        constexpr T inf = std::numeric_limits<T>::infinity();
        return std::vector<V>{V(-inf), V(T(-1e30)), V(T(-1)), V(T(0)), V(T(0.5)), V(T(1e30)), V(inf),
                              V(std::numeric_limits<T>::quiet_NaN())};
    };
    switch (type) {
        case Parameter::TYPE_CHAR: return integers(char{});
        case Parameter::TYPE_UNSIGNED_CHAR: return integers((unsigned char){});
        case Parameter::TYPE_SHORT: return integers(short{});
        case Parameter::TYPE_UNSIGNED_SHORT: return integers((unsigned short){});
        case Parameter::TYPE_INTEGER: return integers(int{});
        case Parameter::TYPE_UNSIGNED_INTEGER: return integers((unsigned int){});
        case Parameter::TYPE_LONG_INTEGER: return integers(long{});
        case Parameter::TYPE_UNSIGNED_LONG_INTEGER: return integers((unsigned long){});
        case Parameter::TYPE_BOOLEAN: return {V(false), V(true)};
        case Parameter::TYPE_FLOAT: return floats(float{});
        case Parameter::TYPE_DOUBLE: return floats(double{});
        case Parameter::TYPE_STRING:
            // A name too long for any file system, and a path into a folder that does not exist.
            return {V(std::string()), V(std::string(300, 'x')), V(std::string("/nonexistent-sweep-folder/none"))};
        case Parameter::TYPE_ENUM: {
            std::vector<V> values;
            for (std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, 2, 3, 64,
                                   std::numeric_limits<std::int32_t>::max()}) {
                values.emplace_back(static_cast<Parameter::Enum>(v));
            }
            return values;
        }
        case Parameter::TYPE_BLOB:
            return {V(std::vector<char>()), V(std::vector<char>(1, '\x7f')), V(std::vector<char>(4096, '\xff'))};
        case Parameter::TYPE_NONE: break;
    }
    return {};
}

// Parameters whose work grows with their value: the sweep takes them up to the value given
// (instead of the type's maximum), so that a case ends in a fraction of a second.
struct CostCap {
    char const* key;  // a substring of the filter's factory type name
    char const* parameter;
    double largest;
};

constexpr CostCap costCaps[] = {
    {"IbpFilter", "numIterations", 64},
    {"CPUDemixingFilter", "numIterations", 64},
    {"VisualAidedSuperresolutionFilter", "numIterations", 64},
    {"TrilateralFilter", "numIterations", 4},  // each iteration doubles the output's size
};

// Input pins that take a pixel type they do not declare, as their filter is specified: the pin
// declares what an output must offer to connect to it, and the update also takes the other
// type when it is delivered. Success for that type there is no fault, nor an output of that
// type where the filter keeps its input's type.
struct UndeclaredInput {
    char const* key;  // the filter's factory type name
    char const* pin;
    PixelType type;
};

constexpr UndeclaredInput undeclaredInputs[] = {
    {"GLVisAidedTrilateralSharpFilter", "input Visual", PixelType::f32c1},
    {"CPUVisualIRRegistrationFilter", "input Visual", PixelType::u8c1},
    {"CPUVisualIRRegistrationFilter", "input Visual", PixelType::f32c1},
    {"GLResizeFilter", "input", PixelType::u8c1},
    // The back-projection's pin declares f32c1; its run converts a u16c1 GL image to f32c1.
    {"GLIbpFilter", "input", PixelType::u16c1},
    // The Vantix pins declare a colour visual image; both filters read a grey one too.
    {"CPUVantixFusionFilter", "input Visual", PixelType::u8c1},
    {"GLVantixFusionFilter", "input Visual", PixelType::u8c1},
};

// Output pins that deliver a pixel type they do not declare, as their filter is specified: the
// noise filter's, the motion deblurring filter's and the visual-aided super-resolution filter's
// outputs declare u16c1 and give an f32c1 output for an f32c1 frame.
struct UndeclaredOutput {
    char const* key;  // the filter's factory type name
    char const* pin;
    PixelType type;
};

constexpr UndeclaredOutput undeclaredOutputs[] = {
    {"CPUNoiseFilter", "output", PixelType::f32c1},
    {"CPUMotionDeblurringFilter", "output", PixelType::f32c1},
    {"CPUVisualAidedSuperresolutionFilter", "output", PixelType::f32c1},
};

bool deliversUndeclared(std::string const& key, char const* pin, PixelType type) {
    return std::any_of(std::begin(undeclaredOutputs), std::end(undeclaredOutputs), [&](UndeclaredOutput const& output) {
        return key == output.key && std::strcmp(pin, output.pin) == 0 && type == output.type;
    });
}

// Filters whose default settings pass the very object received on, whatever type it holds
// (the GL rotate below a hundredth of a degree, its default angle being 0).
constexpr char const* passesAnyInputOnAtDefaults[] = {"GLRotateFilter"};

bool takesUndeclared(std::string const& key, char const* pin, PixelType type) {
    if (std::any_of(std::begin(passesAnyInputOnAtDefaults), std::end(passesAnyInputOnAtDefaults),
                    [&](char const* name) { return key == name; })) {
        return true;
    }
    return std::any_of(std::begin(undeclaredInputs), std::end(undeclaredInputs), [&](UndeclaredInput const& input) {
        return key == input.key && std::strcmp(pin, input.pin) == 0 && type == input.type;
    });
}

// The values for the parameter of the filter: its extremes, with a capped parameter's values
// above the cap replaced by the cap.
std::vector<Parameter::ParameterValue> sweptValues(std::string const& key, Parameter const& parameter) {
    std::vector<Parameter::ParameterValue> values = extremesOf(parameter.getType());
    for (CostCap const& cap : costCaps) {
        if (key.find(cap.key) == std::string::npos || std::strcmp(cap.parameter, parameter.getName()) != 0) continue;
        bool capped = false;
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [&](Parameter::ParameterValue const& value) {
                                        bool const above = getAsDouble(value) > cap.largest;
                                        capped = capped || above;
                                        return above;
                                    }),
                     values.end());
        if (capped) {
            values.push_back(Parameter::ParameterValue(static_cast<int>(cap.largest)));
        }
    }
    return values;
}

std::string valueText(Parameter::ParameterValue const& value) {
    std::ostringstream text;
    quarn::visit(
        value,
        [&text](auto const& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, quarn::monostate>) {
                text << "none";
            } else if constexpr (std::is_same_v<T, std::string>) {
                text << '"' << (v.size() > 40 ? v.substr(0, 8) + "…(" + std::to_string(v.size()) + ")" : v) << '"';
            } else if constexpr (std::is_same_v<T, std::vector<char>>) {
                text << "blob(" << v.size() << ")";
            } else if constexpr (std::is_same_v<T, Parameter::Enum>) {
                text << "enum " << static_cast<std::int32_t>(v);
            } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>) {
                text << static_cast<int>(v);
            } else {
                text << v;
            }
        });
    return text.str();
}

std::string typeName(PixelType type) {
    std::ostringstream text;
    text << type;
    std::string name = text.str();
    auto const colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// ---- frames ----

// A frame of the sweep and the memory it borrows (padded frames are attached to a block
// that ends right after the last pixel of the last row, as a window on a larger image does).
struct Frame {
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::uint8_t[]> borrowed;
};

std::uint64_t nextFrameIndex() {
    static std::uint64_t index = 0;
    return ++index;
}

// Seeded pixels of the type: any bytes for integer types, values 0 … 1000 for float types
// (finite halves for f16c1), so that the kernels see ordinary images.
void fillRows(std::uint8_t* data, int stride, int width, int height, PixelType type, std::uint32_t seed) {
    std::mt19937 random(seed);
    int const bpp = Buffer::getBytesPerPixel(type);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = data + static_cast<std::ptrdiff_t>(stride) * y;
        if (type == PixelType::f32c1 || type == PixelType::f32c2 || type == PixelType::f32c4) {
            for (int i = 0; i < width * bpp / 4; ++i) {
                float const value = std::uniform_real_distribution<float>(0.0f, 1000.0f)(random);
                std::memcpy(row + 4 * i, &value, 4);
            }
        } else if (type == PixelType::f16c1) {
            for (int i = 0; i < width; ++i) {
                float const value = std::uniform_real_distribution<float>(0.0f, 1000.0f)(random);
                std::int16_t half = 0;
                imageProcessing::Conversion::convertFloatToFloat16(&value, 0, &half, 0, 1, 1);
                std::memcpy(row + 2 * i, &half, 2);
            }
        } else {
            for (int i = 0; i < width * bpp; ++i) row[i] = static_cast<std::uint8_t>(random());
        }
    }
}

// The pixels of a shape and type in rows stride bytes apart, made once per process.
std::uint8_t const* cachedPixels(PixelType type, int width, int height, int stride) {
    static std::map<std::tuple<PixelType, int, int, int>, std::vector<std::uint8_t>> cache;
    auto& bytes = cache[std::make_tuple(type, width, height, stride)];
    if (bytes.empty()) {
        bytes.resize(static_cast<std::size_t>(stride) * height);
        int const bpp = Buffer::getBytesPerPixel(type);
        fillRows(bytes.data(), stride, width, height, type, static_cast<std::uint32_t>(width * 131 + height * 7 + bpp));
    }
    return bytes.data();
}

void copyRows(std::uint8_t* destination, int destinationStride, std::uint8_t const* source, int sourceStride,
              int rowBytes, int height) {
    for (int y = 0; y < height; ++y) {
        std::memcpy(destination + static_cast<std::ptrdiff_t>(destinationStride) * y,
                    source + static_cast<std::ptrdiff_t>(sourceStride) * y, static_cast<std::size_t>(rowBytes));
    }
}

// The frame for a pin of the device, or no buffer when the device cannot hold the type (the
// GL buffer has no signed types).
Frame makeFrame(DeviceType device, Shape const& shape, PixelType type, std::shared_ptr<GLContext> const& gl) {
    Frame frame;
    int const bpp = Buffer::getBytesPerPixel(type);
    int const row = shape.width * bpp;
    if (device == DeviceType::gpuOpengl) {
        auto buffer = std::make_unique<GLBuffer>(gl);
        if (shape.layout == Layout::empty) {
            buffer->pixelType = type;
        } else {
            // Padded host rows exercise the upload's stride.
            int const stride = row + (shape.layout == Layout::padded ? 3 * bpp : 0);
            std::uint8_t const* host = cachedPixels(type, shape.width, shape.height, stride);
            if (!buffer->upload(host, stride, shape.width, shape.height, type)) return frame;
        }
        frame.buffer = std::move(buffer);
    } else {
        auto buffer = std::make_unique<CPUBuffer>();
        if (shape.layout == Layout::empty) {
            buffer->pixelType = type;
        } else if (shape.layout == Layout::padded) {
            // Three pixels of padding (rows off the 16-byte grid), none after the last row.
            int const stride = row + 3 * bpp;
            std::size_t const bytes = static_cast<std::size_t>(stride) * (shape.height - 1) + row;
            frame.borrowed = std::make_unique<std::uint8_t[]>(bytes);
            copyRows(frame.borrowed.get(), stride, cachedPixels(type, shape.width, shape.height, stride), stride, row,
                     shape.height);
            buffer->attach(static_cast<void*>(frame.borrowed.get()), stride, shape.width, shape.height, type);
        } else {
            if (!buffer->create(shape.width, shape.height, type, {})) return frame;
            copyRows(buffer->getData(), buffer->stride, cachedPixels(type, shape.width, shape.height, row), row, row,
                     shape.height);
        }
        frame.buffer = std::move(buffer);
    }
    frame.buffer->updateTimeStamp();
    frame.buffer->setFrameIndex(nextFrameIndex());
    return frame;
}

// ---- what a filter delivers ----

struct Delivery {
    bool isBuffer = false;
    DeviceType device = DeviceType::undefined;
    PixelType type = PixelType::undefined;
    int width = 0;
    int height = 0;
    std::string problem;  // empty when the buffer is sound
};

// Reads every pixel of a delivered buffer while it is valid (during the delivery): a host
// buffer row by row over its stride, a GL buffer downloaded whole into exactly sized memory.
std::string inspect(Buffer const& buffer) {
    if (buffer.isEmpty()) return {};
    if (buffer.width < 0 || buffer.height < 0) return "negative size";
    int const bpp = Buffer::getBytesPerPixel(buffer.pixelType);
    if (bpp == 0) return "a pixel type without a size";
    std::size_t const row = static_cast<std::size_t>(buffer.width) * bpp;
    if (auto const* gl = dynamic_cast<GLBuffer const*>(&buffer)) {
        std::vector<std::uint8_t> host(row * buffer.height);
        if (!gl->download(host.data(), static_cast<int>(row), buffer.width, buffer.height)) {
            return "the GL buffer cannot be read back";
        }
        return {};
    }
    std::uint8_t const* data = buffer.getData();
    if (data == nullptr) return "no pixel memory";
    if (static_cast<std::size_t>(buffer.stride) < row) return "a stride below a row";
    volatile std::uint8_t sum = 0;
    for (int y = 0; y < buffer.height; ++y) {
        std::uint8_t const* line = data + static_cast<std::ptrdiff_t>(buffer.stride) * y;
        std::uint8_t acc = 0;
        for (std::size_t i = 0; i < row; ++i) acc = static_cast<std::uint8_t>(acc + line[i]);
        sum = static_cast<std::uint8_t>(sum + acc);
    }
    (void)sum;
    return {};
}

// A sink on one output pin that inspects what arrives while it is valid.
class Inspector : public GenericFilter {
public:
    explicit Inspector(OutputPin& output) : output_(output) {
        setName("sweep inspector");
        input_ = addInputPin("input", this, {}, {}, {});
        connected_ = output.connect(*input_);
    }
    char const* getDescription() const override { return "Inspects what the swept filter delivers"; }
    void release() override { delete this; }

    bool connected() const { return connected_; }
    OutputPin const& output() const { return output_; }
    std::vector<Delivery> take() {
        std::scoped_lock lock(mutex_);
        return std::exchange(deliveries_, {});
    }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        record(object);
        return {};
    }
    FilterResult updateInlineImpl(Object& object, InputPin const&) override {
        record(object);
        return {};
    }

private:
    void record(Object const& object) {
        Delivery delivery;
        if (auto const* buffer = dynamic_cast<Buffer const*>(&object)) {
            delivery.isBuffer = true;
            delivery.device = buffer->deviceType;
            delivery.type = buffer->pixelType;
            delivery.width = buffer->width;
            delivery.height = buffer->height;
            delivery.problem = inspect(*buffer);
        }
        std::scoped_lock lock(mutex_);
        deliveries_.push_back(std::move(delivery));
    }

    OutputPin& output_;
    InputPin* input_ = nullptr;
    bool connected_ = false;
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;  // guarded by mutex_
};

// ---- the registered filters ----

struct Entry {
    Family family;
    DeviceType device;  // undefined for a generic filter
    std::string interfaceName;
    std::string key;  // the factory type name
};

std::vector<Entry> registeredFilters() {
    auto& factory = FilterFactory::instance();
    std::vector<Entry> entries;
    for (auto const& name : factory.listFilters()) {
        if (factory.create(DeviceType::undefined, name.c_str(), nullptr)) {
            entries.push_back({Family::generic, DeviceType::undefined, name, name});
        }
        EnumFlags<DeviceType> const devices = factory.getSupportedDeviceTypes(name.c_str());
        if (devices.contains(DeviceType::cpu)) entries.push_back({Family::cpu, DeviceType::cpu, name, "CPU" + name});
        if (devices.contains(DeviceType::gpuOpengl)) {
            entries.push_back({Family::gl, DeviceType::gpuOpengl, name, "GL" + name});
        }
    }
    std::sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) { return a.key < b.key; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](Entry const& a, Entry const& b) { return a.key == b.key && a.family == b.family; }),
                  entries.end());
    return entries;
}

// Cases left out of a local run (CALVORA_SWEEP_SKIP).
std::vector<std::string> const& skippedCases() {
    static std::vector<std::string> const skipped = [] {
        std::vector<std::string> names;
        char const* text = std::getenv("CALVORA_SWEEP_SKIP");
        std::stringstream stream(text != nullptr ? text : "");
        std::string name;
        while (std::getline(stream, name, ';')) {
            if (!name.empty()) names.push_back(name);
        }
        return names;
    }();
    return skipped;
}

bool skipped(std::string const& caseName) {
    auto const& names = skippedCases();
    return std::any_of(names.begin(), names.end(),
                       [&](std::string const& name) { return caseName.find(name) != std::string::npos; });
}

bool listing() { return std::getenv("CALVORA_SWEEP_LIST") != nullptr; }

bool acceptsBuffers(Pin const& pin) {
    EnumFlags<DataType> const data = pin.getDataType();
    return data.empty() || data.contains(DataType::ir) || data.contains(DataType::visual) ||
           data.contains(DataType::jpeg);
}

bool acceptsColorLut(Pin const& pin) { return pin.getDataType().contains(DataType::colorLut); }

// The device of the buffers a pin is fed: its own filter's device, or for a generic filter
// the host unless the pin takes GL buffers only.
DeviceType feedDevice(Entry const& entry, Pin const& pin) {
    if (entry.device != DeviceType::undefined) return entry.device;
    EnumFlags<DeviceType> const devices = pin.getDeviceTypes();
    if (!devices.empty() && !devices.contains(DeviceType::cpu) && devices.contains(DeviceType::gpuOpengl)) {
        return DeviceType::gpuOpengl;
    }
    return DeviceType::cpu;
}

// The pixel type a pin is naturally fed: the first it declares, else the given one.
PixelType naturalType(Pin const& pin, PixelType otherwise) {
    for (PixelType type : allPixelTypes) {
        if (pin.getPixelTypes().contains(type)) return type;
    }
    return otherwise;
}

// What one shard saw, for the closing line of each test.
struct Tally {
    long cases = 0;
    long refusals = 0;
    long deliveries = 0;
    long skipped = 0;
};

// One filter made by the factory with an inspector on every output pin and, for GL filters,
// the sweep's context.
class Rig {
public:
    Rig(Entry const& entry, std::shared_ptr<GLContext> const& gl) : entry_(entry), gl_(gl) {
        filter_ = FilterFactory::instance().create(entry.device, entry.interfaceName.c_str(), nullptr);
        if (!filter_) return;
        if (entry.family == Family::gl) filter_->setGLContext(gl);
        int inputCount = 0;
        for (InputPin const& pin : static_cast<Filter const*>(filter_.get())->getInputPins()) {
            (void)pin;
            ++inputCount;
        }
        manyInputs_ = inputCount > 1;
        for (OutputPin& output : filter_->getOutputPins()) {
            inspectors_.push_back(std::make_unique<Inspector>(output));
            EXPECT_TRUE(inspectors_.back()->connected()) << entry.key << " output " << output.getName();
        }
    }
    ~Rig() {
        // The inspectors go first: their pins clear themselves from the filter's outputs.
        inspectors_.clear();
        filter_.reset();
    }
    Rig(Rig const&) = delete;
    Rig& operator=(Rig const&) = delete;

    Filter* filter() const { return filter_.get(); }
    std::vector<InputPin*> inputs() const {
        std::vector<InputPin*> pins;
        for (InputPin& pin : filter_->getInputPins()) pins.push_back(&pin);
        return pins;
    }

    // Feeds the other inputs of a many-input filter what they need to run: a colour table to
    // a table input, a frame of their own first type (else the case's type) at the shape to a
    // buffer input. Their results are judged like any case.
    void primeOthers(InputPin const* casePin, Shape const& shape, PixelType caseType, std::string const& name,
                     Tally& tally) {
        for (InputPin* pin : inputs()) {
            if (pin == casePin) continue;
            if (acceptsColorLut(*pin)) {
                if (!lut_) {
                    lut_ = std::make_unique<test::TestColorLut>();
                    lut_->allocateLut(65536);
                    lut_->setLutShift(0);
                }
                lut_->updateTimeStamp();
                judge(name + " (table on \"" + pin->getName() + "\")", *pin, *lut_, nullptr, tally);
            } else if (acceptsBuffers(*pin)) {
                PixelType const type = naturalType(*pin, caseType);
                Frame frame = makeFrame(feedDevice(entry_, *pin), shape, type, gl_);
                if (!frame.buffer) continue;
                judge(name + " (partner " + typeName(type) + " " + shape.name + " on \"" + pin->getName() + "\")",
                      *pin, *frame.buffer, frame.buffer.get(), tally);
                keep(*pin, std::move(frame));
            }
        }
    }

    // Keeps the frame last fed to a pin alive until the next one arrives there, as the filter
    // upstream in a pipeline keeps its output: filters with several inputs may hold on to what
    // came on one input until the other one arrives.
    void keep(InputPin const& pin, Frame&& frame) { kept_[&pin] = std::move(frame); }

    // The back buffer answers an object it has no slot for, or one of the wrong kind, by
    // throwing to the caller of receive, as its documentation says: a refusal of its own form.
    // The CPU box filter lets OpenCV's refusal of an anchor outside its window leave the run, and
    // the stabilization filter its stabilizer's refusal of a negative maximum shift.
    static bool isDeclaredThrow(std::string const& name, std::string const& thrown) {
        if (name.rfind("CPUBoxFilter parameter anchor", 0) == 0) {
            return thrown.find("Assertion failed") != std::string::npos && thrown.find("anchor") != std::string::npos;
        }
        if (name.rfind("CPUImageStabilizationFilter parameter maxShift", 0) == 0) {
            return thrown.find("maxShift must not be negative") != std::string::npos;
        }
        if (name.rfind("BackBufferFilter ", 0) != 0) return false;
        return thrown == "backbuffer is nullptr" || thrown == "Bad variant access" ||
               thrown == std::bad_cast().what();
    }

    // One receive, judged. buffer is the object as a buffer (null for other objects).
    void judge(std::string const& name, InputPin& pin, Object const& object, Buffer const* buffer, Tally& tally) {
        ++tally.cases;
        for (auto& inspector : inspectors_) (void)inspector->take();
        FilterResult result;
        std::string thrown;
        try {
            result = pin.receive(object);
            if (isSuccess(result)) result = filter_->waitForFinish();
        } catch (std::exception const& error) {
            thrown = error.what();
        } catch (...) {
            thrown = "an exception of unknown type";
        }
        if (!thrown.empty() && !isDeclaredThrow(name, thrown)) {
            ADD_FAILURE() << name << ": an exception escaped receive: " << thrown;
            return;
        }
        if (!thrown.empty()) result.code = make_error_code(errc::invalidInput);  // counted as a refusal
        if (!isSuccess(result)) {
            ++tally.refusals;
            for (auto& inspector : inspectors_) (void)inspector->take();
            return;
        }
        if (buffer != nullptr) {
            EnumFlags<PixelType> const declared = pin.getPixelTypes();
            if (!declared.empty() && !declared.contains(buffer->pixelType) && !buffer->isEmpty() &&
                !takesUndeclared(entry_.key, pin.getName(), buffer->pixelType)) {
                ADD_FAILURE() << name << ": Success for " << buffer->pixelType << ", which the pin \""
                              << pin.getName() << "\" refuses (it declares " << declared << ")";
            }
        }
        judgeDeliveries(name, buffer, tally);
    }

    // A source's update, judged like a receive.
    void judgeSourceUpdate(std::string const& name, Tally& tally) {
        ++tally.cases;
        for (auto& inspector : inspectors_) (void)inspector->take();
        FilterResult result;
        try {
            result = filter_->updateFromSource();
        } catch (std::exception const& error) {
            ADD_FAILURE() << name << ": an exception escaped updateFromSource: " << error.what();
            return;
        }
        if (!isSuccess(result)) {
            ++tally.refusals;
            return;
        }
        judgeDeliveries(name, nullptr, tally);
    }

private:
    void judgeDeliveries(std::string const& name, Buffer const* input, Tally& tally) {
        for (auto& inspector : inspectors_) {
            OutputPin const& output = inspector->output();
            for (Delivery const& delivery : inspector->take()) {
                ++tally.deliveries;
                if (!delivery.isBuffer) continue;
                std::string const where = name + ": output \"" + output.getName() + "\"";
                if (!delivery.problem.empty()) {
                    ADD_FAILURE() << where << ": " << delivery.problem;
                    continue;
                }
                if (delivery.width == 0 || delivery.height == 0) {
                    // A many-input filter may pass on what an earlier case left on another input.
                    if (!manyInputs_ && (input == nullptr || !input->isEmpty())) {
                        ADD_FAILURE() << where << ": an empty buffer";
                    }
                    continue;
                }
                EnumFlags<PixelType> const types = output.getPixelTypes();
                bool const undeclaredInputType = input != nullptr && delivery.type == input->pixelType &&
                                                 takesUndeclared(entry_.key, currentPin_.c_str(), input->pixelType);
                if (!types.empty() && !types.contains(delivery.type) && !undeclaredInputType &&
                    !deliversUndeclared(entry_.key, output.getName(), delivery.type)) {
                    ADD_FAILURE() << where << ": " << delivery.type << " outside the declared " << types;
                }
                if (input == nullptr || manyInputs_) continue;
                // The same input size and type must give the same output size and type.
                auto const key = std::make_tuple(std::string(output.getName()), input->pixelType, input->width,
                                                 input->height, currentPin_);
                auto const seen = std::make_tuple(delivery.type, delivery.width, delivery.height);
                auto const [it, inserted] = shapes_.emplace(key, seen);
                if (!inserted && it->second != seen && !mismatched_) {
                    ADD_FAILURE() << where << ": " << delivery.width << "x" << delivery.height << " "
                                  << delivery.type << " for an input that gave " << std::get<1>(it->second) << "x"
                                  << std::get<2>(it->second) << " " << std::get<0>(it->second) << " before";
                }
            }
        }
    }

public:
    // The pin whose sequence runs now, and whether the inputs are of different sizes (the
    // output size then follows whichever input the filter takes it from).
    std::string currentPin_;
    bool mismatched_ = false;

private:
    Entry const& entry_;
    std::shared_ptr<GLContext> gl_;
    bool manyInputs_ = false;
    FilterPtr filter_;
    std::vector<std::unique_ptr<Inspector>> inspectors_;
    std::map<InputPin const*, Frame> kept_;
    std::unique_ptr<test::TestColorLut> lut_;
    std::map<std::tuple<std::string, PixelType, int, int, std::string>, std::tuple<PixelType, int, int>> shapes_;
};

// ---- the sweep of one filter ----

void printSurvey(Entry const& entry, Rig& rig) {
    Filter* filter = rig.filter();
    std::cout << entry.key << " (" << filter->getType() << ")\n";
    for (InputPin const& pin : static_cast<Filter const*>(filter)->getInputPins()) {
        std::cout << "  in  \"" << pin.getName() << "\" " << pin.getDeviceTypes() << " " << pin.getPixelTypes() << " "
                  << pin.getDataType() << "\n";
    }
    for (OutputPin const& pin : static_cast<Filter const*>(filter)->getOutputPins()) {
        std::cout << "  out \"" << pin.getName() << "\" " << pin.getDeviceTypes() << " " << pin.getPixelTypes()
                  << " " << pin.getDataType() << "\n";
    }
    for (int i = 0; i < filter->getParameterCount(); ++i) {
        try {
            Parameter const parameter = filter->getParameter(i);
            std::cout << "  parameter " << parameter.getName() << " type " << parameter.getType() << " = "
                      << valueText(parameter.getAsVariant()) << "\n";
        } catch (std::exception const& error) {
            std::cout << "  parameter " << i << ": " << error.what() << "\n";
        }
    }
}

// Every pixel type through every input pin, in the frame sequence; then, for a many-input
// filter, the inputs at different sizes.
void sweepPins(Entry const& entry, std::shared_ptr<GLContext> const& gl, Tally& tally) {
    Rig probe(entry, gl);
    ASSERT_NE(probe.filter(), nullptr) << entry.key;
    if (std::getenv("CALVORA_SWEEP_LIST") != nullptr) {
        printSurvey(entry, probe);
        std::cout << std::flush;
    }
    std::size_t const pinCount = probe.inputs().size();
    for (std::size_t p = 0; p < pinCount; ++p) {
        Rig rig(entry, gl);
        InputPin* pin = rig.inputs()[p];
        std::string const pinName = pin->getName();
        rig.currentPin_ = pinName;
        DeviceType const device = feedDevice(entry, *pin);
        bool const manyInputs = pinCount > 1;
        // The large frame costs a heavy filter seconds under the sanitizers: each pin computes
        // it for its first declared type only; the types it refuses still meet it.
        bool largeFrameComputed = false;
        for (PixelType type : allPixelTypes) {
            if (listing()) std::cout << "  pin \"" << pinName << "\" " << typeName(type) << std::endl;
            // The other inputs are fed only for a type the pin declares: a refusal must not
            // depend on them, and a heavy filter would otherwise compute on every partner.
            bool const declared = pin->getPixelTypes().empty() || pin->getPixelTypes().contains(type);
            bool const priming = manyInputs && declared;
            for (Shape const& shape : frameSequence) {
                bool const large = shape.width == largeFrame.width && shape.height == largeFrame.height;
                if (large && declared && std::exchange(largeFrameComputed, true)) continue;
                std::string const name =
                    entry.key + " \"" + pinName + "\" " + typeName(type) + " " + shape.name;
                if (skipped(name)) {
                    ++tally.skipped;
                    continue;
                }
                Frame frame = makeFrame(device, shape, type, gl);
                if (!frame.buffer) continue;  // the device cannot hold the type
                if (priming && shape.layout != Layout::empty) rig.primeOthers(pin, shape, type, name, tally);
                rig.judge(name, *pin, *frame.buffer, frame.buffer.get(), tally);
                rig.keep(*pin, std::move(frame));
            }
            if (!priming) continue;
            rig.mismatched_ = true;
            for (MismatchShape const& mismatch : mismatchedInputs) {
                std::string const name = entry.key + " \"" + pinName + "\" " + typeName(type) + " " + mismatch.name;
                if (skipped(name)) {
                    ++tally.skipped;
                    continue;
                }
                Frame frame = makeFrame(device, mismatch.casePin, type, gl);
                if (!frame.buffer) continue;
                rig.primeOthers(pin, mismatch.others, type, name, tally);
                rig.judge(name, *pin, *frame.buffer, frame.buffer.get(), tally);
                rig.keep(*pin, std::move(frame));
            }
            rig.mismatched_ = false;
        }
    }
}

// Each parameter at each extreme its type has, one at a time, on a 7 × 5 frame of the first
// input's natural type (a source is updated instead); the default comes back after each.
void sweepParameters(Entry const& entry, std::shared_ptr<GLContext> const& gl, Tally& tally) {
    auto made = std::make_unique<Rig>(entry, gl);
    ASSERT_NE(made->filter(), nullptr) << entry.key;
    Filter* filter = made->filter();
    std::vector<InputPin*> pins = made->inputs();
    InputPin* first = nullptr;
    for (InputPin* pin : pins) {
        if (acceptsBuffers(*pin)) {
            first = pin;
            break;
        }
    }
    bool const source = filter->getType() == FilterType::source;
    PixelType const type = first != nullptr ? naturalType(*first, entry.family == Family::gl ? PixelType::u8c4
                                                                                              : PixelType::u16c1)
                                            : PixelType::u16c1;
    std::string const firstName = first != nullptr ? first->getName() : "";
    auto pinsOf = [&] {
        filter = made->filter();
        pins = made->inputs();
        first = nullptr;
        for (InputPin* pin : pins) {
            if (pin->getName() == firstName) first = pin;
        }
        made->currentPin_ = firstName + " parameters";
    };
    pinsOf();
    auto runOnce = [&](std::string const& name) {
        Rig& rig = *made;
        if (first != nullptr) {
            Frame frame = makeFrame(feedDevice(entry, *first), parameterFrame, type, gl);
            if (!frame.buffer) return;
            if (pins.size() > 1) rig.primeOthers(first, parameterFrame, type, name, tally);
            rig.mismatched_ = true;  // a parameter may change the output's size
            rig.judge(name, *first, *frame.buffer, frame.buffer.get(), tally);
            rig.keep(*first, std::move(frame));
            rig.mismatched_ = false;
        } else if (source) {
            rig.judgeSourceUpdate(name, tally);
        }
    };
    runOnce(entry.key + " defaults");
    int const count = filter->getParameterCount();
    for (int index = 0; index < count; ++index) {
        Parameter original;
        try {
            original = filter->getParameter(index);
        } catch (std::exception const&) {
            continue;  // a reserved index
        }
        for (auto const& value : sweptValues(entry.key, original)) {
            std::string const name = entry.key + " parameter " + original.getName() + " = " + valueText(value);
            if (skipped(name)) {
                ++tally.skipped;
                continue;
            }
            if (listing()) std::cout << "  case " << name << std::endl;
            ++tally.cases;
            try {
                filter->setParameter(Parameter::fromVariant(original.getName(), value));
            } catch (std::exception const&) {
                ++tally.refusals;  // the setter does not take the value
                continue;
            }
            runOnce(name);
            try {
                filter->setParameter(original);
            } catch (std::exception const&) {
                // The setter does not take the getter's value back (an unset kernel, say):
                // the next values go to a new filter.
                made = std::make_unique<Rig>(entry, gl);
                pinsOf();
            }
        }
    }
}

// ---- shards ----

struct Shard {
    Family family;
    int index;
    int count;
};

std::string shardName(::testing::TestParamInfo<Shard> const& info) {
    return std::string(familyName(info.param.family)) + std::to_string(info.param.index);
}

class FilterSweep : public ::testing::TestWithParam<Shard> {
protected:
    static void SetUpTestSuite() {
        // Refusals log an error line each: tens of thousands of lines nobody reads.
        getLogger()->setLevel(LogLevel::off);
    }
};

TEST_P(FilterSweep, EveryCaseRefusesOrDeliversTheDeclaredShape) {
    Shard const shard = GetParam();
    // Filters that write files write them into a scratch folder; the display filter draws into
    // windows of Qt's offscreen platform and SDL's dummy video driver (no desktop here).
    quarn::testing::ScratchDirectory const scratch;
    quarn::testing::ScopedEnvironment const qtPlatform("QT_QPA_PLATFORM", "offscreen");
    quarn::testing::ScopedEnvironment const sdlDriver("SDL_VIDEODRIVER", "dummy");
    std::string const previous = std::filesystem::current_path().string();
    std::filesystem::current_path(scratch.path());

    // Generic filters with GL-only pins get GL buffers of the same context.
    std::shared_ptr<GLContext> gl;
    if (shard.family != Family::cpu) {
        gl = test::softwareContext();
        ASSERT_TRUE(gl);
    }
    std::vector<Entry> mine;
    int position = 0;
    for (Entry const& entry : registeredFilters()) {
        if (entry.family != shard.family) continue;
        if (position++ % shard.count == shard.index) mine.push_back(entry);
    }
    ASSERT_FALSE(mine.empty());
    Tally tally;
    bool const listing = std::getenv("CALVORA_SWEEP_LIST") != nullptr;
    for (Entry const& entry : mine) {
        SCOPED_TRACE(entry.key);
        auto const start = std::chrono::steady_clock::now();
        sweepPins(entry, gl, tally);
        sweepParameters(entry, gl, tally);
        if (listing) {
            std::chrono::duration<double> const spent = std::chrono::steady_clock::now() - start;
            std::cout << "  swept in " << spent.count() << " s" << std::endl;
        }
    }
    std::filesystem::current_path(previous);
    std::cout << mine.size() << " filters, " << tally.cases << " cases: " << tally.refusals << " refused, "
              << tally.deliveries << " deliveries checked, " << tally.skipped << " skipped\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, FilterSweep,
                         ::testing::Values(Shard{Family::generic, 0, 1}, Shard{Family::cpu, 0, 4},
                                           Shard{Family::cpu, 1, 4}, Shard{Family::cpu, 2, 4},
                                           Shard{Family::cpu, 3, 4}, Shard{Family::gl, 0, 2},
                                           Shard{Family::gl, 1, 2}),
                         shardName);

}  // namespace
}  // namespace quarn::filterChain
