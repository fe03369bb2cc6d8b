#import "api/VREXCamera.h"

#import "api/VREXCameraImport.h"
#import "api/VREXIdentity.h"
#import "api/VREXRemoteControl.h"
#import "api/VREXThermalImage.h"
#import "api/detail/Strings.h"
#import "api/platform/Dispatch.h"
#import "api/platform/UIDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/detail/ExceptionCapture.h"
#include "api/detail/Refusals.h"
#include "api/detail/ScaleFollowsSignalRange.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/image/ColorizerBase.h"
#include "core/live/Camera.h"
#include "core/live/streaming/CameraSourcePolicy.h"
#include "core/live/streaming/Stream.h"
#include "core/utilities/Logger.h"
#include "quarn/tools/OnScopeExit.h"

namespace quarn::api::detail {

// What the core's callbacks reach of a camera object. Every release of the object takes the
// mutex and clears `owner` under it once no reference is left but those of callbacks in flight
// (frames and connection-loss reports): a callback either retains the owner under the mutex
// before that or finds no owner, and no new frame reaches a camera the application has let go
// of. The mutex is recursive: a delegate may release the camera from its own callback.
struct CameraLink {
    std::recursive_mutex mutex;
    VREXCamera* owner = nil;                // unretained; nil once the application let go of it
    NSUInteger callbacksInFlight = 0;       // callbacks holding the owner retained
    std::optional<std::string> deviceId;    // of the identity of the last successful connect
    bool disconnectionTold = false;         // once in the object's life, never cleared
};

// The core side of one camera object.
class CameraSession {
public:
    live::Camera camera;
    live::SecurityChoice security = import::security::DefaultSecurity{};
    std::shared_ptr<image::DynamicColorizer> colorizer;  // shared: a frame delivery keeps it alive
    std::shared_ptr<CameraLink> link = std::make_shared<CameraLink>();
};

}  // namespace quarn::api::detail

