#import "api/VREXDiscovery.h"

#import "api/VREXCamera.h"
#import "api/platform/EAAccessoryManager.h"
#import "api/detail/Retained.h"
#import "api/detail/Strings.h"
#import "api/platform/Dispatch.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/live/AddressLookup.h"
#include "core/live/discovery/ScannerFactory.h"

namespace {

constexpr unsigned long long discoveryNetworkBit = 2;
constexpr unsigned long long discoveryEmulatorBit = 8;
constexpr unsigned long long discoveryNetworkInterface = 2;
constexpr unsigned long long discoveryAccessoryBit = 0x80;

// Only the maker's own accessories are cameras.
bool isMakersAccessoryCamera(EAAccessory* accessory) {
    return [accessory isConnected] && [[accessory manufacturer] hasPrefix:@"VREX"];
}

// The bytes the address of an entry with this family takes; the lookup reads an IPv6 address
// beyond the plain socket address.
std::size_t discoveryAddressLength(sa_family_t family) {
    switch (family) {
        case AF_INET:
            return sizeof(sockaddr_in);
        case AF_INET6:
            return sizeof(sockaddr_in6);
        default:
            return sizeof(sockaddr);
    }
}

// The first resolved address of the service that is IPv4, logging the others before it; nil
// when there is none. An entry shorter than its family's address is skipped unread.
NSString* discoveryIpv4Address(NSNetService* service) {
    for (NSData* address in [service addresses]) {
        auto const* socketAddress = static_cast<sockaddr const*>([address bytes]);
        if ([address length] < sizeof(sockaddr) ||
            [address length] < discoveryAddressLength(socketAddress->sa_family)) {
            continue;
        }
        auto const valid = quarn::live::utility::network::validateIp(socketAddress);
        if (!valid.error()) {
            return quarn::api::detail::toNSString(valid.value());
        }
        NSLog(@"found invalid ip address, skipping, ipaddress: %s",
              quarn::live::utility::network::sockaddrToString(socketAddress).c_str());
    }
    return nil;
}

}  // namespace

@implementation VREXDiscovery

- (void)dealloc {
    // The accessory notifications must not reach a released discovery.
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    delegate_ = nil;
    emulatorScanner_.reset();
    [cameraManager_ setDelegate:nil];
    [cameraManager_ release];
    [cameras_ release];
    [kestroCamera_ release];
    [super dealloc];
}

- (void)start:(unsigned long long)interfaces {
    if ((interfaces & ifaces_) != 0) {
        [self stop];
    }
    ifaces_ = interfaces;
    if ((interfaces & discoveryEmulatorBit) != 0) {
        [self startEmulatorScanner];
    }
    if ((interfaces & discoveryNetworkBit) != 0) {
        BonjourController* manager = [[[BonjourController alloc] init] autorelease];
        [manager setDelegate:self];
        [self setCameraManager:manager];
        [manager startBrowsing];
        [self setCameras:[NSMutableArray array]];
    }
    if ((interfaces & discoveryAccessoryBit) != 0) {
        [self startAccessorySource];
    }
}

// Reports the first connected accessory when it is a camera, then follows the accessory
// notifications.
- (void)startAccessorySource {
    [self setKestroCamera:nil];
    EAAccessoryManager* manager = [EAAccessoryManager sharedAccessoryManager];
    NSArray* connected = [manager connectedAccessories];
    if ([connected count] > 0) {
        [self reportAccessoryCamera:[connected objectAtIndex:0]];
    }
    [manager registerForLocalNotifications];
    NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
    [center addObserver:self
               selector:@selector(_accessoryDidConnect:)
                   name:EAAccessoryDidConnectNotification
                 object:manager];
    [center addObserver:self
               selector:@selector(_accessoryDidDisconnect:)
                   name:EAAccessoryDidDisconnectNotification
                 object:manager];
}

