// The request functions of the resource-tree client: each builds its request with the wire helpers, exchanges it
// and decodes the reply, checking every length against the bytes received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/CResourceClientLib.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResValueCodec.h"

namespace VREX {

namespace {

using namespace ResWire;

// Results travel as int while the ERR_ codes are unsigned, hence the casts. In this file the first
// mostly answers a null or unusable argument, the second a request that cannot be encoded; in both
// cases nothing has been sent.
constexpr int kBadData = static_cast<int>(ERR_BAD_DATA);
constexpr int kBadParameter = static_cast<int>(ERR_BAD_PARAMETER);

// The status the batch reads give a node that is not in the set.
constexpr unsigned int kMissingNode = ERR_BAD_POINTER;

// Turns an optional C string into an empty text, because building a std::string from a null
// pointer is undefined behaviour.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The absolute path of a node, through its own tree; false when it has none.
bool AbsolutePathOf(const CResource* node, std::string& path) {
    // A null node, a node without a tree and a failed lookup all end in false, and path is
    // assigned only after success. Batch callers depend on this to tell a missing node from one
    // they can ask for.
    CResourceTree* tree = node != nullptr ? node->GetTree() : nullptr;
    CResourcePath absolute;
    if (tree == nullptr || tree->GetAbsolutePath(node, absolute, nullptr) != ERR_OK) {
        return false;
    }
    path = absolute.AsChar();
    return true;
}

// An int32 value of a value set; false when the position holds none.
bool IntAt(const CResourceValueSet& set, unsigned int index, int& number) {
    // Folds a failed lookup and an empty position into one false, for callers that refuse the
    // whole batch either way. LookUpInt keeps the two cases apart. number is left unchanged on
    // failure.
    CResourceValue* value = nullptr;
    if (set.GetValueByIndex(index, &value) != ERR_OK || value == nullptr) {
        return false;
    }
    number = value->GetInt();
    return true;
}

// The int32 value at a position of a value set: 0, the set's own code when the lookup fails (no such
// position), ERR_BAD_DATA when the position holds no value.
unsigned int LookUpInt(const CResourceValueSet& set, unsigned int index, int& number) {
    CResourceValue* value = nullptr;
    // The set's own code is handed back unchanged because the subscriber batches return it to
    // their caller as the result.
    const unsigned int found = set.GetValueByIndex(index, &value);
    if (found != ERR_OK) {
        return found;
    }
    if (value == nullptr) {
        return ERR_BAD_DATA;
    }
    number = value->GetInt();
    return ERR_OK;
}

// The error code of a two-byte error sub-reply, or -1.
int ErrorCodeOf(const unsigned char* reply, std::size_t size) {
    // The code is one byte, 0 to 255, so -1 can never be mistaken for one. A reply of
    // kErrorReplyCode followed by 7 gives 7; the same two bytes with a third behind them give -1.
    // The size is tested first, so an empty reply is never read.
    return size == 2 && reply[0] == kErrorReplyCode ? reply[1] : -1;
}

// The originator a write carries: the value's own, or this end of the connection.
WireOriginator OriginatorFor(const CResourceValue& value, const sockaddr_in& local) {
    // Zeroed first, so that the test on the address below reads 0, meaning no originator, if
    // GetOriginator fills nothing in.
    CResourceValue::ORIGINATOR_T own{};
    value.GetOriginator(own);
    WireOriginator originator;
    if (own.address != 0) {
        originator.address = own.address;
        originator.port = own.port;
        originator.threadId = static_cast<std::uint32_t>(own.threadId);
    } else {
        // The address is taken as it stands in the socket structure, in network byte order, while
        // the port is turned into host order: port bytes 0x1F 0x90 become 8080. The two fields
        // therefore follow different conventions, and the code that encodes them has to match.
        originator.address = local.sin_addr.s_addr;
        originator.port = ntohs(local.sin_port);
        originator.threadId = static_cast<std::uint32_t>(GetCurrentThreadId());
    }
    return originator;
}

// Tells whether a value of this type can be sent in a write: the range from BOOL to TRANSPARENT,
// less the entry and index types that lie inside it. It takes the full unsigned type, and callers
// test before narrowing the type to one byte, so a large number cannot be cut down to a valid one.
bool IsWritableType(unsigned int type) {
    return type >= CResourceValue::VALUE_TYPE_BOOL && type <= CResourceValue::VALUE_TYPE_TRANSPARENT &&
           type != kTypeEntry && type != kTypeIndex;
}

// A new text (delete[]) holding text.
char* NewText(const std::string& text) {
    // One byte more than the length, so that the copy takes the terminating zero along. An empty
    // text still gives an allocated, one-byte string, never null.
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

// The common path of the single requests: encode, then exchange. Any request type with an Encode
// that fills a Bytes and returns ERR_OK will do. Whatever reason Encode has to refuse, the caller
// sees ERR_BAD_PARAMETER and nothing goes out. The braces that callers pass as how hold the reply
// code, the name of the call and, where given, the long-reply flag.
template <typename Request>
int CResourceClientLib::EncodeAndSend(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                      const USER_IDENT_T* ident, const Request& request, const Exchange& how,
                                      Reply& reply) {
    Bytes bytes;
    if (request.Encode(bytes) != ERR_OK) {
        return kBadParameter;
    }
    return Send(comm, sendBuf, recvBuf, ident, bytes, how, reply);
}

// The variant for transparent values: the request is encoded without the data, and the data's
// fragment list is handed to Send beside it, which spares a joined copy. The list belongs to data,
// so data must stay alive and unchanged until this returns. how is taken by value because it is
// completed here.
template <typename Request>
int CResourceClientLib::SendWithFragments(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const USER_IDENT_T* ident, const Request& request,
                                          const CResourceValue& data, Exchange how, Reply& reply) {
    CResourceValue::TRANSPARENT_FRAGMENT_T* fragments = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (data.GetTransparent(&fragments, size, revision) != ERR_OK) {
        return kBadData;
    }
    // The header announces size bytes: the fragments must hold exactly them.
    std::uint64_t held = 0;
    // The sum is 64 bits wide so that many 32-bit lengths cannot wrap round and match size by
    // accident. Fragments of 100 and 28 bytes pass for a size of 128; 100 and 20 are refused. A
    // null list passes only with a size of 0.
    for (const auto* f = fragments; f != nullptr; f = f->next) {
        held += f->length;
    }
    if (held != size) {
        return kBadData;
    }
    Bytes bytes;
    std::size_t dataOffset = 0;
    // EncodeApart also reports where the data belong in the request; that offset goes to Send as
    // the length of the fixed part.
    if (request.EncodeApart(data, bytes, dataOffset) != ERR_OK) {
        return kBadParameter;
    }
    how.fragments = fragments;
    how.fixedLength = dataOffset;
    return Send(comm, sendBuf, recvBuf, ident, bytes, how, reply);
}

// Sends several encoded requests as one exchange and calls each for the sub-replies found by the
// walk. each is taken by value, but the lambdas passed in capture by reference, so their counters
// and result sets are still the caller's own. A reply that cannot be walked gives
// kResultUnexpectedReply whatever code the walk had, and entries added before that point stay in
// the caller's sets.
template <typename Each>
int CResourceClientLib::SendBatch(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                  const USER_IDENT_T* ident, const std::vector<Bytes>& requests, const char* name,
                                  bool longReply, Each each) {
    Exchange how{kItemReply, name, longReply};
    // Tells the exchange how many requests the batch holds. Nodes that were skipped have no
    // request and are not counted.
    how.items = static_cast<unsigned>(requests.size());
    Reply reply;
    const int result = Send(comm, sendBuf, recvBuf, ident, EncodeBatch(requests), how, reply);
    if (result != 0) {
        return result;
    }
    const unsigned int walked = WalkBatchReply(reply.data, reply.size, each);
    return walked == ERR_OK ? 0 : kResultUnexpectedReply;
}

// ---- Sessions, versions, authentication ----

int CResourceClientLib::ResOpenSession(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf, int flag) {
    SessionRequest request;
    request.open = true;
    // Only the low byte of flag travels: 0x101 would arrive as 1. A session is opened without a
    // user identity, hence the null ident below.
    request.flag = static_cast<unsigned char>(flag);
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, nullptr, request, {0xC1, "ResOpenSession"}, reply);
}

int CResourceClientLib::ResCloseSession(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf) {
    SessionRequest request;
    request.open = false;
    Exchange how{0xC3, "ResCloseSession"};
    // Closing is marked as an exchange without a reply, so a result of 0 does not mean that the
    // server has confirmed it.
    how.noReply = true;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, nullptr, request, how, reply);
}

int CResourceClientLib::ResProtocolVersion(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                           unsigned char& version) {
    Reply reply;
    // The encoder returns the bytes directly and has no failure to report, so this goes to Send
    // without passing through EncodeAndSend. version is handed on to the decoder only after a
    // successful exchange.
    const int result =
        Send(comm, sendBuf, recvBuf, nullptr, EncodeProtocolVersionRequest(), {0xF1, "ResProtocolVersion"}, reply);
    if (result != 0) {
        return result;
    }
    return DecodeProtocolVersionReply(reply.data, reply.size, version);
}

int CResourceClientLib::ResSendAuth(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                    const char* user, const char* password) {
    if (user == nullptr || password == nullptr) {
        return kBadData;
    }
    // The server refuses a user or password past 19 characters as malformed (0xA9): that answer
    // is given here without sending the password. One past 255 cannot be counted by its length
    // byte (it would wrap to a shorter text) and is refused as a bad parameter by the request.
    const std::size_t userLength = std::strlen(user);
    const std::size_t passwordLength = std::strlen(password);
    // A text of 19 characters goes on to the server, one of 20 or 255 is answered here, and one of
    // 256 falls through to Encode below, which refuses it. The upper bound keeps those two answers
    // distinct.
    if ((userLength > 19 && userLength <= 255) || (passwordLength > 19 && passwordLength <= 255)) {
        return static_cast<int>(ERR_REPLY_WRONG_INDATA_SIZE);
    }
    AuthHostRequest request;
    request.user = user;
    request.password = password;
    // Every copy of the password made here is wiped once sent: the request's text, the encoded
    // request and (how.secret) the send buffer. The encoded request gets room for the longest
    // request at once, so that no buffer left behind by its growth keeps a part of it.
    ResWire::Bytes bytes;
    // Room for 513 bytes: one for the request code and, for each of the two texts, a length byte
    // and up to 255 characters. Making the request longer means raising this figure, or a
    // reallocation could leave a part of the password in freed memory.
    bytes.reserve(1 + 2 * 256);
    int result = kBadParameter;
    if (request.Encode(bytes) == ERR_OK) {
        Exchange how{0xD1, "ResSendAuth"};
        how.secret = true;
        Reply reply;
        result = Send(comm, sendBuf, recvBuf, nullptr, bytes, how, reply);
    }
    // Both wipes run on every path that reaches this point, also when encoding was refused or the
    // exchange failed, which is why the result is kept in a variable and not returned early.
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(request.password.data(), request.password.size());
    return result;
}

// ---- Values ----

int CResourceClientLib::ResReadData(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                    const USER_IDENT_T* ident, const char* path, CResourceValue& value) {
    if (path == nullptr) {
        return kBadData;
    }
    ReadDataRequest request;
    request.code = kReadData;
    request.path = path;
    // The value is an input as well as the output: its copy type is sent with the request, so the
    // caller must set it before the call.
    request.copyType = static_cast<unsigned char>(value.CopyType());
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x02, "ResReadData", true}, reply);
    if (result != 0) {
        return result;
    }
    // Byte 0 is the reply code, byte 1 the type, and the data start at byte 2, so fewer than three
    // bytes hold no data. The call still succeeds and leaves value as the caller passed it.
    if (reply.size < 3) {
        return 0;  // nothing to decode
    }
    const unsigned char type = reply.data[1];
    // The type comes from the peer and selects how the remaining bytes are decoded, so one outside
    // the known range is turned away before the decoder sees it.
    if (type < kTypeBool || type > kTypeMount) {
        return kResultUnexpectedReply;
    }
    return DecodeReplyValue(type, reply.data + 2, reply.size - 2, comm.protocolVersion(), value);
}

