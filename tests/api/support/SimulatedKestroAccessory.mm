#import "tests/api/support/SimulatedKestroAccessory.h"

#import "api/accessory/KestroAccessoryIdentifiers.h"

EAAccessory* makeSimulatedKestroAccessory(NSArray* endpointPaths, NSString* name, NSString* manufacturer,
                                          NSString* serialNumber) {
    using namespace quarn::api::accessory;
    NSArray* const protocols = [NSArray arrayWithObjects:@(kKestroConfigurationProtocol), @(kKestroFileIoProtocol),
                                                         @(kKestroFrameProtocol), nil];
    return [[[EAAccessory alloc] initWithName:name != nil ? name : @(kKestroAccessoryName)
                                 manufacturer:manufacturer != nil ? manufacturer : @(kKestroAccessoryManufacturer)
                                 serialNumber:serialNumber
                              protocolStrings:protocols
                                endpointPaths:endpointPaths] autorelease];
}