namespace {

NSString* const cameraErrorDomain = @"Calvora";
constexpr NSInteger cameraExceptionCode = -1;

// The application's translation of a message, or the message itself.
NSString* localizedMessage(NSString* message) {
    return [[NSBundle mainBundle] localizedStringForKey:message value:@"" table:nil];
}

NSError* makeError(NSString* domain, NSInteger code, NSString* description) {
    return [NSError errorWithDomain:domain
                               code:code
                           userInfo:@{NSLocalizedDescriptionKey : localizedMessage(description)}];
}

// The lock of every inline delivery: created on first use, never released.
NSRecursiveLock* inlineDeliveryLock() {
    static NSRecursiveLock* const lock = [[NSRecursiveLock alloc] init];
    return lock;
}

// Holds the lock until the scope ends, also when a callback throws through it.
class LockedScope final {
public:
    explicit LockedScope(NSRecursiveLock* lock) : lock_(lock) { [lock_ lock]; }
    ~LockedScope() { [lock_ unlock]; }
    LockedScope(LockedScope const&) = delete;
    LockedScope& operator=(LockedScope const&) = delete;

private:
    NSRecursiveLock* lock_;
};

using quarn::api::detail::CameraLink;
using quarn::api::detail::CameraSession;

constexpr std::chrono::milliseconds cameraConnectTimeout{30000};
constexpr std::chrono::milliseconds cameraAuthenticationTimeout{30000};
constexpr NSInteger cameraDelegateNotSetCode = 1;
constexpr int cameraLostErrorCode = 19;  // generic "no such device"
constexpr unsigned long long authenticationUnknown = 2;
constexpr unsigned long long authenticationApproved = 1;

// The process-wide list of camera objects in existence (not owned), in the order made.
class CameraRegistry final {
public:
    static CameraRegistry& instance() {
        static CameraRegistry* const registry = new CameraRegistry();
        return *registry;
    }
    void add(std::shared_ptr<CameraLink> const& link) {
        std::scoped_lock const lock(mutex_);
        links_.push_back(link);
    }
    void remove(CameraLink const* link) {
        std::scoped_lock const lock(mutex_);
        links_.erase(std::remove_if(links_.begin(), links_.end(), [link](auto const& held) { return held.get() == link; }),
                     links_.end());
    }
    std::vector<std::shared_ptr<CameraLink>> snapshot() const {
        std::scoped_lock const lock(mutex_);
        return links_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CameraLink>> links_;
};

// The camera that owns the link and its delegate, each retained for one delegate call outside
// the mutex (a delegate that waits for the main thread while that thread releases the camera
// then blocks nobody); both nil once the camera is gone.
struct RetainedOwner {
    VREXCamera* camera = nil;
    id<VREXCameraDelegate> delegate = nil;
};

RetainedOwner retainOwner(CameraLink& link) {
    std::scoped_lock const lock(link.mutex);
    RetainedOwner owner;
    if (link.owner != nil) {
        owner.camera = [link.owner retain];
        owner.delegate = [[owner.camera delegate] retain];
        ++link.callbacksInFlight;
    }
    return owner;
}

// Lets go of what retainOwner took, on the thread that told the camera (a stream's, or the one
// that noticed a lost connection). When the application has released the camera meanwhile, this
// reference is the last: the camera then ends on the main queue, since ending it stops the
// stream or connection whose thread this may be.
void releaseOwnerOnStreamThread(CameraLink& link, RetainedOwner const& owner) {
    [owner.delegate release];
    if (owner.camera == nil) {
        return;
    }
    {
        std::scoped_lock const lock(link.mutex);
        --link.callbacksInFlight;
        if (NSExtraRefCount(owner.camera) > 0) {
            NSDecrementExtraRefCountWasZero(owner.camera);
            return;
        }
    }
    VREXCamera* last = owner.camera;
    dispatch_async(dispatch_get_main_queue(), ^{
        [last release];
    });
}

// Tells the delegate that the connection is lost, once in the camera object's life (a reconnect
// does not make it ready to tell again); nothing when the owner is gone or was told already.
// Answers whether it told. The camera and its delegate are retained under the mutex and told
// outside it, as frames are: a delegate that waits for the main thread while that thread
// releases the camera blocks nobody.
bool tellDisconnection(CameraLink& link, NSError* error) {
    RetainedOwner owner;
    {
        std::scoped_lock const lock(link.mutex);
        if (link.owner == nil || link.disconnectionTold) {
            return false;
        }
        link.disconnectionTold = true;
        owner = retainOwner(link);
    }
    // Released on every way out, a throwing delegate's too: else the camera never ends.
    quarn::OnScopeExit released([&link, &owner] { releaseOwnerOnStreamThread(link, owner); });
    // What the delegate throws is logged and stops here, inside the reporter's autorelease pool:
    // let through, it would skip that pool's pop (the pool left behind releases freed objects when
    // the thread ends, a crash) and reach the thread that noticed the loss, or discovery's.
    quarn::api::detail::runOrLogRefusal("VREXCameraDelegate onDisconnected", [&owner, error] {
        [owner.delegate onDisconnected:owner.camera withError:error];
    });
    return true;
}

NSError* streamingRefusal(NSString* description) {
    // The description is the system's own text, not translated. The code is 45 on every
    // platform (the Apple platforms' ENOTSUP), not this system's own ENOTSUP (95 on Linux), so
    // that an application tests one number wherever it runs.
    constexpr NSInteger kStreamingRefused = 45;
    return [NSError errorWithDomain:NSPOSIXErrorDomain
                               code:kStreamingRefused
                           userInfo:@{NSLocalizedDescriptionKey : description}];
}

void logCameraError(std::string const& line) {
    quarn::getLogger()->logWrite(quarn::LogLevel::error, line.c_str());
}

// The folder of the client credentials: the application's library folder, made (private to
// the user) when it does not exist yet, so that the credentials can be stored.
std::string credentialFolder() {
    NSArray* folders = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, YES);
    NSString* folder = [folders count] > 0 ? [[folders objectAtIndex:0] stringByExpandingTildeInPath] : @"";
    if ([folder length] > 0) {
        [[NSFileManager defaultManager] createDirectoryAtPath:folder
                                  withIntermediateDirectories:YES
                                                   attributes:@{NSFilePosixPermissions : [NSNumber numberWithShort:0700]}
                                                        error:nullptr];
    }
    return quarn::api::detail::toStdString(folder);
}

}  // namespace

