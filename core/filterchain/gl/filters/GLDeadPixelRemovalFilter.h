#pragma once

// The OpenGL ES removal of dead pixels: a composite of GLDeadPixelMapFilter and
// GLReplaceDeadPixelsFilter. Each u16c1 frame on "input" updates the map filter's running map,
// which is paired with the same frame in the replacement filter; the mended image leaves on
// "output". An in-place delivery mends the caller's GL buffer and delivers it; an ordinary one
// leaves the input untouched and delivers the replacement filter's output. A frame that is not
// a non-empty u16c1 image is refused with errc 2 before a context is looked for.
//
// The composite hands its GL context to both inner filters; given none, it makes one through
// the context factory at its first frame and hands that on. Its parameters are theirs: a name
// is looked up in the map filter first, then in the replacement filter (9 in all); reading a
// parameter by index is not supported (std::logic_error "Not implemented").

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <memory>

namespace quarn::filterChain {

class GLDeadPixelMapFilter;
class GLReplaceDeadPixelsFilter;

class GLDeadPixelRemovalFilter : public GLFilter {
public:
    static Filter* create();

    // std::logic_error "GLDeadPixelRemovalFilter internal error" when the factory gives no
    // map, replacement or sink filter, or their pins do not connect.
    GLDeadPixelRemovalFilter();
    ~GLDeadPixelRemovalFilter() override;

    char const* getDescription() const override;
    void release() override;

    void setGLContext(std::shared_ptr<GLContext> const& context) override;
    void setGLContext(std::shared_ptr<GLContext>&& context) override;

    using Filter::getParameter;
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;

    // The inner filters compile their own programs.
    bool compileShaders() override { return true; }
    void setOpenGLParameters() override {}

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    FilterResult run(Object const& object, Object* writable);
    void shareContext();
    GLDeadPixelMapFilter& mapFilter() const;
    GLReplaceDeadPixelsFilter& replaceFilter() const;

    friend struct DeadPixelsLayoutTestAccess;

    // The two inner filters are shared and deleted with their last holder; each is made as its
    // own type, which mapFilter() and replaceFilter() give back.
    std::shared_ptr<Filter> mapFilter_;
    std::shared_ptr<Filter> replaceFilter_;
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink_;
};

}  // namespace quarn::filterChain
