#pragma once

// Browses the local network for the maker's cameras ("_vrex-ircam._tcp." in "local.") and
// resolves each service found to its addresses. A search starts the browse from a queue of its
// own; called on the main thread, as the controller is meant to be, the browse begins after the
// call returns. Reports reach the delegate on the main queue:
// services found, lost and resolved, and error codes (each also logged with its text). A
// service is resolved within 6 s when found, and again within 15 s after a failed resolution.
// The search starts again when the application becomes active on another wireless network.
//
// The delegate is held unretained (this runtime has no zeroing weak references): clear it
// before releasing the delegate. The controller keeps the services it is resolving, and a
// resolved one until it reports that its stopped resolution has ended; stopping
// or releasing it stops their resolutions (a pending retry included) and detaches it from
// them, so that no later report of theirs reaches it. Use the controller on the main thread, whose run loop
// delivers the browser's reports.

#import <Foundation/Foundation.h>

@protocol BonjourEventDelegate <NSObject>
- (void)netServiceFound:(NSNetService*)service;
- (void)netServiceLost:(NSNetService*)service;
- (void)netServiceDidResolveAddress:(NSNetService*)service;
// The error code as a number.
- (void)netServiceErrors:(NSNumber*)code;
@end

@interface BonjourController : NSObject <NSNetServiceBrowserDelegate, NSNetServiceDelegate> {
@private
    NSNetServiceBrowser* browser_;
    BOOL searching_;
    NSString* currentNetwork_;
    id<BonjourEventDelegate> delegate_;
    NSMutableArray* resolvingServices_;  // found services that report to this controller
}

// Observes the application's became-active notification.
- (instancetype)init;

// A new browser with this controller as its delegate, then search.
- (void)startBrowsing;
// Remembers the current wireless network and starts the browser's search through a new queue
// that runs one operation at a time.
- (void)search;
// Clears searching, then search.
- (void)rescan;
// Stops and drops the browser and every resolution; clears searching and the current network.
- (void)stopBrowsing;
// Stops and drops the browser and every resolution, for a status the caller has (not nil).
- (void)stopBrowsingWithStatus:(NSString*)status;
- (BOOL)isSearching;
// Rescans when the wireless network changed since the last search.
- (void)didBecomeActive:(NSNotification*)notification;
// The SSID of the last interface with one when it names an "IRCAM" network, "" for another
// network, "none" without any.
- (NSString*)networkName;
// Tells netServiceErrors: on main and logs the code's text.
- (void)handleError:(NSNumber*)code;
- (void)handleError:(NSNumber*)code withService:(NSNetService*)service;

- (BOOL)searching;
- (void)setSearching:(BOOL)searching;
- (NSString*)currentNetwork;
- (void)setCurrentNetwork:(NSString*)network;
- (NSNetServiceBrowser*)browser;
- (void)setBrowser:(NSNetServiceBrowser*)browser;
- (id<BonjourEventDelegate>)delegate;
- (void)setDelegate:(id<BonjourEventDelegate>)delegate;

@end
