#pragma once

// Row-parallel execution of the CPU filters' per-pixel work. A kernel is a
// cv::ParallelLoopBody built over views of the buffers it reads, a span of the buffer it
// writes, its scalars and a chunk size; cv::parallel_for_ runs it over chunk indices, and
// chunk i handles the rows i × chunkSize up to, not including, min((i + 1) × chunkSize,
// row limit). Distinct chunks write distinct rows, so the result does not depend on the
// number of threads or on the order in which chunks run.
//
// Kernels check nothing at run time: each kernel's header lists the limits its caller must
// keep, and each constructor asserts them (builds without NDEBUG run the assertions), so that
// a caller breaking a limit stops there instead of reading or writing past a buffer.

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quarn::filterChain {

// numChunks = cv::getNumberOfCPUs() and chunkSize = the ceiling of rows / numChunks,
// computed in integers (0 for a row count of 0 or below). Returns true.
bool calculateChunkSize(int rows, int& numChunks, int& chunkSize);

// Runs body over the chunk indices 0 … numChunks − 1 with cv::parallel_for_, leaving the
// splitting of that range to OpenCV, and returns when every chunk is done. chunkSize is
// not used: the body carries its own.
void parallelFor(int numChunks, int chunkSize, const cv::ParallelLoopBody& body);

// Chunks `rows` rows over the processors, builds a Kernel from args followed by the chunk
// size (CPU buffers among args become views or spans through their conversions), runs it
// and destroys it.
template <typename Kernel, typename... Args>
void parallelFor(int rows, Args&&... args) {
    int numChunks = 1;
    int chunkSize = rows;
    calculateChunkSize(rows, numChunks, chunkSize);
    const Kernel kernel(std::forward<Args>(args)..., chunkSize);
    parallelFor(numChunks, chunkSize, kernel);
}

namespace detail {

// The ceiling of rows / processors in integers; 0 for a row count of 0 or below.
constexpr int chunkSizeFor(int rows, int processors) noexcept {
    return rows > 0 && processors > 0 ? rows / processors + (rows % processors != 0 ? 1 : 0) : 0;
}

// Calls row(y) for every row of the chunks in range, in increasing order: chunk i covers
// firstRow + i × chunkSize up to, not including, the smaller of firstRow + (i + 1) ×
// chunkSize and rowEnd.
template <typename RowFunction>
inline void forEachRow(cv::Range const& chunks, int chunkSize, int firstRow, int rowEnd, RowFunction&& row) {
    if (chunkSize <= 0) {
        return;
    }
    for (int chunk = chunks.start; chunk < chunks.end; ++chunk) {
        const std::int64_t begin = firstRow + static_cast<std::int64_t>(chunk) * chunkSize;
        const std::int64_t end = std::min<std::int64_t>(begin + chunkSize, rowEnd);
        for (std::int64_t y = begin; y < end; ++y) {
            row(static_cast<int>(y));
        }
    }
}

// A row function as a kernel: row(y) for every row of the chunks it is given.
template <typename RowFunction>
class ParallelRows : public cv::ParallelLoopBody {
public:
    ParallelRows(int rows, int chunkSize, RowFunction const& row) : rows_(rows), chunkSize_(chunkSize), row_(row) {}
    void operator()(cv::Range const& chunks) const override { forEachRow(chunks, chunkSize_, 0, rows_, row_); }

private:
    int rows_;
    int chunkSize_;
    RowFunction const& row_;
};

}  // namespace detail

// Calls row(y) for y = 0 … rows − 1, chunked over the processors like the kernels; each
// chunk's rows in increasing order. The rows a call writes must be its own.
template <typename RowFunction>
void parallelForRows(int rows, RowFunction const& row) {
    int numChunks = 1;
    int chunkSize = rows;
    calculateChunkSize(rows, numChunks, chunkSize);
    parallelFor(numChunks, chunkSize, detail::ParallelRows<RowFunction>(rows, chunkSize, row));
}

}  // namespace quarn::filterChain
