/*
 * Sends objects through GenericPipeline and checks when its inner filters receive them and where
 * results and exceptions end up. The output pins of an outside filter are connected to the
 * pipeline's input pins, which stand for pins of the recorders inside. A synchronous pipeline
 * passes an object straight on and returns the filter's result. An asynchronous one holds objects
 * until its inputs have data, then runs on a worker whose outcome waitForFinish hands back.
 * Failures nobody collected are logged when the next run starts or the pipeline is cleared.
 */
#include "core/filterchain/Pipeline.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/Eventually.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::linesLoggedBy;
using test::RecordingFilter;

// A pipeline with input pins "a" and "b" feeding two recorders, and an outside filter whose
// outputs "to a" and "to b" are connected to them.
struct TwoInputPipeline {
    explicit TwoInputPipeline(bool async) : pipeline(std::make_unique<GenericPipeline>("two inputs")) {
        pipeline->setAsync(async);
        pipeline->addFilter(&first);
        pipeline->addFilter(&second);
        InputPin* a = pipeline->addInputPin("a", first.input);
        InputPin* b = pipeline->addInputPin("b", second.input);
        toA = feeder.addOutputPin("to a", &feeder, {}, {}, {});
        toB = feeder.addOutputPin("to b", &feeder, {}, {}, {});
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor doesn't allow.
        EXPECT_TRUE(toA->connect(*a));
        EXPECT_TRUE(toB->connect(*b));
    }

    RecordingFilter first{"first"};
    RecordingFilter second{"second"};
    RecordingFilter feeder{"feeder"};
    OutputPin* toA = nullptr;
    OutputPin* toB = nullptr;
    // Declared last so it is destroyed first. The pipeline holds plain pointers to the recorders
    // above and may have to wait for a run that uses them.
    std::unique_ptr<GenericPipeline> pipeline;
};

TEST(PipelineRun, ASynchronousPipelineForwardsToTheInnerPinAndReturnsItsResult) {
    TwoInputPipeline setup(false);
    setup.first.result = {make_error_code(errc::invalidInput), &setup.first};
    Object object;
    // Without a worker, the inner filter's code and filter pointer come back directly from the
    // delivery.
    FilterResult const result = setup.toA->deliver(object);
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    EXPECT_EQ(result.filter, &setup.first);
    EXPECT_THAT(setup.first.received, ElementsAre(&object));

    // A pin of the pipeline without an inner pin takes the object and does nothing.
    InputPin* loose = setup.pipeline->Filter::addInputPin("loose", setup.pipeline.get(), {}, {}, {});
    OutputPin* toLoose = setup.feeder.addOutputPin("to loose", &setup.feeder, {}, {}, {});
    ASSERT_TRUE(toLoose->connect(*loose));
    EXPECT_TRUE(isSuccess(toLoose->deliver(object)));
    EXPECT_THAT(setup.second.received, IsEmpty());
}

TEST(PipelineRun, PipelinePinsMirrorTheInnerPinAndRefuseBadArguments) {
    GenericPipeline pipeline("p");
    RecordingFilter inner("inner", DeviceType::cpu, {});
    inner.input->setPixelTypes(PixelType::u16c1);
    inner.input->setDataType(DataType::ir);
    InputPin* pin = pipeline.addInputPin("in", inner.input);
    ASSERT_NE(pin, nullptr);
    // The new pin belongs to the pipeline, while its device, pixel and data types are those of the
    // inner pin.
    EXPECT_EQ(pin->getFilter(), &pipeline);
    EXPECT_EQ(pin->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_EQ(pin->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1));
    EXPECT_EQ(pin->getDataType(), EnumFlags<DataType>(DataType::ir));
    EXPECT_THROW(pipeline.addInputPin(nullptr, inner.input), std::invalid_argument);
    // The cast gives the null a pin type, so the call picks the overload that takes an inner pin.
    EXPECT_THROW(pipeline.addInputPin("x", static_cast<InputPin*>(nullptr)), std::invalid_argument);
    InputPin* duplicate = nullptr;
    // A name already in use is logged and answered with null, whereas null arguments throw.
    EXPECT_THAT(linesLoggedBy([&] { duplicate = pipeline.addInputPin("in", inner.input); }),
                ElementsAre(test::error("There's already a pin with this name: in")));
    EXPECT_EQ(duplicate, nullptr);
}

