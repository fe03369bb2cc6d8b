#pragma once
// The requests and replies of the resource-tree protocol, one structure per request layout.
//
// Encode() appends the request proper (code first, without header and items) and answers
// ERR_BAD_PARAMETER when a field does not fit its length field (a counted path of more than
// 255 bytes, a text holding a zero byte, an AuthHost name of 20 bytes or more). Decode() takes
// a request proper apart as a server receives it and answers the one-byte error code the
// server sends back: ERR_REPLY_WRONG_INDATA_SIZE (0xA9) for a length its layout does not allow,
// ERR_REPLY_UNKNOWN_TYPE (0xA7) for a value type it does not know, ERR_REPLY_OPCODE_NOT_FOUND
// (0xA6) for a code of another request, ERR_REPLY_PERMISSION_DENIED (0xAA) for transparent data
// by reference. Reply decoders answer the client results: 0, or kResultUnexpectedReply.
//
// Offsets in the comments count from the request code. Paths are dot paths; "counted" paths
// travel as a length byte and the path without a zero.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResWireBytes.h"

namespace VREX {
namespace ResWire {

// Request codes.
enum RequestCode : unsigned char {
    kReadData = 0x01,
    kReadAttrDataLimitsOld = 0x0A,
    kReadAttrDataLimits = 0x0C,
    kWriteData = 0x11,
    kWriteDataWait = 0x13,
    kWriteDataEx = 0x14,
    kWriteDataMulti = 0x15,
    kCreateInstance = 0x21,
    kCreateInstanceWait = 0x23,
    kCreateNamedInstance = 0x24,
    kCreateNamedInstanceWait = 0x25,
    kDeleteInstance = 0x31,
    kDeleteInstanceWait = 0x33,
    kReadAttributes = 0x41,
    kSetAttributes = 0x43,
    kReadLimits = 0x45,
    kVerifyResource = 0x47,
    kIterateChild = 0x53,
    kDumpResource = 0x61,
    kDumpSet = 0x63,
    kReloadResource = 0x71,
    kRenameResource = 0x91,
    kRenameResourceWait = 0x93,
    kAddSubscr = 0xA0,
    kRemoveSubscr = 0xA2,
    kAddTreeSubscr = 0xA4,
    kRemoveTreeSubscr = 0xA6,
    kOpenSession = 0xC0,
    kCloseSession = 0xC2,
    kAuthHost = 0xD0,
    kMountSubtree = 0xE0,
    kUnmountSubtree = 0xE2,
    kProtocolVersionRequest = 0xF0,
    kDebugCommand = 0xFA,
};

// Whether the code is one of the requests above.
bool IsRequestCode(unsigned char code);

// 1: ReadData 0x01 and 2: ReadAttrDataLimits 0x0A/0x0C: code, path with its zero, copy type.
// A request without the copy-type byte is accepted and decodes as copy type 0.
struct ReadDataRequest {
    unsigned char code = kReadData;
    std::string path;
    unsigned char copyType = 1;  // 1 asks for the copy form
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 3: WriteData 0x11/0x13: code, value type, path with its zero, value bytes, [be32 time-out].
// The waiting forms (0x13 here, 0x23, 0x25, 0x33 and 0x93 below) are also accepted without
// their time-out, which then decodes as 0.
struct WriteDataRequest {
    unsigned char code = kWriteData;
    unsigned char type = 0;
    std::string path;
    CResourceValue value;
    CResourceValue::COPY_TYPE_T form = CResourceValue::COPY_TYPE_COPY;  // transparent copy form received
    std::uint32_t timeout = 0;  // 0x13 only
    unsigned int Encode(Bytes& out) const;
    // The request for the transparent value data (in place of value) without its data bytes: they
    // belong at dataOffset (counted from the code, just behind the 13-byte header) and are sent
    // from the value's own fragments; the time-out of 0x13 follows them.
    unsigned int EncodeApart(const CResourceValue& data, Bytes& out, std::size_t& dataOffset) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
    // Code, type and path alone, as a server reads them before it looks at the node and only then at the
    // value: 0, or 0xA9 when the request ends before the path's zero.
    unsigned int DecodeTarget(const unsigned char* data, std::size_t size);
    // The rest, after a successful DecodeTarget of the same bytes: Decode is the two in turn.
    unsigned int DecodeValue(const unsigned char* data, std::size_t size);

private:
    unsigned int EncodeWith(const CResourceValue& data, bool apart, Bytes& out, std::size_t* dataOffset) const;
};

// Where a change came from, as 0x14 and 0x15 carry it.
struct WireOriginator {
    std::uint32_t address = 0;  // IPv4, network byte order
    std::uint16_t port = 0;
    std::uint32_t threadId = 0;
};

// 4: WriteDataEx 0x14: a write that carries its originator.
struct WriteDataExRequest {
    unsigned char type = 0;
    std::string path;
    unsigned char wait = 0;
    std::uint32_t timeout = 0;
    WireOriginator originator;
    CResourceValue value;
    CResourceValue::COPY_TYPE_T form = CResourceValue::COPY_TYPE_COPY;
    unsigned int Encode(Bytes& out) const;
    // As WriteDataRequest::EncodeApart: the data of the transparent value belong at dataOffset, the
    // end of the request.
    unsigned int EncodeApart(const CResourceValue& data, Bytes& out, std::size_t& dataOffset) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
    // Everything up to the path, as a server reads it before it looks at the node and only then at the value:
    // 0, or 0xA9 when the request ends before the path offset plus the path length.
    unsigned int DecodeTarget(const unsigned char* data, std::size_t size);
    // The rest, after a successful DecodeTarget of the same bytes: Decode is the two in turn.
    unsigned int DecodeValue(const unsigned char* data, std::size_t size);

private:
    unsigned int EncodeWith(const CResourceValue& data, bool apart, Bytes& out, std::size_t* dataOffset) const;
};

// 5: WriteDataMulti 0x15: several children of one parent, one record each.
struct WriteRecord {
    unsigned char type = 0;
    std::string name;
    unsigned char wait = 0;
    std::uint32_t timeout = 0;
    WireOriginator originator;
    CResourceValue value;
    CResourceValue::COPY_TYPE_T form = CResourceValue::COPY_TYPE_COPY;
    // Decode() only: 0, or the code that refused this record's value (0xA7 unknown type, 0xA9
    // bytes that do not hold the value, 0xAA data by reference). A refused value does not
    // refuse the request: the records are framed by their offsets, and each gets its result.
    unsigned int valueStatus = 0;
};

struct WriteDataMultiRequest {
    unsigned char parentType = 0;
    std::string parentPath;  // absolute
    std::vector<WriteRecord> records;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// Reply to 0x15: 0x12 0 or 0xFF 0xA5, then a code byte and a be32 status per record.
struct WriteDataMultiReply {
    struct Result {
        unsigned char code = 0;
        std::uint32_t status = 0;
    };
    bool allWritten = true;
    std::vector<Result> results;
    Bytes Encode() const;
    int Decode(const unsigned char* data, std::size_t size);
};

// 6: CreateInstance 0x21/0x23 (parent path) and 0x24/0x25 (parent path and name).
struct CreateInstanceRequest {
    unsigned char code = kCreateInstance;
    std::string parentPath;
    std::string name;  // 0x24/0x25 only
    std::uint32_t timeout = 0;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// Reply 0x22: 0x22, 0, the absolute path of the new node with its zero.
struct CreateInstanceReply {
    std::string path;
    Bytes Encode() const;
    int Decode(const unsigned char* data, std::size_t size);
};

// 7: DeleteInstance 0x31/0x33: code, path with its zero, [be32 time-out].
struct DeleteInstanceRequest {
    unsigned char code = kDeleteInstance;
    std::string path;
    std::uint32_t timeout = 0;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 8: ReadAttributes 0x41 and 26: DebugCommand 0xFA (command byte before the path).
struct ReadAttributesRequest {
    std::string path;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

struct DebugCommandRequest {
    unsigned char command = 0;  // 0x10 subscribers, 0x11 aggregates
    std::string path;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 9: SetAttributes 0x43: 17 + pl bytes, or the older 10 + pl bytes that ends after recursive.
struct SetAttributesRequest {
    std::string path;
    unsigned char getSupported = 0, setSupported = 0, createSupported = 0, deleteSupported = 0;
    unsigned char subscrSupported = 0, persistent = 0, synchronous = 0;
    unsigned char recursive = 0;
    unsigned char rename = 0, notifyParent = 0;
    unsigned char ignored[3] = {0, 0, 0};  // the client's hint bytes
    unsigned char defaultHinted = 0;
    unsigned char op = 0;
    bool shortForm = false;  // the older form without the last seven bytes
    // The attribute bits the request sets (0 to 3, 12 to 14, 16, 18, 19).
    std::uint32_t Bits() const;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 10: ReadLimits 0x45, 11: VerifyResource 0x47, 24: UnmountSubtree 0xE2: code, pl, path.
struct CountedPathRequest {
    unsigned char code = kReadLimits;
    std::string path;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 12: IterateChild 0x53: 0x53, mode, pl, path. Mode 3 is unused: Decode() answers 0xA7.
struct IterateChildRequest {
    static constexpr unsigned char kModeFirst = 0;
    static constexpr unsigned char kModeLast = 1;
    static constexpr unsigned char kModeNextSibling = 2;
    static constexpr unsigned char kModeFirstNumbered = 4;  // mode 4 + n asks for child number n
    unsigned char mode = kModeFirst;
    std::string path;
    // The child number a numbered mode asks for, or -1 for the other modes.
    int ChildNumber() const { return mode >= kModeFirstNumbered ? mode - kModeFirstNumbered : -1; }
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// Reply 0x54: 0x54, n, the name with its zero.
struct IterateChildReply {
    std::string name;
    unsigned int Encode(Bytes& out) const;
    int Decode(const unsigned char* data, std::size_t size);
};

// 13: DumpResource 0x61, in its full form and the two older forms.
struct DumpResourceRequest {
    std::string path;
    std::string fileName;
    std::string hashId = "CRC32";
    std::string id;
    unsigned char pathType = 0, persistence = 0, defaults = 1, gidFilter = 0;
    std::uint32_t gid = 0;  // native (little-endian) order on the wire
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 14: DumpSet 0x63: offsets, root path, file name, hash id, id, 8 bytes, the set's paths.
struct DumpSetRequest {
    std::string rootPath;
    std::string fileName;
    std::string hashId;
    std::string id;
    unsigned char pathType = 0, persistence = 0, defaults = 0, gidFilter = 0;
    std::uint32_t gid = 0;
    std::vector<std::string> paths;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 15: ReloadResource 0x71, full or ending after the file name.
struct ReloadResourceRequest {
    std::string path;
    std::string fileName;
    unsigned char hashType = 1;
    unsigned char infoType = 0;
    std::string hashId;
    bool shortForm = false;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 16: RenameResource 0x91/0x93: code, type, pl, path, new name with its zero, [be32 time-out].
struct RenameResourceRequest {
    unsigned char code = kRenameResource;
    unsigned char type = 0;
    std::string path;
    std::string newName;
    std::uint32_t timeout = 0;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 17: AddSubscr 0xA0 in the UDP form (low transport bits 0 or 3) or the general form.
struct AddSubscrRequest {
    std::uint32_t subscriptionId = 0;
    std::uint16_t port = 0;          // UDP form
    unsigned char replyKind = 0;     // general form: 0 none, 1 queue, 2 event
    unsigned char kind = 0;
    unsigned char transport = 0;
    std::uint64_t handle = 0;        // general form
    std::uint32_t replyHandle = 0;   // general form, read when replyKind is not 0
    std::string path;
    std::uint32_t userData = 0;      // general form: low 32 bits
    std::uint32_t interval = 0;      // milliseconds
    bool IsUdpForm() const;
    bool IsInfo() const { return (transport & 0xF0u) != 0; }
    CResource::RES_SUBSCR_T SubscriptionType() const;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 18: RemoveSubscr 0xA2 in the UDP form (transport byte 0 or 3) or the general form.
struct RemoveSubscrRequest {
    std::uint32_t subscriptionId = 0;
    std::uint16_t port = 0;
    unsigned char kind = 0;
    unsigned char transport = 0;
    std::uint64_t handle = 0;
    std::string path;
    bool IsUdpForm() const { return transport == 0 || transport == 3; }
    CResource::RES_SUBSCR_T SubscriptionType() const;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 19: AddTreeSubscr 0xA4 (20 bytes) and 20: RemoveTreeSubscr 0xA6 (16 bytes).
struct TreeSubscrRequest {
    bool remove = false;
    unsigned char transport = 0;
    std::uint16_t port = 0;     // transport 0
    std::uint64_t handle = 0;   // low half when transport is not 0, high half always
    unsigned char kind = 0;
    std::uint32_t subscriptionId = 0;
    std::uint32_t userData = 0;  // add only
    CResource::RES_SUBSCR_T SubscriptionType() const;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 21: OpenSession 0xC0 (0xC0 and one ignored byte, which may be missing) and CloseSession
// 0xC2 (one byte).
struct SessionRequest {
    bool open = true;
    unsigned char flag = 0;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 22: AuthHost 0xD0: user and password, each below 20 bytes; bytes after the password are
// ignored.
struct AuthHostRequest {
    std::string user;
    std::string password;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 23: MountSubtree 0xE0.
struct MountSubtreeRequest {
    std::string parentPath;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    unsigned int Encode(Bytes& out) const;
    unsigned int Decode(const unsigned char* data, std::size_t size);
};

// 25: ProtocolVersion 0xF0 and its reply 0xF1, version.
Bytes EncodeProtocolVersionRequest();
unsigned int DecodeProtocolVersionRequest(const unsigned char* data, std::size_t size);
Bytes EncodeProtocolVersionReply(unsigned char version = kProtocolVersion);
int DecodeProtocolVersionReply(const unsigned char* data, std::size_t size, unsigned char& version);

// The plain success reply of a request: its reply code and 0; for 0x47, 0xC0, 0xC2 and 0xFA
// the reply code alone.
Bytes EncodeSuccessReply(unsigned char requestCode);
// The be32 status after the error code of a 6-byte error reply; false for other replies.
bool ReplyStatus(const unsigned char* data, std::size_t size, std::uint32_t& status);

// 27: a batch body of 0xF4 items, one per request.
Bytes EncodeBatch(const std::vector<Bytes>& requests);
// A batch reply body of 0xF5 items, one per reply.
Bytes EncodeBatchReply(const std::vector<Bytes>& replies);

// The subscription type for kind K and transport t of 0xA0 (t the low four bits of the
// transport byte) and 0xA2 (t the whole byte).
CResource::RES_SUBSCR_T SubscriptionTypeFor(unsigned char kind, unsigned char t);
// The subscription type of the tree requests 0xA4 and 0xA6.
CResource::RES_SUBSCR_T TreeSubscriptionTypeFor(bool remove, unsigned char kind, unsigned char transport);

}  // namespace ResWire
}  // namespace VREX
