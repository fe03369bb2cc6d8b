/*
 * Exercises pipeline membership, ownership, formats and pin connections by building small graphs
 * of recording filters and pushing an `Object` through them. The usual path is to add filters,
 * connect pins, deliver from an upstream output, and then compare the `FilterResult`, the objects
 * each filter received and its recorded events. Filters live on the stack when the pipeline merely
 * refers to them, and in a releasing smart pointer when ownership passes to it. The connection
 * tests add what the pipeline does by itself: inserting conversion members, undoing half-made
 * connections and refusing impossible ones.
 */
#include "core/filterchain/Pipeline.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/SplitFilter.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/formats/Pixeldata.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::make;
using test::RecordingFilter;
using Conversion = BufferConversionFilter::BufferConversionType;

// Runs `call` and returns a copy of the text of the `Exception` it throws. An exception of another
// type is not caught here and fails the calling test, so each use checks the type as well as the
// text. A call that returns normally yields "no exception", which then shows up in the failed
// comparison.
template <typename Exception>
std::string messageOf(std::function<void()> const& call) {
    try {
        call();
    } catch (Exception const& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Pipeline, IdentityOfAGenericPipeline) {
    auto pipeline = std::unique_ptr<Pipeline, FilterRelease>(GenericPipeline::create("colorizer"));
    // The name depends on the static type: through `Pipeline` it is the name given at creation,
    // through `Filter` it is the fixed "Pipeline". The lookup by name in nested pipelines relies
    // on the second one.
    EXPECT_STREQ(pipeline->getName(), "colorizer");
    EXPECT_STREQ(static_cast<Filter&>(*pipeline).getName(), "Pipeline");
    EXPECT_EQ(pipeline->getType(), FilterType::pipeline);
    EXPECT_EQ(pipeline->getDeviceType(), DeviceType::undefined);
    EXPECT_STREQ(pipeline->getDescription(), "Default pipeline");
    EXPECT_TRUE(pipeline->compileShaders());
    EXPECT_EQ(messageOf<std::logic_error>([&] { pipeline->getCudaEngine(); }), "CUDA must be enabled");
}

// A member between an upstream and a downstream filter outside the pipeline; after each way of
// leaving or ending the pipeline, the upstream filter delivers again: into the surviving member,
// or errc 5 when the member is gone, never into freed memory.
TEST(Pipeline, MembershipAndOwnershipLeaveNoDanglingPeer) {
    struct Case {
        char const* label;
        // Chooses the `addFilter` overload: true moves the smart pointer into the pipeline, false
        // passes the raw pointer and leaves `member` as the owner.
        bool owned;
        // Acts on the pipeline (which it may destroy) and the member; returns the pipeline that
        // should hold the member afterwards, if any.
        std::function<Pipeline*(std::unique_ptr<GenericPipeline>&, std::unique_ptr<RecordingFilter, FilterRelease>&,
                                  RecordingFilter*, GenericPipeline& other)>
            act;
        // Compared with the `destroyed` flag after `act`. Survival alone does not mean a delivery
        // arrives: the row that removes the pins keeps the member alive but leaves it nothing to
        // receive through.
        bool memberSurvives;
    };
    Case const cases[] = {
        {"plain add, removeFilter", false,
         [](auto& pipeline, auto&, RecordingFilter* member, auto&) -> Pipeline* {
             // The member was added without ownership, so removal only detaches it. The smart
             // pointer in the loop still holds it, and the return value is null.
             EXPECT_EQ(pipeline->removeFilter(member), nullptr);
             return nullptr;
         },
         true},
        {"owned add, removeFilter", true,
         [](auto& pipeline, auto&, RecordingFilter* member, auto&) -> Pipeline* {
             // Removing an owned member destroys it instead of handing it back, so the null return
             // is the same as for a plain add and `member` dangles from here on.
             EXPECT_EQ(pipeline->removeFilter(member), nullptr);
             return nullptr;
         },
         false},
        {"plain add, clear", false, [](auto& pipeline, auto&, RecordingFilter*, auto&) -> Pipeline* {
             pipeline->clear();
             return nullptr;
         },
         true},
        {"owned add, clear", true, [](auto& pipeline, auto&, RecordingFilter*, auto&) -> Pipeline* {
             pipeline->clear();
             return nullptr;
         },
         false},
        {"plain add, pipeline destroyed", false, [](auto& pipeline, auto&, RecordingFilter*, auto&) -> Pipeline* {
             // Destroying the pipeline must detach members it does not own, since they live on and
             // would otherwise keep a pointer to it and its mutex.
             pipeline.reset();
             return nullptr;
         },
         true},
        {"owned add, pipeline destroyed", true, [](auto& pipeline, auto&, RecordingFilter*, auto&) -> Pipeline* {
             pipeline.reset();
             return nullptr;
         },
         false},
        {"owned add, setPipeline(nullptr)", true, [](auto&, auto&, RecordingFilter* member, auto&) -> Pipeline* {
             // Leaving for no pipeline gives the owned member no new owner, so this call destroys
             // the very filter it is made on. Nothing may touch `member` after it.
             member->setPipeline(nullptr);
             return nullptr;
         },
         false},
        {"owned add, moved, old pipeline destroyed", true,
         [](auto& pipeline, auto&, RecordingFilter* member, auto& other) -> Pipeline* {
             // Ownership travels with the member to `other`. The old pipeline is destroyed only
             // after the move, which shows that it kept no claim on the filter.
             member->setPipeline(&other);
             pipeline.reset();
             return &other;
         },
         true},
        {"owned add, moved, new pipeline cleared", true,
         [](auto& pipeline, auto&, RecordingFilter* member, auto& other) -> Pipeline* {
             // This is the raw pointer overload, yet the ownership held by the first pipeline
             // moves along: `other.clear()` destroys the member, which a plain add would not do.
             // The first pipeline's count drops to 0 as part of the same call.
             other.addFilter(member);
             EXPECT_EQ(pipeline->getNumFilters(), 0);
             other.clear();
             return nullptr;
         },
         false},
        {"plain add, member destroyed", false, [](auto& pipeline, auto& owner, RecordingFilter*, auto&) -> Pipeline* {
             // A plain member may die before its pipeline. Its destruction takes it out of the
             // member list, so the count is already 0 on the next line.
             owner.reset();
             EXPECT_EQ(pipeline->getNumFilters(), 0);
             return nullptr;
         },
         false},
        {"plain add, member's pins removed", false,
         [](auto& pipeline, auto&, RecordingFilter* member, auto&) -> Pipeline* {
             // Removing the pins cuts the connections but not the membership. With `getNumPins()`
             // at 0 this row takes the disconnected branch below although the member is alive.
             member->removePins();
             return pipeline.get();
         },
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both neighbours stay outside the pipeline and are new for every row, so no connection or
        // received object carries over from the row before.
        RecordingFilter upstream("upstream");
        RecordingFilter downstream("downstream");
        GenericPipeline other("other");
        auto pipeline = std::make_unique<GenericPipeline>("main");
        bool destroyed = false;
        auto member = make<RecordingFilter>("member");
        // Keeps the address for the checks after `member` has been moved from. Once `act` has run
        // it may dangle, so it may be dereferenced only if the member survived.
        RecordingFilter* const raw = member.get();
        // The flag lives outside the filter because the filter itself cannot be asked whether it
        // still exists.
        raw->destroyed = &destroyed;
        // Without forwarding the member would keep the object and `downstream` would receive
        // nothing even over intact connections.
        raw->forward = true;
        if (c.owned) {
            EXPECT_EQ(&pipeline->addFilter(std::move(member)), raw);
        } else {
            pipeline->addFilter(raw);
        }
        EXPECT_EQ(raw->getPipeline(), pipeline.get());
        // Joining a pipeline lends the member the pipeline's mutex. The pointer must be the same
        // one, not merely some mutex.
        EXPECT_EQ(raw->lentMutex(), pipeline->getMutex());
        pipeline->connect(upstream.output, raw->input);
        pipeline->connect(raw->output, downstream.input);

        Pipeline* const holder = c.act(pipeline, member, raw, other);
        EXPECT_EQ(destroyed, !c.memberSurvives);
        Object object;
        FilterResult const result = upstream.output->deliver(object);
        // The order of the operands matters: `memberSurvives` is tested first so that `raw` is not
        // dereferenced after the member has been destroyed.
        bool const reachesMember = c.memberSurvives && raw->getNumPins() > 0;
        if (reachesMember) {
            EXPECT_TRUE(isSuccess(result));
            // The address is compared, so the very object delivered upstream has to come out of
            // the member's output, exactly once.
            EXPECT_THAT(downstream.received, ElementsAre(&object));
            EXPECT_EQ(raw->getPipeline(), holder);
        } else {
            EXPECT_EQ(result.code, make_error_code(errc::outputPinDisconnected));
            // The failure is attributed to the filter whose output has no peer, here the upstream
            // one, rather than to the member that went away.
            EXPECT_EQ(result.filter, &upstream);
            EXPECT_THAT(downstream.received, IsEmpty());
        }
    }
}

TEST(Pipeline, AddingTwiceKeepsOneEntryAndAnOwningAddAfterAPlainOneRecordsOwnership) {
    GenericPipeline pipeline("p");
    bool destroyed = false;
    auto filter = make<RecordingFilter>("f");
    filter->destroyed = &destroyed;
    pipeline.addFilter(filter.get());
    // Adding a filter that is already a member changes nothing: the count stays 1 and the
    // `addedToPipeline` hook does not run a second time. The events are read before the move below
    // empties `filter`.
    pipeline.addFilter(filter.get());
    EXPECT_EQ(pipeline.getNumFilters(), 1);
    EXPECT_THAT(filter->events, ElementsAre("addedToPipeline"));
    // The entry already exists, so only the ownership is new. If it were not recorded, `clear()`
    // would merely detach the filter, `destroyed` would stay false and nobody would be left to
    // release it.
    pipeline.addFilter(std::move(filter));
    EXPECT_EQ(pipeline.getNumFilters(), 1);
    pipeline.clear();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(pipeline.getNumFilters(), 0);
}

TEST(Pipeline, RemovingAFilterRunsTheHooksAndTakesTheMutexBack) {
    GenericPipeline pipeline("p");
    RecordingFilter filter;
    pipeline.addFilter(&filter);
    EXPECT_TRUE(pipeline.hasFilter(&filter));
    // Removal undoes what joining did: the filter's pipeline pointer and the lent mutex both go
    // back to null, and `removedFromPipeline` is recorded once.
    pipeline.removeFilter(&filter);
    EXPECT_FALSE(pipeline.hasFilter(&filter));
    EXPECT_EQ(filter.lentMutex(), nullptr);
    EXPECT_EQ(filter.getPipeline(), nullptr);
    EXPECT_THAT(filter.events, ElementsAre("addedToPipeline", "removedFromPipeline"));
    // The cast names the raw pointer overload and the next line uses the owning one with an empty
    // pointer. Both refuse null with the same exception type.
    EXPECT_THROW(pipeline.addFilter(static_cast<Filter*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(pipeline.addFilter(FilterPtr()), std::invalid_argument);
}

TEST(Pipeline, UpdateFromSourceStartsSourcesAndNestedPipelinesInOrderUntilAFailure) {
    GenericPipeline pipeline("p");
    test::CountingSource first("first");
    RecordingFilter transform("transform");
    GenericPipeline nested("nested");
    test::CountingSource inner("inner");
    test::CountingSource last("last");
    // The nested pipeline has a source of its own, so updating the outer one has to descend into
    // it between `first` and `last`.
    nested.addFilter(&inner);
    pipeline.addFilter(&first);
    pipeline.addFilter(&transform);  // not a source: never started
    pipeline.addFilter(&nested);
    pipeline.addFilter(&last);
    EXPECT_TRUE(isSuccess(pipeline.updateFromSource()));
    EXPECT_EQ(first.sourceUpdates, 1);
    EXPECT_EQ(inner.sourceUpdates, 1);
    EXPECT_EQ(last.sourceUpdates, 1);

    // Makes the third started step fail on the second round. `first` then goes from 1 to 2, the
    // failure comes back from inside `nested`, and `last` stays at 1 because the walk stops there.
    inner.sourceResult = {make_error_code(errc::executionFailed), &inner};
    FilterResult const result = pipeline.updateFromSource();
    // The result names the source that failed, not the nested pipeline through which it was
    // reached.
    EXPECT_EQ(result.filter, &inner);
    EXPECT_EQ(first.sourceUpdates, 2);
    EXPECT_EQ(last.sourceUpdates, 1);
}

TEST(Pipeline, APipelineCannotJoinItselfOrAPipelineNestedInIt) {
    GenericPipeline outer("outer");
    auto middle = std::make_unique<GenericPipeline>("middle");
    GenericPipeline inner("inner");
    // Builds the chain outer, middle, inner. Each refused call below would make some pipeline its
    // own ancestor, and walks that descend into nested pipelines would then not end.
    outer.addFilter(middle.get());
    middle->addFilter(&inner);
    char const* const message = "A pipeline cannot join itself or a pipeline nested in it";
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { outer.addFilter(&outer); }), message);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { inner.addFilter(&outer); }), message);
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { inner.addFilter(middle.get()); }), message);
    // Joining through `setPipeline` is held to the same rule as `addFilter`, so neither way round
    // can close a loop.
    EXPECT_EQ(messageOf<std::invalid_argument>([&] { middle->setPipeline(&inner); }), message);
    // Nothing moved.
    EXPECT_EQ(middle->getPipeline(), &outer);
    // The refusals came before any change: a pipeline that left its old parent first and was then
    // turned down would show a null or different parent here.
    EXPECT_EQ(inner.getPipeline(), middle.get());
    EXPECT_EQ(inner.getNumFilters(), 0);
    // A nested pipeline that is destroyed takes itself out of its parent, just as an ordinary
    // filter does.
    middle.reset();
    EXPECT_EQ(outer.getNumFilters(), 0);
}

