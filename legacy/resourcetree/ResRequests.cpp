/*
 * Turns the requests of the resource-tree protocol, and several of their replies, into bytes and
 * back. Encoders check their fields first and append to the caller's buffer only when nothing is
 * refused, so that ERR_BAD_PARAMETER leaves it unchanged. Decoders check the code byte, read the
 * fields in wire order through a bounds-checked reader, and fill in defaults where shorter forms
 * are accepted; after a failure the object may be partly overwritten and must not be used. The
 * single-value write requests decode in two steps, target first and value second, and the second
 * step relies on the first. Framing and batch items come from ResFrame.
 */
#include "legacy/resourcetree/ResRequests.h"

#include <cstring>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/ResValueCodec.h"

namespace VREX {
namespace ResWire {

namespace {

using Subscr = CResource::RES_SUBSCR_T;

// The two refusals the request decoders share: bytes that do not fit the layout, and a first byte
// that is not a code of the request. An empty request counts as the second kind.
constexpr unsigned int kBadSize = ERR_REPLY_WRONG_INDATA_SIZE;
constexpr unsigned int kBadCode = ERR_REPLY_OPCODE_NOT_FOUND;

// A std::string may hold zero bytes. On the wire a reader would stop at the first one and take the
// rest of the text for the next field.
bool HasZero(const std::string& text) { return text.find('\0') != std::string::npos; }

// A text that travels with its zero must hold none of its own.
bool Terminable(const std::string& text) { return !HasZero(text); }

// A text that travels after a length byte.
bool Countable(const std::string& text, std::size_t limit = 255) { return !HasZero(text) && text.size() <= limit; }

// The caller must have checked the text with Countable: a size above 255 does not fit the length
// byte, and the reader would lose its place.
void PutCounted(ByteWriter& w, const std::string& text) {
    w.u8(static_cast<unsigned int>(text.size()));
    w.bytes(text.data(), text.size());
}

bool ReadCounted(ByteReader& r, std::string& text) {
    unsigned char length = 0;
    return r.u8(length) && r.text(length, text);
}

// ReadTimeout and the create request use this list to decide whether a time-out follows the
// fields, so a new waiting code belongs here as well. kWriteDataEx is not in it because that
// request has a time-out in its fixed part whether it waits or not.
bool IsWaitingCode(unsigned char code) {
    return code == kWriteDataWait || code == kCreateInstanceWait || code == kCreateNamedInstanceWait ||
           code == kDeleteInstanceWait || code == kRenameResourceWait;
}

// The first byte is one of the codes, and the request is not empty.
bool CodeIs(const unsigned char* data, std::size_t size, std::initializer_list<unsigned char> codes) {
    // Besides guarding data[0], this lets the decoders go on with data + 1 and size - 1 without
    // the size wrapping around.
    if (data == nullptr || size == 0) {
        return false;
    }
    for (unsigned char c : codes) {
        if (data[0] == c) {
            return true;
        }
    }
    return false;
}

// The be32 time-out at the end of a waiting request; a waiting request that ends without it
// waits with time-out 0.
bool ReadTimeout(ByteReader& r, unsigned char code, std::uint32_t& timeout) {
    // Cleared first, so that an object used for a second decode does not keep the time-out of the
    // first.
    timeout = 0;
    // For a code that does not wait, the request must be at its end here: four more bytes after a
    // plain delete make it fail, while the same bytes after a waiting delete are its time-out.
    if (!IsWaitingCode(code) || r.atEnd()) {
        return r.atEnd();
    }
    return r.be32(timeout) && r.atEnd();
}

// Ten bytes: four of address, two of port, four of thread id. The address is copied as it lies in
// memory, with no be32 conversion, and ReadOriginator copies it back the same way; changing one
// side alone would swap the address on little-endian machines.
void PutOriginator(ByteWriter& w, const WireOriginator& o) {
    w.bytes(&o.address, 4);
    w.be16(o.port);
    w.be32(o.threadId);
}

bool ReadOriginator(ByteReader& r, WireOriginator& o) {
    const unsigned char* address = nullptr;
    if (!r.bytes(4, address)) {
        return false;
    }
    std::memcpy(&o.address, address, 4);
    return r.be16(o.port) && r.be32(o.threadId);
}

// The value types the write encoders accept; they refuse a value of any other type with
// ERR_BAD_PARAMETER before a byte is written.
bool IsWritableValue(const CResourceValue& value) {
    switch (value.Type()) {
    case CResourceValue::VALUE_TYPE_BOOL:
    case CResourceValue::VALUE_TYPE_INT32:
    case CResourceValue::VALUE_TYPE_DOUBLE:
    case CResourceValue::VALUE_TYPE_ASCII:
    case CResourceValue::VALUE_TYPE_UNICODE:
    case CResourceValue::VALUE_TYPE_TRANSPARENT:
        return true;
    default:
        return false;
    }
}

// Reads a value from [data, data + size) by its type's own size; bytes after it are not read.
unsigned int ReadValueIn(unsigned char type, const unsigned char* data, std::size_t size, CResourceValue& value,
                         CResourceValue::COPY_TYPE_T& form) {
    ByteReader r(data, size);
    return ReadWriteValue(type, r, value, form);
}

}  // namespace

// An explicit list rather than a range test, so a new request code is unknown here until it is
// added.
bool IsRequestCode(unsigned char code) {
    switch (code) {
    case kReadData: case kReadAttrDataLimitsOld: case kReadAttrDataLimits: case kWriteData: case kWriteDataWait:
    case kWriteDataEx: case kWriteDataMulti: case kCreateInstance: case kCreateInstanceWait:
    case kCreateNamedInstance: case kCreateNamedInstanceWait: case kDeleteInstance: case kDeleteInstanceWait:
    case kReadAttributes: case kSetAttributes: case kReadLimits: case kVerifyResource: case kIterateChild:
    case kDumpResource: case kDumpSet: case kReloadResource: case kRenameResource: case kRenameResourceWait:
    case kAddSubscr: case kRemoveSubscr: case kAddTreeSubscr: case kRemoveTreeSubscr: case kOpenSession:
    case kCloseSession: case kAuthHost: case kMountSubtree: case kUnmountSubtree: case kProtocolVersionRequest:
    case kDebugCommand:
        return true;
    default:
        return false;
    }
}

// ---- 1, 2 ----

unsigned int ReadDataRequest::Encode(Bytes& out) const {
    // The member is checked as if it were a request of one byte, so that encoder and decoder
    // accept the same set of codes.
    if (!CodeIs(&code, 1, {kReadData, kReadAttrDataLimitsOld, kReadAttrDataLimits}) || !Terminable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(code);
    w.cstr(path);
    w.u8(copyType);
    return ERR_OK;
}

unsigned int ReadDataRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kReadData, kReadAttrDataLimitsOld, kReadAttrDataLimits})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    if (!r.cstr(path)) {
        return kBadSize;
    }
    // The copy-type byte is optional: without it the copy form is not asked for.
    copyType = 0;
    // At most one byte may follow the path: a second one fails the atEnd test.
    if (!r.atEnd() && (!r.u8(copyType) || !r.atEnd())) {
        return kBadSize;
    }
    // The code is taken over last; after a refused request it still has its old value, though path
    // and copyType may have changed.
    code = data[0];
    return ERR_OK;
}

