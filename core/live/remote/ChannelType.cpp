/*
 * Converts channels to texts and back through one table, so both directions stay in step.
 * parseChannelType reports a miss as an empty optional, which toChannelType turns into an
 * exception; fromChannelType searches the same rows by value.
 */
#include "core/live/remote/ChannelType.h"

#include <array>
#include <system_error>
#include <utility>

#include "core/live/Errors.h"

namespace quarn::live::remote {
namespace {

// The size must match the rows: 4 with three rows would leave a null text for parseChannelType to
// compare.
constexpr std::array<std::pair<ChannelType, char const*>, 3> kChannelTypeTexts{{
    {ChannelType::ir, "IR"},
    {ChannelType::visual, "VISUAL"},
    {ChannelType::fusion, "FUSION"},
}};

}  // namespace

quarn::optional<ChannelType> parseChannelType(std::string const& text) noexcept {
    for (auto const& [channel, channelText] : kChannelTypeTexts) {
        if (text == channelText) return channel;
    }
    return {};
}

ChannelType toChannelType(std::string const& text) {
    auto const channel = parseChannelType(text);
    if (!channel.has_value()) {
        throw std::system_error(make_error_code(errc::unexpectedPropertyState), "Unknown channel type \"" + text + "\"");
    }
    return channel.value();
}

std::string fromChannelType(ChannelType channel) {
    for (auto const& [known, channelText] : kChannelTypeTexts) {
        if (known == channel) return channelText;
    }
    // Reached by a cast value such as 3.
    throw std::system_error(make_error_code(errc::unexpectedPropertyState),
                            "Unknown channel type " + std::to_string(static_cast<std::int32_t>(channel)));
}

}  // namespace quarn::live::remote
