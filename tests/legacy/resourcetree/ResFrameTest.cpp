#include "legacy/resourcetree/ResFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceClientLib.h"
#include "legacy/resourcetree/ResRequests.h"
#include "tests/legacy/resourcetree/FrameMutation.h"
#include "tests/legacy/resourcetree/WireDecodeAll.h"
#include "tests/legacy/resourcetree/WireSamples.h"
#include "tests/legacy/resourcetree/WireTestBytes.h"

namespace VREX {
namespace ResWire {
namespace {

using wiretest::B;
using wiretest::Hex;
using wiretest::Ipv4;

Bytes ReadDataOf(const char* path) {
    ReadDataRequest request;
    request.path = path;
    Bytes out;
    request.Encode(out);
    return out;
}

TEST(ResFrame, HeaderFormFollowsTheProtocolVersion) {
    const FrameIdentity identity{1000, Ipv4("192.168.1.2")};
    const Bytes request = ReadDataOf("ab");  // 01 'a' 'b' 00 01: 5 bytes
    struct Case {
        unsigned char version;
        Bytes expectedHead;
    };
    const Case cases[] = {
        {0, B({0xFE, 0, 0, 0, 0, 0, 0, 5})},
        {4, B({0xFE, 0, 0, 0, 0, 0, 0, 5})},
        {5, B({0xFE, 1, 0, 0, 0, 0, 0, 9, 0xF2, 2, 0x03, 0xE8})},
        // body length of a 2-character ReadData at version 12: 10 + 5 = 15
        {12, B({0xFE, 2, 0, 0, 0, 0, 0, 15, 0xF2, 2, 0x03, 0xE8, 0xF3, 4, 192, 168, 1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        const Bytes frame = EncodeRequestFrame(c.version, identity, 0, request);
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(HeaderSize(c.version)) + request.size());
        EXPECT_EQ(Hex(Bytes(frame.begin(), frame.begin() + HeaderSize(c.version))), Hex(c.expectedHead));

        RequestFrame decoded;
        ASSERT_EQ(DecodeRequestFrame(frame.data(), frame.size(), decoded), ERR_OK);
        EXPECT_EQ(decoded.hasUser, c.version >= 5);
        EXPECT_EQ(decoded.hasAddress, c.version >= 6);
        if (c.version >= 6) {
            EXPECT_EQ(decoded.userId, 1000);
            EXPECT_EQ(decoded.address, identity.address);
        }
        EXPECT_EQ(Hex(Bytes(decoded.request.data, decoded.request.data + decoded.request.size)), Hex(request));
    }
    // An item count that would wrap its byte is refused, not sent wrong.
    EXPECT_TRUE(EncodeRequestFrame(12, identity, 254, request).empty());
    EXPECT_EQ(EncodeRequestFrame(12, identity, 253, request)[1], 255);
    EXPECT_TRUE(EncodeRequestFrame(0, identity, 256, request).empty());
    EXPECT_EQ(HeaderSize(0), 8);
    EXPECT_EQ(HeaderSize(5), 12);
    EXPECT_EQ(HeaderSize(255), 18);
    // The client library gives the offset of the request code by protocol version: the
    // 8-byte header, then a 4-byte user item from version 5, a 6-byte address item from 6.
    const std::pair<unsigned char, int> sizes[] = {{0, 8}, {4, 8}, {5, 12}, {6, 18}, {12, 18}, {255, 18}};
    for (const auto& [version, size] : sizes) {
        EXPECT_EQ(CResourceClientLib::GetHeaderSize(version), size) << static_cast<int>(version);
    }
}

// What a server sends: a reply frame is the 8-byte header (item count 0, be32 body length)
// and the body; a batch reply wraps each reply into an 0xF5 item padded to even length, which
// the client's walk takes apart again.
TEST(ResFrame, ServerRepliesAndBatchRepliesFrameTheirBodies) {
    EXPECT_EQ(Hex(EncodeReplyFrame(B({0x02, 2, 0, 0, 0, 7}))),
              Hex(B({0xFE, 0, 0, 0, 0, 0, 0, 6, 0x02, 2, 0, 0, 0, 7})));
    EXPECT_EQ(Hex(EncodeReplyFrame(Bytes())), Hex(B({0xFE, 0, 0, 0, 0, 0, 0, 0})));
    const Bytes large(300, 0x5A);
    const Bytes framed = EncodeReplyFrame(large);
    std::uint32_t length = 0;
    ASSERT_EQ(CheckReplyHeader(framed.data(), 2048, false, length), 0);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(Bytes(framed.begin() + 8, framed.end()), large);

    const std::vector<Bytes> replies = {B({0x48, 0}), B({0xFF, 0xA0, 0}), Bytes()};
    const Bytes body = EncodeBatchReply(replies);
    EXPECT_EQ(Hex(body), Hex(B({0xF5, 4, 0, 0, 0, 2, 0x48, 0,              // even: no pad
                                0xF5, 4, 0, 0, 0, 3, 0xFF, 0xA0, 0, 0,     // odd: one pad byte
                                0xF5, 4, 0, 0, 0, 0})));                   // empty reply
    std::vector<Bytes> seen;
    ASSERT_EQ(WalkBatchReply(body.data(), body.size(),
                             [&](const unsigned char* p, std::size_t n) { seen.emplace_back(p, p + n); }),
              ERR_OK);
    EXPECT_EQ(seen, replies);
    EXPECT_TRUE(EncodeBatchReply({}).empty());
}

TEST(ResFrame, BatchFrameCountsItsItemsAfterTheIdentityItems) {
    std::vector<Bytes> requests;
    for (const char* path : {"a", "ab", "abc"}) {
        CountedPathRequest verify;
        verify.code = kVerifyResource;
        verify.path = path;
        Bytes r;
        verify.Encode(r);
        requests.push_back(r);
    }
    const Bytes frame = EncodeRequestFrame(12, {0, Ipv4("127.0.0.1")}, 3, EncodeBatch(requests));
    EXPECT_EQ(frame[1], 5);
    RequestFrame decoded;
    ASSERT_EQ(DecodeRequestFrame(frame.data(), frame.size(), decoded), ERR_OK);
    ASSERT_EQ(decoded.batch.size(), 3u);
    EXPECT_EQ(decoded.request.size, 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Hex(Bytes(decoded.batch[i].data, decoded.batch[i].data + decoded.batch[i].size)), Hex(requests[i]));
    }
}

TEST(ResFrame, ReplyHeaderAndCodeGiveTheClientResults) {
    std::uint32_t length = 0;
    EXPECT_EQ(CheckReplyHeader(B({0xFD, 0, 0, 0, 0, 0, 0, 2}).data(), 2048, false, length), kResultBadMarker);
    // A 3000-byte reply is too long unless the request allows a larger one.
    const Bytes long3000 = B({0xFE, 0, 0, 0, 0, 0, 0x0B, 0xB8});
    EXPECT_EQ(CheckReplyHeader(long3000.data(), 2048, false, length), kResultReplyTooLong);
    ASSERT_EQ(CheckReplyHeader(long3000.data(), 2048, true, length), 0);
    EXPECT_EQ(length, 3000u);
    // Never more than the maximum message size, whatever the request allows.
    EXPECT_EQ(CheckReplyHeader(B({0xFE, 0, 0, 0, 0x04, 0, 0, 1}).data(), 2048, true, length), kResultReplyTooLong);
    EXPECT_EQ(CheckReplyHeader(B({0xFE, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}).data(), 2048, true, length),
              kResultReplyTooLong);

    struct Case {
        const char* name;
        Bytes body;
        int expected;
    };
    const Case cases[] = {
        {"expected code", B({0x02, 2, 0, 0, 0, 7}), 0},
        {"permission denied", B({0xFF, 0xAA}), 0xAA},
        {"out of memory", B({0xFF, 0xAE}), 0xAE},
        {"error reply with status", B({0xFF, 0xA5, 0x64, 6, 0, 0}), 0xA5},
        {"other code", B({0x12, 0}), kResultUnexpectedReply},
        {"error reply without its code", B({0xFF}), kResultUnexpectedReply},
        {"error code outside the known codes", B({0xFF, 0x05}), kResultUnexpectedReply},
        // Read as its code, an error reply with code 0 would pass for a success.
        {"error reply with code 0", B({0xFF, 0x00}), kResultUnexpectedReply},
        {"stream closed before the body", Bytes(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckReplyCode(c.body.data(), c.body.size(), 0x02), c.expected);
    }
}

TEST(ResFrame, BatchReplyWalkSkipsStrayBytesAndStopsAtAnItemPastTheEnd) {
    const Bytes body = B({0x00, 0xF5, 4, 0, 0, 0, 2, 0x48, 0,        // stray byte, then an item of 2
                          0xF5, 4, 0, 0, 0, 3, 0xFF, 0xA0, 0x00, 0,  // an item of 3 and its pad
                          0xF5, 4, 0, 0, 0, 9, 0x48});               // claims 9 bytes, has 1
    std::vector<Bytes> seen;
    const unsigned int status = WalkBatchReply(body.data(), body.size(), [&](const unsigned char* p, std::size_t n) {
        seen.emplace_back(p, p + n);
    });
    EXPECT_EQ(status, ERR_REPLY_WRONG_INDATA_SIZE);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Hex(seen[0]), Hex(B({0x48, 0})));
    EXPECT_EQ(Hex(seen[1]), Hex(B({0xFF, 0xA0, 0})));
}

// Frames a server may receive from anyone: each is rejected with a clean status, nothing read
// beyond the bytes given (the suite runs under AddressSanitizer).
TEST(ResFrame, MalformedFramesAreRejectedCleanly) {
    struct Case {
        const char* name;
        Bytes frame;
        unsigned int expected;
    };
    const Case cases[] = {
        {"empty", Bytes(), ERR_BAD_HEADER},
        {"truncated header", B({0xFE, 0, 0, 0, 0, 0, 0}), ERR_BAD_HEADER},
        {"wrong marker", B({0xEF, 0, 0, 0, 0, 0, 0, 1, 0xF0}), ERR_BAD_HEADER},
        {"length above the maximum", B({0xFE, 0, 0, 0, 0x04, 0, 0, 1, 0xF0}), ERR_OUT_OF_RANGE},
        {"length 0xFFFFFFFF", B({0xFE, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}), ERR_OUT_OF_RANGE},
        {"length past the bytes", B({0xFE, 0, 0, 0, 0, 0, 0, 9, 0xF0}), ERR_REPLY_WRONG_INDATA_SIZE},
        {"bytes past the length", B({0xFE, 0, 0, 0, 0, 0, 0, 1, 0xF0, 0}), ERR_REPLY_WRONG_INDATA_SIZE},
        {"truncated user item", B({0xFE, 1, 0, 0, 0, 0, 0, 3, 0xF2, 2, 0}), ERR_REPLY_WRONG_INDATA_SIZE},
        {"truncated address item", B({0xFE, 2, 0, 0, 0, 0, 0, 8, 0xF2, 2, 0, 1, 0xF3, 4, 127, 0}),
         ERR_REPLY_WRONG_INDATA_SIZE},
        {"count past the items", B({0xFE, 3, 0, 0, 0, 0, 0, 5, 0xF2, 2, 0, 1, 0xF0}), ERR_REPLY_WRONG_INDATA_SIZE},
        {"batch item past the end", B({0xFE, 1, 0, 0, 0, 0, 0, 8, 0xF4, 4, 0, 0, 0, 9, 0x47, 1}),
         ERR_REPLY_WRONG_INDATA_SIZE},
        {"batch item of 4 GiB", B({0xFE, 1, 0, 0, 0, 0, 0, 8, 0xF4, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x47, 1}),
         ERR_REPLY_WRONG_INDATA_SIZE},
        {"batch item head cut short", B({0xFE, 1, 0, 0, 0, 0, 0, 4, 0xF4, 4, 0, 0}), ERR_REPLY_WRONG_INDATA_SIZE},
        {"unknown item cut short", B({0xFE, 1, 0, 0, 0, 0, 0, 1, 0x10}), ERR_REPLY_WRONG_INDATA_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFrame frame;
        EXPECT_EQ(DecodeRequestFrame(c.frame.data(), c.frame.size(), frame), c.expected);
    }
}

TEST(ResFrame, ABodyOfItemsAloneHoldsNothingToRun) {
    const Bytes frames[] = {
        B({0xFE, 0, 0, 0, 0, 0, 0, 0}),                    // empty body
        B({0xFE, 1, 0, 0, 0, 0, 0, 4, 0xF2, 2, 0, 1}),     // a user item and nothing after it
        B({0xFE, 3, 0, 0, 0, 0, 0, 4, 0xF2, 2, 0, 1}),     // a count that outlasts the body
    };
    for (const Bytes& frame : frames) {
        SCOPED_TRACE(Hex(frame));
        RequestFrame decoded;
        ASSERT_EQ(DecodeRequestFrame(frame.data(), frame.size(), decoded), ERR_OK);
        EXPECT_EQ(decoded.request.size, 0u);
        EXPECT_TRUE(decoded.batch.empty());
    }
}

TEST(ResFrame, UnknownItemsAreSkippedByTheirFixedSize) {
    // The length byte of an item is not trusted: an unknown item is two bytes whatever it says.
    // A wrapped reply is a server's item: in a request it is unknown as well.
    for (const unsigned char type : {0x10, 0xF5}) {
        SCOPED_TRACE(static_cast<int>(type));
        const Bytes frame = B({0xFE, 1, 0, 0, 0, 0, 0, 3, type, 0xFF, 0xF0});
        RequestFrame decoded;
        ASSERT_EQ(DecodeRequestFrame(frame.data(), frame.size(), decoded), ERR_OK);
        ASSERT_EQ(decoded.request.size, 1u);
        EXPECT_EQ(decoded.request.data[0], 0xF0);
        EXPECT_TRUE(decoded.batch.empty());
    }
}

TEST(ResFrame, ReplyCodesAnswerTheirRequests) {
    const std::pair<unsigned char, unsigned char> pairs[] = {
        {0x01, 0x02}, {0x0A, 0x0B}, {0x0C, 0x0D}, {0x11, 0x12}, {0x13, 0x12}, {0x14, 0x12}, {0x15, 0x12},
        {0x21, 0x22}, {0x23, 0x22}, {0x24, 0x22}, {0x25, 0x22}, {0x31, 0x32}, {0x33, 0x32}, {0x91, 0x92},
        {0x93, 0x92}, {0xA0, 0xA1}, {0xC2, 0xC3}, {0xF0, 0xF1}, {0xFA, 0xFB}};
    for (const auto& [request, reply] : pairs) {
        EXPECT_EQ(ReplyCodeFor(request), reply) << static_cast<int>(request);
    }
}

// A seeded stream of valid frames, each mutated (bytes flipped, cut, extended, length fields
// rewritten) and handed to every decoder. Nothing may crash or read out of bounds.
TEST(ResFrame, RandomlyMutatedFramesNeverBreakTheDecoders) {
    std::mt19937 random(20261212u);
    const std::vector<Bytes> seeds = wiretest::ValidWireSamples();

    for (int i = 0; i < 4000; ++i) {
        Bytes frame = seeds[random() % seeds.size()];
        wiretest::MutateFrame(frame, random);
        wiretest::DecodeEverything(frame.data(), frame.size());
    }
}

}  // namespace
}  // namespace ResWire
}  // namespace VREX
