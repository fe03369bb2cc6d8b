#pragma once
// Framing of the resource-tree wire protocol.
//
// Every request and reply starts with an 8-byte header: the marker 0xFE, the number of
// extension items that open the body, two zero bytes and the be32 body length. A request body
// is its extension items followed by the request proper (code first); a reply body starts with
// the reply code. By protocol version the client puts a user item (version 5 and later) and an
// address item (6 and later) in front of every request, so that the request code sits at a
// fixed offset of 8, 12 or 18 bytes. Batches wrap whole requests into 0xF4 items and whole
// replies into 0xF5 items, each padded to an even length.
//
// Decoders check every length against the bytes present and against kMaxMessageSize.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace ResWire {

// Extension item types.
inline constexpr unsigned char kItemUser = 0xF2;     // be16 user id; 4 bytes
inline constexpr unsigned char kItemAddress = 0xF3;  // IPv4 address; 6 bytes
inline constexpr unsigned char kItemRequest = 0xF4;  // a wrapped request; 6 + L, padded to even
inline constexpr unsigned char kItemReply = 0xF5;    // a wrapped reply; 6 + L, padded to even

inline constexpr unsigned char kErrorReplyCode = 0xFF;
inline constexpr unsigned char kProtocolVersion = 12;  // what a server of this system speaks

// Client results besides the one-byte error codes.
inline constexpr int kResultUnexpectedReply = -103;  // neither the expected code nor 0xFF
inline constexpr int kResultBadMarker = -104;        // the reply did not start with 0xFE
inline constexpr int kResultReplyTooLong = -105;     // longer than the request allows

// The offset of the request code in a request of this protocol version: 8, 12 or 18.
int HeaderSize(unsigned char version);

// Who a request runs for, as the header items carry it.
struct FrameIdentity {
    std::uint16_t userId;
    std::uint32_t address;  // IPv4 address, network byte order
};

// Writes the header and the items of the version into buffer[0, HeaderSize(version)), for a
// request of requestLength bytes that the caller has put at buffer + HeaderSize(version).
// batchItems is the number of 0xF4 items of a batch (0 for a single request). ERR_OUT_OF_RANGE,
// with nothing written, when the item count would not fit its byte or the body would exceed
// kMaxMessageSize.
unsigned int WriteRequestHeader(unsigned char* buffer, unsigned char version, const FrameIdentity& identity,
                                unsigned int batchItems, std::uint32_t requestLength);

// A whole request frame: header, items and the request (code first, or the batch items); empty
// when WriteRequestHeader refuses the counts.
Bytes EncodeRequestFrame(unsigned char version, const FrameIdentity& identity, unsigned int batchItems,
                         const Bytes& request);
// A whole reply frame: header (item count 0) and the reply body.
Bytes EncodeReplyFrame(const Bytes& body);

// The reply code that answers a request code.
unsigned char ReplyCodeFor(unsigned char requestCode);

// Error replies: 0xFF and the code, optionally followed by the be32 status.
Bytes EncodeErrorReply(unsigned char code);
Bytes EncodeErrorReply(unsigned char code, std::uint32_t status);

struct FrameHeader {
    unsigned char itemCount = 0;
    std::uint32_t bodyLength = 0;
};

// Reads the 8 header bytes. ERR_BAD_HEADER for fewer bytes or a wrong marker, ERR_OUT_OF_RANGE
// for a body length above kMaxMessageSize.
unsigned int DecodeFrameHeader(const unsigned char* data, std::size_t size, FrameHeader& header);

struct ByteView {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// A request body taken apart; the views point into the decoded bytes.
struct RequestFrame {
    bool hasUser = false;
    std::uint16_t userId = 0;
    bool hasAddress = false;
    std::uint32_t address = 0;     // network byte order
    std::vector<ByteView> batch;   // the requests of the 0xF4 items, in order
    ByteView request;              // the request proper after the items (empty in a batch)
};

// Takes the items of a request body apart (the header's item count of them, while body bytes
// remain) and leaves the rest as the request. An item that runs past the body is
// ERR_REPLY_WRONG_INDATA_SIZE. A body of items alone, or an empty one, holds no request and no
// batch: there is nothing to run.
unsigned int DecodeRequestBody(const FrameHeader& header, const unsigned char* body, std::size_t size,
                               RequestFrame& frame);
// Header and body of a whole frame held in memory; the frame must be exactly 8 + body length.
unsigned int DecodeRequestFrame(const unsigned char* data, std::size_t size, RequestFrame& frame);

// Client side of reading a reply. From the 8 header bytes: kResultBadMarker for a wrong marker;
// kResultReplyTooLong for a body above kMaxMessageSize, or above capacity when the request
// does not allow a larger reply; else 0 with the body length.
int CheckReplyHeader(const unsigned char* header, std::size_t capacity, bool allowLarger,
                     std::uint32_t& bodyLength);
// From the reply body: 0 when it starts with the expected code, the error code (0xA0 to 0xAE)
// of an error reply, kResultUnexpectedReply otherwise. An empty body (the stream closed)
// answers 0, and the caller decodes nothing.
int CheckReplyCode(const unsigned char* body, std::size_t size, unsigned char expected);

// Appends one 0xF4 or 0xF5 item wrapping length bytes, padded with a zero byte to even length.
void AppendBatchItem(Bytes& body, unsigned char itemType, const unsigned char* data, std::size_t length);
// Walks a batch reply: each 0xF5 item's reply goes to each(); other bytes are skipped one at a
// time. An item whose length runs past the body ends the walk with ERR_REPLY_WRONG_INDATA_SIZE
// (the items before it were delivered).
unsigned int WalkBatchReply(const unsigned char* body, std::size_t size,
                            const std::function<void(const unsigned char*, std::size_t)>& each);

}  // namespace ResWire
}  // namespace VREX
