#pragma once

// The remote control of a camera over its resource tree. It owns every service, property and
// command of the camera's remote control and reaches the camera only through seven primitives,
// which a concrete tree connection implements: reads and writes of one resource value, the
// existence of a node, subscriptions to changes, a transfer request for a stored file and the
// owning engine.
//
// Construction reads, writes and subscribes nothing (the primitives are still pure virtual
// then). Every accessor returns the same object on every call, valid for the base's life, and
// no service getter answers null.
//
// Calls that run on threads of their own (asyncBlock and the adapters' own bodies) are counted
// in calls(); the connection's destructor waits for them before the members go.

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/import/Request.h"
#include "core/live/restree/CallCounter.h"
#include "core/live/restree/ResourceValue.h"
#include "core/live/remote/RemoteControl.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Result.h"

namespace quarn::live {
class CameraEngine;
}

namespace quarn::live::remote {

class ResTreeStorage;

class ResTreeRemoteControlBase : public RemoteControl {
public:
    ResTreeRemoteControlBase();
    ~ResTreeRemoteControlBase() override;
    ResTreeRemoteControlBase(ResTreeRemoteControlBase const&) = delete;
    ResTreeRemoteControlBase& operator=(ResTreeRemoteControlBase const&) = delete;

    // The services over the tree, defined in ResTreeServices.h.
    class Battery_;
    class System_;
    class Calibration_;
    class TemperatureRange_;
    class Focus_;
    class Scale_;
    class Overlay_;
    class ImageParameters_;
    class Palette_;
    // The fusion and measurement services, defined in ResTreeFusionService.h and
    // ResTreeMeasurementsService.h.
    class Fusion_;
    class Measurements_;

    Property<CameraInformation> const& cameraInformation() const override;
    Property<CameraState> const& cameraState() const override;
    Property<bool>& laserOn() override;

    Battery* getBattery() const override;
    Calibration* getCalibration() const override;
    Storage* getStorage() const override;
    System* getSystem() const override;
    TemperatureRange* getTemperatureRange() const override;
    Focus* getFocus() const override;
    Scale* getScale() const override;
    Overlay* getOverlay() const override;
    Fusion* getFusion() const override;
    Palette* getPalette() const override;
    Measurements* getMeasurements() const override;
    ImageParameters* getImageParameters() const override;

    // The storage service, as getStorage() hands it out.
    ResTreeStorage& getStorageRef() const;
    ResTreeStorage& getStorageRef();

    // The engine that owns the connection.
    virtual CameraEngine& getCamera() = 0;
    // The transfer request of a file at that path of the camera's storage.
    virtual quarn::import::Request makeRequest(std::string path) const = 0;
    // Queue a write or a read and return at once; the callbacks run later: on the connection's
    // request thread, or, when the connection is dropped before the call ran, onError with
    // live::errc::notConnected on the thread that drops it. A read calls one of its callbacks,
    // once. A write calls onSuccess or onError, and what either throws is the write's failure as
    // well: onError follows a throwing onSuccess, and a throwing onError is called once more, with
    // its own exception (what it throws then is logged). An empty onError is never called.
    // Without a connection: std::logic_error "Not connected".
    virtual void set(std::string const& path, ResourceValue const& value, std::function<void()> const& onSuccess,
                     std::function<void(std::error_code)> const& onError) = 0;
    virtual void get(std::string const& path, std::function<void(ResourceValue)> const& onValue,
                     std::function<void(std::error_code)> const& onError) const = 0;
    // On the caller's thread: true, false for a node the tree reports absent, or the error.
    virtual Result<bool> hasResource(std::string const& path) const = 0;
    // A new subscription to changes at the path, or the error ("remote" alreadySubscribed when
    // the path has one); onValue runs on the connection's notification thread.
    virtual Result<unsigned> addSubscription(std::string const& path,
                                             std::function<void(ResourceValue)> const& onValue) = 0;
    virtual void removeSubscription(std::string const& path, unsigned id) = 0;

    // The calls running on threads of their own for this remote control.
    CallCounter& calls() const;

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

// A resource value as text for logs: "(bool) true", "(int) -5", "(double) 0.1",
// "(ascii) \"text\"", "(unicode) \"text\"", "(vector<char>) size=3". A value in no valid state
// throws std::logic_error "Bad variant access".
std::string formatResourceValue(ResourceValue const& value);

}  // namespace quarn::live::remote
