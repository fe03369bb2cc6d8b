#pragma once

// The format in which a camera stores snapshots, read and written as the store service's text
// resource: "JPEG", "JPEG_visual", "JPEG_fusion+PNG", "IR+visual_combo". A text the table does
// not know reads as FileFormat::unknown; writing unknown or a value outside the table fails at
// once with std::errc::invalid_argument. Not subscribable.

#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/live/remote/Storage.h"
#include "core/live/restree/ResTreeProperty.h"
#include "quarn/tools/optional"

namespace quarn::live::remote {

class ResTreePropertyFileFormat : public Property<FileFormat> {
public:
    using TextProperty = ResTreeTextProperty<Ascii, Subscriptions::subscribable, Access::readWrite>;

    ResTreePropertyFileFormat(ResTreeRemoteControlBase& base, std::string path);

    // The known formats with their texts, in table order.
    static std::vector<std::pair<FileFormat, std::string>> getFormatMap();
    // The format of exactly this text (case and blanks matter), or nothing.
    static quarn::optional<FileFormat> toFileFormat(std::string const& text);
    // The text of a known format, or nothing (also for unknown).
    static quarn::optional<std::string> toString(FileFormat format);

    bool isAvailable() const override { return true; }

    using Property<FileFormat>::get;
    void get(std::function<void(FileFormat)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;

    using Property<FileFormat>::set;
    void set(FileFormat const& format, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;

    std::error_code subscribe(std::function<void(FileFormat)> const& onValue) const override;
    void unsubscribe() const override {}

    // The raw text property, for readers that need the camera's own text.
    TextProperty& text() { return text_; }
    TextProperty const& text() const { return text_; }

private:
    TextProperty text_;
};

}  // namespace quarn::live::remote