int CResourceClientLib::ResReadAttrDataLimits(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                              const USER_IDENT_T* ident, const char* path, ResAttr* attr,
                                              CResourceValue& value) {
    if (path == nullptr) {
        return kBadData;
    }
    const unsigned char version = comm.protocolVersion();
    // Peers below version 3 get the old request code and answer with 0x0B; from version 3 on the
    // answer is 0x0D. Request code, expected reply and decoding must all follow the same version,
    // which is why it is read once and kept.
    const bool oldForm = version < 3;
    ReadDataRequest request;
    request.code = oldForm ? kReadAttrDataLimitsOld : kReadAttrDataLimits;
    request.path = path;
    request.copyType = static_cast<unsigned char>(value.CopyType());
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request,
                                     {static_cast<unsigned char>(oldForm ? 0x0B : 0x0D), "ResReadAttrDataLimits", true},
                                     reply);
    if (result != 0) {
        return result;
    }
    // A caller that does not want the attributes passes null. They are then decoded into this
    // scratch structure, since the combined reply is still decoded as a whole.
    ResAttr local{};
    return DecodeCombinedReply(version, reply.data, reply.size, attr != nullptr ? *attr : local, value);
}

// Reads many nodes in one batch. The value at position i of values must exist beforehand: it gives
// the copy type and receives the data of node i. attrs and statuses are appended to, one entry per
// node in node order, so the caller should pass them empty if positions are to match. A node
// without a path, or with a null value, gets a placeholder instead of a request.
int CResourceClientLib::ResReadDataMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                         const USER_IDENT_T* ident, const CResourceSet& nodes,
                                         CResourceValueSet& attrs, CResourceValueSet& values,
                                         CResourceValueSet& statuses) {
    const unsigned int count = nodes.GetNodeCount();
    std::vector<Bytes> requests;
    std::vector<CResourceValue*> targets(count, nullptr);  // null: the node is not asked for
    for (unsigned int i = 0; i < count; ++i) {
        CResource* node = nullptr;
        nodes.GetNodeByIndex(i, &node);
        CResourceValue* value = nullptr;
        // values must have a position for each node, even for one that is skipped. A set that is
        // too short ends the call with its own lookup code before anything is sent.
        const unsigned int lookup = values.GetValueByIndex(i, &value);
        if (lookup != ERR_OK) {
            return static_cast<int>(lookup);
        }
        ReadDataRequest request;
        request.code = kReadAttrDataLimits;
        // Such a node adds no request and its target stays null, which is what skipMissing looks
        // for when the replies are matched up.
        if (node == nullptr || value == nullptr || !AbsolutePathOf(node, request.path)) {
            continue;
        }
        request.copyType = static_cast<unsigned char>(value->CopyType());
        // The slot is made first and encoded in place. A refusal leaves a partial slot behind,
        // which does no harm because the function returns without sending.
        requests.emplace_back();
        if (request.Encode(requests.back()) != ERR_OK) {
            return kBadParameter;
        }
        // Set only once the request is in the list, so that the non-null targets and the requests
        // correspond one to one and in the same order.
        targets[i] = value;
    }

    // The sub-replies in order; each answers the next node that was asked for.
    unsigned int next = 0;
    int decoding = 0;
    // Brings next forward to the next node that was asked for and adds the entries of those passed
    // over. With nodes A, missing, C there are two requests: the first sub-reply goes to A, the
    // second first adds the entries of the missing node and then goes to C, so both sets end with
    // three entries.
    const auto skipMissing = [&] {
        for (; next < count && targets[next] == nullptr; ++next) {
            statuses << CResourceValue(static_cast<int>(kMissingNode));
            attrs.AddPtr(nullptr);
        }
    };
    // The sub-replies are decoded in protocol version 3 or later: a batch always carries the 0x0D form.
    const unsigned char version = comm.protocolVersion() < 3 ? 3 : comm.protocolVersion();
    const auto each = [&](const unsigned char* sub, std::size_t size) {
        // Once the walk has ended, later items add nothing, not even a missing node's entries.
        if (decoding != 0) {
            return;
        }
        skipMissing();
        // More sub-replies than requests: the surplus has no node to belong to and is dropped.
        if (next >= count) {
            return;
        }
        // next moves on before the decoding, so every sub-reply uses up exactly one node whatever
        // its outcome.
        CResourceValue& value = *targets[next++];
        int status = 0;
        if (size > 0 && sub[0] == 0x0D) {
            ResAttr attr{};
            status = DecodeCombinedReply(version, sub, size, attr, value);
            if (status != 0) {
                // The item still gets its entries, so that both sets stay paired with the nodes; the walk ends.
                decoding = status;
                attrs.AddPtr(new CResourceValue(CResourceValue::VALUE_TYPE_TRANSPARENT));
            } else {
                // attr is a local of this call, so its bytes are copied into the new value. The
                // entry is the raw structure, and a reader has to take it as a ResAttr of the same
                // build. The value is made with new and handed to the set; nothing here deletes
                // it.
                attrs.AddPtr(new CResourceValue(reinterpret_cast<char*>(&attr), sizeof attr,
                                                CResourceValue::COPY_TYPE_COPY, CResourceValue::VALUE_HINT_NONE, 0));
            }
        } else {
            // An error the server reports for one node becomes that node's status and the walk
            // goes on, unlike a decoding failure, which ends it. The empty transparent value keeps
            // attrs in step with statuses.
            const int code = ErrorCodeOf(sub, size);
            status = code >= 0 ? code : 0;
            attrs.AddPtr(new CResourceValue(CResourceValue::VALUE_TYPE_TRANSPARENT));
        }
        statuses << CResourceValue(status);
    };
    if (!requests.empty()) {
        const int result = SendBatch(comm, sendBuf, recvBuf, ident, requests, "ResReadDataMulti", true, each);
        if (result != 0) {
            return result;
        }
        // A decoding failure is returned as the result of the whole call. In that case the sets
        // stop at the failing node, and the nodes behind it have no entries.
        if (decoding != 0) {
            return decoding;
        }
    }
    // Adds the entries of missing nodes after the last one answered, and of all nodes when none
    // could be asked for. Afterwards next stands either at count or at a node that was asked for
    // but got no answer.
    skipMissing();
    // Every node asked for must have been answered.
    return next < count ? kResultUnexpectedReply : 0;
}

