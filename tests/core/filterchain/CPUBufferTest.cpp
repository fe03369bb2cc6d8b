/*
 * Pins down how a host buffer gains, borrows, copies and gives up memory, and which transfers it
 * refuses. The tests move from create to a table of memory states, then to downloads, uploads,
 * copies, windows, attached matrices, the shared mutex and the plain row copy. Pixels are often
 * compared through packedPixels, which leaves out row padding, and log lines through
 * linesLoggedBy, which ties a refusal to its exact text. Several blocks are cut to the exact size
 * needed, so that AddressSanitizer reports an access one byte too far.
 */
#include "core/filterchain/CPUBuffer.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "quarn/tools/ToOstreamString.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::linesLoggedBy;

// An upload that fails while shaping the buffer logs this signature instead of its own, which is
// how the upload tests tell the step that refused.
constexpr char createSignature[] =
    "[virtual bool quarn::filterChain::CPUBuffer::create(int, int, quarn::filterChain::PixelType, "
    "EnumFlags<quarn::filterChain::Buffer::Flag>)]: ";

// With the default start, byte i holds i + 1, so a value names its place: in rows of 8, the pixel
// at column 2 of row 2 is 2 × 8 + 2 + 1 = 19. The values wrap after 255, beyond the sizes used
// here.
std::vector<std::uint8_t> countingBytes(std::size_t size, std::uint8_t start = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// The rows of a buffer as packed bytes (its own width × bytes per pixel per row).
std::vector<std::uint8_t> packedPixels(Buffer const& buffer) {
    auto const rowBytes = static_cast<std::size_t>(buffer.width * buffer.getBytesPerPixel());
    std::vector<std::uint8_t> bytes(rowBytes * static_cast<std::size_t>(buffer.height));
    // Goes row by row because the stride may exceed the row's pixel bytes. The const reference
    // selects the reading form of getData, so a read-only attachment can be inspected without the
    // cast warning.
    for (int row = 0; row < buffer.height; ++row) std::memcpy(&bytes[row * rowBytes], buffer.getData(0, row), rowBytes);
    return bytes;
}

TEST(CPUBufferCreate, StridesPaddingAndZeroFill) {
    struct Case {
        int width;
        int height;
        PixelType type;
        EnumFlags<Buffer::Flag> flags;
        int stride;
    };
    // 10 × 3 = 30 bytes go up to 32, and noPadding keeps the 30. One f32c4 pixel already fills 16
    // bytes. 642 × 2 = 1284 goes up to 1296.
    Case const cases[] = {
        {10, 4, PixelType::u8c3, {}, 32},
        {10, 4, PixelType::u8c3, Buffer::Flag::noPadding, 30},
        {10, 4, PixelType::u8c3, Buffer::Flag::zeroFill, 32},
        {1, 1, PixelType::f32c4, {}, 16},
        {642, 480, PixelType::u16c1, {}, 1296},
        {7, 3, PixelType::u8c1, EnumFlags<Buffer::Flag>(Buffer::Flag::noPadding, Buffer::Flag::zeroFill), 7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.type << " " << c.flags.value());
        CPUBuffer buffer(c.width, c.height, c.type, c.flags);
        EXPECT_EQ(buffer.stride, c.stride);
        EXPECT_EQ(buffer.width, c.width);
        EXPECT_EQ(buffer.deviceType, DeviceType::cpu);
        auto* data = buffer.getData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
        std::size_t const size = static_cast<std::size_t>(c.stride) * c.height;
        // The count covers stride × height, padding included: 32 × 4 = 128 zero bytes for the
        // padded u8c3 case.
        if (c.flags.contains(Buffer::Flag::zeroFill)) {
            EXPECT_EQ(std::count(data, data + size, 0), static_cast<long>(size));
        }
        std::memset(data, 0x5A, size);  // the whole block is the buffer's (ASan checks)
        EXPECT_FALSE(buffer.isAttached());
    }
}

TEST(CPUBufferCreate, ImpossibleSizesFailWithTheLineAndLeaveTheBufferEmpty) {
    struct Case {
        int width;
        int height;
        PixelType type;
        // The stride that the error line names and the buffer keeps. It is 0 when no valid stride
        // was reached, and the rounded row size when only the whole block is too large.
        int loggedStride;
    };
    // A row of 46341 bytes goes up to 46352, and 46352 × 46341 = 2147998032 is more than the
    // largest int, 2147483647.
    Case const cases[] = {
        {0, 5, PixelType::u8c1, 0},
        {4, -1, PixelType::u8c1, 0},
        {4, 4, PixelType::undefined, 0},
        {4, 4, static_cast<PixelType>(3), 0},
        {65536, 65536, PixelType::u8c1, 65536},                        // 2^32 bytes wrap a 32-bit product to 0
        {46341, 46341, PixelType::u8c1, 46352},                        // just beyond 2^31 - 1
        {std::numeric_limits<int>::max(), 1, PixelType::f32c4, 0},      // the stride itself does not fit
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // Starts with memory of its own, so the checks below show that a failed create also lets
        // go of the old block.
        CPUBuffer buffer(2, 2, PixelType::u8c1);
        auto const lines = linesLoggedBy([&] { EXPECT_FALSE(buffer.create(c.width, c.height, c.type, {})); });
        EXPECT_THAT(lines, ElementsAre(test::error(
                               std::string(createSignature) + "Failed to create the buffer with pixel type: " +
                               toOstreamString(c.type) + " dim: " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + " and stride: " + std::to_string(c.loggedStride))));
        EXPECT_TRUE(buffer.isEmpty());
        EXPECT_EQ(buffer.getData(), nullptr);
        EXPECT_EQ(buffer.stride, c.loggedStride);  // the stride field keeps what the line gives
    }
}

TEST(CPUBufferCreate, UnchangedSizeAndTypeDoNothing) {
    CPUBuffer fresh;
    // An empty buffer already has the shape 0x0 and no type, so this request changes nothing and
    // succeeds without a line, although create refuses other shapes with a zero side.
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_TRUE(fresh.create(0, 0, PixelType::undefined, {})); }), IsEmpty());

    CPUBuffer owning(8, 2, PixelType::u8c1, Buffer::Flag::zeroFill);
    // The mark in the first byte, the address and the frame identity would each give away a new
    // block, a second zero fill or a new stamp.
    owning.getData()[0] = 42;
    owning.colorSpace = ColorSpaceType::gray;
    FrameId const id = owning.getFrameId();
    auto const* memory = owning.getData();
    EXPECT_TRUE(owning.create(8, 2, PixelType::u8c1, Buffer::Flag::zeroFill));
    EXPECT_EQ(owning.getData(), memory);
    EXPECT_EQ(owning.getData()[0], 42);  // not zeroed again
    EXPECT_EQ(owning.getFrameId(), id);
    EXPECT_EQ(owning.colorSpace, ColorSpaceType::gray);

    std::vector<std::uint8_t> outside(16);
    CPUBuffer attached(outside.data(), 8, 8, 2, PixelType::u8c1);
    // The same shape keeps the borrowed memory. The narrower one ends the attachment and gives the
    // buffer a block of its own.
    EXPECT_TRUE(attached.create(8, 2, PixelType::u8c1, {}));
    EXPECT_TRUE(attached.isAttached());
    EXPECT_TRUE(attached.create(4, 2, PixelType::u8c1, {}));
    EXPECT_FALSE(attached.isAttached());
    EXPECT_NE(attached.getData(), outside.data());
}