- (void)reportAccessoryCamera:(EAAccessory*)accessory {
    if (!isMakersAccessoryCamera(accessory) || ![delegate_ respondsToSelector:@selector(cameraFound:)]) {
        return;
    }
    VREXIdentity* identity = [[[VREXIdentity alloc] initWithKestroSerialNo:[accessory serialNumber]] autorelease];
    [self setKestroCamera:identity];
    [delegate_ cameraFound:identity];
}

- (void)_accessoryDidConnect:(NSNotification*)notification {
    if (kestroCamera_ != nil) {
        return;
    }
    [self reportAccessoryCamera:[[notification userInfo] objectForKey:EAAccessoryKey]];
}

// The camera objects of the unplugged camera hear of it only after a delegate that answers
// cameraLost: has.
- (void)_accessoryDidDisconnect:(NSNotification*)notification {
    EAAccessory* accessory = [[notification userInfo] objectForKey:EAAccessoryKey];
    if ([accessory isConnected] || ![[accessory manufacturer] hasPrefix:@"VREX"]) {
        return;
    }
    if (kestroCamera_ != nil) {
        VREXIdentity* lost = [[kestroCamera_ retain] autorelease];
        if ([delegate_ respondsToSelector:@selector(cameraLost:)]) {
            [delegate_ cameraLost:lost];
            [VREXCamera cameraLost:lost];
        }
    }
    [self setKestroCamera:nil];
}

// The emulator's scanner reports its cameras inside poll, on this thread. Its callbacks hold
// the discovery unretained: the discovery owns the scanner, which owns the callbacks, so a
// retained discovery would keep itself (and its scanner) alive after the application released
// it, never reaching the dealloc that destroys the scanner. Unretained is safe since the
// scanner, and with it the callbacks, goes with the discovery.
- (void)startEmulatorScanner {
    emulatorScanner_ = quarn::live::discovery::ScannerFactory::instance().create(quarn::live::CommunicationInterface::emulator);
    if (emulatorScanner_ == nullptr) {
        return;
    }
    VREXDiscovery* discovery = self;
    auto const found = [discovery](quarn::live::discovery::DiscoveredCamera const& camera) {
        @autoreleasepool {
            id<VREXDiscoveryDelegate> delegate = [discovery delegate];
            if ([delegate respondsToSelector:@selector(cameraFound:)]) {
                VREXIdentity* identity = [[[VREXIdentity alloc] init] autorelease];
                [identity setCameraIdentity:&camera.identity];
                [delegate cameraFound:identity];
            }
        }
    };
    auto const failed = [](quarn::live::CommunicationInterface, std::error_code code) {
        std::printf("Discovery error - %s\n", code.message().c_str());
    };
    if (!emulatorScanner_->scan(found, failed, {}, {})) {
        emulatorScanner_->poll();
    }
}

- (void)stop {
    if ((ifaces_ & discoveryEmulatorBit) != 0) {
        if (emulatorScanner_ != nullptr) {
            emulatorScanner_->stop();
        }
        ifaces_ &= ~discoveryEmulatorBit;
    }
    if ((ifaces_ & discoveryNetworkBit) != 0) {
        [cameraManager_ stopBrowsing];
        ifaces_ &= ~discoveryNetworkBit;
    }
    if ((ifaces_ & discoveryAccessoryBit) != 0) {
        NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
        EAAccessoryManager* manager = [EAAccessoryManager sharedAccessoryManager];
        [center removeObserver:self name:EAAccessoryDidConnectNotification object:manager];
        [center removeObserver:self name:EAAccessoryDidDisconnectNotification object:manager];
        [self setKestroCamera:nil];
        ifaces_ &= ~discoveryAccessoryBit;
    }
    emulatorScanner_.reset();
    // The controller holds its delegate unretained, and reports it queued to the main queue may
    // still run after this: cleared, they reach no one instead of a discovery that may be gone.
    [cameraManager_ setDelegate:nil];
    [self setCameraManager:nil];
    [self setCameras:nil];
    [self setKestroCamera:nil];
}

