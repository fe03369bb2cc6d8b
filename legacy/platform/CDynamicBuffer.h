#pragma once
// An arena that hands out pieces of memory from a list of chunks, so that a
// message can be built from many small writes and sent chunk by chunk.
//
// Chunks are described by headers (at most the header limit of them). When the
// current chunk has no room, the next header takes either the remembered unused
// rest (the gap) of an earlier chunk or a newly allocated chunk. Every chunk's
// usable start has the parity of the total at the moment it is opened, so that
// even offsets in the content lie at even addresses.
//
// The content is, in header order, each header's `used` bytes from its usable
// start. Iterators and snapshots refer to the arena; they must not outlive it.

#include <cstddef>

namespace VREX {

class CDynamicBuffer {
public:
    struct BUFFER_HDR_T {
        unsigned size;        // usable bytes of the chunk
        unsigned used;        // bytes handed out from it
        unsigned flags;       // HDR_* bits
        unsigned char* data;  // the chunk's memory
    };

    // Header flags.
    static constexpr unsigned HDR_EXTERNAL = 1;   // memory attached by the caller
    static constexpr unsigned HDR_OWNED = 2;      // attached memory freed with the arena (delete[])
    static constexpr unsigned HDR_IN_GAP = 4;     // lies in another chunk's rest; not freed
    static constexpr unsigned HDR_ODD_START = 8;  // usable bytes start one byte after data

    CDynamicBuffer(unsigned char headerLimit, unsigned chunkSize, unsigned reuseThreshold);
    // A copy is an empty arena with a header limit of 0: it cannot hold anything.
    CDynamicBuffer(const CDynamicBuffer& other);
    // Changes nothing.
    CDynamicBuffer& operator=(const CDynamicBuffer& other);
    virtual ~CDynamicBuffer();

    // Allocates the header array and the first chunk; an arena in use is
    // unloaded first. 0 on success; ERR_BAD_PARAMETER with a header limit of 0
    // and ERR_OUT_OF_MEMORY when memory cannot be had (the arena stays unusable).
    long Init();
    // Room for n bytes, or null (nothing changed) before Init, when a new chunk
    // is needed and the header limit is reached, when memory cannot be had or
    // when the total would pass 4 GiB.
    unsigned char* AllocSpace(unsigned n);
    // Appends one zero byte when the total is odd; 1 when the total is even afterwards.
    int SWAlign();
    // Appends caller memory as a full chunk; 1 on success. On 0 (no Init, no
    // header left, null data) the arena has not taken the memory, even with `own`.
    // Memory attached with `own` must come from array new.
    int AttachExtBuffer(unsigned char* data, unsigned n, bool own);
    // Counts one more header in use and returns it (cleared), without making it
    // current; null when the header limit is reached or before Init.
    BUFFER_HDR_T* AllocHdr();
    // Empties the arena and keeps its first chunk. Nothing before Init.
    void Flush();
    // Frees every chunk and the header array; Init makes the arena usable again.
    void Unload();
    // Frees the memory of the first n headers that the arena owns and nulls
    // their data pointers.
    static void FreeHdrData(BUFFER_HDR_T* headers, unsigned n);

    // Bytes handed out since Init or the last Flush: the length of the content.
    unsigned GetTotal() const { return mTotal; }

private:
    friend class CDynamicBufferIterator;
    friend class CDynamicBufferSnapshot;

    static unsigned char* usableStart(const BUFFER_HDR_T& header);
    void forgetGap();
    // Remembers the unused rest of the header being left when it is worth it.
    void offerRestAsGap(const BUFFER_HDR_T& leaving);

    unsigned mHeaderLimit;
    BUFFER_HDR_T* mHeaders = nullptr;
    unsigned mHeaderCount = 0;
    unsigned mChunkSize;
    BUFFER_HDR_T* mCurrent = nullptr;
    unsigned mTotal = 0;
    unsigned mReuseThreshold;
    unsigned mGapSize = 0;
    unsigned char* mGap = nullptr;
    // Changes whenever the arena is emptied (Init, Flush, Unload), so that an
    // older snapshot cannot restore chunks that no longer exist.
    unsigned mGeneration = 0;
};

class CDynamicBufferIterator {
public:
    // Visits the headers the buffer has now.
    explicit CDynamicBufferIterator(const CDynamicBuffer& buffer);
    virtual ~CDynamicBufferIterator();

    // The next chunk's usable start with its `used` count in `length` (chunks
    // with nothing used are returned too); null and 0 after the last.
    unsigned char* Next(unsigned& length);

private:
    const CDynamicBuffer::BUFFER_HDR_T* mHeaders;
    const CDynamicBuffer::BUFFER_HDR_T* mNext;
    unsigned mVisited = 0;
    unsigned mCount;
};

class CDynamicBufferSnapshot {
public:
    explicit CDynamicBufferSnapshot(CDynamicBuffer& buffer);
    virtual ~CDynamicBufferSnapshot();

    // Rolls the buffer back to the recorded state: frees the chunks opened
    // since, makes the header that was current again current with its recorded
    // use, restores the header count, sets the total to the kept headers' bytes
    // and forgets the gap. Returns 1; 0 (nothing changed) when the buffer has
    // been emptied since, or still stands behind the snapshot.
    int Restore();

private:
    CDynamicBuffer& mBuffer;
    unsigned mTotal;
    unsigned mHeaderCount;
    unsigned mUsed;
    unsigned mCurrentIndex;  // the header that was current
    unsigned mGeneration;
};

}  // namespace VREX
