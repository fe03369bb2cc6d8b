#pragma once

// The "address lookup" category: the failures of the system resolver (getaddrinfo) that the
// live side's address lookup reports. Its codes carry the resolver's own return value (an
// EAI_ constant) unchanged; its conditions are the six kinds of failure below, so a caller
// asks `code == errc::cannotResolve` instead of testing resolver numbers.

#include <string>
#include <system_error>
#include <type_traits>

namespace quarn::live::utility::network {

enum class errc : int {
    addressFamilyNotSupported = 0,  // EAI_ADDRFAMILY, EAI_FAMILY
    temporaryFailure = 1,           // EAI_AGAIN
    invalidHints = 2,               // EAI_BADFLAGS, EAI_SERVICE, EAI_SOCKTYPE
    outOfMemory = 3,                // EAI_MEMORY
    cannotResolve = 4,              // EAI_NONAME
    nonRecoverableFailure = 5,      // EAI_FAIL
};

class address_lookup_error_category_ : public std::error_category {
public:
    char const* name() const noexcept override;
    // Whether the resolver code belongs to the condition. A code outside the table (on Linux
    // EAI_NODATA, EAI_SYSTEM, EAI_OVERFLOW) belongs to none, and each such comparison writes
    // one error line.
    bool equivalent(int code, std::error_condition const& condition) const noexcept override;
    // The condition's text for a condition value, the text of its condition for a resolver
    // code of the table, "unknown adress resolution error" for anything else.
    std::string message(int value) const override;
};

std::error_category const& address_lookup_error_category();
std::error_condition make_error_condition(errc value);
// A code of the category carrying a resolver return value.
std::error_code make_address_lookup_error_code(int resolverValue);

}  // namespace quarn::live::utility::network

template <>
struct std::is_error_condition_enum<quarn::live::utility::network::errc> : std::true_type {};
