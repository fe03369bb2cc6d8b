#pragma once

// The threads of the emulated importer's operations, owned so that none outlives the importer.
// Each operation runs on a thread of its own. cancelAll sets the cancel flag and every new
// operation clears it (clearCancel, first, on the calling thread), so a cancel reaches the
// operations that check the flag before the next operation starts; one that checks later runs
// on normally.
// close (also the destructor) wakes every wait, marks every operation cancelled and joins every
// thread; a thread that cannot be joined is logged and ends the process. Closed from one of an
// operation's own callbacks, it lets that operation's thread go instead of joining it, and the
// operation ends as soon as the callback returns (closedOnThisThread). Once close has begun,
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

    // Runs the body on a new thread (the cancel flag is left as it is: clearCancel comes
    // first); std::system_error when no thread can be started. Threads that have ended are
    // joined here. After close it starts nothing, logs the refusal and returns false; the body
    // is not called and nothing is reported.
    bool start(std::function<void()> body);
    void cancelAll();
    // Clears the cancel flag: the first step of every new operation, on the calling thread.
    void clearCancel();
    // True on an operation's thread once one of its callbacks has closed the operations (the
    // importer or its camera destroyed there): the operation must report at most once more,
    // through callbacks it holds, and touch nothing of the importer.
    static bool closedOnThisThread();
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
