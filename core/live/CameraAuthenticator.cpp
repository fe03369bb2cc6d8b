/*
 * Manages a network camera's stored client credentials and turns the camera's answer to an upload
 * into a status. Creating and loading return the same pair: the certificate and SSH credentials in
 * memory, and the authorization file by path only. That file's content is read when upload sends
 * it, so it must still be there then. No state is kept between calls; what exists in the folder
 * decides whether a set can be loaded or may be created.
 */
#include "core/live/CameraAuthenticator.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/import/detail/Log.h"
#include "core/import/security/CertificateUpload.h"
#include "core/live/Errors.h"
#include "core/utilities/FileSystem.h"
#include "core/utilities/Paths.h"

namespace quarn::live {

namespace importSecurity = quarn::import::security;

namespace {

// A shorter time-out is refused by upload, not raised to this value.
constexpr auto minimumUploadTimeout = std::chrono::milliseconds(10000);

// The five files of one base name in one folder, in the order they are looked for.
struct CredentialFiles {
    std::string publicCertificate;
    std::string privateKey;
    std::string sshPrivateKey;
    std::string sshPublicKey;
    std::string authorization;

    // Every path of a set is built here, so checking, loading and creating agree on the names as
    // long as they pass the same folder and base name.
    CredentialFiles(std::string const& dir, std::string const& baseName)
        : publicCertificate(importSecurity::Certificate::createPublicCertificateKeyPath(dir, baseName)),
          privateKey(importSecurity::Certificate::createPrivateKeyPath(dir, baseName)),
          sshPrivateKey(importSecurity::SSHCredentials::createPrivateName(dir, baseName)),
          sshPublicKey(importSecurity::SSHCredentials::createPublicName(dir, baseName)),
          authorization(CameraAuthenticator::createAuthorizationFilePath(dir, baseName)) {}