TEST(Pipeline, FiltersAreFoundByIndexAndByNameInNestedPipelines) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a");
    GenericPipeline nested("nested");
    RecordingFilter b("b");
    RecordingFilter secondA("a");
    pipeline.addFilter(&a);
    pipeline.addFilter(&nested);
    nested.addFilter(&b);
    pipeline.addFilter(&secondA);
    EXPECT_EQ(pipeline.getFilter(0), &a);
    // Indexes outside 0 to count minus 1 give null rather than an exception; -1 and the count
    // itself are the two nearest values on either side.
    EXPECT_EQ(pipeline.getFilter(-1), nullptr);
    EXPECT_EQ(pipeline.getFilter(pipeline.getNumFilters()), nullptr);
    // Two members are called "a", at index 0 and index 3 minus 1, that is 2. The search returns
    // the earlier one.
    EXPECT_EQ(pipeline.getFilter("a"), &a);
    // `b` is a member of `nested` only, so finding it takes a descent into the nested pipeline.
    EXPECT_EQ(pipeline.getFilter("b"), &b);
    // A pipeline is matched by its name as a `Filter`, which is "Pipeline", and not by the
    // "nested" given to its constructor.
    EXPECT_EQ(pipeline.getFilter("Pipeline"), &nested);
    // Names are compared with regard to case, so "A" does not find "a".
    EXPECT_EQ(pipeline.getFilter("A"), nullptr);
}

