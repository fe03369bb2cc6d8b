/*
 * Builds a message in a list of memory chunks and lets it be walked chunk by chunk or rolled back.
 * Init must come first; AllocSpace then serves pieces from the current chunk and opens another
 * header when that chunk is too full, in the remembered gap if it fits, else in new memory. Header
 * order is content order, and mTotal follows the bytes handed out. The iterator reads the headers
 * directly, while a snapshot records the position and uses the generation count to notice that the
 * arena was emptied in between.
 */
#include "legacy/platform/CDynamicBuffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "legacy/platform/ErrList.h"

namespace VREX {

// Three 4-byte fields, 4 bytes of padding and an 8-byte pointer make 24 bytes on a 64-bit
// platform.
static_assert(sizeof(void*) != 8 || sizeof(CDynamicBuffer::BUFFER_HDR_T) == 24, "chunk header layout");

namespace {

// The total and the chunk sizes are 32-bit. A piece or chunk that would take them past this is
// refused: a wrapped total would give a wrong content length and break the parity rule.
constexpr std::uint64_t kMaxBytes = std::numeric_limits<unsigned>::max();

// Memory from AllocSpace or Init carries neither the external nor the gap flag and is owned;
// attached memory is owned only with HDR_OWNED. HDR_ODD_START plays no part, since data still
// points at the start of the allocation.
bool arenaOwns(const CDynamicBuffer::BUFFER_HDR_T& header) {
    const unsigned flags = header.flags;
    return (flags & (CDynamicBuffer::HDR_EXTERNAL | CDynamicBuffer::HDR_IN_GAP)) == 0 ||
           (flags & CDynamicBuffer::HDR_OWNED) != 0;
}

unsigned addressParity(const unsigned char* p) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 1u);
}

}  // namespace

CDynamicBuffer::CDynamicBuffer(unsigned char headerLimit, unsigned chunkSize, unsigned reuseThreshold)
    : mHeaderLimit(headerLimit), mChunkSize(chunkSize), mReuseThreshold(reuseThreshold) {}

CDynamicBuffer::CDynamicBuffer(const CDynamicBuffer& other)
    : mHeaderLimit(0), mChunkSize(other.mChunkSize), mReuseThreshold(other.mReuseThreshold) {}

CDynamicBuffer& CDynamicBuffer::operator=(const CDynamicBuffer& /*other*/) {
    return *this;
}

CDynamicBuffer::~CDynamicBuffer() {
    Unload();
}

unsigned char* CDynamicBuffer::usableStart(const BUFFER_HDR_T& header) {
    return header.data + ((header.flags & HDR_ODD_START) != 0 ? 1 : 0);
}

void CDynamicBuffer::forgetGap() {
    mGap = nullptr;
    mGapSize = 0;
}

// Only the largest rest is remembered, and on a tie the earlier one stays. With a threshold of 16,
// a chunk of 1024 bytes with 1000 used offers its last 24. An attached buffer is full from the
// start and so offers nothing.
void CDynamicBuffer::offerRestAsGap(const BUFFER_HDR_T& leaving) {
    const unsigned rest = leaving.size - leaving.used;
    if (rest > 0 && rest >= mReuseThreshold && rest > mGapSize) {
        mGap = usableStart(leaving) + leaving.used;
        mGapSize = rest;
    }
}

long CDynamicBuffer::Init() {
    Unload();  // an arena in use is emptied first: starting over would leak its chunks
    if (mHeaderLimit == 0) {
        return ERR_BAD_PARAMETER;
    }
    auto* headers = new (std::nothrow) BUFFER_HDR_T[mHeaderLimit]();
    auto* first = new (std::nothrow) unsigned char[mChunkSize];
    if (headers == nullptr || first == nullptr) {
        // Either allocation may have succeeded alone; delete[] accepts null for the other. The
        // members are still in the state Unload left.
        delete[] headers;
        delete[] first;
        return ERR_OUT_OF_MEMORY;
    }
    mHeaders = headers;
    mHeaders[0] = BUFFER_HDR_T{mChunkSize, 0, 0, first};
    mHeaderCount = 1;
    mCurrent = &mHeaders[0];
    mTotal = 0;
    return ERR_OK;
}

