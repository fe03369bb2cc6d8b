#include "core/filterchain/gl/filters/GLPBOFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain {

namespace {
constexpr char pboTransferSignature[] = "GLPBOFilter::updateImpl";
}  // namespace

Filter* GLPBOFilter::create() { return new GLPBOFilter(); }

GLPBOFilter::GLPBOFilter() {
    addInputPin("input", this, DeviceType::gpuOpengl, {}, {});
    addOutputPin("output", this, DeviceType::cpu, {}, {});
    setName("PBOFilter");
    createOutputBuffer(nullptr);
}

GLPBOFilter::~GLPBOFilter() = default;

char const* GLPBOFilter::getDescription() const {
    return " A filter that performs upload/download from an OpenGL texture asynch";
}

void GLPBOFilter::release() { delete this; }

OutputPin& GLPBOFilter::outputPin() const { return static_cast<OutputPin&>(*getPin("output")); }

ParameterTable<GLPBOFilter> const& GLPBOFilter::parameterTable() {
    using F = GLPBOFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getIsUploading, &F::setIsUploading, bool>("isUploading"),
        T::entry<&F::getNumBuffers, &F::setNumBuffers, int>("numBuffers"),
        T::entry<&F::getOutputStreamType, &F::setOutputStreamType, unsigned int>("outputStreamType"),
    };
    return table;
}

int GLPBOFilter::getParameterCount() const { return parameterTable().count(); }

void GLPBOFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLPBOFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLPBOFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLPBOFilter::setIsUploading(bool isUploading) {
    if (isUploading == isUploading_) return;
    isUploading_ = isUploading;
    setDirty(true);
}

void GLPBOFilter::setNumBuffers(int numBuffers) {
    if (numBuffers == numBuffers_) return;
    numBuffers_ = numBuffers;
    setDirty(true);
}

void GLPBOFilter::setOutputStreamType(unsigned int outputStreamType) {
    if (outputStreamType == outputStreamType_) return;
    host_.reset();
    outputStreamType_ = outputStreamType;
    outputPin().setDeviceTypes(EnumFlags<DeviceType>::fromValue(static_cast<int>(outputStreamType)));
    setDirty(true);
}

void GLPBOFilter::createOutputBuffer(Buffer const*) {
    if (!host_ && streamsToHost()) host_ = std::make_unique<CPUBuffer>();
}

FilterResult GLPBOFilter::updateImpl(Object const& object, InputPin const&) { return updateImpl(object, false); }

FilterResult GLPBOFilter::updateInlineImpl(Object& object, InputPin const&) { return updateImpl(object, true); }

FilterResult GLPBOFilter::updateImpl(Object const& object, bool inPlace) {
    if (!isActive()) return outputPin().deliver(object);
    // In place the object is the caller's own (updateInlineImpl passed it as writable).
    GLBuffer* target = inPlace ? convertBuffer(const_cast<Object&>(object), PixelType::undefined) : nullptr;
    GLBuffer const* input = target != nullptr ? target : convertBuffer(object, PixelType::undefined);
    if (input == nullptr) return reportFailure(errc::invalidInput);
    // Without a host side there is nothing to transfer: the image goes on as it came.
    if (!streamsToHost()) return outputPin().deliver(object);
    // Whether the host buffer holds an image to hand on: not while a download ring fills.
    bool holdsImage = true;
    FilterResult const moved = guarded([&]() -> FilterResult {
        if (!isDirty() && input->getFrameId() == lastFrame_) {
            holdsImage = !host_->isEmpty();
            return {};
        }
        createOutputBuffer(input);
        auto const async = createAsyncParameters(false, numBuffers_);
        if (isUploading_) {
            if (target == nullptr) return reportFailure(errc::invalidParameter);
            if (host_->isEmpty()) {
                // Only downloads fill the host buffer: there is nothing to upload yet.
                detail::logError(pboTransferSignature, "The host buffer holds no image to upload");
                return reportFailure(errc::executionFailed);
            }
            target->upload(static_cast<CPUBufferView>(*host_), async);
        } else if (!input->download(*host_, async, holdsImage)) {
            // A failed transfer is reported: the host buffer holds no picture of this frame.
            detail::logError(pboTransferSignature, "The image could not be downloaded");
            return reportFailure(errc::executionFailed);
        }
        lastFrame_ = input->getFrameId();
        // Clean after a transfer, so that the same frame again is delivered without another
        // transfer until a parameter changes.
        setDirty(false);
        return {};
    });
    if (!isSuccess(moved)) return moved;
    // The frame went into the ring and nothing came back yet: accepted, nothing to deliver.
    if (!holdsImage) return {};
    return outputPin().deliverInline(*host_);
}

}  // namespace quarn::filterChain