int CResourceClientLib::ResWriteData(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                     const USER_IDENT_T* ident, const char* path, const CResourceValue& value,
                                     int wait, unsigned int timeout) {
    if (path == nullptr) {
        return kBadData;
    }
    // Tested before the type is narrowed to its byte on the wire. Nothing has been sent at this
    // point, although the code returned is the one also used for replies that make no sense.
    if (!IsWritableType(value.Type())) {
        return kResultUnexpectedReply;
    }
    WriteDataRequest request;
    // Waiting is expressed by the request code here, not by a field. The time-out is filled in for
    // both codes.
    request.code = wait != 0 ? kWriteDataWait : kWriteData;
    request.type = static_cast<unsigned char>(value.Type());
    request.path = path;
    request.timeout = timeout;
    Reply reply;
    if (value.Type() == CResourceValue::VALUE_TYPE_TRANSPARENT) {
        // The data travel from the value's own fragments.
        return SendWithFragments(comm, sendBuf, recvBuf, ident, request, value, {0x12, "ResWriteData"}, reply);
    }
    // Every other type is copied into the request and encoded together with it; only transparent
    // data take the fragment path.
    request.value = value;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x12, "ResWriteData"}, reply);
}

// Like ResWriteData, but the request also names the originator of the write, and the wait flag is
// a field of its own instead of a second request code. Because the originator may be this end of
// the connection, the local address is fetched first, and a failure to get it stops the write.
int CResourceClientLib::ResWriteDataEx(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                       const USER_IDENT_T* ident, const char* path, const CResourceValue& value,
                                       int wait, unsigned int timeout) {
    if (path == nullptr) {
        return kBadData;
    }
    sockaddr_in local{};
    const int address = LocalAddress(comm, local);
    if (address != 0) {
        return address;
    }
    if (!IsWritableType(value.Type())) {
        return kResultUnexpectedReply;
    }
    WriteDataExRequest request;
    request.type = static_cast<unsigned char>(value.Type());
    request.path = path;
    // Only the low byte of wait is sent, so callers should keep it within 0 to 255.
    request.wait = static_cast<unsigned char>(wait);
    request.timeout = timeout;
    request.originator = OriginatorFor(value, local);
    Reply reply;
    int result = 0;
    if (value.Type() == CResourceValue::VALUE_TYPE_TRANSPARENT) {
        result = SendWithFragments(comm, sendBuf, recvBuf, ident, request, value, {0x12, "ResWriteDataEx"}, reply);
    } else {
        request.value = value;
        result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x12, "ResWriteDataEx"}, reply);
    }
    // The reply may carry a status of its own, so the reply is looked at together with the result
    // of the exchange; a plain return of result would lose that status.
    return StatusOrResult(result, reply);
}

