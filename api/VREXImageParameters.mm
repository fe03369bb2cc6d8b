#import "api/VREXImageParameters.h"

#include <utility>

#include "api/detail/Refusals.h"
#include "api/detail/ValueArguments.h"
#include "core/image/ImageParameters.h"

using quarn::api::detail::requireAttached;
using quarn::api::detail::runOrLogRefusal;
using quarn::api::detail::valueOrLogRefusal;
using quarn::image::ImageParameters;
using quarn::image::ThermalValue;

namespace {

using ParameterNumberReader = double (ImageParameters::*)() const;
using ParameterNumberWriter = void (ImageParameters::*)(double);
using ParameterValueReader = ThermalValue (ImageParameters::*)() const;
using ParameterValueWriter = void (ImageParameters::*)(ThermalValue const&);

}  // namespace

@implementation VREXImageParameters

- (instancetype)initWithObjectParameters:(ImageParameters*)parameters {
    return [self initWithObjectParameters:parameters validity:quarn::api::detail::lastingAttachmentValidity()];
}

- (instancetype)initWithObjectParameters:(ImageParameters*)parameters
                                validity:(quarn::api::detail::AttachmentValidity)validity {
    if (parameters == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        objp_ = {parameters, std::move(validity)};
    }
    return self;
}

- (ImageParameters*)objp {
    return objp_.get();
}

- (void)setObjp:(ImageParameters*)parameters {
    objp_.repoint(parameters);
}

- (float)number:(ParameterNumberReader)reader member:(char const*)member {
    auto* parameters = objp_.get();
    return static_cast<float>(
        valueOrLogRefusal(member, 0.0, [parameters, reader] { return (requireAttached(parameters).*reader)(); }));
}

- (void)setNumber:(float)number writer:(ParameterNumberWriter)writer member:(char const*)member {
    auto* parameters = objp_.get();
    runOrLogRefusal(
        member, [parameters, writer, number] { (requireAttached(parameters).*writer)(static_cast<double>(number)); });
}

- (VREXThermalValue*)value:(ParameterValueReader)reader member:(char const*)member {
    auto* parameters = objp_.get();
    return quarn::api::detail::thermalValueOrLogRefusal(
        member, [parameters, reader] { return (requireAttached(parameters).*reader)(); });
}

- (void)setValue:(VREXThermalValue*)value writer:(ParameterValueWriter)writer member:(char const*)member {
    auto* parameters = objp_.get();
    runOrLogRefusal(member, [parameters, writer, value] {
        (requireAttached(parameters).*writer)(quarn::api::detail::requiredThermalValue(value));
    });
}

- (float)emissivity {
    return [self number:&ImageParameters::getEmissivity member:"VREXImageParameters emissivity"];
}

- (void)setEmissivity:(float)emissivity {
    [self setNumber:emissivity writer:&ImageParameters::setEmissivity member:"VREXImageParameters setEmissivity"];
}

- (float)objectDistance {
    return [self number:&ImageParameters::getObjectDistance member:"VREXImageParameters objectDistance"];
}

- (void)setObjectDistance:(float)distance {
    [self setNumber:distance writer:&ImageParameters::setObjectDistance member:"VREXImageParameters setObjectDistance"];
}

- (VREXThermalValue*)reflectedTemperature {
    return [self value:&ImageParameters::getReflectedTemperature member:"VREXImageParameters reflectedTemperature"];
}

- (void)setReflectedTemperature:(VREXThermalValue*)temperature {
    [self setValue:temperature
            writer:&ImageParameters::setReflectedTemperature
            member:"VREXImageParameters setReflectedTemperature"];
}

- (VREXThermalValue*)atmosphericTemperature {
    return [self value:&ImageParameters::getAtmosphericTemperature member:"VREXImageParameters atmosphericTemperature"];
}

- (void)setAtmosphericTemperature:(VREXThermalValue*)temperature {
    [self setValue:temperature
            writer:&ImageParameters::setAtmosphericTemperature
            member:"VREXImageParameters setAtmosphericTemperature"];
}

- (VREXThermalValue*)externalOpticsTemperature {
    return [self value:&ImageParameters::getExternalOpticsTemperature
                member:"VREXImageParameters externalOpticsTemperature"];
}

- (void)setExternalOpticsTemperature:(VREXThermalValue*)temperature {
    [self setValue:temperature
            writer:&ImageParameters::setExternalOpticsTemperature
            member:"VREXImageParameters setExternalOpticsTemperature"];
}

- (float)externalOpticsTransmission {
    return [self number:&ImageParameters::getExternalOpticsTransmission
                 member:"VREXImageParameters externalOpticsTransmission"];
}

- (void)setExternalOpticsTransmission:(float)transmission {
    [self setNumber:transmission
             writer:&ImageParameters::setExternalOpticsTransmission
             member:"VREXImageParameters setExternalOpticsTransmission"];
}

- (float)transmission {
    return [self number:&ImageParameters::getTransmission member:"VREXImageParameters transmission"];
}

- (void)setTransmission:(float)transmission {
    [self setNumber:transmission writer:&ImageParameters::setTransmission member:"VREXImageParameters setTransmission"];
}

- (float)relativeHumidity {
    return [self number:&ImageParameters::getRelativeHumidity member:"VREXImageParameters relativeHumidity"];
}

- (void)setRelativeHumidity:(float)humidity {
    [self setNumber:humidity
             writer:&ImageParameters::setRelativeHumidity
             member:"VREXImageParameters setRelativeHumidity"];
}

@end
