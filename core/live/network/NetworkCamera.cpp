#include "core/live/network/NetworkCamera.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "core/import/security/Certificate.h"
#include "core/import/security/SSHCredentials.h"
#include "core/live/import/Importer.h"
#include "core/live/import/ImporterFactory.h"
#include "core/live/network/CameraFileRequest.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/network/QuillmoorResourceTree.h"
#include "core/live/network/StartThread.h"
#include "core/live/remote/Property.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreeStorage.h"
#include "core/live/streaming/Stream.h"
#include "quarn/tools/OnScopeExit.h"
#include "quarn/tools/optional"

namespace quarn::live {

namespace {

// The streaming capabilities read at connect; their values are not used.
constexpr char const* streamingCapabilityPaths[] = {".rtp.caps.config.jls.streaming.enabled",
                                                    ".rtp.caps.config.rtsp.streaming.enabled"};

}  // namespace

struct NetworkCamera::Impl_ {
    Impl_(NetworkCamera& engine, Identity const& cameraIdentity)
        : identity(cameraIdentity),
          remoteControl(engine, timedQueue, [this](std::string path) { return makeRequest(std::move(path)); }) {}

    // Stops the worker, if one runs: the queue is aborted and the thread joined.
    void stopWorker() {
        if (!workerThread.joinable()) return;
        timedQueue.abort();
        workerThread.join();
    }

    void startWorker() {
        workerThread = startThread([this] { timedQueue.workWith([](TimedItem<TimedJob>& item) { item.callable(); }); });
    }

    // Schedules the next heartbeat one interval from now, unless the queue has stopped.
    void enqueueHeartbeat() {
        if (!timedQueue.isRunning()) return;
        timedQueue.push(TimedItem<TimedJob>{[this] { beat(); }, TimedItem<TimedJob>::Clock::now() + heartbeatInterval});
    }

    // On the worker thread: one heartbeat; a failure stops the worker's queue and reports the loss.
    // The connection stays installed until the caller disconnects or connects again.
    void beat() {
        bool alive = false;
        try {
            alive = remoteControl.heartbeat();
        } catch (...) {
            // A heartbeat that throws counts as failed: an exception leaving the worker thread
            // would end the process.
            alive = false;
        }
        if (alive) {
            enqueueHeartbeat();
            return;
        }
        timedQueue.abort();
        if (onDisconnected) onDisconnected(std::make_error_code(std::errc::timed_out));
    }

    quarn::import::Request makeRequest(std::string path) const {
        return makeCameraFileRequest(pathStyle, identity.ipSettings.value().ipAddress, path, sshCredentials,
                                     NetworkCameraSettings::current());
    }

    Identity identity;
    TimedWorkQueue timedQueue;
    std::thread workerThread;
    quarn::optional<quarn::import::security::SSHCredentials> sshCredentials;
    CameraPathStyle pathStyle = CameraPathStyle::undetermined;
    remote::QuillmoorResourceTree remoteControl;
    std::vector<std::unique_ptr<streaming::Stream>> streams;
    std::unique_ptr<live::import::Importer> importer;
    std::function<void(std::error_code)> onDisconnected;
    std::chrono::milliseconds heartbeatInterval{NetworkCameraSettings{}.heartbeatInterval};
};

NetworkCamera::NetworkCamera(Identity const& identity) : impl_(std::make_unique<Impl_>(*this, identity)) {}

// The worker stops first; the members then go in reverse order: the disconnect callback, the
// importer, the streams, the connection, and the rest.
NetworkCamera::~NetworkCamera() { impl_->stopWorker(); }

std::error_code NetworkCamera::connect(quarn::import::ConnectParameters const& parameters,
                                       SecurityChoice const& security) {
    Impl_& impl = *impl_;
    (void)impl.identity.ipSettings.value();  // "Value missing" before anything is opened

    quarn::optional<quarn::import::security::Certificate> certificate;
    if (holds_alternative<quarn::import::security::SecurityInfo>(security)) {
        auto const& info = get<quarn::import::security::SecurityInfo>(security);
        impl.sshCredentials = info.sshCredentials;
        certificate = info.certificate;
    }

    disconnect();
    impl.timedQueue.reset();
    impl.heartbeatInterval = NetworkCameraSettings::current().heartbeatInterval;

    // Whatever fails from here on leaves the engine disconnected: a half-made connection would
    // keep taking calls while no heartbeat watches it and its loss would never be reported.
    OnScopeExit undo([this] { disconnect(); });
    if (std::error_code const refused = impl.remoteControl.connect(impl.identity, parameters, certificate)) {
        return refused;
    }
    impl.startWorker();

    auto rootPath = impl.remoteControl.getStorageRef().pathTo(live::import::Location::root).get();
    std::vector<std::future<Result<bool>>> capabilities;
    for (char const* path : streamingCapabilityPaths) {
        capabilities.push_back(remote::ResTreeProperty<bool>(impl.remoteControl, path).get());
    }

    impl.importer = live::import::ImporterFactory::instance().create(*this);

    Result<std::string> root = remote::detail::waitForAnswer(std::move(rootPath));
    if (std::error_code const failed = root.error()) return failed;
    impl.pathStyle = pathStyleOfRoot(root.value());
    // A failed capability read changes nothing.
    for (auto& capability : capabilities) (void)remote::detail::waitForAnswer(std::move(capability));

    impl.enqueueHeartbeat();
    undo.dismiss();
    return {};
}

void NetworkCamera::disconnect() {
    impl_->stopWorker();
    impl_->importer.reset();
    impl_->remoteControl.disconnect();
}

bool NetworkCamera::isConnected() const { return impl_->remoteControl.isConnected(); }

Identity const& NetworkCamera::getIdentity() const { return impl_->identity; }

live::import::Importer const* NetworkCamera::getImporter() const { return impl_->importer.get(); }

remote::RemoteControl const* NetworkCamera::getRemoteControl() const { return &impl_->remoteControl; }

std::vector<streaming::Stream const*> NetworkCamera::getStreams() const { return {}; }

void NetworkCamera::setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) {
    impl_->onDisconnected = onDisconnected;
}

}  // namespace quarn::live
