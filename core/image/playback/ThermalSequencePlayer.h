#pragma once

// Navigation among the frames of a file that holds a sequence of images. The selection and the
// frame rate live in the format; every load makes the selected frame the format's current
// frame, with a new frame id.

#include <cstdint>

namespace quarn::formats {
class Format;
}

namespace quarn::image::playback {

class ThermalSequencePlayer {
public:
    explicit ThermalSequencePlayer(formats::Format& format) noexcept : format_(&format) {}

    std::uint64_t count() const;
    std::uint64_t getSelectedIndex() const;
    // std::out_of_range "setSelectedIndex: value outside of sequence" at or beyond count().
    void setSelectedIndex(std::uint64_t index);
    void first();
    void last();
    // False, changing nothing, at the first / last frame.
    bool previous();
    bool next();
    double getFrameRate() const;
    void setFrameRate(double rate);

private:
    formats::Format* format_;
};

}  // namespace quarn::image::playback
