#include "core/filterchain/gl/PBO.h"

#include <cstdint>

#include <GLES3/gl3.h>

#include "core/filterchain/gl/detail/GLTransfer.h"

namespace quarn::filterChain {

namespace {

constexpr int ringCounterCap = 0xFFFF;

}  // namespace

namespace detail {

void setRingCounterForTesting(PBO& ring, int counter) { ring.counter_ = counter; }

}  // namespace detail

PBO::~PBO() = default;

void PBO::cleanup() {
    if (names_ == nullptr) return;
    if (mapped_ != nullptr) unmap();
    glDeleteBuffers(count_, names_.get());
    names_.reset();
}

bool PBO::create(int format, int type, int width, int height, int stride, int count) {
    if (count <= 0) return false;
    std::int64_t const size = static_cast<std::int64_t>(stride) * height;
    if (stride <= 0 || height <= 0 || width <= 0 || size > INT32_MAX) return false;
    format_ = format;
    type_ = type;
    width_ = width;
    height_ = height;
    if (names_ != nullptr && size == size_ && count == count_) return true;
    cleanup();
    detail::GLErrorScope const errors;
    size_ = static_cast<int>(size);
    count_ = count;
    index_ = 0;
    counter_ = 0;
    names_ = std::make_unique<unsigned int[]>(static_cast<std::size_t>(count));
    glGenBuffers(count, names_.get());
    for (int i = 0; i < count; ++i) {
        glBindBuffer(target_, names_[static_cast<std::size_t>(i)]);
        glBufferData(target_, size_, nullptr, usage_);
    }
    glBindBuffer(target_, 0);
    if (!errors.ok()) {
        cleanup();
        return false;
    }
    return true;
}

void PBO::getFunctionPointers() {}

void PBO::bindCurrent() const { glBindBuffer(target_, names_[static_cast<std::size_t>(index_)]); }

void PBO::unbind() const { glBindBuffer(target_, 0); }

void* PBO::map(unsigned int access) const {
    mapped_ = glMapBufferRange(target_, 0, size_, access);
    return mapped_;
}

bool PBO::unmap() const {
    if (mapped_ == nullptr) return false;
    mapped_ = nullptr;
    return glUnmapBuffer(target_) == GL_TRUE;
}

void PBO::advance() {
    index_ = (index_ + 1) % count_;
    counter_ = counter_ + 1 == ringCounterCap ? count_ : counter_ + 1;
}

PackPBO::PackPBO(int format, int type, int width, int height, int stride, int count)
    : PBO(GL_PIXEL_PACK_BUFFER, GL_STREAM_READ) {
    (void)create(format, type, width, height, stride, count);
}

PackPBO::~PackPBO() { cleanup(); }

void PackPBO::lock() {
    if (names_ == nullptr) return;
    bindCurrent();
    if (isFilling()) glReadPixels(0, 0, width_, height_, format_, type_, nullptr);
}

void* PackPBO::getData() const {
    if (names_ == nullptr || isFilling()) return nullptr;
    return map(GL_MAP_READ_BIT);
}

void PackPBO::unlock() {
    if (names_ == nullptr) return;
    if (!isFilling()) {
        unmap();
        glReadPixels(0, 0, width_, height_, format_, type_, nullptr);
    }
    advance();
    unbind();
}

UnpackPBO::UnpackPBO(int format, int type, int width, int height, int stride, int count)
    : PBO(GL_PIXEL_UNPACK_BUFFER, GL_STREAM_DRAW) {
    (void)create(format, type, width, height, stride, count);
}

UnpackPBO::~UnpackPBO() { cleanup(); }

void UnpackPBO::lock() {
    if (names_ == nullptr) return;
    bindCurrent();
}

void* UnpackPBO::getData() const {
    if (names_ == nullptr) return nullptr;
    return map(GL_MAP_WRITE_BIT);
}

void UnpackPBO::unlock() {
    if (names_ == nullptr) return;
    // Only a buffer the caller wrote in this transfer reaches the texture.
    if (unmap()) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, format_, type_, nullptr);
    advance();
    unbind();
}

}  // namespace quarn::filterChain
