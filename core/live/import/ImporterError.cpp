/*
 * Gives importer error values their text and their meaning as standard codes and conditions, all
 * tied to one category object.
 */
#include "core/live/import/ImporterError.h"

namespace quarn::live::import {

char const* importer_error_category_::name() const noexcept { return "importer"; }

bool importer_error_category_::equivalent(int code, std::error_condition const& condition) const noexcept {
    switch (static_cast<errc>(code)) {
        // These cases return early, so the same errc passed as a condition yields false here;
        // comparing the two still succeeds through the base category's other equivalent overload,
        // which matches category and value.
        case errc::invalidImageType: return condition == std::errc::invalid_argument;
        case errc::internalError: return condition == std::errc::protocol_error;
    }
    return condition.category() == *this && condition.value() == code;
}

std::string importer_error_category_::message(int value) const {
    switch (static_cast<errc>(value)) {
        case errc::invalidImageType: return "Invalid or unsupported image type";
        case errc::internalError: return "Internal error";
    }
    return "Unknown importer error";
}

std::error_category const& importer_error_category() {
    // Categories compare by address, so codes and conditions must share this one object.
    static importer_error_category_ const category;
    return category;
}

std::error_code make_error_code(errc value) { return {static_cast<int>(value), importer_error_category()}; }

std::error_condition make_error_condition(errc value) {
    return {static_cast<int>(value), importer_error_category()};
}

}  // namespace quarn::live::import
