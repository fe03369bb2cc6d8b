#import "api/communications/bonjour/BonjourController.h"

#import "api/detail/Retained.h"
#import "api/platform/CaptiveNetwork.h"
#import "api/platform/Dispatch.h"
#import "api/platform/NetServiceBrowsing.h"
#import "api/platform/UIApplication.h"

namespace {

NSString* const bonjourServiceType = @"_vrex-ircam._tcp.";
NSString* const bonjourDomain = @"local.";
constexpr NSTimeInterval bonjourResolveTimeout = 6.0;
constexpr NSTimeInterval bonjourRetryTimeout = 15.0;

// The log text of a network-service error code.
NSString* bonjourErrorText(NSInteger code) {
    switch (code) {
        case -72000:
            return @"-72000 An unknown error occured during resolution or publication.";
        case -72001:
            return @"-72001. An NSNetService with the same domain, type and name was already present when the "
                   @"publication request was made.";
        case -72002:
            return @"-72002. The NSNetService was not found when a resolution request was made.";
        case -72003:
            return @"-72003. A publication or resolution request was sent to an NSNetService instance which was "
                   @"already published or a search request was made of an NSNetServiceBrowser instance which was "
                   @"already searching.";
        case -72004:
            return @"-72004. An required argument was not provided when initializing the NSNetService instance.";
        case -72005:
            return @"-72005. The operation being performed by the NSNetService or NSNetServiceBrowser instance was "
                   @"cancelled.";
        case -72006:
            return @"-72006. An invalid argument was provided when initializing the NSNetService instance or "
                   @"starting a search with an NSNetServiceBrowser instance.";
        case -72007:
            return @"-72007. Resolution of an NSNetService instance failed because the timeout was reached.";
        default:
            return [NSString stringWithFormat:@"An error occurred. Error code = %d", static_cast<int>(code)];
    }
}

// The error-code entry of a report's error dictionary. A report without one, or with one that
// is no number, gives -72000 (unknown error): integerValue sent to an object without it would raise
// on the main queue, and a missing entry would reach the delegate as a nil text and code 0,
// which reads as success.
NSNumber* bonjourErrorCode(NSDictionary* errors) {
    id code = [errors objectForKey:NSNetServicesErrorCode];
    return [code isKindOfClass:[NSNumber class]] ? code : [NSNumber numberWithInt:-72000];
}

}  // namespace

// One search of the maker's cameras, run by an operation of the controller's search queue.
@interface BonjourSearch : NSObject {
@private
    NSNetServiceBrowser* browser_;
}
- (instancetype)initWithBrowser:(NSNetServiceBrowser*)browser;
- (void)run;
@end

@implementation BonjourSearch

- (instancetype)initWithBrowser:(NSNetServiceBrowser*)browser {
    if ((self = [super init])) {
        browser_ = [browser retain];
    }
    return self;
}

- (void)dealloc {
    [browser_ release];
    [super dealloc];
}

- (void)run {
    @autoreleasepool {
        VREXSearchForServices(browser_, bonjourServiceType, bonjourDomain);
    }
}

@end

@implementation BonjourController

- (instancetype)init {
    if ((self = [super init])) {
        resolvingServices_ = [[NSMutableArray alloc] init];
        [[NSNotificationCenter defaultCenter] addObserver:self
                                                 selector:@selector(didBecomeActive:)
                                                     name:UIApplicationDidBecomeActiveNotification
                                                   object:nil];
    }
    return self;
}

- (void)dealloc {
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    [self stopResolutions];
    [resolvingServices_ release];
    [browser_ setDelegate:nil];
    [browser_ stop];
    [browser_ release];
    [currentNetwork_ release];
    [super dealloc];
}

// Detaches this controller from every service it resolves and stops them, so that neither a
// resolution nor a pending retry reports to it afterwards.
- (void)stopResolutions {
    for (NSNetService* service in resolvingServices_) {
        [service setDelegate:nil];
        [service stop];
    }
    [resolvingServices_ removeAllObjects];
}

// The service reports to this controller no more; it may be the caller of the current report,
// so it lives until the pool drains.
- (void)forgetService:(NSNetService*)service {
    [[service retain] autorelease];
    [service setDelegate:nil];
    [resolvingServices_ removeObjectIdenticalTo:service];
}

// A new browser reporting to this controller. (GNUstep's browser has no peer-to-peer switch:
// Avahi browses every interface it serves.)
- (void)makeBrowser {
    NSNetServiceBrowser* browser = [[[NSNetServiceBrowser alloc] init] autorelease];
    [browser setDelegate:self];
    [self setBrowser:browser];
}

- (void)startBrowsing {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [self makeBrowser];
    [self search];
}

- (void)search {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [self setCurrentNetwork:[self networkName]];
    searching_ = NO;
    if (browser_ == nil) {
        [self makeBrowser];
    }
    // The browse starts from a new queue that runs one operation at a time (the platform's
    // browser then searches on the main thread, whose run loop receives its reports).
    BonjourSearch* search = [[[BonjourSearch alloc] initWithBrowser:browser_] autorelease];
    NSInvocationOperation* operation =
        [[[NSInvocationOperation alloc] initWithTarget:search selector:@selector(run) object:nil] autorelease];
    NSOperationQueue* queue = [[[NSOperationQueue alloc] init] autorelease];
    [queue setMaxConcurrentOperationCount:1];
    [queue addOperation:operation];
}

