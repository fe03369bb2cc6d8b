#pragma once

// The scanner of network cameras: browses the DNS-SD service type "_vrex-ircam._tcp" in
// "local." through the system's DNS-SD daemon, resolves every service that comes up and
// reports it as a network camera, and reports services that go away as lost cameras.
//
// Threads: scan and stop run on the caller's thread; while scanning, one event thread of the
// scanner waits at most 1 s for the daemon's replies, then sleeps 500 ms, and every callback
// (onCameraFound, onCameraLost) runs there. A callback that throws is logged and the scan goes
// on. stop (and destruction) joins the thread, so no callback runs after it returns; the thread
// sees the stop after its current pass and its pause: up to 1.5 s (the wait and the pause),
// plus, for each resolve reply the pass handles, up to 2 s waiting for the daemon's address
// record and then the system resolver's own time. A scan while scanning stops the running scan
// first. poll does nothing.
//
// Errors: scan returns the browse's DNS-SD code ("bonjour" category), -65563 ("Bonjour
// service is not running") when no daemon answers; it then starts no thread. Devices whose
// "deviceKind" TXT entry contains "GEV", and devices without a valid IPv4 address, are not
// reported.

#include <memory>

#include "core/live/discovery/CameraScanner.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::live::discovery {

class BonjourScanner final : public CameraScanner {
public:
    BonjourScanner();
    ~BonjourScanner() override;
    BonjourScanner(BonjourScanner const&) = delete;
    BonjourScanner& operator=(BonjourScanner const&) = delete;

    void stop() override;
    void poll() override;

protected:
    std::error_code scanImpl(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError, OnCameraLost onCameraLost,
                             OnDiscoveryFinished onDiscoveryFinished) override;

private:
    struct Impl;
    propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::live::discovery
