#include "legacy/supervisor/SupvResources.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CObfuscatedStringResource.h"
#include "legacy/resourcetree/CResourceTCPServerTask.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/supervisor/CAppContainer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/detail/Accounts.h"
#include "legacy/supervisor/detail/TreeNodes.h"

namespace VREX {

namespace {

using supervisor_detail::AddNode;
using supervisor_detail::OpenNode;

// Lists: default attributes and the right to create instances; their children: default
// attributes and persistent.
constexpr unsigned kListAttr = 0x80000004u;
constexpr unsigned kAccountListAttr = 0x80001004u;
constexpr unsigned kItemChildAttr = 0x80001000u;
constexpr unsigned kItemStatusChildAttr = 0x80000000u;
constexpr unsigned kExecAttr = 0x3u;
constexpr unsigned kAddExternalUserAttr = 0x40C333u;
// The device's file without which "exec" runs nothing; a fixed path, so that no setting of
// the process's folders can name another.
constexpr const char kExecMarker[] = "/VREX/system/rsc_legacy.dat";

unsigned AddText(CServerResource* parent, const char* name, unsigned attr) {
    return AddNode(parent, new CServerResource(name, CResourceValue::VALUE_TYPE_ASCII, attr));
}

unsigned AddInt(CServerResource* parent, const char* name, unsigned attr) {
    return AddNode(parent, new CServerResource(name, CResourceValue(0), attr));
}

// The children of a startup item.
unsigned AddItemChildren(CServerResource* instance, unsigned attr) {
    unsigned status = ERR_OK;
    for (const char* text : {"type", "name", "action", "param1"})
        status |= AddText(instance, text, attr);
    for (const char* number : {"param2", "param3", "param4", "param5"})
        status |= AddInt(instance, number, attr);
    return status;
}

bool Readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

// --- Item lists -----------------------------------------------------------------------------------

CResSupvList::CResSupvList(const CResourcePath& name) : CResSupvList(name, kListAttr) {}

CResSupvList::CResSupvList(const CResourcePath& name, unsigned int attr)
    : CServerResource(name, RES_TYPE_ENTRY, attr) {}

unsigned int CResSupvList::CreateImpl(CServerResource* instance) {
    AddItemChildren(instance, kItemChildAttr);
    return ERR_OK;
}

CResSupvListInsertItem::CResSupvListInsertItem(const CResourcePath& name) : CResSupvList(name) {}

unsigned int CResSupvListInsertItem::CreateImpl(CServerResource* instance) {
    CResSupvList::CreateImpl(instance);
    OpenNode before;
    if (supervisor_detail::AddAndOpen(instance, new CServerResource("before", RES_TYPE_ENTRY, kItemChildAttr),
                                      before) != ERR_OK)
        return ERR_OK;
    for (const char* text : {"name", "action", "param1"})
        AddText(static_cast<CServerResource*>(before.get()), text, kItemChildAttr);
    return ERR_OK;
}

CResSupvRemove::CResSupvRemove(const CResourcePath& name) : CServerResource(name, RES_TYPE_ENTRY, kListAttr) {}

unsigned int CResSupvRemove::CreateImpl(CServerResource* instance) {
    AddText(instance, "name", kItemChildAttr);
    return ERR_OK;
}

CResSupvPublicResource::CResSupvPublicResource(const CResourcePath& name)
    : CServerResource(name, RES_TYPE_ENTRY, kListAttr) {}

unsigned int CResSupvPublicResource::CreateImpl(CServerResource* instance) {
    AddText(instance, "source", kItemChildAttr);
    AddText(instance, "target", kItemChildAttr);
    static const char* kTypes[] = {"entry", "int32", "double", "ascii", "unicode", "transparent", "bool", nullptr};
    AddNode(instance, new CServerResource("type", CResourceValue(kTypes[0], kTypes, CResourceValue::VALUE_HINT_NONE,
                                                                 true),
                                          kItemChildAttr));
    return ERR_OK;
}

CResSupvItemStatus::CResSupvItemStatus(const CResourcePath& name)
    : CServerResource(name, RES_TYPE_ENTRY, kListAttr) {}

unsigned int CResSupvItemStatus::CreateImpl(CServerResource* instance) {
    AddText(instance, "name", kItemStatusChildAttr);
    AddText(instance, "info", kItemStatusChildAttr);
    AddInt(instance, "itemNo", kItemStatusChildAttr);
    AddInt(instance, "status", kItemStatusChildAttr);
    return ERR_OK;
}

// --- Accounts -------------------------------------------------------------------------------------

CResAddUser::CResAddUser(const CResourcePath& name) : CServerResource(name, RES_TYPE_ENTRY, kAccountListAttr) {}

unsigned int CResAddUser::CreateImpl(CServerResource* instance) {
    for (const char* secret : {"user", "passwd"})
        AddNode(instance, new CObfuscatedStringResource(secret, kItemChildAttr, supervisor_detail::kAccountKey));
    AddNode(instance, new CServerResource("displayName", CResourceValue::VALUE_TYPE_UNICODE, kItemChildAttr));
    AddNode(instance, new CServerResource("age", CResourceValue(0.0), kItemChildAttr));
    return ERR_OK;
}

// The deletion is made persistent so that the journal records it; the "appl" node keeps its
// rights meanwhile (only the persistence bit is added, and the word restored afterwards):
// replacing the word by the bit alone would refuse every other client "appl" while the
// deletion runs, and for good when the word cannot be put back. The
// account's user and password are read while the instance still has its children; the user
// leaves the user table only once the deletion has gone through.
unsigned int CResAddUser::IndexChildPreDelete(const CResourcePath& name) {
    ForgetPending();
    // Found under this node's lock, which the deletion holds: the list itself need not be open
    // (a deletion over the network opens only the instance).
    if (CServerResource* instance = Find(name); instance != nullptr) {
        supervisor_detail::ScopedIdentity root(0);
        mPendingUser = supervisor_detail::DeobfuscatedChild(instance, "user");
        mPendingPasswd = supervisor_detail::DeobfuscatedChild(instance, "passwd");
    }
    mSavedApplAttr.store(MakeApplPersistent());
    return ERR_OK;
}

// Follows every pre-delete step under this node's lock: the instance is still here when the
// deletion was refused, and then the account stays in the user table.
unsigned int CResAddUser::IndexChildPostDelete(const CResourcePath& name) {
    if (Find(name) == nullptr && !mPendingUser.empty() && !mPendingPasswd.empty())
        remove_user(mPendingUser.c_str(), mPendingPasswd.c_str());
    ForgetPending();
    RestoreAppl(mSavedApplAttr.load());
    return ERR_OK;
}

void CResAddUser::ForgetPending() {
    std::fill(mPendingPasswd.begin(), mPendingPasswd.end(), '\0');
    mPendingPasswd.clear();
    mPendingUser.clear();
}

CServerResource* CResAddUser::OpenAppl() {
    Open();
    CServerResource* parent = nullptr;
    CServerResource* appl = nullptr;
    if (OpenParentUnlocked(&parent) == ERR_OK) {
        if (parent->OpenParentUnlocked(&appl) != ERR_OK)
            appl = nullptr;
        parent->Close();
    }
    Close();
    return appl;
}

unsigned int CResAddUser::MakeApplPersistent() {
    CServerResource* appl = OpenAppl();
    if (appl == nullptr)
        return 0;
    const unsigned int attr = appl->GetAttr();
    {
        supervisor_detail::ScopedIdentity root(0);
        appl->SetAttr(RES_ATTR_PERSISTENT, RES_NOT_RECURSIVE, RES_OP_SET, nullptr);
    }
    appl->Close();
    return attr;
}

void CResAddUser::RestoreAppl(unsigned int attr) {
    CServerResource* appl = OpenAppl();
    if (appl == nullptr)
        return;
    {
        supervisor_detail::ScopedIdentity root(0);
        appl->SetAttr(attr, RES_NOT_RECURSIVE, RES_OP_ASSIGN, nullptr);
    }
    appl->Close();
}

CResAddExternalUser::CResAddExternalUser(const CResourcePath& name)
    : CServerResource(name, CResourceValue(false), kAddExternalUserAttr) {}

unsigned int CResAddExternalUser::SetImpl(CResourceValue& value, bool& changed) {
    unsigned int result = ERR_OK;
    {
        supervisor_detail::ScopedIdentity root(0);
        OpenNode userAccount;
        if (OpenParent(userAccount.out(), nullptr) == ERR_OK) {
            std::string user = supervisor_detail::DeobfuscatedChild(userAccount.get(), "user");
            std::string passwd = supervisor_detail::DeobfuscatedChild(userAccount.get(), "passwd");
            const std::wstring displayName = supervisor_detail::ReadWideText(userAccount.get(), "displayName");
            if (!user.empty() && !passwd.empty()) {
                if (is_valid_user(user.c_str(), passwd.c_str()) != 0)
                    supervisor_detail::WriteValue(userAccount.get(), "allow", CResourceValue(true));
                result = supervisor_detail::AddExternalUserAt(userAccount.get(), user.c_str(), passwd.c_str(),
                                                              displayName.c_str());
            }
            std::fill(passwd.begin(), passwd.end(), '\0');
        }
    }
    CResourceValue stored(false);
    value = stored;
    const unsigned int kept = CServerResource::SetImpl(value, changed);
    return result != ERR_OK ? result : kept;
}

// --- Programs --------------------------------------------------------------------------------------

CResSupvExecApp::CResSupvExecApp(const CResourcePath& name)
    : CServerResource(name, CResourceValue::VALUE_TYPE_ASCII, kExecAttr) {}

unsigned int CResSupvExecApp::SetImpl(CResourceValue& value, bool& changed) {
    const bool enabled = CSupervisor::GetSettings().execEnabled;
    if (!enabled || CResourceTCPServerTask::ServingNetworkPeer() || !Readable(kExecMarker)) {
        SysLogExt::PrintF(2, "Access to supv exec restricted, return error.");
        return ERR_BAD_DATA;
    }
    const std::string text = supervisor_detail::TextOf(value);
    const std::size_t space = text.find(' ');
    const std::string path = text.substr(0, space);
    const std::string args = space == std::string::npos ? std::string() : text.substr(space + 1);
    auto app = std::make_unique<CAppContainer>();
    app->Init(path.c_str(), args.c_str(), 0);
    CSupervisor supervisor;
    unsigned int result = supervisor.AddApp(app.get(), CLibContainer::INITED);
    if (result != ERR_OK)
        return result;
    CAppContainer* listed = app.release();
    result = supervisor.Start(path.c_str(), nullptr);
    if (result != ERR_OK) {
        if (supervisor.RemoveApp(listed) == ERR_OK)
            delete listed;
        return result;
    }
    return CServerResource::SetImpl(value, changed);
}

}  // namespace VREX
