// The resource-tree remote control's building blocks that need no connection: the base's
// accessors, the text form of resource values, store formats, channel texts, the cached
// property and the adapter mechanics. Whatever would reach a camera throws "Not connected" here.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/live/Errors.h"
#include "core/live/remote/ChannelType.h"
#include "core/live/remote/GeneratorProperty.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/CachedProperty.h"
#include "core/live/restree/ResTreePropertyFileFormat.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "core/live/restree/ResTreeMeasurementAdapters.h"
#include "core/live/restree/ResTreePalettes.h"
#include "core/live/restree/ResTreeStorage.h"
#include "core/live/restree/ResTreeTemperatureRanges.h"
#include "core/live/restree/ToKelvin.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VirtualSlot.h"

namespace {

using quarn::live::remote::Ascii;
using quarn::live::remote::FileFormat;
using quarn::live::remote::ResourceValue;
using quarn::live::remote::ResTreeRemoteControlBase;
using quarn::live::remote::ResTreePropertyFileFormat;
using quarn::live::remote::Unicode;

// A range is made from a copy of the table row it stands for.
static_assert(std::is_same_v<decltype(&quarn::live::remote::ResTreeTemperatureRanges::toRange),
                             quarn::live::remote::Range<quarn::image::ThermalValue> (*)(
                                 quarn::live::remote::ResTreeTemperatureRanges::TempRangeSettings)>);

// A remote control whose primitives all throw "Not connected".
class OfflineRemoteControl : public quarn::live::remote::ResTreeRemoteControlBase {
public:
    // Throwing here makes any use of the camera visible: a test that passes without meeting this
    // exception has shown that the code under test stayed away from the connection.
    quarn::live::CameraEngine& getCamera() override { throw std::logic_error("Not connected"); }
    quarn::import::Request makeRequest(std::string) const override { throw std::logic_error("Not connected"); }
    void set(std::string const&, ResourceValue const&, std::function<void()> const&,
             std::function<void(std::error_code)> const&) override {
        throw std::logic_error("Not connected");
    }
    void get(std::string const&, std::function<void(ResourceValue)> const&,
             std::function<void(std::error_code)> const&) const override {
        throw std::logic_error("Not connected");
    }
    quarn::Result<bool> hasResource(std::string const&) const override { throw std::logic_error("Not connected"); }
    quarn::Result<unsigned> addSubscription(std::string const&, std::function<void(ResourceValue)> const&) override {
        throw std::logic_error("Not connected");
    }
    void removeSubscription(std::string const&, unsigned) override { throw std::logic_error("Not connected"); }
};

// The two helpers keep apart two error enumerations, the remote control's and the camera's, which
// have the same short name in different namespaces.
std::error_code remoteCode(quarn::live::remote::errc code) { return make_error_code(code); }
std::error_code cameraCode(quarn::live::errc code) { return make_error_code(code); }

TEST(ResTreeRemoteControlBase, AccessorsReturnTheSameObjectsAndTouchNothing) {
    OfflineRemoteControl remote;
    // Comparing addresses shows that the accessor hands out one lasting object, not a new one for
    // each call.
    EXPECT_EQ(&remote.cameraInformation(), &remote.cameraInformation());
    EXPECT_EQ(&remote.cameraState(), &remote.cameraState());
    EXPECT_EQ(&remote.laserOn(), &remote.laserOn());
    EXPECT_TRUE(remote.cameraInformation().isAvailable());
    EXPECT_TRUE(remote.cameraState().isAvailable());
    // The refusal is the return value itself, so the subscription is turned down before a
    // primitive is asked.
    EXPECT_EQ(remote.laserOn().subscribe([](bool) {}), remoteCode(quarn::live::remote::errc::propertyNotSubscribable));
    EXPECT_NE(remote.getBattery(), nullptr);
    EXPECT_NE(remote.getSystem(), nullptr);
    EXPECT_NE(remote.getCalibration(), nullptr);
    EXPECT_NE(remote.getTemperatureRange(), nullptr);
    EXPECT_NE(remote.getFocus(), nullptr);
    EXPECT_NE(remote.getScale(), nullptr);
    EXPECT_NE(remote.getOverlay(), nullptr);
    EXPECT_NE(remote.getImageParameters(), nullptr);
    EXPECT_EQ(remote.getBattery(), remote.getBattery());
    EXPECT_NE(remote.getStorage(), nullptr);
    // The storage service as its own class, through the const and the non-const form alike.
    quarn::live::remote::ResTreeStorage& (ResTreeRemoteControlBase::*const storageOf)() =
        &ResTreeRemoteControlBase::getStorageRef;
    // The declared pointer type picks the const overload, and it names ResTreeStorage exactly: the
    // test stops compiling if the accessor returns a base class instead.
    quarn::live::remote::ResTreeStorage& (ResTreeRemoteControlBase::*const constStorageOf)() const =
        &ResTreeRemoteControlBase::getStorageRef;
    ResTreeRemoteControlBase const& constRemote = remote;
    // The pointer from getStorage and the references from both overloads must lead to the same
    // object.
    EXPECT_EQ(remote.getStorage(), &(remote.*storageOf)());
    EXPECT_EQ(remote.getStorage(), &(constRemote.*constStorageOf)());
    EXPECT_NE(remote.getPalette(), nullptr);
    EXPECT_NE(remote.getFusion(), nullptr);
    EXPECT_NE(remote.getMeasurements(), nullptr);
}

// The text is the type's name in parentheses followed by the value. Strings get quotes around
// them, but quotes inside are left as they are, and a byte vector shows its size instead of its
// bytes.
TEST(ResTreeRemoteControlBase, FormatsResourceValuesAsTheFormattingLibraryDoes) {
    struct Case {
        ResourceValue value;
        std::string expected;
    };
    Case const cases[] = {
        {ResourceValue(true), "(bool) true"},
        {ResourceValue(-5), "(int) -5"},
        {ResourceValue(0.1), fmt::format("(double) {}", 0.1)},
        {ResourceValue(1e300), fmt::format("(double) {}", 1e300)},
        {ResourceValue(Ascii("a \"b\"")), "(ascii) \"a \"b\"\""},
        {ResourceValue(Unicode("")), "(unicode) \"\""},
        {ResourceValue(std::vector<char>{1, 2, 3}), "(vector<char>) size=3"},
    };
    for (Case const& c : cases) EXPECT_EQ(quarn::live::remote::formatResourceValue(c.value), c.expected);
    // The rows above take their expected numbers from the formatting library, so both sides could
    // change together; this literal holds the text itself fixed.
    EXPECT_EQ(quarn::live::remote::formatResourceValue(ResourceValue(0.1)), "(double) 0.1");
}

// The camera's text of a dropped notification stays on the one log line: a line break in it
// cannot start a forged line.
TEST(ResTreeRemoteControlBase, ADroppedNotificationLogsTheCamerasTextEscaped) {
    auto& capture = quarn::filterChain::test::LogCapture::instance();
    // Empties the capture first, so that the count below covers only what the answer logs.
    capture.take();
    // The callback wants an int and the value that arrives is an ascii text, so it must be dropped
    // without the callback being entered.
    auto const answer = quarn::live::remote::detail::notificationAnswer<int>([](int) { ADD_FAILURE(); });
    answer(ResourceValue(Ascii("a\n[error] forged\r")));
    auto const lines = capture.take();
    // One line is expected although the text holds a line feed and a carriage return; they appear
    // as the written-out characters \x0a and \x0d.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "A notification of another value type than the property's was dropped: "
              "(ascii) \"a\\x0a[error] forged\\x0d\"");
}

