#include "legacy/platform/CDynamicBuffer.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"

namespace {

using VREX::CDynamicBuffer;
using VREX::CDynamicBufferIterator;
using VREX::CDynamicBufferSnapshot;

using Chunk = std::pair<const unsigned char*, unsigned>;

std::vector<Chunk> chunksOf(const CDynamicBuffer& buffer) {
    std::vector<Chunk> chunks;
    CDynamicBufferIterator it(buffer);
    unsigned length = 0;
    while (const unsigned char* data = it.Next(length)) {
        chunks.emplace_back(data, length);
    }
    EXPECT_EQ(length, 0u);
    return chunks;
}

std::vector<unsigned char> contentOf(const CDynamicBuffer& buffer) {
    std::vector<unsigned char> content;
    for (const auto& [data, length] : chunksOf(buffer)) {
        content.insert(content.end(), data, data + length);
    }
    return content;
}

bool isOdd(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 1u) != 0;
}

TEST(CDynamicBuffer, FillsChunksAndReusesLargeEnoughRests) {
    struct Case { unsigned threshold; bool restReused; };
    const Case cases[] = {{128, false}, {32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        CDynamicBuffer buffer(16, 2048, c.threshold);
        ASSERT_EQ(buffer.Init(), 0);
        unsigned char* first = buffer.AllocSpace(1000);
        EXPECT_EQ(buffer.AllocSpace(1000), first + 1000);  // same chunk
        unsigned char* second = buffer.AllocSpace(100);     // 48 bytes left: a new chunk
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, first + 2000);
        EXPECT_EQ(buffer.AllocSpace(1948), second + 100);   // fills the second chunk
        unsigned char* third = buffer.AllocSpace(40);       // the first chunk's rest, if remembered
        EXPECT_EQ(third == first + 2000, c.restReused);
        EXPECT_EQ(buffer.GetTotal(), 4088u);
        const std::vector<Chunk> expected = {{first, 2000}, {second, 2048}, {third, 40}};
        EXPECT_EQ(chunksOf(buffer), expected);
    }
}

TEST(CDynamicBuffer, LargePieceGetsAChunkOfItsOwnWithTheTotalsParity) {
    CDynamicBuffer even(16, 2048, 128);
    ASSERT_EQ(even.Init(), 0);
    even.AllocSpace(100);
    unsigned char* big = even.AllocSpace(5000);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(isOdd(big));
    std::memset(big, 0xAB, 5000);  // ASan: the whole piece is ours

    CDynamicBuffer odd(16, 2048, 128);
    ASSERT_EQ(odd.Init(), 0);
    odd.AllocSpace(101);
    unsigned char* oddBig = odd.AllocSpace(5000);
    ASSERT_NE(oddBig, nullptr);
    EXPECT_TRUE(isOdd(oddBig));  // 5002 bytes allocated, the piece starts one byte in
    std::memset(oddBig, 0xCD, 5000);
    EXPECT_EQ(odd.GetTotal(), 5101u);
}

TEST(CDynamicBuffer, ContentIsWhatWasWrittenAndEvenOffsetsAreEvenAddresses) {
    // Random piece sizes with a low threshold exercise chunk, gap and skip-byte
    // paths; overlapping pieces would show up as corrupted content.
    std::mt19937 generator(2024);
    for (int round = 0; round < 20; ++round) {
        CDynamicBuffer buffer(255, 256, 8);
        ASSERT_EQ(buffer.Init(), 0);
        std::vector<unsigned char> written;
        for (int piece = 0; piece < 200; ++piece) {
            const unsigned n = generator() % 3 == 0 ? generator() % 600 : generator() % 40;
            const unsigned offset = buffer.GetTotal();
            unsigned char* data = buffer.AllocSpace(n);
            if (data == nullptr) {
                break;  // header limit reached
            }
            ASSERT_EQ(isOdd(data), (offset & 1u) != 0) << "piece " << piece;
            for (unsigned i = 0; i < n; ++i) {
                data[i] = static_cast<unsigned char>(generator());
                written.push_back(data[i]);
            }
        }
        EXPECT_EQ(buffer.GetTotal(), written.size());
        ASSERT_EQ(contentOf(buffer), written);
    }
}

TEST(CDynamicBuffer, SWAlignPadsAnOddTotalWithZero) {
    CDynamicBuffer buffer(16, 2048, 128);
    EXPECT_EQ(buffer.SWAlign(), 1);  // total 0 before Init: already even
    ASSERT_EQ(buffer.Init(), 0);
    buffer.AllocSpace(1);
    buffer.AllocSpace(2);
    buffer.AllocSpace(3);
    EXPECT_EQ(buffer.SWAlign(), 1);
    EXPECT_EQ(buffer.GetTotal(), 6u);
    *buffer.AllocSpace(1) = 0xFF;
    EXPECT_EQ(buffer.SWAlign(), 1);
    EXPECT_EQ(buffer.GetTotal(), 8u);
    EXPECT_EQ(contentOf(buffer).back(), 0);

    CDynamicBuffer full(1, 3, 0);  // a full chunk and no header left: no room for the pad
    ASSERT_EQ(full.Init(), 0);
    ASSERT_NE(full.AllocSpace(3), nullptr);
    EXPECT_EQ(full.SWAlign(), 0);
    EXPECT_EQ(full.GetTotal(), 3u);
}

