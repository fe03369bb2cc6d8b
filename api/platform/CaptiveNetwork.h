#pragma once

// The wireless networks of the device, on a platform without a captive-network service: the
// interfaces and their current network information (an "SSID" entry among others). It lists no
// interface unless one is installed (by a test, or by a platform port that can read them).

#import <Foundation/Foundation.h>

// The supported interface names, retained for the caller (release it); nil when none.
NSArray* CNCopySupportedInterfaces(void);
// The interface's current network information, retained for the caller; nil when unknown.
NSDictionary* CNCopyCurrentNetworkInfo(NSString* interfaceName);

// Installs the interfaces, in order, with their information (nil removes them all).
void VREXInstallCaptiveNetworks(NSArray* interfaceNames, NSDictionary* informationByInterface);