// ---- 3 ----

unsigned int WriteDataRequest::Encode(Bytes& out) const { return EncodeWith(value, false, out, nullptr); }

// Encodes the request without the data bytes of a transparent value, so that a caller can send
// large data from its own memory. dataOffset is the place in the request where those bytes belong.
// It counts from the start of this request, not from the start of out, which may already hold
// other bytes.
unsigned int WriteDataRequest::EncodeApart(const CResourceValue& data, Bytes& out, std::size_t& dataOffset) const {
    if (data.Type() != CResourceValue::VALUE_TYPE_TRANSPARENT) {
        return ERR_BAD_PARAMETER;
    }
    return EncodeWith(data, true, out, &dataOffset);
}

unsigned int WriteDataRequest::EncodeWith(const CResourceValue& data, bool apart, Bytes& out,
                                          std::size_t* dataOffset) const {
    // All refusals come before the first byte is written. A path with a zero of its own would
    // shift the value that follows it.
    if ((code != kWriteData && code != kWriteDataWait) || !Terminable(path) || !IsWritableValue(data)) {
        return ERR_BAD_PARAMETER;
    }
    // Building in a separate buffer makes request.size() an offset within the request, whatever
    // out already contains.
    Bytes request;
    ByteWriter w(request);
    w.u8(code);
    w.u8(type);
    w.cstr(path);
    if (apart) {
        AppendTransparentWriteHeader(request, data);
        *dataOffset = request.size();
    } else {
        AppendWriteValue(request, data);
    }
    // The time-out comes after the value. When the data is kept apart, these four bytes in out
    // follow dataOffset, and the data has to be sent in front of them.
    if (code == kWriteDataWait) {
        w.be32(timeout);
    }
    out.insert(out.end(), request.begin(), request.end());
    return ERR_OK;
}

// Reads only the code, the type and the path, so that the target is known before the value is
// touched. It stores the path that DecodeValue needs to find the value.
unsigned int WriteDataRequest::DecodeTarget(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kWriteData, kWriteDataWait})) {
        return kBadCode;
    }
    code = data[0];
    ByteReader r(data + 1, size - 1);
    return r.u8(type) && r.cstr(path) ? ERR_OK : kBadSize;
}

unsigned int WriteDataRequest::Decode(const unsigned char* data, std::size_t size) {
    const unsigned int target = DecodeTarget(data, size);
    return target != ERR_OK ? target : DecodeValue(data, size);
}

// Requires a successful DecodeTarget on the same bytes. The position of the value is worked out
// from the stored path: for "/a" the code is at 0, the type at 1, the path at 2 to 3, its zero at
// 4 and the value at 2 + 3 = 5. With a path from another request, size - valueAt could wrap
// around.
unsigned int WriteDataRequest::DecodeValue(const unsigned char* data, std::size_t size) {
    // The value follows the code, the type and the path with its zero.
    const std::size_t valueAt = path.size() + 3;
    ByteReader r(data + valueAt, size - valueAt);
    const unsigned int status = ReadWriteValue(type, r, value, form);
    if (status != ERR_OK) {
        return status;
    }
    // Covers every accepting return below that finds no time-out in the request.
    timeout = 0;
    if (type == kTypeTransparent) {
        // At least the data; a waiting write takes its time-out from the bytes after them.
        if (code == kWriteDataWait && r.remaining() >= 4) {
            // Cannot fail, as four bytes are known to be there. Bytes beyond them are accepted for
            // a transparent value, unlike for the other types.
            r.be32(timeout);
        }
        return ERR_OK;
    }
    if (r.atEnd()) {
        return ERR_OK;  // a waiting write without its time-out waits with time-out 0
    }
    // Exactly four bytes may follow the value, and only in a waiting write; anything else falls
    // through to the size error.
    if (code == kWriteDataWait && r.be32(timeout) && r.atEnd()) {
        return ERR_OK;
    }
    return kBadSize;
}

// ---- 4 ----

unsigned int WriteDataExRequest::Encode(Bytes& out) const { return EncodeWith(value, false, out, nullptr); }

unsigned int WriteDataExRequest::EncodeApart(const CResourceValue& data, Bytes& out, std::size_t& dataOffset) const {
    if (data.Type() != CResourceValue::VALUE_TYPE_TRANSPARENT) {
        return ERR_BAD_PARAMETER;
    }
    return EncodeWith(data, true, out, &dataOffset);
}

// The time-out sits in the fixed part, so the value ends the request. When the data is kept apart,
// dataOffset therefore equals the length of the request and the data simply follows it.
unsigned int WriteDataExRequest::EncodeWith(const CResourceValue& data, bool apart, Bytes& out,
                                            std::size_t* dataOffset) const {
    // The length byte counts the path's zero as well, so 254 characters are the most that fit: 254
    // + 1 = 255.
    if (!Countable(path, 254) || !IsWritableValue(data)) {
        return ERR_BAD_PARAMETER;
    }
    Bytes request;
    ByteWriter w(request);
    w.u8(kWriteDataEx);
    w.u8(type);
    // The path's offset, which is the size of the fixed part: code, type, offset, length and wait
    // flag (5 bytes), time-out (4) and originator (10).
    w.u8(19);
    w.u8(static_cast<unsigned int>(path.size() + 1));
    w.u8(wait);
    w.be32(timeout);
    PutOriginator(w, originator);
    w.cstr(path);
    if (apart) {
        AppendTransparentWriteHeader(request, data);
        *dataOffset = request.size();
    } else {
        AppendWriteValue(request, data);
    }
    out.insert(out.end(), request.begin(), request.end());
    return ERR_OK;
}

