/*
 * Pins down the error categories of the live code: their names, their message texts and which
 * conditions their codes match. Comparing a std::error_code with a condition asks both categories
 * through equivalent, so the tests compare with == instead of calling the categories directly.
 * Most checks run over tables that include values outside the known range as well as the known
 * ones. The address lookup test also captures the log, since comparing an unknown resolver code
 * leaves a line there. The last test covers the step from a captured exception to an error code.
 */
#include "core/live/Errors.h"

#include <dns_sd.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/live/AddressLookupErrorCategory.h"
#include "tests/core/import/support/CapturedLog.h"

namespace quarn::live {
namespace {

TEST(LiveErrorCategories, HaveTheirNamesAndMessages) {
    EXPECT_STREQ(camera_error_category().name(), "camera");
    EXPECT_STREQ(remote::remote_error_category().name(), "remote");
    EXPECT_STREQ(discovery::bonjour_error_category().name(), "bonjour");
    EXPECT_STREQ(utility::network::address_lookup_error_category().name(), "address lookup");

    struct Case {
        // Held by reference because std::error_category cannot be copied and its identity is its
        // address.
        std::error_category const& category;
        int value;
        std::string message;
    };
    auto const& camera = camera_error_category();
    auto const& remoteCategory = remote::remote_error_category();
    auto const& lookup = utility::network::address_lookup_error_category();
    // Messages are compared in full, so any change of wording has to be made here too. The values
    // 0, 12 and -1 lie just outside the camera range and get the fallback text, as 0 and 8 do for
    // remote. The lookup category serves two sets of numbers at once: small values from 0 up are
    // its conditions, while the EAI codes are negative in glibc and so cannot collide with them.
    Case const cases[] = {
        {camera, 1, "Connection timed out"},
        {camera, 3, "Provided identity was invalid"},
        {camera, 4, "Internal camera error"},
        {camera, 7, "Unsupported camera type"},
        {camera, 8,
         "The specified palette cannot be set for the particular camera. Make sure to use "
         "RemoteControl::Palette::availablePalettes property to get palettes supported by this camera."},
        {camera, 10, "Once added remote measurement line cannot change it's orientation."},
        {camera, 11, "Remote measurement of this type is not supported."},
        {camera, 0, "Unknown connection error"},
        {camera, 12, "Unknown connection error"},
        {camera, -1, "Unknown connection error"},
        {remoteCategory, 1, "Specified Property is not supported by the Camera"},
        {remoteCategory, 5, "Remote does not have a storage device"},
        {remoteCategory, 7, "Property is not eligible for changing while dual stream is active"},
        {remoteCategory, 0, "Remote error"},
        {remoteCategory, 8, "Remote error"},
        // Conditions by their own value, resolver codes by the text of their condition.
        {lookup, 0, "failed to select IPv4 and/or IPv6 or selection is not supported"},
        {lookup, 1, "A temporary failure in name resolution occurred."},
        {lookup, 4, "unable to resolve address"},
        {lookup, 5, "Non-recoverable failure in name resolution"},
        {lookup, EAI_NONAME, "unable to resolve address"},
        {lookup, EAI_ADDRFAMILY, "failed to select IPv4 and/or IPv6 or selection is not supported"},
        {lookup, EAI_AGAIN, "A temporary failure in name resolution occurred."},
        {lookup, EAI_SOCKTYPE, "An invalid value was provided for the Hints structure"},
        {lookup, EAI_BADFLAGS, "An invalid value was provided for the Hints structure"},
        {lookup, EAI_MEMORY, "A memory allocation failure occurred."},
        {lookup, 6, "unknown adress resolution error"},
        {lookup, EAI_SYSTEM, "unknown adress resolution error"},
        {lookup, EAI_NODATA, "unknown adress resolution error"},
    };
    for (auto const& c : cases) {
        // Names the category and value in a failure message, since all rows share one assertion.
        SCOPED_TRACE(std::string(c.category.name()) + " " + std::to_string(c.value));
        EXPECT_EQ(c.category.message(c.value), c.message);
    }
}

// Each code is compared with all six generic conditions, not just its own, so a code that matches
// one condition too many fails as well.
TEST(CameraErrors, AreEquivalentToOneGenericConditionEachAndToTheirOwnCondition) {
    std::errc const generic[] = {
        std::errc::timed_out,         std::errc::permission_denied,       std::errc::not_connected,
        std::errc::already_connected, std::errc::operation_not_supported, std::errc::invalid_argument};
    struct Case {
        errc code;
        // Needed because std::errc has no enumerator for "none": the {} in rows without an
        // equivalent is merely a placeholder, and this flag keeps it from counting.
        bool hasGeneric;
        std::errc equivalent;
    };
    Case const cases[] = {
        {errc::connectionTimedOut, true, std::errc::timed_out},
        {errc::invalidLoginCredentials, true, std::errc::permission_denied},
        {errc::invalidIdentity, false, {}},
        {errc::internalError, false, {}},
        {errc::notConnected, true, std::errc::not_connected},
        {errc::alreadyStreaming, true, std::errc::already_connected},
        {errc::unsupportedCameraType, true, std::errc::operation_not_supported},
        {errc::unsupportedMeasurement, false, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // The implicit conversion compiles only while errc is registered as an error code enum, so
        // this line guards that registration too.
        std::error_code const code = c.code;
        EXPECT_EQ(code.category(), camera_error_category());
        for (std::errc const condition : generic) {
            // For notConnected the right side is true for not_connected alone and false for the
            // other five. For invalidIdentity the flag is false, so all six comparisons must fail.
            EXPECT_EQ(code == condition, c.hasGeneric && condition == c.equivalent) << static_cast<int>(condition);
        }
        EXPECT_TRUE(code == make_error_condition(c.code));
        // unsupportedPalette is left out of the cases on purpose: a row for it would equal its own
        // condition and fail here.
        EXPECT_FALSE(code == make_error_condition(errc::unsupportedPalette));
    }
}

// Both directions are checked: the one code that has a generic partner matches it, while other
// codes do not match that partner, nor does that code match a foreign condition.
TEST(RemoteAndBonjourErrors, AreEquivalentOnlyToTheirOneGenericCondition) {
    EXPECT_TRUE(remote::make_error_code(remote::errc::noStorageDevice) == std::errc::no_such_device);
    // noStorageDevice is the code with a generic partner. These two stand for codes without one,
    // so even plausible neighbours such as not_supported must not match.
    for (auto const code : {remote::errc::propertyNotSupported, remote::errc::alreadySubscribed}) {
        for (auto const condition : {std::errc::no_such_device, std::errc::not_supported,
                                     std::errc::operation_not_supported, std::errc::invalid_argument}) {
            EXPECT_FALSE(remote::make_error_code(code) == condition);
        }
    }
    EXPECT_TRUE(discovery::make_bonjour_error_code(kDNSServiceErr_NoMemory) == std::errc::not_enough_memory);
    EXPECT_FALSE(discovery::make_bonjour_error_code(kDNSServiceErr_Unknown) == std::errc::not_enough_memory);
    EXPECT_FALSE(discovery::make_bonjour_error_code(kDNSServiceErr_NoMemory) == std::errc::no_such_device);
}

// The names of the DNS-SD constants, spelt by the DNS-SD header itself.
#define CALVORA_TEST_DNSSD_NAME(constant) \
    BonjourName { constant, #constant }

// Walks a range of values and expects a name for the listed ones and an empty message for the
// rest. The struct is local, so the macro above works only inside this function.
TEST(BonjourErrors, NameEveryValueOfTheInterface) {
    struct BonjourName {
        int value;
        std::string name;
    };
    // Entries made by the macro take both number and text from the header, so they cannot drift
    // apart. The later ones carry literal numbers, because the header may lack those constants.
    std::vector<BonjourName> const named = {
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NoError),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_Unknown),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NoSuchName),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NoMemory),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_BadParam),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_BadReference),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_BadState),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_BadFlags),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_Unsupported),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NotInitialized),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_AlreadyRegistered),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NameConflict),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_Invalid),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_Firewall),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_Incompatible),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_BadInterfaceIndex),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_Refused),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NoSuchRecord),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NoAuth),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NoSuchKey),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_NATTraversal),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_DoubleNAT),
        CALVORA_TEST_DNSSD_NAME(kDNSServiceErr_BadTime),
        // Newer values that Avahi's header does not define.
        {-65560, "kDNSServiceErr_BadSig"},
        {-65561, "kDNSServiceErr_BadKey"},
        {-65562, "kDNSServiceErr_Transient"},
        {-65563, "Bonjour service is not running"},
        {-65564, "kDNSServiceErr_NATPortMappingUnsupported"},
        {-65565, "kDNSServiceErr_NATPortMappingDisabled"},
        {-65566, "kDNSServiceErr_NoRouter"},
        {-65567, "kDNSServiceErr_PollingMode"},
        {-65568, "kDNSServiceErr_Timeout"},
        {-65569, "kDNSServiceErr_DefunctConnection"},
    };
    // Guards the table itself: 23 entries from the macro and 10 literal ones. A dropped row would
    // otherwise show up only as an unexpected message further down.
    ASSERT_EQ(named.size(), 33u);
    auto const& category = discovery::bonjour_error_category();
    // Covers two stretches and skips the wide gap between them: -65575 to -65530 around the DNS-SD
    // codes, then a jump to -5 and on up to 5 around zero. The margins on both sides show that
    // neighbouring values have no name.
    for (int value = -65575; value <= 5; value = value == -65530 ? -5 : value + 1) {
        // Stays empty when no entry has this value, which is then the message the category must
        // give.
        std::string expected;
        for (auto const& entry : named) {
            if (entry.value == value) expected = entry.name;
        }
        EXPECT_EQ(category.message(value), expected) << value;
        // The same text must come out through a complete error code, which shows that
        // make_bonjour_error_code keeps the value unchanged and attaches this category.
        EXPECT_EQ(discovery::make_bonjour_error_code(value).message(), expected) << value;
    }
}

