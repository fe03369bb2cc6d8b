#pragma once

// The remote control of a connected camera: three settings of its own (identification,
// readiness, laser) and twelve services. The camera engine owns the remote control and the
// remote control its services; every pointer and reference handed out stays valid as long as
// the engine. A null service pointer means that the camera does not offer the service, and
// stays null for the life of the engine. Const accessors give properties that can be read and
// watched, not written.

#include <cstdint>

#include "core/live/Identity.h"
#include "core/live/remote/Battery.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/Focus.h"
#include "core/live/remote/Fusion.h"
#include "core/live/remote/ImageParameters.h"
#include "core/live/remote/Measurements.h"
#include "core/live/remote/Overlay.h"
#include "core/live/remote/Palette.h"
#include "core/live/remote/Property.h"
#include "core/live/remote/Scale.h"
#include "core/live/remote/Storage.h"
#include "core/live/remote/System.h"
#include "core/live/remote/TemperatureRange.h"

namespace quarn::live::remote {

// Whether the camera is ready.
enum class CameraState : std::int32_t {
    unknown = 0,
    notReady = 1,
    ready = 2,
};

class RemoteControl {
public:
    virtual ~RemoteControl() = default;

    virtual Property<CameraInformation> const& cameraInformation() const = 0;
    virtual Property<CameraState> const& cameraState() const = 0;
    virtual Property<bool>& laserOn() = 0;

    virtual Battery* getBattery() const = 0;
    virtual Calibration* getCalibration() const = 0;
    virtual Storage* getStorage() const = 0;
    virtual System* getSystem() const = 0;
    virtual TemperatureRange* getTemperatureRange() const = 0;
    virtual Focus* getFocus() const = 0;
    virtual Scale* getScale() const = 0;
    virtual Overlay* getOverlay() const = 0;
    virtual Fusion* getFusion() const = 0;
    virtual Palette* getPalette() const = 0;
    virtual Measurements* getMeasurements() const = 0;
    virtual ImageParameters* getImageParameters() const = 0;
};

}  // namespace quarn::live::remote
