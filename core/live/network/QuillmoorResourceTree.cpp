#include "core/live/network/QuillmoorResourceTree.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include <spdlog/logger.h>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/Resource.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/live/CameraEngine.h"
#include "core/live/Errors.h"
#include "core/live/network/KnownCameras.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/network/StartThread.h"
#include "core/live/network/SubscriptionIds.h"
#include "core/live/remote/ForwardToCallbacks.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Socket.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "quarn/tools/Synchronized.h"

namespace quarn::live::remote {

namespace {

using Client = VREX::CClientResourceTree;
using Job = std::function<void(Client&)>;
using ErrorCallback = std::function<void(std::error_code)>;

constexpr unsigned short kFirstNotificationPort = 49152;
constexpr unsigned short kLastNotificationPort = 65534;
constexpr int kNotificationBindAttempts = 16;
constexpr char kWakeMessage[] = {'o', 'g', 'p', 'n', 's', 't'};

spdlog::logger& quillmoorLogger() {
    return static_cast<quarn::internal::log::Logger*>(getLogger())->getInternalLogger();
}

std::logic_error quillmoorNotConnected() { return std::logic_error("Not connected"); }

// The request time-out the client takes: unsigned milliseconds, where 0 waits without limit. A longer
// time-out than it can count waits as long as it can (about 49 days) instead of wrapping to a short one.
// A negative one is refused: taken as unsigned it would wrap to an unrelated time-out, -1 ms to
// 49 days, -2^32 ms to 0 (no limit at all), -2^32 + 5 ms to 5 ms.
std::optional<unsigned> clientRequestTimeout(std::chrono::milliseconds timeout) {
    if (timeout < std::chrono::milliseconds::zero()) return std::nullopt;
    constexpr auto kLongest = std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(std::min<std::chrono::milliseconds::rep>(timeout.count(), kLongest));
}

// Calls onError with the code; an empty one drops it, and what it throws is logged.
void reportQuillmoorError(ErrorCallback const& onError, std::error_code code) {
    if (!onError) return;
    try {
        onError(code);
    } catch (...) {
        detail::logExceptionAfterAnswer(std::current_exception());
    }
}

unsigned short randomNotificationPort(std::random_device& random) {
    return static_cast<unsigned short>(
        std::uniform_int_distribution<unsigned>(kFirstNotificationPort, kLastNotificationPort)(random));
}

// Pins the camera's certificate on first use; a certificate other than the pinned one is
// refused with std::errc::permission_denied.
std::error_code checkPinnedCertificate(std::string const& address, std::string const& fingerprint) {
    KnownCameras& known = KnownCameras::instance();
    if (!fingerprint.empty() && known.check(address, fingerprint) != KnownCameras::Verdict::mismatch) return {};
    quillmoorLogger().error(
        "The TLS certificate of the camera at {} is not the one pinned for it (pinned {}, presented {}); "
        "connection refused",
        address, known.pinned(address).value_or("none"), fingerprint.empty() ? "none" : fingerprint);
    return std::make_error_code(std::errc::permission_denied);
}

}  // namespace

// The renewal items on the engine's queue reach the connection only through this gate, which
// the destructor closes before anything goes.
struct QuillmoorRenewalGate {
    std::mutex mutex;
    std::function<void(std::uint64_t)> renew;  // guarded by mutex; empty once closed
};

struct QuillmoorResourceTree::Impl_ {
    // The subscriptions of one connection.
    struct Subscriptions {
        std::uint64_t nextId = 0;
        unsigned short port = 0;
        Socket wakeSender;
        Socket wakeReceiver;
        std::map<unsigned, std::function<void(ResourceValue)>> callbacks;
        std::map<std::string, unsigned> ids;
        // Tells a renewal chain whether its record still exists: each chain renews only its own
        // record and ends once that is gone, or chains would pile up across reconnects and renew
        // the newest record once for each of them.
        std::uint64_t generation = 0;
    };
    using SubscriptionRecord = quarn::optional<Subscriptions>;

    Impl_(CameraEngine& engine, TimedWorkQueue& engineQueue, std::function<quarn::import::Request(std::string)> maker)
        : camera(engine), requestMaker(std::move(maker)), timedQueue(engineQueue) {
        gate->renew = [this](std::uint64_t generation) { refresh(generation); };
    }