unsigned int WriteDataExRequest::DecodeTarget(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kWriteDataEx})) {
        return kBadCode;
    }
    // The reader starts at the code byte, not after it, because the path offset counts from there.
    // The length includes the zero, so 0 is refused; otherwise pathLength - 1 would wrap around.
    ByteReader r(data, size);
    unsigned char pathOffset = 0;
    unsigned char pathLength = 0;
    unsigned char zero = 1;
    // The fixed part is always read; the path is read wherever its offset points, also inside
    // the fixed part, as long as it ends with its zero inside the request.
    if (!r.skip(1) || !r.u8(type) || !r.u8(pathOffset) || !r.u8(pathLength) || !r.u8(wait) || !r.be32(timeout) ||
        !ReadOriginator(r, originator) || pathLength == 0 || !r.seek(pathOffset) ||
        !r.text(pathLength - 1u, path) || !r.u8(zero) || zero != 0) {
        return kBadSize;
    }
    return ERR_OK;
}

unsigned int WriteDataExRequest::Decode(const unsigned char* data, std::size_t size) {
    const unsigned int target = DecodeTarget(data, size);
    return target != ERR_OK ? target : DecodeValue(data, size);
}

// Requires a successful DecodeTarget on the same bytes: it has read the path up to this end, which
// proves that valueAt does not exceed size. A path of 5 characters at offset 19 has length 6, so
// its value starts at 25. Bytes after the value do not fail the request, as they can in
// WriteDataRequest.
unsigned int WriteDataExRequest::DecodeValue(const unsigned char* data, std::size_t size) {
    // The value follows the path, which ends at its offset plus its length (the zero included).
    const std::size_t valueAt = std::size_t{data[2]} + data[3];
    return ReadValueIn(type, data + valueAt, size - valueAt, value, form);
}

// ---- 5 ----

unsigned int WriteDataMultiRequest::Encode(Bytes& out) const {
    // The first record's offset is one byte: the parent path may have at most 248 bytes.
    if (records.empty() || !Countable(parentPath, 248)) {
        return ERR_BAD_PARAMETER;
    }
    // Every record is checked before anything is written, so one bad name or value type refuses
    // the whole request.
    for (const auto& record : records) {
        if (!Countable(record.name, 254) || !IsWritableValue(record.value)) {
            return ERR_BAD_PARAMETER;
        }
    }
    Bytes request;
    ByteWriter w(request);
    w.u8(kWriteDataMulti);
    w.u8(parentType);
    // The parent path starts right after the code, the type, this offset and the length byte.
    w.u8(4);
    w.u8(static_cast<unsigned int>(parentPath.size() + 1));
    w.cstr(parentPath);
    // The first record's offset: 4 bytes in front, the path with its zero and the two bytes
    // written here, so size + 7. A path of 9 characters gives 4 + 10 + 2 = 16. With 248 characters
    // it reaches 255, the most a byte holds.
    w.u8(static_cast<unsigned int>(parentPath.size() + 7));
    w.u8(static_cast<unsigned int>(records.front().name.size() + 1));
    // The length of a record's name is not in the record itself but in the one before it, and for
    // the first record in the header. Each pass therefore writes the name length of the next
    // record, or 0 after the last.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const WriteRecord& record = records[i];
        w.u8(record.type);
        w.cstr(record.name);
        // The offset of the next record is known only once this record's value is written, so its
        // place is remembered, filled with 0 and patched below. The last record keeps the 0, which
        // ends the walk in Decode.
        const std::size_t nextOffsetAt = request.size();
        w.be32(0);
        w.u8(i + 1 < records.size() ? static_cast<unsigned int>(records[i + 1].name.size() + 1) : 0u);
        w.u8(record.wait);
        w.be32(record.timeout);
        PutOriginator(w, record.originator);
        AppendWriteValue(request, record.value);
        if (i + 1 < records.size()) {
            // The offset has to fit its 32-bit field. This refusal comes after bytes were written,
            // but only into the local buffer, so out is still unchanged.
            if (request.size() > 0xFFFFFFFFu) {
                return ERR_BAD_PARAMETER;
            }
            w.patchBe32(nextOffsetAt, static_cast<std::uint32_t>(request.size()));
        }
    }
    out.insert(out.end(), request.begin(), request.end());
    return ERR_OK;
}

unsigned int WriteDataMultiRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kWriteDataMulti})) {
        return kBadCode;
    }
    // Offsets in this request count from the code byte, so the reader covers the whole request.
    ByteReader r(data, size);
    unsigned char pathOffset = 0;
    unsigned char pathLength = 0;
    unsigned char zero = 1;
    unsigned char recordOffset = 0;
    unsigned char nameLength = 0;
    // The parent path is read wherever its offset points, also inside the four bytes before it.
    if (!r.skip(1) || !r.u8(parentType) || !r.u8(pathOffset) || !r.u8(pathLength) ||
        pathLength == 0 || !r.seek(pathOffset) || !r.text(pathLength - 1u, parentPath) || !r.u8(zero) ||
        zero != 0 || !r.u8(recordOffset) || !r.u8(nameLength)) {
        return kBadSize;
    }
    // Records are added one by one from here on; after a size error the vector holds those that
    // came before the bad one.
    records.clear();
    std::size_t at = recordOffset;
    while (true) {
        // Records move forward only, so that a lying offset cannot make the walk loop.
        if (at < r.offset() || nameLength == 0 || !r.seek(at)) {
            return kBadSize;
        }
        WriteRecord record;
        std::uint32_t next = 0;
        unsigned char nextNameLength = 0;
        if (!r.u8(record.type) || !r.text(nameLength - 1u, record.name) || !r.u8(zero) || zero != 0 ||
            !r.be32(next) || !r.u8(nextNameLength) || !r.u8(record.wait) || !r.be32(record.timeout) ||
            !ReadOriginator(r, record.originator)) {
            return kBadSize;
        }
        // A next offset of 0, or one at or past the end of the request, makes this record the last.
        const bool last = next == 0 || next >= size;
        // A record does not say how long its value is: the value may use the bytes up to the next
        // record, or up to the end of the request for the last one.
        const std::size_t valueEnd = last ? size : next;
        // The next record must not start inside the fields just read. Together with the test at
        // the top of the loop this makes the offset grow with each record, so the walk ends.
        if (valueEnd < r.offset()) {
            return kBadSize;
        }
        // A value that cannot be read is noted in its record and does not fail the request, so the
        // other records can still be carried out and each can get its own result.
        record.valueStatus =
            ReadValueIn(record.type, r.current(), valueEnd - r.offset(), record.value, record.form);
        records.push_back(std::move(record));
        if (last) {
            return ERR_OK;
        }
        r.seek(valueEnd);
        at = next;
        nameLength = nextNameLength;
    }
}

