#pragma once

// The object through which a caller uses one camera: it checks an identity, obtains or
// reuses the matching camera engine, connects it, and hands out the engine's importer,
// remote control and streams. It also authenticates network cameras with client
// credentials (static functions, no camera needed).
//
// Connecting with an identity equal to the current engine's (interface, camera type, device
// identifier and IP address) reconnects that engine; any other identity disconnects the
// current engine, releases it and asks the camera factory for a new one. A network identity
// must have IP settings whose address resolves. The camera shares its engine with whoever
// passed it in; destroying the camera disconnects the engine and drops its reference.
//
// One camera is used by one thread at a time; connect blocks until the engine has connected
// or failed. The disconnect callback runs on the thread on which the engine notices the loss.
// A moved-from camera behaves like a camera without an engine.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/ConnectParameters.h"
#include "core/import/security/Certificate.h"
#include "core/import/security/LoadedCredentials.h"
#include "core/live/CameraAuthenticator.h"
#include "core/live/CameraEngine.h"
#include "core/live/Identity.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Result.h"
#include "quarn/tools/optional"

namespace quarn::live {

struct AuthenticationResponse {
    AuthenticationStatus status = AuthenticationStatus::unknown;
    // The client credentials to connect with; absent when the camera is to be connected
    // without client credentials.
    optional<quarn::import::security::SecurityInfo> securityInfo;
};

class Camera {
public:
    using OnDisconnected = std::function<void(std::error_code)>;

    // A camera without an engine.
    Camera();
    // Construct and connect; a failed connect is thrown as std::system_error with its code.
    Camera(Identity const& identity, SecurityChoice const& security, OnDisconnected const& onDisconnected,
           quarn::import::ConnectParameters const& parameters);
    Camera(std::shared_ptr<CameraEngine> engine, SecurityChoice const& security, OnDisconnected const& onDisconnected,
           quarn::import::ConnectParameters const& parameters);
    Camera(Identity const& identity, OnDisconnected const& onDisconnected,
           quarn::import::ConnectParameters const& parameters);
    Camera(std::shared_ptr<CameraEngine> engine, OnDisconnected const& onDisconnected,
           quarn::import::ConnectParameters const& parameters);

    Camera(Camera&& other) noexcept;
    // Disconnects and releases the engine held before (an exception of its disconnect is
    // logged, never passed on), then takes over the other camera's engine.
    Camera& operator=(Camera&& other) noexcept;
    Camera(Camera const&) = delete;
    Camera& operator=(Camera const&) = delete;
    // Disconnects the engine, if any (an exception of its disconnect is logged, never passed on).
    ~Camera();

    // Zero on success. The identity is checked first: a network identity without IP settings
    // gives errc::invalidIdentity, one whose address does not resolve the lookup's code; then
    // an empty callback throws std::invalid_argument "onDisconnected must be provided". No
    // engine for the identity gives errc::unsupportedCameraType and leaves the camera without
    // engine; a failed engine connect is returned and the engine kept. The factory's
    // exceptions pass out.
    std::error_code connect(Identity const& identity, SecurityChoice const& security,
                            OnDisconnected const& onDisconnected, quarn::import::ConnectParameters const& parameters);
    // Connects the given engine (not null: std::invalid_argument otherwise) without an identity
    // check; the engine held before is disconnected first when it is connected.
    std::error_code connect(std::shared_ptr<CameraEngine> engine, SecurityChoice const& security,
                            OnDisconnected const& onDisconnected, quarn::import::ConnectParameters const& parameters);
    // The same with the engine's default credentials.
    std::error_code connect(Identity const& identity, OnDisconnected const& onDisconnected,
                            quarn::import::ConnectParameters const& parameters);
    std::error_code connect(std::shared_ptr<CameraEngine> engine, OnDisconnected const& onDisconnected,
                            quarn::import::ConnectParameters const& parameters);

    // Authenticates with loaded credentials. The identity is checked as by connect. A network
    // camera gets the authorization file (see CameraAuthenticator::upload): a recognised
    // answer gives its status with the credentials, an answer without a status line gives
    // unknown without them. An emulated camera is approved with the credentials, any other
    // camera approved without them. The authenticator's exceptions pass out.
    static Result<AuthenticationResponse> authenticate(Identity const& identity,
                                                       quarn::import::security::LoadedCredentials const& credentials,
                                                       std::chrono::milliseconds timeout);
    // The same with the credentials of the folder and base name, loaded when a complete set
    // is stored there and created for the subject otherwise. Cameras other than network and
    // emulated ones are approved without credentials and no file is touched.
    static Result<AuthenticationResponse> authenticate(Identity const& identity, std::string const& credentialPath,
                                                       std::string const& fileBaseName,
                                                       quarn::import::security::Subject const& subject,
                                                       std::chrono::milliseconds timeout);

    // Without an engine: nothing, false, null or empty.
    void disconnect();
    bool isConnected() const;
    Identity const* getIdentity() const;
    // The engine itself, shared: whoever keeps the importer, the remote control or a stream
    // beyond this camera (or beyond a connect that changes the engine) keeps the engine too,
    // as the public camera's import and remote-control objects do; the pointers they hold
    // would dangle otherwise. Empty without an engine.
    std::shared_ptr<CameraEngine> getEngine();
    live::import::Importer* getImporter();
    live::import::Importer const* getImporter() const;
    remote::RemoteControl* getRemoteControl();
    remote::RemoteControl const* getRemoteControl() const;
    std::vector<streaming::Stream*> getStreams();
    std::vector<streaming::Stream const*> getStreams() const;
    // The first stream, in the engine's order, that is not colorized and has a thermal
    // resolution; null when there is none. getStream answers the same.
    streaming::Stream* getDefaultThermalStream();
    streaming::Stream const* getDefaultThermalStream() const;
    streaming::Stream* getStream();
    streaming::Stream const* getStream() const;

private:
    // The engine, null without one (a moved-from camera has none).
    CameraEngine* engine();
    CameraEngine const* engine() const;

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> pimpl_;
};

}  // namespace quarn::live