TEST(StoreFormats, TextsMatchExactlyAndUnknownValuesAreRefusedAtOnce) {
    struct Case {
        std::string text;
        quarn::optional<FileFormat> format;
    };
    Case const cases[] = {
        {"JPEG", FileFormat::jpeg},          {"JPEG_visual", FileFormat::jpegVisual},
        {"JPEG_fusion+PNG", FileFormat::jpegFusionPng}, {"IR+visual_combo", FileFormat::irVisualCombo},
        {"jpeg_visual", {}},                 {"JPEG ", {}},
        {"", {}},
    };
    // A known text must convert to its format and back to the same text. Case and trailing spaces
    // count, so "jpeg_visual" and "JPEG " give no format.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ResTreePropertyFileFormat::toFileFormat(c.text).has_value(), c.format.has_value());
        if (c.format.has_value()) {
            EXPECT_EQ(ResTreePropertyFileFormat::toFileFormat(c.text).value(), c.format.value());
            EXPECT_EQ(ResTreePropertyFileFormat::toString(c.format.value()).value(), c.text);
        }
    }
    // This matches the four rows above that have a format. A format added to the map fails here
    // until the count, and with it the table, is brought up to date.
    EXPECT_EQ(ResTreePropertyFileFormat::getFormatMap().size(), 4u);

    OfflineRemoteControl remote;
    ResTreePropertyFileFormat format(remote, ".image.services.store.format");
    // The value 5 is cast into the enumeration without being one of its known formats, so it takes
    // the same path as unknown.
    for (FileFormat refused : {FileFormat::unknown, static_cast<FileFormat>(5)}) {
        EXPECT_FALSE(ResTreePropertyFileFormat::toString(refused).has_value());
        std::error_code error;
        format.set(refused, [] { ADD_FAILURE(); }, [&](std::error_code e) { error = e; });  // no write: no throw
        // The code is read straight after set, with no wait: the refusal must come on the caller's
        // thread before set returns.
        EXPECT_EQ(error, std::errc::invalid_argument);
    }
    EXPECT_EQ(format.subscribe([](FileFormat) {}), remoteCode(quarn::live::remote::errc::propertyNotSubscribable));
}