    ~Impl_() {
        try {
            closeGate();
            installClient(nullptr);
        } catch (...) {
            std::terminate();
        }
    }

    // The client is shared and read under its lock: a call on the caller's thread (existence
    // check, login, heartbeat, subscription) holds its own copy, so a disconnect meanwhile
    // closes the connection once that call returns instead of destroying the client under it.
    std::shared_ptr<Client> currentClient() const {
        std::scoped_lock lock(clientMutex);
        return client;
    }

    std::shared_ptr<Client> connectedClient() const {
        std::shared_ptr<Client> installed = currentClient();
        if (!installed) throw quillmoorNotConnected();
        return installed;
    }

    // Replaces the client: stops the subscriptions and the request thread of the old one
    // (the calls it never ran are answered notConnected), then starts the request thread of the
    // new one. A request thread that cannot start leaves no client installed.
    void installClient(std::shared_ptr<Client> replacement) {
        std::shared_ptr<Client> old;
        if (currentClient()) {
            stopSubscriptionThreads();
            {
                // No job can be queued once the client is gone, so none is left unanswered
                // in a stopped queue.
                std::scoped_lock lock(clientMutex);
                old = std::exchange(client, nullptr);
                requestQueue.abort();
            }
            if (requestThread.joinable()) requestThread.join();
            answerDroppedCalls();
        }
        old.reset();
        if (!replacement) return;
        {
            // The queue is made ready before the client goes in, not on the new thread: a call
            // queued once the client is installed is then kept and run, where a reset on the
            // thread would destroy it without ever answering it.
            std::scoped_lock lock(clientMutex);
            requestQueue.reset();
            client = replacement;
        }
        try {
            requestThread = startThread([this, replacement] { runRequests(*replacement); });
        } catch (...) {
            {
                std::scoped_lock lock(clientMutex);
                client = nullptr;
                requestQueue.abort();
            }
            answerDroppedCalls();
            throw;
        }
    }

    void runRequests(Client& connection) {
        requestQueue.workWith([&connection](Job& job) {
            try {
                job(connection);
            } catch (...) {
                quillmoorLogger().error("A request callback failed, dropped: {}",
                                        quarn::internal::log::formatException(std::current_exception()));
            }
        });
    }

    // Reads go through the queue as well, so a const tree may queue. A call that the dropped
    // connection takes with it before it ran is still answered once: onError hears that the
    // camera is not connected. Dropped silently, a caller waiting on its callbacks would wait
    // for ever.
    void queue(Job job, ErrorCallback const& onError) const {
        std::scoped_lock lock(clientMutex);
        if (!client) throw quillmoorNotConnected();
        std::uint64_t const call = nextCall++;
        {
            std::scoped_lock pendingLock(unansweredMutex);
            unanswered.emplace(call, onError);
        }
        requestQueue.push([this, call, job = std::move(job)](Client& connection) {
            {
                std::scoped_lock pendingLock(unansweredMutex);
                unanswered.erase(call);
            }
            job(connection);
        });
    }

    // After the request thread of a dropped connection has ended: the calls it never ran.
    void answerDroppedCalls() {
        std::map<std::uint64_t, ErrorCallback> dropped;
        {
            std::scoped_lock pendingLock(unansweredMutex);
            dropped.swap(unanswered);
        }
        for (auto const& entry : dropped) reportQuillmoorError(entry.second, make_error_code(live::errc::notConnected));
    }

    std::uint32_t cameraAddress() {
        return ::inet_addr(camera.getIdentity().ipSettings.value().ipAddress.c_str());
    }

    // ---- Subscriptions ----

