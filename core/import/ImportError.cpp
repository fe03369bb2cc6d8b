/*
 * Gives the import layer's error values their texts and their comparison rules with the standard
 * error types. Both make functions pair a value with the one category object.
 */
#include "core/import/ImportError.h"

#include <string>

#include <fmt/format.h>

#include "core/import/Import.h"

namespace quarn::import {

namespace {

// File-local: its one object is reached through import_error_category().
class import_error_category_ final : public std::error_category {
public:
    char const* name() const noexcept override { return "import"; }

    // Comparing a code with a condition asks this overload or the condition's category. A
    // cancelled code therefore equals operation_canceled here, and equals errc::cancelled through
    // the inherited other overload.
    bool equivalent(int code, std::error_condition const& condition) const noexcept override {
        if (code == static_cast<int>(errc::cancelled)) {
            return condition == std::errc::operation_canceled;
        }
        return condition.category() == *this && condition.value() == code;
    }

    std::string message(int code) const override {
        if (code == static_cast<int>(errc::cancelled)) {
            return "Operation cancelled";
        }
        if (code == static_cast<int>(errc::listing_too_large)) {
            return fmt::format("Recursive listing stopped: more than {} folders or {} entries", maximumListedFolders,
                               maximumListedEntries);
        }
        return "Unknown import error";
    }
};

}  // namespace

std::error_category const& import_error_category() noexcept {
    // Categories compare by address, so every code and condition must refer to this single object.
    static import_error_category_ const category;
    return category;
}

std::error_code make_error_code(errc value) noexcept {
    return {static_cast<int>(value), import_error_category()};
}

std::error_condition make_error_condition(errc value) noexcept {
    return {static_cast<int>(value), import_error_category()};
}

}  // namespace quarn::import
