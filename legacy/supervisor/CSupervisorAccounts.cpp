// The supervisor's stored user accounts: put back into the user table at start-up, added at run
// time (evicting the account stored longest ago when the table is full) and requested through
// the tree by an existing user.
#include <algorithm>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CObfuscatedStringResource.h"
#include "legacy/resourcetree/CResourceTree.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/SupvResources.h"
#include "legacy/supervisor/detail/Accounts.h"
#include "legacy/supervisor/detail/SupervisorState.h"
#include "legacy/supervisor/detail/TreeNodes.h"

namespace VREX {

namespace supervisor_detail {

namespace {

constexpr const char kFnAddUser[] = "ULONG VREX::CSupervisor::AddUser(const char *, const char *, WCHAR *)";
// The ids suggested to the user table for a new account.
constexpr unsigned short kSuggestedUserId = 6;
constexpr unsigned short kSuggestedGroupId = 5;

// Wall-clock milliseconds: accounts keep their order across restarts.
double NowMs() {
    unsigned ms = 0;
    const long seconds = unixmillitime(nullptr, &ms);
    return static_cast<double>(seconds) * 1000.0 + ms;
}

// Wipes a secret kept in a string.
void Wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

// Calls visit(instance) for each instance of the list, in order.
template <typename Visit>
void ForEachInstance(CResource* list, Visit visit) {
    OpenNode instance;
    if (list == nullptr || list->OpenChild(CResource::CHILD_FIRST, instance.out(), nullptr) != ERR_OK)
        return;
    while (instance.get() != nullptr) {
        visit(instance.get());
        OpenNode next;
        if (instance.get()->Iterate(next.out(), nullptr) != ERR_OK)
            return;
        std::swap(*instance.out(), *next.out());
    }
}

// Deletes the instance held open; the status of the deletion. A deleted instance has left the
// tree: the handle owned what remains of it and is emptied.
unsigned DeleteInstance(OpenNode& instance) {
    CResource* node = *instance.out();
    const unsigned deleted = node->Delete(CResource::RES_WAIT_NONE, 0, nullptr);
    if (deleted == ERR_OK) {
        *instance.out() = nullptr;
        delete node;
    }
    return deleted;
}

// Fills a new account instance; the first write that fails ends it.
unsigned FillAccount(CResource* instance, const char* user, const char* passwd, const wchar_t* displayName,
                     double age) {
    unsigned status = WriteValue(instance, "user", CResourceValue(user));
    if (status == ERR_OK)
        status = WriteValue(instance, "passwd", CResourceValue(passwd));
    if (status == ERR_OK)
        status = WriteValue(instance, "displayName", CResourceValue(displayName != nullptr ? displayName : L""));
    if (status == ERR_OK)
        status = WriteValue(instance, "age", CResourceValue(age));
    return status;
}

// Stores one account below the list (as user 0); its age at least a little above every age
// already stored, so that the order of storing is kept. The instance made, if any, is handed
// out even when the store fails.
unsigned StoreAccount(CResource* users, OpenNode& instance, const char* user, const char* passwd,
                      const wchar_t* displayName, double age) {
    const unsigned created = users->Create(instance.out(), CResource::RES_WAIT_NONE, 0, nullptr);
    if (created != ERR_OK)
        return created;
    return FillAccount(instance.get(), user, passwd, displayName, age);
}

unsigned StoreAccount(CResource* users, const char* user, const char* passwd, const wchar_t* displayName,
                      double age) {
    OpenNode instance;
    return StoreAccount(users, instance, user, passwd, displayName, age);
}

// Takes back an account whose store failed: its instance leaves the list (its user name
// emptied first, so that the deletion leaves the user table alone), and an account that the
// addition put into the user table leaves it again.
void TakeBackAccount(OpenNode& instance, const char* user, const char* passwd, bool addedToTable) {
    if (instance.get() != nullptr) {
        WriteValue(instance.get(), "user", CResourceValue(""));
        DeleteInstance(instance);
    }
    if (addedToTable)
        remove_user(user, passwd);
}

// Stores a new account below the list (as user 0), with an age above every age already stored.
// When the store fails the account is taken back and the store's status returned; otherwise the
// new instance stays open in `instance`.
unsigned StoreNewAccount(CResource* users, OpenNode& instance, const char* user, const char* passwd,
                         const wchar_t* displayName, bool addedToTable) {
    ScopedIdentity root(0);
    double age = NowMs();
    ForEachInstance(users, [&age](CResource* stored) { age = std::max(age, ReadDouble(stored, "age") + 1.0); });
    // "appl" is made persistent (its rights kept) while the account is stored, so that the store
    // reaches the journal: an account missing there would be gone after a restart.
    auto* list = dynamic_cast<CResAddUser*>(users);
    const unsigned attr = list != nullptr ? list->MakeApplPersistent() : 0;
    const unsigned stored = StoreAccount(users, instance, user, passwd, displayName, age);
    // An account that is live but not stored would be gone after a restart: it is taken back,
    // and the caller learns why.
    if (stored != ERR_OK)
        TakeBackAccount(instance, user, passwd, addedToTable);
    if (list != nullptr)
        list->RestoreAppl(attr);
    return stored;
}

// Opens the instance of the list with the smallest "age", other than `except`; empty when there
// is none.
void OpenOldest(CResource* users, const CResource* except, OpenNode& oldest) {
    double oldestAge = 0.0;
    ForEachInstance(users, [&](CResource* instance) {
        if (instance == except)
            return;
        const double age = ReadDouble(instance, "age");
        if (oldest.get() == nullptr || age < oldestAge) {
            OpenNode replaced;
            std::swap(*replaced.out(), *oldest.out());
            instance->Open();
            *oldest.out() = instance;
            oldestAge = age;
        }
    });
}

}  // namespace

std::string Deobfuscated(const std::string& scrambled) {
    if (scrambled.empty())
        return std::string();
    CObfuscatedStringResource decoder("decoder", 0, kAccountKey);
    CResourceValue plain(CResourceValue::VALUE_TYPE_ASCII);
    if (decoder.Obfuscate(CResourceValue(scrambled.c_str()), plain, CObfuscatedStringResource::OBFUSCATE_DECODE) !=
        ERR_OK)
        return std::string();
    return plain.GetAscii();
}

std::string DeobfuscatedChild(CResource* node, const char* child) {
    return Deobfuscated(ReadText(node, child));
}

unsigned AddUserTo(CResource* users, const char* user, const char* passwd, const wchar_t* displayName) {
    if (user == nullptr || passwd == nullptr || *user == '\0' || *passwd == '\0')
        return ERR_BAD_PARAMETER;
    unsigned short existingId = 0;
    unsigned short existingGroup = 0;
    const bool known = get_user_id_from_name(user, &existingId, &existingGroup) != 0;
    unsigned short uid = kSuggestedUserId;
    unsigned short gid = kSuggestedGroupId;
    if (add_user(user, passwd, &uid, &gid) == 1) {
        if (users == nullptr)
            return ERR_OK;
        OpenNode instance;
        return StoreNewAccount(users, instance, user, passwd, displayName, !known);
    }
    // A name that is taken (with another password) is no reason to evict anybody.
    if (known)
        return ERR_DUPLICATE;
    if (users == nullptr)
        return ERR_OUT_OF_RANGE;
    // The table is full. The new account is stored first, so that an account that cannot be
    // stored costs nobody their place: the accounts stored longest ago are evicted (which takes
    // them out of the user table too) only once it is, until the table takes the new one.
    ScopedIdentity root(0);
    OpenNode fresh;
    const unsigned stored = StoreNewAccount(users, fresh, user, passwd, displayName, false);
    if (stored != ERR_OK)
        return stored;
    for (;;) {
        OpenNode oldest;
        OpenOldest(users, fresh.get(), oldest);
        if (oldest.get() == nullptr) {
            TakeBackAccount(fresh, user, passwd, false);
            return ERR_OUT_OF_RANGE;
        }
        CResourcePath name;
        oldest.get()->GetName(name);
        if (DeleteInstance(oldest) != ERR_OK) {
            SysLogExt::PrintF(2, "%s: Failed to remove user %s", kFnAddUser, name.AsChar());
            TakeBackAccount(fresh, user, passwd, false);
            return ERR_OUT_OF_RANGE;
        }
        uid = kSuggestedUserId;
        gid = kSuggestedGroupId;
        if (add_user(user, passwd, &uid, &gid) == 1)
            return ERR_OK;
    }
}

unsigned AddExternalUserAt(CResource* userAccount, const char* user, const char* passwd,
                           const wchar_t* displayName) {
    ScopedIdentity root(0);
    if (!ReadBool(userAccount, "allow"))
        return ERR_INTERRUPTED;
    WriteValue(userAccount, "allow", CResourceValue(false));
    OpenNode users;
    userAccount->OpenChild(CResourcePath("users"), users.out(), nullptr);
    return AddUserTo(users.get(), user, passwd, displayName);
}

}  // namespace supervisor_detail

using supervisor_detail::OpenNode;

unsigned CSupervisor::DeobfuscateResourceValue(CResource* node, CResourceValue& value) {
    auto* obfuscated = dynamic_cast<CObfuscatedStringResource*>(node);
    if (obfuscated == nullptr)
        return ERR_BAD_PARAMETER;
    CResourceValue stored;
    const unsigned read = obfuscated->Get(stored, nullptr);
    if (read != ERR_OK)
        return read;
    value = CResourceValue(CResourceValue::VALUE_TYPE_ASCII);
    return obfuscated->Obfuscate(stored, value, CObfuscatedStringResource::OBFUSCATE_DECODE);
}

// The accounts stored in the defaults and the journal come back below "registry". Each goes
// back into the live list as it was stored (the obfuscation gives the same texts again), so
// that nothing stored is lost; those whose user, password and display name are all given also
// go back into the user table.
unsigned CSupervisor::LoadUserAccounts() {
    CResourceTree* tree = GetLocalResourceTree();
    if (tree == nullptr)
        return ERR_UNINITIALIZED;
    supervisor_detail::ScopedIdentity root(0);
    OpenNode stored;
    OpenNode users;
    unsigned status = tree->OpenResource(CResourcePath("registry.appl.userAccount.users"), stored.out(), nullptr);
    if (status != ERR_OK)
        return ERR_OK;  // nothing stored
    status = tree->OpenResource(CResourcePath("appl.userAccount.users"), users.out(), nullptr);
    if (status != ERR_OK)
        return status;
    supervisor_detail::ForEachInstance(stored.get(), [&](CResource* account) {
        std::string user = supervisor_detail::DeobfuscatedChild(account, "user");
        std::string passwd = supervisor_detail::DeobfuscatedChild(account, "passwd");
        const std::wstring displayName = supervisor_detail::ReadWideText(account, "displayName");
        const double age = supervisor_detail::ReadDouble(account, "age");
        status = supervisor_detail::StoreAccount(users.get(), user.c_str(), passwd.c_str(), displayName.c_str(), age);
        if (!user.empty() && !passwd.empty() && !displayName.empty()) {
            unsigned short uid = 6;
            unsigned short gid = 5;
            if (add_user(user.c_str(), passwd.c_str(), &uid, &gid) != 1)
                status = ERR_OUT_OF_RANGE;
        }
        supervisor_detail::Wipe(passwd);
        supervisor_detail::Wipe(user);
    });
    return status;
}

unsigned CSupervisor::AddUser(const char* user, const char* passwd, wchar_t* displayName) {
    OpenNode users;
    if (CResourceTree* tree = GetLocalResourceTree())
        tree->OpenResource(CResourcePath("appl.userAccount.users"), users.out(), nullptr);
    return supervisor_detail::AddUserTo(users.get(), user, passwd, displayName);
}

unsigned CSupervisor::AddExternalUser(const char* user, const char* passwd, wchar_t* displayName) {
    CResourceTree* tree = GetLocalResourceTree();
    OpenNode userAccount;
    if (tree == nullptr || tree->OpenResource(CResourcePath("appl.userAccount"), userAccount.out(), nullptr) != ERR_OK)
        return ERR_OUT_OF_RANGE;
    return supervisor_detail::AddExternalUserAt(userAccount.get(), user, passwd, displayName);
}

}  // namespace VREX