    Result<unsigned> addSubscription(std::string const& path, std::function<void(ResourceValue)> const& onValue,
                                     bool renew = true) {
        return subscriptions.with([&](SubscriptionRecord& current) -> Result<unsigned> {
            std::shared_ptr<Client> installed = connectedClient();
            if (!current.has_value()) {
                if (renew) return make_error_code(live::errc::internalError);
                if (std::error_code error = makeSubscriptions(current, installed)) return error;
            }
            Subscriptions& record = current.value();
            formats::alpha::Resource resource(*installed, path);
            if (std::error_code error = resource.getError()) return error;
            unsigned id = 0;
            auto const known = record.ids.find(path);
            if (!renew) {
                if (known != record.ids.end()) return make_error_code(errc::alreadySubscribed);
                // The id is taken before the camera is asked, so one the camera refused is never
                // handed out again.
                id = takeSubscriptionId(record.nextId);
            } else {
                if (known == record.ids.end()) return make_error_code(live::errc::internalError);
                id = known->second;
            }
            unsigned const result = resource->AddSubscr(VREX::CResource::UDP_5MIN, cameraAddress(), record.port, id,
                                                        0, VREX::CResource::NOREPLY, 0, 0, nullptr);
            if (result != 0) return formats::alpha::make_error_code(result);
            if (!renew) {
                record.callbacks[id] = onValue;
                record.ids[path] = id;
            }
            return id;
        });
    }

    // A new record in `current` (under the subscriptions' lock): the wake-up pair, a
    // notification port that binds (tried up to 16 times), the notification thread and the
    // renewal chain. No record remains when it fails: a port that cannot be bound is returned, a
    // pair that cannot be made throws its std::system_error, a thread that cannot be started
    // throws std::system_error "thread constructor failed" (its bound socket stays; see below). The bind is tried here, not on the
    // notification thread, so that a subscription that could never deliver is not reported as
    // made; a port another program holds gets another try.
    // The port and the id base are random: the socket hears any sender and checks only the
    // datagram's source address, which UDP does not vouch for, so a port and ids derived from
    // the clock could be guessed and notifications forged to a subscriber.
    std::error_code makeSubscriptions(SubscriptionRecord& current, std::shared_ptr<Client> const& installed) {
        std::pair<Socket, Socket> pair = Socket::createLocalPair().value();
        std::random_device random;
        unsigned short port = 0;
        unsigned bound = 1;
        for (int attempt = 0; attempt < kNotificationBindAttempts && bound != 0; ++attempt) {
            port = randomNotificationPort(random);
            bound = installed->BindNotify(port);
        }
        if (bound != 0) {
            std::error_code const error = formats::alpha::make_error_code(bound);
            quillmoorLogger().error("Unable to listen on remote subscriptions: {}", error.message());
            return error;
        }
        Subscriptions record;
        record.port = port;
        record.nextId = std::uniform_int_distribution<std::uint32_t>()(random);
        record.wakeSender = std::move(pair.first);
        record.wakeReceiver = std::move(pair.second);
        record.generation = ++generations;
        std::uint64_t const generation = record.generation;
        current = std::move(record);
        try {
            pollThread = startThread([this] {
                // Nothing the body throws may end the process: it is logged, and the subscriptions
                // deliver nothing until the record is made again.
                try {
                    pollSubscriptionsThread();
                } catch (...) {
                    quillmoorLogger().error("Unable to listen on remote subscriptions: {}",
                                            quarn::internal::log::formatException(std::current_exception()));
                }
            });
        } catch (...) {
            // A record without its thread would take every later subscription as made while
            // none of them ever delivers: it goes, and the failure reaches the caller. The socket
            // bound for it stays open in the client, read by nobody, until the next first
            // subscription binds (the client closes the old socket before it binds a new random
            // port) or the connection goes.
            current.reset();
            throw;
        }
        enqueueSubscriptionRefresh(generation);
        return {};
    }

    void removeSubscription(std::string const& path, unsigned id) {
        subscriptions.with([&](SubscriptionRecord& current) {
            if (!current.has_value()) return;
            Subscriptions& record = current.value();
            record.callbacks.erase(id);
            // The path's entry goes only while it still holds this id: an id that is no longer
            // live (removed twice, or from before the path was subscribed again) would otherwise
            // drop another subscriber's entry, whose subscription then is no longer renewed and
            // lapses at the camera without its subscriber hearing of it.
            auto const live = record.ids.find(path);
            if (live != record.ids.end() && live->second == id) record.ids.erase(live);
            std::shared_ptr<Client> installed = connectedClient();
            formats::alpha::Resource resource(*installed, path);
            if (resource) {
                (void)resource->RemoveSubscr(VREX::CResource::UDP_5MIN, cameraAddress(), record.port, id, nullptr);
            }
        });
    }

