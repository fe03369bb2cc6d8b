#pragma once

// The simulated Kestro camera as an accessory of the platform's accessory layer: its three
// protocols lead to the given endpoints (configuration, file input/output, frame), and its name
// and manufacturer are the camera's unless others are given; it has a serial number only when
// one is given.

#import "api/platform/EAAccessory.h"

// Autoreleased; not attached.
EAAccessory* makeSimulatedKestroAccessory(NSArray* endpointPaths, NSString* name = nil, NSString* manufacturer = nil,
                                          NSString* serialNumber = nil);
