#pragma once

// The emulated camera's one live stream. A started stream runs one frame thread that takes a
// synthetic 320 x 240 FFF frame from the FFF simulator every period (1/frame rate, paced by
// absolute deadlines on the steady clock), hands it to the camera source filter without copying
// it (the simulator's buffer changes places with a free one of the filter) and calls the
// image-received callback on that thread. While the camera's calibration reports the shutter at
// nuc or a NUC in progress, the thread keeps its pace but delivers nothing.
//
// The thread reads the calibration's two states every cycle, so a frame made after a state is
// stored is held back, even while a subscriber of that state is still being notified. Tests may
// let the thread keep them between cycles (setCalibrationRefreshInterval, private, and
// EmulatedCalibrationCache): it then reads them again at the first cycle after the calibration
// reports a change, and at the latest once that interval has passed.
//
// A camera whose identity is the emulator's test identity gets a stream that stops itself after
// 200 cycles and reports connectionTimedOut through the camera's disconnection callback.
//
// An exception of the image-received callback is logged at error level and the stream goes on;
// one of the disconnection callback, which runs after the stream has stopped itself, is logged
// at error level too. stop() may be called from inside the image-received callback: it ends the
// stream without waiting for the frame thread, whose handle the next start, stop or the
// destructor joins from another thread. A start made inside that same callback cannot join the
// thread it runs on: it throws std::system_error (resource_deadlock_would_occur) and leaves the
// stream stopped, rather than starting a second frame thread beside the running one. Destroying the stream (or its camera) from inside that callback is logged
// and ends the process: the frame thread would go on in the destroyed stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fff/FFFSimulator.h"
#include "core/live/Identity.h"
#include "core/live/streaming/CameraSourceFilter.h"
#include "core/live/streaming/Stream.h"

namespace quarn::live {

// The engine's disconnection callback, replaced and read under one lock. Whoever calls it
// calls a copy, outside the lock. The lock is needed: the frame thread reads the callback at
// its self-stop while the application may replace it on its own thread at the same moment,
// and a std::function replaced while it is read is a data race.
class EmulatedDisconnectSlot {
public:
    void set(std::function<void(std::error_code)> const& callback);
    std::function<void(std::error_code)> get() const;

private:
    mutable std::mutex mutex_;
    std::function<void(std::error_code)> callback_;  // guarded by mutex_
};

class EmulatedStream : public streaming::Stream {
public:
    // Stopped, at 60 frames per second.
    EmulatedStream(CameraEngine const& camera, EmulatedDisconnectSlot const& onDisconnected, bool stopsAfterTimeout);
    // Stops the stream and joins its thread. A thread that cannot be stopped (or the frame
    // thread itself, destroying its stream) would go on using the stream: the failure is logged
    // and ends the process.
    ~EmulatedStream() override;

    EmulatedStream(EmulatedStream const&) = delete;
    EmulatedStream& operator=(EmulatedStream const&) = delete;

    // The emulator's test identity: IP settings with DHCP on and the test addresses.
    static bool isSpecialIdentity(Identity const& identity);

    // fffFusion, thermal and visual 320 x 240.
    streaming::StreamFormat getFormat() const override;
    using streaming::Stream::getSourceFilter;
    filterChain::Filter const* getSourceFilter() const override;
    void stop() override;
    bool isStreaming() const override;
    void setPreferredDeviceType(filterChain::DeviceType deviceType) override;
    // A rate set while streaming paces the frames from the next start.
    double getFrameRate() const override;
    double getMinFrameRate() const override;
    double getMaxFrameRate() const override;
    CameraEngine const& getCamera() const override;

#ifdef CALVORA_TEST_HOOKS
    // Makes the next stop() of any stream throw a std::system_error after it has cleared the
    // streaming flag and before it joins the frame thread, as a join that fails would.
    static void failNextStopForTesting();
#endif

protected:
    // camera code alreadyStreaming while streaming. A frame thread that cannot be started
    // leaves the stream stopped and throws the std::system_error, so that the stream neither
    // reports streaming without a thread nor refuses the next start.
    std::error_code startImpl(streaming::OnImageReceived const& onImageReceived,
                              streaming::OnError const& onError) override;
    void setFrameRateImpl(double rate) override;

private:
    // Tests reach testIdentity and the calibration refresh interval through
    // EmulatedStreamTestAccess (tests/core/live/emulated/EmulatedStreamTestAccess.h); the
    // product does not use them.
    friend struct EmulatedStreamTestAccess;

    // An identity that isSpecialIdentity recognises, for tests of the simulated connection loss.
    static Identity testIdentity();
    // The refresh interval of the frame thread's calibration states: zero, every cycle reads
    // them.
    static constexpr std::chrono::nanoseconds defaultCalibrationRefreshInterval = std::chrono::nanoseconds::zero();
    // The longest time the frame thread keeps the calibration's shutter and NUC states without
    // reading them again; zero reads them every cycle. A longer interval saves the two reads per
    // cycle, but a change may then hold frames back late: the emulated calibration reports it
    // only once the set that made it has returned, after its subscriber. An interval set while
    // streaming applies from the next start, like the frame rate. A negative interval throws
    // std::invalid_argument and changes nothing.
    void setCalibrationRefreshInterval(std::chrono::nanoseconds interval);
    std::chrono::nanoseconds getCalibrationRefreshInterval() const;

    void runFrames(streaming::OnImageReceived onImageReceived, std::uint64_t run);
    bool keepsRunning(std::uint64_t run) const;
    void reportLostConnection();
    void joinEndedThread();  // with threadMutex_ held

    CameraEngine const& camera_;
    EmulatedDisconnectSlot const& onDisconnected_;
    fff::FFFSimulator simulator_;  // used by the frame thread while one runs
    // The storage that the simulator and the source filter exchange; used by the frame thread.
    std::vector<std::uint8_t> handOver_;
    std::atomic<double> frameRate_{60.0};
    std::atomic<std::chrono::nanoseconds::rep> calibrationRefreshInterval_{defaultCalibrationRefreshInterval.count()};
    std::mutex threadMutex_;
    std::thread frameThread_;  // guarded by threadMutex_
    std::atomic<std::thread::id> frameThreadId_{};
    std::atomic<bool> streaming_{false};
    // Counts the starts; a frame thread runs only while its start is the latest, so a thread
    // that was told to stop never takes over the streaming flag of a later start.
    std::atomic<std::uint64_t> run_{0};
    bool const stopsAfterTimeout_;
    streaming::CameraSourceFilter sourceFilter_;
};

}  // namespace quarn::live