// The default format is the factory's default kind, the alpha format, holding a 1 x 1 image
// with a 1 x 1 visual part; it is made once however many threads ask at once.
TEST(Pipeline, TheDefaultFormatIsMadeOnceAndAPublishedFormatReachesNestedPipelines) {
    GenericPipeline pipeline("p");
    GenericPipeline nested("nested");
    pipeline.addFilter(&nested);

    // Declared after the pipeline on purpose of lifetime: futures from `std::async` wait for their
    // thread when destroyed, so no thread can outlive the pipeline it refers to.
    std::vector<std::future<formats::Format const*>> askers;
    for (int i = 0; i < 4; ++i) {
        // `std::launch::async` forces real threads. With the default policy the calls could be
        // deferred and run one after another inside `get()`, and nothing would compete for the
        // first creation.
        askers.push_back(std::async(std::launch::async, [&] { return pipeline.getFormat(); }));
    }
    // `get()` may be called only once on a future, so the first answer is taken out here and the
    // loop starts at index 1.
    formats::Format const* first = askers[0].get();
    for (std::size_t i = 1; i < askers.size(); ++i) EXPECT_EQ(askers[i].get(), first);
    EXPECT_EQ(pipeline.getFormat(), first);
    auto const* alpha = dynamic_cast<formats::alpha::Format_Alpha const*>(first);
    // From here on null checks are assertions that end the test, because the lines after them
    // dereference the pointer.
    ASSERT_NE(alpha, nullptr);
    ASSERT_TRUE(alpha->isImageLoaded());
    formats::Frame const* frame = alpha->getFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getPixeldata()->width(), 1);
    EXPECT_EQ(frame->getPixeldata()->height(), 1);
    ASSERT_NE(frame->getFusionData(), nullptr);
    EXPECT_EQ(frame->getFusionData()->getVisualWidth(), 1);
    EXPECT_EQ(frame->getFusionData()->getVisualHeight(), 1);

    test::FakeFormat published;
    // Publishing replaces the default made above. `nested` joined before this call and must still
    // return the same pointer, so the format has to reach members that are already there.
    pipeline.setFormat(&published);
    EXPECT_EQ(pipeline.getFormat(), &published);
    EXPECT_EQ(nested.getFormat(), &published);
}