TEST(CDynamicBuffer, RefusesWhenTheHeaderLimitIsReached) {
    CDynamicBuffer buffer(2, 2048, 128);
    ASSERT_EQ(buffer.Init(), 0);
    ASSERT_NE(buffer.AllocSpace(2000), nullptr);
    ASSERT_NE(buffer.AllocSpace(2000), nullptr);
    const std::vector<Chunk> before = chunksOf(buffer);
    EXPECT_EQ(buffer.AllocSpace(100), nullptr);  // a third chunk
    EXPECT_EQ(buffer.AllocHdr(), nullptr);
    EXPECT_EQ(buffer.GetTotal(), 4000u);
    EXPECT_EQ(chunksOf(buffer), before);
    EXPECT_NE(buffer.AllocSpace(48), nullptr);  // what fits still comes from the current chunk

    unsigned char external[4] = {};
    EXPECT_EQ(buffer.AttachExtBuffer(external, 4, false), 0);
    EXPECT_EQ(buffer.AllocSpace(0xFFFFFFFFu), nullptr);  // the total would pass 4 GiB
    EXPECT_EQ(buffer.GetTotal(), 4048u);
}

TEST(CDynamicBuffer, AllocHdrHandsOutAHeaderNoOneElseHolds) {
    CDynamicBuffer buffer(4, 16, 0);
    EXPECT_EQ(buffer.AllocHdr(), nullptr);  // before Init
    ASSERT_EQ(buffer.Init(), 0);
    // The current header stays where it is, yet each call gets a header of its own,
    // and the arena's next chunk takes neither of them.
    unsigned char mine[2] = {'a', 'b'};
    unsigned char yours[2] = {'c', 'd'};
    CDynamicBuffer::BUFFER_HDR_T* first = buffer.AllocHdr();
    CDynamicBuffer::BUFFER_HDR_T* second = buffer.AllocHdr();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    *first = {2, 2, CDynamicBuffer::HDR_EXTERNAL, mine};
    *second = {2, 2, CDynamicBuffer::HDR_EXTERNAL, yours};
    std::memcpy(buffer.AllocSpace(20), std::string(20, 'x').data(), 20);  // needs a new chunk
    EXPECT_EQ(contentOf(buffer), std::vector<unsigned char>(std::begin("abcdxxxxxxxxxxxxxxxxxxxx"),
                                                            std::end("abcdxxxxxxxxxxxxxxxxxxxx") - 1));
    EXPECT_EQ(buffer.AllocHdr(), nullptr);  // all four headers in use
}

TEST(CDynamicBuffer, FlushKeepsTheFirstChunkOnly) {
    CDynamicBuffer buffer(16, 64, 8);
    ASSERT_EQ(buffer.Init(), 0);
    unsigned char* first = buffer.AllocSpace(10);
    buffer.AllocSpace(100);
    buffer.AllocSpace(200);
    buffer.Flush();
    EXPECT_EQ(buffer.GetTotal(), 0u);
    const std::vector<Chunk> flushed = {{first, 0}};
    EXPECT_EQ(chunksOf(buffer), flushed);
    EXPECT_EQ(buffer.AllocSpace(5), first);

    buffer.Unload();
    EXPECT_TRUE(chunksOf(buffer).empty());
    EXPECT_EQ(buffer.AllocSpace(5), nullptr);
    buffer.Flush();  // nothing to flush
    ASSERT_EQ(buffer.Init(), 0);  // usable again
    EXPECT_NE(buffer.AllocSpace(5), nullptr);
    ASSERT_EQ(buffer.Init(), 0);  // a second Init starts over without leaking
    EXPECT_EQ(buffer.GetTotal(), 0u);
}

TEST(CDynamicBuffer, AttachedMemoryJoinsTheContent) {
    CDynamicBuffer buffer(16, 64, 8);
    unsigned char early[1] = {0};
    EXPECT_EQ(buffer.AttachExtBuffer(early, 1, false), 0);  // before Init
    ASSERT_EQ(buffer.Init(), 0);
    std::memcpy(buffer.AllocSpace(3), "abc", 3);
    unsigned char borrowed[2] = {'d', 'e'};
    auto* owned = new unsigned char[2]{'f', 'g'};  // freed by the arena (LeakSanitizer checks)
    EXPECT_EQ(buffer.AttachExtBuffer(borrowed, 2, false), 1);
    EXPECT_EQ(buffer.AttachExtBuffer(owned, 2, true), 1);
    EXPECT_EQ(buffer.AttachExtBuffer(nullptr, 2, true), 0);
    std::memcpy(buffer.AllocSpace(3), "hij", 3);  // the first chunk's rest is reused
    const std::vector<unsigned char> expected(std::begin("abcdefghij"), std::end("abcdefghij") - 1);
    EXPECT_EQ(contentOf(buffer), expected);
    EXPECT_EQ(buffer.GetTotal(), 10u);
    buffer.Flush();
    EXPECT_EQ(borrowed[0], 'd');  // borrowed memory is left alone
}

