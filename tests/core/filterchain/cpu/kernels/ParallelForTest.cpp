/*
 * Checks how rows are divided into chunks and how those chunks are run. The first tests take the
 * chunk size alone, against fixed values and a floating-point ceiling. The next walk chunk indices
 * one by one through forEachRow and record the rows visited. The last go through parallelFor,
 * first with a body that counts calls, then with kernels built from buffers, so an error in the
 * size arithmetic shows before the threaded tests depend on it.
 */
#include "core/filterchain/cpu/kernels/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/kernels/ParallelSimpleKernels.h"
#include "tests/core/filterchain/cpu/KernelFixtures.h"

namespace quarn::filterChain {
namespace {

using test::Plane;

TEST(ChunkSize, IsTheCeilingOfRowsPerProcessor) {
    struct Case {
        int rows, processors, expected;
    };
    // 1000 / 6 is 166.67 and rounds up to 167, while a row count of zero or below gives 0. For
    // 2147483647 rows on 2 processors, adding processors − 1 to the rows in an int would overflow,
    // so the ceiling has to be reached another way.
    const Case cases[] = {{3, 8, 1}, {1000, 6, 167}, {0, 8, 0}, {-4, 8, 0}, {16, 8, 2}, {17, 8, 3}, {1, 1, 1},
                          {16777217, 3, 5592406}, {2147483647, 2, 1073741824}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows on " + std::to_string(c.processors));
        EXPECT_EQ(detail::chunkSizeFor(c.rows, c.processors), c.expected);
    }
}

TEST(ChunkSize, EqualsTheSinglePrecisionCeilingBelowTwoToTheTwentyFour) {
    std::vector<int> rows;
    for (int r = 0; r <= 20000; ++r) {
        rows.push_back(r);
    }
    // A float holds each int below 2^24 exactly, so rounding can enter only through the division;
    // these last 2000 values are the largest operands.
    for (int r = (1 << 24) - 2000; r < (1 << 24); ++r) {
        rows.push_back(r);
    }
    for (int processors : {1, 2, 3, 6, 7, 8, 12, 64}) {
        for (int r : rows) {
            const int single = static_cast<int>(std::ceil(static_cast<float>(r) / static_cast<float>(processors)));
            ASSERT_EQ(detail::chunkSizeFor(r, processors), single) << r << " rows on " << processors;
        }
    }
}

TEST(ChunkSize, UsesOneChunkPerProcessor) {
    int chunks = 0;
    int size = -1;
    EXPECT_TRUE(calculateChunkSize(1000, chunks, size));
    EXPECT_EQ(chunks, cv::getNumberOfCPUs());
    EXPECT_EQ(size, detail::chunkSizeFor(1000, chunks));
}

// The rows each chunk index visits.
std::vector<std::vector<int>> rowsByChunk(int chunks, int chunkSize, int firstRow, int rowEnd) {
    std::vector<std::vector<int>> visited(static_cast<std::size_t>(chunks));
    for (int c = 0; c < chunks; ++c) {
        // The plain push_back relies on forEachRow calling back on this thread.
        detail::forEachRow(cv::Range(c, c + 1), chunkSize, firstRow, rowEnd, [&](int y) { visited[c].push_back(y); });
    }
    return visited;
}

TEST(ChunkRows, FollowTheChunkIndex) {
    // 3 rows on 8 processors: chunks 0 to 2 take one row each, the others nothing.
    auto visited = rowsByChunk(8, 1, 0, 3);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(visited[c], c < 3 ? std::vector<int>{c} : std::vector<int>{}) << c;
    }
    // 1000 rows on 6: the last chunk covers rows 835 to 999.
    visited = rowsByChunk(6, 167, 0, 1000);
    EXPECT_EQ(visited[5].front(), 835);
    EXPECT_EQ(visited[5].back(), 999);
    EXPECT_EQ(visited[5].size(), 165u);
    EXPECT_EQ(visited[0].size(), 167u);
    // Rows counted from a first row, and a chunk size of 0.
    visited = rowsByChunk(3, 2, 10, 13);
    // Chunk 1 starts at 10 + 1 · 2 = 12 and is cut off by the row end 13; chunk 2 would start at
    // 14, past the end.
    EXPECT_EQ(visited[0], (std::vector<int>{10, 11}));
    EXPECT_EQ(visited[1], (std::vector<int>{12}));
    EXPECT_TRUE(visited[2].empty());
    EXPECT_TRUE(rowsByChunk(4, 0, 0, 0)[0].empty());
}

// Counts how often each chunk index runs.
class CountingBody : public cv::ParallelLoopBody {
public:
    // Atomics can be neither copied nor moved, so the vector gets its final size here.
    explicit CountingBody(int chunks) : counts_(static_cast<std::size_t>(chunks)) {}
    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            counts_[static_cast<std::size_t>(i)].fetch_add(1);
        }
    }
    int count(int i) const { return counts_[static_cast<std::size_t>(i)].load(); }

private:
    // Mutable because operator() is const in cv::ParallelLoopBody, and atomic because several
    // threads may call it at once.
    mutable std::vector<std::atomic<int>> counts_;
};

TEST(ParallelFor, RunsEveryChunkIndexOnce) {
    for (int chunks : {0, 1, 3, 8, 64}) {
        CountingBody body(chunks);
        parallelFor(chunks, 123, body);
        for (int i = 0; i < chunks; ++i) {
            EXPECT_EQ(body.count(i), 1) << chunks << " chunks, index " << i;
        }
    }
}

TEST(ParallelFor, TemplateBuildsTheKernelOverBuffersAndRowCount) {
    CPUBuffer source(5, 9, PixelType::u8c3);
    CPUBuffer destination(5, 9, PixelType::u8c3);
    for (int y = 0; y < 9; ++y) {
        // 15 bytes are 5 pixels of 3 samples; the largest value, 8 · 15 + 14 = 134, fits a byte,
        // so no two bytes are equal.
        for (int x = 0; x < 15; ++x) {
            source.getData(0, y)[x] = static_cast<std::uint8_t>(y * 15 + x);
        }
    }
    destination.zero();
    parallelFor<ParallelBlackAndWhite>(source.height, source, destination);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* p = destination.getData(x, y);
            EXPECT_EQ(p[0], source.getData(x, y)[0]);
            EXPECT_EQ(p[1], 128);
            EXPECT_EQ(p[2], 128);
        }
    }
}

TEST(ParallelFor, ZeroRowsWriteNothing) {
    Plane source(4, 3, PixelType::u16c1, 3, 0x11);
    Plane destination(4, 3, PixelType::u16c1);
    parallelFor<ParallelEndianSwap>(0, source.view(), destination.span());
    EXPECT_TRUE(destination.untouched());
}

}  // namespace
}  // namespace quarn::filterChain