// Connecting an output of devices O to an input of devices I: the inserted conversion's type,
// or a direct connection, for every pair of single devices and the sets that combine them.
TEST(PipelineConnect, ConversionTypeForEveryPairOfDeviceSets) {
    using D = DeviceType;
    using Devices = EnumFlags<DeviceType>;
    // Both markers share an `int` with the conversion types in `expected`, so they must differ
    // from every enumerator value.
    constexpr int direct = -1;  // connected directly, no conversion member
    constexpr int refused = -2; // no conversion and the sets do not meet
    struct Case {
        Devices output;
        Devices input;
        int expected;  // a BufferConversionType, direct or refused
    };
    auto const type = [](Conversion c) { return static_cast<int>(c); };
    // Both OpenCL devices use the same conversions to and from other devices, but nothing converts
    // between the two, hence the refused pairs. In the set rows, output {cpu, gpuOpengl} to input
    // gpuOpengl gives `cpuToGpuOpengl` even though both sides have gpuOpengl, since cpu comes
    // first. An empty set on either side places no demand and connects directly.
    Case const cases[] = {
        {D::cpu, D::cpu, direct},
        {D::cpu, D::gpuOpengl, type(Conversion::cpuToGpuOpengl)},
        {D::cpu, D::gpuOpencl, type(Conversion::cpuToGpuOpencl)},
        {D::cpu, D::cpuOpencl, type(Conversion::cpuToGpuOpencl)},
        {D::cpu, D::gpuCuda, type(Conversion::cpuToGpuCuda)},
        {D::gpuOpengl, D::cpu, type(Conversion::gpuOpenglToCpu)},
        {D::gpuOpengl, D::gpuOpengl, direct},
        {D::gpuOpengl, D::gpuOpencl, type(Conversion::gpuOpenglToGpuOpencl)},
        {D::gpuOpengl, D::cpuOpencl, type(Conversion::gpuOpenglToGpuOpencl)},
        {D::gpuOpengl, D::gpuCuda, type(Conversion::gpuOpenglToGpuCuda)},
        {D::gpuOpencl, D::cpu, type(Conversion::gpuOpenclToCpu)},
        {D::gpuOpencl, D::gpuOpengl, type(Conversion::gpuOpenclToGpuOpengl)},
        {D::gpuOpencl, D::gpuOpencl, direct},
        {D::gpuOpencl, D::cpuOpencl, refused},
        {D::gpuOpencl, D::gpuCuda, type(Conversion::gpuOpenclToGpuCuda)},
        {D::cpuOpencl, D::cpu, type(Conversion::gpuOpenclToCpu)},
        {D::cpuOpencl, D::gpuOpengl, type(Conversion::gpuOpenclToGpuOpengl)},
        {D::cpuOpencl, D::gpuOpencl, refused},
        {D::cpuOpencl, D::cpuOpencl, direct},
        {D::cpuOpencl, D::gpuCuda, type(Conversion::gpuOpenclToGpuCuda)},
        {D::gpuCuda, D::cpu, type(Conversion::gpuCudaToCpu)},
        {D::gpuCuda, D::gpuOpengl, type(Conversion::gpuCudaToGpuOpengl)},
        {D::gpuCuda, D::gpuOpencl, type(Conversion::gpuCudaToGpuOpencl)},
        {D::gpuCuda, D::cpuOpencl, type(Conversion::gpuCudaToGpuOpencl)},
        {D::gpuCuda, D::gpuCuda, direct},
        // Sets: the output's first device decides the group; the group's own device is not
        // looked for on the input side.
        {Devices(D::cpu, D::gpuOpengl), D::gpuOpengl, type(Conversion::cpuToGpuOpengl)},
        {Devices(D::cpu, D::gpuOpengl), D::cpu, direct},
        {Devices(D::gpuOpengl, D::gpuCuda), D::cpu, type(Conversion::gpuOpenglToCpu)},
        {Devices(D::gpuOpencl, D::cpuOpencl), D::gpuOpencl, direct},
        {D::gpuOpengl, Devices(D::gpuOpencl, D::cpuOpencl), type(Conversion::gpuOpenglToGpuOpencl)},
        {{}, D::gpuOpengl, direct},
        {D::cpu, {}, direct},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.output.value() << " -> " << c.input.value());
        GenericPipeline pipeline("p");
        // The second argument is the device set of the input pin, the third that of the output
        // pin. Only the pins that get connected carry the set under test.
        RecordingFilter from("from", {}, c.output);
        RecordingFilter to("to", c.input, {});
        pipeline.addFilter(&from);
        pipeline.addFilter(&to);
        if (c.expected == refused) {
            EXPECT_THROW(pipeline.connect(from.output, to.input), std::runtime_error);
            // The refusal must leave the pipeline as it was, with `from` and `to` and no stray
            // conversion member.
            EXPECT_EQ(pipeline.getNumFilters(), 2);
            continue;
        }
        pipeline.connect(from.output, to.input);
        // With no such member the lookup returns null, and `dynamic_cast` passes null through, so
        // the direct rows can use the same line.
        auto* conversion = dynamic_cast<BufferConversionFilter*>(pipeline.getFilter("buffer conversion"));
        if (c.expected == direct) {
            EXPECT_EQ(conversion, nullptr);
            EXPECT_EQ(pipeline.getNumFilters(), 2);
            EXPECT_EQ(from.output->getConnected(), to.input);
            continue;
        }
        ASSERT_NE(conversion, nullptr);
        EXPECT_EQ(static_cast<int>(conversion->getConversionType()), c.expected);
        EXPECT_EQ(pipeline.getNumFilters(), 3);
        // The one requested connection became two: `from` to the conversion and the conversion to
        // `to`. The last check looks back from the input, which must know the conversion as its
        // peer and not `from`.
        EXPECT_EQ(from.output->getConnected(), conversion->getInputPin());
        EXPECT_EQ(conversion->getOutputPin()->getConnected(), to.input);
        EXPECT_EQ(to.input->getConnected(), conversion->getOutputPin());
    }
}

