// The requests of the resource server task that change the tree: writes, instances,
// attributes and names.

#include <cstring>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceServerTask.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/NodeLock.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/ResValueCodec.h"
#include "legacy/resourcetree/detail/ServerTaskSupport.h"

namespace VREX {

using ResWire::Bytes;
using ResWire::ByteWriter;
using detail::OpenedNode;

namespace {

// Spelled out by hand and printed at the start of both log messages of DeleteInstance. It does not
// follow a change of the method's name or parameters by itself.
constexpr const char kFnDeleteInstance[] =
    "ULONG VREX::CResourceServerTask::DeleteInstance(UCHAR *, ULONG, const CResource::USER_IDENT_T *)";

// The attribute bits a SetAttributes request can express, in its short and its full form.
constexpr unsigned int kShortFormBits = 0x0000700Fu;  // bits 0 to 3, 12 to 14
// Comes to 0x000D700F. SetAttributes uses these two masks only for an assignment, to tell a bit
// the client left at zero from a bit its form cannot carry.
constexpr unsigned int kFullFormBits = kShortFormBits | 0x000D0000u;  // and bits 16, 18, 19

CResource::RES_WAIT_T WaitMode(bool wait) {
    return wait ? CResource::RES_WAIT_EACH : CResource::RES_WAIT_NONE;
}

// The code of a refused change: not allowed for this identity, or not supported at all.
unsigned char RefusalCode(bool supported, unsigned int unsupportedCode) {
    // Callers come here after the combined "allowed" check has failed and pass the matching
    // "supported" answer. A writable node that this identity may not write gives
    // ERR_REPLY_PERMISSION_DENIED, while a node that takes no writes at all gives
    // ERR_REPLY_NO_WRITE.
    return static_cast<unsigned char>(supported ? ERR_REPLY_PERMISSION_DENIED : unsupportedCode);
}

// The originator of a change from the wire: the port and thread the client names, but always
// the address the connection comes from.
void SetOriginator(CResourceValue& value, const ResWire::WireOriginator& wire,
                   const CResource::USER_IDENT_T* ident) {
    CResourceValue::ORIGINATOR_T originator{};
    // With a null identity there is no connection address to take, so the address from the request
    // is used.
    originator.address = ident != nullptr ? ident->address : wire.address;
    originator.port = wire.port;
    originator.threadId = wire.threadId;
    value.SetOriginator(originator);
}

}  // namespace

// The request is decoded in two halves, DecodeTarget for path and type and DecodeValue for the
// rest, so the buffer must stay unchanged between them. The first check that fails decides the
// reply and ends the method before Set, so a client that names a wrong path and also sends a bad
// value hears about the path.
unsigned int CResourceServerTask::WriteData(unsigned char* request, unsigned int length, const USER_IDENT_T* ident) {
    // The node is checked before the value: its length, form and type come last.
    ResWire::WriteDataRequest decoded;
    const unsigned int target = decoded.DecodeTarget(request, length);
    if (target != ERR_OK) {
        return EmitError(static_cast<unsigned char>(target));
    }
    // Holds the open that OpenNode gives out, which is why the early returns below contain no
    // Close. DeleteInstance is the one handler that takes the node out again with release().
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    if (FlattenType(node.get()) != decoded.type) {
        return EmitError(ERR_REPLY_TYPE_MISMATCH);
    }
    // One question covers both support and permission. The second question, IsSetSupported, is
    // asked only after a refusal and merely picks the error code.
    if (!node->IsSetAllowed(ident)) {
        return EmitError(RefusalCode(node->IsSetSupported(), ERR_REPLY_NO_WRITE));
    }
    const unsigned int status = decoded.DecodeValue(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    // In this request the code itself says whether to wait. Any code other than kWriteDataWait
    // writes with RES_WAIT_NONE, and the timeout goes through BoundedWait either way.
    const bool wait = decoded.code == ResWire::kWriteDataWait;
    if (node->Set(decoded.value, WaitMode(wait), BoundedWait(decoded.timeout), ident) != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    // The reply repeats the request's own code, so the waiting and the non-waiting form are each
    // answered under their own code.
    return EmitSuccess(decoded.code);
}

// Differs from WriteData in three ways: the wait is a field of the request instead of a second
// code, the value carries an originator, and a failed Set sends the node's own status along with
// the general error code.
unsigned int CResourceServerTask::WriteDataEx(unsigned char* request, unsigned int length,
                                              const USER_IDENT_T* ident) {
    // The node is checked before the value, as in WriteData.
    ResWire::WriteDataExRequest decoded;
    const unsigned int target = decoded.DecodeTarget(request, length);
    if (target != ERR_OK) {
        return EmitError(static_cast<unsigned char>(target));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    if (FlattenType(node.get()) != decoded.type) {
        return EmitError(ERR_REPLY_TYPE_MISMATCH);
    }
    if (!node->IsSetAllowed(ident)) {
        return EmitError(RefusalCode(node->IsSetSupported(), ERR_REPLY_NO_WRITE));
    }
    const unsigned int status = decoded.DecodeValue(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    // Has to stand between DecodeValue, which fills the value, and Set, which hands it to the
    // node.
    SetOriginator(decoded.value, decoded.originator, ident);
    const unsigned int written =
        node->Set(decoded.value, WaitMode(decoded.wait != 0), BoundedWait(decoded.timeout), ident);
    if (written != ERR_OK) {
        return EmitErrorStatus(ERR_REPLY_OPERATION_FAILED, written);
    }
    return EmitSuccess(ResWire::kWriteDataEx);
}

// Errors in the request itself, in opening the parent or in the parent's type are answered once
// for the whole batch, and nothing is written. After that point the reply is always a
// WriteDataMultiReply with one result for each record, in request order, even if no record could
// be written.
unsigned int CResourceServerTask::WriteDataMulti(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::WriteDataMultiRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode parent;
    const unsigned int opened = OpenNode(decoded.parentPath.c_str(), parent.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    if (FlattenType(parent.get()) != decoded.parentType) {
        return EmitError(ERR_REPLY_TYPE_MISMATCH);
    }
    ResWire::WriteDataMultiReply reply;
    bool stopped = false;  // a write failed or a value was refused: later records are not written
    {
        // Held over all records and let go at the end of this block, before the reply is encoded
        // and sent. Moving the lock into the loop would let other lock holders in between two
        // writes of one batch.
        const NodeLock batch(parent.get());
        for (ResWire::WriteRecord& record : decoded.records) {
            ResWire::WriteDataMultiReply::Result result;
            OpenedNode child;
            // A missing child, a wrong type or a refused permission costs only its own record, and
            // the loop goes on. Take four records where the first names no child and the second
            // fails in Set: the first gets ERR_REPLY_PATH_NOT_FOUND, the second
            // ERR_REPLY_OPERATION_FAILED with the status of Set, and the third and fourth
            // ERR_REPLY_OPERATION_FAILED with ERR_NOT_COMPLETED, without their children being
            // opened.
            if (stopped) {
                result.code = static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED);
                result.status = ERR_NOT_COMPLETED;
            } else if (parent->OpenChild(CResourcePath(record.name.c_str()), child.out(), ident) != ERR_OK || !child) {
                result.code = static_cast<unsigned char>(ERR_REPLY_PATH_NOT_FOUND);
            } else if (child->ValueType() != record.type) {
                result.code = static_cast<unsigned char>(ERR_REPLY_TYPE_MISMATCH);
            } else if (!child->IsSetAllowed(ident)) {
                result.code = RefusalCode(child->IsSetSupported(), ERR_REPLY_NO_WRITE);
            } else if (record.valueStatus != ERR_OK) {
                // A value that could not be decoded does not fail the whole request in Decode; its
                // error waits in the record until the child has passed its checks. This keeps the
                // order of WriteData, where node errors come before value errors.
                result.code = static_cast<unsigned char>(record.valueStatus);
                stopped = true;
            } else {
                SetOriginator(record.value, record.originator, ident);
                const unsigned int written =
                    child->Set(record.value, WaitMode(record.wait != 0), BoundedWait(record.timeout), ident);
                if (written != ERR_OK) {
                    result.code = static_cast<unsigned char>(ERR_REPLY_OPERATION_FAILED);
                    result.status = written;
                    stopped = true;
                }
            }
            // Code 0 stands for a written record. Any other code clears the flag, including those
            // that let the batch continue.
            if (result.code != 0) {
                reply.allWritten = false;
            }
            reply.results.push_back(result);
        }
    }
    return Emit(reply.Encode());
}

// Creates a child under the parent, with or without a given name, and answers with the absolute
// path. The path is asked from the child's tree after creation, since a request without a name
// gives nothing to build it from.
unsigned int CResourceServerTask::CreateInstance(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    // The first byte is left out of the search for the terminating zero. The test for length > 0
    // keeps length - 1 from wrapping round; an empty request goes on to Decode. With length 1
    // there is nothing to search, memchr returns null and the method ends here.
    if (length > 0 && std::memchr(request + 1, 0, length - 1) == nullptr) {
        return ERR_BAD_DATA;  // ends inside its path: no reply
    }
    ResWire::CreateInstanceRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode parent;
    const unsigned int opened = OpenNode(decoded.parentPath.c_str(), parent.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    if (!parent->IsCreateAllowed(ident)) {
        return EmitError(RefusalCode(parent->IsCreateSupported(), ERR_REPLY_NO_CREATE));
    }
    const bool named = decoded.code == ResWire::kCreateNamedInstance ||
                       decoded.code == ResWire::kCreateNamedInstanceWait;
    const unsigned int wait = BoundedWait(decoded.timeout);
    OpenedNode child;
    // Both forms wait with RES_WAIT_EACH, whichever code the client sent, because the code below
    // works on the opened child.
    const unsigned int created =
        named ? parent->Create(CResourcePath(decoded.name.c_str()), child.out(), CResource::RES_WAIT_EACH, wait, ident)
              : parent->Create(child.out(), CResource::RES_WAIT_EACH, wait, ident);
    if (created != ERR_OK || !child) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    CResourcePath path;
    CResourceTree* childTree = child->GetTree();
    // The child already exists at this point, so an error reply from here does not mean that the
    // tree is unchanged.
    if (childTree == nullptr || childTree->GetAbsolutePath(child.get(), path, ident) != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    CheckPrefixMountPath(CResourcePath(decoded.parentPath.c_str()), path);
    ResWire::CreateInstanceReply reply;
    reply.path = path.AsChar();
    return Emit(reply.Encode());
}

// DeleteAll takes the node out of the tree, but the object itself outlives that call. On success
// this handler ends its life; on failure the node was never released, so it stays with its holder
// and the status is translated into a reply code.
unsigned int CResourceServerTask::DeleteInstance(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::DeleteInstanceRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    if (!node->IsDeleteAllowed(ident)) {
        return EmitError(RefusalCode(node->IsDeleteSupported(), ERR_REPLY_NO_DELETE));
    }
    const bool wait = decoded.code == ResWire::kDeleteInstanceWait;
    const unsigned int deleted = node->DeleteAll(WaitMode(wait), BoundedWait(decoded.timeout), ident);
    if (deleted == ERR_OK) {
        // The node has left the tree and stays with this handler, its only holder. A proxy of
        // a mounted tree belongs to that tree and is only closed: its last close frees it, so
        // what it is must be known before.
        CResource* gone = node.release();
        // The cast reads the object and so must come before Close. For a node that is no
        // CServerResource it yields null, and deleting null does nothing, so the same lines serve
        // both kinds of node.
        auto* serverNode = dynamic_cast<CServerResource*>(gone);
        gone->Close();
        delete serverNode;
        return EmitSuccess(decoded.code);
    }
    SysLogExt::PrintF(4, "%s[%p](): Failed to delete node %s, err=0x%x", kFnDeleteInstance,
                      static_cast<void*>(this), decoded.path.c_str(), deleted);
    // A delete that turns out to be unsupported only now gets the same code as the early check,
    // and a node that is not in the tree is reported like a path that was not found.
    switch (deleted) {
    case ERR_UNSUPPORTED: return EmitError(ERR_REPLY_NO_DELETE);
    case ERR_RES_NOT_IN_TREE: return EmitError(ERR_REPLY_PATH_NOT_FOUND);
    case ERR_RES_NOT_CLOSED:
    case ERR_RES_OPERATION_FAILED: return EmitError(ERR_REPLY_OPERATION_FAILED);
    // A status not listed above is logged a second time, at level 1 instead of 4 and with the
    // node's pointer. The client cannot tell it from an ordinary failed operation.
    default:
        SysLogExt::PrintF(1, "%s[%p](): Failed to delete node, dangling pointer? 0x%p, err=0x%x",
                          kFnDeleteInstance, static_cast<void*>(this), static_cast<void*>(node.get()), deleted);
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
}

// There is no permission check up front as in the write handlers: SetAttr receives the identity
// and its ERR_PERMISSION becomes the refusal.
unsigned int CResourceServerTask::SetAttributes(unsigned char* request, unsigned int length,
                                                const USER_IDENT_T* ident) {
    ResWire::SetAttributesRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    const auto recursive = decoded.recursive != 0 ? CResource::RES_RECURSIVE : CResource::RES_NOT_RECURSIVE;
    const unsigned int bits = decoded.Bits();
    unsigned int result = ERR_OK;
    if (decoded.op == CResource::RES_OP_ASSIGN) {
        // Assigning changes the bits the request can express and keeps every other bit: the
        // request cannot carry the rights and lock bits, and clearing the whole word would take
        // every right off the node.
        const unsigned int expressed = decoded.shortForm ? kShortFormBits : kFullFormBits;
        // Setting comes first, and clearing follows only if it succeeded. For a short request with
        // bits 0x0003, this call sets 0x0003 and the next clears 0x700F & ~0x0003 = 0x700C; a bit
        // such as 16 is in neither mask and keeps its state. If the second call fails, the bits
        // set here remain.
        result = node->SetAttr(bits, recursive, CResource::RES_OP_SET, ident);
        if (result == ERR_OK) {
            result = node->SetAttr(expressed & ~bits, recursive, CResource::RES_OP_CLEAR, ident);
        }
    } else {
        // Other operators work on just the bits named in the request, so they need no mask.
        result = node->SetAttr(bits, recursive, static_cast<CResource::RES_OPERATOR_T>(decoded.op), ident);
    }
    if (result != ERR_OK) {
        return EmitError(result == ERR_PERMISSION ? ERR_REPLY_PERMISSION_DENIED : ERR_REPLY_OPERATION_FAILED);
    }
    return EmitSuccess(ResWire::kSetAttributes);
}

// Checks the type as the writes do, but makes no separate permission check before SetName.
// Whatever status SetName fails with, the client receives ERR_REPLY_OPERATION_FAILED.
unsigned int CResourceServerTask::RenameResource(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::RenameResourceRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    if (FlattenType(node.get()) != decoded.type) {
        return EmitError(ERR_REPLY_TYPE_MISMATCH);
    }
    const bool wait = decoded.code == ResWire::kRenameResourceWait;
    if (node->SetName(CResourcePath(decoded.newName.c_str()), WaitMode(wait), BoundedWait(decoded.timeout), ident) !=
        ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    return EmitSuccess(decoded.code);
}

}  // namespace VREX