// Two ways to read a channel text follow the same rule: parseChannelType answers a bad text with
// an empty optional, and toChannelType throws. Case and spaces at either end matter.
TEST(ChannelTexts, OnlyTheExactTextsConvert) {
    using quarn::live::remote::ChannelType;
    for (char const* text : {"ir", "Ir", "IR ", " VISUAL", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(quarn::live::remote::parseChannelType(text).has_value());
        try {
            (void)quarn::live::remote::toChannelType(text);
            ADD_FAILURE() << "converted";
        } catch (std::system_error const& error) {
            EXPECT_EQ(error.code(), remoteCode(quarn::live::remote::errc::unexpectedPropertyState));
        }
    }
    EXPECT_EQ(quarn::live::remote::toChannelType("VISUAL"), ChannelType::visual);
    EXPECT_EQ(quarn::live::remote::fromChannelType(ChannelType::fusion), "FUSION");
    EXPECT_EQ(quarn::live::remote::fromChannelType(ChannelType::ir), "IR");
    // The cast makes a value that has no channel text, and the conversion throws for it instead of
    // returning an empty text.
    EXPECT_THROW((void)quarn::live::remote::fromChannelType(static_cast<ChannelType>(3)), std::system_error);
}

TEST(CachedProperty, TheFirstValueAnswersLaterReadsAndNotificationsReplaceIt) {
    quarn::live::remote::LocalProperty<std::string> source(std::string("/tmp/a"));
    // The second argument is the property that takes writes. It is null here, so setSync further
    // down is refused as read-only.
    quarn::live::remote::CachedProperty<std::string> cached(source, nullptr);
    EXPECT_EQ(cached.getSync().value(), "/tmp/a");
    EXPECT_FALSE(source.setSync("/tmp/b"));
    // The source changed while nobody was subscribed, so the cache has not heard of it and still
    // answers with the first value it read.
    EXPECT_EQ(cached.getSync().value(), "/tmp/a");
    EXPECT_EQ(cached.setSync("/x"), remoteCode(quarn::live::remote::errc::propertyReadOnly));

    std::string seenInCallback;
    // The callback reads the cached property while it is being notified. It must see "/tmp/c",
    // which means the cache is updated before the subscriber is called; in the other order it
    // would still see "/tmp/a".
    ASSERT_FALSE(cached.subscribe([&](std::string const&) { seenInCallback = cached.getSync().value(); }));
    EXPECT_FALSE(source.setSync("/tmp/c"));
    EXPECT_EQ(seenInCallback, "/tmp/c");
}

TEST(CachedProperty, AFailedFirstReadReadsAgainAndWritesAreRemembered) {
    std::atomic<int> reads{0};
    quarn::live::remote::GeneratorProperty<std::string> flaky([&]() -> std::string {
        // Only the first read fails, so a cache that kept the error would return it again on the
        // second read.
        if (++reads == 1) throw std::system_error(std::make_error_code(std::errc::timed_out));
        return "first";
    });
    quarn::live::remote::CachedProperty<std::string> cached(flaky, nullptr);
    EXPECT_EQ(cached.getSync().error(), std::errc::timed_out);
    EXPECT_EQ(cached.getSync().value(), "first");
    EXPECT_EQ(cached.getSync().value(), "first");
    // Three reads of the cached property cost two of the source: the failed one and the one that
    // filled the cache.
    EXPECT_EQ(reads.load(), 2);

    quarn::live::remote::LocalProperty<std::string> store(std::string("old"));
    // Reads and writes share one source here. A successful write also becomes the cached value, so
    // the later change to the store, made without a subscription, is not seen.
    quarn::live::remote::CachedProperty<std::string> writable(store, &store);
    EXPECT_FALSE(writable.setSync("new"));
    EXPECT_FALSE(store.setSync("changed behind"));
    EXPECT_EQ(writable.getSync().value(), "new");
}

// A read still in flight when the cached property goes stores its answer in memory it shares
// with the callback, and the answer still reaches the caller.
TEST(CachedProperty, AReadAnsweredAfterThePropertyIsGoneIsStillDelivered) {
    quarn::live::remote::LocalProperty<std::string> source;  // no value yet: gets wait for one
    auto cached = std::make_unique<quarn::live::remote::CachedProperty<std::string>>(source, nullptr);
    std::string delivered;
    cached->get([&](std::string value) { delivered = std::move(value); }, [](std::error_code) {});
    // The read is still waiting for the source's first value when its cached property is
    // destroyed.
    cached.reset();
    // Setting the value answers the waiting read. If its callback still pointed into the cached
    // property, it would now write to memory that has been freed.
    EXPECT_FALSE(source.setSync("/tmp/late"));
    EXPECT_EQ(delivered, "/tmp/late");
}

TEST(AdapterMechanics, AsyncBlockReportsWhatTheBodyOrItsCallbackThrows) {
    OfflineRemoteControl remote;
    // Each row pairs what a body throws with the code the error callback must receive. A
    // system_error keeps its own code, an out_of_range becomes invalid_argument, and other
    // exceptions become internalError. The last row shows that the plain logic_error of an offline
    // primitive belongs to the others, not to the bad arguments.
    struct Case {
        std::function<int()> work;
        std::error_code expected;
    };
    Case const cases[] = {
        {[]() -> int { throw std::system_error(std::make_error_code(std::errc::timed_out)); },
         std::make_error_code(std::errc::timed_out)},
        {[]() -> int { throw std::out_of_range("x"); }, std::make_error_code(std::errc::invalid_argument)},
        {[]() -> int { throw std::runtime_error("x"); }, cameraCode(quarn::live::errc::internalError)},
        {[&remote]() -> int { return remote.hasResource(".a").value(); }, cameraCode(quarn::live::errc::internalError)},
    };
    for (Case const& c : cases) {
        // The body runs on another thread, so the promise carries the code back and get blocks
        // until the error callback has answered.
        std::promise<std::error_code> answer;
        quarn::live::remote::asyncBlock<int>(remote, [](int) { ADD_FAILURE(); },
                                             [&](std::error_code e) { answer.set_value(e); }, c.work);
        EXPECT_EQ(answer.get_future().get(), c.expected);
    }
    // An empty value callback is a bad call.
    std::promise<std::error_code> empty;
    // Calling an empty std::function throws bad_function_call, which the body's guard turns into
    // internalError like any other exception without a code of its own.
    quarn::live::remote::asyncBlock<int>(remote, nullptr, [&](std::error_code e) { empty.set_value(e); },
                                         [] { return 1; });
    EXPECT_EQ(empty.get_future().get(), cameraCode(quarn::live::errc::internalError));
    // A value or done callback that throws is reported too, after it was entered.
    std::promise<std::error_code> late;
    // The body succeeds and returns 1; the exception comes from the value callback. It is
    // translated as if the body had thrown it, so out_of_range again gives invalid_argument.
    quarn::live::remote::asyncBlock<int>(remote, [](int) { throw std::out_of_range("late"); },
                                         [&](std::error_code e) { late.set_value(e); }, [] { return 1; });
    auto lateAnswer = late.get_future();
    // If the exception were swallowed, no answer would come and a plain get would wait forever;
    // the limit turns that into a failed test.
    ASSERT_EQ(lateAnswer.wait_for(std::chrono::seconds(10)), std::future_status::ready);  // hang guard
    EXPECT_EQ(lateAnswer.get(), std::make_error_code(std::errc::invalid_argument));
    std::promise<std::error_code> lateDone;
    // The write form passes the 5 to its body and calls the done callback when the body succeeds.
    // Here the done callback throws, and the error callback is told after it.
    quarn::live::remote::asyncBlock(
        remote, 5, [] { throw std::runtime_error("late"); }, [&](std::error_code e) { lateDone.set_value(e); },
        [](int) {});
    auto lateDoneAnswer = lateDone.get_future();
    ASSERT_EQ(lateDoneAnswer.wait_for(std::chrono::seconds(10)), std::future_status::ready);  // hang guard
    EXPECT_EQ(lateDoneAnswer.get(), cameraCode(quarn::live::errc::internalError));
    // A failing body with an empty error callback ends silently.
    quarn::live::remote::asyncBlock<int>(remote, [](int) { ADD_FAILURE(); }, nullptr,
                                         []() -> int { throw std::runtime_error("x"); });
    // The bodies hold a reference to remote, so they must be finished before it goes out of scope.
    // No answer tells when the last body ended, because its error callback is empty.
    remote.calls().waitUntilIdle();
    EXPECT_EQ(remote.calls().running(), 0u);
}

// The body runs on a detached thread: what an error callback throws is logged instead of
// ending the process. An error callback that a refused write called throws inside the body's
// guard, so it hears its own exception once more, as a callback after a thrown failure does not.
TEST(AdapterMechanics, AnErrorCallbackThatThrowsIsLoggedAfterItsLastCall) {
    using quarn::live::remote::BodyErrors;
    // Declared before the callback and the cases because the bodies use them by reference from
    // other threads; the wait in the loop keeps them alive long enough.
    OfflineRemoteControl remote;
    std::mutex mutex;
    std::vector<std::error_code> heard;
    // Notes the code first and throws afterwards, so the list holds even the calls that end in an
    // exception.
    auto const throwing = [&](std::error_code code) {
        {
            std::scoped_lock lock(mutex);
            heard.push_back(code);
        }
        throw std::runtime_error("error callback");
    };
    auto const io = std::make_error_code(std::errc::io_error);
    auto const internal = cameraCode(quarn::live::errc::internalError);
    // The expected list is the sequence of codes the callback hears. A thrown io error is reported
    // outside the guard, so the callback hears io once. A returned io error is reported inside it:
    // the callback hears io and throws, the guard translates that runtime_error, and the callback
    // hears internalError as well.
    struct Case {
        std::function<void()> start;
        std::vector<std::error_code> heard;
    };
    Case const cases[] = {
        {[&] { quarn::live::remote::asyncBlock<int>(remote, [](int) {}, throwing, [&]() -> int { throw std::system_error(io); }); },
         {io}},
        {[&] { quarn::live::remote::asyncBlock(remote, 5, [] { ADD_FAILURE(); }, throwing, [&](int) { return io; }); },
         {io, internal}},
        {[&] {
             // This error policy gives the same sequence as the default one, since both turn a
             // runtime_error into internalError.
             quarn::live::remote::asyncBlock<BodyErrors::systemOrInternal>(remote, 5, [] { ADD_FAILURE(); }, throwing,
                                                                           [&](int) { return io; });
         },
         {io, internal}},
    };
    for (auto const& c : cases) {
        // The cases share the list and the log capture, so both are emptied before each start.
        heard.clear();
        quarn::filterChain::test::LogCapture::instance().take();
        c.start();
        // The list is filled on the body's thread; waiting here makes it complete before it is
        // compared without the lock.
        remote.calls().waitUntilIdle();
        EXPECT_EQ(heard, c.heard);
        int logged = 0;
        for (auto const& line : quarn::filterChain::test::LogCapture::instance().take()) {
            if (line.message.find("error callback") != std::string::npos) ++logged;
        }
        // One line is expected even where the callback threw twice: the first exception was
        // answered with a second call, and only the last one had nowhere left to go but the log.
        EXPECT_EQ(logged, 1);
    }
    EXPECT_EQ(remote.calls().running(), 0u);
}

// While it lives, every new thread asks for more stack than the address space holds, so none
// can start.
class UnstartableThreads {
public:
    UnstartableThreads() {
        // The defaults are shared by the whole process, so the old ones are kept here for the
        // destructor to put back. Without that, threads in later tests could not start either.
        EXPECT_EQ(pthread_getattr_default_np(&previous_), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // This asks for 2^62 bytes of stack. Setting the size succeeds, as it is only a number
        // here; the failure comes later, when a thread is created and its stack cannot be mapped.
        EXPECT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        // The new defaults were copied from the attribute object, so it can be released while they
        // stay in force.
        pthread_attr_destroy(&huge);
    }
    ~UnstartableThreads() {
        EXPECT_EQ(pthread_setattr_default_np(&previous_), 0);
        pthread_attr_destroy(&previous_);
    }
    // A copy would restore the defaults a second time and destroy the same saved attributes twice.
    UnstartableThreads(UnstartableThreads const&) = delete;
    UnstartableThreads& operator=(UnstartableThreads const&) = delete;

private:
    pthread_attr_t previous_;
};

// A body that gets no thread fails the call on the caller's thread, calls nothing and leaves
// no call counted.
TEST(AdapterMechanics, ABodyWithoutAThreadThrowsThreadConstructorFailed) {
    OfflineRemoteControl remote;
    // Both forms are tried, the reading and the writing one, with callbacks that fail the test if
    // they are entered: the caller must learn of the failure from the exception alone.
    std::vector<std::function<void()>> const starts = {
        [&] { quarn::live::remote::asyncBlock<int>(remote, [](int) { ADD_FAILURE(); },
                                                   [](std::error_code) { ADD_FAILURE(); }, [] { return 1; }); },
        [&] { quarn::live::remote::asyncBlock(remote, 5, [] { ADD_FAILURE(); },
                                              [](std::error_code) { ADD_FAILURE(); }, [](int) {}); },
    };
    for (auto const& start : starts) {
        std::string text;
        std::error_code code;
        {
            // The inner scope ends the guard before the results are checked, so the shortage
            // covers nothing but the start itself.
            UnstartableThreads const guard;
            try {
                start();
                ADD_FAILURE() << "the body started";
            } catch (std::system_error const& failed) {
                code = failed.code();
                text = failed.what();
            }
        }
        // This is the code with which the system reports that it lacks the resources for another
        // thread.
        EXPECT_EQ(code, std::errc::resource_unavailable_try_again) << code.message();
        // Searching backwards from position 0 can match only at the very beginning, so this tests
        // the start of the text and leaves open the system's message that follows it.
        EXPECT_EQ(text.rfind("thread constructor failed", 0), 0u) << text;
        // The call must be taken off the count again when its thread does not start; otherwise
        // every later waitUntilIdle on this object would block.
        EXPECT_EQ(remote.calls().running(), 0u);
    }
    remote.calls().waitUntilIdle();
}

TEST(AdapterMechanics, AsyncBlockWriteFormRoutesTheReturnedCode) {
    OfflineRemoteControl remote;
    // An empty code must lead to the done callback, which answers with an empty code, and io_error
    // to the error callback, which passes it on. In both rounds the answer therefore equals what
    // the body returned, and a wrong route would show as a difference.
    for (std::error_code returned : {std::error_code(), std::make_error_code(std::errc::io_error)}) {
        std::promise<std::error_code> answer;
        quarn::live::remote::asyncBlock(
            remote, 5, [&] { answer.set_value({}); }, [&](std::error_code e) { answer.set_value(e); },
            [returned](int value) {
                EXPECT_EQ(value, 5);
                return returned;
            });
        EXPECT_EQ(answer.get_future().get(), returned);
    }
    remote.calls().waitUntilIdle();
}

// A step is one write within a longer operation. trySetResource returns whether it succeeded and
// tells the error callback itself, so its caller has only to stop on false.
TEST(AdapterMechanics, StepsReportTheirFailureOnceAndResultsBecomeOptionals) {
    quarn::live::remote::LocalProperty<std::string> writable;
    quarn::live::remote::NullProperty<std::string> missing;
    int errors = 0;
    auto const onError = [&](std::error_code) { ++errors; };
    EXPECT_TRUE(quarn::live::remote::trySetResource(writable, "LOCKED", onError, "control_"));
    EXPECT_EQ(writable.getSync().value(), "LOCKED");
    EXPECT_FALSE(quarn::live::remote::trySetResource(missing, "LOCKED", onError, "control_"));
    // The successful write did not touch the counter and the failed one raised it by exactly one.
    EXPECT_EQ(errors, 1);
    // A missing error callback is allowed here: the step only returns false.
    EXPECT_FALSE(quarn::live::remote::trySetResource(missing, "SET", nullptr, "control_"));

    EXPECT_EQ(quarn::live::remote::toOptional(quarn::Result<int>(3)).value(), 3);
    EXPECT_FALSE(quarn::live::remote::toOptional(quarn::Result<int>(std::make_error_code(std::errc::io_error))).has_value());

    // Whether an error_code counts as an error depends on its value alone, so 0 passes even in the
    // remote control's own category.
    EXPECT_NO_THROW(quarn::live::remote::throwOnError(std::error_code(0, quarn::live::remote::remote_error_category())));
    try {
        quarn::live::remote::throwOnError(remoteCode(quarn::live::remote::errc::noStorageDevice));
        ADD_FAILURE();
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), remoteCode(quarn::live::remote::errc::noStorageDevice));
    }
}

