/*
 * Serves requests on a resource tree: the request's bytes come in, the reply is left in mReply,
 * and its length or a status is returned. ProcessData catches failed allocations around Dispatch,
 * which picks the handler by the first byte. The read handlers decode the request, open the node
 * by its path and append the reply. Short replies go out in one piece through Emit. Replies made
 * of sections need a fixed order: take a snapshot and the running total, clear mReplyOutOfRoom,
 * append the sections, then call FinishReply, which keeps the reply or puts an error in its place.
 */
#include "legacy/resourcetree/CResourceServerTask.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResValueCodec.h"
#include "legacy/resourcetree/detail/ServerTaskSupport.h"

namespace VREX {

using ResWire::Bytes;
using ResWire::ByteWriter;
using detail::OpenedNode;

namespace {

// Section limits of the combined read: 255 bytes in the old form, 65535 in the other. A value
// section above its limit is replaced by an error section, and the rest of the reply stays.
constexpr unsigned char kSmallSectionLimit = 255;
constexpr std::uint32_t kLargeSectionLimit = 0xFFFF;
// The largest 32-bit number, passed as maxSize where a section has no length limit of its own; the
// whole reply is still held below kReplyLengthLimit.
constexpr std::uint32_t kUnbounded = 0xFFFFFFFFu;
// A handler's result below this is the length of its reply; above, a status.
constexpr std::size_t kReplyLengthLimit = 0x01000000u;
// The transparent-data header a read reply carries in place of the value.
constexpr auto kTransparentHeaderBytes = static_cast<unsigned int>(ResWire::kTransparentReplySectionSize);

}  // namespace

CResourceServerTask::CResourceServerTask() : mReply(kReplyChunks, kReplyChunkSize, kReplyReuseThreshold) {}

CResourceServerTask::~CResourceServerTask() {
    mReply.Unload();
}

// A constructor cannot return a status, so setting up the buffer is a step of its own, to be done
// and checked before requests are served.
unsigned int CResourceServerTask::InitReplyBuffer() {
    return mReply.Init() == 0 ? ERR_OK : ERR_OUT_OF_MEMORY;
}

Bytes CResourceServerTask::ReplyContent() const {
    Bytes content;
    // The reply may lie in several chunks; they are joined here in the iterator's order. A null
    // chunk ends the loop, so an empty reply gives an empty result.
    CDynamicBufferIterator chunks(mReply);
    unsigned length = 0;
    while (const unsigned char* chunk = chunks.Next(length)) {
        content.insert(content.end(), chunk, chunk + length);
    }
    return content;
}

// ---- Reply building ----

unsigned char* CResourceServerTask::ReplySpace(unsigned int n) {
    unsigned char* space = mReply.AllocSpace(n);
    if (space == nullptr) {
        // The flag stays set after the failed call returns. A handler can therefore go on
        // appending its sections and leave it to FinishReply to discard the whole reply, instead
        // of testing each step.
        mReplyOutOfRoom = true;
    }
    return space;
}

bool CResourceServerTask::AppendToReply(const Bytes& bytes) {
    // Tested on the full size_t before the cast below, which could otherwise cut a huge size down
    // to a small one. A length at or above the limit could also not be told from a status.
    if (bytes.size() >= kReplyLengthLimit) {
        mReplyOutOfRoom = true;
        return false;
    }
    unsigned char* space = ReplySpace(static_cast<unsigned int>(bytes.size()));
    if (space == nullptr) {
        return false;
    }
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) {
        std::memcpy(space, bytes.data(), bytes.size());
    }
    return true;
}

