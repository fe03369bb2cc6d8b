#pragma once
// A network camera on loopback for the tests of the resource-tree remote control: the project's
// resource-tree server on 127.0.0.1, on a port the system picks, with root's password set to
// the camera's, serving a tree built from a table of resources. Every value node records the
// writes it receives in a journal (in arrival order), so tests can assert write orders. A path
// not in the table is missing: the server answers 0xAB010004 for it. A camera behaviour is a
// reaction to a write of one path: the node only hands the written value to the fixture's
// reaction thread, which runs the reaction outside every node lock (it may write other nodes).
//
// The fixture also sets the process-wide network camera settings to its port for its life.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/formats/alpha/Resource.h"
#include "quarn/tools/WorkQueue.h"
#include "core/import/Request.h"
#include "core/live/CameraEngine.h"
#include "core/live/Identity.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/network/QuillmoorResourceTree.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "tests/core/live/network/SimulatedCameraEngine.h"
#include "tests/legacy/resourcetree/ResourceServerTestSupport.h"

namespace quarn::testing::network {

// One resource of the simulated tree: its dot-separated path and its initial value.
struct SimulatedResource {
    std::string path;
    VREX::CResourceValue value;
};

// The writes the camera received, as "path=formatted value".
class SimulatedJournal {
public:
    void record(std::string entry) {
        std::scoped_lock lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::scoped_lock lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The camera's behaviours by path, run one at a time on the fixture's reaction thread.
class SimulatedReactions {
public:
    using Reaction = std::function<void(live::remote::ResourceValue const&)>;

    SimulatedReactions() : thread_([this] { queue_.workWith([](std::function<void()>& job) { job(); }); }) {}
    ~SimulatedReactions() { stop(); }

    void add(std::string path, Reaction reaction) {
        std::scoped_lock lock(mutex_);
        reactions_[std::move(path)] = std::move(reaction);
    }
    // A hold: before a write of path is stored and answered, hold runs on the server's thread
    // that serves the write (under the node lock), so the client waits for its answer meanwhile.
    void hold(std::string path, std::function<void()> hold) {
        std::scoped_lock lock(mutex_);
        holds_[std::move(path)] = std::move(hold);
    }
    void holding(std::string const& path) {
        std::function<void()> hold;
        {
            std::scoped_lock lock(mutex_);
            auto const found = holds_.find(path);
            if (found == holds_.end()) return;
            hold = found->second;
        }
        hold();
    }
    // Called under the node lock: only queues the reaction.
    void written(std::string const& path, live::remote::ResourceValue value) {
        std::scoped_lock lock(mutex_);
        auto const found = reactions_.find(path);
        if (found == reactions_.end()) return;
        queue_.push([reaction = found->second, value = std::move(value)] { reaction(value); });
    }
    void stop() {
        queue_.abort();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::map<std::string, Reaction> reactions_;  // guarded by mutex_
    std::map<std::string, std::function<void()>> holds_;  // guarded by mutex_
    WorkQueue<std::function<void()>> queue_;
    std::thread thread_;
};

// A value node that journals each write and can answer reads slowly.
class SimulatedValueNode : public VREX::CServerResource {
public:
    SimulatedValueNode(std::string path, char const* name, VREX::CResourceValue const& value,
                       std::shared_ptr<SimulatedJournal> journal, std::shared_ptr<SimulatedJournal> reads,
                       std::shared_ptr<std::chrono::milliseconds> delay, std::shared_ptr<SimulatedReactions> reactions)
        : VREX::CServerResource(name, value, servertest::kOpenAttr), path_(std::move(path)),
          journal_(std::move(journal)), reads_(std::move(reads)), delay_(std::move(delay)),
          reactions_(std::move(reactions)) {}

protected:
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override {
        reactions_->holding(path_);
        auto const converted = formats::alpha::toQuarnValue(value);
        journal_->record(path_ + "=" +
                         (converted.error() ? std::string("?") : live::remote::formatResourceValue(converted.value())));
        unsigned int const stored = VREX::CServerResource::SetImpl(value, changed);
        if (stored == 0 && !converted.error()) reactions_->written(path_, converted.value());
        return stored;
    }
public:
    unsigned int AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2, unsigned int sendParam,
                           unsigned long subscrId, RES_SUBSCR_T replyType, unsigned int replyParam,
                           unsigned int minIntervalMs, USER_IDENT_T const* ident) override {
        journal_->record("subscribe " + path_ + " #" + std::to_string(sendParam));
        return VREX::CServerResource::AddSubscr(sendType, sendId, sendId2, sendParam, subscrId, replyType, replyParam,
                                                minIntervalMs, ident);
    }

protected:
    unsigned int GetImpl(VREX::CResourceValue& value) const override {
        reads_->record(path_);
        if (delay_->count() > 0) std::this_thread::sleep_for(*delay_);
        return VREX::CServerResource::GetImpl(value);
    }

private:
    std::string path_;
    std::shared_ptr<SimulatedJournal> journal_;
    std::shared_ptr<SimulatedJournal> reads_;
    std::shared_ptr<std::chrono::milliseconds> delay_;
    std::shared_ptr<SimulatedReactions> reactions_;
};

class SimulatedNetworkCamera {
public:
    explicit SimulatedNetworkCamera(std::vector<SimulatedResource> const& resources) {
        previousSettings_ = live::NetworkCameraSettings::current();
        set_root_password(previousSettings_.password.c_str());
        for (auto const& resource : resources) add(resource);
        live::NetworkCameraSettings settings = previousSettings_;
        settings.tcpPort = server.port();
        live::NetworkCameraSettings::set(settings);
    }
    ~SimulatedNetworkCamera() {
        reactions_->stop();
        live::NetworkCameraSettings::set(previousSettings_);
    }
    SimulatedNetworkCamera(SimulatedNetworkCamera const&) = delete;
    SimulatedNetworkCamera& operator=(SimulatedNetworkCamera const&) = delete;

    unsigned short port() const { return server.port(); }
    std::vector<std::string> journal() const { return journal_->entries(); }
    // The paths of the value nodes read, in the order the server answered them.
    std::vector<std::string> reads() const { return reads_->entries(); }
    // Every read of a value node waits this long first.
    void setReadDelay(std::chrono::milliseconds delay) { *delay_ = delay; }
    // A behaviour: after each write of path, reaction runs on the fixture's reaction thread.
    void react(std::string path, SimulatedReactions::Reaction reaction) {
        reactions_->add(std::move(path), std::move(reaction));
    }
    // A hold: each write of path from a client waits in hold() before it is stored and answered.
    void holdWrites(std::string path, std::function<void()> hold) {
        reactions_->hold(std::move(path), std::move(hold));
    }
    // Writes a node from the camera's side (subscribers are notified, the write is journaled).
    unsigned write(std::string const& path, VREX::CResourceValue const& value) {
        VREX::CServerResource* node = nodes_.at(path);
        node->Open();
        unsigned const result = node->Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        node->Close();
        return result;
    }
    // A node's value as the camera holds it.
    live::remote::ResourceValue read(std::string const& path) const {
        VREX::CServerResource* node = nodes_.at(path);
        VREX::CResourceValue value;
        node->Open();
        node->Get(value, nullptr);
        node->Close();
        return formats::alpha::toQuarnValue(value).value();
    }
    // The subscriptions the server holds on the node at path.
    unsigned subscribers(std::string const& path) const { return nodes_.at(path)->GetNumSubscr(); }

    servertest::LoopbackServer server;

private:
    void add(SimulatedResource const& resource) {
        VREX::CServerResource* parent = server.tree.root();
        std::string prefix;
        std::size_t start = resource.path.front() == '.' ? 1 : 0;
        for (;;) {
            std::size_t const dot = resource.path.find('.', start);
            std::string const name = resource.path.substr(start, dot == std::string::npos ? dot : dot - start);
            prefix += "." + name;
            if (dot == std::string::npos) {
                auto* node = new SimulatedValueNode(resource.path, name.c_str(), resource.value, journal_, reads_,
                                                    delay_, reactions_);
                server.tree.Add(parent, node);
                nodes_[resource.path] = node;
                return;
            }
            auto const known = entries_.find(prefix);
            if (known != entries_.end()) {
                parent = known->second;
            } else {
                parent = server.tree.Entry(parent, name.c_str(), servertest::kOpenAttr);
                entries_[prefix] = parent;
            }
            start = dot + 1;
        }
    }

    live::NetworkCameraSettings previousSettings_;
    std::shared_ptr<SimulatedJournal> journal_ = std::make_shared<SimulatedJournal>();
    std::shared_ptr<SimulatedJournal> reads_ = std::make_shared<SimulatedJournal>();
    std::shared_ptr<std::chrono::milliseconds> delay_ = std::make_shared<std::chrono::milliseconds>(0);
    std::shared_ptr<SimulatedReactions> reactions_ = std::make_shared<SimulatedReactions>();
    std::map<std::string, VREX::CServerResource*> entries_;
    std::map<std::string, VREX::CServerResource*> nodes_;
};

}  // namespace quarn::testing::network
