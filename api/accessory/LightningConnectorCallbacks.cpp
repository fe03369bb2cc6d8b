// The connector's callbacks, called from the main run loop. Nothing they throw may unwind into
// the run loop (it would end the process), and C++ exceptions are caught only in C++ sources:
// so the calls are made here, and a failure is logged and dropped.

#include "api/accessory/LightningConnector.h"

#include <exception>
#include <string>

#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

void logLightningCallbackFailure(char const* callback, std::exception_ptr const& failure) noexcept {
    try {
        std::string const text = std::string("LightningConnector: the ") + callback + " callback threw: " +
                                 internal::log::formatException(failure);
        getLogger()->logWrite(LogLevel::error, text.c_str());
    } catch (...) {
        // Nothing more can be done: the failure is dropped.
    }
}

}  // namespace

void LightningConnector::deliver(PacketCallback const& callback, char const* channel,
                                 span<unsigned char const> bytes) noexcept {
    try {
        PacketCallback receiver;
        {
            std::scoped_lock lock(mutex_);
            receiver = callback;
        }
        if (receiver) {
            receiver(bytes);
        }
    } catch (...) {
        logLightningCallbackFailure(channel, std::current_exception());
    }
}

void LightningConnector::deliverFrameData(span<unsigned char const> bytes) noexcept {
    deliver(onFrameData_, "frame data", bytes);
}

void LightningConnector::deliverFileIo(span<unsigned char const> bytes) noexcept {
    deliver(onFileIo_, "file input/output", bytes);
}

void LightningConnector::deliverConfiguration(span<unsigned char const> bytes) noexcept {
    deliver(onConfiguration_, "configuration", bytes);
}

void LightningConnector::reportAccessoryLost() noexcept {
    try {
        std::function<void(std::error_code)> onDisconnected;
        {
            std::scoped_lock lock(mutex_);
            if (!lossReportable_) {
                return;
            }
            lossReportable_ = false;
            onDisconnected = onDisconnected_;
        }
        if (onDisconnected) {
            onDisconnected(std::make_error_code(std::errc::no_such_device));
        }
    } catch (...) {
        logLightningCallbackFailure("disconnect", std::current_exception());
    }
}

}  // namespace quarn::live