TEST(PipelineConnect, TheInsertedConversionMemberGoesWithClearAndRefusesAnObjectThatIsNoBuffer) {
    GenericPipeline pipeline("p");
    RecordingFilter from("from", {}, DeviceType::cpu);
    RecordingFilter to("to", DeviceType::gpuOpengl, {});
    pipeline.addFilter(&from);
    pipeline.addFilter(&to);
    pipeline.connect(from.output, to.input);
    // The doubled events are nested. `from` hears of the requested connection, then of the inner
    // one to the conversion filter; that inner one ends first, and the outer one ends last.
    EXPECT_THAT(from.events, ElementsAre("addedToPipeline", "beforeConnection", "beforeConnection",
                                         "afterConnection", "afterConnection"));
    ASSERT_NE(pipeline.getFilter("buffer conversion"), nullptr);

    Object object;
    FilterResult result;
    // A plain `Object` is no buffer, so the conversion filter turns it down. Its error travels
    // back as the result of `deliver`, and the exact match on the captured lines also shows that
    // the failure is logged once, not again by each caller.
    auto const lines = test::linesLoggedBy([&] { result = from.output->deliver(object); });
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    EXPECT_THAT(lines, ElementsAre(test::error("Filter \"buffer conversion\" failed: Invalid input")));

    // The pipeline owns the conversion filter it inserted, so clearing destroys it, while `from`
    // and `to` are only detached. Their pins must forget the conversion's pins, which no longer
    // exist.
    pipeline.clear();
    EXPECT_EQ(pipeline.getFilter("buffer conversion"), nullptr);
    EXPECT_EQ(from.output->getConnected(), nullptr);
    EXPECT_EQ(to.input->getConnected(), nullptr);
    EXPECT_EQ(from.getPipeline(), nullptr);
}