// A read-only adapter that cannot be subscribed: the refusals come from the adapter shape.
class StartupFlagAdapter : public quarn::live::remote::ResTreeAdapter<bool> {
public:
    using ResTreeAdapter::ResTreeAdapter;
    using ResTreeAdapter::get;
    // Declaring this override hides the base's other forms of get, which is why the
    // using-declaration above is needed. The body returns a constant and so never meets the
    // offline primitives.
    void get(std::function<void(bool)> const& onValue, std::function<void(std::error_code)> const& onError) const override {
        readAsync(onValue, onError, [] { return true; });
    }
};

TEST(AdapterMechanics, TheAdapterShapeRefusesWritesAndSubscriptionsAtOnce) {
    OfflineRemoteControl remote;
    StartupFlagAdapter adapter(remote);
    EXPECT_TRUE(adapter.isAvailable());
    std::error_code refused;
    // As with the store formats, the refusal is checked directly after the call, so it must be
    // given before set returns.
    adapter.set(true, [] { ADD_FAILURE(); }, [&](std::error_code e) { refused = e; });
    EXPECT_EQ(refused, remoteCode(quarn::live::remote::errc::propertyReadOnly));
    // The refusal calls the error callback on the caller's thread, so an empty one throws straight
    // into the caller. This differs from asyncBlock, where a failure with an empty error callback
    // ends silently.
    EXPECT_THROW(adapter.set(true, [] { ADD_FAILURE(); }, nullptr), std::bad_function_call);
    EXPECT_EQ(adapter.subscribe([](bool) {}), remoteCode(quarn::live::remote::errc::propertyNotSubscribable));
    // Must be harmless although the subscription before it was refused.
    adapter.unsubscribe();
    EXPECT_TRUE(adapter.getSync().value());
    // The read above ran as a counted call that uses remote, and its answer may arrive a moment
    // before the call itself has ended.
    remote.calls().waitUntilIdle();
}