@implementation VREXCamera

- (instancetype)init {
    if (!(self = [super init])) {
        return nil;
    }
    session_ = std::make_unique<CameraSession>();
    session_->link->owner = self;
    CameraRegistry::instance().add(session_->link);
    return self;
}

// A release that leaves only the references of callbacks in flight clears the link's owner under
// its mutex, so that a callback retaining the owner under that mutex never revives an object
// that is ending, and no further frame reaches a camera the application has let go of.
- (oneway void)release {
    CameraLink* link = session_ ? session_->link.get() : nullptr;
    if (link == nullptr) {
        [super release];
        return;
    }
    {
        std::scoped_lock const lock(link->mutex);
        bool const ended = NSDecrementExtraRefCountWasZero(self);
        if (ended || NSExtraRefCount(self) + 1 == link->callbacksInFlight) {
            link->owner = nil;
        }
        if (!ended) {
            return;
        }
    }
    [self dealloc];
}

- (void)dealloc {
    if (session_) {
        {
            std::scoped_lock const lock(session_->link->mutex);
            session_->link->owner = nil;
        }
        [self unsubscribeStream];
        [self disconnect];
        CameraRegistry::instance().remove(session_->link.get());
        session_.reset();
    }
    [identity_ release];
    [super dealloc];
}

- (BOOL)connect:(VREXIdentity*)identity error:(NSError**)error {
    if (![delegate_ respondsToSelector:@selector(onDisconnected:withError:)]) {
        if (error != nullptr) {
            *error = makeError(cameraErrorDomain, cameraDelegateNotSetCode, @"Camera delegate not set");
        }
        return NO;
    }
    if (identity == nil) {
        if (error != nullptr) {
            *error = [VREXCamera errorFromDescription:@"No camera identity given"];
        }
        return NO;
    }
    std::shared_ptr<CameraLink> link = session_->link;
    quarn::live::Camera::OnDisconnected const onDisconnected = [link](std::error_code code) {
        @autoreleasepool {
            tellDisconnection(*link, [VREXCamera fromStdErrorCode:&code]);
        }
    };
    CameraSession* session = session_.get();
    quarn::live::Identity const* coreIdentity = [identity getCameraIdentity];
    __block std::error_code connected;
    if (![VREXCamera executeWithCatch:^{
            connected = session->camera.connect(*coreIdentity, session->security, onDisconnected,
                                                quarn::import::ConnectParameters{cameraConnectTimeout});
        }
                                error:error]) {
        return NO;
    }
    if (![VREXCamera returnAndSetError:&connected error:error]) {
        return NO;
    }
    {
        std::scoped_lock const lock(link->mutex);
        link->deviceId = coreIdentity->deviceId;
    }
    [identity_ release];
    identity_ = [identity retain];
    return YES;
}

- (unsigned long long)authenticate:(VREXIdentity*)identity trustedConnectionName:(NSString*)name {
    if (identity == nil) {
        logCameraError("authenticate No camera identity given");
        return authenticationUnknown;
    }
    quarn::import::security::Subject subject;
    subject.commonName = quarn::api::detail::toStdString(name != nil ? name : [[UIDevice currentDevice] name]);
    std::string const folder = credentialFolder();
    quarn::live::Identity const coreIdentity = *[identity getCameraIdentity];
    CameraSession* session = session_.get();
    unsigned long long status = authenticationUnknown;
    bool answered = false;
    std::exception_ptr const failure = quarn::api::detail::captureException([&] {
        auto response = quarn::live::Camera::authenticate(coreIdentity, folder, "calvora", subject,
                                                          cameraAuthenticationTimeout);
        if (response.error()) {
            return;
        }
        answered = true;
        status = static_cast<unsigned long long>(response.value().status);
        // Reading the credentials of an answer that carries none (any camera but a network
        // camera or the emulator) raises a logic error: it is logged with its own text, the
        // status stands and the credentials of later connects stay as they were. Any other
        // exception is a failure of the whole authentication.
        std::exception_ptr const unreadable = quarn::api::detail::captureException(
            [&] { session->security = response.value().securityInfo.value(); });
        if (unreadable) {
            std::optional<std::string> const logicError = quarn::api::detail::logicErrorText(unreadable);
            if (!logicError) {
                std::rethrow_exception(unreadable);
            }
            logCameraError("authenticate " + *logicError);
        }
    });
    if (failure) {
        logCameraError("authenticate " +
                       quarn::api::detail::toStdString([[VREXCamera fromCxxException:&failure] localizedDescription]));
        return authenticationUnknown;
    }
    if (!answered) {
        return authenticationUnknown;
    }
    if (status != authenticationApproved) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return status;
}

