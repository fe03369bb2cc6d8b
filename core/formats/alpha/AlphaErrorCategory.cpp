/*
 * Carries the older library's unsigned codes through std::error_code, whose value is an int, and
 * back. make_error_code encodes a code; the category's message and equivalent decode it again
 * before they look for a text or a generic condition.
 */
#include "core/formats/alpha/AlphaErrorCategory.h"

#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/ResCInterface.h"

namespace quarn::formats::alpha {

namespace {

constexpr std::uint32_t kNegativeMirror = 2147483647u;

// Both ways between codes and values: negative readings are mirrored.
std::int32_t codeToValue(std::uint32_t code) noexcept {
    // Code 2147483653 reads as negative, so it becomes 2147483647 - 2147483653 = -6. The
    // subtraction is done unsigned, where wrapping is well defined.
    return static_cast<std::int32_t>(code) >= 0 ? static_cast<std::int32_t>(code)
                                                : static_cast<std::int32_t>(kNegativeMirror - code);
}

std::uint32_t valueToCode(int value) noexcept {
    auto const raw = static_cast<std::uint32_t>(value);
    // Takes -6 as 4294967290; 2147483647 minus that wraps to 2147483653, the code it came from.
    return value >= 0 ? raw : kNegativeMirror - raw;
}

struct AlphaCodeCondition {
    std::uint32_t code;
    std::errc condition;
};

constexpr AlphaCodeCondition kAlphaEquivalences[] = {
    {ERR_IO, std::errc::io_error},
    {ERR_OUT_OF_MEMORY, std::errc::not_enough_memory},
    {ERR_NO_DISK_SPACE, std::errc::no_space_on_device},
    {ERR_BAD_PARAMETER, std::errc::invalid_argument},
    {ERR_BAD_POINTER, std::errc::bad_address},
    {ERR_OUT_OF_RANGE, std::errc::result_out_of_range},
    {ERR_TIMEOUT, std::errc::timed_out},
    {ERR_PERMISSION, std::errc::permission_denied},
    {ERR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERR_INTERRUPTED, std::errc::interrupted},
    {ERR_RES_NOT_IN_TREE, std::errc::operation_not_supported},
};

class AlphaErrorCategory final : public std::error_category {
public:
    char const* name() const noexcept override { return "VREX internal"; }

    std::string message(int value) const override {
        std::uint32_t const code = valueToCode(value);
        // Answered before the library is asked, so its own text for this code is not used.
        if (code == ERR_RES_NOT_IN_TREE) return "Camera does not support this feature.";
        char const* text = nullptr;
        if (res_interpret_errcode(code, &text) == ERR_OK && text != nullptr) return text;
        return "Unknown remote error.";
    }

    bool equivalent(int value, std::error_condition const& condition) const noexcept override {
        std::uint32_t const code = valueToCode(value);
        for (AlphaCodeCondition const& row : kAlphaEquivalences) {
            // The first row with the code decides; a code without a row matches no condition.
            if (row.code == code) return condition == row.condition;
        }
        return false;
    }
};

}  // namespace

std::error_category const& error_category() {
    // Error codes compare categories by address, so there must be exactly one object.
    static AlphaErrorCategory const error_category_;
    return error_category_;
}

std::error_code make_error_code(std::uint32_t code) {
    if (code == ERR_OK) return {};
    return {codeToValue(code), error_category()};
}

}  // namespace quarn::formats::alpha
