#pragma once

#include "core/filterchain/Buffer.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class CPUBufferView;

// A writable, non-owning window on host pixels (a whole buffer or a rectangle of it). It
// never changes shape; whoever made it keeps the memory alive and unchanged in shape while
// the window is used. The span's constness does not reach the pixels.
class CPUBufferSpan : public Buffer {
public:
    // An empty span; time stamp now.
    CPUBufferSpan();
    CPUBufferSpan(std::uint8_t* memory, int stride, int width, int height, PixelType pixelType);
    ~CPUBufferSpan() override;

    using Buffer::download;
    using Buffer::upload;

    // Refuses: false, nothing changes.
    bool create(int width, int height, PixelType pixelType, EnumFlags<Flag> flags) override;
    // Width, height and pixel type must equal the span's (else false with an error line);
    // the rows are copied synchronously.
    bool upload(std::uint8_t const* data, int stride, int width, int height, PixelType pixelType,
                quarn::optional<AsyncParameters> async = {}) override;
    // Refuses: false, nothing changes.
    bool upload(std::uint8_t const* data, int stride, int x, int y, int w, int h, int width, int height,
                PixelType pixelType, quarn::optional<AsyncParameters> async = {}) override;
    // Synchronous; at most height rows of at most min(stride, destination stride) bytes.
    bool download(std::uint8_t* data, int stride, int width, int height,
                  quarn::optional<AsyncParameters> async = {}) const override;

    std::uint8_t const* getData(bool finish = false) const override;
    std::uint8_t* getData(bool finish = false) override;
    std::uint8_t const* getData(int x, int y, bool finish = false) const override;
    std::uint8_t* getData(int x, int y, bool finish = false) override;
    std::uint8_t* getDataMutable(bool finish = false) const;
    std::uint8_t* getDataMutable(int x, int y, bool finish = false) const;

    // release, lock, unlock and assign do nothing.
    void release() override;
    void lock(BufferAccessType access) override;
    void unlock() override;
    // Sets the window's pixel bytes to zero.
    void zero() override;
    // A new CPUBuffer with a deep copy of the pixels.
    std::unique_ptr<Buffer> clone() const override;
    void assign(Buffer const& other) override;
    bool isSameType(Buffer const& other) const override;

    // std::out_of_range "Subview must be smaller than its parent" when it does not fit.
    CPUBufferSpan subarea(int x, int y, int w, int h) const;
    operator CPUBufferView() const;

private:
    std::uint8_t* data = nullptr;
};

}  // namespace quarn::filterChain