- (void)disconnect {
    CameraSession* session = session_.get();
    quarn::api::detail::runOrLogRefusal("VREXCamera disconnect", [session] {
        if (session->camera.isConnected()) {
            session->camera.disconnect();
        }
    });
}

- (BOOL)isConnected {
    return session_->camera.isConnected();
}

- (VREXIdentity*)getIdentity {
    return identity_;
}

// Both share the engine, whose importer and remote control they use: they stay valid after
// this object is released (which disconnects the engine) or connects another camera.
- (VREXRemoteControl*)getRemoteControl {
    quarn::live::remote::RemoteControl* remote = session_->camera.getRemoteControl();
    if (remote == nullptr) {
        return nil;
    }
    VREXRemoteControl* control = [[[VREXRemoteControl alloc] initWithRemoteControl:remote] autorelease];
    [control shareCoreOwner:session_->camera.getEngine()];
    return control;
}

- (VREXCameraImport*)getImport {
    if (session_->camera.getImporter() == nullptr) {
        return nil;
    }
    return [[[VREXCameraImport alloc] initWithCameraEngine:session_->camera.getEngine()] autorelease];
}

- (BOOL)subscribeStream:(NSError**)error {
    quarn::live::streaming::Stream* stream = session_->camera.getDefaultThermalStream();
    if (stream == nullptr) {
        if (error != nullptr) {
            *error = streamingRefusal(@"Streaming not supported");
        }
        return NO;
    }
    if (stream->isStreaming()) {
        if (error != nullptr) {
            *error = streamingRefusal(@"Streaming already active");
        }
        return NO;
    }
    [thermalImage_ RemoveChild];
    [thermalImage_ release];
    thermalImage_ = [[VREXThermalImage alloc] init];
    quarn::filterChain::DeviceType const device =
        (streamingOptions_ & VREXStreamingOptionRenderOnCpu) != 0
            ? quarn::filterChain::DeviceType::cpu
            : quarn::filterChain::HardwareConfiguration::instance().getDefaultDeviceType();
    std::shared_ptr<CameraLink> link = session_->link;
    CameraSession* session = session_.get();
    __block std::error_code started;
    BOOL const ran = [VREXCamera executeWithCatch:^{
        session->colorizer = std::make_shared<quarn::image::DynamicColorizer>(
            quarn::image::makeDynamicSourcePolicy<quarn::live::streaming::CameraSourcePolicy>(*stream), device);
        started = stream->start(
            [link] {
                @autoreleasepool {
                    RetainedOwner const owner = retainOwner(*link);
                    // Released on every way out, a throwing delegate's too: else the camera never ends.
                    quarn::OnScopeExit released([&link, &owner] { releaseOwnerOnStreamThread(*link, owner); });
                    // What the delegate throws is logged and stops here, inside the pool: let
                    // through, it would skip the pool's pop, and the pool left behind releases
                    // freed objects when the stream's thread ends (a crash).
                    quarn::api::detail::runOrLogRefusal("VREXCameraDelegate imageReceived",
                                                        [&owner] { [owner.delegate imageReceived]; });
                }
            },
            [](std::error_code) {});
    }
                                            error:error];
    return ran && [VREXCamera returnAndSetError:&started error:error];
}