TEST(PipelineConnect, AFailedSecondInnerConnectionUndoesTheFirst) {
    GenericPipeline pipeline("p");
    RecordingFilter from("from", {}, DeviceType::gpuOpengl);
    RecordingFilter to("to", DeviceType::cpu, {});
    pipeline.addFilter(&from);
    pipeline.addFilter(&to);
    // By the time the second call throws, `from.output` is already joined to the new conversion
    // filter. That half has to be taken back and the conversion member dropped, which brings the
    // count from 3 to 2 again.
    to.failBeforeConnectionCall = 2;  // the outer connection's call passes, the inner one throws
    EXPECT_THROW(pipeline.connect(from.output, to.input), std::runtime_error);
    EXPECT_EQ(pipeline.getNumFilters(), 2);
    EXPECT_EQ(from.output->getConnected(), nullptr);
    EXPECT_EQ(to.input->getConnected(), nullptr);
    Object object;
    // Checks the undo by behaviour as well: a delivery reports a disconnected output instead of
    // entering the discarded conversion filter.
    EXPECT_EQ(from.output->deliver(object).code, make_error_code(errc::outputPinDisconnected));
    // The outer connection never reported its end.
    EXPECT_THAT(to.events, ElementsAre("addedToPipeline", "beforeConnection", "beforeConnection"));
}

TEST(PipelineConnect, RefusalsThrowTheirTexts) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a", {}, DeviceType::cpu);
    RecordingFilter b("b", DeviceType::cpu, {});
    // Both pins are on the cpu, so no conversion comes into play and the disjoint pixel types,
    // f32c1 against u16c1, are the only ground for refusing `a` to `b`.
    b.input->setPixelTypes(PixelType::f32c1);
    a.output->setPixelTypes(PixelType::u16c1);
    RecordingFilter bare("bare");
    // The forms of `connect` that take filters look for pins named "output" and "input". A filter
    // without pins makes each of these lookups fail in turn.
    bare.removePins();
    // Pins built without a filter reach the checks on the pin's owner, which come after the checks
    // on the pin itself.
    OutputPin orphanOutput("orphan", nullptr, StreamType{});
    InputPin orphanInput("orphan", nullptr, StreamType{});

    using Invalid = std::invalid_argument;
    using Runtime = std::runtime_error;
    struct Case {
        char const* expected;
        std::function<std::string()> call;
    };
    // Texts are compared whole. The filter name is followed directly by "s", so filter `a` reads
    // "as" and filter `b` reads "bs". Each call sits in a lambda so that it runs only inside the
    // loop, under its own trace.
    Case const cases[] = {
        {"Output pin is nullptr", [&] { return messageOf<Invalid>([&] { pipeline.connect(nullptr, b.input); }); }},
        {"Input pin is nullptr", [&] { return messageOf<Invalid>([&] { pipeline.connect(a.output, nullptr); }); }},
        {"Output pin's filter is nullptr",
         [&] { return messageOf<Invalid>([&] { pipeline.connect(&orphanOutput, b.input); }); }},
        {"Input pin's filter is nullptr",
         [&] { return messageOf<Invalid>([&] { pipeline.connect(a.output, &orphanInput); }); }},
        {"Output filter is nullptr",
         [&] { return messageOf<Invalid>([&] { pipeline.connect(static_cast<Filter*>(nullptr), &b); }); }},
        {"Input filter is nullptr",
         [&] { return messageOf<Invalid>([&] { pipeline.connect(&a, static_cast<Filter*>(nullptr)); }); }},
        {"Source filter is nullptr", [&] { return messageOf<Invalid>([&] { pipeline.connect(nullptr, &a, &b); }); }},
        {"Intermediate filter is nullptr",
         [&] { return messageOf<Invalid>([&] { pipeline.connect(&a, nullptr, &b); }); }},
        {"Destination filter is nullptr",
         [&] { return messageOf<Invalid>([&] { pipeline.connect(&a, &b, nullptr); }); }},
        {"The output filter: bare doesn't have a pin named output",
         [&] { return messageOf<Runtime>([&] { pipeline.connect(&bare, &b); }); }},
        {"The input filter: bare doesn't have a pin named input",
         [&] { return messageOf<Runtime>([&] { pipeline.connect(&a, &bare); }); }},
        {"The source filter: bare doesn't have a pin named output",
         [&] { return messageOf<Runtime>([&] { pipeline.connect(&bare, &a, &b); }); }},
        {"The intermediate filter: bare doesn't have a pin named input",
         [&] { return messageOf<Runtime>([&] { pipeline.connect(&a, &bare, &b); }); }},
        {"The destination filter: bare doesn't have a pin named input",
         [&] { return messageOf<Runtime>([&] { pipeline.connect(&a, &b, &bare); }); }},
        {"Failed to connect the filter: as output pin: output with filter: bs input pin: input",
         [&] { return messageOf<Runtime>([&] { pipeline.connect(a.output, b.input); }); }},
        {"Pin is nullptr", [&] { return messageOf<Invalid>([&] { pipeline.disconnect(nullptr); }); }},
        {"Pipeline name is nullptr", [&] { return messageOf<Invalid>([&] { GenericPipeline const unnamed(nullptr); }); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.call(), c.expected);
    }
    // A refused connection told both filters before, neither after.
    EXPECT_THAT(b.events, ElementsAre("beforeConnection"));
    EXPECT_EQ(pipeline.getNumFilters(), 0);
}

