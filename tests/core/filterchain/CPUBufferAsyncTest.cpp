/*
 * Checks that an asynchronous copy cannot be told from a blocking one by whatever is done with the
 * buffer next. Uploads start from first(), and second() supplies different bytes for operations
 * that write again, so stale pixels show up. An asynchronous transfer leaves a completion behind:
 * waitForCopyToFinish takes it once, while reads through the buffer wait for the copy but leave
 * the completion in place. The tests rely on sources and destinations that outlive the copy.
 */
#include "core/filterchain/CPUBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace quarn::filterChain {
namespace {

// Large enough that a copy is usually still running when the next call comes.
constexpr int width = 1000;
constexpr int height = 700;
constexpr int stride = width * 2;  // packed u16c1 rows
// Passing this makes a transfer asynchronous; without the argument it blocks.
Buffer::AsyncParameters const async{2};

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 generator(seed);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Built once and kept to the end of the run. An asynchronous upload may still read its source
// after the call has returned, so a temporary would not do.
std::vector<std::uint8_t> const& first() {
    static std::vector<std::uint8_t> const bytes = randomBytes(std::size_t{stride} * height, 1);
    return bytes;
}

std::vector<std::uint8_t> const& second() {
    static std::vector<std::uint8_t> const bytes = randomBytes(std::size_t{stride} * height, 2);
    return bytes;
}

// Reads the buffer with a blocking download into packed rows, 1000 × 2 × 700 = 1400000 bytes for
// the full picture. It makes no explicit wait, so a copy still running must be waited for by the
// buffer itself.
std::vector<std::uint8_t> downloaded(CPUBuffer const& buffer) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(buffer.width) * buffer.getBytesPerPixel() * buffer.height);
    EXPECT_TRUE(buffer.download(bytes.data(), buffer.width * buffer.getBytesPerPixel(), buffer.width, buffer.height));
    return bytes;
}

TEST(CPUBufferAsync, UploadThenWaitGivesThePixelsAndConsumesTheCompletion) {
    CPUBuffer buffer;
    ASSERT_TRUE(buffer.upload(first().data(), stride, width, height, PixelType::u16c1, async));
    buffer.waitForCopyToFinish();
    EXPECT_EQ(downloaded(buffer), first());
    // The first wait used up the completion, so the second finds no state and throws.
    EXPECT_THROW(buffer.waitForCopyToFinish(), std::future_error);
}

TEST(CPUBufferAsync, ReadingThroughTheBufferWaitsButKeepsTheCompletion) {
    CPUBuffer buffer;
    ASSERT_TRUE(buffer.upload(first().data(), stride, width, height, PixelType::u16c1, async));
    // The bytes are compared with no wait in between, so getData itself has to hold back until the
    // copy is done. The completion is still there for one explicit wait afterwards.
    std::uint8_t const* pixels = std::as_const(buffer).getData();
    EXPECT_EQ(std::memcmp(pixels, first().data(), first().size()), 0);
    EXPECT_NO_THROW(buffer.waitForCopyToFinish());
}

