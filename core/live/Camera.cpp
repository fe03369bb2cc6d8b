/*
 * Gives callers one camera object over an exchangeable engine and ties the engine's connection to
 * the object's life. The connect forms end in the one that takes an engine: it drops the old
 * connection, installs the engine, sets the callback and then connects. The identity form reuses
 * the current engine or gets one from CameraFactory. Getters forward to the engine and answer
 * null, false or an empty list without one, so they also work on a moved-from camera.
 * Authentication uses no engine; it produces the credentials for a later connect.
 */
#include "core/live/Camera.h"

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/import/detail/Log.h"
#include "core/live/AddressLookup.h"
#include "core/live/CameraFactory.h"
#include "core/live/Errors.h"
#include "core/live/streaming/Stream.h"
#include "core/utilities/InternalLogger.h"

namespace quarn::live {

namespace {

// Network identities must name an address that resolves; every other identity passes.
std::error_code validateIdentity(Identity const& identity) {
    if (identity.communicationInterface != CommunicationInterface::network) {
        return {};
    }
    if (!identity.ipSettings) {
        return make_error_code(errc::invalidIdentity);
    }
    // Only the error is kept, the addresses found are dropped. Resolving a host name can block the
    // caller.
    return utility::network::getIpByHostname(identity.ipSettings->ipAddress).error();
}

void requireDisconnectCallback(Camera::OnDisconnected const& onDisconnected) {
    if (!onDisconnected) {
        throw std::invalid_argument("onDisconnected must be provided");
    }
}

// A camera that goes, or is assigned over, must not end the process because its engine
// failed to disconnect: the failure is logged and the camera only lets go of its share of the
// engine. Nothing that may still run after a failed disconnect reads the camera: the engine's
// threads and the disconnect callback belong to the engine, which stops them itself when its
// last holder releases it.
void disconnectQuietly(CameraEngine& engine) noexcept {
    try {
        engine.disconnect();
    } catch (...) {
        // Formatting and logging can throw as well, and an exception leaving this noexcept
        // function would end the process, so a failure here is swallowed.
        try {
            quarn::import::detail::logError("disconnecting the camera engine failed: " +
                                            internal::log::formatException(std::current_exception()));
        } catch (...) {
        }
    }
}

// Picks the first stream, in the engine's order, that has a thermal format and whose type lacks
// the colorized bit; null if none does. The pointer type is a template argument so that the const
// and non-const getters share the search.
template <typename StreamPointer, typename Streams>
StreamPointer firstThermalStream(Streams const& streams) {
    for (auto* stream : streams) {
        auto const format = stream->getFormat();
        bool const colorized = (static_cast<std::uint32_t>(format.type) &
                                static_cast<std::uint32_t>(streaming::StreamingType::colorized)) != 0;
        if (!colorized && format.thermal.has_value()) {
            return stream;
        }
    }
    return nullptr;
}

}  // namespace

struct Camera::Impl_ {
    // Empty while the camera has no engine; through a const camera the engine is const.
    quarn::propagate_const<std::shared_ptr<CameraEngine>> engine;
    static_assert(std::is_same_v<decltype(engine), quarn::propagate_const<std::shared_ptr<CameraEngine>>>,
                  "the engine is shared, and const through a const camera");
};

CameraEngine* Camera::engine() { return pimpl_ ? pimpl_->engine.get() : nullptr; }

CameraEngine const* Camera::engine() const { return pimpl_ ? pimpl_->engine.get() : nullptr; }

Camera::Camera() : pimpl_(std::make_unique<Impl_>()) {}

Camera::Camera(Identity const& identity, SecurityChoice const& security, OnDisconnected const& onDisconnected,
               quarn::import::ConnectParameters const& parameters)
    : Camera() {
    // Once the delegated constructor has finished, the object counts as constructed, so a throw
    // here still runs the destructor, which disconnects and releases an engine that connect has
    // installed.
    if (auto ec = connect(identity, security, onDisconnected, parameters)) throw std::system_error(ec);
}

Camera::Camera(std::shared_ptr<CameraEngine> engine, SecurityChoice const& security,
               OnDisconnected const& onDisconnected, quarn::import::ConnectParameters const& parameters)
    : Camera() {
    if (auto ec = connect(std::move(engine), security, onDisconnected, parameters)) throw std::system_error(ec);
}

Camera::Camera(Identity const& identity, OnDisconnected const& onDisconnected,
               quarn::import::ConnectParameters const& parameters)
    : Camera(identity, quarn::import::security::DefaultSecurity{}, onDisconnected, parameters) {}

Camera::Camera(std::shared_ptr<CameraEngine> engine, OnDisconnected const& onDisconnected,
               quarn::import::ConnectParameters const& parameters)
    : Camera(std::move(engine), quarn::import::security::DefaultSecurity{}, onDisconnected, parameters) {}

Camera::Camera(Camera&& other) noexcept = default;

Camera& Camera::operator=(Camera&& other) noexcept {
    // Without this test, moving a camera onto itself would disconnect its own engine.
    if (this != &other) {
        if (auto* current = engine()) disconnectQuietly(*current);
        pimpl_ = std::move(other.pimpl_);
    }
    return *this;
}

Camera::~Camera() {
    if (auto* current = engine()) disconnectQuietly(*current);
}

std::error_code Camera::connect(Identity const& identity, SecurityChoice const& security,
                                OnDisconnected const& onDisconnected,
                                quarn::import::ConnectParameters const& parameters) {
    // This check and the next come before any change, so a bad identity or a missing callback
    // leaves the present connection as it is. The first is returned as an error code, the second
    // throws.
    if (auto ec = validateIdentity(identity)) {
        return ec;
    }
    requireDisconnectCallback(onDisconnected);
    if (!pimpl_) pimpl_ = std::make_unique<Impl_>();
    // The same identity keeps its engine, but the call still has an effect: the engine form
    // disconnects it if connected, then connects it again with the new callback, security and
    // parameters.
    if (pimpl_->engine && identity == pimpl_->engine->getIdentity()) {
        return connect(get_underlying(pimpl_->engine), security, onDisconnected, parameters);
    }
    if (pimpl_->engine && pimpl_->engine->isConnected()) {
        pimpl_->engine->disconnect();
    }
    // The camera gives up its share of the old engine before a new one is created, so an
    // unsupported identity leaves it with no engine rather than the old one.
    pimpl_->engine = nullptr;
    std::shared_ptr<CameraEngine> created = CameraFactory::instance().create(identity);
    if (!created) {
        return make_error_code(errc::unsupportedCameraType);
    }
    return connect(std::move(created), security, onDisconnected, parameters);
}

std::error_code Camera::connect(std::shared_ptr<CameraEngine> engine, SecurityChoice const& security,
                                OnDisconnected const& onDisconnected,
                                quarn::import::ConnectParameters const& parameters) {
    requireDisconnectCallback(onDisconnected);
    if (!engine) {
        throw std::invalid_argument("engine must be provided");
    }
    if (!pimpl_) pimpl_ = std::make_unique<Impl_>();
    // If this disconnect throws, the assignment below is not reached and the old engine stays in
    // place.
    if (pimpl_->engine && pimpl_->engine->isConnected()) {
        pimpl_->engine->disconnect();
    }
    pimpl_->engine = std::move(engine);
    // Set before connecting, so that a connection lost right after connect already has its
    // callback. A failed connect does not remove the engine: getEngine and getIdentity still
    // answer from it, and another connect with the same identity reuses it.
    pimpl_->engine->setOnDisconnected(onDisconnected);
    return pimpl_->engine->connect(parameters, security);
}

// The identity is checked once, by the full form: a check before it too would only look the
// address up a second time and give the same answer.
std::error_code Camera::connect(Identity const& identity, OnDisconnected const& onDisconnected,
                                quarn::import::ConnectParameters const& parameters) {
    return connect(identity, quarn::import::security::DefaultSecurity{}, onDisconnected, parameters);
}

std::error_code Camera::connect(std::shared_ptr<CameraEngine> engine, OnDisconnected const& onDisconnected,
                                quarn::import::ConnectParameters const& parameters) {
    return connect(std::move(engine), quarn::import::security::DefaultSecurity{}, onDisconnected, parameters);
}

Result<AuthenticationResponse> Camera::authenticate(Identity const& identity,
                                                    quarn::import::security::LoadedCredentials const& credentials,
                                                    std::chrono::milliseconds timeout) {
    if (auto ec = validateIdentity(identity)) {
        return ec;
    }
    switch (identity.communicationInterface) {
        case CommunicationInterface::network: {
            auto const answer = CameraAuthenticator::upload(identity, credentials.authenticationFile, timeout);
            if (auto ec = answer.error()) {
                return ec;
            }
            auto const [status, mark] = answer.value();
            // No recognised reply (any host answering at the address, a web page): no approval,
            // so an unknown peer is never reported as having accepted the credentials.
            if (mark != 0) {
                return AuthenticationResponse{AuthenticationStatus::unknown, {}};
            }
            // The credentials go back with whatever status the reply gave, not just with approval,
            // so the caller must check the status before relying on them.
            return AuthenticationResponse{status, credentials.securityInfo};
        }
        case CommunicationInterface::emulator:
            // An emulator gets no upload: it counts as approved and the credentials are handed
            // back as they are.
            return AuthenticationResponse{AuthenticationStatus::approved, credentials.securityInfo};
        default: return AuthenticationResponse{AuthenticationStatus::approved, {}};
    }
}

Result<AuthenticationResponse> Camera::authenticate(Identity const& identity, std::string const& credentialPath,
                                                    std::string const& fileBaseName,
                                                    quarn::import::security::Subject const& subject,
                                                    std::chrono::milliseconds timeout) {
    // Checked before stored credentials are looked for, so a network identity that cannot be
    // resolved ends the call before any are loaded or created.
    if (auto ec = validateIdentity(identity)) {
        return ec;
    }
    auto const interface = identity.communicationInterface;
    if (interface != CommunicationInterface::network && interface != CommunicationInterface::emulator) {
        return AuthenticationResponse{AuthenticationStatus::approved, {}};
    }
    // Stored credentials win: the subject is used just when none are found for this path and base
    // name, so a changed subject has no effect on an existing set.
    auto const credentials = CameraAuthenticator::hasStoredCredentials(credentialPath, fileBaseName)
                                 ? CameraAuthenticator::load(credentialPath, fileBaseName)
                                 : CameraAuthenticator::create(credentialPath, fileBaseName, subject);
    if (interface == CommunicationInterface::emulator) {
        return AuthenticationResponse{AuthenticationStatus::approved, credentials.securityInfo};
    }
    return authenticate(identity, credentials, timeout);
}

void Camera::disconnect() {
    // Unlike the destructor, this lets the engine's exceptions through, and it keeps the engine,
    // so getIdentity still answers afterwards.
    if (auto* current = engine()) current->disconnect();
}

bool Camera::isConnected() const {
    auto const* current = engine();
    return current != nullptr && current->isConnected();
}

Identity const* Camera::getIdentity() const {
    auto const* current = engine();
    // The pointer refers to the engine's identity, so it should not be kept past a connect that
    // replaces the engine.
    return current != nullptr ? &current->getIdentity() : nullptr;
}

std::shared_ptr<CameraEngine> Camera::getEngine() {
    // The result shares ownership: the engine outlives the camera while the caller holds it,
    // though the camera still disconnects it when destroyed.
    return pimpl_ ? get_underlying(pimpl_->engine) : nullptr;
}

live::import::Importer* Camera::getImporter() {
    auto* current = engine();
    return current != nullptr ? current->getImporter() : nullptr;
}

live::import::Importer const* Camera::getImporter() const {
    auto const* current = engine();
    return current != nullptr ? current->getImporter() : nullptr;
}

remote::RemoteControl* Camera::getRemoteControl() {
    auto* current = engine();
    return current != nullptr ? current->getRemoteControl() : nullptr;
}

remote::RemoteControl const* Camera::getRemoteControl() const {
    auto const* current = engine();
    return current != nullptr ? current->getRemoteControl() : nullptr;
}

std::vector<streaming::Stream*> Camera::getStreams() {
    auto* current = engine();
    return current != nullptr ? current->getStreams() : std::vector<streaming::Stream*>{};
}

std::vector<streaming::Stream const*> Camera::getStreams() const {
    auto const* current = engine();
    return current != nullptr ? current->getStreams() : std::vector<streaming::Stream const*>{};
}

// The temporary list lives until the search returns, and the result points to a stream, not into
// the list.
streaming::Stream* Camera::getDefaultThermalStream() { return firstThermalStream<streaming::Stream*>(getStreams()); }

streaming::Stream const* Camera::getDefaultThermalStream() const {
    return firstThermalStream<streaming::Stream const*>(getStreams());
}

streaming::Stream* Camera::getStream() { return getDefaultThermalStream(); }

streaming::Stream const* Camera::getStream() const { return getDefaultThermalStream(); }

}  // namespace quarn::live