// The memory states of a buffer, and every way between them.
enum class State { empty, owning, attached, readOnly };

// The names follow the order of the enumerators, so a state added to State needs its name at the
// same position.
std::ostream& operator<<(std::ostream& os, State state) {
    char const* const names[] = {"empty", "owning", "attached", "readOnly"};
    return os << names[static_cast<int>(state)];
}

// The null check comes first because a detached buffer keeps its sides: only the pointer tells
// that it holds nothing. The const reference keeps getData from warning about read-only memory.
State stateOf(CPUBuffer const& buffer) {
    if (buffer.getData() == nullptr) return State::empty;
    if (!buffer.isAttached()) return State::owning;
    return buffer.isAttachmentConst() ? State::readOnly : State::attached;
}

TEST(CPUBufferMemoryStates, EveryOperationFromEveryState) {
    struct Fixture {
        std::vector<std::uint8_t> outside = countingBytes(4 * 8);
        // Declared after outside, so it is initialised from the filled block and keeps its first
        // contents for the comparisons.
        std::vector<std::uint8_t> const pristine = outside;

        // The three states with memory start with the same 8 × 4 pixels, so one expected picture
        // serves them all.
        CPUBuffer make(State state) {
            switch (state) {
                case State::empty: return CPUBuffer();
                case State::owning: {
                    CPUBuffer buffer;
                    buffer.upload(outside.data(), 8, 8, 4, PixelType::u8c1);
                    return buffer;
                }
                case State::attached: return CPUBuffer(outside.data(), 8, 8, 4, PixelType::u8c1);
                case State::readOnly:
                    // The pointer to const selects the constructor that borrows the memory
                    // read-only.
                    return CPUBuffer(static_cast<std::uint8_t const*>(outside.data()), 8, 8, 4, PixelType::u8c1);
            }
            return CPUBuffer();
        }
    };
    struct Operation {
        char const* name;
        std::function<CPUBuffer(CPUBuffer&, Fixture&)> apply;  // gives the buffer to inspect
        std::function<State(State)> expected;
        std::function<int(State)> width;
    };
    auto same = [](State s) { return s; };
    // A copy has memory of its own whether the source owned or borrowed its pixels; a copy of an
    // empty buffer is empty.
    auto toOwning = [](State s) { return s == State::empty ? State::empty : State::owning; };
    auto toEmpty = [](State) { return State::empty; };
    // Also used for detach, which takes the memory away but leaves the width at 8. After cleanup
    // the width is 0.
    auto keepsWidth = [](State s) { return s == State::empty ? 0 : 8; };
    Operation const operations[] = {
        {"create unchanged",
         [](CPUBuffer& b, Fixture&) {
             // Asked for its own shape, create keeps even a read-only attachment. An upload gives
             // such an attachment up first, as the upload tests show.
             b.create(b.width, b.height, b.pixelType, {});
             return std::move(b);
         },
         same, keepsWidth},
        {"create new size",
         [](CPUBuffer& b, Fixture&) {
             b.create(3, 3, PixelType::u16c1, {});
             return std::move(b);
         },
         [](State) { return State::owning; }, [](State) { return 3; }},
        {"attach",
         [](CPUBuffer& b, Fixture& f) {
             // The cast picks the overload: void* attaches writable memory, and void const* in the
             // next operation attaches it read-only.
             b.attach(static_cast<void*>(f.outside.data()), 8, 8, 4, PixelType::u8c1);
             return std::move(b);
         },
         [](State) { return State::attached; }, [](State) { return 8; }},
        {"attach read-only",
         [](CPUBuffer& b, Fixture& f) {
             b.attach(static_cast<void const*>(f.outside.data()), 8, 8, 4, PixelType::u8c1);
             return std::move(b);
         },
         [](State) { return State::readOnly; }, [](State) { return 8; }},
        {"detach",
         [](CPUBuffer& b, Fixture&) {
             b.detach();
             return std::move(b);
         },
         toEmpty, keepsWidth},
        {"cleanup",
         [](CPUBuffer& b, Fixture&) {
             b.cleanup();
             return std::move(b);
         },
         toEmpty, [](State) { return 0; }},
        {"copy", [](CPUBuffer& b, Fixture&) { return CPUBuffer(b); }, toOwning, keepsWidth},
        {"copy assignment",
         [](CPUBuffer& b, Fixture&) {
             // The target starts with another shape and type, so the assignment has to replace
             // both. An empty source leaves the target empty with width 0; its old 2x2 block is
             // not kept.
             CPUBuffer target(2, 2, PixelType::f32c1);
             target = b;
             return target;
         },
         toOwning, keepsWidth},
        {"move", [](CPUBuffer& b, Fixture&) { return CPUBuffer(std::move(b)); }, same, keepsWidth},
        {"move assignment",
         [](CPUBuffer& b, Fixture&) {
             // A move hands over the state itself: a borrowed block stays borrowed in the target,
             // and a read-only one stays read-only.
             CPUBuffer target(2, 2, PixelType::f32c1);
             target = std::move(b);
             return target;
         },
         same, keepsWidth},
    };
    for (State initial : {State::empty, State::owning, State::attached, State::readOnly}) {
        for (auto const& operation : operations) {
            SCOPED_TRACE(::testing::Message() << initial << " / " << operation.name);
            Fixture fixture;
            CPUBuffer buffer = fixture.make(initial);
            ASSERT_EQ(stateOf(buffer), initial);
            CPUBuffer const result = operation.apply(buffer, fixture);
            State const expected = operation.expected(initial);
            EXPECT_EQ(stateOf(result), expected);
            EXPECT_EQ(result.width, operation.width(initial));
            // Only results that still have the fixture's pixels can be compared. The new 3x3
            // buffer is u16c1 and nothing has filled it, so its type keeps it out.
            if (expected != State::empty && result.pixelType == PixelType::u8c1 && initial != State::empty) {
                EXPECT_EQ(packedPixels(result), fixture.pristine);
            }
            EXPECT_EQ(fixture.outside, fixture.pristine);  // borrowed memory is never written here
        }
    }
}

