/*
 * Translates between the camera's snapshot format texts and FileFormat values through one table,
 * and leaves the transfer to the text property text_. A read converts the text when it arrives; a
 * write looks up the text first and goes on to text_ only if there is one. Both lookups scan the
 * same table, so an entry added there serves reading and writing alike.
 */
#include "core/live/restree/ResTreePropertyFileFormat.h"

namespace quarn::live::remote {

ResTreePropertyFileFormat::ResTreePropertyFileFormat(ResTreeRemoteControlBase& base, std::string path)
    : text_(base, std::move(path)) {}

std::vector<std::pair<FileFormat, std::string>> ResTreePropertyFileFormat::getFormatMap() {
    return {
        {FileFormat::jpeg, "JPEG"},
        {FileFormat::jpegVisual, "JPEG_visual"},
        {FileFormat::jpegFusionPng, "JPEG_fusion+PNG"},
        {FileFormat::irVisualCombo, "IR+visual_combo"},
    };
}

quarn::optional<FileFormat> ResTreePropertyFileFormat::toFileFormat(std::string const& text) {
    for (auto const& [format, name] : getFormatMap()) {
        if (name == text) return format;
    }
    return {};
}

quarn::optional<std::string> ResTreePropertyFileFormat::toString(FileFormat format) {
    for (auto const& [known, name] : getFormatMap()) {
        if (known == format) return name;
    }
    return {};
}

void ResTreePropertyFileFormat::get(std::function<void(FileFormat)> const& onValue,
                                    std::function<void(std::error_code)> const& onError) const {
    // The lambda copies both callbacks because the answer can arrive after get has returned, when
    // references to the caller's arguments may no longer be valid.
    text_.get(
        [onValue, onError](std::string const& text) {
            live::detail::AnswerGuard guard(onError);
            // A text outside the table still counts as an answer: "jpeg" matches no entry, as case
            // counts, so onValue gets FileFormat::unknown and onError is not used.
            guard.run([&] { guard.answer(onValue, toFileFormat(text).value_or(FileFormat::unknown)); });
        },
        onError);
}

void ResTreePropertyFileFormat::set(FileFormat const& format, std::function<void()> const& onSuccess,
                                    std::function<void(std::error_code)> const& onError) {
    quarn::optional<std::string> text = toString(format);
    if (!text.has_value()) {
        // Calling an empty std::function would throw std::bad_function_call, so without an onError
        // the refused write ends silently.
        if (onError) onError(std::make_error_code(std::errc::invalid_argument));
        return;
    }
    text_.set(text.value(), onSuccess, onError);
}

std::error_code ResTreePropertyFileFormat::subscribe(std::function<void(FileFormat)> const&) const {
    return make_error_code(errc::propertyNotSubscribable);
}

}  // namespace quarn::live::remote
