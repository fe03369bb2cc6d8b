#include "core/live/emulated/EmulatedOperations.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live::import {

EmulatedOperations::EmulatedOperations() = default;

EmulatedOperations::~EmulatedOperations() { close(); }

namespace {
// Set on an operation's thread when a callback on that thread has closed the operations it
// belongs to: the thread was let go rather than joined, and must not touch them again.
thread_local bool ownerClosedOnThisThread = false;
}  // namespace

bool EmulatedOperations::start(std::function<void()> body) {
    joinFinished();
    {
        std::scoped_lock const lock(mutex_);
        if (!closed_) {
            auto finished = std::make_shared<bool>(false);
            std::thread thread([this, finished, body = std::move(body)] {
                body();
                if (ownerClosedOnThisThread) return;
                std::scoped_lock const done(mutex_);
                *finished = true;
            });
            workers_.push_back({std::move(thread), std::move(finished)});
            return true;
        }
    }
    // Refused without a report: the refused call comes from a callback during destruction, and
    // answering it (cancelled) would run that callback again, so one that retries on every
    // error would recurse for ever; thrown, the refusal would leave a callback on a reporting
    // thread. Its thread cannot be started either: it would outlive the join in close and run
    // in the destroyed importer.
    getLogger()->logWrite(LogLevel::warn,
                          "EmulatedImporter: an operation started while the importer is destroyed is refused");
    return false;
}

void EmulatedOperations::joinFinished() {
    std::list<Worker> ended;
    {
        std::scoped_lock const lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto const next = std::next(it);
            if (*it->finished) {
                ended.splice(ended.end(), workers_, it);
            }
            it = next;
        }
    }
    for (auto& worker : ended) {
        worker.thread.join();
    }
}

void EmulatedOperations::cancelAll() {
    std::scoped_lock const lock(mutex_);
    cancelled_ = true;
}

void EmulatedOperations::clearCancel() {
    std::scoped_lock const lock(mutex_);
    cancelled_ = false;
}

bool EmulatedOperations::closedOnThisThread() { return ownerClosedOnThisThread; }

bool EmulatedOperations::isCancelled() const {
    std::scoped_lock const lock(mutex_);
    return closed_ || cancelled_;
}

void EmulatedOperations::sleepFor(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return closed_; });
}

void EmulatedOperations::close() {
    std::list<Worker> all;
    {
        std::scoped_lock const lock(mutex_);
        closed_ = true;
        all.swap(workers_);
    }
    wake_.notify_all();
    try {
        for (auto& worker : all) {
            if (worker.thread.get_id() == std::this_thread::get_id()) {
                // Closed from one of this operation's own callbacks: its thread cannot join
                // itself. It is let go instead and, marked, ends without touching these
                // operations or the importer again.
                ownerClosedOnThisThread = true;
                worker.thread.detach();
            } else {
                worker.thread.join();
            }
        }
    } catch (...) {
        // A worker that cannot be joined would go on using the importer being destroyed: the
        // failure is logged and ends the process.
        getLogger()->logWrite(LogLevel::error, ("EmulatedImporter: stopping an operation's thread failed: " +
                                                quarn::internal::log::formatException(std::current_exception()))
                                                   .c_str());
        std::terminate();
    }
}

}  // namespace quarn::live::import
