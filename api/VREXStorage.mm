#import "api/VREXStorage.h"

#import "api/detail/RemoteMembers.h"
#import "api/detail/Strings.h"

#include <sstream>

#include "core/import/Request.h"

namespace detail = quarn::api::detail;
using StoredFile = quarn::live::remote::Storage::StoredFile;

@implementation VREXStorage

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             Delegate:(id<VREXRemoteDelegate>)delegate {
    if (remoteControl == nullptr || remoteControl->getStorage() == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super initWithDelegate:delegate])) {
        remoteControl_ = remoteControl;
    }
    return self;
}

- (quarn::live::remote::Storage&)storage {
    return detail::requireRemoteService(remoteControl_->getStorage());
}

- (NSURL*)getImagesStorage {
    return detail::getRemoteValueOrLog(
        "VREXStorage getImagesStorage", static_cast<NSURL*>(nil),
        [&]() -> auto const& { return std::as_const([self storage]).imagesStorage(); },
        [](quarn::import::Request const& request) { return [NSURL URLWithString:detail::toNSString(request.url)]; });
}

- (VREXStoredImage*)getLastStoredImage:(NSError**)error {
    return detail::getRemoteValue([&]() -> auto const& { return std::as_const([self storage]).lastStoredImage(); },
                                  [](StoredFile const& files) { return [VREXStoredImage storedImageWithFiles:files]; },
                                  error);
}

- (BOOL)subscribeLastStoredImage:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return std::as_const([self storage]).lastStoredImage(); },
        [](VREXStorage* storage, StoredFile const& files) {
            std::ostringstream line;
            line << "storedImage changed: " << files.thermalImage;
            detail::writeRemoteConsoleLine(line.str());
            if (!detail::remoteDelegateAnswers(storage, @selector(LastStoredImageChanged:))) {
                return;
            }
            detail::Retained<VREXStoredImage> const image([VREXStoredImage storedImageWithFiles:files]);
            detail::deliverRemoteCallback(storage, @selector(LastStoredImageChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate LastStoredImageChanged:image.get()];
                                          });
        },
        error);
}

- (void)unsubscribeLastStoredImag {
    detail::unsubscribeRemote("VREXStorage unsubscribeLastStoredImag",
                              [&]() -> auto const& { return std::as_const([self storage]).lastStoredImage(); });
}

@end
