/*
 * Keeps a system image node's subscriptions in step with the list of subscribed nodes held by its
 * image root. A node is entered in that list before a subscription is made, and after a failed
 * subscription, a removal or a notification it is taken out again once no subscriber is left.
 * Separately, StoreCurrent keeps a copy of the node's value and StoredCurrentEqual compares it
 * once with the present value; a mutex guards that copy.
 */
#include "legacy/systemimage/CResSysimgBase.h"

#include "legacy/platform/ErrList.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValueSet.h"
#include "legacy/systemimage/CSystemImageRoot.h"
#include "legacy/systemimage/detail/StoreLock.h"

namespace {

// Prefixes for log lines only; they tell which path an entry came from.
const char* const kAddSignature = "ULONG CResSysimgBase::AddSubscrHandleSubscList()";
const char* const kRemoveSignature = "ULONG CResSysimgBase::RemoveSubscr()";
const char* const kCallSignature = "void CResSysimgBase::CallSubscrHandleSubscList()";

}  // namespace

CResSysimgBase::CResSysimgBase(const VREX::CResourcePath& path, RES_TYPE_T type, unsigned int attr)
    : VREX::CServerResource(path, type, attr) {}

CResSysimgBase::CResSysimgBase(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T type,
                               unsigned int attr)
    : VREX::CServerResource(path, type, attr) {}

CResSysimgBase::CResSysimgBase(const VREX::CResourcePath& path, const VREX::CResourceValue& value, unsigned int attr)
    : VREX::CServerResource(path, value, attr) {
    mStoredValue.SetCopyType(VREX::CResourceValue::COPY_TYPE_COPY);
}

CResSysimgBase::~CResSysimgBase() = default;

// ERR_OK means that the subscription may go ahead, not that the node is listed: it is also the
// answer for the measure group, for a root that cannot be opened and for a failed insert that was
// only logged. Other answers make the caller refuse the subscription.
unsigned int CResSysimgBase::AddToSubscriberList() {
    // RemoveFromSubscriberList makes the same test. The two must agree, or nodes would be listed
    // without being taken out again.
    if (OwnerGID() == kMeasureGroup) {
        return ERR_OK;
    }
    VREX::CResourcePath name;
    GetName(name);
    if (Type() == RES_TYPE_ENTRY) {
        VREX::SysLogExt::PrintF(2, "%sIncorrect subscription usage on sysimg resources. ENTRY subscription not allowed. "
                                   "Res:%s",
                                kAddSignature, name.AsChar());
        return ERR_RES_WRONG_TYPE;
    }
    if (Type() == RES_TYPE_INDEX) {
        VREX::SysLogExt::PrintF(2, "%sIncorrect subscription usage on sysimg resources. INDEX subscription not allowed. "
                                   "Res:%s",
                                kAddSignature, name.AsChar());
        return ERR_RES_WRONG_TYPE;
    }
    // A node that has left the image (a refill took its entry out while a request held it) takes
    // no subscription: nothing would notify it, and no root could take it out of a list again.
    if (GetServerTree() == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    CSystemImageRoot* root = OpenImageRootAbove(*this);
    if (root == nullptr) {
        // The node can leave the tree between the check above and the opening of the root, so a
        // null root is ambiguous. Asking again tells a departed node, which is refused, from a
        // root that failed to open, which is logged while the subscription goes on.
        if (GetServerTree() == nullptr) {
            return ERR_RES_NOT_IN_TREE;  // it left meanwhile
        }
        VREX::SysLogExt::PrintF(1, "Could not open system image root!");
        return ERR_OK;
    }
    const unsigned int status = root->AddSubscribed(this);
    // The root was opened above and must be closed on each path from here, so this comes before
    // the status is judged.
    root->Close();
    if (status == ERR_RES_NOT_IN_TREE) {
        return status;
    }
    // A duplicate is the normal case for a second subscriber, because the list holds the node once
    // however many subscriptions it has.
    if (status != ERR_OK && status != VREX::ERR_SET_DUPLICATE) {
        VREX::SysLogExt::PrintF(4, "%sTried to add subscription but failed, res:0x%08x", kAddSignature, status);
    }
    return ERR_OK;
}

// Takes the node out only when its last subscription is gone. With two subscribers, the first
// removal leaves a count of 1 and returns early; the second reaches the root.
void CResSysimgBase::RemoveFromSubscriberList(const char* signature) {
    // A node that has left the tree is in no list: the refill that took it out took it out of
    // its root's list too (CSystemImageRoot::RemoveLeft).
    if (OwnerGID() == kMeasureGroup || GetNumSubscr() != 0 || GetServerTree() == nullptr) {
        return;
    }
    CSystemImageRoot* root = OpenImageRootAbove(*this);
    if (root == nullptr) {
        VREX::SysLogExt::PrintF(1, "Could not open system image root!");
        return;
    }
    const unsigned int status = root->RemoveSubscribed(this);
    // A node missing from the list is no failure, since callers come here after each removal or
    // notification, whether or not the node was ever entered.
    if (status != ERR_OK && status != VREX::ERR_SET_NOT_IN_SET) {
        VREX::SysLogExt::PrintF(3, "%sFailed to remove fast check sysimg subscription, res:0x%08x", signature, status);
    }
    root->Close();
}

unsigned int CResSysimgBase::AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                       unsigned int sendParam, unsigned long subscrId, RES_SUBSCR_T replyType,
                                       unsigned int replyParam, unsigned int minIntervalMs,
                                       const USER_IDENT_T* ident) {
    // Listing comes first, so a node that may not be subscribed is refused before the base class
    // records anything.
    const unsigned int listed = AddToSubscriberList();
    if (listed != ERR_OK) {
        return listed;
    }
    const unsigned int status = VREX::CServerResource::AddSubscr(sendType, sendId, sendId2, sendParam, subscrId,
                                                                 replyType, replyParam, minIntervalMs, ident);
    if (status != ERR_OK) {
        RemoveFromSubscriberList(kRemoveSignature);  // nothing subscribed: do not stay listed
    }
    return status;
}