// An object handed round a cycle would be delivered again and again, each delivery nested in
// the last: the edge that would close one is refused before either filter hears of it.
TEST(PipelineConnect, AnEdgeThatWouldCloseACycleIsRefused) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a");
    RecordingFilter b("b");
    RecordingFilter c("c");
    GenericPipeline inner("inner");
    RecordingFilter x("x");
    for (RecordingFilter* filter : {&a, &b, &c, &x}) filter->forward = true;
    inner.addFilter(&x);
    // The returned pin belongs to `inner` and passes what it gets on to `x.input`. Connecting to
    // it is how filters outside reach `x`.
    InputPin* const innerInput = inner.addInputPin("in", x.input);
    inner.addOutputPin("out", x.output);
    // A braced list in a range-based for needs one common element type, and the list mixes
    // `RecordingFilter` with `GenericPipeline`, hence the casts to `Filter*`.
    for (Filter* filter : {static_cast<Filter*>(&a), static_cast<Filter*>(&b), static_cast<Filter*>(&c),
                           static_cast<Filter*>(&inner)}) {
        pipeline.addFilter(filter);
    }
    pipeline.connect(&a, &b, &c);
    // Completes the path a, b, c, inner, x on which the cases below are based.
    pipeline.connect(c.output, innerInput);
    struct Case {
        OutputPin* output;
        InputPin* input;
        char const* expected;
    };
    // The cases cover a self-loop, the long way round, and a shorter one. `b` and `c` already have
    // connected outputs, so a refusal must also leave their present peers in place. For `x` to `b`
    // the search has to follow b, c, the nested pipeline's pin and then x.
    Case const cases[] = {
        {a.output, a.input, "Failed to connect the filter: as output pin: output with filter: as input pin: input, "
                            "which would close a cycle"},
        {c.output, a.input, "Failed to connect the filter: cs output pin: output with filter: as input pin: input, "
                            "which would close a cycle"},
        {b.output, a.input, "Failed to connect the filter: bs output pin: output with filter: as input pin: input, "
                            "which would close a cycle"},
        // Through the nested pipeline's own input pin and the inner pin it stands for.
        {x.output, b.input, "Failed to connect the filter: xs output pin: output with filter: bs input pin: input, "
                            "which would close a cycle"},
    };
    for (auto const& refused : cases) {
        SCOPED_TRACE(refused.expected);
        EXPECT_EQ(messageOf<std::runtime_error>([&] { pipeline.connect(refused.output, refused.input); }),
                  refused.expected);
    }
    // The single before and after pair comes from the three-filter connect above; four refused
    // attempts, three of them at `a.input`, added nothing.
    EXPECT_THAT(a.events, ElementsAre("addedToPipeline", "beforeConnection", "afterConnection"));
    EXPECT_EQ(b.output->getConnected(), c.input);
    EXPECT_FALSE(x.output->isConnected());

    // Branches that meet again form no cycle.
    RecordingFilter d("d");
    RecordingFilter e("e");
    d.forward = true;
    pipeline.addFilter(&d);
    pipeline.addFilter(&e);
    // `x` now feeds `d` and `e`, and `d` feeds `e` too. Two outputs lead to one input, yet no path
    // returns to a filter it has passed.
    connectSplit(pipeline, x.output, d.input, e.input);
    pipeline.connect(d.output, e.input);
    Object object;
    EXPECT_TRUE(isSuccess(a.output->deliver(object)));
    for (RecordingFilter* reached : {&b, &c, &x, &d}) EXPECT_THAT(reached->received, ElementsAre(&object));
    // `e` gets the same object twice, once straight from the split and once by way of `d`; there
    // is no merging where branches meet.
    EXPECT_THAT(e.received, ElementsAre(&object, &object));
}

