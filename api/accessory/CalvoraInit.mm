#import "api/accessory/CalvoraInit.h"

#import <Foundation/Foundation.h>

#include <objc/message.h>
#include <objc/runtime.h>

#import "api/accessory/VREXTallowinCommunicationSessionManager.h"

#include <memory>

#include "api/accessory/LightningConnector.h"
#include "core/live/ConnectorFactory.h"

namespace {

// File-scope objects are made before the runtime has fixed up this library's own message
// references and constant strings, so the start-up object sends its messages through selectors
// registered here and makes its strings at run time.
id sendAtLoad(id receiver, char const* selectorName) {
    SEL const selector = sel_registerName(selectorName);
    return objc_msg_lookup(receiver, selector)(receiver, selector);
}

NSString* stringAtLoad(char const* text) {
    id const stringClass = reinterpret_cast<id>(objc_getClass("NSString"));
    SEL const selector = sel_registerName("stringWithUTF8String:");
    return objc_msg_lookup(stringClass, selector)(stringClass, selector, text);
}

}  // namespace

CalvoraInit::CalvoraInit() {
    NSLog(stringAtLoad("%@"), stringAtLoad("VREX Calvora: Registering Connector"));
    // The handle is dropped: dropping it keeps the registration.
    quarn::live::ConnectorFactory::instance().registerStatic(
        quarn::live::CommunicationInterface::lightning,
        []() -> std::unique_ptr<quarn::live::Connector> { return std::make_unique<quarn::live::LightningConnector>(); });
}

namespace {

CalvoraInit makeCalvoraInitializer() {
    id const pool = sendAtLoad(reinterpret_cast<id>(objc_getClass("NSAutoreleasePool")), "new");
    CalvoraInit made;
    sendAtLoad(pool, "drain");
    return made;
}

}  // namespace

CalvoraInit CalvoraInitializer = makeCalvoraInitializer();

extern "C" void startFrame(bool enabled) {
    @autoreleasepool {
        [VREXTallowinCommunicationSessionManager frameCaptureIsEnabledChangedTo:enabled ? YES : NO];
    }
}

extern "C" void startFrameios(bool enabled) {
    startFrame(enabled);
}
