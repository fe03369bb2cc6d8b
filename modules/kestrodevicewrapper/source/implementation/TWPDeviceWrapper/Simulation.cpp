/*
 * Forwards the public simulation interface to a SimulationImplementation, which does the work; the
 * only state here is the owning pointer. Arguments, results and exceptions pass through unchanged,
 * so waiting until a change is applied and checking values are matters for the implementation. The
 * header needs only a forward declaration of that class, which keeps its definition out of the
 * code that uses a Simulation.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"

namespace TWPDeviceWrapper {

// Builds the implementation on the device's own message context: in-process addresses resolve only
// within one context, so sockets made on another could not reach the device.
Simulation::Simulation(Device& device)
    : implementation_(std::make_unique<SimulationImplementation>(device, device.implementation().context())) {}

// Defaulted here, where SimulationImplementation is a complete type: the unique_ptr could not
// delete it from the header's forward declaration.
Simulation::~Simulation() = default;

void Simulation::connectDevice() { implementation_->applyConnectionStatus(true); }

void Simulation::disconnectDevice() { implementation_->applyConnectionStatus(false); }

void Simulation::setCommunicationCorruptionOptions(TransportPacketComponent::Value component, int32_t protocolMask,
                                                   CommunicationDirection::Value direction) {
    implementation_->setCommunicationCorruptionOptions(component, protocolMask, direction);
}

void Simulation::setCorruptionSeed(uint32_t seed) { implementation_->setCorruptionSeed(seed); }

void Simulation::setFFCState(FFCState::Value state) { implementation_->setFFCState(state); }

void Simulation::setShutterState(ShutterState::Value state) { implementation_->setShutterState(state); }

void Simulation::setShutterTemperature(float kelvin) { implementation_->setShutterTemperature(kelvin); }

void Simulation::setBatteryVoltage(float volts) { implementation_->setBatteryVoltage(volts); }

void Simulation::setBatteryChargingState(int32_t state) { implementation_->setBatteryChargingState(state); }

int32_t Simulation::storeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return implementation_->storeFile(name, bytes);
}

void Simulation::setOperatingMode(DeviceOperatingMode::Value mode) { implementation_->setOperatingMode(mode); }

// The reference is valid only while this Simulation lives.
SimulationImplementation& Simulation::implementation() { return *implementation_; }

}  // namespace TWPDeviceWrapper
