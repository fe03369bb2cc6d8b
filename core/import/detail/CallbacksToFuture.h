#pragma once

// The future forms of the import operations, built on their callback forms.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "core/import/Request.h"
#include "quarn/tools/Result.h"

namespace quarn::import::detail {

// Calls start(onValue, onError), which starts the callback form of an operation, with a
// value callback and an error callback that complete one shared promise; returns its
// future. The first delivery wins; any later one is dropped, so an operation that
// reports more than once can neither throw from the engine nor end the process. A zero
// error code makes the Result constructor throw std::invalid_argument inside the error
// callback.
template <typename T, typename Start>
std::future<Result<T>> callbacksToFuture(Start&& start) {
    struct Shared {
        std::promise<Result<T>> promise;
        std::atomic<bool> delivered{false};
    };
    auto shared = std::make_shared<Shared>();
    auto future = shared->promise.get_future();
    auto onValue = [shared](T value) {
        if (!shared->delivered.exchange(true)) {
            shared->promise.set_value(Result<T>(std::move(value)));
        }
    };
    auto onError = [shared](std::error_code ec) {
        Result<T> result(ec);  // throws for a zero code, before anything is delivered
        if (!shared->delivered.exchange(true)) {
            shared->promise.set_value(std::move(result));
        }
    };
    std::forward<Start>(start)(std::move(onValue), std::move(onError));
    return future;
}

// The future form of a callback form of an import object, such as
// Import::listImagesAndFolders(request, onFiles, onError, recursive): calls that form on the
// object with the request, a value callback, an error callback and the further arguments,
// and returns the future that the callbacks complete (as above).
template <typename Object, typename T, typename... Args>
std::future<Result<T>> callbacksToFuture(
    Object& object,
    void (Object::*form)(Request const&, std::function<void(T)> const&, std::function<void(std::error_code)> const&,
                         Args...),
    Request const& request, typename std::enable_if<true, Args>::type... args) {
    return callbacksToFuture<T>([&](std::function<void(T)> onValue, std::function<void(std::error_code)> onError) {
        (object.*form)(request, onValue, onError, args...);
    });
}

}  // namespace quarn::import::detail
