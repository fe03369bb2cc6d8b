#pragma once
// A simulated accessory for a Device: it plays the sled side of the packet protocol in process,
// with sled information, a small flat file system, options, a firmware upgrade, reboots, the
// battery, the flat-field correction (FFC) and shutter states, and one stored frame pair every
// 103.092 ms. For testing the protocol it can corrupt packets in either direction.
//
// The simulation runs two loop threads of its own and reaches the device through the device's
// TransportCommunicator, in place of a connector. It must be destroyed before its device.
//
// The control inputs below may be called from any thread but the simulation's own; the ones
// that return a result wait until the simulation has applied them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn/tools/PropagateConst.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"

namespace TWPDeviceWrapper {

class Device;
class SimulationImplementation;

// What part of the packets the simulation corrupts.
struct TransportPacketComponent {
    enum Value : int32_t { NONE = 0, HEADER = 1, PAYLOAD = 2, ALL = 3 };
    static const char* asString(Value component) noexcept;  // "NONE" … "ALL"; "" otherwise
};

// In which direction: DEVICE_BOUND is phone to sled, HOST_BOUND sled to phone.
struct CommunicationDirection {
    enum Value : int32_t { DEVICE_BOUND = 1, HOST_BOUND = 2, BIDIRECTIONAL = 3 };
    static const char* asString(Value direction) noexcept;  // the names; "" otherwise
};

class Simulation final {
public:
    explicit Simulation(Device& device);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // The simulated accessory is plugged in (the link comes up) or pulled out. Each returns once
    // the simulation has reported the change to the device, so a link change that the caller
    // reports afterwards reaches the device after it. A change that fails in the simulation (the
    // device's transport refusing it, logged) throws std::runtime_error rather than never
    // returning.
    void connectDevice();
    void disconnectDevice();

    // From now on, corrupt `component` of the packets on the channels of `protocolMask` (a bit
    // mask of TransportProtocolType) in the direction(s) given. Waits until applied.
    void setCommunicationCorruptionOptions(TransportPacketComponent::Value component, int32_t protocolMask,
                                           CommunicationDirection::Value direction);
    // Restarts the corruption's random numbers (std::minstd_rand, seeded 1 at start) from the
    // seed, so that a run repeats. Waits until applied.
    void setCorruptionSeed(uint32_t seed);

    // The states that the following frames' metadata report.
    void setFFCState(FFCState::Value state);
    void setShutterState(ShutterState::Value state);
    void setShutterTemperature(float kelvin);

    // The battery: a change is sent to the phone (a repeated value is logged and not sent).
    void setBatteryVoltage(float volts);
    void setBatteryChargingState(int32_t state);

    // Stores a file in the simulated file system, replacing one of the same name. Returns 0, or
    // -13 for a name with a character outside letters, digits and "_-.()", or -28 when the file
    // system's 16 MiB would be exceeded (nothing is stored). Waits until applied.
    int32_t storeFile(const std::string& name, const std::vector<uint8_t>& bytes);
    // The operating mode that the next sled information reports (INVALID reports the mode
    // "invalid"). Waits until applied.
    void setOperatingMode(DeviceOperatingMode::Value mode);

private:
    // Tests reach the implementation to play sled packets of their own.
    friend struct SimulationTestAccess;
    SimulationImplementation& implementation();

    quarn::propagate_const<std::unique_ptr<SimulationImplementation>> implementation_;
};

}  // namespace TWPDeviceWrapper
