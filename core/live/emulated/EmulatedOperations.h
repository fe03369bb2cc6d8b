#pragma once

// The threads of the emulated importer's operations, owned so that none outlives the importer.
// Each operation runs on a thread of its own. cancelAll sets the cancel flag and every new
// operation clears it (start, or clearCancel for an operation that may end before it starts a
// thread), so a cancel reaches the operations that check the flag before the next operation
// starts; one that checks later runs on normally.
// close (also the destructor) wakes every wait, marks every operation cancelled and joins every
// thread; a thread that cannot be joined is logged and ends the process. Once close has begun,
// start refuses new operations (a callback retrying during destruction): their threads would
// start after the join and go on in the destroyed importer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quarn::live::import {

class EmulatedOperations {
public:
    EmulatedOperations();
    ~EmulatedOperations();
    EmulatedOperations(EmulatedOperations const&) = delete;
    EmulatedOperations& operator=(EmulatedOperations const&) = delete;

    // Clears the cancel flag and runs the body on a new thread; std::system_error when no
    // thread can be started. Threads that have ended are joined here. After close it starts
    // nothing, logs the refusal and returns false; the body is not called.
    bool start(std::function<void()> body);
    void cancelAll();
    // Clears the cancel flag without starting anything: for an operation whose first steps, on
    // the calling thread, may end it before start.
    void clearCancel();
    // True while the flag cancelAll set holds (no operation has started since), or once close
    // was called.
    bool isCancelled() const;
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
    bool cancelled_ = false;          // guarded by mutex_
    std::list<Worker> workers_;       // guarded by mutex_
};

}  // namespace quarn::live::import
