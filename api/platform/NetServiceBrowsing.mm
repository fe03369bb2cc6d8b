#import "api/platform/NetServiceBrowsing.h"

#import "api/detail/Retained.h"
#import "api/platform/Dispatch.h"

void VREXSearchForServices(NSNetServiceBrowser* browser, NSString* type, NSString* domain) {
    quarn::api::detail::Retained<NSNetServiceBrowser> const searching(browser);
    quarn::api::detail::Retained<NSString> const serviceType(type);
    quarn::api::detail::Retained<NSString> const serviceDomain(domain);
    dispatch_async(dispatch_get_main_queue(), ^{
      NSNetServiceBrowser* target = searching.get();
      if ([target delegate] == nil) {
          return;
      }
      [target searchForServicesOfType:serviceType.get() inDomain:serviceDomain.get()];
    });
}