    // The body of the notification thread. The record is made before the thread starts and
    // dropped only after the thread is joined, so its port and wake-up descriptor are there
    // to read (std::logic_error "Value missing" otherwise); likewise the client is replaced
    // only after the thread has stopped.
    void pollSubscriptionsThread() {
        formats::alpha::initAlphaThread();
        unsigned short const port = subscriptions.with([](SubscriptionRecord& current) { return current.value().port; });
        int const wakeDescriptor =
            subscriptions.with([](SubscriptionRecord& current) { return current.value().wakeReceiver.get(); });
        for (;;) {
            std::shared_ptr<Client> const installed = connectedClient();
            unsigned id = 0;
            VREX::CResourceValue value;
            unsigned const result = installed->WaitForNotify(port, id, value, wakeDescriptor);
            if (result != 0) {
                quillmoorLogger().error("Unable to listen on remote subscriptions: {}",
                                        formats::alpha::make_error_code(result).message());
                return;
            }
            if (id == kWokenNotificationId) return;
            deliver(id, value);
        }
    }

    // Hands a notification to its subscriber; a value that cannot be converted and an
    // exception of the subscriber are logged and dropped.
    void deliver(unsigned id, VREX::CResourceValue const& value) {
        subscriptions.with([&](SubscriptionRecord& current) {
            if (!current.has_value()) return;
            auto const subscriber = current->callbacks.find(id);
            if (subscriber == current->callbacks.end()) return;
            Result<ResourceValue> converted = formats::alpha::toQuarnValue(value);
            if (std::error_code error = converted.error()) {
                quillmoorLogger().error("A notification that cannot be converted was dropped: {}",
                                        quarn::internal::log::formatErrorCode(error));
                return;
            }
            try {
                // The subscriber may remove its own subscription while it runs: it runs as a copy,
                // so that the erase does not destroy the function under way.
                std::function<void(ResourceValue)> const onValue = subscriber->second;
                if (onValue) onValue(std::move(converted).value());
            } catch (...) {
                quillmoorLogger().error("A subscriber failed, the notification was dropped: {}",
                                        quarn::internal::log::formatException(std::current_exception()));
            }
        });
    }

    void stopSubscriptionThreads() {
        if (pollThread.joinable()) {
            subscriptions.with([](SubscriptionRecord& current) {
                if (!current.has_value()) return;
                auto const* bytes = reinterpret_cast<std::uint8_t const*>(kWakeMessage);
                (void)quarn::send(current->wakeSender, {bytes, sizeof kWakeMessage}, 0);
                current->wakeSender.close();
            });
            pollThread.join();
        }
        removeAllSubscriptions();
        subscriptions.with([](SubscriptionRecord& current) { current.reset(); });
    }

    void removeAllSubscriptions() {
        // The lock is recursive: each removal takes it again on this thread.
        subscriptions.with([this](SubscriptionRecord& current) {
            while (current.has_value() && !current->ids.empty()) {
                auto const first = *current->ids.begin();
                try {
                    removeSubscription(first.first, first.second);
                } catch (...) {
                    // A removal that throws (no camera address, no client) must not leave the
                    // connection's teardown; the entry goes anyway, or this loop would not end.
                    current->ids.erase(first.first);
                }
            }
        });
    }

    // ---- Renewal ----

    void enqueueSubscriptionRefresh(std::uint64_t generation) {
        std::weak_ptr<QuillmoorRenewalGate> weakGate = gate;
        auto const interval = NetworkCameraSettings::current().subscriptionRenewalInterval;
        timedQueue.push(TimedItem<TimedJob>{[weakGate, generation] {
                                                  std::shared_ptr<QuillmoorRenewalGate> open = weakGate.lock();
                                                  if (!open) return;
                                                  std::scoped_lock lock(open->mutex);
                                                  if (open->renew) open->renew(generation);
                                              },
                                              TimedItem<TimedJob>::Clock::now() + interval});
    }

    // Renews every path with its own id, in path order, while the record of that chain exists;
    // the next renewal is scheduled only while the engine's queue runs.
    void refresh(std::uint64_t generation) {
        bool const renewed = subscriptions.with([&](SubscriptionRecord& current) {
            if (!current.has_value() || current->generation != generation) return false;
            std::map<std::string, unsigned> const ids = current->ids;
            for (auto const& entry : ids) {
                try {
                    (void)addSubscription(entry.first, {}, true);
                } catch (...) {
                    // Renewals answer nothing: a renewal that throws (the connection gone
                    // meanwhile, no camera address) must not end the engine's worker thread,
                    // and the next path is still renewed.
                }
            }
            return true;
        });
        if (renewed && timedQueue.isRunning()) enqueueSubscriptionRefresh(generation);
    }