TEST(CPUBufferMemoryStates, AMovedFromBufferHoldsNothing) {
    CPUBuffer source(4, 4, PixelType::u8c1);
    CPUBuffer const target = std::move(source);
    EXPECT_EQ(source.getData(), nullptr);  // NOLINT: inspecting the moved-from state
    EXPECT_TRUE(source.isEmpty());
    source = CPUBuffer(2, 2, PixelType::u8c1);  // and may be assigned again
    EXPECT_NE(source.getData(), nullptr);
}

// Shape and memory are separate: after detach the width and stride are still 4 while the data
// pointer is null. isEmpty() looks at the sides, so it does not answer whether there is memory.
TEST(CPUBufferMemoryStates, DetachKeepsTheGeometry) {
    std::vector<std::uint8_t> const outside(12);
    CPUBuffer buffer(outside.data(), 4, 4, 3, PixelType::u8c1);
    EXPECT_TRUE(buffer.isAttachmentConst());
    buffer.detach();
    EXPECT_FALSE(buffer.isAttached());
    EXPECT_FALSE(buffer.isAttachmentConst());
    EXPECT_EQ(buffer.width, 4);
    EXPECT_EQ(buffer.stride, 4);
    EXPECT_EQ(buffer.getData(), nullptr);
}

TEST(CPUBufferReadOnly, WritesGiveTheBufferItsOwnMemoryAndLeaveTheBlockUnchanged) {
    constexpr char warning[] =
        "[virtual uint8_t *quarn::filterChain::CPUBuffer::getData(bool)]: Casting read-only buffer to a writable "
        "buffer";
    std::vector<std::uint8_t> const block = countingBytes(4 * 6);
    std::vector<std::uint8_t> const replacement(4 * 6, 0xEE);
    CPUBuffer const other(replacement.data(), 4, 4, 6, PixelType::u8c1);
    struct Case {
        char const* name;
        std::function<void(CPUBuffer&)> write;
        std::vector<std::uint8_t> expected;
    };
    // The 2 × 2 rectangle at (1, 1) in rows of 4 covers bytes 5, 6, 9 and 10. The other 20 bytes
    // must be the block's own, so they have to be carried over into the new memory.
    std::vector<std::uint8_t> rectangle = block;
    for (int row = 1; row < 3; ++row)
        for (int column = 1; column < 3; ++column) rectangle[row * 4 + column] = 0xEE;
    Case const cases[] = {
        {"upload", [&](CPUBuffer& b) { b.upload(replacement.data(), 4, 4, 6, PixelType::u8c1); }, replacement},
        {"rectangle upload",
         [&](CPUBuffer& b) { b.upload(replacement.data(), 4, 1, 1, 2, 2, 4, 6, PixelType::u8c1); }, rectangle},
        {"zero", [](CPUBuffer& b) { b.zero(); }, std::vector<std::uint8_t>(24, 0)},
        {"assignment", [&](CPUBuffer& b) { b = other; }, replacement},
        {"assign", [&](CPUBuffer& b) { b.assign(CPUBufferView(other)); }, replacement},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> memory = block;
        CPUBuffer buffer(static_cast<std::uint8_t const*>(memory.data()), 4, 4, 6, PixelType::u8c1);
        // These writes must not log the cast warning that a direct request for the writable
        // pointer gives below.
        EXPECT_THAT(linesLoggedBy([&] { c.write(buffer); }), IsEmpty());
        EXPECT_EQ(memory, block);
        EXPECT_EQ(stateOf(buffer), State::owning);
        EXPECT_EQ(packedPixels(buffer), c.expected);
    }

    std::vector<std::uint8_t> memory = block;
    CPUBuffer buffer(static_cast<std::uint8_t const*>(memory.data()), 4, 4, 6, PixelType::u8c1);
    // Asking for the writable pointer makes no copy: it gives the borrowed address and a warning.
    // A caller that only reads should go through a const reference, which logs nothing.
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_EQ(buffer.getData(), memory.data()); }),
                ElementsAre(test::warning(warning)));
    EXPECT_THAT(linesLoggedBy([&] { std::as_const(buffer).getData(); }), IsEmpty());
    // A span can be written through, so the conversion logs a line as well.
    EXPECT_EQ(linesLoggedBy([&] { CPUBufferSpan span = buffer; }).size(), 1u);
}

TEST(CPUBufferDownload, NeverWritesBeyondTheCallersRowsAndStride) {
    CPUBuffer source;
    std::vector<std::uint8_t> const pixels = countingBytes(16 * 4);
    ASSERT_TRUE(source.upload(pixels.data(), 16, 16, 4, PixelType::u8c1));
    // The destination holds exactly 2 rows of 8 bytes (ASan checks every byte beyond).
    auto expectTopLeft = [&](Buffer const& from) {
        std::vector<std::uint8_t> destination(8 * 2);
        EXPECT_TRUE(from.download(destination.data(), 8, 8, 2));
        // The top left 8 × 2 pixels of a picture 16 wide: row 0 gives 1 to 8, and row 1 starts at
        // 16 + 1 = 17.
        std::vector<std::uint8_t> const expected = {1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 19, 20, 21, 22, 23, 24};
        EXPECT_EQ(destination, expected);
    };
    expectTopLeft(source);
    expectTopLeft(CPUBufferView(source));
    expectTopLeft(static_cast<CPUBufferSpan>(source));
    // A wider destination stride takes only the buffer's own pixel bytes per row.
    std::vector<std::uint8_t> wide(32 * 4, 0xCC);
    EXPECT_TRUE(source.download(wide.data(), 32, 16, 4));
    // Byte 15 is the last pixel of row 0, byte 16 is the destination's own padding and keeps its
    // fill, and byte 32 is the first pixel of row 1, 16 + 1 = 17.
    EXPECT_EQ(wide[15], 16);
    EXPECT_EQ(wide[16], 0xCC);
    EXPECT_EQ(wide[32], 17);
}