int CResourceClientLib::ResWriteDataMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const USER_IDENT_T* ident, const CResource* parent,
                                          const CResourceSet& nodes, const CResourceValueSet& values,
                                          const CResourceValueSet& waits, const CResourceValueSet& timeouts) {
    const unsigned int count = nodes.GetNodeCount();
    // The local end is read first: it is every record's originator.
    sockaddr_in local{};
    const int address = LocalAddress(comm, local);
    if (address != 0) {
        return address;
    }
    // Every write needs its value, wait flag and time-out: a batch that does not pair up is refused whole, so
    // that no write of it is silently dropped.
    if (count == 0 || parent == nullptr || values.GetValueCount() != count || waits.GetValueCount() != count ||
        timeouts.GetValueCount() != count) {
        // An empty batch is refused too, unlike in ResVerifyMulti, where it counts as success.
        return kBadData;
    }
    WriteDataMultiRequest request;
    if (!AbsolutePathOf(parent, request.parentPath)) {
        return kBadData;
    }
    // A parent that is itself a value node is described by the type of its value, any other parent
    // by its resource type.
    request.parentType = static_cast<unsigned char>(parent->Type() != CResource::RES_TYPE_VALUE
                                                        ? static_cast<unsigned int>(parent->Type())
                                                        : static_cast<unsigned int>(parent->ValueType()));
    // All records are built before anything is sent, so one unusable node, value, flag or time-out
    // refuses the batch without a partial write.
    for (unsigned int i = 0; i < count; ++i) {
        CResource* node = nullptr;
        CResourceValue* value = nullptr;
        int wait = 0;
        int timeout = 0;
        nodes.GetNodeByIndex(i, &node);
        values.GetValueByIndex(i, &value);
        CResourcePath name;
        if (node == nullptr || value == nullptr || !IntAt(waits, i, wait) || !IntAt(timeouts, i, timeout) ||
            node->GetName(name) != ERR_OK || !IsWritableType(value->Type())) {
            return kBadData;
        }
        WriteRecord record;
        record.type = static_cast<unsigned char>(value->Type());
        // A record carries just the node's own name, to be read below parentPath, so the nodes
        // passed in must be children of parent.
        record.name = name.AsChar();
        record.wait = static_cast<unsigned char>(wait & 0xFF);
        // The value set holds signed numbers while the wire field is unsigned: a time-out of -1
        // travels as 0xFFFFFFFF.
        record.timeout = static_cast<std::uint32_t>(timeout);
        // A value that brings its own originator address keeps it; the local end read above is the
        // fallback.
        record.originator = OriginatorFor(*value, local);
        record.value = *value;
        request.records.push_back(std::move(record));
    }
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x12, "ResWriteDataMulti"}, reply);
    // The status takes the four bytes at offsets 3 to 6, highest byte first, hence the minimum of
    // 7. Bytes 00 00 00 05 there give 5. A shorter reply carries no such status and the result of
    // the exchange stands.
    if (result == 0 && reply.size >= 7) {
        return static_cast<int>(GetBe32(reply.data + 3));  // the status of the first record
    }
    return result;
}

int CResourceClientLib::ResReadLimits(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                      const USER_IDENT_T* ident, const char* path, CResourceValue& value) {
    if (path == nullptr) {
        return kBadData;
    }
    CountedPathRequest request;
    request.code = kReadLimits;
    request.path = path;
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x46, "ResReadLimits"}, reply);
    if (result != 0) {
        return result;
    }
    // The decoder gets the whole reply including its code byte, whereas ResReadData strips the
    // code and type before decoding.
    return DecodeLimitsSection(reply.data, reply.size, value);
}

// ---- Attributes ----

int CResourceClientLib::ResReadAttributes(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const char* path, ResAttr* attr) {
    if (path == nullptr) {
        return kBadData;
    }
    ReadAttributesRequest request;
    request.path = path;
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, nullptr, request, {0x42, "ResReadAttributes"}, reply);
    if (result != 0) {
        return result;
    }
    // Takes the attributes when the caller passed null, so that the decoder always has a structure
    // to fill.
    ResAttr local{};
    DecodeAttributeSection(reply.data, reply.size, attr != nullptr ? *attr : local);
    return 0;
}