#undef CALVORA_TEST_DNSSD_NAME

// Known codes must match exactly one condition and log nothing; unknown ones must match none of
// those tried and log each attempt.
TEST(AddressLookupErrors, MatchResolverCodesToConditionsAndLogUnknownCodes) {
    using utility::network::errc;
    struct Case {
        int resolverValue;
        errc condition;
    };
    // Several resolver codes may share a condition: both family codes lead to
    // addressFamilyNotSupported, and bad flags, service and socket type all lead to invalidHints.
    Case const cases[] = {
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
    errc const conditions[] = {errc::addressFamilyNotSupported,
                               errc::temporaryFailure,
                               errc::invalidHints,
                               errc::outOfMemory,
                               errc::cannotResolve,
                               errc::nonRecoverableFailure};
    quarn::import::testing::CapturedLog log;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.resolverValue);
        auto const code = utility::network::make_address_lookup_error_code(c.resolverValue);
        // The code keeps the raw resolver value; the mapping to a condition happens only when the
        // two are compared.
        EXPECT_EQ(code.value(), c.resolverValue);
        for (errc const condition : conditions) {
            // Exactly one of the six comparisons may be true for each code. EAI_AGAIN, for
            // example, equals temporaryFailure and differs from the other five.
            EXPECT_EQ(code == condition, condition == c.condition);
        }
        // A condition of another category with the same value never matches.
        EXPECT_FALSE(code == std::error_condition(static_cast<int>(c.condition), std::generic_category()));
    }
    // Checked after all rows, so it also shows that a known code failing to match a condition is
    // no reason to log.
    EXPECT_TRUE(log.lines().empty());

    for (int const unknown : {EAI_SYSTEM, EAI_NODATA, EAI_OVERFLOW}) {
        SCOPED_TRACE(unknown);
        // The log keeps growing over the rounds, so each round counts from where the previous one
        // ended.
        auto const before = log.lines().size();
        auto const code = utility::network::make_address_lookup_error_code(unknown);
        EXPECT_FALSE(code == errc::cannotResolve);
        EXPECT_FALSE(code == errc::temporaryFailure);
        auto const lines = log.lines();
        // Two comparisons were made, so two lines are due, one for each. This is an ASSERT because
        // lines[before] is read next.
        ASSERT_EQ(lines.size(), before + 2);
        // The first new line belongs to the comparison with cannotResolve, hence condition code 4
        // and its message. The expected text holds the full signature of equivalent, so renaming
        // the class or changing the method's parameters changes this line.
        EXPECT_NE(lines[before].find(
                      "[error] [virtual bool quarn::live::utility::network::address_lookup_error_category_"
                      "::equivalent(int, const std::error_condition &) const]: equivalent unable to "
                      "find result for code:" +
                      std::to_string(unknown) + " and condition code:4, condition message:unable to resolve address"),
                  std::string::npos)
            << lines[before];
    }
}

