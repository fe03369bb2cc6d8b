#include "core/live/AddressLookupErrorCategory.h"

#include <netdb.h>

#include <fmt/format.h>

#include "core/import/detail/Log.h"

namespace quarn::live::utility::network {

namespace {

struct ResolverCondition {
    int resolverValue;
    errc condition;
};

// Keyed by the constants, whose numbers differ between platforms.
constexpr ResolverCondition resolverConditions[] = {
    {EAI_NONAME, errc::cannotResolve},
    {EAI_ADDRFAMILY, errc::addressFamilyNotSupported},
    {EAI_FAMILY, errc::addressFamilyNotSupported},
    {EAI_AGAIN, errc::temporaryFailure},
    {EAI_MEMORY, errc::outOfMemory},
    {EAI_FAIL, errc::nonRecoverableFailure},
    {EAI_BADFLAGS, errc::invalidHints},
    {EAI_SERVICE, errc::invalidHints},
    {EAI_SOCKTYPE, errc::invalidHints},
};

ResolverCondition const* findResolverCondition(int resolverValue) {
    for (auto const& entry : resolverConditions) {
        if (entry.resolverValue == resolverValue) {
            return &entry;
        }
    }
    return nullptr;
}

char const* conditionText(int value) {
    switch (static_cast<errc>(value)) {
        case errc::addressFamilyNotSupported: return "failed to select IPv4 and/or IPv6 or selection is not supported";
        case errc::temporaryFailure: return "A temporary failure in name resolution occurred.";
        case errc::invalidHints: return "An invalid value was provided for the Hints structure";
        case errc::outOfMemory: return "A memory allocation failure occurred.";
        case errc::cannotResolve: return "unable to resolve address";
        case errc::nonRecoverableFailure: return "Non-recoverable failure in name resolution";
    }
    return nullptr;
}

}  // namespace

char const* address_lookup_error_category_::name() const noexcept { return "address lookup"; }

bool address_lookup_error_category_::equivalent(int code, std::error_condition const& condition) const noexcept {
    if (auto const* entry = findResolverCondition(code)) {
        return condition == make_error_condition(entry->condition);
    }
    try {
        quarn::import::detail::logError(quarn::import::detail::signedText(
            "virtual bool quarn::live::utility::network::address_lookup_error_category_::equivalent(int, const "
            "std::error_condition &) const",
            fmt::format("equivalent unable to find result for code:{} and condition code:{}, condition message:{}",
                        code, condition.value(), condition.message())));
    } catch (...) {
        // A comparison never fails for want of a log line.
    }
    return false;
}

// A value is read as a condition first, then as the resolver code of this platform; only a value
// that is neither gets the unknown text. Resolver codes are the platform's own numbers, so -1,
// which names no resolver code on some platforms, is EAI_BADFLAGS here and reports its text.
std::string address_lookup_error_category_::message(int value) const {
    if (char const* text = conditionText(value)) {
        return text;
    }
    if (auto const* entry = findResolverCondition(value)) {
        return conditionText(static_cast<int>(entry->condition));
    }
    return "unknown adress resolution error";
}

std::error_category const& address_lookup_error_category() {
    static address_lookup_error_category_ const category;
    return category;
}

std::error_condition make_error_condition(errc value) {
    return {static_cast<int>(value), address_lookup_error_category()};
}

std::error_code make_address_lookup_error_code(int resolverValue) {
    return {resolverValue, address_lookup_error_category()};
}

}  // namespace quarn::live::utility::network
