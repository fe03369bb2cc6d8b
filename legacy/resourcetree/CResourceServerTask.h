#pragma once
// Executes the requests of the resource-tree protocol against a local tree.
//
// The task receives one request at a time, already stripped of its header and extension items,
// together with the identity it runs for, and appends the reply to its reply buffer. It knows
// nothing of sockets: the TCP server task derives from it, reads the requests, decides the
// identity from the connection and sends the replies.
//
// Results of ProcessData and the handlers: the length of the reply appended (below
// 0x01000000), or a status code (top byte not 0) when no reply was built: ERR_OUT_OF_MEMORY,
// when not even the two bytes of an error reply fit the reply buffer, and ERR_BAD_DATA for a
// create request that ends inside its path.
//
// Every request comes from a network client, so the handlers refuse what only a client in
// this process could use safely or what the application has not enabled (ResServerSettings):
// transparent data by reference, subscriptions that name a queue or event of this process or
// that name their receiver rather than take the requester's own address (tree subscriptions
// with a transport byte other than 0),
// dump and reload outside the application's directory or without a hash check, and mounts.
// Dump and reload also need a client that logged in (SetAuthenticated): the reload then runs
// with the tree's rules for a network peer (CResourceTree::RELOAD_FOR_PEER) and the dump writes
// only the nodes that client may read. Waiting requests wait at most
// ResServerSettings::maxWaitMs. Nodes opened by a handler are closed before it returns.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "legacy/platform/CDynamicBuffer.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/ResServerSettings.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "legacy/supervisor/CTaskContainer.h"

namespace VREX {

class CResourcePath;
class CResourceTree;
namespace detail {
class PeerLogin;
}

class CResourceServerTask : public CTaskContainer {
public:
    using USER_IDENT_T = CResource::USER_IDENT_T;

    // The reply buffer: at most 16 chunks of 2048 bytes, reuse threshold 128.
    static constexpr unsigned char kReplyChunks = 16;
    static constexpr unsigned kReplyChunkSize = 2048;
    static constexpr unsigned kReplyReuseThreshold = 128;

    CResourceServerTask();
    ~CResourceServerTask() override;

    // The tree the requests run against (not owned); the derived task's Init sets it.
    void SetTree(CResourceTree* tree) { mpTree = tree; }
    CResourceTree* GetTree() const { return mpTree; }
    void SetSettings(const ResServerSettings& settings) { mSettings = settings; }
    const ResServerSettings& GetSettings() const { return mSettings; }
    // Whether the identity of the requests that follow comes from a login of the client (the
    // TCP task sets it for every request); false, the default, for a client that has not
    // authenticated. Requests that read or write the application's files need it.
    void SetAuthenticated(bool authenticated) { mAuthenticated = authenticated; }
    // The login the requests that follow are served under (null: none; the TCP task sets it
    // for every request): the datagram subscriptions they make end with it.
    void SetLogin(std::shared_ptr<const detail::PeerLogin> login) { mLogin = std::move(login); }

    // Prepares the reply buffer; ERR_OUT_OF_MEMORY when it cannot be had.
    unsigned int InitReplyBuffer();
    CDynamicBuffer& ReplyBuffer() { return mReply; }
    // The bytes of the reply buffer, in order.
    ResWire::Bytes ReplyContent() const;

    // Dispatches by the code byte request[0]. Never throws: memory that runs out while a handler
    // builds its reply is answered 0xFF, 0xAE (or ERR_OUT_OF_MEMORY when not even those two bytes fit).
    unsigned int ProcessData(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);