int CResourceClientLib::ResSetAttributes(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                         const USER_IDENT_T* ident, const char* path, ResAttr* attr,
                                         CResource::RES_RECURSIVE_T recursive, CResource::RES_OPERATOR_T op) {
    if (path == nullptr || attr == nullptr) {
        return kBadData;
    }
    // The structure is only read: its flags are copied one by one into the request, so a flag
    // added to ResAttr is not sent until it is copied here as well. recursive and op are not part
    // of it and come from the caller.
    SetAttributesRequest request;
    request.path = path;
    request.getSupported = attr->getSupported;
    request.setSupported = attr->setSupported;
    request.createSupported = attr->createSupported;
    request.deleteSupported = attr->deleteSupported;
    request.subscrSupported = attr->subscrSupported;
    request.persistent = attr->persistent;
    request.synchronous = attr->synchronous;
    request.recursive = static_cast<unsigned char>(recursive);
    request.rename = attr->rename;
    request.notifyParent = attr->notifyParent;
    // The three hints have fixed slots in the order hex, binary, time; swapping them would change
    // the layout of the request.
    request.ignored[0] = attr->hintHex;
    request.ignored[1] = attr->hintBinary;
    request.ignored[2] = attr->hintTime;
    request.defaultHinted = attr->defaultHinted;
    request.op = static_cast<unsigned char>(op);
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x44, "ResSetAttributes"}, reply);
}

// ---- Nodes ----

int CResourceClientLib::ResVerify(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                  const USER_IDENT_T* ident, const char* path) {
    if (path == nullptr) {
        return kBadData;
    }
    CountedPathRequest request;
    request.code = kVerifyResource;
    request.path = path;
    Reply reply;
    // There is nothing to decode: the result of the exchange is the whole answer.
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x48, "ResVerify"}, reply);
}

// Verifies many paths in one batch and appends one result per sub-reply. Every path must be
// usable, as there is no placeholder for a missing one: a null or non-ASCII entry refuses the
// batch before it is sent.
int CResourceClientLib::ResVerifyMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                       const USER_IDENT_T* ident, const CResourceValueSet& paths,
                                       CResourceValueSet& results) {
    const unsigned int count = paths.GetValueCount();
    if (count == 0) {
        return 0;
    }
    // Sized in advance, since each path has its request at the same index and none may be left
    // out.
    std::vector<Bytes> requests(count);
    for (unsigned int i = 0; i < count; ++i) {
        CResourceValue* path = nullptr;
        paths.GetValueByIndex(i, &path);
        if (path == nullptr || path->Type() != CResourceValue::VALUE_TYPE_ASCII) {
            return kBadData;
        }
        CountedPathRequest request;
        request.code = kVerifyResource;
        request.path = path->GetAscii();
        if (request.Encode(requests[i]) != ERR_OK) {
            return kBadParameter;
        }
    }
    return SendBatch(comm, sendBuf, recvBuf, ident, requests, "ResVerifyMulti", false,
                     [&](const unsigned char* sub, std::size_t size) {
                         // An error reply with code 7 gives 7, a sub-reply starting with 0x48
                         // gives 0, and an empty or other one gives kResultUnexpectedReply. A bad
                         // path does not end the walk, so the results stay in the order of the
                         // paths.
                         const int code = ErrorCodeOf(sub, size);
                         // Anything but the verification or an error reply verifies nothing.
                         const int result = code >= 0 ? code : size >= 1 && sub[0] == 0x48 ? 0
                                                                                            : kResultUnexpectedReply;
                         results << CResourceValue(result);
                     });
}

// Asks for one child of path, with mode passed through as given. On success name receives a new
// text that the caller releases with delete[]; on every failure it is left as it was, so the
// caller must not free it then.
int CResourceClientLib::ResIterate(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                   const USER_IDENT_T* ident, const char* path, unsigned char mode, char** name) {
    if (path == nullptr || name == nullptr) {
        return kBadData;
    }
    IterateChildRequest request;
    request.mode = mode;
    request.path = path;
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x54, "ResIterate"}, reply);
    if (result != 0) {
        return result;
    }
    IterateChildReply found;
    const int decoded = found.Decode(reply.data, reply.size);
    if (decoded != 0) {
        return decoded;
    }
    *name = NewText(found.name);
    return 0;
}

int CResourceClientLib::ResCreateInstance(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const USER_IDENT_T* ident, const char* path, int wait,
                                          unsigned int timeout, char** name) {
    // A null child name selects the unnamed request codes in the shared function; the rest of the
    // work is the same.
    return ResCreateNamedInstance(comm, sendBuf, recvBuf, ident, path, nullptr, wait, timeout, name);
}

// Serves both ways of creating an instance. On success name receives the path decoded from the
// reply, not merely the child's name, as a new text to release with delete[]. On failure it is not
// touched.
int CResourceClientLib::ResCreateNamedInstance(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                               const USER_IDENT_T* ident, const char* path, const char* childName,
                                               int wait, unsigned int timeout, char** name) {
    if (path == nullptr || name == nullptr) {
        return kBadData;
    }
    CreateInstanceRequest request;
    // Two choices give four request codes: named or not, waiting or not. The test is for null, so
    // an empty childName still selects the named form. All four expect the same reply code, 0x22.
    if (childName != nullptr) {
        request.code = wait != 0 ? kCreateNamedInstanceWait : kCreateNamedInstance;
        request.name = childName;
    } else {
        request.code = wait != 0 ? kCreateInstanceWait : kCreateInstance;
    }
    request.parentPath = path;
    request.timeout = timeout;
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x22, "ResCreateInstance"}, reply);
    if (result != 0) {
        return result;
    }
    CreateInstanceReply created;
    const int decoded = created.Decode(reply.data, reply.size);
    if (decoded != 0) {
        return decoded;
    }
    *name = NewText(created.path);
    return 0;
}

int CResourceClientLib::ResDeleteInstance(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const USER_IDENT_T* ident, const char* path, int wait,
                                          unsigned int timeout) {
    if (path == nullptr) {
        return kBadData;
    }
    DeleteInstanceRequest request;
    // The request code alone says whether the server is to wait; the time-out is set in either
    // case.
    request.code = wait != 0 ? kDeleteInstanceWait : kDeleteInstance;
    request.path = path;
    request.timeout = timeout;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x32, "ResDeleteInstance"}, reply);
}