- (void)rescan {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    searching_ = NO;
    [self search];
}

- (void)stopBrowsing {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [self stopResolutions];
    [browser_ setDelegate:nil];
    [browser_ stop];
    [self setBrowser:nil];
    searching_ = NO;
    [self setCurrentNetwork:nil];
}

- (void)stopBrowsingWithStatus:(NSString*)status {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [self stopResolutions];
    [browser_ setDelegate:nil];
    [browser_ stop];
    [self setBrowser:nil];
}

- (BOOL)isSearching {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    return searching_;
}

- (void)didBecomeActive:(NSNotification*)notification {
    if (![[self networkName] isEqualToString:currentNetwork_]) {
        [self rescan];
    }
}

- (NSString*)networkName {
    NSString* name = @"none";
    NSArray* interfaces = [CNCopySupportedInterfaces() autorelease];
    for (NSString* interfaceName in interfaces) {
        NSDictionary* information = [CNCopyCurrentNetworkInfo(interfaceName) autorelease];
        NSString* ssid = [information objectForKey:@"SSID"];
        if ([information count] > 0 && ssid != nil) {
            BOOL const ircam = [[ssid uppercaseString] rangeOfString:@"IRCAM"].location != NSNotFound;
            name = ircam ? [[ssid copy] autorelease] : @"";
        }
    }
    return name;
}

// Calls the delegate's method with the object later on the main queue, when the delegate
// answers it both now and then; the controller stays alive until the block has run.
- (void)tellOnMain:(SEL)method object:(id)object {
    if (![delegate_ respondsToSelector:method]) {
        return;
    }
    quarn::api::detail::Retained<BonjourController> const controller(self);
    quarn::api::detail::Retained<NSObject> const argument(object);
    dispatch_async(dispatch_get_main_queue(), ^{
        id<BonjourEventDelegate> delegate = [controller.get() delegate];
        if ([delegate respondsToSelector:method]) {
            [delegate performSelector:method withObject:argument.get()];
        }
    });
}

- (void)handleError:(NSNumber*)code {
    [self tellOnMain:@selector(netServiceErrors:) object:code];
    NSLog(@"%@", bonjourErrorText([code integerValue]));
}

- (void)handleError:(NSNumber*)code withService:(NSNetService*)service {
    NSLog(@"An error occurred with service %@.%@.%@, error code = %@", [service name], [service type],
          [service domain], code);
}

- (void)netServiceBrowserWillSearch:(NSNetServiceBrowser*)browser {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    searching_ = YES;
}

- (void)netServiceBrowserDidStopSearch:(NSNetServiceBrowser*)browser {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    searching_ = NO;
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didNotSearch:(NSDictionary*)errors {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    searching_ = NO;
    [self handleError:bonjourErrorCode(errors)];
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didFindService:(NSNetService*)service moreComing:(BOOL)more {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    if ([resolvingServices_ indexOfObjectIdenticalTo:service] == NSNotFound) {
        [resolvingServices_ addObject:service];
    }
    [service setDelegate:self];
    [service resolveWithTimeout:bonjourResolveTimeout];
    [self tellOnMain:@selector(netServiceFound:) object:service];
}

- (void)netServiceBrowser:(NSNetServiceBrowser*)browser didRemoveService:(NSNetService*)service moreComing:(BOOL)more {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [self tellOnMain:@selector(netServiceLost:) object:service];
}

- (void)netServiceDidResolveAddress:(NSNetService*)service {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    // The service stays tracked (and this controller its delegate) until its stop report, which
    // detaches it; stop and release detach whatever is still tracked.
    [service stop];
    [self tellOnMain:@selector(netServiceDidResolveAddress:) object:service];
}

- (void)netService:(NSNetService*)service didNotResolve:(NSDictionary*)errors {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [service resolveWithTimeout:bonjourRetryTimeout];
    [self handleError:bonjourErrorCode(errors)];
    [self tellOnMain:@selector(netServiceLost:) object:service];
}

- (void)netServiceDidStop:(NSNetService*)service {
    NSLog(@"%s", __PRETTY_FUNCTION__);
    [self forgetService:service];
}

- (BOOL)searching {
    return searching_;
}

- (void)setSearching:(BOOL)searching {
    searching_ = searching;
}

- (NSString*)currentNetwork {
    return currentNetwork_;
}

- (void)setCurrentNetwork:(NSString*)network {
    NSString* copied = [network copy];
    [currentNetwork_ release];
    currentNetwork_ = copied;
}

- (NSNetServiceBrowser*)browser {
    return browser_;
}

- (void)setBrowser:(NSNetServiceBrowser*)browser {
    [browser retain];
    [browser_ release];
    browser_ = browser;
}

- (id<BonjourEventDelegate>)delegate {
    return delegate_;
}

- (void)setDelegate:(id<BonjourEventDelegate>)delegate {
    delegate_ = delegate;
}

@end