unsigned int CResSysimgBase::AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                           unsigned int sendParam, unsigned long subscrId,
                                           const USER_IDENT_T* ident) {
    // Follows the same order as AddSubscr: enter in the list, subscribe, and undo the entry if
    // that fails.
    const unsigned int listed = AddToSubscriberList();
    if (listed != ERR_OK) {
        return listed;
    }
    const unsigned int status =
        VREX::CServerResource::AddInfoSubscr(sendType, sendId, sendId2, sendParam, subscrId, ident);
    if (status != ERR_OK) {
        RemoveFromSubscriberList(kRemoveSignature);
    }
    return status;
}

unsigned int CResSysimgBase::RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                                          unsigned int sendParam, const USER_IDENT_T* ident) {
    const unsigned int status = VREX::CServerResource::RemoveSubscr(sendType, sendId, sendId2, sendParam, ident);
    // Also when the subscriber was not found: a subscription that had ended is gone all the same.
    RemoveFromSubscriberList(kRemoveSignature);
    return status;
}

void CResSysimgBase::SubscriptionsEnded() {
    RemoveFromSubscriberList(kCallSignature);
}

unsigned int CResSysimgBase::CallSubscr(RES_TRIGGER_CAUSE_T cause, RES_WAIT_T wait, unsigned int timeout,
                                        std::uint64_t excludeId, unsigned short excludeId2, NOTIFY_T parentNotify,
                                        bool force) {
    const unsigned int status =
        VREX::CServerResource::CallSubscr(cause, wait, timeout, excludeId, excludeId2, parentNotify, force);
    // The count is examined after the base call, so subscriptions that end during the notification
    // are seen. The status returned is still that of the notification.
    RemoveFromSubscriberList(kCallSignature);
    return status;
}

unsigned int CResSysimgBase::CallSubscr(RES_TRIGGER_CAUSE_T cause, const VREX::CResourceValue& value, RES_WAIT_T wait,
                                        unsigned int timeout, std::uint64_t excludeId, unsigned short excludeId2,
                                        NOTIFY_T parentNotify, bool force) {
    const unsigned int status =
        VREX::CServerResource::CallSubscr(cause, value, wait, timeout, excludeId, excludeId2, parentNotify, force);
    RemoveFromSubscriberList(kCallSignature);
    return status;
}

unsigned int CResSysimgBase::GetImpl(VREX::CResourceValue& value) const {
    // The lock spans the base class's read of the value. The const_cast is there because this
    // method is const while the lock is given a non-const node. CResExtSensorBase overrides this
    // method and locks through SysimgAccess instead.
    const sysimg::detail::StoreLock lock(const_cast<CResSysimgBase&>(*this));
    return VREX::CServerResource::GetImpl(value);
}

unsigned int CResSysimgBase::StoreCurrent() {
    VREX::CResourceValue current;
    // Read before the mutex is taken, so mStoredMutex is not held while Get runs the node's
    // GetImpl, which may take the image lock.
    Get(current, nullptr);
    std::scoped_lock hold(mStoredMutex);
    mStoredValue = current;
    mStored = true;
    return ERR_OK;
}

// Uses the stored copy up: after one StoreCurrent the first call compares, and a second call
// without a new store answers false, as if the value had changed.
bool CResSysimgBase::StoredCurrentEqual() {
    VREX::CResourceValue stored;
    {
        std::scoped_lock hold(mStoredMutex);
        if (!mStored) {
            return false;
        }
        mStored = false;
        stored = mStoredValue;
        mStoredValue = VREX::CResourceValue();  // a binary value is released
    }
    VREX::CResourceValue current;
    // A value that can no longer be read counts as equal, so the failure is not taken for a
    // change. The stored copy is already spent by then.
    if (Get(current, nullptr) != ERR_OK) {
        return true;
    }
    // Both sides are locals by now, so the comparison needs no lock.
    return current.Compare(stored) == ERR_OK;
}
