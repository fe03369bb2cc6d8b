#pragma once

// GL state and row transfers shared by GLBuffer and TextureCache. Every function here issues
// GL calls: the caller holds a current context (the context guard).

#include <cstdint>
#include <vector>

namespace quarn::filterChain::detail {

// An integer of the current context's state (glGetIntegerv).
int glInteger(unsigned int name);

// Remembers the framebuffer bindings (read and draw from ES 3 on) and restores them when it
// ends.
class FramebufferBindingScope {
public:
    explicit FramebufferBindingScope(int majorVersion);
    ~FramebufferBindingScope();
    FramebufferBindingScope(FramebufferBindingScope const&) = delete;
    FramebufferBindingScope& operator=(FramebufferBindingScope const&) = delete;

private:
    int read_;
    int draw_;
};

// Drains the context's pending errors when made; ok() tells whether none arose since.
class GLErrorScope {
public:
    GLErrorScope();
    bool ok() const;
};

// The rows of a host image: rows of rowBytes pixel bytes, stride bytes apart.
struct HostRows {
    std::uint8_t const* data = nullptr;
    std::int64_t stride = 0;
    std::int64_t rowBytes = 0;
    int rows = 0;
};

// glTexSubImage2D of the rows into the bound 2-D texture at (x, y), width × rows pixels of
// bytesPerPixel bytes: straight from the caller's memory when its rows are packed (or, from
// ES 3 on, when the row length can be given in pixels), else through the staging memory.
void texSubImageRows(int x, int y, int width, HostRows const& rows, int bytesPerPixel, unsigned int format,
                     unsigned int type, int majorVersion, std::vector<std::uint8_t>& staging);

// glReadPixels of width × height pixels of bytesPerPixel bytes from the bound read
// framebuffer into destination rows stride bytes apart, straight when the rows are packed (or,
// from ES 3 on, when the row length can be given in pixels), else through the staging memory.
void readPixelRows(int width, int height, int bytesPerPixel, unsigned int format, unsigned int type,
                   std::uint8_t* destination, std::int64_t stride, int majorVersion,
                   std::vector<std::uint8_t>& staging);

// Invalidates one attachment of the bound framebuffer: glInvalidateFramebuffer from ES 3 on,
// the discard extension on ES 2 when the context offers it. discardColorAttachment does so
// for colour attachment 0.
void discardAttachment(int majorVersion, unsigned int attachment);
void discardColorAttachment(int majorVersion);

// Staging memory of at least size bytes.
std::uint8_t* stagingBytes(std::vector<std::uint8_t>& staging, std::size_t size);

}  // namespace quarn::filterChain::detail