CDynamicBuffer::BUFFER_HDR_T* CDynamicBuffer::AllocHdr() {
    if (mHeaders == nullptr || mHeaderCount >= mHeaderLimit) {
        return nullptr;
    }
    BUFFER_HDR_T* header = &mHeaders[mHeaderCount++];
    *header = BUFFER_HDR_T{0, 0, 0, nullptr};
    return header;
}

unsigned char* CDynamicBuffer::AllocSpace(unsigned n) {
    // Subtracting on this side keeps the test from wrapping, as mTotal + n could.
    if (mCurrent == nullptr || n > kMaxBytes - mTotal) {
        return nullptr;
    }
    if (mCurrent->size - mCurrent->used >= n) {
        unsigned char* piece = usableStart(*mCurrent) + mCurrent->used;
        mCurrent->used += n;
        mTotal += n;
        return piece;
    }
    // Tested before the gap is used up or memory allocated, so that a refusal leaves the arena as
    // it was.
    if (mHeaderCount >= mHeaderLimit) {
        return nullptr;
    }
    const BUFFER_HDR_T& leaving = *mCurrent;
    const unsigned parity = mTotal & 1u;
    BUFFER_HDR_T next{0, n, 0, nullptr};

    // One byte is skipped when the gap's address and the total differ in parity. A gap of 24 bytes
    // at an odd address then has room for 23 when the total is even.
    const unsigned skip = mGap != nullptr ? (addressParity(mGap) ^ parity) : 0;
    if (mGapSize > 0 && static_cast<std::uint64_t>(mGapSize) >= static_cast<std::uint64_t>(n) + skip) {
        // Reuse the remembered rest, one byte in when its start has the wrong parity.
        next.size = mGapSize - skip;
        next.flags = HDR_IN_GAP | (skip != 0 ? HDR_ODD_START : 0);
        next.data = mGap;
        forgetGap();
        // Offered only after the old gap is forgotten, otherwise the rest of the chunk being left
        // would have to beat the gap just consumed.
        offerRestAsGap(leaving);
    } else {
        // Room for the request plus the skipped byte, rounded up to even: n = 4 with an odd total
        // needs 5 and gives 6, of which 5 are usable. The sum is 64-bit because n may be close to
        // the 32-bit limit.
        const std::uint64_t needed = (static_cast<std::uint64_t>(n) + parity + 1u) & ~std::uint64_t{1};
        const std::uint64_t allocation = std::max<std::uint64_t>(mChunkSize, needed);
        if (allocation > kMaxBytes) {
            return nullptr;
        }
        next.data = new (std::nothrow) unsigned char[allocation];
        if (next.data == nullptr) {
            return nullptr;
        }
        next.size = static_cast<unsigned>(allocation) - parity;
        next.flags = parity != 0 ? HDR_ODD_START : 0;
        offerRestAsGap(leaving);
    }
    BUFFER_HDR_T* header = AllocHdr();  // cannot fail: the limit was checked above
    *header = next;
    mCurrent = header;
    mTotal += n;
    return usableStart(*header);
}

int CDynamicBuffer::SWAlign() {
    if ((mTotal & 1u) == 0) {
        return 1;
    }
    // The pad byte is ordinary content: a total of 7 becomes 8. It can need a new chunk, and so
    // can fail at the header limit.
    unsigned char* pad = AllocSpace(1);
    if (pad == nullptr) {
        return 0;
    }
    *pad = 0;
    return 1;
}

int CDynamicBuffer::AttachExtBuffer(unsigned char* data, unsigned n, bool own) {
    if (mCurrent == nullptr || data == nullptr || n > kMaxBytes - mTotal || mHeaderCount >= mHeaderLimit) {
        return 0;
    }
    // Comes after all the refusals, so a failed attach leaves the gap alone, and before mCurrent
    // moves off the chunk whose rest is offered. Since used equals size in the new header, the
    // next non-empty piece opens another one.
    offerRestAsGap(*mCurrent);
    BUFFER_HDR_T* header = AllocHdr();
    *header = BUFFER_HDR_T{n, n, own ? (HDR_EXTERNAL | HDR_OWNED) : HDR_EXTERNAL, data};
    mCurrent = header;
    mTotal += n;
    return 1;
}

