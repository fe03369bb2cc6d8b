#import "api/VREXMeasurementReference.h"

#import "api/detail/Strings.h"

#include "api/detail/ShapeAccess.h"
#include "api/detail/ValueArguments.h"
#include "core/image/measurements/Measurements.h"
#include "quarn/tools/optional"

using quarn::api::detail::readListedShape;
using quarn::image::ThermalValue;
using quarn::image::measurements::MeasurementReference;

@implementation VREXMeasurementReference

- (instancetype)initWithMeasurementReference:(MeasurementReference*)reference
                              inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithShape:reference inMeasurements:measurements])) {
        reference_ = reference;
    }
    return self;
}

- (VREXThermalValue*)value {
    auto* reference = reference_;
    auto const value = readListedShape(self, "VREXMeasurementReference value", quarn::optional<ThermalValue>(), [reference] {
        ThermalValue const stored = reference->getValue();
        return quarn::optional<ThermalValue>(ThermalValue(stored.value, stored.unit));
    });
    return value ? quarn::api::detail::thermalValueObject(*value) : nil;
}

- (void)setValue:(VREXThermalValue*)value {
    auto* reference = reference_;
    quarn::api::detail::changeListedShape(self, "VREXMeasurementReference setValue", [reference, value] {
        ThermalValue const given = quarn::api::detail::requiredThermalValue(value);
        reference->setValue(ThermalValue(given.value, given.unit));
    });
}

- (NSString*)label {
    auto* reference = reference_;
    auto const label = readListedShape(self, "VREXMeasurementReference label", quarn::optional<std::string>(),
                                       [reference] { return quarn::optional<std::string>(reference->getLabel()); });
    return label ? quarn::api::detail::toNSString(*label) : nil;
}

- (void)setLabel:(NSString*)label {
    auto* reference = reference_;
    std::string const text = quarn::api::detail::toStdString(label);
    quarn::api::detail::changeListedShape(self, "VREXMeasurementReference setLabel",
                                          [reference, &text] { reference->setLabel(text); });
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error {
    return [self removeFrom:measurements withRemover:&quarn::image::measurements::Measurements::removeReference error:error];
}

@end