    // Handlers: the request (code first), its length and the identity.
    unsigned int ReadData(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int ReadAttrDataLimits(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int WriteData(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int WriteDataEx(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int WriteDataMulti(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int CreateInstance(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int DeleteInstance(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int ReadAttributes(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int SetAttributes(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int ReadLimits(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int VerifyResource(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int IterateChild(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int DumpResource(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int DumpSet(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int ReloadResource(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int RenameResource(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int AddSubscr(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int RemoveSubscr(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int AddTreeSubscr(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int RemoveTreeSubscr(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int MountSubtree(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int UnmountSubtree(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    unsigned int DebugCommand(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);

    // Appends 0xFF and the code; 2, or ERR_OUT_OF_MEMORY.
    unsigned int ErrorResponse(unsigned char code);
    // The node's Type() when not 0, else its ValueType().
    unsigned char FlattenType(CResource* node);
    // A node created through a mount point gets a path that starts where the request's path
    // started: the first level of the request path is put in front of path when path does not
    // start with it.
    void CheckPrefixMountPath(const CResourcePath& requestPath, CResourcePath& path);

    // The sections of a node as the read replies carry them, appended to the reply buffer. Each
    // answers the number of bytes it appended: a section that cannot be given is replaced by an
    // error section (0xFF, code; 0xAE when the reply buffer has no room), or the section's status
    // when not even that fits.
    //
    // The value section, bounded by maxSize. Transparent data need an 18-byte headerSlot that the
    // caller has reserved: the data are appended, the slot receives the section's fixed part and
    // the result is the number of data bytes; when the value cannot be given, the slot's first
    // two bytes hold the error section as well. Transparent data travel by copy only
    // (copyType COPY_TYPE_COPY; any other copy type is refused, 0xAA), whatever attr says.
    unsigned int ReadDataInternal(CResource* node, unsigned int attr, CResourceValue& value,
                                  CResourceValue::COPY_TYPE_T copyType, unsigned int maxSize,
                                  const USER_IDENT_T* ident, unsigned char* headerSlot);
    // The 41-byte attribute section, with the attribute word attr and the value's hint.
    unsigned int ReadAttributesInternal(CResource* node, CResourceValue& value, unsigned int attr);
    // The limits section of the value, bounded by maxSize.
    unsigned int ReadLimitsInternal(CResource* node, CResourceValue& value, unsigned int maxSize);

protected:
    // Appends a finished reply to the reply buffer; its length, or (when it does not fit)
    // the result of ErrorResponse(0xAE).
    unsigned int Emit(const ResWire::Bytes& reply);
    unsigned int EmitError(unsigned char code);
    unsigned int EmitErrorStatus(unsigned char code, std::uint32_t status);
    // The two bytes of a plain success reply to the request code.
    unsigned int EmitSuccess(unsigned char requestCode);
    // A time-out from the wire as this server waits it: 0 and anything above the bound give
    // the bound.
    unsigned int BoundedWait(std::uint32_t timeoutMs) const;
    // The path of a file named by a request, below the application's directory; false when
    // files are not enabled or the name would leave the directory.
    bool ResolveFileName(const std::string& name, std::string& path) const;
    // Whether a request that reaches the application's files may run: only for a client that
    // logged in. A refusal is logged, naming the request.
    bool FileRequestAllowed(const char* request, const USER_IDENT_T* ident) const;

private:
    unsigned int Dispatch(unsigned char* request, unsigned int length, const USER_IDENT_T* ident);
    // Room for n more bytes of the reply, or null (the reply marked as out of room).
    unsigned char* ReplySpace(unsigned int n);
    bool AppendToReply(const ResWire::Bytes& bytes);
    // The end of a read handler that built its reply in the reply buffer since start (the total
    // was startTotal then): the reply's length, or, when it ran out of room or grew too long
    // for a length, the reply rolled back and answered 0xFF, 0xAE.
    unsigned int FinishReply(CDynamicBufferSnapshot& start, unsigned int startTotal);
    unsigned int OpenNode(const CResourcePath& path, CResource** node, const USER_IDENT_T* ident);
    // The error code of a read whose Get failed. A plain read answers a refused identity 0xA1 and
    // an unreadable node 0xAA; the combined read answers them the other way round.
    unsigned int ReadGetFailure(const CResource* node, const USER_IDENT_T* ident, bool combined) const;

    CResourceTree* mpTree = nullptr;
    CDynamicBuffer mReply;
    ResServerSettings mSettings;
    bool mAuthenticated = false;
    std::shared_ptr<const detail::PeerLogin> mLogin;
    // Set when a piece of the reply being built did not fit the reply buffer.
    bool mReplyOutOfRoom = false;
};

}  // namespace VREX
