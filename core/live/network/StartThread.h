#pragma once

// Starts a thread of a camera connection. A thread the system cannot start is reported as
// std::system_error with the system's code and the text "thread constructor failed", so a
// connect that cannot start its threads fails with one recognisable message.

#include <system_error>
#include <thread>
#include <utility>

namespace quarn::live {

template <typename Body>
std::thread startThread(Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (std::system_error const& failed) {
        throw std::system_error(failed.code(), "thread constructor failed");
    }
}

}  // namespace quarn::live