int CResourceClientLib::ResRenameResource(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const USER_IDENT_T* ident, const char* path, const char* newName,
                                          char type, int wait, unsigned int timeout) {
    if (path == nullptr || newName == nullptr) {
        return kBadData;
    }
    RenameResourceRequest request;
    request.code = wait != 0 ? kRenameResourceWait : kRenameResource;
    // Going through unsigned char keeps the eight bits as they are, also where plain char is
    // signed and the type would be negative.
    request.type = static_cast<unsigned char>(type);
    request.path = path;
    request.newName = newName;
    request.timeout = timeout;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x92, "ResRenameResource"}, reply);
}

// ---- Files and mounts ----

int CResourceClientLib::ResDump(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                const USER_IDENT_T* ident, const char* path, const char* fileName,
                                unsigned int pathType, const char* hashId, const char* idText,
                                unsigned int persistence, unsigned int defaults, unsigned int gidFilter,
                                unsigned int gid) {
    if (path == nullptr || fileName == nullptr) {
        return kBadData;
    }
    DumpResourceRequest request;
    request.path = path;
    request.fileName = fileName;
    // The hash and identity texts are optional: null is sent as an empty text, while path and
    // fileName are required. The four option arguments below are cut to one byte each, and only
    // gid keeps its full width.
    request.hashId = TextOrEmpty(hashId);
    request.id = TextOrEmpty(idText);
    request.pathType = static_cast<unsigned char>(pathType);
    request.persistence = static_cast<unsigned char>(persistence);
    request.defaults = static_cast<unsigned char>(defaults);
    request.gidFilter = static_cast<unsigned char>(gidFilter);
    request.gid = gid;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x62, "ResDump"}, reply);
}

// Like ResDump, but for a chosen set of nodes, whose absolute paths are gathered into the request.
// Walking the set moves its internal position, so a caller must not be in the middle of its own
// iteration over the same set.
int CResourceClientLib::ResDumpSet(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                   const USER_IDENT_T* ident, const char* rootPath, CResourceSet* set,
                                   const char* fileName, unsigned int pathType, const char* hashId,
                                   const char* idText, unsigned int persistence, unsigned int defaults,
                                   unsigned int gidFilter, unsigned int gid) {
    if (rootPath == nullptr || set == nullptr || fileName == nullptr) {
        return kBadData;
    }
    DumpSetRequest request;
    request.rootPath = rootPath;
    request.fileName = fileName;
    request.hashId = TextOrEmpty(hashId);
    request.id = TextOrEmpty(idText);
    request.pathType = static_cast<unsigned char>(pathType);
    request.persistence = static_cast<unsigned char>(persistence);
    request.defaults = static_cast<unsigned char>(defaults);
    request.gidFilter = static_cast<unsigned char>(gidFilter);
    request.gid = gid;
    // The set remembers where the last iteration stopped. Without the reset, nodes before that
    // position would be left out of the dump.
    set->ResetIteration();
    CResource* node = nullptr;
    while (set->Iterate(&node) == ERR_OK) {
        std::string path;
        // One node without a path refuses the whole dump, so that the file cannot silently lack a
        // node the caller asked for. A set with no nodes still goes out, with an empty list of
        // paths.
        if (!AbsolutePathOf(node, path)) {
            return kBadData;
        }
        request.paths.push_back(std::move(path));
    }
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x64, "ResDumpSet"}, reply);
}

int CResourceClientLib::ResReload(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                  const USER_IDENT_T* ident, const char* path, const char* fileName,
                                  unsigned char hashType, const char* hashId, unsigned char infoType) {
    if (path == nullptr || fileName == nullptr) {
        return kBadData;
    }
    ReloadResourceRequest request;
    request.path = path;
    request.fileName = fileName;
    request.hashType = hashType;
    request.infoType = infoType;
    // Null and an empty hash text look the same to the server; hashType and infoType are passed on
    // unchanged.
    request.hashId = TextOrEmpty(hashId);
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0x72, "ResReload"}, reply);
}

int CResourceClientLib::ResMountSubtree(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                        const USER_IDENT_T* ident, const char* mountDirectory, const char* name,
                                        unsigned short port) {
    if (mountDirectory == nullptr || name == nullptr) {
        return kBadData;
    }
    MountSubtreeRequest request;
    request.parentPath = mountDirectory;
    request.name = name;
    request.host = "127.0.0.1";
    // The request tells the server at which host the subtree is found. On a connection that is not
    // TCP this is the loopback address; over TCP it is the address of this end of the connection,
    // which a server on another machine would need, since its own loopback would lead back to
    // itself.
    if (comm.isTcp()) {
        sockaddr_in local{};
        const int address = LocalAddress(comm, local);
        if (address != 0) {
            return address;
        }
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted);
        request.host = dotted;
    }
    request.port = port;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xE1, "ResMountSubtree"}, reply);
}

int CResourceClientLib::ResUnmountSubtree(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                          const USER_IDENT_T* ident, const char* path) {
    if (path == nullptr) {
        return kBadData;
    }
    CountedPathRequest request;
    // Uses the same counted-path request as ResVerify and ResReadLimits; only the code and the
    // expected reply differ.
    request.code = kUnmountSubtree;
    request.path = path;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xE3, "ResUnmountSubtree"}, reply);
}

int CResourceClientLib::ResSendDebugCommand(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                            const USER_IDENT_T* ident, const char* path, unsigned char command) {
    if (path == nullptr) {
        return kBadData;
    }
    DebugCommandRequest request;
    request.command = command;
    request.path = path;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xFB, "ResSendDebugCommand"}, reply);
}

// ---- Subscriptions ----

int CResourceClientLib::ResAddUDPSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                            const USER_IDENT_T* ident, const char* path, int kind,
                                            unsigned char transport, unsigned int subscriptionId,
                                            unsigned short port, unsigned int interval) {
    if (path == nullptr) {
        return kBadData;
    }
    AddSubscrRequest request;
    request.subscriptionId = subscriptionId;
    request.port = port;
    request.kind = static_cast<unsigned char>(kind);
    request.transport = transport;
    request.path = path;
    request.interval = interval;
    // The server reads the request in the layout its transport byte selects: a transport of the
    // general form would have this request read as the other one (a wrong subscription).
    if (!request.IsUdpForm()) {
        return kBadParameter;
    }
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xA1, "ResAddUDPSubscriber"}, reply);
}

