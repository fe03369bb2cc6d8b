#pragma once
// The supervisor's nodes with behaviour of their own: instance lists whose new instances get a
// fixed set of children, and action nodes that do something when written.

#include <atomic>
#include <string>

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

// A list of startup items ("appl.startup.list", "add", "oneshot"): a new instance gets the texts
// "type", "name", "action", "param1" and the int32 values "param2" to "param5".
class CResSupvList : public CServerResource {
public:
    explicit CResSupvList(const CResourcePath& name);
    unsigned int CreateImpl(CServerResource* instance) override;

protected:
    CResSupvList(const CResourcePath& name, unsigned int attr);
};

// "appl.startup.insert": as a list item, plus an entry "before" naming the main item with the
// texts "name", "action" and "param1".
class CResSupvListInsertItem : public CResSupvList {
public:
    explicit CResSupvListInsertItem(const CResourcePath& name);
    unsigned int CreateImpl(CServerResource* instance) override;
};

// "appl.startup.remove": a new instance gets the text "name".
class CResSupvRemove : public CServerResource {
public:
    explicit CResSupvRemove(const CResourcePath& name);
    unsigned int CreateImpl(CServerResource* instance) override;
};

// "appl.public.resources": a new instance gets the texts "source" and "target" and the choice
// "type" ("entry" at first).
class CResSupvPublicResource : public CServerResource {
public:
    explicit CResSupvPublicResource(const CResourcePath& name);
    unsigned int CreateImpl(CServerResource* instance) override;
};

// "appl.startup.itemStatus": one record per processed item with "name", "info", "itemNo" and
// "status".
class CResSupvItemStatus : public CServerResource {
public:
    explicit CResSupvItemStatus(const CResourcePath& name);
    unsigned int CreateImpl(CServerResource* instance) override;
};

// "appl.userAccount.users": the stored accounts. A new instance gets "user" and "passwd"
// (obfuscated texts), "displayName" and "age"; deleting an instance removes its account from
// the user table and makes the deletion persistent (a refused deletion leaves the account).
// The "appl" node, the list's grandparent, is made persistent while an account changes so that
// the change reaches the journal; a list placed elsewhere has no "appl" node to mark.
class CResAddUser : public CServerResource {
public:
    explicit CResAddUser(const CResourcePath& name);
    unsigned int CreateImpl(CServerResource* instance) override;
    unsigned int IndexChildPreDelete(const CResourcePath& name) override;
    unsigned int IndexChildPostDelete(const CResourcePath& name) override;

    // Adds the persistence bit to "appl" and returns its attribute word as it was (0 without
    // an "appl" node).
    unsigned int MakeApplPersistent();
    // Gives "appl" that word back.
    void RestoreAppl(unsigned int attr);

private:
    // Wipes the account read by the pre-delete step.
    void ForgetPending();
    // The list's grandparent, opened; null when the list is not two levels below a node. The
    // walk up takes no lock (a deletion holds this list's lock meanwhile) and holds the list
    // open, so that the nodes above it stay; the list itself need not be open.
    CServerResource* OpenAppl();

    std::atomic<unsigned int> mSavedApplAttr{0};
    // The account of the instance being deleted, from the pre-delete to the post-delete step:
    // guarded by this node's lock, which the deletion holds between the two.
    std::string mPendingUser;
    std::string mPendingPasswd;
};

// "appl.supv.exec": writing "<program> <arguments>" runs the program as an application, when
// the application enabled it, the marker file exists and the write does not come from the
// network.
class CResSupvExecApp : public CServerResource {
public:
    explicit CResSupvExecApp(const CResourcePath& name);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

// "appl.userAccount.addExternalUser": writing any value carries out the request of the user
// named by the sibling nodes "user" and "passwd" to add the account named by "displayName".
class CResAddExternalUser : public CServerResource {
public:
    explicit CResAddExternalUser(const CResourcePath& name);
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;
};

}  // namespace VREX