TEST(CPUBufferDownload, NegativeDimensionsAndMissingMemoryAreRefused) {
    constexpr char signature[] =
        "[virtual bool quarn::filterChain::CPUBuffer::download(uint8_t *, int, int, int, "
        "quarn::optional<AsyncParameters>) const]: ";
    CPUBuffer buffer(4, 4, PixelType::u8c1);
    std::vector<std::uint8_t> destination(16);
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_FALSE(buffer.download(destination.data(), -4, 4, 4)); }),
                ElementsAre(test::error(std::string(signature) + "Dimensions must not be negative")));
    // The detached buffer still claims 4 × 4 pixels but has no memory for them, which is an error.
    // The empty buffer below has no pixels to give, so its download succeeds.
    buffer.detach();
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_FALSE(buffer.download(destination.data(), 4, 4, 4)); }),
                ElementsAre(test::error(std::string(signature) + "The buffer holds no memory")));
    CPUBuffer const empty;
    EXPECT_TRUE(empty.download(destination.data(), 4, 4, 4));  // nothing to write

    // A negative width or height is no refusal: it leaves no pixel to copy.
    CPUBuffer const filled(4, 4, PixelType::u8c1, Buffer::Flag::zeroFill);
    std::vector<std::uint8_t> untouched(16, 9);
    // The pointer form returns true and writes nothing. The span form of download, tested in
    // BufferTest.cpp, throws for a height of -1 instead.
    for (auto [w, h] : {std::pair{-1, 4}, std::pair{4, -1}}) {
        EXPECT_THAT(linesLoggedBy([&] { EXPECT_TRUE(filled.download(untouched.data(), 4, w, h)); }), IsEmpty());
        EXPECT_THAT(linesLoggedBy([&] { EXPECT_TRUE(CPUBufferView(filled).download(untouched.data(), 4, w, h)); }),
                    IsEmpty());
    }
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 9));
}

TEST(CPUBufferUpload, NegativeDimensionsAreRefused) {
    constexpr char signature[] =
        "[virtual bool quarn::filterChain::CPUBuffer::upload(const uint8_t *, int, int, int, "
        "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)]: ";
    std::vector<std::uint8_t> const source(64);
    CPUBuffer buffer(4, 4, PixelType::u8c1);
    // A negative stride is refused before the buffer is shaped, so the 4 × 4 shape from before is
    // still there.
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_FALSE(buffer.upload(source.data(), -4, 4, 4, PixelType::u8c1)); }),
                ElementsAre(test::error(std::string(signature) + "Dimensions must not be negative")));
    EXPECT_EQ(buffer.width, 4);
    // A negative size is refused by create: its line, and the buffer left empty. The raw and the
    // rectangle upload (negative image size, or an image no buffer can be made for) alike.
    struct Case {
        char const* dimensions;
        std::function<bool(CPUBuffer&)> upload;
    };
    // In the rectangle form, the source stride is followed by the rectangle as x, y, width and
    // height, and then by the size of the whole image. Here the 1 × 1 rectangle is fine and the
    // image size is what fails.
    Case const cases[] = {
        {"4x-4", [&](CPUBuffer& b) { return b.upload(source.data(), 4, 4, -4, PixelType::u8c1); }},
        {"-4x4", [&](CPUBuffer& b) { return b.upload(source.data(), 4, 0, 0, 1, 1, -4, 4, PixelType::u8c1); }},
        {"0x4", [&](CPUBuffer& b) { return b.upload(source.data(), 4, 0, 0, 1, 1, 0, 4, PixelType::u8c1); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.dimensions);
        CPUBuffer shaped(4, 4, PixelType::u8c1);
        auto const lines = linesLoggedBy([&] { EXPECT_FALSE(c.upload(shaped)); });
        EXPECT_THAT(lines, ElementsAre(test::error(std::string(createSignature) +
                                                   "Failed to create the buffer with pixel type: " +
                                                   toOstreamString(PixelType::u8c1) + " dim: " + c.dimensions +
                                                   " and stride: 0")));
        EXPECT_TRUE(shaped.isEmpty());
        EXPECT_EQ(shaped.getData(), nullptr);
    }
    // A null source still shapes the buffer.
    EXPECT_TRUE(buffer.upload(nullptr, 0, 6, 2, PixelType::u16c1));
    EXPECT_EQ(buffer.width, 6);
    EXPECT_EQ(buffer.pixelType, PixelType::u16c1);
}

// Consumers take a new time stamp for new contents: an upload that copies nothing into a
// buffer of unchanged shape leaves the FrameId alone; one that copies stamps it.
TEST(CPUBufferUpload, OnlyACopyStampsTheTime) {
    // One nanosecond after the clock's epoch: a stamp taken during the test cannot be equal to it.
    FrameId::TimePoint const stamped{std::chrono::nanoseconds(1)};
    std::vector<std::uint8_t> const source = countingBytes(8);
    struct Case {
        char const* name;
        // Detaching keeps the 4 × 2 shape, so create sees nothing to change and allocates nothing.
        // The upload then has no place to copy to, yet still returns true.
        bool detached;
        std::uint8_t const* source;
        bool newStamp;
    };
    Case const cases[] = {
        {"null source", false, nullptr, false},
        {"buffer without memory", true, source.data(), false},
        {"copy", false, source.data(), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CPUBuffer buffer(4, 2, PixelType::u8c1);
        if (c.detached) buffer.detach();
        // Set last, after the buffer is made and perhaps detached, so that a different stamp can
        // only come from the upload.
        buffer.setTimeStamp(stamped);
        EXPECT_TRUE(buffer.upload(c.source, 4, 4, 2, PixelType::u8c1));
        EXPECT_EQ(buffer.getFrameId().timeStamp != stamped, c.newStamp);
        EXPECT_EQ(buffer.getFrameIndex(), 0u);
    }
}

TEST(CPUBufferUpload, RectangleEqualsOpenCvsRegionCopy) {
    cv::Mat source(10, 20, CV_16UC1);
    cv::randu(source, 0, 65535);
    cv::Mat expected(10, 20, CV_16UC1, cv::Scalar(1234));
    cv::Rect const roi(3, 2, 5, 4);
    source(roi).copyTo(expected(roi));

    CPUBuffer buffer;
    ASSERT_TRUE(buffer.upload(expected.data, static_cast<int>(expected.step[0]), 20, 10, PixelType::u16c1));
    // Rebuilds the expected picture: 1234 everywhere, and then the source's pixels inside the
    // rectangle only.
    cv::Mat(10, 20, CV_16UC1, cv::Scalar(1234)).copyTo(expected);
    source(roi).copyTo(expected(roi));
    CPUBuffer prefilled;
    cv::Mat const background(10, 20, CV_16UC1, cv::Scalar(1234));
    ASSERT_TRUE(prefilled.upload(background));
    // The source pointer is the origin of the whole image, not the corner of the rectangle. With
    // 40-byte source rows, the first pixel taken at (3, 2) lies at byte 2 × 40 + 3 × 2 = 86.
    ASSERT_TRUE(prefilled.upload(source.data, static_cast<int>(source.step[0]), 3, 2, 5, 4, 20, 10, PixelType::u16c1));
    cv::Mat result;
    ASSERT_TRUE(prefilled.download(result));
    // NORM_INF is the largest difference of any pixel, so 0 means that the pictures are equal, the
    // background outside the rectangle included.
    EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0);
}

