#pragma once

// The alarm settings of a thermal image's frame; no operation yet.

namespace quarn::formats {
class Frame;
}

namespace quarn::image::alarms {

class Alarms {
public:
    explicit Alarms(formats::Frame& frame) noexcept : frame_(frame) {}

private:
    [[maybe_unused]] formats::Frame& frame_;
};

}  // namespace quarn::image::alarms