namespace {

// Fills the general form of an add request for the single and the batch call, so that both send
// the same fields. The path is left empty: the caller must set it, and must test IsUdpForm before
// encoding. port is not set either, as that field is for the UDP form.
AddSubscrRequest GeneralAddRequest(int kind, unsigned int subscriptionId, unsigned char transport,
                                   unsigned long handle, unsigned long userData, unsigned char replyKind,
                                   unsigned int replyHandle, unsigned int interval) {
    AddSubscrRequest request;
    request.subscriptionId = subscriptionId;
    request.replyKind = replyKind;
    request.kind = static_cast<unsigned char>(kind);
    request.transport = transport;
    request.handle = handle;
    request.replyHandle = replyHandle;
    // unsigned long has 64 bits on LP64 platforms such as 64-bit Linux, while this field has 32:
    // 0x100000002 is sent as 2. The handle is passed without such a mask.
    request.userData = static_cast<std::uint32_t>(userData & 0xFFFFFFFFu);
    request.interval = interval;
    return request;
}

// The matching helper for removals, with the same duties for the caller: set the path, then test
// IsUdpForm. It takes no user data, reply handle or interval.
RemoveSubscrRequest GeneralRemoveRequest(int kind, unsigned int subscriptionId, unsigned char transport,
                                         unsigned long handle) {
    RemoveSubscrRequest request;
    request.subscriptionId = subscriptionId;
    request.kind = static_cast<unsigned char>(kind);
    request.transport = transport;
    request.handle = handle;
    return request;
}

}  // namespace

int CResourceClientLib::ResAddSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                         const USER_IDENT_T* ident, const char* path, int kind,
                                         unsigned int subscriptionId, unsigned char transport, unsigned long handle,
                                         unsigned long userData, unsigned char replyKind, unsigned int replyHandle,
                                         unsigned int interval) {
    if (path == nullptr) {
        return kBadData;
    }
    AddSubscrRequest request =
        GeneralAddRequest(kind, subscriptionId, transport, handle, userData, replyKind, replyHandle, interval);
    request.path = path;
    if (request.IsUdpForm()) {
        return kBadParameter;  // would be read in the UDP layout (see ResAddUDPSubscriber)
    }
    Reply reply;
    const int result = EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xA1, "ResAddSubscriber"}, reply);
    // A subscription can be refused by a status inside an otherwise valid reply, so the reply is
    // examined as well as the exchange.
    return StatusOrResult(result, reply);
}

// Subscribes many nodes in one batch, pairing node i with the number at position i of
// subscriptionIds; all other settings are shared. Results are appended in node order, with
// ERR_BAD_POINTER for a node that could not be asked for. The first non-zero status ends the walk,
// so after a failure results may be shorter than nodes, and subscriptions ahead of it may already
// be in place.
int CResourceClientLib::ResAddSubscriberMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                              const USER_IDENT_T* ident, const CResourceSet& nodes, int kind,
                                              const CResourceValueSet& subscriptionIds, unsigned char transport,
                                              unsigned long handle, unsigned long userData,
                                              unsigned char replyKind, unsigned int replyHandle,
                                              CResourceValueSet& results) {
    const unsigned int count = nodes.GetNodeCount();
    std::vector<Bytes> requests;
    // Marks the nodes that have a request in the batch; the walk uses it to match sub-replies to
    // nodes.
    std::vector<bool> asked(count, false);
    for (unsigned int i = 0; i < count; ++i) {
        CResource* node = nullptr;
        nodes.GetNodeByIndex(i, &node);
        int id = 0;
        // Looked up before the node is examined, so a missing node needs its number too. A set
        // that is too short stops the call before anything is sent.
        const unsigned int lookup = LookUpInt(subscriptionIds, i, id);
        if (lookup != ERR_OK) {
            return static_cast<int>(lookup);
        }
        // The interval is fixed at 0 here, as the batch call has no argument for it.
        AddSubscrRequest request =
            GeneralAddRequest(kind, static_cast<unsigned int>(id), transport, handle, userData, replyKind,
                              replyHandle, 0);
        if (node == nullptr || !AbsolutePathOf(node, request.path)) {
            continue;
        }
        if (request.IsUdpForm()) {
            return kBadParameter;  // would be read in the UDP layout (see ResAddUDPSubscriber)
        }
        requests.emplace_back();
        // A text that does not fit its length byte would travel as a shorter, other path.
        if (request.Encode(requests.back()) != ERR_OK) {
            return kBadParameter;
        }
        asked[i] = true;
    }
    unsigned int next = 0;
    int failed = 0;
    // The same matching as in ResReadDataMulti, with a single set to fill: nodes without a request
    // get their entry just before the next answered one.
    const auto skipMissing = [&] {
        for (; next < count && !asked[next]; ++next) {
            results << CResourceValue(static_cast<int>(kMissingNode));
        }
    };
    const auto each = [&](const unsigned char* sub, std::size_t size) {
        // Once the walk has ended, later items add nothing, not even a missing node's entries.
        if (failed != 0) {
            return;
        }
        skipMissing();
        if (next >= count) {
            return;
        }
        ++next;
        std::uint32_t status = 0;
        int result = 0;
        // The order of the tests matters: a sub-reply with a status is settled by that status,
        // then a two-byte error by its code. A sub-reply starting with 0xA1 but without a status
        // passes all branches and keeps the result 0. Only a non-zero status ends the walk; an
        // error code or an unexpected sub-reply is recorded and the next one is handled.
        if (ReplyStatus(sub, size, status)) {
            result = static_cast<int>(status);
            failed = result;  // a failed subscription ends the walk
        } else if (ErrorCodeOf(sub, size) >= 0) {
            result = ErrorCodeOf(sub, size);
        } else if (size < 1 || sub[0] != 0xA1) {
            result = kResultUnexpectedReply;
        }
        results << CResourceValue(result);
    };
    if (!requests.empty()) {
        const int result = SendBatch(comm, sendBuf, recvBuf, ident, requests, "ResAddSubscriberMulti", false, each);
        // A failed exchange or walk takes precedence over a failed subscription. The failed one is
        // already the last entry in results.
        if (result != 0 || failed != 0) {
            return result != 0 ? result : failed;
        }
    }
    skipMissing();
    // After skipMissing, a position below count is a node that was asked for but not answered, so
    // too few sub-replies count as an error even if all of those present were good.
    return next < count ? kResultUnexpectedReply : 0;
}

