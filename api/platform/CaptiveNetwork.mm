#import "api/platform/CaptiveNetwork.h"

#include <mutex>

namespace {

// The installed interfaces; guarded by captiveNetworkMutex().
struct InstalledCaptiveNetworks {
    NSArray* names = nil;
    NSDictionary* information = nil;
};

std::mutex& captiveNetworkMutex() {
    static std::mutex mutex;
    return mutex;
}

InstalledCaptiveNetworks& installedCaptiveNetworks() {
    static InstalledCaptiveNetworks installed;
    return installed;
}

}  // namespace

NSArray* CNCopySupportedInterfaces(void) {
    std::scoped_lock const lock(captiveNetworkMutex());
    NSArray* names = installedCaptiveNetworks().names;
    return [names count] > 0 ? [names copy] : nil;
}

NSDictionary* CNCopyCurrentNetworkInfo(NSString* interfaceName) {
    std::scoped_lock const lock(captiveNetworkMutex());
    NSDictionary* information = [installedCaptiveNetworks().information objectForKey:interfaceName];
    return [information copy];
}

void VREXInstallCaptiveNetworks(NSArray* interfaceNames, NSDictionary* informationByInterface) {
    NSArray* names = [interfaceNames copy];
    NSDictionary* information = [informationByInterface copy];
    std::scoped_lock const lock(captiveNetworkMutex());
    InstalledCaptiveNetworks& installed = installedCaptiveNetworks();
    [installed.names release];
    [installed.information release];
    installed.names = names;
    installed.information = information;
}