TEST(CPUBufferUpload, RectanglesOutsideTheImageAreRefusedBeforeAnythingChanges) {
    constexpr char signature[] =
        "[virtual bool quarn::filterChain::CPUBuffer::upload(const uint8_t *, int, int, int, int, int, int, int, "
        "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)]: ";
    std::vector<std::uint8_t> const source(20 * 10, 9);
    struct Case {
        int x, y, w, h;
    };
    // 16 + 5 = 21 exceeds the width of 20, and 8 + 3 = 11 the height of 10. In the last case x +
    // width does not fit in an int, so a wrapped sum must not let the rectangle pass.
    Case const outside[] = {{16, 0, 5, 1}, {0, 8, 1, 3}, {-1, 0, 2, 2}, {0, 0, -1, 2}, {2147483647, 0, 1, 1}};
    for (auto const& c : outside) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        CPUBuffer buffer(3, 3, PixelType::u8c1);
        auto const lines = linesLoggedBy([&] {
            EXPECT_FALSE(buffer.upload(source.data(), 20, c.x, c.y, c.w, c.h, 20, 10, PixelType::u8c1));
        });
        EXPECT_THAT(lines, ElementsAre(test::error(std::string(signature) + "The rectangle (" + std::to_string(c.x) +
                                                  ", " + std::to_string(c.y) + ", " + std::to_string(c.w) + ", " +
                                                  std::to_string(c.h) + ") lies outside the image of 20x10")));
        // The refusal comes before any reshaping: the buffer is still 3 wide, not 20.
        EXPECT_EQ(buffer.width, 3);
    }
    CPUBuffer buffer;
    EXPECT_EQ(linesLoggedBy([&] {
                  EXPECT_FALSE(buffer.upload(source.data(), 10, 0, 0, 1, 1, 20, 10, PixelType::u8c1));
              }).size(),
              1u);  // a stride shorter than the image's rows
    EXPECT_TRUE(buffer.upload(source.data(), 20, 0, 0, 20, 10, 20, 10, PixelType::u8c1));  // the whole image
}

// A shape no buffer can be made for may still be the buffer's own (an attachment, or the empty
// buffer's 0x0): create then keeps it, and a rectangle outside it must still be refused, not
// copied past the attached memory. A negative size of the buffer's own is refused the same way.
// A read-only attachment's own shape is not kept.
TEST(CPUBufferUpload, RectanglesOutsideTheBuffersOwnUncreatableShapeAreRefused) {
    constexpr char rawSignature[] =
        "[virtual bool quarn::filterChain::CPUBuffer::upload(const uint8_t *, int, int, int, "
        "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)]: ";
    constexpr char rectangleSignature[] =
        "[virtual bool quarn::filterChain::CPUBuffer::upload(const uint8_t *, int, int, int, int, int, int, int, "
        "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)]: ";
    std::vector<std::uint8_t> const source(64, 9);
    struct Case {
        int width, height;
        PixelType type;
        bool attached;
    };
    // The first three are the buffer's own shape through an attachment, and the last is the shape
    // that a fresh buffer has anyway.
    Case const cases[] = {{0, 0, PixelType::u8c1, true}, {-4, 4, PixelType::u8c1, true},
                          {4, -4, PixelType::u8c1, true}, {0, 0, PixelType::undefined, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.attached ? " attached" : " empty"));
        std::vector<std::uint8_t> memory(16, 1);
        CPUBuffer buffer;
        // The block has 16 bytes at a stride of 16. Copying the 4 × 4 rectangle would reach byte 3
        // × 16 + 4 = 52, far past its end.
        if (c.attached) buffer.attach(static_cast<void*>(memory.data()), 16, c.width, c.height, c.type);
        auto const lines = linesLoggedBy([&] {
            EXPECT_FALSE(buffer.upload(source.data(), 4, 0, 0, 4, 4, c.width, c.height, c.type));
        });
        EXPECT_THAT(lines, ElementsAre(test::error(std::string(rectangleSignature) +
                                                  "The rectangle (0, 0, 4, 4) lies outside the image of " +
                                                  std::to_string(c.width) + "x" + std::to_string(c.height))));
        EXPECT_EQ(memory, std::vector<std::uint8_t>(16, 1));
        EXPECT_EQ(buffer.width, c.width);
        // create accepts the buffer's own negative shape as unchanged, so the plain upload has to
        // refuse it itself. That is why this line carries the upload's signature and not create's.
        if (c.width < 0 || c.height < 0) {
            EXPECT_THAT(linesLoggedBy([&] { EXPECT_FALSE(buffer.upload(source.data(), 4, c.width, c.height, c.type)); }),
                        ElementsAre(test::error(std::string(rawSignature) + "Dimensions must not be negative")));
        }
    }
    // Memory attached read-only is given up before anything is written, so its own shape is
    // create's to refuse like any other: create's line, an empty buffer, the memory untouched.
    std::vector<std::uint8_t> const constant(16, 1);
    CPUBuffer readOnly;
    readOnly.attach(static_cast<void const*>(constant.data()), 16, 0, 0, PixelType::u8c1);
    // The same call on writable memory is refused for its rectangle. Here the attachment is
    // dropped first, so 0x0 is no longer a shape to keep and create is the one that refuses.
    auto const lines = linesLoggedBy([&] {
        EXPECT_FALSE(readOnly.upload(source.data(), 4, 0, 0, 4, 4, 0, 0, PixelType::u8c1));
    });
    EXPECT_THAT(lines, ElementsAre(test::error(std::string(createSignature) +
                                               "Failed to create the buffer with pixel type: " +
                                               toOstreamString(PixelType::u8c1) + " dim: 0x0 and stride: 0")));
    EXPECT_TRUE(readOnly.isEmpty());
    EXPECT_FALSE(readOnly.isAttached());
    EXPECT_EQ(constant, std::vector<std::uint8_t>(16, 1));
}

