#include "core/filterchain/cpu/kernels/ParallelFor.h"

namespace quarn::filterChain {

bool calculateChunkSize(int rows, int& numChunks, int& chunkSize) {
    numChunks = cv::getNumberOfCPUs();
    // At least one chunk, so that the ceiling below never divides by zero.
    if (numChunks < 1) {
        numChunks = 1;
    }
    // The integer ceiling: equal to the single-precision one below 2^24 rows and never
    // short above it (a float quotient may round down there).
    chunkSize = detail::chunkSizeFor(rows, numChunks);
    return true;
}

void parallelFor(int numChunks, int /*chunkSize*/, const cv::ParallelLoopBody& body) {
    cv::parallel_for_(cv::Range(0, numChunks), body, -1.0);
}

}  // namespace quarn::filterChain