int CResourceClientLib::ResRemoveUDPSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                               const USER_IDENT_T* ident, const char* path, int kind,
                                               unsigned int subscriptionId, unsigned short port) {
    if (path == nullptr) {
        return kBadData;
    }
    RemoveSubscrRequest request;
    request.subscriptionId = subscriptionId;
    request.port = port;
    request.kind = static_cast<unsigned char>(kind);
    // Fixed at 0 instead of being taken from the caller as in ResAddUDPSubscriber, so there is no
    // transport to refuse. The port takes the place of the handle used in the general form.
    request.transport = 0;
    request.path = path;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xA3, "ResRemoveUDPSubscriber"}, reply);
}

int CResourceClientLib::ResRemoveSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                            const USER_IDENT_T* ident, const char* path, int kind,
                                            unsigned int subscriptionId, unsigned char transport,
                                            unsigned long handle) {
    if (path == nullptr) {
        return kBadData;
    }
    // The kind, number, transport and handle are all sent, so they should be the ones given when
    // the subscriber was added.
    RemoveSubscrRequest request = GeneralRemoveRequest(kind, subscriptionId, transport, handle);
    request.path = path;
    if (request.IsUdpForm()) {
        return kBadParameter;  // would be read in the UDP layout (see ResAddUDPSubscriber)
    }
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xA3, "ResRemoveSubscriber"}, reply);
}

// Removes many subscriptions in one batch, with the same pairing of nodes and numbers as
// ResAddSubscriberMulti. The difference is in the walk: a removal that fails is only recorded and
// the rest are still handled, so the call can return 0 while results holds errors. Callers have to
// look at each entry.
int CResourceClientLib::ResRemoveSubscriberMulti(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                                 const USER_IDENT_T* ident, const CResourceSet& nodes, int kind,
                                                 const CResourceValueSet& subscriptionIds, unsigned char transport,
                                                 unsigned long handle, CResourceValueSet& results) {
    const unsigned int count = nodes.GetNodeCount();
    std::vector<Bytes> requests;
    std::vector<bool> asked(count, false);
    for (unsigned int i = 0; i < count; ++i) {
        CResource* node = nullptr;
        nodes.GetNodeByIndex(i, &node);
        int id = 0;
        const unsigned int lookup = LookUpInt(subscriptionIds, i, id);
        if (lookup != ERR_OK) {
            return static_cast<int>(lookup);
        }
        // Built before the node is tested because AbsolutePathOf writes straight into the path of
        // the request.
        RemoveSubscrRequest request = GeneralRemoveRequest(kind, static_cast<unsigned int>(id), transport, handle);
        if (node == nullptr || !AbsolutePathOf(node, request.path)) {
            continue;
        }
        if (request.IsUdpForm()) {
            return kBadParameter;  // would be read in the UDP layout (see ResAddUDPSubscriber)
        }
        requests.emplace_back();
        // A text that does not fit its length byte would travel as a shorter, other path.
        if (request.Encode(requests.back()) != ERR_OK) {
            return kBadParameter;
        }
        asked[i] = true;
    }
    unsigned int next = 0;
    const auto skipMissing = [&] {
        for (; next < count && !asked[next]; ++next) {
            results << CResourceValue(static_cast<int>(kMissingNode));
        }
    };
    const auto each = [&](const unsigned char* sub, std::size_t size) {
        skipMissing();
        if (next >= count) {
            return;
        }
        ++next;
        // A removal reply and an error reply have the same shape, a code and one byte of outcome,
        // so one line serves both: 0xA3 0x00 gives 0 and 0xA3 0x05 gives 5. Any other length or
        // first byte gives kResultUnexpectedReply.
        const bool known = size == 2 && (sub[0] == 0xA3 || sub[0] == kErrorReplyCode);
        results << CResourceValue(known ? static_cast<int>(sub[1]) : kResultUnexpectedReply);
    };
    if (!requests.empty()) {
        const int result =
            SendBatch(comm, sendBuf, recvBuf, ident, requests, "ResRemoveSubscriberMulti", false, each);
        if (result != 0) {
            return result;
        }
    }
    skipMissing();
    // As in the other batches, a node asked for but left without an answer makes the call fail,
    // although the entries gathered so far remain in results.
    return next < count ? kResultUnexpectedReply : 0;
}

// Subscribes without naming a node: the request has no path. Port and handle are both sent
// whatever the transport, so there is no check of the layout as in the node subscriptions.
int CResourceClientLib::ResAddTreeSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                             const USER_IDENT_T* ident, unsigned int subscriptionId,
                                             unsigned char transport, int kind, unsigned long handle,
                                             unsigned short port, unsigned long userData) {
    TreeSubscrRequest request;
    request.remove = false;
    request.transport = transport;
    request.port = port;
    request.handle = handle;
    request.kind = static_cast<unsigned char>(kind);
    request.subscriptionId = subscriptionId;
    // Cut to the 32 bits of the field in the same way as in GeneralAddRequest.
    request.userData = static_cast<std::uint32_t>(userData & 0xFFFFFFFFu);
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xA5, "ResAddTreeSubscriber"}, reply);
}

int CResourceClientLib::ResRemoveTreeSubscriber(ResCommType comm, unsigned char* sendBuf, unsigned char* recvBuf,
                                                const USER_IDENT_T* ident, unsigned int subscriptionId,
                                                unsigned char transport, int kind, unsigned long handle,
                                                unsigned short port) {
    TreeSubscrRequest request;
    // The same request type serves both directions; this flag must agree with the expected reply,
    // 0xA7 for a removal and 0xA5 for an addition. The user data are not set, since the removal
    // has no argument for them.
    request.remove = true;
    request.transport = transport;
    request.port = port;
    request.handle = handle;
    request.kind = static_cast<unsigned char>(kind);
    request.subscriptionId = subscriptionId;
    Reply reply;
    return EncodeAndSend(comm, sendBuf, recvBuf, ident, request, {0xA7, "ResRemoveTreeSubscriber"}, reply);
}

}  // namespace VREX