TEST(CPUBufferCopies, DeepCopiesRealignAndKeepPixelsAndFrameIndex) {
    CPUBuffer packed(10, 4, PixelType::u8c3, Buffer::Flag::noPadding);
    ASSERT_EQ(packed.stride, 30);
    std::vector<std::uint8_t> const pixels = countingBytes(120);
    ASSERT_TRUE(packed.upload(pixels.data(), 30, 10, 4, PixelType::u8c3));  // same size: keeps the packed memory
    ASSERT_EQ(packed.stride, 30);
    packed.setFrameIndex(17);
    packed.colorSpace = ColorSpaceType::rgb;
    std::recursive_mutex mutex;
    // The mutex and the buffer type are given values other than their defaults, so the checks on
    // the clone can show that neither is copied.
    packed.mutex = &mutex;
    packed.setBufferType(99);

    auto const copy = packed.clone();
    // The cast to a reference throws if clone() gives anything but a CPUBuffer.
    auto const& clone = dynamic_cast<CPUBuffer const&>(*copy);
    // The clone is laid out anew: its 30 pixel bytes per row are padded to 32, although the
    // original is packed.
    EXPECT_EQ(clone.stride, 32);
    EXPECT_EQ(packedPixels(clone), pixels);
    EXPECT_EQ(clone.getFrameIndex(), 17u);
    // Not a strict comparison, because two stamps taken close together may be equal.
    EXPECT_GE(clone.getFrameId().timeStamp, packed.getFrameId().timeStamp);
    EXPECT_EQ(clone.colorSpace, ColorSpaceType::rgb);
    EXPECT_EQ(clone.mutex, nullptr);
    EXPECT_EQ(clone.getBufferType(), 0u);

    CPUBuffer fromView(CPUBufferView(pixels.data(), 30, 10, 4, PixelType::u8c3));
    EXPECT_EQ(packedPixels(fromView), pixels);
    CPUBuffer const empty;
    EXPECT_TRUE(CPUBuffer(empty).isEmpty());
}

TEST(CPUBufferCopies, AssignmentsAndCopiesTakeLabelsAndStampOnlyWhenTheyCopyRows) {
    FrameId::TimePoint const stamped{std::chrono::nanoseconds(1)};
    std::vector<std::uint8_t> const pixels = countingBytes(8);
    // Takes the source by value and returns it, so one lambda labels buffers, views and spans
    // alike. The labels, rgb and 9, differ from those of the target below, gray and 3.
    auto labelled = [](auto source) {
        source.colorSpace = ColorSpaceType::rgb;
        source.setFrameIndex(9);
        return source;
    };
    CPUBuffer const empty = labelled(CPUBuffer());
    // The width is 0, so create cannot make a buffer of this size and no row is copied, although
    // the view has data.
    CPUBufferView const refusedView = labelled(CPUBufferView(pixels.data(), 4, 0, 2, PixelType::u8c1));
    // The shape is valid and equals the target's, so create has nothing to do; the copy stops only
    // because there is no data.
    CPUBufferSpan const spanWithoutData = labelled(CPUBufferSpan(nullptr, 4, 4, 2, PixelType::u8c1));
    CPUBufferView const view = labelled(CPUBufferView(pixels.data(), 4, 4, 2, PixelType::u8c1));
    struct Case {
        char const* name;
        std::function<void(CPUBuffer&)> assign;
        std::function<CPUBuffer()> construct;
        // Decides all the expectations: with copied rows the source's labels and a new stamp must
        // arrive; without them the target keeps its own labels and its old stamp.
        bool copied;
    };
    Case const cases[] = {
        {"create fails for the view's size", [&](CPUBuffer& b) { b = refusedView; },
         [&] { return CPUBuffer(refusedView); }, false},
        {"create fails for an empty buffer", [&](CPUBuffer& b) { b = empty; }, [&] { return CPUBuffer(empty); },
         false},
        {"a span without data", [&](CPUBuffer& b) { b = spanWithoutData; },
         [&] { return CPUBuffer(spanWithoutData); }, false},
        {"rows copied", [&](CPUBuffer& b) { b = view; }, [&] { return CPUBuffer(view); }, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CPUBuffer buffer(4, 2, PixelType::u8c1);
        buffer.colorSpace = ColorSpaceType::gray;
        buffer.setFrameIndex(3);
        buffer.setTimeStamp(stamped);
        (void)linesLoggedBy([&] { c.assign(buffer); });
        EXPECT_EQ(buffer.getFrameId().timeStamp != stamped, c.copied);
        // A buffer that took no rows keeps its own labels: it never claims to hold the source's frame.
        EXPECT_EQ(buffer.colorSpace, c.copied ? ColorSpaceType::rgb : ColorSpaceType::gray);
        EXPECT_EQ(buffer.getFrameIndex(), c.copied ? 9u : 3u);

        CPUBuffer constructed;
        (void)linesLoggedBy([&] { constructed = c.construct(); });
        // A constructed buffer has no earlier labels to keep, so without copied rows it shows the
        // defaults: an undefined colour space and index 0.
        EXPECT_EQ(constructed.colorSpace, c.copied ? ColorSpaceType::rgb : ColorSpaceType::undefined);
        EXPECT_EQ(constructed.getFrameIndex(), c.copied ? 9u : 0u);
    }
}

TEST(CPUBufferCopies, AssignFromAWindowOnItsOwnMemory) {
    CPUBuffer buffer;
    std::vector<std::uint8_t> const pixels = countingBytes(8 * 8);
    ASSERT_TRUE(buffer.upload(pixels.data(), 8, 8, 8, PixelType::u8c1));
    CPUBufferView const window = std::as_const(buffer).subarea(2, 2, 4, 3);
    buffer = window;  // create frees the memory the window points into
    // The window starts at column 2 of row 2, byte 2 × 8 + 2, which holds 19. Each further row is
    // 8 higher: 27 and 35. These values survive only if the rows are taken out before the old
    // block goes.
    std::vector<std::uint8_t> const expected = {19, 20, 21, 22, 27, 28, 29, 30, 35, 36, 37, 38};
    EXPECT_EQ(buffer.width, 4);
    EXPECT_EQ(packedPixels(buffer), expected);
    CPUBuffer& alias = buffer;
    // Self-assignment must keep both the shape and the pixels.
    buffer = alias;
    EXPECT_EQ(packedPixels(buffer), expected);
}

TEST(CPUBufferAssign, CopiesHostBuffersAndRefusesOthers) {
    std::vector<std::uint8_t> const pixels = countingBytes(12);
    CPUBufferView const view(pixels.data(), 4, 4, 3, PixelType::u8c1);
    CPUBuffer buffer;
    buffer.assign(view);
    EXPECT_EQ(packedPixels(buffer), pixels);
    // isSameType compares the kind of buffer, not the contents: an empty CPUBuffer matches, while
    // a view with the very same pixels does not.
    EXPECT_TRUE(buffer.isSameType(CPUBuffer()));
    EXPECT_FALSE(buffer.isSameType(view));

    test::InertBuffer const other;
    try {
        // An unsupported kind is reported by an exception, and the target still holds its earlier
        // pixels afterwards.
        buffer.assign(other);
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Input Buffer type is not supported");
    }
    EXPECT_EQ(packedPixels(buffer), pixels);
}

TEST(CPUBufferOtherDevices, OpenClAndCudaBuffersAreNeverConverted) {
    // Neither kind has an implementation; only its address is passed, never read.
    test::InertBuffer placeholder;
    auto const& clBuffer = reinterpret_cast<CLBuffer const&>(placeholder);
    auto const& cudaBuffer = reinterpret_cast<CUDABuffer const&>(placeholder);
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_TRUE(CPUBuffer(clBuffer).isEmpty()); }),
                ElementsAre(test::error(
                    "[quarn::filterChain::CPUBuffer::CPUBuffer(const quarn::filterChain::CLBuffer &)]: OpenCL isn't "
                    "supported")));
    EXPECT_EQ(linesLoggedBy([&] { EXPECT_TRUE(CPUBuffer(cudaBuffer).isEmpty()); }).size(), 1u);
    CPUBuffer buffer(2, 2, PixelType::u8c1);
    auto const* memory = buffer.getData();
    // Construction from such a buffer gives an empty one, but assignment leaves the target as it
    // was: the same memory, plus one error line.
    EXPECT_THAT(linesLoggedBy([&] { buffer = cudaBuffer; }),
                ElementsAre(test::error("[quarn::filterChain::CPUBuffer &quarn::filterChain::CPUBuffer::operator=(const "
                                        "quarn::filterChain::CUDABuffer &)]: CUDA isn't supported")));
    EXPECT_EQ(linesLoggedBy([&] { buffer = clBuffer; }).size(), 1u);
    EXPECT_EQ(buffer.getData(), memory);
}

