// The requests of the resource server task that subscribe, reach files, mount other servers'
// trees and print diagnostics.

#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceServerTask.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/ResFrame.h"
#include "legacy/resourcetree/ResRequests.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "legacy/resourcetree/detail/ServerTaskSupport.h"

namespace VREX {

using ResWire::Bytes;
using detail::OpenedNode;

namespace {

// Attribute word of the node MountSubtree leaves beside a mount that could not connect. The node's
// value is the status the connection attempt ended with.
constexpr unsigned int kMountFailAttr = 0x111;
// Attribute word of a mount point created under a free name. When the name already belongs to a
// mount point, that node is reused and this word is not applied.
constexpr unsigned int kMountPointAttr = 0x111B;

// Only a refused permission keeps a reply code of its own; every other status becomes the general
// failure. AddSubscr therefore sends the full status along with the code, while the other
// subscription handlers send the code alone.
unsigned char SubscriptionFailureCode(unsigned int status) {
    return static_cast<unsigned char>(status == ERR_PERMISSION ? ERR_REPLY_PERMISSION_DENIED
                                                               : ERR_REPLY_OPERATION_FAILED);
}

// Hands an omitted text to the tree as a null pointer instead of an empty string. The pointer
// belongs to the string passed in, so that string must outlive the call it is used in; here it is
// a field of the decoded request, which lives until the handler returns.
const char* TextOrNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// The address datagrams go to: the connection's own peer.
unsigned long PeerAddress(const CResource::USER_IDENT_T* ident) {
    // Without an identity there is no peer to name, and the address becomes 0.
    return ident != nullptr ? ident->address : 0;
}

// Whether a node opened from the served tree has left it since (a refill of the system image
// takes entries out whole while a request holds them): a server node out of any tree. Nodes of a
// mounted tree stay where their own server keeps them.
bool LeftTheTree(const CResource& node) {
    // The pointer form of the cast yields null for a node of another class, so such a node counts
    // as still in place instead of raising an exception.
    const auto* server = dynamic_cast<const CServerResource*>(&node);
    return server != nullptr && server->GetServerTree() == nullptr;
}

}  // namespace

// ---- Subscriptions ----

unsigned int CResourceServerTask::AddSubscr(unsigned char* request, unsigned int length, const USER_IDENT_T* ident) {
    ResWire::AddSubscrRequest decoded;
    // Decode answers with the reply code itself when the request is malformed, so its status is
    // only narrowed to a byte and sent back. The other handlers here rely on the same convention.
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    // A queue or an event names an object of this process: no network client may subscribe one.
    if (!decoded.IsUdpForm()) {
        return EmitErrorStatus(ERR_REPLY_PERMISSION_DENIED, ERR_PERMISSION);
    }
    // Declared before the login scope below, so the scope ends first and the node is closed last,
    // on every return path.
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    // Type and address are kept in locals because the roll-back further down must name exactly the
    // subscription made here.
    const CResource::RES_SUBSCR_T type = decoded.SubscriptionType();
    const unsigned long address = PeerAddress(ident);
    // The client's login (if any) goes with the subscription, which ends with it.
    const detail::SubscriberLoginScope subscriber(mLogin);
    // The address is the connection's own and only the port comes from the request, so a client
    // cannot direct datagrams to another host. The requested interval goes only with a value
    // subscription; the info form does not use it.
    const unsigned int result =
        decoded.IsInfo()
            ? node->AddInfoSubscr(type, address, decoded.port, decoded.subscriptionId, 0, ident)
            : node->AddSubscr(type, address, decoded.port, decoded.subscriptionId, 0, CResource::NOREPLY, 0,
                              decoded.interval, ident);
    // Nothing was subscribed in this case, so there is nothing to take back before the reply.
    if (result != ERR_OK) {
        return EmitErrorStatus(SubscriptionFailureCode(result), result);
    }
    // A node that left the tree since it was opened changes no more: a subscription to it would
    // never be heard of. Looked at after subscribing, so that a node leaving at the same time is
    // either seen here or left the tree after the subscription was made, as with any earlier one.
    if (LeftTheTree(*node.get())) {
        // Still runs inside the login scope opened above, so the removal acts under the same login
        // as the subscription. Its result is not looked at, since the client gets an error either
        // way.
        node->RemoveSubscr(type, address, decoded.port, decoded.subscriptionId, ident);
        return EmitErrorStatus(SubscriptionFailureCode(ERR_RES_NOT_IN_TREE), ERR_RES_NOT_IN_TREE);
    }
    return EmitSuccess(ResWire::kAddSubscr);
}

// Finds the subscription by type, peer address, port and subscription id, the same values
// AddSubscr registered. Since the address is taken from the connection, a client can only name
// subscriptions that go to its own address.
unsigned int CResourceServerTask::RemoveSubscr(unsigned char* request, unsigned int length,
                                               const USER_IDENT_T* ident) {
    ResWire::RemoveSubscrRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    if (!decoded.IsUdpForm()) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    // Under the client's login (if any): a subscription made under another is not its to cancel.
    const detail::SubscriberLoginScope subscriber(mLogin);
    const unsigned int result =
        node->RemoveSubscr(decoded.SubscriptionType(), PeerAddress(ident), decoded.port, decoded.subscriptionId, ident);
    if (result != ERR_OK) {
        return EmitError(SubscriptionFailureCode(result));
    }
    return EmitSuccess(ResWire::kRemoveSubscr);
}

unsigned int CResourceServerTask::AddTreeSubscr(unsigned char* request, unsigned int length,
                                                const USER_IDENT_T* ident) {
    ResWire::TreeSubscrRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    // Adding and removing share one request layout, told apart by the remove flag. A decoding
    // error takes precedence; a well-formed request with the flag set is answered with the opcode
    // error here, and RemoveTreeSubscr does the reverse.
    if (status != ERR_OK || decoded.remove) {
        return EmitError(static_cast<unsigned char>(status != ERR_OK ? status : ERR_REPLY_OPCODE_NOT_FOUND));
    }
    if (decoded.transport != 0) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    // A tree subscription opens no node and calls the tree directly, so a missing tree has to be
    // caught here.
    if (mpTree == nullptr) {
        return EmitError(ERR_REPLY_PATH_NOT_FOUND);
    }
    // Has to be a named local: a temporary would end at the semicolon, and the call below would
    // run without the client's login.
    const detail::SubscriberLoginScope subscriber(mLogin);
    const unsigned int result = mpTree->AddSubscr(decoded.subscriptionId, decoded.SubscriptionType(),
                                                  PeerAddress(ident), decoded.port, decoded.userData, 0, ident);
    if (result != ERR_OK) {
        return EmitError(SubscriptionFailureCode(result));
    }
    return EmitSuccess(ResWire::kAddTreeSubscr);
}

// Mirror of AddTreeSubscr, with the same checks in the same order. The user data of the request
// play no part in the removal; id, type, peer address and port identify the subscription.
unsigned int CResourceServerTask::RemoveTreeSubscr(unsigned char* request, unsigned int length,
                                                   const USER_IDENT_T* ident) {
    ResWire::TreeSubscrRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK || !decoded.remove) {
        return EmitError(static_cast<unsigned char>(status != ERR_OK ? status : ERR_REPLY_OPCODE_NOT_FOUND));
    }
    if (decoded.transport != 0) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    if (mpTree == nullptr) {
        return EmitError(ERR_REPLY_PATH_NOT_FOUND);
    }
    const detail::SubscriberLoginScope subscriber(mLogin);
    const unsigned int result = mpTree->RemoveSubscr(decoded.subscriptionId, decoded.SubscriptionType(),
                                                     PeerAddress(ident), decoded.port, ident);
    if (result != ERR_OK) {
        return EmitError(SubscriptionFailureCode(result));
    }
    return EmitSuccess(ResWire::kRemoveTreeSubscr);
}

