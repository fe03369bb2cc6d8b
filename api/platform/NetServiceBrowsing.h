#pragma once

// DNS-SD browsing on GNUstep. Its Avahi-backed NSNetServiceBrowser, like the Avahi client under
// it, must not be used from two threads at once; a browser made on the main thread reports on
// the main run loop. A search asked for on any thread is therefore carried out on the main
// thread, in the order asked, by the main queue (Dispatch.h); a browser that has no delegate by
// then (stopped and detached from its owner) does not search. The browser takes a service type
// with or without its final dot and hands out the services it finds without it, the form in
// which GNUstep's NSNetService resolves them.

#import <Foundation/Foundation.h>

// Asks the browser, on the main thread, to search for services of the type in the domain.
void VREXSearchForServices(NSNetServiceBrowser* browser, NSString* type, NSString* domain);