// Two leading bytes, then five for each result: a code and a be32 status. The results follow in
// the failure form too, so that the client can tell which records were written. Three results make
// 2 + 3 * 5 = 17 bytes.
Bytes WriteDataMultiReply::Encode() const {
    Bytes reply;
    ByteWriter w(reply);
    if (allWritten) {
        w.u8(0x12);
        w.u8(0);
    } else {
        w.u8(kErrorReplyCode);
        w.u8(ERR_REPLY_OPERATION_FAILED);
    }
    for (const auto& result : results) {
        w.u8(result.code);
        w.be32(result.status);
    }
    return reply;
}

int WriteDataMultiReply::Decode(const unsigned char* data, std::size_t size) {
    // Whole results only. A general error reply with a status has 6 bytes, leaves 4 after the
    // first two and is therefore not taken for a result list.
    if (data == nullptr || size < 2 || (size - 2) % 5 != 0) {
        return kResultUnexpectedReply;
    }
    if (data[0] == 0x12 && data[1] == 0) {
        allWritten = true;
    } else if (data[0] == kErrorReplyCode && data[1] == ERR_REPLY_OPERATION_FAILED) {
        allWritten = false;
    } else {
        return kResultUnexpectedReply;
    }
    // A reply of two bytes is valid and leaves the list empty.
    results.clear();
    for (std::size_t at = 2; at < size; at += 5) {
        results.push_back({data[at], GetBe32(data + at + 1)});
    }
    return 0;
}

// ---- 6, 7 ----

unsigned int CreateInstanceRequest::Encode(Bytes& out) const {
    // The name is checked and sent only with the two named codes; with the others it is ignored,
    // whatever it holds.
    const bool named = code == kCreateNamedInstance || code == kCreateNamedInstanceWait;
    if (!CodeIs(&code, 1, {kCreateInstance, kCreateInstanceWait, kCreateNamedInstance, kCreateNamedInstanceWait}) ||
        !Terminable(parentPath) || (named && !Terminable(name))) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(code);
    w.cstr(parentPath);
    if (named) {
        w.cstr(name);
    }
    if (IsWaitingCode(code)) {
        w.be32(timeout);
    }
    return ERR_OK;
}

unsigned int CreateInstanceRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kCreateInstance, kCreateInstanceWait, kCreateNamedInstance, kCreateNamedInstanceWait})) {
        return kBadCode;
    }
    code = data[0];
    const bool named = code == kCreateNamedInstance || code == kCreateNamedInstanceWait;
    ByteReader r(data + 1, size - 1);
    // The unnamed forms carry no name, so one left from an earlier decode must go.
    name.clear();
    if (!r.cstr(parentPath) || (named && !r.cstr(name)) || !ReadTimeout(r, code, timeout)) {
        return kBadSize;
    }
    return ERR_OK;
}

Bytes CreateInstanceReply::Encode() const {
    Bytes reply{0x22, 0};
    ByteWriter(reply).cstr(path);
    return reply;
}

int CreateInstanceReply::Decode(const unsigned char* data, std::size_t size) {
    // Three bytes are the least a reply can have: the code, a second byte and the zero of the
    // path. The second byte is not looked at, nor are bytes after the path.
    if (data == nullptr || size < 3 || data[0] != 0x22) {
        return kResultUnexpectedReply;
    }
    ByteReader r(data + 2, size - 2);
    return r.cstr(path) ? 0 : kResultUnexpectedReply;
}

unsigned int DeleteInstanceRequest::Encode(Bytes& out) const {
    if ((code != kDeleteInstance && code != kDeleteInstanceWait) || !Terminable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(code);
    w.cstr(path);
    if (code == kDeleteInstanceWait) {
        w.be32(timeout);
    }
    return ERR_OK;
}

unsigned int DeleteInstanceRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kDeleteInstance, kDeleteInstanceWait})) {
        return kBadCode;
    }
    code = data[0];
    ByteReader r(data + 1, size - 1);
    // ReadTimeout also checks that the request ends, so a plain delete needs no separate atEnd
    // test.
    return r.cstr(path) && ReadTimeout(r, code, timeout) ? ERR_OK : kBadSize;
}

// ---- 8, 26 ----

unsigned int ReadAttributesRequest::Encode(Bytes& out) const {
    if (!Terminable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kReadAttributes);
    w.cstr(path);
    return ERR_OK;
}

unsigned int ReadAttributesRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kReadAttributes})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    // Nothing may follow the path; this request has no optional tail.
    return r.cstr(path) && r.atEnd() ? ERR_OK : kBadSize;
}

unsigned int DebugCommandRequest::Encode(Bytes& out) const {
    if (!Terminable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kDebugCommand);
    w.u8(command);
    w.cstr(path);
    return ERR_OK;
}

unsigned int DebugCommandRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kDebugCommand})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    return r.u8(command) && r.cstr(path) && r.atEnd() ? ERR_OK : kBadSize;
}

// ---- 9 ----

std::uint32_t SetAttributesRequest::Bits() const {
    // Collects the flags into one word. Any nonzero byte counts as set. With getSupported and
    // persistent set the result is bit 0 plus bit 12, 0x1001. The recursive and op bytes have no
    // bit here, so callers must read them from the request.
    std::uint32_t bits = 0;
    const struct {
        unsigned char flag;
        unsigned int bit;
    } map[] = {{getSupported, 0},  {setSupported, 1}, {createSupported, 2}, {deleteSupported, 3},
               {subscrSupported, 14}, {persistent, 12}, {synchronous, 13},  {rename, 16},
               {notifyParent, 18}, {defaultHinted, 19}};
    for (const auto& m : map) {
        if (m.flag != 0) {
            bits |= 1u << m.bit;
        }
    }
    return bits;
}

unsigned int SetAttributesRequest::Encode(Bytes& out) const {
    if (!Countable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kSetAttributes);
    PutCounted(w, path);
    // The order of this list is the wire order and must match the list in Decode. These eight
    // bytes are in both forms; the long form adds seven more.
    for (unsigned char b : {getSupported, setSupported, createSupported, deleteSupported, subscrSupported, persistent,
                            synchronous, recursive}) {
        w.u8(b);
    }
    if (!shortForm) {
        for (unsigned char b : {rename, notifyParent, ignored[0], ignored[1], ignored[2], defaultHinted, op}) {
            w.u8(b);
        }
    }
    return ERR_OK;
}