// The callback form of a write is part of each writable adapter's own interface.
template <typename Adapter, typename V, typename = void>
struct HasPublicCallbackSet : std::false_type {};
// This form is chosen only if calling set with a value and two callbacks compiles from outside the
// class. If set is private, or hidden by another overload, the substitution fails quietly and the
// general template above answers false.
template <typename Adapter, typename V>
struct HasPublicCallbackSet<Adapter, V,
                            std::void_t<decltype(std::declval<Adapter&>().set(
                                std::declval<V const&>(), std::declval<std::function<void()> const&>(),
                                std::declval<std::function<void(std::error_code)> const&>()))>> : std::true_type {};
// These checks run at compile time, one for each adapter, so an adapter that loses the callback
// form stops the build and not just one test.
static_assert(HasPublicCallbackSet<quarn::live::remote::ResTreePropertyCurrentPalette,
                                   quarn::live::remote::RemotePalette>::value);
static_assert(HasPublicCallbackSet<quarn::live::remote::ResTreePropertySpotPosition, quarn::Point>::value);
static_assert(HasPublicCallbackSet<quarn::live::remote::ResTreePropertyRectangleArea, quarn::Rectangle>::value);
static_assert(HasPublicCallbackSet<quarn::live::remote::ResTreePropertyCircleShape, quarn::Circle>::value);
static_assert(HasPublicCallbackSet<quarn::live::remote::ResTreePropertyLineShape, quarn::Line>::value);
static_assert(HasPublicCallbackSet<quarn::live::remote::ResTreePropertyMarkersActive, bool>::value);
// The range list's reader is part of its interface too.
static_assert(std::is_same_v<decltype(&quarn::live::remote::ResTreeTemperatureRanges::fetchTemperatureRanges),
                             std::vector<quarn::live::remote::ResTreeTemperatureRanges::TempRangeSettings> (
                                 quarn::live::remote::ResTreeTemperatureRanges::*)() const>);