// ---- Files ----

unsigned int CResourceServerTask::DumpResource(unsigned char* request, unsigned int length,
                                               const USER_IDENT_T* ident) {
    ResWire::DumpResourceRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    // Checked before the file name and the node are looked at, so a client that has not logged in
    // gets the same answer whether or not the path exists.
    if (!FileRequestAllowed("DumpResource", ident)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    std::string file;
    // Files not enabled and a name leading out of the directory get the same reply code as a
    // missing login, so the client cannot tell these cases apart.
    if (!ResolveFileName(decoded.fileName, file)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    // The null third argument means no node set; DumpSet passes its set there. The identity goes
    // along so that the tree can leave out what this client may not read.
    const unsigned int dumped =
        mpTree->Dump(node.get(), file.c_str(), nullptr, static_cast<CResourceTree::PATH_TYPE_T>(decoded.pathType),
                     TextOrNull(decoded.hashId), TextOrNull(decoded.id),
                     static_cast<CResourceTree::PERSISTENCE_T>(decoded.persistence),
                     static_cast<CResourceTree::DEFAULT_T>(decoded.defaults), ident,
                     static_cast<CResourceTree::GID_FILTER_T>(decoded.gidFilter), decoded.gid);
    if (dumped != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    return EmitSuccess(ResWire::kDumpResource);
}

// Dumps a chosen set of nodes relative to a root node. The checks come in the same order as in
// DumpResource: decoding, login, file name, then the nodes.
unsigned int CResourceServerTask::DumpSet(unsigned char* request, unsigned int length, const USER_IDENT_T* ident) {
    ResWire::DumpSetRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    if (!FileRequestAllowed("DumpSet", ident)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    std::string file;
    if (!ResolveFileName(decoded.fileName, file)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    CResourceSet nodes;
    // A path that cannot be opened is skipped without failing the request. With three paths of
    // which the second does not exist, the set holds two nodes and the reply can still be a
    // success.
    for (const std::string& path : decoded.paths) {
        OpenedNode node;
        if (OpenNode(path.c_str(), node.out(), ident) == ERR_OK) {
            nodes.Add(node.get());
        }
    }
    // Unlike the listed paths, the root is required: if it cannot be opened, the request fails and
    // no dump is started.
    OpenedNode root;
    const unsigned int opened = OpenNode(decoded.rootPath.c_str(), root.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    // The group filter of this request is not applied.
    const unsigned int dumped =
        mpTree->Dump(root.get(), file.c_str(), &nodes, static_cast<CResourceTree::PATH_TYPE_T>(decoded.pathType),
                     TextOrNull(decoded.hashId), TextOrNull(decoded.id),
                     static_cast<CResourceTree::PERSISTENCE_T>(decoded.persistence),
                     static_cast<CResourceTree::DEFAULT_T>(decoded.defaults), ident, CResourceTree::GID_FILTER_NONE,
                     0);
    if (dumped != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    return EmitSuccess(ResWire::kDumpSet);
}

// Loads a file into the subtree below the named node. The request must pass the login check, name
// a hash type and resolve to a file in the application's directory before the node is opened or
// the tree is touched.
unsigned int CResourceServerTask::ReloadResource(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::ReloadResourceRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    if (!FileRequestAllowed("ReloadResource", ident)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    // Filled by ResolveFileName in the condition below. That condition is evaluated left to right,
    // so a request without a hash type is refused before its file name is resolved.
    std::string file;
    // A file from the network is loaded only when its hash line checks.
    if (decoded.hashType == CResourceTree::HASH_TYPE_NONE || !ResolveFileName(decoded.fileName, file)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, false));
    }
    // The peer's rights decide what the reload may create and set (CResourceTree::RELOAD_FOR_PEER).
    const unsigned int reloaded =
        mpTree->Reload(node.get(), file.c_str(), CResourceTree::RELOAD_FOR_PEER,
                       static_cast<CResourceTree::HASH_TYPE_T>(decoded.hashType), TextOrNull(decoded.hashId),
                       static_cast<CResourceTree::INFO_TYPE_T>(decoded.infoType), ident);
    if (reloaded != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    return EmitSuccess(ResWire::kReloadResource);
}

// ---- Mounts ----

unsigned int CResourceServerTask::MountSubtree(unsigned char* request, unsigned int length,
                                               const USER_IDENT_T* ident) {
    ResWire::MountSubtreeRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    // Stands before any node is opened or connection made, so with mounts disabled a request
    // cannot make this server contact another host.
    if (!mSettings.allowMounts) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    OpenedNode parent;
    const unsigned int opened = OpenNode(decoded.parentPath.c_str(), parent.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    // The cast gives null for a node that is not a server node, such as one inside a mounted tree.
    // Both tests are needed: the parent must be an entry and must belong to this server's own
    // nodes, because AddChild is called on it below.
    auto* parentNode = dynamic_cast<CServerResource*>(parent.get());
    if (parent->Type() != CResource::RES_TYPE_ENTRY || parentNode == nullptr) {
        return EmitError(ERR_REPLY_TYPE_MISMATCH);
    }
    // May be null; the mount is then carried out all the same, only without events.
    auto* serverTree = dynamic_cast<CServerResourceTree*>(parentNode->GetTree());
    const CResourcePath name(decoded.name.c_str());
    // The other server is connected only when the name is free or names a mount point.
    auto client = std::make_unique<CClientResourceTree>();
    OpenedNode existing;
    // Success means the name is taken, and this branch always returns. Any failure to open the
    // child falls through to the free-name path, where AddChild has the last word.
    if (parent->OpenChild(name, existing.out(), ident) == ERR_OK && existing) {
        auto* mountNode = dynamic_cast<CServerResource*>(existing.get());
        // The order matters: the short-circuit keeps Init from connecting unless the existing node
        // is a mount point of this server. A connection that fails here gets the same reply as a
        // name conflict, and no failure node is created.
        if (existing->Type() != CResource::RES_TYPE_MOUNT || mountNode == nullptr ||
            client->Init(decoded.host.c_str(), decoded.port, true) != ERR_OK) {
            return EmitError(ERR_REPLY_NAME_NOT_UNIQUE);
        }
        client->SetName(name);
        // If the mount point refuses the new client, the unique_ptr still owns it and destroys it
        // on return.
        if (mountNode->SetMntPt(client.get(), ident) != ERR_OK) {
            return EmitError(ERR_REPLY_NAME_NOT_UNIQUE);
        }
        client.release();  // the mount point owns it now
        if (serverTree != nullptr) {
            // Replacing the client of an existing mount point raises two events, changed and then
            // added, so subscribers to either one hear of it.
            serverTree->CallSubscr(CServerResourceTree::EVENT_MOUNT_CHANGED, CResource::RES_CAUSE_SET, mountNode,
                                   nullptr);
            serverTree->CallSubscr(CServerResourceTree::EVENT_MOUNT_ADDED, CResource::RES_CAUSE_CREATED, mountNode,
                                   nullptr);
        }
        return EmitSuccess(ResWire::kMountSubtree);
    }
    const unsigned int connected = client->Init(decoded.host.c_str(), decoded.port, true);
    if (connected != ERR_OK) {
        CResourcePath failName(name);
        failName += "Fail";
        // Leaves a trace of the failed connection in the tree, with the status as an integer
        // value. The reply itself carries only the general failure code.
        auto* fail = new CServerResource(failName, CResourceValue(static_cast<int>(connected)), kMountFailAttr);
        // On success the parent has taken over the node. When it refuses, the node still belongs
        // to this method and must be deleted here; the reply is the same in both cases.
        if (parentNode->AddChild(fail, ident) != ERR_OK) {
            delete fail;
        }
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    // Must come before the next statement, after which the unique_ptr is empty and can no longer
    // be used to reach the client.
    client->SetName(name);
    auto* mountNode = new CServerResource(name, kMountPointAttr, client.release());
    const unsigned int added = parentNode->AddChild(mountNode, ident);
    if (added != ERR_OK) {
        // The client was handed to the node at construction, so only the node is deleted here.
        delete mountNode;
        return EmitError(added == ERR_PERMISSION ? ERR_REPLY_PERMISSION_DENIED : ERR_REPLY_OPERATION_FAILED);
    }
    if (serverTree != nullptr) {
        // A new mount point raises only the added event; the changed event belongs to the branch
        // that reuses an existing one.
        serverTree->CallSubscr(CServerResourceTree::EVENT_MOUNT_ADDED, CResource::RES_CAUSE_CREATED, mountNode,
                               nullptr);
    }
    return EmitSuccess(ResWire::kMountSubtree);
}

unsigned int CResourceServerTask::UnmountSubtree(unsigned char* request, unsigned int length,
                                                 const USER_IDENT_T* ident) {
    ResWire::CountedPathRequest decoded;
    // This request class does not fix its own code, so the code is filled in before Decode runs.
    decoded.code = ResWire::kUnmountSubtree;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    if (!mSettings.allowMounts) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    OpenedNode node;
    const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
    if (opened != ERR_OK) {
        return EmitError(detail::OpenFailureCode(opened, true));
    }
    // Kept as a plain pointer because it is used on its own after the guard lets go of the node at
    // the end.
    auto* mountNode = dynamic_cast<CServerResource*>(node.get());
    if (node->Type() != CResource::RES_TYPE_MOUNT || mountNode == nullptr) {
        return EmitError(ERR_REPLY_TYPE_MISMATCH);
    }
    // Tearing down grants the right to delete below the mount point: the caller must have it
    // for the mount point itself first.
    if (!mountNode->IsDeleteAllowed(ident)) {
        return EmitError(ERR_REPLY_PERMISSION_DENIED);
    }
    // Looked up before the deletion, because a node that has left its tree may no longer lead back
    // to it and the event below could not be sent.
    auto* serverTree = dynamic_cast<CServerResourceTree*>(mountNode->GetTree());
    // The tear-down and the deletion as one: a refused deletion leaves the mount point as it was.
    if (mountNode->DeleteAll(CResource::RES_WAIT_NONE, 0, ident) != ERR_OK) {
        return EmitError(ERR_REPLY_OPERATION_FAILED);
    }
    if (serverTree != nullptr) {
        // The event carries no node, since the mount point has just been deleted from the tree;
        // the cause tells subscribers what happened.
        serverTree->CallSubscr(CServerResourceTree::EVENT_MOUNT_CHANGED, CResource::RES_CAUSE_DELETED, nullptr,
                               nullptr);
    }
    // The guard must give up the node first, or its destructor would close an object that is
    // already deleted. The node is then closed by hand and freed, in that order.
    node.release();
    mountNode->Close();
    delete mountNode;
    return EmitSuccess(ResWire::kUnmountSubtree);
}

// ---- Diagnostics ----

unsigned int CResourceServerTask::DebugCommand(unsigned char* request, unsigned int length,
                                               const USER_IDENT_T* ident) {
    ResWire::DebugCommandRequest decoded;
    const unsigned int status = decoded.Decode(request, length);
    if (status != ERR_OK) {
        return EmitError(static_cast<unsigned char>(status));
    }
    // Two commands do something: 0x10 prints the subscriptions of one node, 0x11 the aggregates of
    // the whole tree. Any other value, for example 0x12, does nothing and is still answered with
    // success, as is 0x11 without a tree.
    if (decoded.command == 0x10) {
        OpenedNode node;
        const unsigned int opened = OpenNode(decoded.path.c_str(), node.out(), ident);
        if (opened != ERR_OK) {
            // Maps the status itself instead of using OpenFailureCode: apart from a refused
            // permission, every failure is reported as a path not found.
            return EmitError(opened == ERR_PERMISSION ? ERR_REPLY_PERMISSION_DENIED : ERR_REPLY_PATH_NOT_FOUND);
        }
        // The output stays on the server; the client receives only the plain success reply.
        node->DumpSubscr();
    } else if (decoded.command == 0x11 && mpTree != nullptr) {
        // The path in the request is ignored for this command.
        mpTree->DumpAggregates();
    }
    return EmitSuccess(ResWire::kDebugCommand);
}

}  // namespace VREX