unsigned int SetAttributesRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kSetAttributes})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    if (!ReadCounted(r, path)) {
        return kBadSize;
    }
    const std::size_t pl = path.size();
    // Code and length byte, the path and 8 flag bytes make 10 + pl; the long form has 7 more. A
    // path of 5 bytes allows 15 or 22 bytes and nothing between. As the size is exact, the byte
    // reads below cannot fail and their results are not tested.
    if (size != 10 + pl && size != 17 + pl) {
        return kBadSize;
    }
    for (unsigned char* b : {&getSupported, &setSupported, &createSupported, &deleteSupported, &subscrSupported,
                             &persistent, &synchronous, &recursive}) {
        r.u8(*b);
    }
    shortForm = size == 10 + pl;
    // The short form lacks these seven bytes; zeroing them keeps values of an earlier decode out.
    rename = notifyParent = defaultHinted = op = 0;
    ignored[0] = ignored[1] = ignored[2] = 0;
    if (!shortForm) {
        for (unsigned char* b : {&rename, &notifyParent, &ignored[0], &ignored[1], &ignored[2], &defaultHinted, &op}) {
            r.u8(*b);
        }
    }
    return ERR_OK;
}

// ---- 10, 11, 24 ----

unsigned int CountedPathRequest::Encode(Bytes& out) const {
    // Three requests share this layout and differ in the code alone, so the caller must set code
    // before encoding.
    if (!CodeIs(&code, 1, {kReadLimits, kVerifyResource, kUnmountSubtree}) || !Countable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(code);
    PutCounted(w, path);
    return ERR_OK;
}

unsigned int CountedPathRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kReadLimits, kVerifyResource, kUnmountSubtree})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    if (!ReadCounted(r, path) || !r.atEnd()) {
        return kBadSize;
    }
    code = data[0];
    return ERR_OK;
}

// ---- 12 ----

unsigned int IterateChildRequest::Encode(Bytes& out) const {
    if (!Countable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kIterateChild);
    w.u8(mode);
    PutCounted(w, path);
    return ERR_OK;
}

unsigned int IterateChildRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kIterateChild})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    if (!r.u8(mode) || !ReadCounted(r, path) || !r.atEnd()) {
        return kBadSize;
    }
    // Mode 3 is refused with an error of its own, and only once the layout has been found correct,
    // so mode and path are filled in at this point.
    return mode == 3 ? ERR_REPLY_UNKNOWN_TYPE : ERR_OK;
}

unsigned int IterateChildReply::Encode(Bytes& out) const {
    if (!Countable(name)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(0x54);
    // The name is sent with its length in front and a zero behind it; the length does not count
    // the zero. "abc" gives 54 03 61 62 63 00, six bytes, which is the data[1] + 3 that Decode
    // requires.
    w.u8(static_cast<unsigned int>(name.size()));
    w.cstr(name);
    return ERR_OK;
}

int IterateChildReply::Decode(const unsigned char* data, std::size_t size) {
    // The name and its zero; bytes after them are not read.
    if (data == nullptr || size < 3 || data[0] != 0x54 || size < data[1] + 3u) {
        return kResultUnexpectedReply;
    }
    ByteReader r(data + 2, size - 2);
    // The text is read by its length, and the byte at data[1] + 2, just behind it, must be the
    // zero.
    return r.text(data[1], name) && data[data[1] + 2u] == 0 ? 0 : kResultUnexpectedReply;
}

// ---- 13 ----

unsigned int DumpResourceRequest::Encode(Bytes& out) const {
    if (!Countable(path) || !Terminable(fileName) || !Terminable(hashId) || !Terminable(id)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kDumpResource);
    PutCounted(w, path);
    w.cstr(fileName);
    w.cstr(hashId);
    w.cstr(id);
    for (unsigned char b : {pathType, persistence, defaults, gidFilter}) {
        w.u8(b);
    }
    // Little-endian, unlike the be32 words elsewhere in the requests; Decode reads it with le32 to
    // match.
    w.le32(gid);
    return ERR_OK;
}

unsigned int DumpResourceRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kDumpResource})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    if (!ReadCounted(r, path) || !r.cstr(fileName)) {
        return kBadSize;
    }
    // The older forms end after the file name, or after the default byte.
    hashId = "CRC32";
    // The defaults are set before the optional part is read, so that either short form leaves a
    // complete set of fields and nothing from an earlier decode. The defaults byte itself starts
    // as 1, the others as 0.
    id.clear();
    pathType = 0;
    persistence = 0;
    defaults = 1;
    gidFilter = 0;
    gid = 0;
    if (r.atEnd()) {
        return ERR_OK;
    }
    // Once anything follows the file name, all five of these fields must be there.
    if (!r.cstr(hashId) || !r.cstr(id) || !r.u8(pathType) || !r.u8(persistence) || !r.u8(defaults)) {
        return kBadSize;
    }
    if (r.atEnd()) {
        return ERR_OK;
    }
    // The filter byte and the group id come as a pair; one without the other is a size error.
    return r.u8(gidFilter) && r.le32(gid) && r.atEnd() ? ERR_OK : kBadSize;
}

// ---- 14 ----

unsigned int DumpSetRequest::Encode(Bytes& out) const {
    if (!Terminable(rootPath) || !Terminable(fileName) || !Terminable(hashId) || !Terminable(id)) {
        return ERR_BAD_PARAMETER;
    }
    for (const auto& p : paths) {
        if (!Terminable(p)) {
            return ERR_BAD_PARAMETER;
        }
    }
    // Offsets count from the code byte; the first 10 bytes are the code, a zero byte and four be16
    // offsets. The 8 in firstPathOffset is four single bytes and the le32 gid. With root "/a",
    // file "f", hash "CRC32" and id "x" the offsets are 10, 13, 15 and 15 + 6 + 2 + 8 = 31.
    const std::size_t fileOffset = 10 + rootPath.size() + 1;
    const std::size_t hashOffset = fileOffset + fileName.size() + 1;
    const std::size_t firstPathOffset = hashOffset + hashId.size() + 1 + id.size() + 1 + 8;
    // The last offset is the largest, so testing it covers the other three 16-bit fields.
    if (firstPathOffset > 0xFFFF) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kDumpSet);
    w.u8(0);
    w.be16(10);
    w.be16(static_cast<unsigned int>(fileOffset));
    w.be16(static_cast<unsigned int>(hashOffset));
    w.be16(static_cast<unsigned int>(firstPathOffset));
    w.cstr(rootPath);
    w.cstr(fileName);
    w.cstr(hashId);
    w.cstr(id);
    for (unsigned char b : {pathType, persistence, defaults, gidFilter}) {
        w.u8(b);
    }
    w.le32(gid);
    for (const auto& p : paths) {
        w.cstr(p);
    }
    return ERR_OK;
}