// Ends a reply made of sections. start and startTotal must have been taken together, before the
// reply's first byte. The length is the growth of the total, so it counts each appended section,
// error sections included, and callers need not add up lengths themselves. With a total of 100 at
// the start and 160 now, the reply is 60 bytes long.
unsigned int CResourceServerTask::FinishReply(CDynamicBufferSnapshot& start, unsigned int startTotal) {
    const unsigned int length = mReply.GetTotal() - startTotal;
    if (mReplyOutOfRoom || length >= kReplyLengthLimit) {
        // A reply that lacks a section is of no use to the client, so everything since start is
        // dropped before the error is written. The flag is cleared because it belonged to the
        // dropped reply.
        start.Restore();
        mReplyOutOfRoom = false;
        return ErrorResponse(static_cast<unsigned char>(detail::kReplyOutOfMemory));
    }
    return length;
}

// Writes the two bytes straight into the reply buffer, without building a Bytes first, so it needs
// no vector allocation when memory has just run out. It also serves as an error section within a
// larger reply. If even two bytes find no room, the result is a status instead of a length.
unsigned int CResourceServerTask::ErrorResponse(unsigned char code) {
    unsigned char* space = ReplySpace(2);
    if (space == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    space[0] = ResWire::kErrorReplyCode;
    space[1] = code;
    return 2;
}

unsigned int CResourceServerTask::Emit(const Bytes& reply) {
    // AppendToReply copies all the bytes or none, so no snapshot is needed here. The two bytes of
    // the error may still fit where the full reply did not. mReplyOutOfRoom stays set after a
    // failure, which is why the read handlers clear it before they build a reply.
    if (!AppendToReply(reply)) {
        return ErrorResponse(static_cast<unsigned char>(detail::kReplyOutOfMemory));
    }
    return static_cast<unsigned int>(reply.size());
}

unsigned int CResourceServerTask::EmitError(unsigned char code) {
    return Emit(ResWire::EncodeErrorReply(code));
}

unsigned int CResourceServerTask::EmitErrorStatus(unsigned char code, std::uint32_t status) {
    return Emit(ResWire::EncodeErrorReply(code, status));
}

unsigned int CResourceServerTask::EmitSuccess(unsigned char requestCode) {
    return Emit(ResWire::EncodeSuccessReply(requestCode));
}

// Every wait a request asks for is bounded (0, "no limit", included): otherwise one peer could
// hold a session, its thread and the locks its write waits under without end.
unsigned int CResourceServerTask::BoundedWait(std::uint32_t timeoutMs) const {
    const std::uint32_t bound = mSettings.maxWaitMs;
    // With a bound of 5000, a request for 200 waits 200, while 0 and 8000 both wait 5000.
    if (timeoutMs == 0 || timeoutMs > bound) {
        return bound;
    }
    return timeoutMs;
}

bool CResourceServerTask::ResolveFileName(const std::string& name, std::string& path) const {
    // An empty directory setting turns file names off altogether, and it also ensures that back()
    // below is not called on an empty string. On refusal path is left as it was.
    if (mSettings.fileDirectory.empty() || !detail::IsContainedRelativeName(name)) {
        return false;
    }
    path = mSettings.fileDirectory;
    // The separator is added only where the setting lacks it: "files" and "files/" both turn
    // "a.txt" into "files/a.txt".
    if (path.back() != '/') {
        path.push_back('/');
    }
    path += name;
    return true;
}

// The decision rests on mAuthenticated alone. ident is used just for the log line, where a null
// ident shows as user 0.
bool CResourceServerTask::FileRequestAllowed(const char* request, const USER_IDENT_T* ident) const {
    if (mAuthenticated) {
        return true;
    }
    SysLogExt::PrintF(2, "CResourceServerTask: %s refused: the client (user %u) has not authenticated", request,
                      ident != nullptr ? static_cast<unsigned int>(ident->uid) : 0u);
    return false;
}

unsigned int CResourceServerTask::OpenNode(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident) {
    // Without a tree the request gets an ordinary open failure, which the handlers turn into an
    // error reply.
    if (mpTree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    return mpTree->OpenResource(path, node, ident);
}

// Folds two type numbers into the one byte used in replies: a node whose Type() is not 0 reports
// that, and a node with Type() 0 reports the type of its value. The switch in ReadDataInternal can
// thus treat entries, mounts and plain values alike.
unsigned char CResourceServerTask::FlattenType(CResource* node) {
    const unsigned int type = node->Type();
    return static_cast<unsigned char>(type != 0 ? type : node->ValueType());
}

// Makes sure that path starts with the first name of requestPath. For the request ".mnt.a.b",
// first shrinks to ".mnt", and a path ".x.y" becomes ".mnt.x.y"; a path that already starts with
// ".mnt" is left alone.
void CResourceServerTask::CheckPrefixMountPath(const CResourcePath& requestPath, CResourcePath& path) {
    CResourcePath first(requestPath);
    first.MakeAbsolute();
    // GetLevelsDown counts dots, so the path has to be absolute before this loop: ".mnt" counts 1
    // and ends it. StripName removes one dot each time, so the loop comes to an end.
    while (first.GetLevelsDown() > 1) {
        first.StripName();
    }
    // A request for the root or the empty path has no first name to put in front.
    if (first.IsEmpty() || first.Compare(".") == 0) {
        return;
    }
    if (path.CompareStart(first) != 0) {
        path.Insert(first);
    }
}

// ---- Dispatch ----

unsigned int CResourceServerTask::ProcessData(unsigned char* request, unsigned int length,
                                             const USER_IDENT_T* ident) {
    // Dispatch reads request[0] without a test of its own, so an empty or null request has to be
    // answered here.
    if (request == nullptr || length == 0) {
        return EmitError(ERR_REPLY_WRONG_INDATA_SIZE);
    }
    // A reply or a value copy that cannot be allocated ends the request, never the serving thread:
    // what the handler had appended of its reply is rolled back first.
    CDynamicBufferSnapshot start(mReply);
    try {
        return Dispatch(request, length, ident);
    } catch (const std::bad_alloc&) {
        // The error is written after the rollback, so the client gets two clean bytes and not an
        // error behind half a reply. Exceptions other than bad_alloc pass through to the caller.
        start.Restore();
        return ErrorResponse(static_cast<unsigned char>(detail::kReplyOutOfMemory));
    }
}

unsigned int CResourceServerTask::Dispatch(unsigned char* request, unsigned int length, const USER_IDENT_T* ident) {
    // The handlers get the whole request, code byte included, because some serve several codes and
    // tell them apart after decoding.
    switch (request[0]) {
    case ResWire::kReadData: return ReadData(request, length, ident);
    case ResWire::kReadAttrDataLimitsOld:
    case ResWire::kReadAttrDataLimits: return ReadAttrDataLimits(request, length, ident);
    case ResWire::kWriteData:
    case ResWire::kWriteDataWait: return WriteData(request, length, ident);
    case ResWire::kWriteDataEx: return WriteDataEx(request, length, ident);
    case ResWire::kWriteDataMulti: return WriteDataMulti(request, length, ident);
    case ResWire::kCreateInstance:
    case ResWire::kCreateInstanceWait:
    case ResWire::kCreateNamedInstance:
    case ResWire::kCreateNamedInstanceWait: return CreateInstance(request, length, ident);
    case ResWire::kDeleteInstance:
    case ResWire::kDeleteInstanceWait: return DeleteInstance(request, length, ident);
    case ResWire::kReadAttributes: return ReadAttributes(request, length, ident);
    case ResWire::kSetAttributes: return SetAttributes(request, length, ident);
    case ResWire::kReadLimits: return ReadLimits(request, length, ident);
    case ResWire::kVerifyResource: return VerifyResource(request, length, ident);
    case ResWire::kIterateChild: return IterateChild(request, length, ident);
    case ResWire::kDumpResource: return DumpResource(request, length, ident);
    case ResWire::kDumpSet: return DumpSet(request, length, ident);
    case ResWire::kReloadResource: return ReloadResource(request, length, ident);
    case ResWire::kRenameResource:
    case ResWire::kRenameResourceWait: return RenameResource(request, length, ident);
    case ResWire::kAddSubscr: return AddSubscr(request, length, ident);
    case ResWire::kRemoveSubscr: return RemoveSubscr(request, length, ident);
    case ResWire::kAddTreeSubscr: return AddTreeSubscr(request, length, ident);
    case ResWire::kRemoveTreeSubscr: return RemoveTreeSubscr(request, length, ident);
    case ResWire::kMountSubtree: return MountSubtree(request, length, ident);
    case ResWire::kUnmountSubtree: return UnmountSubtree(request, length, ident);
    case ResWire::kProtocolVersionRequest: return Emit(ResWire::EncodeProtocolVersionReply());
    case ResWire::kDebugCommand: return DebugCommand(request, length, ident);
    default: return EmitError(ERR_REPLY_OPCODE_NOT_FOUND);
    }
}

// ---- Sections ----

unsigned int CResourceServerTask::ReadDataInternal(CResource* node, unsigned int /*attr*/, CResourceValue& value,
                                                   CResourceValue::COPY_TYPE_T copyType, unsigned int maxSize,
                                                   const USER_IDENT_T* ident, unsigned char* headerSlot) {
    // Appends the value section of a node, or an error section in its place. The section is put
    // together in a local vector, and mReply is touched only when the section is complete and
    // within maxSize. The lambda returns 0 for success or the error code for the reply, so all
    // failures meet in one place at the end.
    CDynamicBufferSnapshot snapshot(mReply);
    const unsigned char type = FlattenType(node);
    Bytes section;
    Bytes header;
    const unsigned char failure = [&]() -> unsigned char {
        switch (type) {
        case ResWire::kTypeBool:
        case ResWire::kTypeInt32:
        case ResWire::kTypeDouble:
        case ResWire::kTypeAscii:
        case ResWire::kTypeUnicode:
            // The type byte comes from the node but the content from value. If the two disagree,
            // the client would decode the content as the wrong type, so the read fails instead.
            if (value.Type() != type || ResWire::AppendValueSection(section, type, value) != ERR_OK) {
                return ERR_REPLY_OPERATION_FAILED;
            }
            // The limit applies to the encoded section, not to the bare value, since the section's
            // length is what the combined reply's header has to hold.
            return section.size() > maxSize ? ERR_REPLY_OPERATION_FAILED : 0;
        case ResWire::kTypeEntry:
        case ResWire::kTypeIndex:
            // These sections are built from the node itself, and value is not used. A node
            // obtained through OpenNode implies that mpTree is set.
            return detail::AppendChildList(*mpTree, node, type, maxSize, ident, section);
        case ResWire::kTypeTransparent:
            // Only the combined read has room for the data. They travel by copy only: the
            // reference form names memory of this process.
            if (headerSlot == nullptr) {
                return ERR_REPLY_OPERATION_FAILED;
            }
            if (copyType != CResourceValue::COPY_TYPE_COPY) {
                return ERR_REPLY_PERMISSION_DENIED;
            }
            if (value.Type() != CResourceValue::VALUE_TYPE_TRANSPARENT || value.GetSize() > maxSize) {
                return ERR_REPLY_OPERATION_FAILED;
            }
            ResWire::AppendTransparentReplySection(header, value);
            ResWire::AppendTransparentData(section, value);
            return 0;
        case ResWire::kTypeMount:
            return detail::AppendMountSection(node, maxSize, ident, section);
        default:
            return ERR_REPLY_UNKNOWN_TYPE;
        }
    }();
    if (failure == 0 && AppendToReply(section)) {
        if (type == ResWire::kTypeTransparent) {
            // The slot is filled only after the data went in, so a filled slot means that the data
            // follow. headerSlot is not null here, as the transparent case above fails without
            // one.
            std::memcpy(headerSlot, header.data(), kTransparentHeaderBytes);
        }
        return static_cast<unsigned int>(section.size());
    }
    snapshot.Restore();
    const unsigned char code = failure != 0 ? failure : static_cast<unsigned char>(detail::kReplyOutOfMemory);
    // The caller of the combined read learns of the failure from the slot's first byte. The same
    // code is also appended as an error section, which that caller rolls back.
    if (headerSlot != nullptr) {
        headerSlot[0] = ResWire::kErrorReplyCode;
        headerSlot[1] = code;
    }
    return ErrorResponse(code);
}

// value must come from an earlier Get on the same node, as its hint goes into the section. If that
// Get failed, the hint is whatever value held before.
unsigned int CResourceServerTask::ReadAttributesInternal(CResource* node, CResourceValue& value, unsigned int attr) {
    ResWire::AttributeInfo info;
    info.type = FlattenType(node);
    info.attributes = attr;
    info.hint = value.Hint();
    const unsigned int opens = node->GetOpenCount();
    // One opening is this request's own and is not reported: 3 openings are given as 2. The test
    // for 0 keeps the unsigned subtraction from wrapping to 4294967295.
    info.openCount = opens > 0 ? opens - 1 : 0;
    info.subscribers = node->GetNumSubscr();
    info.childCount = node->GetChildCount();
    info.ownerUid = node->OwnerUID();
    info.ownerGid = node->OwnerGID();
    Bytes section;
    ResWire::AppendAttributeSection(section, info);
    if (!AppendToReply(section)) {
        return ErrorResponse(static_cast<unsigned char>(detail::kReplyOutOfMemory));
    }
    return static_cast<unsigned int>(section.size());
}

unsigned int CResourceServerTask::ReadLimitsInternal(CResource* node, CResourceValue& value, unsigned int maxSize) {
    Bytes section;
    ResWire::AppendLimitsSection(section, FlattenType(node), value, maxSize);
    if (!AppendToReply(section)) {
        return ErrorResponse(static_cast<unsigned char>(detail::kReplyOutOfMemory));
    }
    return static_cast<unsigned int>(section.size());
}

// Finds out after a failed Get why it failed, testing permission before support. The two kinds of
// read answer with swapped codes: a missing permission is ERR_REPLY_PERMISSION_DENIED in the
// combined read and ERR_REPLY_NO_READ in the plain one, and for a node without read support it is
// the other way round.
unsigned int CResourceServerTask::ReadGetFailure(const CResource* node, const USER_IDENT_T* ident,
                                                 bool combined) const {
    if (!node->IsGetAllowed(ident)) {
        return combined ? ERR_REPLY_PERMISSION_DENIED : ERR_REPLY_NO_READ;
    }
    if (!node->IsGetSupported()) {
        return combined ? ERR_REPLY_NO_READ : ERR_REPLY_PERMISSION_DENIED;
    }
    return ERR_REPLY_OPERATION_FAILED;
}

// ---- Reads ----

unsigned int CResourceServerTask::ReadData(unsigned char* request, unsigned int length, const USER_IDENT_T* ident) {
    ResWire::ReadDataRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    // A failed Decode returns the reply's error code itself, so it is sent on as it is. A failed
    // open returns a status that OpenFailureCode must first translate.
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    CResourceValue value;
    value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    if (node->Get(value, ident) != ERR_OK) {
        return EmitError(static_cast<unsigned char>(ReadGetFailure(node.get(), ident, false)));
    }
    CDynamicBufferSnapshot start(mReply);
    const unsigned int startTotal = mReply.GetTotal();
    mReplyOutOfRoom = false;
    // The result can be ignored: FinishReply measures what was appended, and a failure has already
    // left its error section as the reply. Transparent nodes get such an error here, because there
    // is no slot for their header.
    ReadDataInternal(node.get(), node->GetAttr(), value, CResourceValue::COPY_TYPE_COPY, kUnbounded, ident, nullptr);
    return FinishReply(start, startTotal);
}

// Answers with attributes, value and limits in one reply. The usual order is header, attributes,
// value, limits. For transparent data it is header, attributes, the value's fixed header, limits,
// and then the data. An error in the value section does not spoil the other sections.
unsigned int CResourceServerTask::ReadAttrDataLimits(unsigned char* request, unsigned int length,
                                                     const USER_IDENT_T* ident) {
    ResWire::ReadDataRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    const bool oldForm = decoded.code == ResWire::kReadAttrDataLimitsOld;
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    const unsigned int attr = node->GetAttr();
    CResourceValue value;
    value.SetCopyType(CResourceValue::COPY_TYPE_COPY);
    if (node->Get(value, ident) != ERR_OK) {
        return EmitError(static_cast<unsigned char>(ReadGetFailure(node.get(), ident, true)));
    }
    // Transparent data travel by copy only: the reference form names memory of this process.
    const bool transparent = FlattenType(node.get()) == ResWire::kTypeTransparent;
    // Only the transparent branch uses this. A client that did not ask for a copy of a value
    // node's data gets ERR_REPLY_PERMISSION_DENIED as the value section.
    const bool copyAsked = decoded.copyType == 1 || node->Type() != 0;
    CDynamicBufferSnapshot start(mReply);
    const unsigned int startTotal = mReply.GetTotal();
    mReplyOutOfRoom = false;
    // The header's section lengths are filled in once the sections stand.
    unsigned char* header = ReplySpace(static_cast<unsigned int>(ResWire::CombinedReplyHeaderSize(oldForm)));
    if (header == nullptr) {
        return FinishReply(start, startTotal);
    }
    const unsigned int attributes = ReadAttributesInternal(node.get(), value, attr);
    unsigned int valueLength = 0;
    unsigned int limits = 0;
    if (oldForm) {
        // A value section of 300 bytes exceeds the old form's 255, so a two-byte error section
        // takes its place and valueLength becomes 2. Transparent data end the same way here, as
        // the old form passes no slot.
        valueLength = ReadDataInternal(node.get(), attr, value, CResourceValue::COPY_TYPE_COPY, kSmallSectionLimit,
                                       ident, nullptr);
        limits = ReadLimitsInternal(node.get(), value, kSmallSectionLimit);
    } else if (transparent) {
        // The value section's fixed part comes before the limits, the data after them.
        CDynamicBufferSnapshot beforeSlot(mReply);
        unsigned char* slot = ReplySpace(kTransparentHeaderBytes);
        if (slot == nullptr) {
            return FinishReply(start, startTotal);
        }
        std::memset(slot, 0, kTransparentHeaderBytes);
        limits = ReadLimitsInternal(node.get(), value, kLargeSectionLimit);
        ReadDataInternal(node.get(), attr, value,
                         copyAsked ? CResourceValue::COPY_TYPE_COPY : CResourceValue::COPY_TYPE_REFERENCE,
                         kUnbounded, ident, slot);
        // The header gives only the length of the fixed part; the data behind the limits are not
        // counted in it.
        valueLength = kTransparentHeaderBytes;
        if (slot[0] == ResWire::kErrorReplyCode) {
            // No data: the value section is the error section, in the slot's place. Left in the
            // slot, the error would sit where no reader looks, and the client would take the
            // slot's unfilled bytes for the value's header.
            const unsigned char code = slot[1];
            beforeSlot.Restore();
            valueLength = ErrorResponse(code);
            limits = ReadLimitsInternal(node.get(), value, kLargeSectionLimit);
        }
    } else {
        valueLength = ReadDataInternal(node.get(), attr, value, CResourceValue::COPY_TYPE_COPY, kLargeSectionLimit,
                                       ident, nullptr);
        limits = ReadLimitsInternal(node.get(), value, kLargeSectionLimit);
    }
    // When room ran out, the three lengths may hold a status or the size of an error, and must not
    // reach the header.
    if (mReplyOutOfRoom) {
        return FinishReply(start, startTotal);
    }
    if (ResWire::PutCombinedReplyHeader(header, oldForm, attributes, valueLength, limits) != ERR_OK) {
        start.Restore();
        return ErrorResponse(ERR_REPLY_OPERATION_FAILED);
    }
    return FinishReply(start, startTotal);
}

unsigned int CResourceServerTask::ReadAttributes(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::ReadAttributesRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    // Only the hint of the value is used; a node that may not be read still has attributes.
    CResourceValue value;
    // The result is ignored on purpose: a refused Get leaves value without the node's hint, and
    // the other attributes come from the node.
    node->Get(value, ident);
    CDynamicBufferSnapshot start(mReply);
    const unsigned int startTotal = mReply.GetTotal();
    mReplyOutOfRoom = false;
    ReadAttributesInternal(node.get(), value, node->GetAttr());
    return FinishReply(start, startTotal);
}

unsigned int CResourceServerTask::ReadLimits(unsigned char* request, unsigned int length, const USER_IDENT_T* ident) {
    ResWire::CountedPathRequest decoded;
    // CountedPathRequest serves more than one request code, so the expected code is set before
    // Decode runs. VerifyResource does the same.
    decoded.code = ResWire::kReadLimits;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    CResourceValue value;
    // A failed Get does not end the request; the limits section is then built from value as it
    // stands.
    node->Get(value, ident);
    CDynamicBufferSnapshot start(mReply);
    const unsigned int startTotal = mReply.GetTotal();
    mReplyOutOfRoom = false;
    ReadLimitsInternal(node.get(), value, kUnbounded);
    return FinishReply(start, startTotal);
}

unsigned int CResourceServerTask::VerifyResource(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::CountedPathRequest decoded;
    decoded.code = ResWire::kVerifyResource;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    // Opening the node is the whole check. Nothing is read from it, so a node that can be opened
    // but not read still verifies.
    return EmitSuccess(ResWire::kVerifyResource);
}

unsigned int CResourceServerTask::IterateChild(unsigned char* request, unsigned int length,
                                               const USER_IDENT_T* ident) {
    ResWire::IterateChildRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    // The unused mode 3 is answered once the node has opened.
    if (status != ERR_OK && status != ERR_REPLY_UNKNOWN_TYPE) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    if (OpenNode(decoded.path.c_str(), node.out(), ident) != ERR_OK) {
        // Any failed open is reported as a missing path here, a refused one included, unlike in
        // the other read handlers.
        return EmitError(ERR_REPLY_PATH_NOT_FOUND);
    }
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode child;
    unsigned int found = ERR_OK;
    switch (decoded.mode) {
    case ResWire::IterateChildRequest::kModeFirst:
        found = node->OpenChild(CResource::CHILD_FIRST, child.out(), ident);
        break;
    case ResWire::IterateChildRequest::kModeLast:
        found = node->OpenChild(CResource::CHILD_LAST, child.out(), ident);
        break;
    // In this mode the path names the current sibling and the step starts from it; in the other
    // modes it names the parent.
    case ResWire::IterateChildRequest::kModeNextSibling:
        found = node->Iterate(child.out(), ident);
        break;
    default:
        found = node->OpenChild(static_cast<unsigned int>(decoded.ChildNumber()), child.out(), ident);
        break;
    }
    // A call that reports success without giving a child counts as a failure, because child is
    // dereferenced below. Only a refused permission gets a code of its own; other failures share
    // ERR_REPLY_OPERATION_FAILED.
    if (found != ERR_OK || !child) {
        return EmitError(found == ERR_PERMISSION ? ERR_REPLY_PERMISSION_DENIED : ERR_REPLY_OPERATION_FAILED);
    }
    CResourcePath name;
    child->GetName(name);
    ResWire::IterateChildReply reply;
    reply.name = name.AsChar();
    Bytes bytes;
    if (reply.Encode(bytes) != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    return Emit(bytes);
}

}  // namespace VREX