TEST(ToErrorCode, TurnsCapturedExceptionsIntoCodes) {
    // Runs the callable and hands back whatever it threw. The std::exception_ptr keeps the
    // exception alive after the catch block, so it can be stored in the table.
    auto capture = [](auto&& throwIt) {
        try {
            throwIt();
        } catch (...) {
            return std::current_exception();
        }
        // Reached only if the callable did not throw. The null pointer would then convert to a
        // success code and fail the row.
        return std::exception_ptr();
    };
    struct Case {
        char const* name;
        std::exception_ptr exception;
        std::error_code expected;
    };
    // The rows pin the precedence between related types. out_of_range and invalid_argument derive
    // from logic_error yet get invalid_argument, while a plain logic_error becomes internalError.
    // system_error likewise derives from runtime_error but keeps the code it carries. A thrown int
    // has no std::exception base and still has to end as internalError.
    Case const cases[] = {
        {"out of range", capture([] { throw std::out_of_range("x"); }),
         std::make_error_code(std::errc::invalid_argument)},
        {"invalid argument", capture([] { throw std::invalid_argument("x"); }),
         std::make_error_code(std::errc::invalid_argument)},
        {"system error", capture([] { throw std::system_error(std::make_error_code(std::errc::timed_out)); }),
         std::make_error_code(std::errc::timed_out)},
        {"camera code", capture([] { throw std::system_error(make_error_code(errc::notConnected)); }),
         make_error_code(errc::notConnected)},
        {"logic error", capture([] { throw std::logic_error("x"); }), make_error_code(errc::internalError)},
        {"runtime error", capture([] { throw std::runtime_error("x"); }), make_error_code(errc::internalError)},
        {"integer", capture([] { throw 42; }), make_error_code(errc::internalError)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality of two error codes compares value and category, so a matching number from
        // another category would fail.
        EXPECT_EQ(toErrorCode(c.exception), c.expected);
    }
    // A null pointer means that nothing was thrown, so the result is success: value 0 in the
    // system category, the same as a default std::error_code.
    std::error_code const none = toErrorCode(std::exception_ptr());
    EXPECT_FALSE(none);
    EXPECT_EQ(none, std::error_code());
}

}  // namespace
}  // namespace quarn::live
