#pragma once

// The certificate upload to a network camera: the client's authorization data (the
// certificate's PEM text and its SSH public key line) goes to the camera in one HTTP
// PUT, and the camera's text reply says whether the certificate is new, already waiting
// for approval or already approved.

#include <chrono>
#include <cstdint>

#include "core/live/Identity.h"
#include "quarn/tools/Result.h"
#include "quarn/tools/Span.h"

namespace quarn::live {

// The camera's answer to a certificate upload.
enum class CertificateUploadResponse : std::int32_t {
    newCertReceived = 0,  // "OK:newcertreceived"
    alreadyPending = 1,   // "OK:alreadypending"
    alreadyApproved = 2,  // "OK:alreadyapproved"
    noStatusLine = 3,     // the reply had no line beginning "OK:" or "ERR:"
};

}  // namespace quarn::live

namespace quarn::import::security {

// PUTs the data to http://<ipAddress>/m2m/uploadcert of a network identity and reads the
// reply's first status line. An identity that is no network identity or has no IP
// settings gives std::errc::protocol_not_supported, an address that is neither an IPv4
// literal, an IPv6 literal in brackets nor a host name of letters, digits, "-" and "."
// gives std::errc::invalid_argument, both without any request. Transfer failures are the
// "curl" codes of the general upload (an error page is read like any reply); an "OK:" or
// "ERR:" line with an unknown word gives std::errc::protocol_error, "ERR:bad file"
// std::errc::bad_file_descriptor, "ERR:no file" std::errc::no_such_file_or_directory.
Result<live::CertificateUploadResponse> upload(live::Identity const& identity, span<std::uint8_t const> data,
                                               std::chrono::milliseconds timeout);

}  // namespace quarn::import::security
