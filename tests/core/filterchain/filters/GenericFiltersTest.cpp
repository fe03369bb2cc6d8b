/*
 * Checks the general-purpose filters by pushing objects into their input pins and looking at what
 * reaches the recording filters connected to their outputs. Sources are run through
 * updateFromSource instead, and sinks are read back through their buffer getters. Results travel
 * back through the nested receive calls, so the caller of the first pin sees a failure from
 * further down. Small buffers with a chosen frame index and one uniform pixel value tell apart the
 * object itself, a fresh copy and a stale copy. Comparing addresses shows whether a copy was
 * reused.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/filters/BackBufferFilter.h"
#include "core/filterchain/filters/BufferSourceFilter.h"
#include "core/filterchain/filters/BufferSyncFilter.h"
#include "core/filterchain/filters/CameraFrameToFffFilter.h"
#include "core/filterchain/filters/ExportFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/filters/IdentityFilter.h"
#include "core/filterchain/filters/SkipFilter.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::linesLoggedBy;
using test::RecordingFilter;

// The factory result is held as a Filter*, so it is cast back to T to reach the methods of that
// type. Ownership goes to the unique_ptr, which ends the filter through FilterRelease instead of a
// plain delete.
template <typename T>
std::unique_ptr<T, FilterRelease> created() {
    Filter* filter = T::create();
    auto* typed = dynamic_cast<T*>(filter);
    EXPECT_NE(typed, nullptr);
    return std::unique_ptr<T, FilterRelease>(typed);
}

// Builds a 4 by 3 buffer with 16-bit pixels, all equal to value. Each row is addressed through
// getData(0, y), so no assumption is made about padding between rows. The time in the FrameId
// follows the index: index 5 gives 1005 ns, so different indices also give different times.
CPUBuffer bufferOfFrame(std::uint64_t frameIndex, std::uint16_t value = 0) {
    CPUBuffer buffer(4, 3, PixelType::u16c1);
    for (int y = 0; y < buffer.height; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(buffer.getData(0, y));
        for (int x = 0; x < buffer.width; ++x) row[x] = value;
    }
    buffer.setFrameId(FrameId{FrameId::TimePoint(std::chrono::nanoseconds(1000 + frameIndex)), frameIndex});
    return buffer;
}

// Reads 16 bits whatever the pixel type is, so it fits only buffers with 16-bit pixels. One pixel
// is enough because bufferOfFrame fills all of them alike.
std::uint16_t firstPixel(Buffer const& buffer) { return *reinterpret_cast<std::uint16_t const*>(buffer.getData()); }

TEST(GenericFilters, NamesDescriptionsPinsAndRoles) {
    // Each case owns its filter through the FilterPtr, so the filters live until the table goes
    // out of scope.
    struct Case {
        FilterPtr filter;
        char const* interfaceName;
        char const* description;
        std::vector<std::string> pins;
        FilterType type;
    };
    Case const cases[] = {
        {FilterPtr(SkipFilter::create()), SkipFilter::getInterfaceName(),
         "A filter that skips delivering its input signal to its output based on the supplied predicate",
         {"input", "output"}, FilterType::undefined},
        {FilterPtr(SplitFilter::create()), SplitFilter::getInterfaceName(),
         "A filter that splits the signal in two output signals", {"input", "output 1", "output 2"},
         FilterType::undefined},
        {FilterPtr(BufferSourceFilter::create()), BufferSourceFilter::getInterfaceName(),
         "A source filter that will deliver a specified buffer to the pipeline", {"output"}, FilterType::source},
        {FilterPtr(BufferSinkFilter::create()), BufferSinkFilter::getInterfaceName(),
         "A filter that receives the result of the entire filter chain", {"input"}, FilterType::sink},
        {FilterPtr(BufferSyncFilter::create()), BufferSyncFilter::getInterfaceName(),
         "A filter that synchronize two incomming buffers", {"input 1", "input 2", "output 1", "output 2"},
         FilterType::undefined},
        {FilterPtr(BufferConversionFilter::create()), BufferConversionFilter::getInterfaceName(),
         "A filter that converts the input buffer to another kind of buffer", {"input", "output"},
         FilterType::undefined},
        {FilterPtr(IdentityFilter::create()), IdentityFilter::getInterfaceName(),
         "A pass through filter that will just pass the received buffer to the next filter in the chain",
         {"input", "output"}, FilterType::undefined},
        {FilterPtr(FakeSinkFilter::create()), FakeSinkFilter::getInterfaceName(),
         "A dummy filter that receives the result of the entire filter chain", {"input"}, FilterType::sink},
        {FilterPtr(BackBufferFilter::create()), BackBufferFilter::getInterfaceName(),
         "A back buffer filter that handles back buffering of incomming data", {"input", "output"},
         FilterType::undefined},
        {FilterPtr(CameraFrameToFffFilter::create()), CameraFrameToFffFilter::getInterfaceName(),
         "Converts a raw (directly from a VREX camera) frame into a usable FFF frame.", {"input", "output"},
         FilterType::undefined},
        {FilterPtr(ExportFilter::create()), ExportFilter::getInterfaceName(), "A filter that exports data to file",
         {"input", "output"}, FilterType::undefined},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.interfaceName);
        EXPECT_STREQ(c.filter->getName(), c.interfaceName);
        EXPECT_STREQ(c.filter->getDescription(), c.description);
        EXPECT_EQ(c.filter->getType(), c.type);
        EXPECT_EQ(c.filter->getDeviceType(), DeviceType::undefined);
        // Collecting the names by index lets one comparison check the number, the names and the
        // order of the pins. The order matters to callers that use getPin(int).
        std::vector<std::string> pins;
        for (int i = 0; i < c.filter->getNumPins(); ++i) pins.emplace_back(c.filter->getPin(i)->getName());
        EXPECT_EQ(pins, c.pins);
    }
}

// The source's own table: GenericFilter's getDeviceType, the destructor's two entries, then
// getDescription, getNumPins, updateFromSource, release and updateImpl, and nothing after them.
TEST(BufferSourceFilter, KeepsItsVirtualOperationsInTheirOrder) {
    using quarn::test::virtualSlot;
    // The member pointer is formed inside a derived class, which also works where updateImpl is
    // accessible only to derived classes.
    struct Probe : BufferSourceFilter {
        static std::ptrdiff_t updateImplSlot() { return virtualSlot(&Probe::updateImpl); }
    };
    // The address of a destructor cannot be taken, so slots 1 and 2 are checked only indirectly,
    // by the step from 0 here to 3 on the next line.
    EXPECT_EQ(virtualSlot(&BufferSourceFilter::getDeviceType), 0);
    EXPECT_EQ(virtualSlot(&BufferSourceFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&BufferSourceFilter::getNumPins), 4);
    EXPECT_EQ(virtualSlot(&BufferSourceFilter::updateFromSource), 5);
    EXPECT_EQ(virtualSlot(&BufferSourceFilter::release), 6);
    EXPECT_EQ(Probe::updateImplSlot(), 7);
    // Slots 0 to 7 make eight, so a virtual function added behind updateImpl fails here even if
    // the slots above keep their numbers.
    EXPECT_EQ(quarn::test::slotCount<BufferSourceFilter>(), 8);
}

TEST(SkipFilter, PassesEverythingUntilThePredicateSkipsAndAlwaysWhileInactive) {
    auto skip = created<SkipFilter>();
    RecordingFilter downstream;
    ASSERT_TRUE(skip->getOutputPin()->connect(*downstream.input));
    Object object;
    // No predicate has been set yet, and the object passes.
    EXPECT_TRUE(isSuccess(skip->getInputPin()->receive(object)));
    // A predicate that returns true means skip. The skipped delivery still counts as a success,
    // and downstream keeps just the one object from before.
    skip->setPredicate([](Object const&) { return true; });
    EXPECT_TRUE(isSuccess(skip->getInputPin()->receive(object)));
    EXPECT_THAT(downstream.received, ElementsAre(&object));
    // The predicate still says skip, so the object can arrive below only because the inactive
    // state overrides it.
    skip->setActive(false);
    skip->setInline(true);
    downstream.setInline(true);
    EXPECT_TRUE(isSuccess(skip->getInputPin()->receiveInline(object)));
    EXPECT_THAT(downstream.receivedInline, ElementsAre(&object));

    skip->setActive(true);
    // An empty function is not the same as the initial state, in which objects pass: it is stored
    // and called, and the std::bad_function_call reaches the caller of receive.
    skip->setPredicate({});
    EXPECT_THROW(skip->getInputPin()->receive(object), std::bad_function_call);
}

// Joins a split filter to one recorder per output. The constructor body runs after the member
// initializers below it, so all three filters exist when the pins are connected.
struct SplitSetup {
    SplitSetup() {
        EXPECT_TRUE(split->getOutputPin1()->connect(*first.input));
        EXPECT_TRUE(split->getOutputPin2()->connect(*second.input));
    }
    std::unique_ptr<SplitFilter, FilterRelease> split = created<SplitFilter>();
    RecordingFilter first{"first"};
    RecordingFilter second{"second"};
};

TEST(SplitFilter, HandsTheObjectToBothOutputsUnlessTheFirstFails) {
    SplitSetup setup;
    Object object;
    EXPECT_TRUE(isSuccess(setup.split->getInputPin()->receive(object)));
    EXPECT_THAT(setup.first.received, ElementsAre(&object));
    EXPECT_THAT(setup.second.received, ElementsAre(&object));

    // The recorder now returns this failure. The result keeps naming the recorder as the failing
    // filter, not the split filter that passed it on.
    setup.first.result = {make_error_code(errc::invalidInput), &setup.first};
    EXPECT_EQ(setup.split->getInputPin()->receive(object).filter, &setup.first);
    // Still the one object from the first delivery: the second output was not called after the
    // failure.
    EXPECT_EQ(setup.second.received.size(), 1u);
}

TEST(SplitFilter, CopiesBuffersIntoOneReusedCopyPerDevice) {
    SplitSetup setup;
    setup.split->setParameter(Parameter("copyInputBuffer", true));
    EXPECT_TRUE(setup.split->getParameter("copyInputBuffer").getAsBoolean());

    CPUBuffer input = bufferOfFrame(1, 7);
    setup.split->getInputPin()->receive(input);
    ASSERT_EQ(setup.first.received.size(), 1u);
    Object const* copy = setup.first.received[0];
    EXPECT_NE(copy, &input);
    EXPECT_EQ(setup.second.received[0], copy);  // both outputs receive the same copy
    EXPECT_EQ(firstPixel(dynamic_cast<Buffer const&>(*copy)), 7);

    CPUBuffer next = bufferOfFrame(2, 9);
    setup.split->getInputPin()->receive(next);
    // The same address with the new pixel value 9 shows that the content was assigned into the
    // existing copy. A receiver that kept the pointer from the first delivery therefore sees the
    // content change.
    EXPECT_EQ(setup.first.received[1], copy);  // reused
    EXPECT_EQ(firstPixel(dynamic_cast<Buffer const&>(*copy)), 9);

    // A buffer on another device cannot share the CPU copy. The cast below checks that the copy
    // has the GL type, and the address check that it is not the input itself.
    test::FakeGLBuffer gl(4, 3, PixelType::u16c1);
    setup.split->getInputPin()->receive(gl);
    auto const* glCopy = dynamic_cast<test::FakeGLBuffer const*>(setup.first.received[2]);
    ASSERT_NE(glCopy, nullptr);
    EXPECT_NE(static_cast<Object const*>(glCopy), &gl);

    // Objects that are not buffers, and buffers of no device, pass through uncopied.
    Object plain;
    // This is ordinary CPU memory that only reports no device, so the reported device type decides
    // whether a copy is made.
    CPUBuffer undefinedDevice = bufferOfFrame(3);
    undefinedDevice.changeDeviceType(DeviceType::undefined);
    setup.split->getInputPin()->receive(plain);
    setup.split->getInputPin()->receive(undefinedDevice);
    EXPECT_EQ(setup.first.received[3], &plain);
    EXPECT_EQ(setup.first.received[4], &undefinedDevice);
}

TEST(SplitFilter, AnInputThatCannotBeCopiedGoesOutItselfNotAsAnEmptyOrStaleCopy) {
    // More bytes than create takes (2^31 and up): no copy of this view can be made, whether
    // it is cloned afresh or assigned into the copy of an earlier buffer.
    std::vector<std::uint8_t> const pixels(16, 3);
    // 50000 rows of 50000 bytes claim 2,500,000,000 bytes, above the limit of 2,147,483,648, while
    // only 16 exist. The copy has to be refused by size before any pixel is read.
    CPUBufferView const tooLarge(pixels.data(), 50000, 50000, 50000, PixelType::u8c1);
    for (bool const copiedBefore : {false, true}) {
        SCOPED_TRACE(copiedBefore ? "assigned into the earlier copy" : "cloned");
        SplitSetup setup;
        setup.split->setParameter(Parameter("copyInputBuffer", true));
        CPUBuffer const earlier = bufferOfFrame(1, 7);
        // Leaves a CPU copy in the filter, so the view that follows takes the path that assigns
        // into an existing copy.
        if (copiedBefore) setup.split->getInputPin()->receive(earlier);
        EXPECT_TRUE(isSuccess(setup.split->getInputPin()->receive(tooLarge)));
        ASSERT_FALSE(setup.first.received.empty());
        ASSERT_FALSE(setup.second.received.empty());
        // With an earlier buffer the recorders hold two entries, so the last one is checked. It
        // must be the view itself, not the copy that still holds the value 7.
        EXPECT_EQ(setup.first.received.back(), &tooLarge);
        EXPECT_EQ(setup.second.received.back(), &tooLarge);
    }
}

TEST(SplitFilter, ParametersOfItsFixedTable) {
    auto split = created<SplitFilter>();
    EXPECT_EQ(split->getParameterCount(), 2);
    Parameter parameter;
    split->getParameter(1, parameter);
    EXPECT_STREQ(parameter.getName(), "streamType");
    EXPECT_EQ(parameter.getAsInteger(), 0);

    // Cleared first, because the flag can prove that setParameter marks the filter only if it
    // starts out false.
    split->setDirty(false);
    split->setParameter(Parameter("streamType", 3));
    EXPECT_TRUE(split->isDirty());
    // One streamType value applies to all three pins; 3 allows both CPU and OpenGL buffers.
    for (char const* name : {"input", "output 1", "output 2"}) {
        EXPECT_EQ(split->getPin(name)->getDeviceTypes(), (EnumFlags<DeviceType>(DeviceType::cpu, DeviceType::gpuOpengl)));
    }
    split->setDirty(false);
    // Setting the value it already has is no change and does not mark the filter dirty.
    split->setParameter(Parameter("streamType", 3));
    EXPECT_FALSE(split->isDirty());

    // These checks use try blocks because the message text is compared as well as the type.
    // ADD_FAILURE is reached only if the call returns normally.
    try {
        // With two parameters the valid indices are 0 and 1, so 2 is the first one out of range.
        split->getParameter(2, parameter);
        ADD_FAILURE() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "Parameter index is out of range, must be within: [0, 2)");
    }
    try {
        // A null name is reported as an empty one, before any lookup in the table.
        split->getParameter(nullptr, parameter);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Parameter name is empty");
    }
    try {
        split->setParameter(Parameter("other", 1));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Unsupported parameter name: other");
    }
}

TEST(BufferSourceFilter, DeliversTheBufferMostRecentlySetOrFailsWithErrc3) {
    auto source = created<BufferSourceFilter>();
    RecordingFilter downstream;
    ASSERT_TRUE(source->getOutputPin()->connect(*downstream.input));
    EXPECT_EQ(source->getNumPins(), 1);

    FilterResult result;
    // No buffer has been set. The lambda stores the result on the side, so one run gives both the
    // logged lines and the returned code.
    EXPECT_THAT(linesLoggedBy([&] { result = source->updateFromSource(); }),
                ElementsAre(test::error("Filter \"BufferSourceFilter\" failed: Invalid parameter")));
    EXPECT_EQ(result.code, make_error_code(errc::invalidParameter));
    EXPECT_THAT(downstream.received, IsEmpty());

    CPUBuffer writable = bufferOfFrame(1);
    CPUBuffer const readOnly = bufferOfFrame(2);
    source->setBuffer(&writable);
    // The read-only and the writable buffer compete for one place, and the later call wins: only
    // readOnly is delivered below.
    source->setBuffer(&readOnly);
    // Even with the source set inline, the read-only buffer arrives through the ordinary path, as
    // the entries in received show. It is not used up by an update, so the second one delivers it
    // again.
    source->setInline(true);
    EXPECT_TRUE(isSuccess(source->updateFromSource()));
    EXPECT_TRUE(isSuccess(source->updateFromSource()));
    EXPECT_THAT(downstream.received, ElementsAre(&readOnly, &readOnly));

    Object object;
    // Calls update directly, as a pin would. A source has no input, so whatever object and pin are
    // given, the call is refused and the refusal is logged.
    EXPECT_THAT(linesLoggedBy([&] { result = source->update(object, *downstream.input); }),
                ElementsAre(test::error("Filter \"BufferSourceFilter\" failed: Cannot update or deliver to source "
                                        "filters - Source filters must be updated via updateFromSource()")));
    EXPECT_EQ(result.code, make_error_code(errc::sourceFilterNotUpdatable));
}

TEST(BufferSinkFilter, CopiesKeepsOrTakesInPlace) {
    auto sink = created<BufferSinkFilter>();
    InputPin& input = *sink->getInputPin();
    EXPECT_EQ(sink->getBuffer(), nullptr);

    // Copy: the sink's own buffer with the arriving FrameId, reused for the same type.
    CPUBuffer first = bufferOfFrame(1, 5);
    EXPECT_TRUE(isSuccess(input.receive(first)));
    Buffer const* copy = sink->getBuffer();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &first);
    EXPECT_EQ(copy->getFrameId(), first.getFrameId());
    EXPECT_EQ(firstPixel(*copy), 5);
    CPUBuffer second = bufferOfFrame(2, 6);
    // The new FrameId makes the sink take this buffer, and the unchanged address shows that it was
    // written into the existing copy.
    input.receive(second);
    EXPECT_EQ(sink->getBuffer(), copy);
    EXPECT_EQ(firstPixel(*copy), 6);

    // The same frame is taken once, again after setDirty(true).
    std::uint16_t* pixel = reinterpret_cast<std::uint16_t*>(second.getData());
    *pixel = 60;
    // The pixel was changed from 6 to 60 under an unchanged FrameId, so reading 6 afterwards
    // proves that the copy was skipped.
    input.receive(second);
    EXPECT_EQ(firstPixel(*sink->getBuffer()), 6);
    sink->setDirty(true);
    input.receive(second);
    EXPECT_EQ(firstPixel(*sink->getBuffer()), 60);

    // Another kind of buffer replaces the copy by a clone of it.
    test::FakeGLBuffer gl(4, 3, PixelType::u16c1);
    // An index other than the last one taken, 2, keeps this buffer from counting as a frame
    // already seen.
    gl.setFrameIndex(3);
    input.receive(gl);
    EXPECT_NE(dynamic_cast<test::FakeGLBuffer const*>(sink->getBuffer()), nullptr);

    // Objects that are not buffers change nothing.
    Buffer const* before = sink->getBuffer();
    Object plain;
    EXPECT_TRUE(isSuccess(input.receive(plain)));
    EXPECT_EQ(sink->getBuffer(), before);

    // Keep: an inline sink holds the arriving buffer itself.
    sink->setInline(true);
    // From here on the sink refers to the caller's buffer, so that buffer has to outlive its use
    // through getBuffer.
    CPUBuffer kept = bufferOfFrame(4);
    input.receive(kept);
    EXPECT_EQ(sink->getBuffer(), &kept);
    // Being inline is not enough for an in-place buffer: it also takes delivery through
    // receiveInline.
    EXPECT_EQ(sink->getInlineBuffer(), nullptr);

    // In place: the arriving buffer, also as the in-place buffer; an ordinary update clears it.
    CPUBuffer inPlace = bufferOfFrame(5);
    input.receiveInline(inPlace);
    EXPECT_EQ(sink->getBuffer(), &inPlace);
    EXPECT_EQ(sink->getInlineBuffer(), &inPlace);
    input.receive(kept);
    EXPECT_EQ(sink->getInlineBuffer(), nullptr);
}

TEST(BufferSinkFilter, AFailedCopyLeavesNoBufferAndLogs) {
    auto sink = created<BufferSinkFilter>();
    CPUBuffer first = bufferOfFrame(1);
    // Gives the sink a valid copy first, so the null buffer later shows that a failure discards
    // the old copy instead of leaving a stale one.
    sink->getInputPin()->receive(first);
    // A view has another type: the copy is replaced by the view's clone; an unsupported
    // buffer of the same type makes assign throw.
    class Unassignable : public CPUBuffer {
    public:
        using CPUBuffer::CPUBuffer;
        std::unique_ptr<Buffer> clone() const override { return nullptr; }
        // Reporting a different type keeps the sink from assigning into its copy and sends it to
        // clone, which here yields nothing.
        bool isSameType(Buffer const&) const override { return false; }
    };
    Unassignable broken(4, 3, PixelType::u16c1);
    // A new frame index is needed, since a frame already taken would be skipped before any copy is
    // tried.
    broken.setFrameIndex(9);
    FilterResult result;
    EXPECT_THAT(linesLoggedBy([&] { result = sink->getInputPin()->receive(broken); }),
                ElementsAre(test::error("Filter \"BufferSinkFilter\" failed: Filter execution failed")));
    EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(sink->getBuffer(), nullptr);

    // A clone that throws passes its exception on.
    class Uncloneable : public CPUBuffer {
    public:
        using CPUBuffer::CPUBuffer;
        std::unique_ptr<Buffer> clone() const override { throw std::length_error("no clone"); }
        bool isSameType(Buffer const&) const override { return false; }
    };
    Uncloneable uncloneable(4, 3, PixelType::u16c1);
    uncloneable.setFrameIndex(10);
    // Unlike a clone that returns null, which becomes an error code and a log line, a throwing
    // clone is not translated. The sink is still left without a buffer.
    EXPECT_THROW(sink->getInputPin()->receive(uncloneable), std::length_error);
    EXPECT_EQ(sink->getBuffer(), nullptr);
}

// Connects both outputs to recorders and notes the order in which they are called. The stream
// types are set explicitly because the filter's own default for the second pair is 2, OpenGL only,
// while these tests feed CPU buffers.
struct SyncSetup {
    explicit SyncSetup(unsigned int streamType = 0u) {
        sync->setParameter(Parameter("streamType 1", streamType));
        sync->setParameter(Parameter("streamType 2", streamType));
        EXPECT_TRUE(dynamic_cast<OutputPin*>(sync->getPin("output 1"))->connect(*first.input));
        EXPECT_TRUE(dynamic_cast<OutputPin*>(sync->getPin("output 2"))->connect(*second.input));
        // Both callbacks capture this, so a SyncSetup must stay where it was constructed and not
        // be copied or moved.
        first.onUpdate = [this] { order.emplace_back("output 1"); };
        second.onUpdate = [this] { order.emplace_back("output 2"); };
    }
    // Makes a buffer whose pixels equal its frame index, so content and index can be checked
    // against each other. The setup owns it until the end of the test, and the unique_ptr keeps
    // its address stable when the vector grows.
    FilterResult deliver(int input, std::uint64_t frameIndex) {
        buffers.push_back(std::make_unique<CPUBuffer>(bufferOfFrame(frameIndex, static_cast<std::uint16_t>(frameIndex))));
        return deliver(input, *buffers.back());
    }
    // Input 1 is chosen by the number 1; any other number means input 2.
    FilterResult deliver(int input, Buffer const& buffer) {
        return dynamic_cast<InputPin*>(sync->getPin(input == 1 ? "input 1" : "input 2"))->receive(buffer);
    }
    std::unique_ptr<BufferSyncFilter, FilterRelease> sync = created<BufferSyncFilter>();
    RecordingFilter first{"first"};
    RecordingFilter second{"second"};
    std::vector<std::string> order;
    std::vector<std::unique_ptr<CPUBuffer>> buffers;
};

TEST(BufferSyncFilter, PairsByFrameIndexAndForcesAfterThreeUnmatchedBuffers) {
    struct Arrival {
        int input;
        std::uint64_t frameIndex;
    };
    struct Case {
        char const* label;
        std::vector<Arrival> arrivals;
        std::vector<std::uint64_t> output1;
        std::vector<std::uint64_t> output2;
    };
    // In the fourth-buffer case, 7 waits on input 1 while 6 and 3 arrive older on input 2 and are
    // dropped. That makes three unmatched buffers, so the next one, 1, is stored regardless and
    // pairs with 7. In the last case the pair of 5s resets the count: 8, 6 and 7 are then only
    // three unmatched buffers and nothing is forced. Without the reset, 7 would be the fourth and
    // would be paired with 8.
    Case const cases[] = {
        {"equal indices pair at once", {{1, 5}, {2, 5}}, {5}, {5}},
        {"older input 1 is dropped", {{1, 5}, {2, 6}, {1, 6}}, {6}, {6}},
        {"older arrival on input 2 is dropped", {{1, 7}, {2, 6}}, {}, {}},
        {"a stored buffer stays, the new one on its input is dropped", {{1, 5}, {1, 9}, {2, 5}}, {5}, {5}},
        {"the fourth buffer is stored whatever its index", {{1, 7}, {2, 6}, {2, 3}, {2, 1}}, {7}, {1}},
        {"after a pair the count starts again", {{1, 5}, {2, 5}, {1, 8}, {2, 6}, {2, 7}}, {5}, {5}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SyncSetup setup;
        for (auto const& arrival : c.arrivals) EXPECT_TRUE(isSuccess(setup.deliver(arrival.input, arrival.frameIndex)));
        EXPECT_EQ(setup.first.frameIndices, c.output1);
        EXPECT_EQ(setup.second.frameIndices, c.output2);
        // Deliveries come in twos, so each even position must be output 1. Writing i + 1 < size()
        // instead of i < size() - 1 avoids the unsigned wrap when nothing was delivered.
        for (std::size_t i = 0; i + 1 < setup.order.size(); i += 2) EXPECT_EQ(setup.order[i], "output 1");
    }
}

TEST(BufferSyncFilter, DeliversItsOwnCopiesSoUpstreamChangesDoNotLeakIn) {
    SyncSetup setup;
    CPUBuffer upstream = bufferOfFrame(4, 40);
    auto* input1 = dynamic_cast<InputPin*>(setup.sync->getPin("input 1"));
    input1->receive(upstream);
    // Upstream overwrites (or frees) its buffer before the partner arrives.
    *reinterpret_cast<std::uint16_t*>(upstream.getData()) = 99;
    upstream.cleanup();
    // Completes the pair with index 4. Only now does output 1 get its buffer, after the upstream
    // memory was overwritten and cleaned up.
    setup.deliver(2, 4);
    ASSERT_EQ(setup.first.received.size(), 1u);
    auto const& delivered = dynamic_cast<Buffer const&>(*setup.first.received[0]);
    EXPECT_NE(&delivered, &upstream);
    // 40 is the value at arrival; 99 would mean that the filter had kept a reference to the
    // upstream buffer.
    EXPECT_EQ(firstPixel(delivered), 40);
    EXPECT_EQ(delivered.getFrameIndex(), 4u);

    // The next pair reuses the same copies.
    setup.deliver(1, 5);
    setup.deliver(2, 5);
    EXPECT_EQ(setup.first.received[1], &delivered);
}

TEST(BufferSyncFilter, ABufferThatCannotBeCopiedFailsTheUpdateAndChangesNothing) {
    std::string const refusal =
        std::string("Filter \"BufferSyncFilter\" failed: ") + make_error_code(errc::cpuBufferCreationFailed).message();
    // Stream type 1 limits the pins to CPU buffers.
    SyncSetup setup(1u);
    // create refuses a width of 0, so no copy of this view can be made.
    std::vector<std::uint8_t> const pixels(8, 7);
    CPUBufferView refused(pixels.data(), 4, 0, 2, PixelType::u8c1);
    // The same index as the good buffer below: had this view been stored, the two would pair at
    // once and the empty outputs would not hold.
    refused.setFrameIndex(5);
    CPUBuffer good = bufferOfFrame(5, 50);
    FilterResult result;
    // Contains is used instead of ElementsAre, so further lines logged during the failed copy do
    // not break the check.
    EXPECT_THAT(linesLoggedBy([&] { result = setup.deliver(1, refused); }), ::testing::Contains(test::error(refusal)));
    EXPECT_EQ(result.code, make_error_code(errc::cpuBufferCreationFailed));
    EXPECT_EQ(result.filter, setup.sync.get());
    // Input 1's slot stayed empty: the good buffer on input 2 waits alone.
    EXPECT_TRUE(isSuccess(setup.deliver(2, good)));
    EXPECT_THAT(setup.first.received, IsEmpty());
    EXPECT_THAT(setup.second.received, IsEmpty());

    // Forcing: a copy that fails to replace a stored buffer leaves it stored and uncounted.
    setup.deliver(2, 9);
    setup.deliver(2, 9);  // three counted, both dropped
    // This would be the fourth buffer, so it is forced into the slot that holds 5, and its copy
    // fails there.
    refused.setFrameIndex(6);
    EXPECT_THAT(linesLoggedBy([&] { result = setup.deliver(2, refused); }), ::testing::Contains(test::error(refusal)));
    EXPECT_EQ(result.code, make_error_code(errc::cpuBufferCreationFailed));
    // Because the failure was not counted, this arrival is the forced fourth one. It is stored and
    // paired with the waiting 5 although the indices differ; without forcing, the older 5 would be
    // dropped.
    EXPECT_TRUE(isSuccess(setup.deliver(1, 7)));
    EXPECT_EQ(setup.first.frameIndices, std::vector<std::uint64_t>{7});
    ASSERT_EQ(setup.second.frameIndices, std::vector<std::uint64_t>{5});
    // The value 50 identifies the good buffer's copy, since buffers made by deliver carry their
    // index as the pixel value.
    EXPECT_EQ(firstPixel(dynamic_cast<Buffer const&>(*setup.second.received[0])), 50);

    // A buffer whose clone gives nothing is refused too, not dropped as a success.
    class Uncloneable : public CPUBuffer {
    public:
        using CPUBuffer::CPUBuffer;
        std::unique_ptr<Buffer> clone() const override { return nullptr; }
    };
    // A new setup starts with empty slots and a count of zero, so the earlier arrivals cannot
    // affect this case.
    SyncSetup fresh(1u);
    Uncloneable uncloneable(4, 2, PixelType::u8c1);
    EXPECT_THAT(linesLoggedBy([&] { result = fresh.deliver(1, uncloneable); }), ::testing::Contains(test::error(refusal)));
    EXPECT_EQ(result.code, make_error_code(errc::cpuBufferCreationFailed));
}

TEST(BufferSyncFilter, InactiveFilterPassesStraightThroughAndStoresNothing) {
    SyncSetup setup;
    setup.sync->setActive(false);
    // The indices 1 and 2 do not match, yet both buffers go straight to the output with the number
    // of their input.
    setup.deliver(2, 1);
    setup.deliver(1, 2);
    EXPECT_EQ(setup.second.received.size(), 1u);
    EXPECT_EQ(setup.first.received.size(), 1u);
    // The second delivery went to input 1, so its buffer is at index 1. The equal address shows
    // that no copy is made while inactive.
    EXPECT_EQ(setup.first.received[0], setup.buffers[1].get());
    setup.sync->setActive(true);
    setup.deliver(1, 3);  // nothing was stored or counted while inactive
    // Frame 3 waits for a partner, so output 1 still has only the buffer from the inactive phase.
    EXPECT_EQ(setup.first.received.size(), 1u);
}

TEST(BufferSyncFilter, RefusesOtherPinsAndObjectsThatAreNotBuffers) {
    SyncSetup setup;
    // This pin names the filter as its owner but is neither of its two inputs. The object is not a
    // buffer either, yet the pin error is reported, so the pin is checked first.
    InputPin stray("stray", setup.sync.get(), StreamType{});
    Object plain;
    FilterResult result;
    EXPECT_THAT(linesLoggedBy([&] { result = stray.receive(plain); }),
                ElementsAre(test::error("Filter \"BufferSyncFilter\" failed: Invalid input pin")));
    EXPECT_EQ(result.code, make_error_code(errc::invalidInputPin));
    EXPECT_THAT(linesLoggedBy([&] { result = dynamic_cast<InputPin*>(setup.sync->getPin("input 1"))->receive(plain); }),
                ElementsAre(test::error("Filter \"BufferSyncFilter\" failed: Invalid input")));
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));

    // A failing first output stops the pair before the second output.
    setup.first.result = {make_error_code(errc::executionFailed), &setup.first};
    // The first buffer only waits, so the failure shows up in the call that completes the pair.
    setup.deliver(1, 1);
    EXPECT_EQ(setup.deliver(2, 1).filter, &setup.first);
    EXPECT_THAT(setup.second.received, IsEmpty());
}

TEST(BufferSyncFilter, StreamTypeParametersSetThePinsOfTheirNumber) {
    auto sync = created<BufferSyncFilter>();
    EXPECT_EQ(sync->getParameterCount(), 2);
    EXPECT_EQ(sync->getParameter("streamType 2").getAsUnsignedInteger(), 2u);
    sync->setDirty(false);
    // The number in the name selects one input and the output of the same number. Input 2 keeps
    // its OpenGL setting, as checked below.
    sync->setParameter(Parameter("streamType 1", 1u));
    EXPECT_TRUE(sync->isDirty());
    EXPECT_EQ(sync->getPin("input 1")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_EQ(sync->getPin("output 1")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));
    EXPECT_EQ(sync->getPin("input 2")->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    // Index 0 is the parameter named "streamType 1": indices start at 0, the numbers in the names
    // at 1.
    EXPECT_EQ(sync->getParameter(0).getAsUnsignedInteger(), 1u);

    Parameter parameter;
    EXPECT_THROW(sync->getParameter(2, parameter), std::out_of_range);
    EXPECT_THROW(sync->getParameter(nullptr, parameter), std::invalid_argument);
    EXPECT_THROW(sync->setParameter(Parameter("streamType 3", 1u)), std::invalid_argument);
    // Reading a stream type depends on its input pin, so once the pins are gone even a valid index
    // throws, with the missing pin named in the message.
    sync->removePins();
    try {
        sync->getParameter(0, parameter);
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "input 1 pin is missing");
    }
}

TEST(BufferConversionFilter, SetConversionTypeSetsThePinDevicesOnAChange) {
    using Type = BufferConversionFilter::BufferConversionType;
    auto conversion = created<BufferConversionFilter>();
    conversion->setDirty(false);
    // The initial type does not touch the pins, and setting it again does not either, so the input
    // pin still has an empty set of devices.
    conversion->setConversionType(Type::cpuToGpuOpengl);  // already the type: nothing changes
    EXPECT_FALSE(conversion->isDirty());
    EXPECT_TRUE(conversion->getInputPin()->getDeviceTypes().empty());

    // A real change marks the filter dirty and sets both pins: the input to the device converted
    // from, the output to the device converted to.
    conversion->setConversionType(Type::gpuOpenglToCpu);
    EXPECT_TRUE(conversion->isDirty());
    EXPECT_EQ(conversion->getInputPin()->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(conversion->getOutputPin()->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::cpu));

    // Cleared again so that the flag checked next can come only from the second change.
    conversion->setDirty(false);
    conversion->setConversionType(Type::cpuToGpuCuda);
    EXPECT_TRUE(conversion->isDirty());
    EXPECT_EQ(conversion->getInputPin()->getDeviceTypes(), EnumFlags<DeviceType>(DeviceType::gpuOpengl));
    EXPECT_EQ(conversion->getConversionType(), Type::cpuToGpuCuda);
}

}  // namespace
}  // namespace quarn::filterChain
