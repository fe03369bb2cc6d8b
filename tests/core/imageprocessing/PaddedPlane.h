#pragma once

// A strided plane for tests: rows of pixels followed by padding, with guard bytes before
// the first and after the last row, all of them filled with a canary byte, so a test can
// see whether a routine wrote outside the pixels.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace quarn::imageProcessing::testing {

class PaddedPlane {
public:
    static constexpr std::size_t kGuard = 64;

    // elementBytes per channel value; padElements extra values after each row (0: packed).
    // Give sources and destinations different canaries, so that bytes copied from a
    // source's padding show up in a destination's.
    PaddedPlane(int width, int height, int channels, std::size_t elementBytes, int padElements = 3,
                unsigned char canary = 0xA5)
        : canary_(canary),
          width_(width),
          height_(height),
          rowBytes_(static_cast<std::size_t>(width) * channels * elementBytes),
          stride_(rowBytes_ + static_cast<std::size_t>(padElements) * elementBytes),
          elementBytes_(elementBytes),
          bytes_(2 * kGuard + stride_ * static_cast<std::size_t>(height > 0 ? height : 0) + 16, canary) {}

    void* data() { return bytes_.data() + kGuard; }
    const void* data() const { return bytes_.data() + kGuard; }
    template <typename T>
    T* as() {
        return static_cast<T*>(data());
    }
    int stride() const { return static_cast<int>(stride_); }
    std::size_t rowBytes() const { return rowBytes_; }
    unsigned char* row(int y) { return bytes_.data() + kGuard + stride_ * static_cast<std::size_t>(y); }
    const unsigned char* row(int y) const { return bytes_.data() + kGuard + stride_ * static_cast<std::size_t>(y); }

    // Fills the pixels with seeded values: bytes for 1-byte elements, 0..65535 for 2-byte
    // elements, floats in -1000..70000 for 4-byte elements.
    void fillRandom(unsigned seed) {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<float> real(-1000.0f, 70000.0f);
        for (int y = 0; y < height_; ++y) {
            unsigned char* r = row(y);
            for (std::size_t i = 0; i < rowBytes_; i += elementBytes_) {
                if (elementBytes_ == 4) {
                    const float v = real(generator);
                    std::memcpy(r + i, &v, 4);
                } else if (elementBytes_ == 2) {
                    const auto v = static_cast<std::uint16_t>(generator());
                    std::memcpy(r + i, &v, 2);
                } else {
                    r[i] = static_cast<unsigned char>(generator());
                }
            }
        }
    }

    // True when every byte outside the pixels still holds the canary.
    bool paddingIntact() const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            if (!insidePixels(i) && bytes_[i] != canary_) {
                return false;
            }
        }
        return true;
    }

    // True when no byte at all was written.
    bool untouched() const {
        for (unsigned char b : bytes_) {
            if (b != canary_) {
                return false;
            }
        }
        return true;
    }

    // The pixel bytes, row after row, without padding.
    std::vector<unsigned char> pixels() const {
        std::vector<unsigned char> out;
        for (int y = 0; y < height_; ++y) {
            out.insert(out.end(), row(y), row(y) + rowBytes_);
        }
        return out;
    }

private:
    bool insidePixels(std::size_t index) const {
        if (index < kGuard || height_ <= 0 || rowBytes_ == 0) {
            return false;
        }
        const std::size_t offset = index - kGuard;
        const std::size_t y = offset / stride_;
        return y < static_cast<std::size_t>(height_) && offset % stride_ < rowBytes_;
    }

    unsigned char canary_;
    int width_;
    int height_;
    std::size_t rowBytes_;
    std::size_t stride_;
    std::size_t elementBytes_;
    std::vector<unsigned char> bytes_;
};

}  // namespace quarn::imageProcessing::testing