void CDynamicBuffer::Flush() {
    if (mHeaders == nullptr) {
        return;
    }
    FreeHdrData(mHeaders + 1, mHeaderCount - 1);
    mHeaderCount = 1;
    mCurrent = &mHeaders[0];
    mCurrent->used = 0;
    mTotal = 0;
    // The gap may lie in a chunk just freed, or in the first chunk, whose bytes are handed out
    // again from the start.
    forgetGap();
    ++mGeneration;
}

void CDynamicBuffer::Unload() {
    if (mHeaders != nullptr) {
        FreeHdrData(mHeaders, mHeaderCount);
        delete[] mHeaders;
    }
    mHeaders = nullptr;
    mHeaderCount = 0;
    mCurrent = nullptr;
    mTotal = 0;
    forgetGap();
    // Init passes through here too, so a snapshot taken before Init is refused afterwards.
    ++mGeneration;
}

void CDynamicBuffer::FreeHdrData(BUFFER_HDR_T* headers, unsigned n) {
    if (headers == nullptr) {
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        // A header in a gap is only nulled: its bytes go with the chunk that contains them, and a
        // second delete[] would corrupt the heap.
        if (arenaOwns(headers[i])) {
            delete[] headers[i].data;
        }
        headers[i].data = nullptr;
    }
}

CDynamicBufferIterator::CDynamicBufferIterator(const CDynamicBuffer& buffer)
    : mHeaders(buffer.mHeaders), mNext(buffer.mHeaders), mCount(buffer.mHeaders != nullptr ? buffer.mHeaderCount : 0) {}

CDynamicBufferIterator::~CDynamicBufferIterator() = default;

unsigned char* CDynamicBufferIterator::Next(unsigned& length) {
    if (mVisited >= mCount) {
        length = 0;
        return nullptr;
    }
    // The count was fixed at construction, but used is read now: bytes added to a visited header
    // since then are included, headers opened since are not.
    const CDynamicBuffer::BUFFER_HDR_T& header = *mNext++;
    ++mVisited;
    length = header.used;
    return CDynamicBuffer::usableStart(header);
}

CDynamicBufferSnapshot::CDynamicBufferSnapshot(CDynamicBuffer& buffer)
    : mBuffer(buffer),
      mTotal(buffer.mTotal),
      mHeaderCount(buffer.mHeaderCount),
      mUsed(buffer.mCurrent != nullptr ? buffer.mCurrent->used : 0),
      mCurrentIndex(buffer.mCurrent != nullptr ? static_cast<unsigned>(buffer.mCurrent - buffer.mHeaders) : 0),
      mGeneration(buffer.mGeneration) {}

CDynamicBufferSnapshot::~CDynamicBufferSnapshot() = default;

int CDynamicBufferSnapshot::Restore() {
    CDynamicBuffer& b = mBuffer;
    if (b.mGeneration != mGeneration) {
        return 0;
    }
    if (mHeaderCount == 0) {
        return 1;  // made before Init, and the buffer has not been set up since
    }
    CDynamicBuffer::BUFFER_HDR_T* recorded = &b.mHeaders[mCurrentIndex];
    if (b.mHeaderCount < mHeaderCount || recorded->used < mUsed) {
        return 0;  // an earlier snapshot was restored since: the recorded bytes are gone
    }
    // A gap lies in a chunk opened before the header that reuses it, so cutting headers off the
    // end never frees memory that a kept header points into.
    CDynamicBuffer::FreeHdrData(b.mHeaders + mHeaderCount, b.mHeaderCount - mHeaderCount);
    b.mHeaderCount = mHeaderCount;
    b.mCurrent = recorded;
    b.mCurrent->used = mUsed;
    // The content length follows from the headers kept, not from the recorded total: after an
    // earlier snapshot was restored and the buffer grew again, the headers before the recorded
    // one may hold other lengths than when this snapshot was taken.
    unsigned total = 0;
    for (unsigned i = 0; i < mHeaderCount; ++i) {
        total += b.mHeaders[i].used;
    }
    b.mTotal = total;
    // The gap may lie in a freed chunk or in the rest of the header that is current again, where
    // AllocSpace would hand out the same bytes twice.
    b.forgetGap();
    return 1;
}

}  // namespace VREX
