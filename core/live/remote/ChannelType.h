#pragma once

// The image channel that a camera shows, and its text form: "IR", "VISUAL" and "FUSION".
// Network cameras carry the channel as this text.

#include <cstdint>
#include <string>

#include "quarn/tools/optional"

namespace quarn::live::remote {

enum class ChannelType : std::int32_t {
    ir = 0,
    visual = 1,
    fusion = 2,
};

// The channel of an exact text (case matters, no spaces are trimmed); nothing for any other text.
quarn::optional<ChannelType> parseChannelType(std::string const& text) noexcept;

// The channel of an exact text; std::system_error with the remote code unexpectedPropertyState
// for any other text.
ChannelType toChannelType(std::string const& text);

// The text of a channel; std::system_error with the remote code unexpectedPropertyState for a
// value that is none of the three channels.
std::string fromChannelType(ChannelType channel);

}  // namespace quarn::live::remote
