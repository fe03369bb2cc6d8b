#pragma once

// The threads of the emulated importer's operations, owned so that none outlives the importer.
// Each operation runs on a thread of its own and carries a ticket: the cancellation count when
// it started. cancelAll raises the count, so it reaches exactly the operations running then.
// A count rather than one flag that every new operation clears: with such a flag, an operation
// started between cancelAll and a running operation's next check would undo the cancel, and
// the cancelled import or listing would run on and report success.
// close (also the destructor) wakes every wait, marks every ticket cancelled and joins every
// thread; a thread that cannot be joined is logged and ends the process.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quarn::live::import {

class EmulatedOperations {
public:
    struct Ticket {
        std::uint64_t startedAt = 0;
    };

    EmulatedOperations();
    ~EmulatedOperations();
    EmulatedOperations(EmulatedOperations const&) = delete;
    EmulatedOperations& operator=(EmulatedOperations const&) = delete;

    // Runs the body on a new thread with a ticket taken now; std::system_error when no thread
    // can be started. Threads that have ended are joined here.
    void start(std::function<void(Ticket)> body);
    void cancelAll();
    bool isCancelled(Ticket ticket) const;
    // Waits for the duration, or less once close was called.
    void sleepFor(std::chrono::milliseconds duration) const;
    void close();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> finished;  // guarded by mutex_
    };
    void joinFinished();

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    bool closed_ = false;             // guarded by mutex_
    std::uint64_t cancellations_ = 0;  // guarded by mutex_
    std::list<Worker> workers_;       // guarded by mutex_
};

}  // namespace quarn::live::import