// Each operation runs after an upload of first(), once synchronous and once asynchronous;
// both runs must give the same bytes (and, under the sanitizers, touch no freed memory).
TEST(CPUBufferAsync, OperationsAfterAnUploadSeeTheSynchronousResult) {
    struct Operation {
        char const* name;
        // Takes the owning pointer by reference so that an operation can also destroy the buffer.
        std::function<std::vector<std::uint8_t>(std::unique_ptr<CPUBuffer>&)> run;
    };
    Operation const operations[] = {
        {"download", [](auto& b) { return downloaded(*b); }},
        {"asynchronous download",
         [](auto& b) {
             std::vector<std::uint8_t> bytes(first().size());
             b->download(bytes.data(), stride, width, height, async);
             // bytes is returned on the next line, so the copy into it must be finished here.
             b->waitForCopyToFinish();
             return bytes;
         }},
        {"deep copy", [](auto& b) { return downloaded(CPUBuffer(*b)); }},
        {"assignment",
         [](auto& b) {
             CPUBuffer target;
             target = *b;
             return downloaded(target);
         }},
        {"synchronous upload",
         [](auto& b) {
             b->upload(second().data(), stride, width, height, PixelType::u16c1);
             return downloaded(*b);
         }},
        {"second asynchronous upload",
         [](auto& b) {
             b->upload(second().data(), stride, width, height, PixelType::u16c1, async);
             b->waitForCopyToFinish();
             return downloaded(*b);
         }},
        {"rectangle upload",
         [](auto& b) {
             // Writes 300 × 200 pixels at (100, 50). Pixels outside the rectangle must still be
             // those of first(), so this upload may not overtake the one before it.
             b->upload(second().data(), stride, 100, 50, 300, 200, width, height, PixelType::u16c1, async);
             return downloaded(*b);
         }},
        {"zero",
         [](auto& b) {
             b->zero();
             return downloaded(*b);
         }},
        {"create with a new size",
         [](auto& b) {
             // The new size replaces the block that the pending copy is writing to, so create has
             // to let that copy finish first.
             b->create(10, 10, PixelType::u8c1, Buffer::Flag::zeroFill);
             return downloaded(*b);
         }},
        {"attach",
         [](auto& b) {
             // A late copy of first() must not land in the newly attached memory; the comparison
             // of outside with second() would show it.
             std::vector<std::uint8_t> outside(second());
             b->attach(static_cast<void*>(outside.data()), stride, width, height, PixelType::u16c1);
             std::vector<std::uint8_t> result = downloaded(*b);
             // outside ends with this lambda while the buffer lives on, so the borrowed memory is
             // given back first.
             b->detach();
             EXPECT_EQ(outside, second());
             return result;
         }},
        {"move assignment",
         [](auto& b) {
             *b = CPUBuffer(4, 4, PixelType::u8c1, Buffer::Flag::zeroFill);
             return downloaded(*b);
         }},
        {"move construction",
         [](auto& b) {
             CPUBuffer moved(std::move(*b));
             return downloaded(moved);
         }},
        {"destruction",
         [](auto& b) {
             // Both runs return no bytes, so the comparison says nothing here. What counts is that
             // the destructor waits for the copy, which the sanitizers watch.
             b.reset();
             return std::vector<std::uint8_t>();
         }},
    };
    for (auto const& operation : operations) {
        SCOPED_TRACE(operation.name);
        // Indexed by the flag: 0 holds the blocking run, 1 the asynchronous one.
        std::vector<std::uint8_t> results[2];
        for (bool asynchronous : {false, true}) {
            auto buffer = std::make_unique<CPUBuffer>();
            quarn::optional<Buffer::AsyncParameters> setting;
            if (asynchronous) setting = async;
            ASSERT_TRUE(buffer->upload(first().data(), stride, width, height, PixelType::u16c1, setting));
            results[asynchronous] = operation.run(buffer);
        }
        EXPECT_TRUE(results[0] == results[1]);
    }
}

TEST(CPUBufferAsync, DownloadsFinishBeforeTheSourceChangesOrDies) {
    std::vector<std::uint8_t> beforeChange(first().size());
    std::vector<std::uint8_t> beforeDeath(first().size());
    {
        CPUBuffer source;
        ASSERT_TRUE(source.upload(first().data(), stride, width, height, PixelType::u16c1));
        // No wait follows: the next upload overwrites the source, and the end of the block
        // destroys it. Each must first let the running download finish. Both destinations are
        // declared outside the block and outlive it.
        ASSERT_TRUE(source.download(beforeChange.data(), stride, width, height, async));
        ASSERT_TRUE(source.upload(second().data(), stride, width, height, PixelType::u16c1));
        ASSERT_TRUE(source.download(beforeDeath.data(), stride, width, height, async));
    }
    EXPECT_EQ(beforeChange, first());
    EXPECT_EQ(beforeDeath, second());
}

TEST(CPUBufferAsync, BuffersOnSeveralThreadsCopyIndependently) {
    // 301 floats a row: the buffer's rows are padded, so the copies go row by row.
    auto worker = [](unsigned seed) {
        constexpr int columns = 301;
        constexpr int rows = 200;
        std::vector<std::uint8_t> const pixels = randomBytes(columns * rows * 4, seed);
        std::vector<std::uint8_t> back(pixels.size());
        bool same = true;
        for (int round = 0; round < 20; ++round) {
            CPUBuffer buffer;
            buffer.upload(pixels.data(), columns * 4, columns, rows, PixelType::f32c1, async);
            CPUBuffer copy(buffer);
            copy.download(back.data(), columns * 4, columns, rows, async);
            copy.waitForCopyToFinish();
            // A row has 301 × 4 = 1204 bytes, which goes up to 76 × 16 = 1216. The check makes
            // sure that the rows really are padded.
            same = same && copy.stride == 1216 && back == pixels;
        }
        return same;
    };
    std::vector<std::future<bool>> results;
    // std::launch::async gives each of the six seeds a thread of its own. The workers share no
    // buffer, and their results are checked on the main thread.
    for (unsigned seed = 0; seed < 6; ++seed) results.push_back(std::async(std::launch::async, worker, seed));
    for (auto& result : results) EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace quarn::filterChain
