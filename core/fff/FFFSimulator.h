#pragma once
// Synthetic FFF frames for the emulated camera: a little-endian image of basic data, a 16-bit
// infrared picture (a vertical ramp with a brighter band that slides down one row per frame)
// and a visual picture of rainbow rows that scroll left by one pixel every fifth frame.
//
// One thread uses a simulator: create before the stream starts, then updateNextFrame and
// getFFFData per frame. A producer that passes frames on without copying them takes each one
// with exchangeFrame instead of getFFFData.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/tools/Span.h"

namespace quarn::fff {

class FFFSimulator {
public:
    FFFSimulator();
    ~FFFSimulator();
    FFFSimulator(FFFSimulator const&) = delete;
    FFFSimulator& operator=(FFFSimulator const&) = delete;

    // Builds the first frame of width x height pixels (its infrared pixels still zero) and
    // returns true. A dimension below 1 throws std::logic_error "width and height must be above
    // 0"; one above 65535 throws std::invalid_argument as setGeometricSize does, before anything
    // changes. The visual scroll position is kept across calls.
    bool create(int width, int height);
    // Advances the frame by one step: time stamp, ramp, band, visual scroll. Does nothing
    // before create.
    void updateNextFrame();
    // The current frame, valid until the next create, updateNextFrame or exchangeFrame; empty
    // after exchangeFrame until the next updateNextFrame.
    span<std::uint8_t const> getFFFData() const;
    // Hands the current frame over without copying it: buffer receives the frame's bytes, and
    // the simulator keeps buffer's storage (whatever it holds, of any size) for the next
    // frame, which updateNextFrame then writes whole. The frames that follow are byte for byte
    // those of a simulator that was never asked for its frame, time stamps aside.
    void exchangeFrame(std::vector<std::uint8_t>& buffer);

    // width pixels of Y, Cb, Cr running red, green, blue and back to red.
    static std::vector<std::uint8_t> createRainbowLine(int width);

private:
    void stampTime();
    void writeVisualRows(int shift);
    void restoreFixedParts();

    std::vector<std::uint16_t> image;  // the ramp
    std::vector<std::uint8_t> frame;
    // What every frame of this geometry carries besides its time stamp and pixels, kept to
    // rebuild a frame in exchanged storage: the bytes up to the infrared pixels (header, index,
    // basic data, infrared geometry) and the visual geometry.
    std::vector<std::uint8_t> fixedHead_;
    std::vector<std::uint8_t> fixedVisualHead_;
    std::vector<std::uint8_t> rainbow_;     // createRainbowLine(width_)
    std::vector<std::uint8_t> visualLine_;  // the rainbow rotated to the scroll position
    std::size_t frameSize_ = 0;  // 0 before create
    bool wholeFrameDue_ = false;  // frame is exchanged storage, to be written whole
    int visualRowsShift_ = 0;     // the scroll position of the visual rows in frame
    std::vector<std::uint16_t> band;
    std::size_t basicOffset_ = 0;
    std::size_t irPixelOffset_ = 0;
    std::size_t visualPixelOffset_ = 0;
    bool withVisual = true;
    int bandPosition = 0;
    int width_ = 0;
    int height_ = 0;
    float visualShift = 0.0f;
    std::chrono::minutes timezoneOffset_;
};

}  // namespace quarn::fff
