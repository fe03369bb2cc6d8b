/*
 * Builds and takes apart the frames that carry requests and replies of the resource tree. A frame
 * starts with a marker, an item count and a big-endian length of all that follows the first eight
 * bytes; identity items, wrapped batch items and the request itself come after it. Encoders return
 * bytes, empty when a request frame would exceed the limits, while decoders check sizes before
 * they read and fill their output only on success. DecodeRequestFrame checks the header first,
 * since DecodeRequestBody depends on its item count.
 */
#include "legacy/resourcetree/ResFrame.h"

#include <cstring>

#include "legacy/platform/ErrList.h"

namespace VREX {
namespace ResWire {

namespace {

// A type byte, a length byte and the two-byte user id; the address item below has four bytes of
// data instead.
constexpr std::size_t kUserItemSize = 4;
constexpr std::size_t kAddressItemSize = 6;
// A type byte, a second byte and the four-byte length that stand before wrapped data.
constexpr std::size_t kWrappedItemHead = 6;
constexpr std::size_t kUnknownItemSize = 2;

// Items are padded to an even size: 5 bytes of data make 6 + 5 = 11, rounded up to 12.
std::size_t PaddedItemSize(std::size_t length) {
    const std::size_t size = kWrappedItemHead + length;
    return size + (size & 1u);
}

}  // namespace

// Gives 8 bytes below version 5, 12 for version 5 and 18 from version 6 on. The fixed offsets in
// WriteRequestHeader rely on these sizes.
int HeaderSize(unsigned char version) {
    std::size_t size = kBaseHeaderSize;
    if (version >= 5) {
        size += kUserItemSize;
    }
    if (version >= 6) {
        size += kAddressItemSize;
    }
    return static_cast<int>(size);
}

// The buffer must have room for HeaderSize(version) bytes. A refused call leaves it untouched,
// because the limits are tested before the first write.
unsigned int WriteRequestHeader(unsigned char* buffer, unsigned char version, const FrameIdentity& identity,
                                unsigned int batchItems, std::uint32_t requestLength) {
    const int headerSize = HeaderSize(version);
    const unsigned int identityItems = version >= 6 ? 2u : version == 5 ? 1u : 0u;
    // A wrapped item count or length would make the peer read another frame than the one sent.
    if (batchItems > 0xFFu - identityItems ||
        requestLength > kMaxMessageSize - static_cast<std::uint32_t>(headerSize - 8)) {
        return ERR_OUT_OF_RANGE;
    }
    unsigned int items = batchItems;
    if (version >= 5) {
        buffer[8] = kItemUser;
        buffer[9] = 0x02;
        PutBe16(buffer + 10, identity.userId);
        ++items;
    }
    if (version >= 6) {
        buffer[12] = kItemAddress;
        buffer[13] = 0x04;
        std::memcpy(buffer + 14, &identity.address, 4);  // already in network order
        ++items;
    }
    buffer[0] = kFrameMarker;
    buffer[1] = static_cast<unsigned char>(items & 0xFFu);
    buffer[2] = 0;
    buffer[3] = 0;
    // The length leaves out the first 8 bytes: a version 6 request of 100 bytes gives 18 - 8 + 100
    // = 110.
    PutBe32(buffer + 4, static_cast<std::uint32_t>(headerSize) - 8u + requestLength);
    return ERR_OK;
}

Bytes EncodeRequestFrame(unsigned char version, const FrameIdentity& identity, unsigned int batchItems,
                         const Bytes& request) {
    const std::size_t headerSize = static_cast<std::size_t>(HeaderSize(version));
    // Tested on the full size, before the cast below cuts it to 32 bits.
    if (request.size() > kMaxMessageSize) {
        return Bytes();
    }
    Bytes frame(headerSize);
    if (WriteRequestHeader(frame.data(), version, identity, batchItems,
                           static_cast<std::uint32_t>(request.size())) != ERR_OK) {
        return Bytes();
    }
    frame.insert(frame.end(), request.begin(), request.end());
    return frame;
}

Bytes EncodeReplyFrame(const Bytes& body) {
    // The zero fill also sets the item count, so a reply frame announces no items.
    Bytes frame(kBaseHeaderSize, 0);
    frame[0] = kFrameMarker;
    PutBe32(frame.data() + 4, static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// The usual reply code is the request code plus one. The listed groups share one reply code
// instead, so 0x13 is answered by 0x12 and not by 0x14.
unsigned char ReplyCodeFor(unsigned char requestCode) {
    switch (requestCode) {
    case 0x11:
    case 0x13:
    case 0x14:
    case 0x15:
        return 0x12;
    case 0x21:
    case 0x23:
    case 0x24:
    case 0x25:
        return 0x22;
    case 0x33:
        return 0x32;
    case 0x93:
        return 0x92;
    default:
        return static_cast<unsigned char>(requestCode + 1u);
    }
}

Bytes EncodeErrorReply(unsigned char code) { return Bytes{kErrorReplyCode, code}; }

// The longer form adds a big-endian status after the code, six bytes in all; CheckReplyCode looks
// at the first two only.
Bytes EncodeErrorReply(unsigned char code, std::uint32_t status) {
    Bytes reply{kErrorReplyCode, code};
    ByteWriter(reply).be32(status);
    return reply;
}

unsigned int DecodeFrameHeader(const unsigned char* data, std::size_t size, FrameHeader& header) {
    if (data == nullptr || size < kBaseHeaderSize || data[0] != kFrameMarker) {
        return ERR_BAD_HEADER;
    }
    const std::uint32_t length = GetBe32(data + 4);
    if (length > kMaxMessageSize) {
        return ERR_OUT_OF_RANGE;
    }
    header.itemCount = data[1];
    header.bodyLength = length;
    return ERR_OK;
}

// The batch entries and the request are stored as pointers with lengths, so body must outlive the
// frame.
unsigned int DecodeRequestBody(const FrameHeader& header, const unsigned char* body, std::size_t size,
                               RequestFrame& frame) {
    RequestFrame result;
    ByteReader reader(body, size);
    // Items are taken while the count lasts and body bytes remain.
    for (unsigned int i = 0; i < header.itemCount && !reader.atEnd(); ++i) {
        unsigned char type = 0;
        reader.u8(type);
        // Items are skipped by their fixed sizes; the length byte is not trusted.
        if (type == kItemUser) {
            std::uint16_t user = 0;
            if (!reader.skip(1) || !reader.be16(user)) {
                return ERR_REPLY_WRONG_INDATA_SIZE;
            }
            result.hasUser = true;
            result.userId = user;
        } else if (type == kItemAddress) {
            const unsigned char* address = nullptr;
            if (!reader.skip(1) || !reader.bytes(4, address)) {
                return ERR_REPLY_WRONG_INDATA_SIZE;
            }
            result.hasAddress = true;
            std::memcpy(&result.address, address, 4);
        } else if (type == kItemRequest) {
            // A wrapped reply is no item of a request: like any other type it is two bytes.
            std::uint32_t length = 0;
            const unsigned char* wrapped = nullptr;
            // The length is compared with what remains before the data is taken, so a wrapped item
            // cannot reach past the body.
            if (!reader.skip(1) || !reader.be32(length) || length > reader.remaining() ||
                !reader.bytes(length, wrapped)) {
                return ERR_REPLY_WRONG_INDATA_SIZE;
            }
            if (length & 1u) {
                reader.skip(1);  // the pad byte; a last item may end without it
            }
            result.batch.push_back({wrapped, length});
        } else if (!reader.skip(kUnknownItemSize - 1)) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
    }
    // Whatever follows the counted items is the request itself, possibly empty.
    result.request = {reader.current(), reader.remaining()};
    frame = std::move(result);
    return ERR_OK;
}

unsigned int DecodeRequestFrame(const unsigned char* data, std::size_t size, RequestFrame& frame) {
    FrameHeader header;
    const unsigned int status = DecodeFrameHeader(data, size, header);
    if (status != ERR_OK) {
        return status;
    }
    // The body must be exactly as long as announced. The subtraction cannot wrap, as
    // DecodeFrameHeader has refused anything shorter than the base header.
    if (size - kBaseHeaderSize != header.bodyLength) {
        return ERR_REPLY_WRONG_INDATA_SIZE;
    }
    return DecodeRequestBody(header, data + kBaseHeaderSize, header.bodyLength, frame);
}

// Expects a complete base header, as no size is passed. The result is 0 or one of the kResult
// codes, and bodyLength is written only with 0.
int CheckReplyHeader(const unsigned char* header, std::size_t capacity, bool allowLarger,
                     std::uint32_t& bodyLength) {
    if (header[0] != kFrameMarker) {
        return kResultBadMarker;
    }
    const std::uint32_t length = GetBe32(header + 4);
    // allowLarger lifts the capacity limit but not kMaxMessageSize.
    if (length > kMaxMessageSize || (length > capacity && !allowLarger)) {
        return kResultReplyTooLong;
    }
    bodyLength = length;
    return 0;
}

int CheckReplyCode(const unsigned char* body, std::size_t size, unsigned char expected) {
    // An empty body passes as success, so a caller that needs data must check the size itself.
    if (size == 0) {
        return 0;
    }
    if (body[0] == expected) {
        return 0;
    }
    // Error codes from 0xA0 to 0xAE are handed on as the result; other codes count as an
    // unexpected reply.
    if (body[0] == kErrorReplyCode && size >= 2 && body[1] >= 0xA0 && body[1] <= 0xAE) {
        return body[1];
    }
    return kResultUnexpectedReply;
}

void AppendBatchItem(Bytes& body, unsigned char itemType, const unsigned char* data, std::size_t length) {
    ByteWriter writer(body);
    writer.u8(itemType);
    writer.u8(0x04);
    writer.be32(static_cast<std::uint32_t>(length));
    writer.bytes(data, length);
    // The pad byte is not part of the length written above: 5 bytes are announced as 5 and take 12
    // in the body.
    if (length & 1u) {
        writer.u8(0);
    }
}

// Calls each for the data of every reply item in order. Items before a damaged one have already
// been delivered when the error is returned.
unsigned int WalkBatchReply(const unsigned char* body, std::size_t size,
                            const std::function<void(const unsigned char*, std::size_t)>& each) {
    std::size_t at = 0;
    while (at < size) {
        if (body[at] != kItemReply) {
            ++at;  // a stray byte where an item should start
            continue;
        }
        if (size - at < kWrappedItemHead) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        const std::uint32_t length = GetBe32(body + at + 2);
        // Comparing with the remaining bytes avoids adding an untested length to an offset.
        if (length > size - at - kWrappedItemHead) {
            return ERR_REPLY_WRONG_INDATA_SIZE;
        }
        each(body + at + kWrappedItemHead, length);
        // The last item may lack its pad byte: with 11 bytes left and a length of 5 the padded
        // size is 12, so the step is held to 11 and ends at size.
        at += PaddedItemSize(length) > size - at ? size - at : PaddedItemSize(length);
    }
    return ERR_OK;
}

}  // namespace ResWire
}  // namespace VREX