    void closeGate() {
        std::scoped_lock lock(gate->mutex);
        gate->renew = nullptr;
    }

    CameraEngine& camera;
    std::function<quarn::import::Request(std::string)> requestMaker;
    SocketInit socketInit;
    mutable std::mutex clientMutex;
    std::shared_ptr<Client> client;  // guarded by clientMutex; null when not connected
    mutable WorkQueue<Job> requestQueue;
    mutable std::uint64_t nextCall = 0;  // guarded by clientMutex
    mutable std::mutex unansweredMutex;
    // The error callbacks of the queued calls that have not run yet, by call number.
    mutable std::map<std::uint64_t, ErrorCallback> unanswered;  // guarded by unansweredMutex
    std::thread requestThread;
    // The record and its presence, under one recursive lock: a subscriber may add or remove
    // subscriptions on the notification thread while the lock is held for it.
    quarn::Synchronized<SubscriptionRecord, std::recursive_mutex> subscriptions;
    std::thread pollThread;
    TimedWorkQueue& timedQueue;
    std::uint64_t generations = 0;  // changed only under the subscriptions' lock
    static_assert(std::is_same_v<decltype(subscriptions),
                                 quarn::Synchronized<quarn::optional<Subscriptions>, std::recursive_mutex>>,
                  "the record is kept, its presence included, under one recursive lock");
    std::shared_ptr<QuillmoorRenewalGate> gate = std::make_shared<QuillmoorRenewalGate>();
};

QuillmoorResourceTree::QuillmoorResourceTree(CameraEngine& camera, TimedWorkQueue& timedQueue,
                                             std::function<quarn::import::Request(std::string)> requestMaker)
    : impl_(std::make_unique<Impl_>(camera, timedQueue, std::move(requestMaker))) {}

QuillmoorResourceTree::~QuillmoorResourceTree() {
    // The connection goes first, so that a body waiting on it fails at once; then the bodies
    // running on threads of their own end before any member goes.
    impl_->closeGate();
    impl_->installClient(nullptr);
    calls().waitUntilIdle();
    impl_ = nullptr;
}

std::error_code QuillmoorResourceTree::connect(Identity const& identity,
                                               quarn::import::ConnectParameters const& parameters,
                                               quarn::optional<quarn::import::security::Certificate> const& certificate) {
    impl_->installClient(nullptr);
    NetworkCameraSettings const settings = NetworkCameraSettings::current();
    std::optional<unsigned> const requestTimeout = clientRequestTimeout(parameters.timeout);
    if (!requestTimeout) return std::make_error_code(std::errc::invalid_argument);
    formats::alpha::initAlphaThread();
    auto fresh = std::make_shared<Client>();
    fresh->SetTimeout(*requestTimeout);
    std::string const host = identity.ipSettings.value().ipAddress;
    bool const withCertificate = certificate.has_value();
    unsigned result = 0;
    if (withCertificate) {
        quarn::import::security::Certificate credentials = certificate.value();
        result = fresh->Init(host.c_str(), settings.tlsPort, credentials.getCertificate(),
                             credentials.getPrivateKey(), settings.certificateAuthorityFile.c_str(),
                             !settings.certificateAuthorityFile.empty(), true);
    } else {
        result = fresh->Init(host.c_str(), settings.tcpPort, true);
    }
    if (result != 0) {
        std::error_code const error = formats::alpha::make_error_code(result);
        quillmoorLogger().error(
            "[std::error_code quarn::live::remote::QuillmoorResourceTree::connect(const quarn::live::Identity &, "
            "const quarn::live::ConnectParameters &, const quarn::optional<quarn::import::security::Certificate> "
            "&)]: unable to connect with camera resource tree, connectiontype: {1}, {0}",
            quarn::internal::log::formatErrorCode(error), withCertificate ? "certificate" : "default security");
        return error;
    }
    if (withCertificate && settings.certificateAuthorityFile.empty()) {
        if (std::error_code const refused = checkPinnedCertificate(host, fresh->GetPeerFingerprint())) return refused;
    }
    impl_->installClient(std::move(fresh));
    std::error_code const authenticated = authenticate(settings.user, settings.password);
    // A connection whose login was refused serves nothing: it is closed rather than left
    // installed, where it would pass for connected while every call on it fails.
    if (authenticated) impl_->installClient(nullptr);
    return authenticated;
}

void QuillmoorResourceTree::disconnect() { impl_->installClient(nullptr); }

std::error_code QuillmoorResourceTree::authenticate(std::string const& user, std::string const& password) {
    formats::alpha::initAlphaThread();
    std::shared_ptr<Client> installed = impl_->connectedClient();
    return formats::alpha::make_error_code(installed->Authenticate(user.c_str(), password.c_str()));
}

bool QuillmoorResourceTree::isConnected() const { return impl_->currentClient() != nullptr; }

bool QuillmoorResourceTree::heartbeat() {
    formats::alpha::initAlphaThread();
    return impl_->connectedClient()->Ping() == 0;
}

CameraEngine& QuillmoorResourceTree::getCamera() { return impl_->camera; }

quarn::import::Request QuillmoorResourceTree::makeRequest(std::string path) const {
    return impl_->requestMaker(std::move(path));
}

void QuillmoorResourceTree::set(std::string const& path, ResourceValue const& value,
                                std::function<void()> const& onSuccess,
                                std::function<void(std::error_code)> const& onError) {
    impl_->queue([path, value, onSuccess, onError](Client& connection) {
        // One guard over the write and its answer: what the write, the success callback (an
        // empty one is a bad call) or the error callback throws is this write's failure and
        // goes to onError, so an error callback that throws hears once more, of its own
        // exception. What it throws then is logged: the request thread goes on.
        try {
            std::error_code written;
            {
                formats::alpha::Resource resource(connection, path);
                written = resource.set(value);
            }  // closed before any callback runs
            if (!written) {
                onSuccess();
            } else if (onError) {
                onError(written);
            }
        } catch (...) {
            reportQuillmoorError(onError, toErrorCode(std::current_exception()));
        }
    }, onError);
}

void QuillmoorResourceTree::get(std::string const& path, std::function<void(ResourceValue)> const& onValue,
                                std::function<void(std::error_code)> const& onError) const {
    impl_->queue([path, onValue, onError](Client& connection) {
        Result<ResourceValue> read = make_error_code(live::errc::internalError);
        // What opening or reading the resource throws is this read's failure, reported to
        // onError: left to the request thread, it would end the process.
        try {
            formats::alpha::Resource resource(connection, path);
            read = resource.get();
        } catch (...) {
            read = toErrorCode(std::current_exception());
        }
        if (std::error_code error = read.error()) {
            reportQuillmoorError(onError, error);
            return;
        }
        live::detail::AnswerGuard guard(onError);
        guard.run([&] { guard.answer(onValue, std::move(read).value()); });
    }, onError);
}

Result<bool> QuillmoorResourceTree::hasResource(std::string const& path) const {
    std::shared_ptr<Client> installed = impl_->connectedClient();
    formats::alpha::Resource resource(*installed, path);
    std::error_code const error = resource.getError();
    if (!error) return true;
    if (error == std::errc::operation_not_supported) return false;
    return error;
}

Result<unsigned> QuillmoorResourceTree::addSubscription(std::string const& path,
                                                        std::function<void(ResourceValue)> const& onValue) {
    return impl_->addSubscription(path, onValue, false);
}

void QuillmoorResourceTree::removeSubscription(std::string const& path, unsigned id) {
    impl_->removeSubscription(path, id);
}

quarn::optional<unsigned short> QuillmoorResourceTree::notificationPort() const {
    return impl_->subscriptions.with([](Impl_::SubscriptionRecord const& current) -> quarn::optional<unsigned short> {
        if (!current.has_value()) return {};
        return current->port;
    });
}

unsigned QuillmoorResourceTree::droppedNotifications() const {
    std::shared_ptr<Client> installed = impl_->currentClient();
    return installed ? installed->GetDroppedNotifications() : 0;
}

}  // namespace quarn::live::remote
