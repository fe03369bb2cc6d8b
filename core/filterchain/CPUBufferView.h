#pragma once

#include "core/filterchain/Buffer.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

// A read-only, non-owning window on host pixels. Whoever made it keeps the memory alive
// and unchanged in shape while the window is used.
class CPUBufferView : public Buffer {
public:
    // An empty view; time stamp now.
    CPUBufferView();
    CPUBufferView(std::uint8_t const* memory, int stride, int width, int height, PixelType pixelType);
    // The matrix's data, first step as stride, columns and rows; the pixel type by
    // getBufferTypeFromOCV (undefined, with its error line, for a type without one).
    explicit CPUBufferView(cv::Mat const& matrix);
    ~CPUBufferView() override;

    using Buffer::download;
    using Buffer::upload;

    // create and both uploads refuse: false, nothing changes.
    bool create(int width, int height, PixelType pixelType, EnumFlags<Flag> flags) override;
    bool upload(std::uint8_t const* data, int stride, int width, int height, PixelType pixelType,
                quarn::optional<AsyncParameters> async = {}) override;
    bool upload(std::uint8_t const* data, int stride, int x, int y, int w, int h, int width, int height,
                PixelType pixelType, quarn::optional<AsyncParameters> async = {}) override;
    // Synchronous; at most height rows of at most min(stride, destination stride) bytes.
    bool download(std::uint8_t* data, int stride, int width, int height,
                  quarn::optional<AsyncParameters> async = {}) const override;

    std::uint8_t const* getData(bool finish = false) const override;
    // The writable forms give null.
    std::uint8_t* getData(bool finish = false) override;
    std::uint8_t const* getData(int x, int y, bool finish = false) const override;
    std::uint8_t* getData(int x, int y, bool finish = false) override;

    // release, lock, unlock, zero and assign do nothing.
    void release() override;
    void lock(BufferAccessType access) override;
    void unlock() override;
    void zero() override;
    // A new CPUBuffer with a deep copy of the pixels.
    std::unique_ptr<Buffer> clone() const override;
    void assign(Buffer const& other) override;
    bool isSameType(Buffer const& other) const override;

    // std::out_of_range "Subview must be smaller than its parent" when it does not fit.
    CPUBufferView subarea(int x, int y, int w, int h) const;

private:
    std::uint8_t const* data = nullptr;
};

}  // namespace quarn::filterChain