unsigned int DumpSetRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kDumpSet})) {
        return kBadCode;
    }
    if (size < 10) {
        return kBadSize;  // the four offsets are not all there
    }
    const std::size_t rootOffset = GetBe16(data + 2);
    const std::size_t fileOffset = GetBe16(data + 4);
    const std::size_t hashOffset = GetBe16(data + 6);
    const std::size_t firstPathOffset = GetBe16(data + 8);
    // Any offset before the end is taken, also one into the code and offset bytes; every read
    // below stays inside the request.
    for (std::size_t offset : {rootOffset, fileOffset, hashOffset, firstPathOffset}) {
        // An offset equal to the size is refused too, so at least one byte must follow for the
        // path list.
        if (offset >= size) {
            return kBadSize;
        }
    }
    ByteReader r(data, size);
    // The id and the bytes after it have no offset of their own: they are read directly behind the
    // hash name, so the order of these calls matters. The final seek leaves the reader at the
    // first path.
    if (!r.seek(rootOffset) || !r.cstr(rootPath) || !r.seek(fileOffset) || !r.cstr(fileName) ||
        !r.seek(hashOffset) || !r.cstr(hashId) || !r.cstr(id) || !r.u8(pathType) || !r.u8(persistence) ||
        !r.u8(defaults) || !r.u8(gidFilter) || !r.le32(gid) || !r.seek(firstPathOffset)) {
        return kBadSize;
    }
    paths.clear();
    // No count is sent: the paths run to the end of the request, and each needs its zero, the last
    // one included.
    while (!r.atEnd()) {
        std::string p;
        if (!r.cstr(p)) {
            return kBadSize;
        }
        paths.push_back(std::move(p));
    }
    return ERR_OK;
}

// ---- 15 ----

unsigned int ReloadResourceRequest::Encode(Bytes& out) const {
    if (!Countable(path) || !Terminable(fileName) || !Terminable(hashId)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kReloadResource);
    PutCounted(w, path);
    w.cstr(fileName);
    // The short form ends after the file name; hashType, infoType and hashId are then not sent,
    // whatever they hold.
    if (!shortForm) {
        w.u8(hashType);
        w.u8(infoType);
        w.cstr(hashId);
    }
    return ERR_OK;
}

unsigned int ReloadResourceRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kReloadResource})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    if (!ReadCounted(r, path) || !r.cstr(fileName)) {
        return kBadSize;
    }
    // What a short request stands for: hash type 1, info type 0 and no hash name. The long form
    // overwrites all three.
    hashType = 1;
    infoType = 0;
    hashId.clear();
    shortForm = r.atEnd();
    if (shortForm) {
        return ERR_OK;
    }
    return r.u8(hashType) && r.u8(infoType) && r.cstr(hashId) && r.atEnd() ? ERR_OK : kBadSize;
}

// ---- 16 ----

unsigned int RenameResourceRequest::Encode(Bytes& out) const {
    // The path travels behind a length byte and may have at most 255 bytes; the new name ends with
    // a zero and has no such limit.
    if ((code != kRenameResource && code != kRenameResourceWait) || !Countable(path) || !Terminable(newName)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(code);
    w.u8(type);
    PutCounted(w, path);
    w.cstr(newName);
    if (code == kRenameResourceWait) {
        w.be32(timeout);
    }
    return ERR_OK;
}

unsigned int RenameResourceRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kRenameResource, kRenameResourceWait})) {
        return kBadCode;
    }
    code = data[0];
    ByteReader r(data + 1, size - 1);
    // The && chain reads the fields in wire order and stops at the first that does not fit, so its
    // terms must not be rearranged.
    return r.u8(type) && ReadCounted(r, path) && r.cstr(newName) && ReadTimeout(r, code, timeout) ? ERR_OK
                                                                                                  : kBadSize;
}

// ---- 17, 18 ----

bool AddSubscrRequest::IsUdpForm() const {
    // Only the low four bits choose the form: 0x13 counts as transport 3 and takes the UDP layout.
    // Encode still sends the whole byte.
    const unsigned int t = transport & 0x0Fu;
    return t == 0 || t == 3;
}

CResource::RES_SUBSCR_T AddSubscrRequest::SubscriptionType() const {
    return SubscriptionTypeFor(kind, static_cast<unsigned char>(transport & 0x0Fu));
}

unsigned int AddSubscrRequest::Encode(Bytes& out) const {
    if (!Countable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kAddSubscr);
    w.be32(subscriptionId);
    // Both forms put the transport at byte 8: after the code and the id come the port and the kind
    // here, or a zero, the reply kind and the kind in the other form. Decode depends on that
    // position to tell the forms apart.
    if (IsUdpForm()) {
        w.be16(port);
        w.u8(kind);
        w.u8(transport);
        PutCounted(w, path);
        w.be32(interval);
        return ERR_OK;
    }
    w.u8(0);
    w.u8(replyKind);
    w.u8(kind);
    w.u8(transport);
    // The 64-bit handle is split: its low half goes here and its high half to the very end, where
    // a request may leave it out.
    w.be32(static_cast<std::uint32_t>(handle & 0xFFFFFFFFu));
    w.be32(replyHandle);
    PutCounted(w, path);
    w.be32(userData);
    w.be32(interval);
    w.be32(static_cast<std::uint32_t>(handle >> 32));
    return ERR_OK;
}

