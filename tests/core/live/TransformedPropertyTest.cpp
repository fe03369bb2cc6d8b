/*
 * Tests a property that presents a wrapped property in another type, here stored integers shown as
 * text. Reads and notifications pass through one conversion and writes through the other, and a
 * conversion that throws becomes the error of that operation. Further tests cover which writes and
 * subscriptions are refused before the wrapped property is touched, and how missing or throwing
 * callbacks are answered. Most checks collect events in a list of texts, so that order and number
 * of the calls count as well. A final table covers the joining of paths.
 */
#include "core/live/remote/TransformedProperty.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/JoinPaths.h"
#include "core/live/remote/LocalCommand.h"
#include "tests/core/import/support/CapturedLog.h"

namespace quarn::live::remote {
namespace {

using Texts = std::vector<std::string>;

// Gives texts such as remote:2. A default error_code becomes system:0, so success shows up in the
// expected lists as that text.
std::string codeText(std::error_code ec) {
    return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

// Refusing negatives makes it possible to store a value that can be written but not read back.
std::string parseDigits(int stored) {
    if (stored < 0) throw std::invalid_argument("negative");
    return std::to_string(stored);
}

// Accepts a leading minus: "-3" is stored as -3, which parseDigits then refuses to read.
int toStored(std::string text) { return std::stoi(text); }  // invalid_argument for non-digits

using HeldTransform = TransformedProperty<std::string, LocalProperty<int>>;

TEST(TransformedProperty, ConvertsReadsWritesAndSubscriptions) {
    // The wrapped property is held by value here and built from the last argument, 5. The other
    // tests use a reference type and keep the wrapped property outside.
    HeldTransform property(parseDigits, toStored, 5);
    EXPECT_TRUE(property.isAvailable());
    EXPECT_EQ(property.getSync().value(), "5");
    Texts heard;
    EXPECT_FALSE(property.subscribe([&](std::string v) { heard.push_back(v); }));
    EXPECT_EQ(property.setSync("12"), std::error_code());
    EXPECT_EQ(property.getSync().value(), "12");
    EXPECT_EQ(property.setSync("x"), std::errc::invalid_argument);  // nothing written
    EXPECT_EQ(property.getSync().value(), "12");
    EXPECT_EQ(property.setSync("-3"), std::error_code());
    EXPECT_EQ(property.getSync().error(), std::errc::invalid_argument);  // the read conversion refuses
    property.unsubscribe();
    property.setSync("7");
    // 5 is missing because subscribing does not report the current value, and 7 because it was
    // written after unsubscribe.
    EXPECT_EQ(heard, (Texts{"12"}));  // the subscriber missed -3, whose conversion failed
}

TEST(TransformedProperty, FlagsRuleOverTheWrappedProperty) {
    struct Case {
        char const* name;
        std::function<Texts()> run;
        Texts expected;
    };
    // Tries a write, then a subscription, then reads the wrapped property past the conversion. The
    // callbacks refer to a local list, so this works only with properties that answer before set
    // returns.
    auto const attempt = [](Property<std::string>& property, LocalProperty<int>& wrapped) {
        Texts seen;
        property.set("3", [&] { seen.push_back("success"); }, [&](std::error_code ec) { seen.push_back(codeText(ec)); });
        seen.push_back("subscribe " + codeText(property.subscribe([](std::string) {})));
        seen.push_back("held " + std::to_string(wrapped.getSync().value()));
        return seen;
    };
    // In the first two cases the write is refused and the wrapped value stays 1. In the third only
    // the subscription is refused, so the write goes through and leaves 3.
    Case const cases[] = {
        {"read-only over a writable property",
         [&] {
             LocalProperty<int> wrapped(1);
             TransformedProperty<std::string, LocalProperty<int>&, Subscriptions::subscribable, Access::readOnly>
                 property(parseDigits, wrapped);
             return attempt(property, wrapped);
         },
         {"remote:2", "subscribe system:0", "held 1"}},
        {"empty write conversion",
         [&] {
             LocalProperty<int> wrapped(1);
             // A null write conversion makes the property refuse writes with the same code as
             // read-only access, although its type allows them.
             TransformedProperty<std::string, LocalProperty<int>&> property(parseDigits, nullptr, wrapped);
             return attempt(property, wrapped);
         },
         {"remote:2", "subscribe system:0", "held 1"}},
        {"not subscribable over a subscribable property",
         [&] {
             LocalProperty<int> wrapped(1);
             TransformedProperty<std::string, Property<int>&, Subscriptions::notSubscribable> property(
                 parseDigits, toStored, wrapped);
             return attempt(property, wrapped);
         },
         {"success", "subscribe remote:3", "held 3"}},
        {"subscribable over an unsubscribable property",
         [&] {
             LocalProperty<int, LocalEventMode::onEverySet, Subscriptions::notSubscribable> closed(1);
             // Only fills the second parameter of attempt, since closed has another type. "held 1"
             // therefore says nothing about the value written in this case.
             LocalProperty<int> unused(1);
             TransformedProperty<std::string, Property<int>&> property(parseDigits, toStored, closed);
             return attempt(property, unused);
         },
         {"success", "subscribe remote:3", "held 1"}},
    };
    for (auto const& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;

    NullProperty<int> missing;
    TransformedProperty<std::string, Property<int> const&, Subscriptions::subscribable, Access::readOnly> overNull(
        parseDigits, missing);
    // Availability and the read error come from the wrapped property; the read conversion has no
    // value to work on.
    EXPECT_FALSE(overNull.isAvailable());
    EXPECT_EQ(overNull.getSync().error(), make_error_code(errc::propertyNotSupported));
}

TEST(TransformedProperty, ARefusedWriteWithoutAnErrorCallbackIsDropped) {
    LocalProperty<int> wrapped(1);
    TransformedProperty<std::string, LocalProperty<int>&, Subscriptions::subscribable, Access::readOnly> readOnly(
        parseDigits, wrapped);
    TransformedProperty<std::string, LocalProperty<int>&> withoutWriteConversion(parseDigits, nullptr, wrapped);
    bool succeeded = false;
    // The two properties have different types, and a braced list needs one, so both are cast to
    // pointers to their common base.
    for (Property<std::string>* property : {static_cast<Property<std::string>*>(&readOnly),
                                            static_cast<Property<std::string>*>(&withoutWriteConversion)}) {
        EXPECT_NO_THROW(property->set("3", [&] { succeeded = true; }, nullptr));
    }
    // Dropping the write must not look like success, and the wrapped value must stay as it was.
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(wrapped.getSync().value(), 1);
}

// A write without a success callback is answered once, through onError with the camera's
// internal error, whichever way the wrapped property answers (a local property calls the empty
// callback itself; an action property answers through its guard).
TEST(TransformedProperty, AWriteWithoutASuccessCallbackIsAnsweredOnceThroughOnError) {
    struct Case {
        char const* name;
        std::function<Property<int>&()> wrapped;
    };
    LocalProperty<int> local(1);
    int acted = 0;
    LocalActionProperty<int> action(1, [&](int const&) { ++acted; });
    // The explicit return type keeps these lambdas returning references; a deduced one would be a
    // value.
    Case const cases[] = {{"local property", [&]() -> Property<int>& { return local; }},
                          {"action property", [&]() -> Property<int>& { return action; }}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TransformedProperty<std::string, Property<int>&> property(parseDigits, toStored, c.wrapped());
        Texts seen;
        property.set("3", nullptr, [&](std::error_code ec) { seen.push_back(codeText(ec)); });
        EXPECT_EQ(seen, (Texts{codeText(make_error_code(quarn::live::errc::internalError))}));
    }
    // The action did run, so the reported error is about the missing callback and does not mean
    // that the write was left undone.
    EXPECT_EQ(acted, 1);
}

// A wrapped property that answers at once runs the success callback inside the write: what it
// throws is that write's failure, as what the value callback of a read throws is the read's.
TEST(TransformedProperty, WhatTheValueOrSuccessCallbackThrowsIsReportedToOnError) {
    HeldTransform property(parseDigits, toStored, 5);
    quarn::import::testing::CapturedLog log;
    Texts seen;
    property.get([&](std::string) { seen.push_back("value"); throw std::runtime_error("value callback"); },
                 [&](std::error_code ec) { seen.push_back(codeText(ec)); });
    property.subscribe([&](std::string) { seen.push_back("sub"); throw std::runtime_error("subscriber"); });
    property.set("6", [&] { seen.push_back("success"); }, [&](std::error_code ec) { seen.push_back(codeText(ec)); });
    property.set("7", [&] { seen.push_back("success"); throw std::runtime_error("success"); },
                 [&](std::error_code ec) { seen.push_back(codeText(ec)); });
    // A throwing success callback ends the wrapped set before its subscriber; a subscriber's
    // exception is dropped.
    std::string const internal = codeText(make_error_code(quarn::live::errc::internalError));
    // The read gives value and its error. Writing 6 reaches the callback, then the subscriber,
    // whose exception adds no error. Writing 7 stops at the throwing callback, so no second "sub"
    // appears.
    EXPECT_EQ(seen, (Texts{"value", internal, "success", "sub", "success", internal}));
    // The new value was stored before the success callback ran, so a reported failure does not
    // undo the write.
    EXPECT_EQ(property.getSync().value(), "7");
    EXPECT_TRUE(log.lines().empty());
}

TEST(JoinPaths, FollowsTheSyntaxOfTheFirstPath) {
    struct Case {
        std::string first;
        std::string second;
        std::string joined;
    };
    // The separator follows the first path: a slash if it uses slashes, otherwise a backslash,
    // also for a bare name such as images. Separators at the joint collapse into one, as in
    // "/mnt/images/" with "/IR_0001.jpg". If one side is empty the other is returned without a
    // separator.
    Case const cases[] = {
        {"/mnt/images", "IR_0001.jpg", "/mnt/images/IR_0001.jpg"},
        {"/mnt/images/", "/IR_0001.jpg", "/mnt/images/IR_0001.jpg"},
        {"/", "a", "/a"},
        {"C:\\DCIM", "IR_0001.jpg", "C:\\DCIM\\IR_0001.jpg"},
        {"C:/DCIM/", "IR_0001.jpg", "C:/DCIM/IR_0001.jpg"},
        {"C:\\DCIM\\", "\\IR_0001.jpg", "C:\\DCIM\\IR_0001.jpg"},
        {"\\temp", "x.bin", "\\temp\\x.bin"},
        {"images", "x.bin", "images\\x.bin"},
        {"images/", "x.bin", "images/x.bin"},
        {"", "x.bin", "x.bin"},
        {"/mnt", "", "/mnt"},
    };
    for (auto const& c : cases) EXPECT_EQ(joinPaths(c.first, c.second), c.joined) << c.first << " + " << c.second;
}

}  // namespace
}  // namespace quarn::live::remote