    // The pointers refer to this object's own strings, so the object must outlive the array;
    // hasStoredCredentials keeps it in a named local for that reason.
    std::array<std::string const*, 5> all() const {
        return {&publicCertificate, &privateKey, &sshPrivateKey, &sshPublicKey, &authorization};
    }
};

bool credentialFileExists(std::string const* path) { return filesystem::exists(*path); }

// Being noreturn, it lets the checks below stand as single statements: nothing after a failed one
// runs.
[[noreturn]] void refuseCredentials(std::string const& text) {
    quarn::import::detail::logAndThrow<std::invalid_argument>(text);
}

// A base name is joined to the folder as it is, so it must name a file inside the folder: no
// separator, no parent step and no control byte (a NUL would cut the path, a line break or an
// escape would forge the log lines that name it). "." is plain: the suffix after it names a file.
bool isPlainFileName(std::string const& name) {
    auto const isControl = [](char c) {
        // Where char is signed, a byte such as 0xC3 would be -61 and count as below 0x20, so names
        // with non-ASCII UTF-8 letters would be refused without this cast.
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    };
    return name != ".." && name.find_first_of("/\\") == std::string::npos &&
           std::none_of(name.begin(), name.end(), isControl);
}

// The empty name needs its own check, because isPlainFileName finds nothing forbidden in it and
// returns true.
void checkBaseName(std::string const& fileBaseName) {
    if (fileBaseName.empty()) refuseCredentials("Empty fileBaseName");
    if (!isPlainFileName(fileBaseName)) refuseCredentials("Invalid fileBaseName");
}

constexpr char const* emptyPathText = "can't store / read a files from a empty credentialPath path";
constexpr char const* missingPathText = "Credential path doesn't exists";

// Reads the certificate and SSH files, but only records the path of the authorization file.
importSecurity::LoadedCredentials loadCredentialFiles(CredentialFiles const& files) {
    auto certificate = importSecurity::Certificate::load(files.publicCertificate, files.privateKey);
    auto ssh = importSecurity::SSHCredentials::load(files.sshPrivateKey, files.sshPublicKey);
    return {importSecurity::SecurityInfo{std::move(certificate), std::move(ssh)},
            importSecurity::AuthenticationFile{files.authorization}};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, AuthenticationStatus status) {
    switch (status) {
        case AuthenticationStatus::pending: return os << "AuthenticationStatus::pending";
        case AuthenticationStatus::approved: return os << "AuthenticationStatus::approved";
        case AuthenticationStatus::unknown: return os << "AuthenticationStatus::unknown";
    }
    // Reached by a value without an enumerator, such as 7 cast to the type, since each case
    // returns.
    return os << "Invalid AuthenticationStatus";
}

// The suffix is part of the stored format: with folder "creds" and base name "cam" the file is
// "creds/cam-authorization-file". Changing it would make existing sets count as incomplete.
std::string CameraAuthenticator::createAuthorizationFilePath(std::string const& dir, std::string const& baseName) {
    return filesystem::join(filesystem::PathFormat::slash, dir, baseName + "-authorization-file");
}

// Stops at the first missing file. A set with four of its five files gives false, so load refuses
// it while create goes ahead.
bool CameraAuthenticator::hasStoredCredentials(std::string const& dir, std::string const& baseName) {
    CredentialFiles const files(dir, baseName);
    auto const all = files.all();
    return std::all_of(all.begin(), all.end(), credentialFileExists);
}

importSecurity::LoadedCredentials CameraAuthenticator::load(std::string const& credentialPath,
                                                            std::string const& fileBaseName) {
    if (!filesystem::exists(credentialPath)) refuseCredentials(missingPathText);
    checkBaseName(fileBaseName);
    if (credentialPath.empty()) refuseCredentials(emptyPathText);
    if (!hasStoredCredentials(credentialPath, fileBaseName)) {
        refuseCredentials("unable to find credentials from" + credentialPath);
    }
    return loadCredentialFiles(
        CredentialFiles(filesystem::removeTrailingSlash(credentialPath, filesystem::PathFormat::slash), fileBaseName));
}

importSecurity::LoadedCredentials CameraAuthenticator::create(std::string const& credentialPath,
                                                              std::string const& fileBaseName,
                                                              importSecurity::Subject const& subject) {
    // All checks come before the first write, so a refused call leaves the folder as it was.
    if (credentialPath.empty()) refuseCredentials(emptyPathText);
    checkBaseName(fileBaseName);
    if (subject.commonName.empty()) refuseCredentials("Subject commonName is not allowed to be empty");
    if (!filesystem::exists(credentialPath)) refuseCredentials(missingPathText);
    if (hasStoredCredentials(credentialPath, fileBaseName)) {
        refuseCredentials("can't overwrite existing authorization credentials");
    }

    CredentialFiles const files(filesystem::removeTrailingSlash(credentialPath, filesystem::PathFormat::slash),
                                fileBaseName);
    // The order matters: the SSH credentials are generated from the certificate, and the
    // authorization text needs both.
    auto certificate = importSecurity::Certificate::generate(subject);
    certificate.store(files.publicCertificate, files.privateKey);
    auto ssh = importSecurity::SSHCredentials::generate(certificate, files.sshPrivateKey, files.sshPublicKey);

    std::string const authorization = importSecurity::dump(certificate.getCertificate()) + ssh.publicData();
    // Written last, so when an earlier step throws in a folder that had no authorization file, the
    // set stays incomplete and create can be called again.
    auto const written = filesystem::writeFile(
        files.authorization, {reinterpret_cast<std::uint8_t const*>(authorization.data()), authorization.size()});
    if (written) {
        quarn::import::detail::logError(quarn::import::detail::signedText(
            "static quarn::import::security::LoadedCredentials quarn::live::CameraAuthenticator::create(const "
            "std::string &, const std::string &, const quarn::import::security::Subject &)",
            fmt::format("can't store authorization file, error message: {}", written.message())));
        // The arguments were acceptable here, so the write's own code is thrown instead of
        // std::invalid_argument.
        throw std::system_error(written);
    }
    return {importSecurity::SecurityInfo{std::move(certificate), std::move(ssh)},
            importSecurity::AuthenticationFile{files.authorization}};
}

Result<CameraAuthenticator::UploadAnswer> CameraAuthenticator::upload(Identity const& identity,
                                                                      importSecurity::AuthenticationFile const& file,
                                                                      std::chrono::milliseconds timeout) {
    // The limit itself is accepted: 9999 ms is refused, 10000 ms passes.
    if (timeout < minimumUploadTimeout) {
        refuseCredentials("Invalid timeout for authentication, minimum is 10 second");
    }
    // The presence test must come first, as the second test reads through ipSettings.
    if (!identity.ipSettings || !identity.ipSettings->isValid) {
        refuseCredentials("Provided Identity information is invalid, missing IP information:" + to_string(identity));
    }
    auto content = filesystem::readFileU8(file.path);
    // From here on failures are returned as codes; a file that can't be read ends the call before
    // the camera is contacted.
    if (auto ec = content.error()) {
        return ec;
    }
    auto const reply = importSecurity::upload(identity, content.value(), timeout);
    if (auto ec = reply.error()) {
        return ec;
    }
    switch (reply.value()) {
        // Uploading the same file again while approval is outstanding therefore gives the same
        // answer as the first upload.
        case CertificateUploadResponse::newCertReceived:
        case CertificateUploadResponse::alreadyPending: return UploadAnswer{AuthenticationStatus::pending, 0};
        case CertificateUploadResponse::alreadyApproved: return UploadAnswer{AuthenticationStatus::approved, 0};
        // Any host that answers at the camera's address without a status line would otherwise
        // count as approval.
        case CertificateUploadResponse::noStatusLine: return UploadAnswer{AuthenticationStatus::unknown, 2};
    }
    // Only a reply value outside the cases above gets here; it becomes an error, not a status.
    return make_error_code(errc::unsupportedCameraType);
}

}  // namespace quarn::live
