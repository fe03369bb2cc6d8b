#pragma once

// The registry of creators per communication interface behind the camera, connector, scanner
// and importer factories, and the handles that undo one registration.
//
// Each interface keeps its creators in registration order; `create` calls them in that order
// and the first non-null result wins. Keys match exactly, never as bit masks. Registering and
// unregistering are safe beside concurrent `create` calls, so that a test or plug-in that
// registers while a camera connects races on no map: creators are looked up under a shared
// lock and run after it is released, so a creator may use the factory itself.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/live/Identity.h"

namespace quarn::live::utility {

// Undoes one registration. Copies share it: the first `unregister` through any copy removes
// the creator, later ones do nothing. Dropping a handle leaves the registration in place.
class UnregisterHandle {
public:
    explicit UnregisterHandle(std::function<void()> const& action) : shared_(std::make_shared<Shared>()) {
        shared_->action = action;
    }

    bool isRegistered() const {
        std::scoped_lock lock(shared_->mutex);
        return static_cast<bool>(shared_->action);
    }
    // Runs the undo action once and then empties it for every copy; an action that throws
    // stays, so the registration is still held.
    void unregister() { unregisterShared(shared_); }

private:
    friend class ScopedUnregisterHandle;
    struct Shared {
        std::mutex mutex;
        std::function<void()> action;
    };
    // The action is taken out under the lock and run outside it, so that it may use the
    // factory (and its handles) itself.
    static void unregisterShared(std::shared_ptr<Shared> const& shared) {
        if (!shared) return;
        std::function<void()> action;
        {
            std::scoped_lock lock(shared->mutex);
            action = std::move(shared->action);
            shared->action = nullptr;
        }
        if (!action) return;
        try {
            action();
        } catch (...) {
            std::scoped_lock lock(shared->mutex);
            shared->action = std::move(action);
            throw;
        }
    }
    std::shared_ptr<Shared> shared_;
};

// Unregisters when it goes. Assigning another scoped handle takes over its registration
// and unregisters the one held before. It shares the registration of the handle it is built
// from: whichever of them undoes it first, the other then does nothing.
class ScopedUnregisterHandle {
public:
    // Empty and movable, so that a registration can be held in a member assigned later or in
    // a container of registrations.
    ScopedUnregisterHandle() = default;
    explicit ScopedUnregisterHandle(UnregisterHandle const& handle) : shared_(handle.shared_) {}
    ScopedUnregisterHandle(ScopedUnregisterHandle&& other) noexcept : shared_(std::move(other.shared_)) {}
    ScopedUnregisterHandle(ScopedUnregisterHandle const&) = delete;
    ScopedUnregisterHandle& operator=(ScopedUnregisterHandle other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~ScopedUnregisterHandle() { UnregisterHandle::unregisterShared(shared_); }

private:
    std::shared_ptr<UnregisterHandle::Shared> shared_;
};

namespace detail {
// Logs and throws std::invalid_argument "creator must not be empty".
[[noreturn]] void refuseEmptyCreator();
}  // namespace detail

template <typename Creator>
class FactoryBase {
public:
    FactoryBase() : state_(std::make_shared<State>()) {}
    FactoryBase(FactoryBase const&) = delete;
    FactoryBase& operator=(FactoryBase const&) = delete;

    // Appends the creator to the interface's list. An empty creator throws
    // std::invalid_argument and registers nothing. The handle removes exactly this creator;
    // it holds the registry weakly and does nothing once the registry is gone, so a handle
    // unregistered after its factory at process exit touches no freed memory.
    UnregisterHandle registerStatic(CommunicationInterface key, Creator creator) {
        if (!creator) detail::refuseEmptyCreator();
        std::uint64_t id = 0;
        {
            std::unique_lock lock(state_->mutex);
            id = ++state_->lastId;
            state_->creators[key].push_back({id, std::make_shared<Creator const>(std::move(creator))});
        }
        std::weak_ptr<State> weakState = state_;
        return UnregisterHandle([weakState, key, id] {
            if (auto state = weakState.lock()) state->remove(key, id);
        });
    }

    // The first non-null result of the interface's creators, called in registration order
    // with the arguments; null when there is none. A creator's exception passes out.
    template <typename... Args>
    auto create(CommunicationInterface key, Args&&... args) const {
        decltype(std::declval<Creator const&>()(args...)) result{};
        for (auto const& creator : creatorsOf(key)) {
            result = (*creator)(args...);
            if (result) break;
        }
        return result;
    }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Creator const> creator;
    };
    struct State {
        std::shared_mutex mutex;
        std::map<CommunicationInterface, std::list<Entry>> creators;  // guarded by mutex
        std::uint64_t lastId = 0;                                     // guarded by mutex

        // The creator is destroyed after the lock is released, so that what it holds may
        // use the factory when it goes.
        void remove(CommunicationInterface key, std::uint64_t id) {
            std::list<Entry> removed;
            std::unique_lock lock(mutex);
            auto const entry = creators.find(key);
            if (entry == creators.end()) return;
            auto& list = entry->second;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->id == id) {
                    removed.splice(removed.end(), list, it);
                    break;
                }
            }
            lock.unlock();
        }
    };

    std::vector<std::shared_ptr<Creator const>> creatorsOf(CommunicationInterface key) const {
        std::shared_lock lock(state_->mutex);
        std::vector<std::shared_ptr<Creator const>> found;
        auto const entry = state_->creators.find(key);
        if (entry != state_->creators.end()) {
            for (auto const& registered : entry->second) found.push_back(registered.creator);
        }
        return found;
    }

    std::shared_ptr<State> state_;
};

}  // namespace quarn::live::utility