TEST(CDynamicBuffer, SnapshotRollsBackAndNests) {
    CDynamicBuffer buffer(16, 64, 8);
    ASSERT_EQ(buffer.Init(), 0);
    std::memcpy(buffer.AllocSpace(5), "head:", 5);
    CDynamicBufferSnapshot outer(buffer);
    const std::vector<unsigned char> atOuter = contentOf(buffer);
    std::memcpy(buffer.AllocSpace(50), std::string(50, 'x').data(), 50);
    CDynamicBufferSnapshot inner(buffer);
    const std::vector<unsigned char> atInner = contentOf(buffer);
    buffer.AllocSpace(300);
    buffer.AllocSpace(7);

    EXPECT_EQ(inner.Restore(), 1);
    EXPECT_EQ(contentOf(buffer), atInner);
    EXPECT_EQ(buffer.GetTotal(), 55u);
    std::memset(buffer.AllocSpace(100), 'y', 100);  // the buffer grows on from there
    EXPECT_EQ(buffer.GetTotal(), 155u);

    EXPECT_EQ(outer.Restore(), 1);
    EXPECT_EQ(contentOf(buffer), atOuter);
    EXPECT_EQ(buffer.GetTotal(), 5u);
    EXPECT_EQ(inner.Restore(), 0);  // rolled back behind it: refused, nothing changed
    EXPECT_EQ(contentOf(buffer), atOuter);

    buffer.Flush();
    EXPECT_EQ(outer.Restore(), 0);  // emptied since: refused
    EXPECT_EQ(buffer.GetTotal(), 0u);
}

TEST(CDynamicBuffer, SnapshotRestoresTheHeaderThatWasCurrent) {
    // A header handed out by AllocHdr follows the current one, which is then not the last.
    CDynamicBuffer buffer(4, 16, 0);
    ASSERT_EQ(buffer.Init(), 0);
    unsigned char* first = buffer.AllocSpace(2);
    std::memcpy(first, "ab", 2);
    ASSERT_NE(buffer.AllocHdr(), nullptr);
    CDynamicBufferSnapshot snapshot(buffer);
    std::memcpy(buffer.AllocSpace(5), "xxxxx", 5);
    EXPECT_EQ(snapshot.Restore(), 1);
    EXPECT_EQ(buffer.GetTotal(), 2u);
    EXPECT_EQ(contentOf(buffer), std::vector<unsigned char>({'a', 'b'}));
    EXPECT_EQ(buffer.AllocSpace(3), first + 2);  // the first chunk is current again
}

TEST(CDynamicBuffer, SnapshotRestoredAfterAnEarlierOneKeepsTheTotalEqualToTheContent) {
    CDynamicBuffer buffer(4, 16, 0);
    ASSERT_EQ(buffer.Init(), 0);
    std::memset(buffer.AllocSpace(10), 'a', 10);
    CDynamicBufferSnapshot early(buffer);
    std::memset(buffer.AllocSpace(10), 'b', 10);  // opens a second chunk
    CDynamicBufferSnapshot late(buffer);
    ASSERT_EQ(early.Restore(), 1);
    std::memset(buffer.AllocSpace(4), 'c', 4);  // the first chunk grows past its recorded use
    std::memset(buffer.AllocSpace(10), 'd', 10);
    ASSERT_EQ(late.Restore(), 1);
    EXPECT_EQ(buffer.GetTotal(), contentOf(buffer).size());
}

TEST(CDynamicBuffer, CopiesCannotHoldAnything) {
    CDynamicBuffer original(16, 64, 8);
    ASSERT_EQ(original.Init(), 0);
    original.AllocSpace(10);
    CDynamicBuffer copy(original);
    EXPECT_EQ(copy.Init(), static_cast<long>(ERR_BAD_PARAMETER));
    EXPECT_EQ(copy.AllocSpace(1), nullptr);
    EXPECT_EQ(copy.GetTotal(), 0u);

    CDynamicBuffer target(16, 64, 8);
    ASSERT_EQ(target.Init(), 0);
    target.AllocSpace(3);
    target = original;  // changes nothing
    EXPECT_EQ(target.GetTotal(), 3u);
    EXPECT_EQ(original.GetTotal(), 10u);
}

}  // namespace