unsigned int AddSubscrRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kAddSubscr})) {
        return kBadCode;
    }
    // Byte 8 is the transport and byte 9, in the UDP form, the path length, so 10 bytes are the
    // least that makes sense. This also covers the read of data[8] and the unchecked read of the
    // id.
    if (size < 10) {
        return kBadSize;
    }
    // Must be set before IsUdpForm is called, since that decides how the bytes after the id are
    // read.
    transport = data[8];
    ByteReader r(data + 1, size - 1);
    r.be32(subscriptionId);
    interval = 0;
    if (IsUdpForm()) {
        // The UDP form has none of these fields, so they are cleared rather than left from an
        // earlier decode.
        replyKind = 0;
        handle = 0;
        replyHandle = 0;
        userData = 0;
        if (!r.be16(port) || !r.u8(kind) || !r.skip(1) || !ReadCounted(r, path)) {
            return kBadSize;
        }
        if (r.atEnd()) {
            return ERR_OK;  // no minimum interval
        }
        return r.be32(interval) && r.atEnd() ? ERR_OK : kBadSize;
    }
    port = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!r.skip(1) || !r.u8(replyKind) || !r.u8(kind) || !r.skip(1) || !r.be32(low) || !r.be32(replyHandle) ||
        !ReadCounted(r, path) || !r.be32(userData)) {
        return kBadSize;
    }
    // Without a reply kind the reply handle on the wire has no meaning and is dropped.
    if (replyKind == 0) {
        replyHandle = 0;
    }
    // The interval and the handle's high half may be missing at the end.
    if (!r.atEnd() && !r.be32(interval)) {
        return kBadSize;
    }
    // The high half can only follow an interval: four bytes after the user data are the interval,
    // eight are both. Without it the handle has its low 32 bits alone.
    if (!r.atEnd() && !r.be32(high)) {
        return kBadSize;
    }
    if (!r.atEnd()) {
        return kBadSize;
    }
    // Joins the halves again: high 1 and low 2 give 0x100000002.
    handle = (static_cast<std::uint64_t>(high) << 32) | low;
    return ERR_OK;
}

CResource::RES_SUBSCR_T RemoveSubscrRequest::SubscriptionType() const { return SubscriptionTypeFor(kind, transport); }

unsigned int RemoveSubscrRequest::Encode(Bytes& out) const {
    if (!Countable(path)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kRemoveSubscr);
    w.be32(subscriptionId);
    if (IsUdpForm()) {
        w.be16(port);
        w.u8(kind);
        w.u8(transport);
        PutCounted(w, path);
        return ERR_OK;
    }
    // Two zero bytes stand where the UDP form has its port, which keeps the kind at byte 7 and the
    // transport at byte 8 in both forms.
    w.zeros(2);
    w.u8(kind);
    w.u8(transport);
    w.be32(static_cast<std::uint32_t>(handle & 0xFFFFFFFFu));
    PutCounted(w, path);
    w.be32(static_cast<std::uint32_t>(handle >> 32));
    return ERR_OK;
}

unsigned int RemoveSubscrRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kRemoveSubscr})) {
        return kBadCode;
    }
    if (size < 10) {
        return kBadSize;
    }
    transport = data[8];
    ByteReader r(data + 1, size - 1);
    r.be32(subscriptionId);
    if (IsUdpForm()) {
        handle = 0;
        return r.be16(port) && r.u8(kind) && r.skip(1) && ReadCounted(r, path) && r.atEnd() ? ERR_OK : kBadSize;
    }
    port = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // Unlike in AddSubscrRequest, the high half of the handle is required here.
    if (!r.skip(2) || !r.u8(kind) || !r.skip(1) || !r.be32(low) || !ReadCounted(r, path) || !r.be32(high) ||
        !r.atEnd()) {
        return kBadSize;
    }
    handle = (static_cast<std::uint64_t>(high) << 32) | low;
    return ERR_OK;
}

// ---- 19, 20 ----

CResource::RES_SUBSCR_T TreeSubscrRequest::SubscriptionType() const {
    return TreeSubscriptionTypeFor(remove, kind, transport);
}

unsigned int TreeSubscrRequest::Encode(Bytes& out) const {
    ByteWriter w(out);
    w.u8(remove ? kRemoveTreeSubscr : kAddTreeSubscr);
    w.u8(transport);
    // For transport 0 the port, filled up with two zero bytes, takes the place of the handle's low
    // half. Both variants are therefore equally long, and Decode can work with one fixed size.
    if (transport == 0) {
        w.be16(port);
        w.zeros(2);
    } else {
        w.be32(static_cast<std::uint32_t>(handle & 0xFFFFFFFFu));
    }
    w.u8(kind);
    w.be32(subscriptionId);
    if (!remove) {
        w.be32(userData);
    }
    w.be32(static_cast<std::uint32_t>(handle >> 32));
    w.u8(0);
    return ERR_OK;
}

unsigned int TreeSubscrRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kAddTreeSubscr, kRemoveTreeSubscr})) {
        return kBadCode;
    }
    remove = data[0] == kRemoveTreeSubscr;
    // The lengths are fixed: 20 bytes to add, and 16 to remove, where the four bytes of user data
    // are missing. Because the size is exact, the reads below are not tested.
    if (size != (remove ? 16u : 20u)) {
        return kBadSize;
    }
    ByteReader r(data + 1, size - 1);
    r.u8(transport);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    port = 0;
    if (transport == 0) {
        r.be16(port);
        r.skip(2);
    } else {
        r.be32(low);
    }
    r.u8(kind);
    r.be32(subscriptionId);
    userData = 0;
    if (!remove) {
        r.be32(userData);
    }
    r.be32(high);
    // For transport 0 the low half is 0. The last byte of the request, which Encode writes as 0,
    // is not looked at.
    handle = (static_cast<std::uint64_t>(high) << 32) | low;
    return ERR_OK;
}

// ---- 21, 22, 23 ----

unsigned int SessionRequest::Encode(Bytes& out) const {
    ByteWriter w(out);
    w.u8(open ? kOpenSession : kCloseSession);
    // Only the opening request carries the flag byte; a closing one is the code alone, and Decode
    // refuses anything longer.
    if (open) {
        w.u8(flag);
    }
    return ERR_OK;
}

unsigned int SessionRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kOpenSession, kCloseSession})) {
        return kBadCode;
    }
    open = data[0] == kOpenSession;
    // The byte after 0xC0 is ignored, so a request without it opens a session as well.
    if (size > (open ? 2u : 1u)) {
        return kBadSize;
    }
    // An opening request without the byte gets flag 0.
    flag = open && size == 2 ? data[1] : 0;
    return ERR_OK;
}

unsigned int AuthHostRequest::Encode(Bytes& out) const {
    // The limit of 19 is the same one that Decode enforces with its size() >= 20 tests; both sides
    // must change together.
    if (!Countable(user, 19) || !Countable(password, 19)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kAuthHost);
    PutCounted(w, user);
    PutCounted(w, password);
    return ERR_OK;
}

