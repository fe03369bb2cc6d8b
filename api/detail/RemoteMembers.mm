#import "api/detail/RemoteMembers.h"

#import "api/platform/Dispatch.h"

namespace quarn::api::detail {

bool remoteDelegateAnswers(id<VREXRemoteDelegating> owner, SEL selector) {
    return [[owner delegate] respondsToSelector:selector];
}

void deliverRemoteCallback(id<VREXRemoteDelegating> owner, SEL selector, RemoteRoute route, VREXRemoteSend send) {
    if (!remoteDelegateAnswers(owner, selector)) {
        return;
    }
    Retained<NSObject> const holder(static_cast<NSObject*>(owner));
    VREXVoidBlock const delivery = ^{
      id<VREXRemoteDelegate> delegate = [static_cast<id<VREXRemoteDelegating>>(holder.get()) delegate];
      // Asked again: a delegate set since the first lookup (the remote control's can be set at
      // any time) may lack the optional method, and an unrecognised selector sent here would end
      // the process.
      if ([delegate respondsToSelector:selector]) {
          send(delegate);
      }
    };
    if (route == RemoteRoute::mainOrQueued) {
        [VREXCamera onMainAsync:delivery];
    } else {
        dispatch_async(dispatch_get_main_queue(), delivery);
    }
}

void writeRemoteConsoleLine(std::string const& line) {
    std::cout << line << std::endl;
}

}  // namespace quarn::api::detail
