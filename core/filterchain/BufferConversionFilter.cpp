/*
 * Takes a buffer in updateImpl, lets convert transfer it to the device the conversion type names,
 * and delivers the buffer it keeps as output. Two tables drive the types: one links pairs of
 * device families to enumeration values and is read in both directions, the other holds the device
 * sets of the two pins. The dirty flag and lastFrame_ together decide whether an update transfers
 * again or only delivers the held output once more. Of the twelve types, the upload to OpenGL ES
 * and the download from it reach a transfer; the others end in a logged failure.
 */
#include "core/filterchain/BufferConversionFilter.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/GLContext.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/detail/LoggedFailure.h"

namespace quarn::filterChain {

namespace {

using ConversionKind = BufferConversionFilter::BufferConversionType;
using Devices = EnumFlags<DeviceType>;

// One row of the pin table. The devices are sets because an OpenCL side covers two of them.
struct PinDevices {
    ConversionKind type;
    Devices input;
    Devices output;
};

Devices const anyOpencl(DeviceType::gpuOpencl, DeviceType::cpuOpencl);

// Types with CUDA on either side have no row, so the search in setConversionType finds nothing for
// them and the pins keep their devices.
PinDevices const conversionPinDevices[] = {
    {ConversionKind::cpuToGpuOpengl, DeviceType::cpu, DeviceType::gpuOpengl},
    {ConversionKind::cpuToGpuOpencl, DeviceType::cpu, anyOpencl},
    {ConversionKind::gpuOpenglToCpu, DeviceType::gpuOpengl, DeviceType::cpu},
    {ConversionKind::gpuOpenglToGpuOpencl, DeviceType::gpuOpengl, anyOpencl},
    {ConversionKind::gpuOpenclToCpu, anyOpencl, DeviceType::cpu},
    {ConversionKind::gpuOpenclToGpuOpengl, anyOpencl, DeviceType::gpuOpengl},
};

// The four device families of the conversion table, -1 for anything else.
int deviceFamily(DeviceType device) {
    // There is no default label: combined device flags match no case and reach the -1 below, just
    // as undefined does.
    switch (device) {
        case DeviceType::cpu: return 0;
        case DeviceType::gpuOpengl: return 1;
        case DeviceType::gpuOpencl:
        case DeviceType::cpuOpencl: return 2;
        case DeviceType::gpuCuda: return 3;
        case DeviceType::undefined: break;
    }
    return -1;
}

// Conversion type by (source family, target family); the diagonal has none.
constexpr int conversionByFamily[4][4] = {
    {-1, 0, 1, 2},
    {3, -1, 4, 5},
    {6, 7, -1, 8},
    {9, 10, 11, -1},
};

// Indexed by the numbers deviceFamily returns, so the order must match them. OpenCL is represented
// by gpuOpencl, which is why cpuOpencl does not survive a trip through toConversionType and back.
constexpr DeviceType familyDevice[] = {DeviceType::cpu, DeviceType::gpuOpengl, DeviceType::gpuOpencl,
                                       DeviceType::gpuCuda};

// The position of a name is its index in getParameter(int). setParameter compares with literals of
// its own, so a renamed parameter has to change there too.
constexpr char const* conversionParameterNames[] = {"conversionType", "isBlocking", "numBuffers", "addBorder"};
constexpr int conversionParameterCount = 4;

}  // namespace

char const* BufferConversionFilter::getInterfaceName() { return "BufferConversionFilter"; }

Filter* BufferConversionFilter::create() { return new BufferConversionFilter(); }

// Looks the pair up by family: cpu (0) to gpuOpengl (1) reads row 0, column 1, which holds 0,
// cpuToGpuOpengl. From cpu to cpu it meets the -1 of the diagonal and returns empty.
quarn::optional<BufferConversionFilter::BufferConversionType> BufferConversionFilter::toConversionType(DeviceType from,
                                                                                                     DeviceType to) {
    int const source = deviceFamily(from);
    int const target = deviceFamily(to);
    // The family checks must stand first, because a -1 from deviceFamily would index outside the
    // table.
    if (source < 0 || target < 0 || conversionByFamily[source][target] < 0) return {};
    return static_cast<BufferConversionType>(conversionByFamily[source][target]);
}

// Searches the same table backwards: type 7 is found in row 2, column 1, which gives gpuOpencl as
// source and gpuOpengl as target.
std::pair<DeviceType, DeviceType> BufferConversionFilter::fromConversionType(BufferConversionType type) {
    auto const value = static_cast<std::uint32_t>(type);
    for (int source = 0; source < 4; ++source) {
        for (int target = 0; target < 4; ++target) {
            if (conversionByFamily[source][target] == static_cast<int>(value)) {
                return {familyDevice[source], familyDevice[target]};
            }
        }
    }
    throw std::invalid_argument("Invalid conversionType");
}

// The input pin is added before the output pin, matching the indices 0 and 1 by which
// setConversionType fetches them.
BufferConversionFilter::BufferConversionFilter()
    : input_(addInputPin("input", this, {}, {}, {})), output_(addOutputPin("output", this, {}, {}, {})) {
    setName(getInterfaceName());
}

BufferConversionFilter::~BufferConversionFilter() = default;

char const* BufferConversionFilter::getDescription() const {
    return "A filter that converts the input buffer to another kind of buffer";
}

// Requires an object made with new, as create does; the filter must not be used afterwards.
void BufferConversionFilter::release() { delete this; }

void BufferConversionFilter::setConversionType(BufferConversionType type) {
    if (type == conversionType_) return;
    conversionType_ = type;
    Pin* input = getPin(0);
    Pin* output = getPin(1);
    if (input != nullptr && output != nullptr) {
        for (auto const& entry : conversionPinDevices) {
            if (entry.type != type) continue;
            input->setDeviceTypes(entry.input);
            output->setDeviceTypes(entry.output);
        }
    }
    // Without the flag, a frame already noted in lastFrame_ would be answered with the output of
    // the previous type.
    setDirty(true);
}

int BufferConversionFilter::getParameterCount() const { return conversionParameterCount; }

void BufferConversionFilter::getParameter(int index, Parameter& parameter) const {
    switch (index) {
        case 0: parameter = Parameter::fromEnum(conversionParameterNames[0], conversionType_); return;
        case 1: parameter = Parameter(conversionParameterNames[1], isBlocking_); return;
        case 2: parameter = Parameter(conversionParameterNames[2], numBuffers_); return;
        case 3: parameter = Parameter(conversionParameterNames[3], addBorder_); return;
        default: break;
    }
    // The upper bound is exclusive: with four parameters the text reads [0, 4), and index 4 is the
    // first one refused.
    throw std::out_of_range(
        fmt::format("Parameter index is out of range, must be within: [0, {})", conversionParameterCount));
}

void BufferConversionFilter::getParameter(char const* name, Parameter& parameter) const {
    // Checked before the loop because strcmp must not be given a null pointer.
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    for (int i = 0; i < conversionParameterCount; ++i) {
        if (std::strcmp(name, conversionParameterNames[i]) == 0) return getParameter(i, parameter);
    }
    throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
}

void BufferConversionFilter::setParameter(Parameter const& parameter) {
    char const* const name = parameter.getName();
    if (std::strcmp(name, "conversionType") == 0) {
        // Uses setConversionType instead of updateParameter so that the pins' devices follow the
        // type. A number outside the enumeration is stored, matches no pin row and ends as
        // invalidParameter in convert.
        setConversionType(static_cast<BufferConversionType>(static_cast<std::int32_t>(parameter.getAsEnum())));
    } else if (std::strcmp(name, "isBlocking") == 0) {
        updateParameter(isBlocking_, parameter.getAsBoolean());
    } else if (std::strcmp(name, "numBuffers") == 0) {
        updateParameter(numBuffers_, parameter.getAsInteger());
    } else if (std::strcmp(name, "addBorder") == 0) {
        updateParameter(addBorder_, parameter.getAsBoolean());
    } else {
        throw std::invalid_argument(std::string("Unsupported parameter name: ") + name);
    }
}

std::shared_ptr<GLContext> BufferConversionFilter::getGLContext() const {
    if (Pipeline const* pipeline = getPipeline()) {
        if (auto context = pipeline->getGLContext()) return context;
    }
    return glContext_;
}

// Sets only the fallback: as long as the pipeline supplies a context, getGLContext keeps returning
// that one. The dirty flag is left alone.
void BufferConversionFilter::setGLContext(std::shared_ptr<GLContext> const& context) { glContext_ = context; }

void BufferConversionFilter::setGLContext(std::shared_ptr<GLContext>&& context) { glContext_ = std::move(context); }

std::shared_ptr<CLContext> BufferConversionFilter::getCLContext() const {
    if (Pipeline const* pipeline = getPipeline()) {
        if (auto context = pipeline->getCLContext()) return context;
    }
    return clContext_;
}

void BufferConversionFilter::setCLContext(std::shared_ptr<CLContext> const& context) { clContext_ = context; }

void BufferConversionFilter::setCLContext(std::shared_ptr<CLContext>&& context) { clContext_ = std::move(context); }

FilterResult BufferConversionFilter::updateImpl(Object const& object, InputPin const&) {
    // An inactive filter hands the object on unconverted, still on its source device.
    if (!isActive()) return output_->deliver(object);
    auto const* buffer = dynamic_cast<Buffer const*>(&object);
    // A changed setting or a new frame id starts a transfer. A repeated frame, or an object that
    // is no buffer, skips it and goes on to the output held from before.
    if (buffer != nullptr && (isDirty() || buffer->getFrameId() != lastFrame_)) {
        bool ready = true;
        FilterResult result = convert(buffer, ready);
        // Leaves before lastFrame_ and the dirty flag are touched, which is what makes a repeat of
        // the failed frame convert again.
        if (!isSuccess(result)) return result;
        lastFrame_ = buffer->getFrameId();
        // The ring has accepted the frame, so it counts as done: with lastFrame_ set and the flag
        // cleared, a repeat does not enter the ring a second time.
        if (!ready) {
            setDirty(false);
            return {};
        }
        outputBuffer_->updateTimeStamp();
        outputBuffer_->setFrameIndex(buffer->getFrameIndex());
        outputBuffer_->colorSpace = buffer->colorSpace;
        setDirty(false);
    }
    // Nothing converted yet (an object that is no buffer came first): nothing to hand on.
    if (!outputBuffer_) return detail::loggedFailure(this, errc::invalidInput);
    // A download ring that has not handed back an image yet leaves the host output empty.
    if (outputBuffer_->isEmpty()) return {};
    return output_->deliverInline(*outputBuffer_);
}

FilterResult BufferConversionFilter::convert(Buffer const* input, bool& ready) {
    // Only the download receives this reference, so for an upload the value stays true.
    ready = true;
    switch (conversionType_) {
        case BufferConversionType::cpuToGpuOpengl: return uploadToGpu(input);
        case BufferConversionType::gpuOpenglToCpu: return downloadToHost(input, ready);
        case BufferConversionType::cpuToGpuOpencl:
        case BufferConversionType::gpuOpenglToGpuOpencl:
        case BufferConversionType::gpuOpenclToCpu:
        case BufferConversionType::gpuOpenclToGpuCuda:
        // Pairs that join OpenCL and CUDA, such as type 8, are reported as an OpenCL failure and
        // not as a CUDA one.
        case BufferConversionType::gpuCudaToGpuOpencl: return detail::loggedFailure(this, errc::openClNotSupported);
        case BufferConversionType::cpuToGpuCuda:
        case BufferConversionType::gpuOpenglToGpuCuda:
        case BufferConversionType::gpuCudaToCpu:
        case BufferConversionType::gpuCudaToGpuOpengl: return detail::loggedFailure(this, errc::cudaNotSupported);
        case BufferConversionType::gpuOpenclToGpuOpengl: return detail::loggedFailure(this, errc::openGlNotSupported);
    }
    // The switch names every enumerator, so this is reached only by a number outside the
    // enumeration.
    return detail::loggedFailure(this, errc::invalidParameter);
}

}  // namespace quarn::filterChain