unsigned int AuthHostRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kAuthHost})) {
        return kBadCode;
    }
    // Bytes after the password are not looked at; only lengths that do not fit are refused.
    ByteReader r(data + 1, size - 1);
    // The length test comes after both texts were read, so user and password may already hold
    // refused texts when this fails.
    if (!ReadCounted(r, user) || !ReadCounted(r, password) || user.size() >= 20 || password.size() >= 20) {
        return kBadSize;
    }
    return ERR_OK;
}

unsigned int MountSubtreeRequest::Encode(Bytes& out) const {
    if (!Countable(parentPath) || !Countable(name) || !Countable(host)) {
        return ERR_BAD_PARAMETER;
    }
    ByteWriter w(out);
    w.u8(kMountSubtree);
    PutCounted(w, parentPath);
    PutCounted(w, name);
    PutCounted(w, host);
    w.be16(port);
    return ERR_OK;
}

unsigned int MountSubtreeRequest::Decode(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kMountSubtree})) {
        return kBadCode;
    }
    ByteReader r(data + 1, size - 1);
    // Three texts with length bytes, then the port, which has to end the request exactly.
    return ReadCounted(r, parentPath) && ReadCounted(r, name) && ReadCounted(r, host) && r.be16(port) && r.atEnd()
               ? ERR_OK
               : kBadSize;
}

// ---- 25 ----

Bytes EncodeProtocolVersionRequest() { return Bytes{kProtocolVersionRequest}; }

unsigned int DecodeProtocolVersionRequest(const unsigned char* data, std::size_t size) {
    if (!CodeIs(data, size, {kProtocolVersionRequest})) {
        return kBadCode;
    }
    return size == 1 ? ERR_OK : kBadSize;
}

Bytes EncodeProtocolVersionReply(unsigned char version) { return Bytes{0xF1, version}; }

int DecodeProtocolVersionReply(const unsigned char* data, std::size_t size, unsigned char& version) {
    // A longer reply is accepted and the bytes after the version are ignored. On failure version
    // keeps its value.
    if (data == nullptr || size < 2 || data[0] != 0xF1) {
        return kResultUnexpectedReply;
    }
    version = data[1];
    return 0;
}

// ---- Replies and batches ----

Bytes EncodeSuccessReply(unsigned char requestCode) {
    const unsigned char reply = ReplyCodeFor(requestCode);
    // These four requests are answered by the reply code alone; the others get a zero byte after
    // it. Replies that carry results, such as CreateInstanceReply, have encoders of their own.
    switch (requestCode) {
    case kVerifyResource:
    case kOpenSession:
    case kCloseSession:
    case kDebugCommand:
        return Bytes{reply};
    default:
        return Bytes{reply, 0};
    }
}

bool ReplyStatus(const unsigned char* data, std::size_t size, std::uint32_t& status) {
    // Only the form with a status is exactly 6 bytes: 0xFF, the error code and the be32. A failed
    // multiple write has 2 + 5n bytes, which is never 6, so its results are not mistaken for a
    // status. When the answer is false, status is untouched.
    if (data == nullptr || size != 6 || data[0] != kErrorReplyCode) {
        return false;
    }
    status = GetBe32(data + 2);
    return true;
}

// Gives the batch items only, not a frame. The number of requests has to be passed on to
// EncodeRequestFrame as batchItems, as the receiver takes the item count from the header.
Bytes EncodeBatch(const std::vector<Bytes>& requests) {
    Bytes body;
    for (const auto& request : requests) {
        AppendBatchItem(body, kItemRequest, request.data(), request.size());
    }
    return body;
}

Bytes EncodeBatchReply(const std::vector<Bytes>& replies) {
    Bytes body;
    // The replies keep the order of the vector, and the items carry no number that ties them to
    // their requests.
    for (const auto& reply : replies) {
        AppendBatchItem(body, kItemReply, reply.data(), reply.size());
    }
    return body;
}

// ---- Subscription types ----

CResource::RES_SUBSCR_T SubscriptionTypeFor(unsigned char kind, unsigned char t) {
    struct Row {
        Subscr lasting;  // K = 1
        Subscr renewed;  // K = 2
        Subscr other;    // any other K
    };
    // Indexed by t, so the position of a row is its transport number, 0 to 6. Only row 0 tells
    // kind 2 apart from the other kinds; the remaining rows repeat the same type.
    static const Row rows[] = {
        {CResource::UDP_FOREVER, CResource::UDP_5MIN, CResource::UDP},
        {CResource::QUEUE_FOREVER, CResource::QUEUE, CResource::QUEUE},
        {CResource::EVENT_FOREVER, CResource::EVENT, CResource::EVENT},
        {CResource::UDPv2_FOREVER, CResource::UDPv2, CResource::UDPv2},
        {CResource::QUEUE_FOREVER_LOW_PRIO, CResource::QUEUE_LOW_PRIO, CResource::QUEUE_LOW_PRIO},
        {CResource::QUEUE_AGGR_FOREVER, CResource::QUEUE_AGGR, CResource::QUEUE_AGGR},
        {CResource::QUEUE_AGGR_FOREVER_LOW_PRIO, CResource::QUEUE_AGGR_LOW_PRIO, CResource::QUEUE_AGGR_LOW_PRIO},
    };
    // A transport beyond the table is not an error but counts as a plain queue subscription,
    // whatever its kind.
    if (t >= sizeof rows / sizeof rows[0]) {
        return CResource::QUEUE;
    }
    const Row& row = rows[t];
    // For example, t 3 with kind 1 gives UDPv2_FOREVER, and t 0 with kind 2 gives UDP_5MIN.
    return kind == 1 ? row.lasting : kind == 2 ? row.renewed : row.other;
}

CResource::RES_SUBSCR_T TreeSubscriptionTypeFor(bool remove, unsigned char kind, unsigned char transport) {
    // Transports 0 to 2 give the same types as the table above. From 3 on the two functions
    // differ, so neither can stand in for the other.
    switch (transport) {
    case 0:
        return kind == 1 ? CResource::UDP_FOREVER : kind == 2 ? CResource::UDP_5MIN : CResource::UDP;
    case 1:
        return kind == 1 ? CResource::QUEUE_FOREVER : CResource::QUEUE;
    case 2:
        return kind == 1 ? CResource::EVENT_FOREVER : CResource::EVENT;
    case 3:
        // The one case where adding and removing differ: with kind 1, removal yields UDP_FOREVER
        // while adding yields QUEUE.
        return remove && kind == 1 ? CResource::UDP_FOREVER : CResource::QUEUE;
    default:
        return CResource::QUEUE;
    }
}

}  // namespace ResWire
}  // namespace VREX