// The browser's flag while a controller is held, even one left running by a later start: whose
// mask has no network bit.
- (BOOL)isDiscovering {
    return [cameraManager_ isSearching];
}

- (VREXCameraInformation*)getInformation:(VREXIdentity*)identity {
    return [[[VREXCameraInformation alloc] initWithCameraInformation:quarn::live::CameraInformation()] autorelease];
}

- (void)netServiceFound:(NSNetService*)service {
    [cameras_ addObject:service];
}

- (void)netServiceLost:(NSNetService*)service {
    [cameras_ removeObjectIdenticalTo:service];
}

- (void)netServiceErrors:(NSNumber*)code {
    if (![delegate_ respondsToSelector:@selector(discoveryError:netServiceError:on:)]) {
        return;
    }
    quarn::api::detail::Retained<VREXDiscovery> const discovery(self);
    quarn::api::detail::Retained<NSNumber> const number(code);
    dispatch_async(dispatch_get_main_queue(), ^{
        // Asked again when the block runs: the delegate may have been cleared or replaced since
        // it was queued, and one without the optional method would get a message it does not
        // understand (an exception on the main queue).
        id<VREXDiscoveryDelegate> delegate = [discovery.get() delegate];
        if ([delegate respondsToSelector:@selector(discoveryError:netServiceError:on:)]) {
            [delegate discoveryError:[number.get() stringValue]
                     netServiceError:[number.get() intValue]
                                  on:discoveryNetworkInterface];
        }
    });
}

- (void)netServiceDidResolveAddress:(NSNetService*)service {
    if (![delegate_ respondsToSelector:@selector(cameraFound:)]) {
        return;
    }
    NSString* address = discoveryIpv4Address(service);
    if (address == nil) {
        NSString* hostName = [service hostName] != nil ? [service hostName] : @"";
        if (!quarn::live::utility::network::getIpByHostname(quarn::api::detail::toStdString(hostName)).error()) {
            address = hostName;
        } else {
            NSLog(@"found invalid hostname, skipping, hostname:%@", [service hostName]);
        }
    }
    if ([address length] == 0) {
        NSLog(@"Unable to find a valid ipaddress, skipping the camera");
        return;
    }
    quarn::api::detail::Retained<VREXDiscovery> const discovery(self);
    quarn::api::detail::Retained<VREXIdentity> const identity(
        [[[VREXIdentity alloc] initWithIpAddr:address] autorelease]);
    dispatch_async(dispatch_get_main_queue(), ^{
        // Asked again when the block runs, as for errors: a delegate cleared or replaced since by
        // one without the method would get a message it does not understand (an exception on
        // the main queue).
        id<VREXDiscoveryDelegate> delegate = [discovery.get() delegate];
        if ([delegate respondsToSelector:@selector(cameraFound:)]) {
            [delegate cameraFound:identity.get()];
        }
    });
}

- (id<VREXDiscoveryDelegate>)delegate {
    return delegate_;
}

- (void)setDelegate:(id<VREXDiscoveryDelegate>)delegate {
    delegate_ = delegate;
}

- (unsigned long long)ifaces {
    return ifaces_;
}

- (void)setIfaces:(unsigned long long)ifaces {
    ifaces_ = ifaces;
}

- (BonjourController*)cameraManager {
    return cameraManager_;
}

- (void)setCameraManager:(BonjourController*)manager {
    [manager retain];
    [cameraManager_ release];
    cameraManager_ = manager;
}

- (NSMutableArray*)cameras {
    return cameras_;
}

- (void)setCameras:(NSMutableArray*)cameras {
    [cameras retain];
    [cameras_ release];
    cameras_ = cameras;
}

- (VREXIdentity*)kestroCamera {
    return kestroCamera_;
}

- (void)setKestroCamera:(VREXIdentity*)camera {
    [camera retain];
    [kestroCamera_ release];
    kestroCamera_ = camera;
}

@end