TEST(PipelineConnect, ThePinMessageOfARefusalNamesBothSets) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a", {}, DeviceType::cpu);
    RecordingFilter b("b", DeviceType::cpu, {});
    a.output->setDataType(DataType::ir);
    b.input->setDataType(DataType::visual);
    // The exception is expected inside the lambda, so it does not leave `linesLoggedBy` and the
    // captured lines can be checked afterwards. The log names the pins and their data types, while
    // the thrown text names the filters.
    auto const lines = test::linesLoggedBy([&] { EXPECT_THROW(pipeline.connect(a.output, b.input), std::runtime_error); });
    EXPECT_THAT(lines, ElementsAre(test::error("Could not connect pins output ([DataType::ir]) and input "
                                               "([DataType::visual])")));
}

TEST(PipelineConnect, ConnectSplitFeedsBothInputsThroughAnOwnedSplitFilter) {
    GenericPipeline pipeline("p");
    RecordingFilter source("source");
    RecordingFilter first("first");
    RecordingFilter second("second");
    // None of the three filters is a member; only the split filter joins the pipeline, which is
    // why it can be looked up there.
    connectSplit(pipeline, source.output, first.input, second.input);
    auto* split = dynamic_cast<SplitFilter*>(pipeline.getFilter("SplitFilter"));
    ASSERT_NE(split, nullptr);
    Object object;
    EXPECT_TRUE(isSuccess(source.output->deliver(object)));
    EXPECT_THAT(first.received, ElementsAre(&object));
    EXPECT_THAT(second.received, ElementsAre(&object));
    // The source is no member, so its output must be released through the destroyed split filter's
    // pins and not by the source leaving the pipeline.
    pipeline.clear();  // destroys the split filter
    EXPECT_EQ(source.output->deliver(object).code, make_error_code(errc::outputPinDisconnected));
}

// Holds the exact signature at compile time. Taking the address also requires that `connectSplit`
// has no overloads, and since `noexcept` is part of a function's type, adding it would break this
// line too.
static_assert(std::is_same_v<decltype(&connectSplit), void (*)(Pipeline&, OutputPin*, InputPin*, InputPin*)>);

TEST(PipelineConnect, ConnectSplitRefusesANullPinBeforeAddingItsFilter) {
    RecordingFilter source("source");
    RecordingFilter first("first");
    RecordingFilter second("second");
    struct Case {
        OutputPin* output;
        InputPin* input1;
        InputPin* input2;
        char const* message;
    };
    // The last row has a usable output and first input and a null second input. It shows that all
    // three pins are checked before the first connection is made, as `source.output` must still be
    // unconnected afterwards.
    for (Case const& c : {Case{nullptr, first.input, second.input, "Output pin is nullptr"},
                          Case{source.output, nullptr, second.input, "Input pin is nullptr"},
                          Case{source.output, first.input, nullptr, "Input pin is nullptr"}}) {
        SCOPED_TRACE(c.message);
        GenericPipeline pipeline("p");
        try {
            connectSplit(pipeline, c.output, c.input1, c.input2);
            // Reached only when the call returned normally; without it a row that throws nothing
            // would skip the text check unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(pipeline.getFilter("SplitFilter"), nullptr);
        EXPECT_FALSE(source.output->isConnected());
    }
}

TEST(PipelineConnect, DisconnectClearsTheGivenPinOnly) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a");
    RecordingFilter b("b");
    pipeline.connect(&a, &b);
    EXPECT_TRUE(pipeline.disconnect(a.output));
    EXPECT_EQ(a.output->getConnected(), nullptr);
    // The input keeps pointing at its former output, in contrast to `clear()`, which resets both
    // ends. A non-null peer on an input is therefore no proof that objects still arrive.
    EXPECT_EQ(b.input->getConnected(), a.output);
}

TEST(PipelineConnect, ThreeFilterFormConnectsInOrder) {
    GenericPipeline pipeline("p");
    RecordingFilter a("a");
    RecordingFilter b("b");
    RecordingFilter c("c");
    // Lets `b` pass the object on, so that its arrival at `c` proves both connections and their
    // direction.
    b.forward = true;
    pipeline.connect(&a, &b, &c);
    Object object;
    EXPECT_TRUE(isSuccess(a.output->deliver(object)));
    EXPECT_THAT(c.received, ElementsAre(&object));
}

}  // namespace
}  // namespace quarn::filterChain
