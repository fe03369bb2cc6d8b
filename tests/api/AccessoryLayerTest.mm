#import "api/accessory/KestroAccessoryIdentifiers.h"
#import "api/accessory/VREXTallowinEACommunicationSessionRetriever.h"
#import "api/platform/ExternalAccessory.h"

#import "tests/api/support/AccessoryBridgeFixture.h"

#include <string>
#include <utility>
#include <vector>

#include "api/accessory/LightningConnector.h"

// Records the accessory notifications and the thread they came on.
@interface AccessoryNotificationRecorder : NSObject {
@public
    int connects;
    int disconnects;
    BOOL allOnMainThread;
    EAAccessory* last;
}
- (void)accessoryConnected:(NSNotification*)note;
- (void)accessoryDisconnected:(NSNotification*)note;
@end

@implementation AccessoryNotificationRecorder
- (instancetype)init {
    if ((self = [super init])) {
        allOnMainThread = YES;
    }
    return self;
}
- (void)accessoryConnected:(NSNotification*)note {
    ++connects;
    allOnMainThread = allOnMainThread && [NSThread isMainThread];
    last = [[note userInfo] objectForKey:EAAccessoryKey];
}
- (void)accessoryDisconnected:(NSNotification*)note {
    ++disconnects;
    allOnMainThread = allOnMainThread && [NSThread isMainThread];
    last = [[note userInfo] objectForKey:EAAccessoryKey];
}
@end

namespace quarn::testing {
namespace {

using AccessoryLayer = AccessoryBridgeFixture;

EAAccessory* makeLayerAccessory(NSString* name, NSString* manufacturer, NSString* endpoint) {
    NSArray* const protocols = [NSArray arrayWithObject:@(quarn::api::accessory::kKestroConfigurationProtocol)];
    return [[[EAAccessory alloc] initWithName:name
                                 manufacturer:manufacturer
                              protocolStrings:protocols
                                endpointPaths:[NSArray arrayWithObject:endpoint]] autorelease];
}

TEST_F(AccessoryLayer, ManagerListsAccessoriesInAttachOrderAndNotifiesOnTheMainThread) {
    AccessoryNotificationRecorder* const recorder = [[[AccessoryNotificationRecorder alloc] init] autorelease];
    NSNotificationCenter* const center = [NSNotificationCenter defaultCenter];
    [center addObserver:recorder selector:@selector(accessoryConnected:) name:EAAccessoryDidConnectNotification object:nil];
    [center addObserver:recorder selector:@selector(accessoryDisconnected:) name:EAAccessoryDidDisconnectNotification object:nil];
    EAAccessoryManager* const manager = [EAAccessoryManager sharedAccessoryManager];
    EAAccessory* const first = makeLayerAccessory(@"A", @"M", @"/nonexistent/a");
    EAAccessory* const second = makeLayerAccessory(@"B", @"M", @"/nonexistent/b");

    runOnWorker([&] {
        [manager attachAccessory:first];
        [manager attachAccessory:second];
        [manager attachAccessory:first];  // already attached: no change, no notification
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->connects == 2; }));
    NSArray* const listed = [manager connectedAccessories];
    ASSERT_EQ([listed count], 2u);
    EXPECT_EQ([listed objectAtIndex:0], first);
    EXPECT_EQ([listed objectAtIndex:1], second);
    EXPECT_TRUE([first isConnected]);

    [manager detachAccessory:first];  // on the main thread: notified at once
    EXPECT_EQ(recorder->disconnects, 1);
    EXPECT_EQ(recorder->last, first);
    [manager detachAccessory:first];
    EXPECT_EQ(recorder->disconnects, 1);
    EXPECT_FALSE([first isConnected]);
    EXPECT_EQ([[manager connectedAccessories] count], 1u);
    EXPECT_TRUE(recorder->allOnMainThread);
    [center removeObserver:recorder];
}

TEST_F(AccessoryLayer, SessionsConnectOnlyToDeclaredProtocolsOfConnectedAccessories) {
    quarn::live::LightningConnector unconnected;
    AccessoryBridgeHarness harness(unconnected);
    EAAccessory* const camera = attachSimulatedCamera(harness);
    NSString* const config = @(quarn::api::accessory::kKestroConfigurationProtocol);
    EAAccessory* const unplugged = makeLayerAccessory(@"U", @"M", @(harness.endpointPath(AccessoryChannel::configuration).c_str()));
    EAAccessory* const socketless = makeLayerAccessory(@"S", @"M", @"/nonexistent/config");
    [[EAAccessoryManager sharedAccessoryManager] attachAccessory:socketless];

    struct Case {
        char const* name;
        EAAccessory* accessory;
        NSString* protocol;
    };
    Case const refused[] = {{"no accessory", nil, config},
                            {"accessory not attached", unplugged, config},
                            {"protocol not declared", camera, @"com.vrex.kestro.other"},
                            {"no socket at the endpoint", socketless, config}};
    for (Case const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ([[[EASession alloc] initWithAccessory:c.accessory forProtocol:c.protocol] autorelease], nil);
    }

    // A session's streams reach the accessory: its configuration endpoint introduces itself.
    EASession* const session = [[[EASession alloc] initWithAccessory:camera forProtocol:config] autorelease];
    ASSERT_NE(session, nil);
    EXPECT_EQ([session accessory], camera);
    NSInputStream* const input = [session inputStream];
    [input open];
    [[session outputStream] open];
    uint8_t buffer[256];
    EXPECT_TRUE(runMainLoopUntil([&] { return [input read:buffer maxLength:sizeof buffer] > 0; }));
    [input close];
    [[session outputStream] close];
}

TEST_F(AccessoryLayer, TheRetrieverTakesTheFirstAccessoryWhoseNameAndManufacturerMatch) {
    NSString* const name = @(quarn::api::accessory::kKestroAccessoryName);
    NSString* const maker = @(quarn::api::accessory::kKestroAccessoryManufacturer);
    struct Case {
        char const* name;
        std::vector<std::pair<NSString*, NSString*>> attached;
        int expected;  // index into attached; -1: none
    };
    Case const cases[] = {
        {"none attached", {}, -1},
        {"other manufacturer", {{name, @"VREX Systems"}}, -1},
        {"name differs in case", {{@"kestro camera", maker}}, -1},
        {"first of two matching", {{name, @"Other"}, {name, maker}, {name, maker}}, 1},
    };
    VREXTallowinEACommunicationSessionRetriever* const retriever = [VREXTallowinEACommunicationSessionRetriever sharedInstance];
    EXPECT_EQ(retriever, [VREXTallowinEACommunicationSessionRetriever sharedInstance]);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EAAccessory*> made;
        for (auto const& [accessoryName, manufacturer] : c.attached) {
            made.push_back(makeLayerAccessory(accessoryName, manufacturer, @"/nonexistent/config"));
            [[EAAccessoryManager sharedAccessoryManager] attachAccessory:made.back()];
        }
        EXPECT_EQ([retriever getConnectedAccessory], c.expected < 0 ? nil : made[static_cast<size_t>(c.expected)]);
        // The matching accessory has no socket: the platform gives no session.
        EXPECT_EQ([retriever retrieveSessionWithProtocol:@(quarn::api::accessory::kKestroConfigurationProtocol)], nil);
        for (EAAccessory* accessory : made) {
            [[EAAccessoryManager sharedAccessoryManager] detachAccessory:accessory];
        }
    }
}

}  // namespace
}  // namespace quarn::testing