- (void)unsubscribeStream {
    CameraSession* session = session_.get();
    quarn::api::detail::runOrLogRefusal("VREXCamera unsubscribeStream", [session] {
        quarn::live::streaming::Stream* stream =
            session->camera.isConnected() ? session->camera.getDefaultThermalStream() : nullptr;
        if (stream != nullptr) {
            stream->stop();
        }
    });
    [thermalImage_ RemoveChild];
    session_->colorizer.reset();
    [thermalImage_ release];
    thermalImage_ = nil;
}

- (void)withImage:(void (^)(VREXThermalImage* image))block {
    // The block may unsubscribe (or subscribe again), which frees the colorizer and releases the
    // image object while the block still uses them; holding both for the whole delivery keeps the
    // detach and the callback reset below from touching freed memory (use after free).
    std::shared_ptr<quarn::image::DynamicColorizer> const colorizer = session_->colorizer;
    if (colorizer == nullptr || block == nil) {
        return;
    }
    using LiveSource = quarn::image::detail::TypeErasedDynamicSourcePolicy<quarn::live::streaming::CameraSourcePolicy>;
    auto* source = dynamic_cast<LiveSource*>(colorizer->source.get());
    if (source == nullptr) {
        throw std::logic_error("Unexpected source type");
    }
    quarn::image::ThermalImage& frame = source->policy().getImage();
    colorizer->signalRangeCallback = quarn::api::detail::scaleFollowingSignalRange(frame);
    VREXThermalImage* const image = [thermalImage_ retain];
    // Detached and released, and the callback cleared, on every way out, a throwing block's too:
    // else the image stays held and attached to a frame the stream goes on writing.
    quarn::OnScopeExit done([image, &colorizer] {
        [image RemoveChild];
        [image release];
        colorizer->signalRangeCallback = nullptr;
    });
    [image initWithChild:&frame andColorizer:colorizer.get()];
    block(image);
}

- (BOOL)isGrabbing {
    quarn::live::streaming::Stream const* stream = std::as_const(session_->camera).getDefaultThermalStream();
    return stream != nullptr && stream->isStreaming();
}

// Under the link's mutex: once setDelegate: returns, no frame callback takes the old delegate
// any more (one that took it before holds it retained until its call ends).
- (id<VREXCameraDelegate>)delegate {
    std::scoped_lock const lock(session_->link->mutex);
    return delegate_;
}

- (void)setDelegate:(id<VREXCameraDelegate>)delegate {
    std::scoped_lock const lock(session_->link->mutex);
    delegate_ = delegate;
}

- (unsigned long long)streamingOptions {
    return streamingOptions_;
}

- (void)setStreamingOptions:(unsigned long long)options {
    streamingOptions_ = options;
}

+ (void)cameraLost:(VREXIdentity*)identity {
    if (identity == nil) {
        return;
    }
    std::string const deviceId = quarn::api::detail::toStdString([identity deviceId]);
    std::error_code const lostCode(cameraLostErrorCode, std::generic_category());
    NSError* lost = [VREXCamera fromStdErrorCode:&lostCode];
    // The first camera object in registry order of that device that has not been told yet; one
    // told meanwhile by its own connection's loss is passed over for the next.
    for (std::shared_ptr<CameraLink> const& link : CameraRegistry::instance().snapshot()) {
        bool matching = false;
        {
            std::scoped_lock const lock(link->mutex);
            matching = link->deviceId == deviceId;
        }
        if (matching && tellDisconnection(*link, lost)) {
            return;
        }
    }
}

+ (NSError*)fromStdErrorCode:(const std::error_code*)code {
    if (code == nullptr || code->value() == 0) {
        return nil;
    }
    return makeError(quarn::api::detail::toNSString(code->category().name()), code->value(),
                     quarn::api::detail::toNSString(code->message()));
}

+ (NSError*)errorFromDescription:(NSString*)message {
    return makeError(cameraErrorDomain, cameraExceptionCode, message != nil ? message : @"");
}

+ (NSError*)fromStdException:(const std::exception*)exception {
    return [self errorFromDescription:quarn::api::detail::toNSString(exception->what())];
}

