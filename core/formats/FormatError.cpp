/*
 * Turns errc values into std::error_code objects. make_error_code pairs the number with the one
 * category object, which the standard library then asks for texts and for matches with generic
 * conditions.
 */
#include "core/formats/FormatError.h"

#include <string>

namespace quarn::formats {

namespace {

class FormatErrorCategory final : public std::error_category {
public:
    char const* name() const noexcept override { return "VREX format"; }

    std::string message(int value) const override {
        // The cast is defined for every int because errc has a fixed underlying type; 0 or 9
        // matches no case and reaches the fallback text.
        switch (static_cast<errc>(value)) {
            case errc::noFrames: return "The file does not have any frames";
            case errc::invalidFileFormat: return "Invalid file format";
            case errc::invalidPixelFormat: return "Invalid pixel format";
            case errc::invalidPixelData: return "Invalid pixel data";
        }
        return "unknown format error";
    }

    bool equivalent(int value, std::error_condition const& condition) const noexcept override {
        bool const unsupported = value == static_cast<int>(errc::invalidFileFormat) ||
                                 value == static_cast<int>(errc::invalidPixelFormat);
        return unsupported && condition == std::errc::not_supported;
    }
};

}  // namespace

std::error_category const& error_category() {
    // Categories compare by address, so all codes must share this one static object.
    static FormatErrorCategory const category;
    return category;
}

std::error_code make_error_code(errc value) { return {static_cast<int>(value), error_category()}; }

}  // namespace quarn::formats