TEST(CPUBufferWindows, SubareasMustFitTheirParent) {
    CPUBuffer buffer(10, 4, PixelType::u8c1);
    buffer.colorSpace = ColorSpaceType::gray;
    buffer.setFrameIndex(3);
    // 2 + 8 = 10 and 2 + 2 = 4 touch the parent's right and lower edge exactly, which is allowed.
    // The window keeps the parent's stride, since its rows lie that far apart in memory.
    CPUBufferSpan const span = buffer.subarea(2, 2, 8, 2);
    EXPECT_EQ(span.getData(), buffer.getData(2, 2));
    EXPECT_EQ(span.stride, buffer.stride);
    EXPECT_EQ(span.width, 8);
    EXPECT_EQ(span.colorSpace, ColorSpaceType::gray);
    EXPECT_EQ(span.getFrameIndex(), 3u);
    EXPECT_NO_THROW(buffer.subarea(0, 0, 10, 4));
    struct Case {
        int x, y, w, h;
    };
    // 3 + 8 = 11 is beyond the width of 10 and 1 + 4 = 5 beyond the height of 4. In the last case
    // x + width does not fit in an int and must still be refused.
    Case const bad[] = {{3, 0, 8, 4}, {0, 1, 10, 4}, {-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, -1, 1}, {0, 0, 1, -1},
                        {2147483647, 0, 2, 1}};
    for (auto const& c : bad) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        // The four ways to make a window must refuse alike. The span itself begins at (2, 2), so
        // its attempt subtracts 2 from the corner to name the same place in the buffer.
        for (auto const& attempt : std::vector<std::function<void()>>{
                 [&] { buffer.subarea(c.x, c.y, c.w, c.h); },
                 [&] { std::as_const(buffer).subarea(c.x, c.y, c.w, c.h); },
                 [&] { span.subarea(c.x - 2, c.y - 2, c.w, c.h); },
                 [&] { CPUBufferView(buffer).subarea(c.x, c.y, c.w, c.h); }}) {
            try {
                attempt();
                ADD_FAILURE() << "no exception";
            } catch (std::out_of_range const& e) {
                EXPECT_STREQ(e.what(), "Subview must be smaller than its parent");
            }
        }
    }
}

TEST(CPUBufferWindows, WritesThroughAWindowStayInsideIt) {
    // Packed rows: the window's last row ends 2 bytes before the block does.
    CPUBuffer buffer(10, 4, PixelType::u8c1, Buffer::Flag::noPadding);
    std::memset(buffer.getData(), 0xFF, 40);
    CPUBufferSpan window = buffer.subarea(1, 2, 7, 2);
    // Must clear 7 bytes in each row and step over the rest. The window begins at byte 2 × 10 + 1
    // = 21, so clearing stride × height = 20 bytes in one go would end at 41, past the block of
    // 40.
    window.zero();
    std::vector<std::uint8_t> const source(16, 5);  // rows of 8 bytes: wider than the window
    EXPECT_TRUE(buffer.subarea(1, 0, 7, 2).upload(source.data(), 8, 7, 2, PixelType::u8c1));
    // Rows 0 and 1 take the uploaded fives and rows 2 and 3 the zeros, in columns 1 to 7. Columns
    // 0, 8 and 9 keep 0xFF in all four rows.
    std::vector<std::uint8_t> expected(40, 0xFF);
    for (int row = 0; row < 2; ++row)
        for (int column = 1; column < 8; ++column) expected[row * 10 + column] = 5;
    for (int row = 2; row < 4; ++row)
        for (int column = 1; column < 8; ++column) expected[row * 10 + column] = 0;
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.getData(), buffer.getData() + 40), expected);

    // Attached memory may be a window too.
    std::vector<std::uint8_t> image(40, 0xFF);
    // Byte 21 is column 1 of row 2 in rows of 10. Zeroing 7 columns in 2 rows must change 14 bytes
    // of the image and no more.
    CPUBuffer attached(image.data() + 21, 10, 7, 2, PixelType::u8c1);
    attached.zero();
    EXPECT_EQ(std::count(image.begin(), image.end(), 0), 14);
}