TEST(PipelineRun, AnAsynchronousRunStartsOnceEveryInputPinHoldsDataAndDeliversInNameOrder) {
    TwoInputPipeline setup(true);
    std::vector<std::string> order;  // written by the worker only
    setup.first.onUpdate = [&] { order.emplace_back("a"); };
    setup.second.onUpdate = [&] { order.emplace_back("b"); };
    setup.first.result = {make_error_code(errc::executionFailed), &setup.first};
    // An output pin of the pipeline's own does not hold up the run.
    OutputPin spare("spare", setup.pipeline.get(), StreamType{});
    setup.pipeline->addOutputPin("spare", &spare);

    Object replaced;
    Object onA;
    Object onB;
    // Pin "b" gets its data first, yet the run must begin with "a": the order follows the pin
    // names, not the deliveries.
    EXPECT_TRUE(isSuccess(setup.toB->deliver(replaced)));
    EXPECT_TRUE(isSuccess(setup.toB->deliver(onB)));  // the same pin again: counts once, replaces
    EXPECT_TRUE(isSuccess(setup.toA->deliver(onA)));  // now both pins hold data: the run starts

    // Besides returning the result, this waits for the worker, so the plain vector can be read
    // afterwards without a lock.
    FilterResult const result = setup.pipeline->waitForFinish();
    EXPECT_EQ(result.filter, &setup.first);
    EXPECT_THAT(order, ElementsAre("a"));  // the first failure stops the run
    EXPECT_THAT(setup.first.received, ElementsAre(&onA));
    EXPECT_THAT(setup.second.received, IsEmpty());

    // The run took its data: one delivery alone starts nothing, and nothing waits.
    setup.first.result = {};
    EXPECT_TRUE(isSuccess(setup.toB->deliver(onB)));
    EXPECT_TRUE(isSuccess(setup.pipeline->waitForFinish()));
    EXPECT_THAT(order, ElementsAre("a"));

    // Completes the pair with the object "b" has held since the step before. This run succeeds on
    // both pins and adds "a" and "b" to the single "a" of the first run.
    EXPECT_TRUE(isSuccess(setup.toA->deliver(onA)));
    EXPECT_TRUE(isSuccess(setup.pipeline->waitForFinish()));
    EXPECT_THAT(order, ElementsAre("a", "a", "b"));
}

TEST(PipelineRun, InPlaceDeliveriesReachTheInnerPinsInPlace) {
    TwoInputPipeline setup(true);
    // The pipeline and both recorders are switched to inline before anything is delivered, so the
    // object can pass in place all the way through.
    setup.pipeline->setInline(true);
    setup.first.setInline(true);
    setup.second.setInline(true);
    Object onA;
    Object onB;
    setup.toA->deliverInline(onA);
    setup.toB->deliverInline(onB);
    EXPECT_TRUE(isSuccess(setup.pipeline->waitForFinish()));
    EXPECT_THAT(setup.first.receivedInline, ElementsAre(&onA));
    EXPECT_THAT(setup.second.receivedInline, ElementsAre(&onB));
}

TEST(PipelineRun, ANewRunWaitsForThePreviousAndLogsItsUncollectedFailure) {
    TwoInputPipeline setup(true);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // A plain int is enough because runs must not overlap; the atomic counter and flag next to it
    // are there to detect it if they do.
    int updates = 0;
    setup.first.onUpdate = [&] {
        if (++running > 1) overlapped = true;
        std::this_thread::yield();
        --running;
        // Only the first update throws. A std::system_error becomes a failed result that names the
        // filter, which is why it shows up as a log line and not as an exception.
        if (++updates == 1) throw std::system_error(make_error_code(errc::executionFailed));
    };
    Object a1, b1, a2, b2;
    std::vector<test::LogLine> lines = linesLoggedBy([&] {
        setup.toA->deliver(a1);
        setup.toB->deliver(b1);  // run 1 starts
        setup.toA->deliver(a2);
        setup.toB->deliver(b2);  // run 1 ends and is collected; run 2 starts
    });
    EXPECT_THAT(lines, ElementsAre(test::error("Filter \"first\" failed: Filter execution failed")));
    // Reports run 2 only; the failure of run 1 was already logged when run 2 started.
    EXPECT_TRUE(isSuccess(setup.pipeline->waitForFinish()));
    EXPECT_FALSE(overlapped);
    EXPECT_THAT(setup.first.received, ElementsAre(&a2));  // a1 threw, which stopped run 1
    EXPECT_THAT(setup.second.received, ElementsAre(&b2));
}

TEST(PipelineRun, AnExceptionOfTheWorkerComesOutOfWaitForFinish) {
    TwoInputPipeline setup(true);
    // Unlike a std::system_error, this exception isn't turned into a result. It is kept and thrown
    // again to whoever waits.
    setup.second.onUpdate = [] { throw std::runtime_error("worker broke"); };
    Object a, b;
    setup.toA->deliver(a);
    setup.toB->deliver(b);
    try {
        setup.pipeline->waitForFinish();
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "worker broke");
    }
    EXPECT_TRUE(isSuccess(setup.pipeline->waitForFinish()));  // the run was collected
}

