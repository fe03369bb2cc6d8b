#include "core/filterchain/gl/PBO.h"

#include <cstdint>

#include <GLES3/gl3.h>

#include "core/filterchain/gl/detail/GLTransfer.h"

namespace quarn::filterChain {

namespace {

constexpr int ringCounterCap = 0xFFFF;

}  // namespace

namespace detail {

void setRingCounterForTesting(PBO& ring, int counter) { ring.counter = counter; }

}  // namespace detail

PBO::~PBO() = default;

void PBO::cleanup() {
    if (names == nullptr) return;
    if (mapped_ != nullptr) unmap();
    glDeleteBuffers(count, names.get());
    names.reset();
}

bool PBO::create(int newFormat, int newType, int newWidth, int newHeight, int stride, int newCount) {
    if (newCount <= 0) return false;
    std::int64_t const bytes = static_cast<std::int64_t>(stride) * newHeight;
    // A ring of no pixels (a size of 0) is made: its buffers hold 0 bytes and its transfers
    // move nothing. A negative size, or one above what a buffer's int size holds, is refused
    // after the old buffers are gone: keeping them would let a caller read or write a frame of
    // the new size through buffers of the old one. A negative width or height is refused too,
    // even where stride x height comes out positive: the GL refuses every read or texture update
    // of a negative side, so such a ring would report success and then hand out buffers nothing
    // was ever read into as frames (or take pixels that never reach the texture). A negative
    // stride describes no row layout in a buffer read from offset 0 (the GL takes no negative
    // row length), whatever the height.
    if (stride < 0 || newHeight < 0 || newWidth < 0 || bytes > INT32_MAX) {
        cleanup();
        return false;
    }
    format = newFormat;
    type = newType;
    width = newWidth;
    height = newHeight;
    if (names != nullptr && bytes == size && newCount == count) return true;
    cleanup();
    detail::GLErrorScope const errors;
    size = static_cast<int>(bytes);
    count = newCount;
    index = 0;
    counter = 0;
    names = std::make_unique<unsigned int[]>(static_cast<std::size_t>(count));
    glGenBuffers(count, names.get());
    for (int i = 0; i < count; ++i) {
        glBindBuffer(target_, names[static_cast<std::size_t>(i)]);
        glBufferData(target_, size, nullptr, usage_);
    }
    glBindBuffer(target_, 0);
    if (!errors.ok()) {
        cleanup();
        return false;
    }
    return true;
}

void PBO::getFunctionPointers() {}

void PBO::bindCurrent() const { glBindBuffer(target_, names[static_cast<std::size_t>(index)]); }

void PBO::unbind() const { glBindBuffer(target_, 0); }

void* PBO::map(unsigned int access) const {
    // Nothing to map in a buffer of 0 bytes; the GL would raise an error for it.
    if (size == 0) return nullptr;
    mapped_ = glMapBufferRange(target_, 0, size, access);
    return mapped_;
}

bool PBO::unmap() const {
    if (mapped_ == nullptr) return false;
    mapped_ = nullptr;
    return glUnmapBuffer(target_) == GL_TRUE;
}

void PBO::advance() {
    index = (index + 1) % count;
    counter = counter + 1 == ringCounterCap ? count : counter + 1;
}

PackPBO::PackPBO(int ringFormat, int ringType, int ringWidth, int ringHeight, int stride, int ringCount)
    : PBO(GL_PIXEL_PACK_BUFFER, GL_STREAM_READ) {
    (void)create(ringFormat, ringType, ringWidth, ringHeight, stride, ringCount);
}

PackPBO::~PackPBO() { cleanup(); }

void PackPBO::lock() {
    if (names == nullptr) return;
    bindCurrent();
    if (isFilling()) glReadPixels(0, 0, width, height, format, type, nullptr);
}

void* PackPBO::getData() const {
    if (names == nullptr || isFilling()) return nullptr;
    return map(GL_MAP_READ_BIT);
}

void PackPBO::unlock() {
    if (names == nullptr) return;
    if (!isFilling()) {
        // Only a mapped buffer is unmapped (none is when the mapping failed, was not asked for,
        // or the buffer holds 0 bytes): unmapping another raises GL_INVALID_OPERATION, which the
        // caller's error check would report as a failed transfer.
        unmap();
        glReadPixels(0, 0, width, height, format, type, nullptr);
    }
    advance();
    unbind();
}

UnpackPBO::UnpackPBO(int ringFormat, int ringType, int ringWidth, int ringHeight, int stride, int ringCount)
    : PBO(GL_PIXEL_UNPACK_BUFFER, GL_STREAM_DRAW) {
    (void)create(ringFormat, ringType, ringWidth, ringHeight, stride, ringCount);
}

UnpackPBO::~UnpackPBO() { cleanup(); }

void UnpackPBO::lock() {
    if (names == nullptr) return;
    bindCurrent();
}

void* UnpackPBO::getData() const {
    if (names == nullptr) return nullptr;
    return map(GL_MAP_WRITE_BIT);
}

void UnpackPBO::unlock() {
    if (names == nullptr) return;
    // Only a buffer the caller wrote in this transfer reaches the texture.
    if (unmap()) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, type, nullptr);
    advance();
    unbind();
}

}  // namespace quarn::filterChain
