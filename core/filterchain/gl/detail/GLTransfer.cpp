/*
 * Moves pixel rows between host memory and GL, and wraps GL work in scopes that restore
 * framebuffer bindings or collect errors. Both transfer directions choose among three paths in the
 * same order: packed rows go straight through, padded rows use a row length in pixels where the
 * version and stride allow it, and other rows pass through a staging block. The caller owns that
 * block, so its allocation can serve later transfers. Pixel-store values go back to the GL
 * defaults after each transfer, not to whatever the caller had set.
 */
#include "core/filterchain/gl/detail/GLTransfer.h"

#include <cstring>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include "core/filterchain/gl/GLContext.h"

namespace quarn::filterChain::detail {

namespace {

// Whether rows stride bytes apart can be described to the GL as a row length in pixels.
bool rowLengthFits(std::int64_t stride, int bytesPerPixel, int majorVersion) {
    // Row length is an ES 3 pixel-store setting counted in whole pixels: a 64-byte stride is 16
    // pixels of 4 bytes, but 64 % 3 is 1, so three-byte pixels at that stride need staging.
    return majorVersion >= 3 && bytesPerPixel > 0 && stride % bytesPerPixel == 0;
}

}  // namespace

int glInteger(unsigned int name) {
    // A query that fails with a GL error leaves the variable untouched, so the result is then 0.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// On ES 2 both members query the same binding. They are therefore equal, and the destructor stays
// off the separate read and draw targets that ES 2 lacks.
FramebufferBindingScope::FramebufferBindingScope(int majorVersion)
    : read_(glInteger(majorVersion >= 3 ? GL_READ_FRAMEBUFFER_BINDING : GL_FRAMEBUFFER_BINDING)),
      draw_(glInteger(GL_FRAMEBUFFER_BINDING)) {}

FramebufferBindingScope::~FramebufferBindingScope() {
    if (read_ == draw_) {
        // GL_FRAMEBUFFER sets the read and the draw binding together, so one call restores both.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(draw_));
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
}

GLErrorScope::GLErrorScope() {
    // Bounded: a lost context may keep answering with an error.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Reading errors consumes them: a second call reports just those raised after the first. The loop
// is bounded for the same reason as the constructor's.
bool GLErrorScope::ok() const {
    bool clean = true;
    for (int i = 0; i < 16; ++i) {
        if (glGetError() == GL_NO_ERROR) break;
        clean = false;
    }
    return clean;
}

void discardAttachment(int majorVersion, unsigned int attachment) {
    GLenum const attachments[] = {attachment};
    if (majorVersion >= 3) {
        glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, attachments);
        return;
    }
    if (majorVersion != 2) return;
    // The extension list is tested first because eglGetProcAddress may return a non-null pointer
    // for a function the context does not support.
    if (!hasExtensionName(reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS)), "GL_EXT_discard_framebuffer")) {
        return;
    }
    using DiscardFramebuffer = void (*)(GLenum target, GLsizei count, GLenum const* attachments);
    auto const discard = reinterpret_cast<DiscardFramebuffer>(eglGetProcAddress("glDiscardFramebufferEXT"));
    if (discard != nullptr) discard(GL_FRAMEBUFFER, 1, attachments);
}

// GL_COLOR_ATTACHMENT0 names an attachment of a framebuffer object; the default framebuffer uses
// other names, so a framebuffer object must be bound.
void discardColorAttachment(int majorVersion) { discardAttachment(majorVersion, GL_COLOR_ATTACHMENT0); }

// The vector grows but does not shrink, and old bytes remain in it. The pointer is valid until the
// next growth.
std::uint8_t* stagingBytes(std::vector<std::uint8_t>& staging, std::size_t size) {
    if (staging.size() < size) staging.resize(size);
    return staging.data();
}

void texSubImageRows(int x, int y, int width, HostRows const& rows, int bytesPerPixel, unsigned int format,
                     unsigned int type, int majorVersion, std::vector<std::uint8_t>& staging) {
    // With the default alignment of 4, GL would expect a 15-byte row (5 RGB pixels) to take 16
    // bytes and skew each following row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With at most one row the stride is irrelevant, so the data counts as packed.
    if (rows.stride == rows.rowBytes || rows.rows <= 1) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, rows.rows, format, type, rows.data);
    } else if (rowLengthFits(rows.stride, bytesPerPixel, majorVersion)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rows.stride / bytesPerPixel));
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, rows.rows, format, type, rows.data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        auto const packed = static_cast<std::size_t>(rows.rowBytes);
        std::uint8_t* block = stagingBytes(staging, packed * static_cast<std::size_t>(rows.rows));
        for (int row = 0; row < rows.rows; ++row) {
            std::memcpy(block + packed * static_cast<std::size_t>(row), rows.data + rows.stride * row, packed);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, rows.rows, format, type, block);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void readPixelRows(int width, int height, int bytesPerPixel, unsigned int format, unsigned int type,
                   std::uint8_t* destination, std::int64_t stride, int majorVersion,
                   std::vector<std::uint8_t>& staging) {
    // Widened before multiplying, so that a large width cannot overflow int.
    std::int64_t const rowBytes = static_cast<std::int64_t>(width) * bytesPerPixel;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (stride == rowBytes || height <= 1) {
        glReadPixels(0, 0, width, height, format, type, destination);
    } else if (rowLengthFits(stride, bytesPerPixel, majorVersion)) {
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / bytesPerPixel));
        glReadPixels(0, 0, width, height, format, type, destination);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
        auto const packed = static_cast<std::size_t>(rowBytes);
        std::uint8_t* block = stagingBytes(staging, packed * static_cast<std::size_t>(height));
        glReadPixels(0, 0, width, height, format, type, block);
        for (int row = 0; row < height; ++row) {
            // Copies pixel bytes alone, leaving the padding between destination rows as it was.
            std::memcpy(destination + stride * row, block + packed * static_cast<std::size_t>(row), packed);
        }
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

}  // namespace quarn::filterChain::detail
