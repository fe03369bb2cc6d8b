#pragma once

// The transfer engine that the import front-end drives: listings and downloads that
// advance when polled, with their results handed to callbacks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/FileObject.h"
#include "core/import/Request.h"

namespace quarn::import {

class Engine {
public:
    virtual ~Engine();

    // Starts a transfer of the request's url; the body arrives whole through onData, or
    // a failure through onError, during a later poll.
    virtual void download(Request const& request, std::function<void(std::vector<std::uint8_t>)> const& onData,
                          std::function<void(std::error_code)> const& onError) = 0;

    // Lists the folder at the request's url (with or without a trailing "/").
    virtual void listFiles(Request const& request, std::function<void(std::vector<FileObject>)> const& onFiles,
                           std::function<void(std::error_code)> const& onError) = 0;

    // Advances all transfers without waiting and hands finished ones to their
    // callbacks; true while transfers were still running.
    virtual bool poll() = 0;

    // Ends every pending transfer; each reports the aborted code through onError.
    virtual void cancel() = 0;

    // Waits until a transfer may make progress, at most maxWait. Import's run and
    // background thread do not call it (run only yields between polls; the background thread
    // yields between busy polls and sleeps 10 ms after a poll that found nothing running); it
    // serves a caller that drives the engine's polls itself and would rather sleep between them
    // than spin.
    // This default only yields the processor.
    virtual void waitForActivity(std::chrono::milliseconds maxWait);

    // Starts a transfer of the request's url into the local file: the bytes go to a new file
    // beside it, which replaces the local file once the transfer is complete; then onDone, or
    // a failure through onError, during a later poll. A failure leaves the local file as it
    // was and removes the new one; failing to write it reports the system's error. This
    // default downloads into memory and writes the whole file at the end.
    virtual void downloadToFile(Request const& request, std::string const& localPath,
                                std::function<void()> const& onDone,
                                std::function<void(std::error_code)> const& onError);

protected:
    Engine() = default;
    Engine(Engine const&) = default;
    Engine& operator=(Engine const&) = default;
};

}  // namespace quarn::import
