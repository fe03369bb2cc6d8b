#pragma once

// Running a piece of a test on a thread with a small stack, so that code whose stack use grows
// with its input fails there at once, whatever the process's own stack limit is.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

namespace quarn::testing {

// Room for the calls a parser makes (logging included), sanitizers' larger frames counted,
// and far too little for anything that recurses once per input byte over a long input.
constexpr std::size_t smallStackBytes = 512 * 1024;

// Runs work on a new thread with the given stack size and waits for it; an exception it throws
// is rethrown here.
inline void runOnSmallStack(std::function<void()> const& work, std::size_t stackBytes = smallStackBytes) {
    struct Job {
        std::function<void()> const* work;
        std::exception_ptr failure;
    } job{&work, nullptr};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stackBytes) != 0) {
        throw std::runtime_error("cannot set a thread's stack size");
    }
    pthread_t thread;
    int const started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* const running = static_cast<Job*>(argument);
            try {
                (*running->work)();
            } catch (...) {
                running->failure = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        throw std::runtime_error("cannot start a thread");
    }
    pthread_join(thread, nullptr);
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
}

}  // namespace quarn::testing
