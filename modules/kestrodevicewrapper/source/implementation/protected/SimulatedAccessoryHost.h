#pragma once
// One simulated accessory served on three Unix-domain stream sockets, one per channel, in a
// temporary folder of its own: "config", "fileio" and "frame". A phone-side connector joins it as
// it would join an accessory's sessions: the link is up while a configuration stream is
// connected, frames flow while a frame stream is open, and each channel's bytes travel on its
// own stream. When the accessory becomes unreachable (a reboot), its streams are closed and the
// phone connects again.
//
// One stream per channel at a time: a second connection to a busy endpoint is closed at once.
// Bytes for a channel without a stream are dropped, as an accessory without a session would.
// The host serves its sockets on one thread of its own; the simulation runs in its own message
// context. Destroying the host stops both and removes the folder.

#include <memory>
#include <string>

#include "quarn/tools/PropagateConst.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"

namespace TWPDeviceWrapper {

class SimulationImplementation;

class SimulatedAccessoryHost final {
public:
    // Creates the folder and the three listening sockets (std::system_error on failure) and
    // starts the simulation and the serving thread.
    SimulatedAccessoryHost();
    ~SimulatedAccessoryHost();
    SimulatedAccessoryHost(const SimulatedAccessoryHost&) = delete;
    SimulatedAccessoryHost& operator=(const SimulatedAccessoryHost&) = delete;

    const std::string& folder() const;
    // The socket path of a channel.
    std::string endpointPath(TransportProtocolType::Value channel) const;
    // The simulated accessory, for its control inputs.
    SimulationImplementation& simulation();

    // Closes the channel's stream, as an accessory that ends its session does (nothing when the
    // channel has none); closeStreams closes every stream, as an unplugged accessory does. Both
    // return at once; the serving thread closes the streams.
    void closeStream(TransportProtocolType::Value channel);
    void closeStreams();
    // While not reading, the host takes no bytes from the phone's streams (they stay in the
    // sockets); it still notices closed streams and accepts new ones. Reading by default.
    void setReading(bool reading);

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> impl_;
};

}  // namespace TWPDeviceWrapper
