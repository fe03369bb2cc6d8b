#pragma once

// Moves images between a GL texture and host memory through the GL buffer's rings of
// pixel-buffer objects. With "isUploading" false each new frame on "input" is downloaded into
// the filter's host buffer (a CPUBuffer), which is delivered on "output"; a repeated frame
// delivers the host buffer again without a new download. With "isUploading" true (the
// default) only an in-place delivery transfers: the host buffer is uploaded into the caller's
// GL buffer; an ordinary delivery then gets errc 3, and an in-place one while the host buffer
// holds no pixels gets errc 7 and leaves the caller's buffer as it was.
//
// "numBuffers" is the ring size (below 1: synchronous transfers); a ring download returns the
// frame read numBuffers downloads earlier (see GLBuffer). While the ring fills nothing comes
// back: those frames are accepted with success and nothing is delivered, so each frame reaches
// "output" once and in order. A delivered host buffer takes the image's size, pixel type and a
// new time stamp but not the arriving frame's index, which would name a later frame than the
// pixels it holds; a repeated frame delivers it again only once it holds an image. While
// "outputStreamType" is not 1 (cpu) there is no host buffer: the input passes on unchanged.
// The filter draws nothing and has no program.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <memory>

namespace quarn::filterChain {

class CPUBuffer;

class GLPBOFilter : public GLFilter {
public:
    static Filter* create();

    GLPBOFilter();
    ~GLPBOFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    bool compileShaders() override { return true; }
    void setOpenGLParameters() override {}

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    friend struct GLPBOFilterLayout;
    friend struct GLPBOFilterHostAccess;

    // Reached through the parameter table ("isUploading", "numBuffers", "outputStreamType").
    bool getIsUploading() const { return isUploading_; }
    void setIsUploading(bool isUploading);
    int getNumBuffers() const { return numBuffers_; }
    void setNumBuffers(int numBuffers);
    unsigned int getOutputStreamType() const { return outputStreamType_; }
    // Drops the host buffer and gives "output" these device types.
    void setOutputStreamType(unsigned int outputStreamType);

    // The host side of the transfers; null while the output stream type is not 1.
    CPUBuffer const* getHostBuffer() const { return host_.get(); }


    static ParameterTable<GLPBOFilter> const& parameterTable();

    // The worker of both updates; inPlace: the object is the caller's own (updateInlineImpl),
    // which an upload writes into.
    FilterResult updateImpl(Object const& object, bool inPlace);
    // "output", looked up by name.
    OutputPin& outputPin() const;
    bool streamsToHost() const { return outputStreamType_ == static_cast<unsigned int>(DeviceType::cpu); }
    // Makes the host buffer when there is none and the output stream type is 1 (the buffer
    // takes the input's geometry at each download).
    void createOutputBuffer(Buffer const* input);

    bool isUploading_ = true;
    int numBuffers_ = 2;
    unsigned int outputStreamType_ = 1;
    FrameId lastFrame_{};
    std::unique_ptr<CPUBuffer> host_;
};

}  // namespace quarn::filterChain
