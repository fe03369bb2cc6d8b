/*
 * Sends certificate bytes to a network camera over HTTP and turns its text answer into a response
 * value or an error code. The identity is checked first, so nothing is sent for another interface
 * or for an address that could alter the URL. The transfer's own failure is returned as it is;
 * otherwise the first status line in the reply decides the result.
 */
#include "core/import/security/CertificateUpload.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "core/import/Upload.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import::security {

namespace {

bool isIpv4Literal(std::string const& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// An IPv6 address needs its brackets in a URL, so the bare form is refused here, and by isHostName
// for its colons. From "[::1]" the text "::1" is parsed.
bool isBracketedIpv6Literal(std::string const& text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &address) == 1;
}

// Letters, digits, "-" and "." leave no room for "@", ":", "/" or "?". The cast is needed because
// isalnum is undefined for negative values.
bool isHostName(std::string const& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
    });
}

// The address goes into the URL unchanged, so it must not be able to change the URL's
// meaning (user information, a port, a path or a query).
bool isAcceptedAddress(std::string const& address) {
    return isIpv4Literal(address) || isBracketedIpv6Literal(address) || isHostName(address);
}

Result<live::CertificateUploadResponse> interpretReply(std::string const& reply) {
    using live::CertificateUploadResponse;
    std::size_t start = 0;
    while (start < reply.size()) {
        auto end = reply.find('\n', start);
        // A last line without a newline still counts: for "OK:alreadypending", 17 characters, end
        // is 17 and start becomes 18, which ends the loop.
        if (end == std::string::npos) {
            end = reply.size();
        }
        std::string const line = removeAllWhitespaces(reply.substr(start, end - start));
        start = end + 1;
        // Lines with neither prefix are skipped; the first one with a prefix returns, and an
        // unknown text after it is a protocol error.
        if (startsWith(line, "OK:")) {
            if (line == "OK:newcertreceived") return CertificateUploadResponse::newCertReceived;
            if (line == "OK:alreadypending") return CertificateUploadResponse::alreadyPending;
            if (line == "OK:alreadyapproved") return CertificateUploadResponse::alreadyApproved;
            return std::make_error_code(std::errc::protocol_error);
        }
        if (startsWith(line, "ERR:")) {
            // The line has lost its spaces, so the expected text goes through the same function
            // before they are compared.
            if (line == removeAllWhitespaces("ERR:bad file")) return std::make_error_code(std::errc::bad_file_descriptor);
            if (line == removeAllWhitespaces("ERR:no file"))
                return std::make_error_code(std::errc::no_such_file_or_directory);
            return std::make_error_code(std::errc::protocol_error);
        }
    }
    // An empty reply also ends here, as a value and not an error.
    return CertificateUploadResponse::noStatusLine;
}

}  // namespace

Result<live::CertificateUploadResponse> upload(live::Identity const& identity, span<std::uint8_t const> data,
                                               std::chrono::milliseconds timeout) {
    // The ipSettings test must come before the address is read through it below.
    if (!identity.ipSettings || identity.communicationInterface != live::CommunicationInterface::network) {
        return std::make_error_code(std::errc::protocol_not_supported);
    }
    std::string const& address = identity.ipSettings->ipAddress;
    if (!isAcceptedAddress(address)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // The import:: qualifier selects the byte upload; the plain name would find only this
    // namespace's overload.
    auto reply = import::upload(fmt::format("http://{}/m2m/uploadcert", address), data, timeout);
    if (auto ec = reply.error()) {
        return ec;
    }
    return interpretReply(reply.value());
}

}  // namespace quarn::import::security