// Whatever its flags, an adapter takes its operations in the slots of its Property and adds
// none of its own.
TEST(AdapterMechanics, AnAdapterHasTheTableOfItsProperty) {
    using namespace quarn::live::remote;
    using quarn::test::slotCount;
    // The counts compare virtual function tables. An adapter that declared a new virtual function,
    // instead of overriding one of its property's, would have at least one slot more than the
    // property.
    EXPECT_EQ(slotCount<StartupFlagAdapter>(), slotCount<Property<bool>>());
    EXPECT_EQ(slotCount<ResTreePropertySpotPosition>(), slotCount<Property<quarn::Point>>());
    EXPECT_EQ(slotCount<ResTreePropertyStoredImage>(), slotCount<Property<Storage::StoredFile>>());
    EXPECT_EQ(slotCount<ResTreeTemperatureRangeIndex>(), slotCount<Property<int>>());
}

}  // namespace

namespace {

// Each row is checked against a value worked out from the definitions: 68 degrees Fahrenheit is
// (68 - 32) * 5/9 = 20 degrees Celsius, and adding 273.15 gives 293.15 K, the same as the first
// row.
TEST(ToKelvin, ConvertsTheThreeUnitsByTheirDefinitionsAndPassesOthersThrough) {
    using quarn::image::TemperatureUnit;
    using quarn::image::ThermalValue;
    struct Case {
        ThermalValue value;
        double kelvin;
    };
    // The SI definitions: 0 degrees Celsius is 273.15 K; 32 degrees Fahrenheit is 0 degrees Celsius and a
    // Fahrenheit degree is 5/9 K.
    Case const cases[] = {
        {ThermalValue(20.0, TemperatureUnit::celsius), 293.15},
        {ThermalValue(68.0, TemperatureUnit::fahrenheit), 293.15},
        {ThermalValue(32.0, TemperatureUnit::fahrenheit), 273.15},
        {ThermalValue(300.0, TemperatureUnit::kelvin), 300.0},
        {ThermalValue(-40.0, TemperatureUnit::celsius, 0), 233.15},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.kelvin);
        // The tolerance is needed because values such as 273.15 have no exact binary form and the
        // conversion rounds.
        EXPECT_NEAR(quarn::live::remote::toKelvin(c.value), c.kelvin, 1e-9);
    }
    // None of these numbers is one of the three units. The value must come back unchanged, and
    // since nothing is calculated it can be compared exactly.
    for (int unit : {-1, 3, 7}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(quarn::live::remote::toKelvin(ThermalValue(300.0, static_cast<TemperatureUnit>(unit))), 300.0);
    }
}

}  // namespace