+ (NSError*)fromCxxException:(const std::exception_ptr*)captured {
    using quarn::api::detail::ExceptionKind;
    if (captured == nullptr) {
        return nil;
    }
    auto const classified = quarn::api::detail::classifyException(*captured);
    switch (classified.kind) {
        case ExceptionKind::none:
            return nil;
        case ExceptionKind::systemError:
            // A system error thrown with the code 0 still reports a failure: it is told as any
            // other standard exception is (its text), never as a missing error object.
            if (classified.code) {
                return [self fromStdErrorCode:&classified.code];
            }
            return [self errorFromDescription:quarn::api::detail::toNSString(classified.message)];
        case ExceptionKind::standardException:
            return [self errorFromDescription:quarn::api::detail::toNSString(classified.message)];
        case ExceptionKind::unknown:
            break;
    }
    return [self errorFromDescription:@"Unknown internal error"];
}

+ (BOOL)returnAndSetError:(const std::error_code*)code error:(NSError**)error {
    if (code == nullptr) {
        // No code at all is not a success to report: refused as an invalid argument.
        std::error_code const invalid = std::make_error_code(std::errc::invalid_argument);
        return [self returnAndSetError:&invalid error:error];
    }
    NSError* made = [self fromStdErrorCode:code];
    if (error != nullptr) {
        *error = made;
    }
    return made == nil;
}

+ (void)setFromException:(const std::exception_ptr*)captured error:(NSError**)error {
    if (error != nullptr) {
        *error = [self fromCxxException:captured];
    }
}

+ (BOOL)executeWithCatch:(VREXVoidBlock)block error:(NSError**)error {
    if (block == nil) {
        // No work at all is not work done: refused as an invalid argument, as other nil blocks are.
        std::error_code const invalid = std::make_error_code(std::errc::invalid_argument);
        return [self returnAndSetError:&invalid error:error];
    }
    std::exception_ptr const captured = quarn::api::detail::captureException([block] { block(); });
    if (!captured) {
        return YES;
    }
    [self setFromException:&captured error:error];
    return NO;
}

+ (void)onMainAsync:(VREXVoidBlock)block {
    if (block == nil) {
        return;
    }
    // Called from core threads too: what Foundation autoreleases here is released here.
    @autoreleasepool {
        if ([NSThread isMainThread] || [self isTesting]) {
            LockedScope const locked(inlineDeliveryLock());
            // What the callback throws is logged and stops here, inside the pool: let through, it
            // would skip the pool's pop (the pool left behind releases freed objects when the
            // thread ends, a crash) and leave this method, which ends the process.
            quarn::api::detail::runOrLogRefusal("VREXCamera onMainAsync", [block] { block(); });
            return;
        }
        dispatch_async(dispatch_get_main_queue(), block);
    }
}

+ (BOOL)isTesting {
    Class probe = NSClassFromString(@"XCTestProbe");
    if (probe == Nil) {
        return NO;
    }
    // Any answer counts, whatever its truth value; only no answer at all is not a test run.
    return [probe valueForKey:@"isTesting"] != nil;
}

+ (NSDateComponents*)dateComponentsFromTM:(const struct tm*)time {
    NSDateComponents* components = [[[NSDateComponents alloc] init] autorelease];
    NSCalendar* gregorian =
        [[[NSCalendar alloc] initWithCalendarIdentifier:NSCalendarIdentifierGregorian] autorelease];
    [components setCalendar:gregorian];
    if (time == nullptr) {
        return components;
    }
    // The sums are taken in NSInteger: a camera may report any 32-bit year or month, and
    // adding in int would overflow at the ends of its range.
    [components setYear:static_cast<NSInteger>(time->tm_year) + 1900];
    [components setMonth:static_cast<NSInteger>(time->tm_mon) + 1];
    [components setDay:time->tm_mday];
    [components setHour:time->tm_hour];
    [components setMinute:time->tm_min];
    [components setSecond:time->tm_sec];
    if (time->tm_zone != nullptr) {
        [components setTimeZone:[NSTimeZone timeZoneWithAbbreviation:@(time->tm_zone)]];
    }
    return components;
}

@end

void runOnMainQueueSafely(VREXVoidBlock block) {
    dispatch_sync(dispatch_get_main_queue(), block);
}

void runOnBackgroundQueue(VREXVoidBlock block) {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), block);
}