TEST(CPUBufferSpanAndView, SpansTakeOnlyExactMatchesAndViewsNothing) {
    constexpr char signature[] =
        "[virtual bool quarn::filterChain::CPUBufferSpan::upload(const uint8_t *, int, int, int, "
        "quarn::filterChain::PixelType, quarn::optional<AsyncParameters>)]: ";
    std::vector<std::uint8_t> memory(40);
    CPUBufferSpan span(memory.data(), 10, 10, 4, PixelType::u8c1);
    std::vector<std::uint8_t> const source = countingBytes(80);
    // The line gives the span's own value first and the requested one in brackets. Width and
    // height agree here, so the pixel type alone causes the refusal.
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_FALSE(span.upload(source.data(), 20, 10, 4, PixelType::u16c1)); }),
                ElementsAre(test::error(std::string(signature) +
                                        "CPUBufferSpan requires exact match in width(10 [10]), height(4 [4]) and "
                                        "pixel type(PixelType::u8c1 [PixelType::u16c1])")));
    // A negative size is one more size that does not match.
    EXPECT_THAT(linesLoggedBy([&] { EXPECT_FALSE(span.upload(source.data(), 10, -10, 4, PixelType::u8c1)); }),
                ElementsAre(test::error(std::string(signature) +
                                        "CPUBufferSpan requires exact match in width(10 [-10]), height(4 [4]) and "
                                        "pixel type(PixelType::u8c1 [PixelType::u8c1])")));
    EXPECT_TRUE(span.upload(source.data(), 10, 10, 4, PixelType::u8c1));
    EXPECT_EQ(memory, std::vector<std::uint8_t>(source.begin(), source.begin() + 40));
    // A span cannot take another shape. It also refuses the rectangle form of upload, even for a
    // rectangle that fits.
    EXPECT_FALSE(span.create(3, 3, PixelType::u8c1, {}));
    EXPECT_FALSE(span.upload(source.data(), 10, 0, 0, 1, 1, 10, 4, PixelType::u8c1));
    span.assign(CPUBuffer(10, 4, PixelType::u8c1, Buffer::Flag::zeroFill));
    EXPECT_EQ(memory[5], 6);  // assign into a span changes nothing
    // Column 1 of row 1 in rows of 10 bytes: 10 + 1 = 11.
    EXPECT_EQ(span.getDataMutable(1, 1), memory.data() + 11);

    CPUBufferView view(memory.data(), 10, 10, 4, PixelType::u8c1);
    // A view hands out its pixels through the const form only. The writable form gives null, so a
    // caller has to reach the view through a const reference to read it.
    EXPECT_EQ(view.getData(), nullptr);  // the writable form
    EXPECT_EQ(std::as_const(view).getData(1, 2), memory.data() + 21);
    // Refused although the size and type match exactly, unlike the same upload into the span
    // above.
    EXPECT_FALSE(view.upload(source.data(), 10, 10, 4, PixelType::u8c1));
    EXPECT_FALSE(view.create(10, 4, PixelType::u8c1, {}));
    view.zero();
    EXPECT_EQ(memory[0], 1);
    EXPECT_TRUE(view.isSameType(CPUBufferView()));
    EXPECT_FALSE(view.isSameType(span));
    // Copying is still allowed: the clone holds the same 40 pixels, which zero() above did not
    // change.
    auto const copy = view.clone();
    EXPECT_EQ(packedPixels(*copy), std::vector<std::uint8_t>(source.begin(), source.begin() + 40));
}

// Borrowing a matrix has no result, unlike the pointer forms.
static_assert(std::is_void_v<decltype(std::declval<CPUBuffer&>().attach(std::declval<cv::Mat&>()))>);

TEST(CPUBufferAttach, MatricesAreBorrowedWithTheirPixelType) {
    cv::Mat matrix(3, 5, CV_32FC1, cv::Scalar(1.5));
    CPUBuffer buffer;
    buffer.attach(matrix);
    EXPECT_EQ(buffer.getData(), matrix.data);
    EXPECT_EQ(buffer.pixelType, PixelType::f32c1);
    // Five floats take 5 × 4 = 20 bytes. Borrowed memory keeps the matrix's own row step and is
    // not padded to 32.
    EXPECT_EQ(buffer.stride, 20);
    EXPECT_TRUE(buffer.isAttached());
    EXPECT_FALSE(buffer.isAttachmentConst());

    cv::Mat signedPixels(2, 2, CV_16SC1);
    // OpenCV's signed 16-bit type has no way back to a pixel type, so attaching such a matrix logs
    // a line and leaves the type undefined.
    EXPECT_EQ(linesLoggedBy([&] { buffer.attach(signedPixels); }).size(), 1u);
    EXPECT_EQ(buffer.pixelType, PixelType::undefined);

    CPUBufferView const view(matrix);
    EXPECT_EQ(view.getData(), matrix.data);
    EXPECT_EQ(view.width, 5);
}

TEST(CPUBufferFactory, StaticCreateMakesAnEmptyHeapBufferThatReleasesItself) {
    // The buffer comes as a raw pointer that the caller owns; release() ends its life, so the
    // pointer must not be used afterwards.
    Buffer* buffer = CPUBuffer::create();
    EXPECT_TRUE(buffer->isEmpty());
    EXPECT_EQ(buffer->deviceType, DeviceType::cpu);
    buffer->release();  // LeakSanitizer checks that it is gone
}

TEST(CPUBufferMutex, OperationsRunUnderTheSharedMutexAndReleaseIt) {
    std::recursive_mutex mutex;
    CPUBuffer buffer;
    // The buffer holds only a pointer to the mutex, so the mutex has to exist for as long as the
    // buffer uses it.
    buffer.mutex = &mutex;
    std::vector<std::uint8_t> const pixels = countingBytes(16);
    // Declared outside the block on purpose of order: the destructor of a future from std::async
    // waits for its task, and that task cannot finish while the lock is held.
    std::future<bool> upload;
    {
        std::unique_lock const held(mutex);
        // Has to run on another thread. The mutex is recursive, so an upload from the thread that
        // holds it would pass straight through.
        upload = std::async(std::launch::async, [&] { return buffer.upload(pixels.data(), 4, 4, 4, PixelType::u8c1); });
        EXPECT_EQ(upload.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // held off
    }
    EXPECT_TRUE(upload.get());
    EXPECT_EQ(packedPixels(buffer), pixels);
    // Asks from another thread for the same reason: a lock left behind by this thread would not
    // stop its own try_lock. The loop allows repeated tries because try_lock may fail even when
    // the mutex is free.
    auto lockable = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000; ++i) {
            if (mutex.try_lock()) {
                mutex.unlock();
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    });
    EXPECT_TRUE(lockable.get());
}

TEST(CopyData, EqualStridesAsOneBlockOtherwiseTheShorterRow) {
    std::vector<std::uint8_t> const source = countingBytes(12);
    std::vector<std::uint8_t> same(12);
    copyData(source.data(), 4, same.data(), 4, 4, 3);
    EXPECT_EQ(same, source);
    std::vector<std::uint8_t> narrow(9, 0);
    // Each 4-byte source row is cut to the destination's stride of 3, which drops 4, 8 and 12.
    // Copying full rows would end at byte 2 × 3 + 4 = 10, past the 9 bytes available.
    copyData(source.data(), 4, narrow.data(), 3, 4, 3);
    EXPECT_EQ(narrow, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
}

TEST(CPUBufferAsyncState, WaitingWithoutAPendingCopyIsAMissingState) {
    CPUBuffer const buffer(2, 2, PixelType::u8c1);
    try {
        // A buffer that never began an asynchronous copy has no completion to wait for. It answers
        // with the same kind of exception as a second wait after one copy, so callers should wait
        // once per asynchronous transfer.
        buffer.waitForCopyToFinish();
        ADD_FAILURE() << "no exception";
    } catch (std::future_error const& e) {
        EXPECT_EQ(e.code(), std::future_errc::no_state);
    }
}

}  // namespace
}  // namespace quarn::filterChain