// Destruction waits for a pending run; the run is held until the destructor has begun.
class ObservedPipeline : public GenericPipeline {
public:
    explicit ObservedPipeline(std::atomic<bool>& destroying) : GenericPipeline("observed"), destroying_(destroying) {}
    // A derived destructor's body runs before the base class destructor, so the flag is set before
    // GenericPipeline starts to wait.
    ~ObservedPipeline() override { destroying_ = true; }

private:
    std::atomic<bool>& destroying_;
};

TEST(PipelineRun, DestructionWaitsForAPendingRunEvenOneThatThrows) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing worker" : "plain worker");
        std::atomic<bool> destroying{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        RecordingFilter inner("inner");
        RecordingFilter feeder("feeder");
        inner.onUpdate = [&] {
            while (!release) std::this_thread::yield();
            finished = true;
            // Nobody calls waitForFinish here, so the destructor itself has to deal with this
            // exception without letting it out.
            if (throws) throw std::runtime_error("late failure");
        };
        auto pipeline = std::make_unique<ObservedPipeline>(destroying);
        pipeline->setAsync(true);
        pipeline->addFilter(&inner);
        OutputPin* out = feeder.addOutputPin("out", &feeder, {}, {}, {});
        ASSERT_TRUE(out->connect(*pipeline->addInputPin("in", inner.input)));
        Object object;
        out->deliver(object);  // the only pin: the run starts and blocks

        // Destruction blocks until the worker is let go, so it needs a thread of its own; on this
        // one, release would not be reached.
        std::thread destroyer([&] { pipeline.reset(); });
        ASSERT_TRUE(quarn::testing::eventually([&] { return destroying.load(); }));
        // The destructor has begun while the worker is still held, so the run is certainly pending
        // at this point.
        EXPECT_FALSE(finished);
        release = true;
        destroyer.join();
        EXPECT_TRUE(finished);
        EXPECT_EQ(inner.getPipeline(), nullptr);
        EXPECT_EQ(out->getConnected(), nullptr);  // the pipeline's pin is gone
    }
}

TEST(PipelineRun, ClearWaitsForTheRunWhateverMemberFailedAndLogsTheUncollectedResult) {
    TwoInputPipeline setup(true);
    RecordingFilter waiter("waiter");
    // Makes waitForFinish fail at this member, so it returns without taking the result of the run.
    waiter.waitResult = {make_error_code(errc::invalidInput), &waiter};
    setup.pipeline->addFilter(&waiter);
    setup.second.result = {make_error_code(errc::executionFailed), &setup.second};
    Object a, b;
    setup.toA->deliver(a);
    setup.toB->deliver(b);
    // A member fails first: the run's result is left for later.
    EXPECT_EQ(setup.pipeline->waitForFinish().filter, &waiter);
    EXPECT_THAT(linesLoggedBy([&] { setup.pipeline->clear(); }),
                ElementsAre(test::error("Filter \"second\" failed: Filter execution failed")));
    EXPECT_EQ(setup.pipeline->getNumFilters(), 0);
    EXPECT_EQ(setup.pipeline->getNumPins(), 0);
    // Clearing removed the pipeline's pins, so the outside output is left disconnected and says so
    // in its result.
    EXPECT_EQ(setup.toA->deliver(a).code, make_error_code(errc::outputPinDisconnected));
}

TEST(PipelineRun, WaitForFinishReturnsTheFirstMemberFailure) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a");
    RecordingFilter b("b");
    RecordingFilter c("c");
    pipeline.addFilter(&a);
    pipeline.addFilter(&b);
    pipeline.addFilter(&c);
    EXPECT_TRUE(isSuccess(pipeline.waitForFinish()));
    b.waitResult = {make_error_code(errc::executionFailed), &b};
    c.waitResult = {make_error_code(errc::invalidInput), &c};
    EXPECT_EQ(pipeline.waitForFinish().filter, &b);
    // The single wait comes from the first, successful call. In the second call the members are
    // asked in the order they were added, and b's failure ends the loop before c.
    EXPECT_EQ(c.waits, 1);  // not asked after b failed
}

TEST(PipelineRun, SetDirtyMarksEveryMember) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a");
    RecordingFilter b("b");
    pipeline.addFilter(&a);
    pipeline.addFilter(&b);
    // Clearing the mark first gives a known start, so the later check can't pass on a mark that
    // was already there.
    pipeline.setDirty(false);
    EXPECT_FALSE(a.isDirty());
    EXPECT_FALSE(b.isDirty());
    pipeline.setDirty(true);
    EXPECT_TRUE(a.isDirty());
    EXPECT_TRUE(b.isDirty());
}

}  // namespace
}  // namespace quarn::filterChain
