#pragma once
// The base of every resource node of a system image. Such a node reads and writes its owner (a
// part, a function, an alarm) rather than a value of its own, and it keeps its image root's
// cached subscriber list up to date: a node below a CSystemImageRoot that has subscribers is in
// the root's list exactly while it has them, so that notifications reach it without a walk.
//
// A node can store its current value (StoreCurrent) and later tell whether the value is still
// the same (StoredCurrentEqual); a difference refresh of the image notifies only the nodes
// whose value changed in between.
//
// Entries and indexes below an image are not subscribable through this base: subscribing to a
// folder (resource type 5) or an index (type 6) is refused with 0xab010003, except for nodes
// of the group "measure" (owner group 6), which are left out of the bookkeeping.

#include <mutex>

#include "legacy/resourcetree/CServerResource.h"

class CSystemImageRoot;

class CResSysimgBase : public VREX::CServerResource {
public:
    // The owner group of the measurement nodes; they are left out of the subscriber list and
    // of the difference refreshes.
    static constexpr unsigned short kMeasureGroup = 6;

    CResSysimgBase(const VREX::CResourcePath& path, RES_TYPE_T type, unsigned int attr);
    CResSysimgBase(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T type, unsigned int attr);
    // The stored value keeps its own copy of binary data.
    CResSysimgBase(const VREX::CResourcePath& path, const VREX::CResourceValue& value, unsigned int attr);
    ~CResSysimgBase() override;

    // Subscribing first adds the node to its root's cached list (see above); a refusal is
    // returned and nothing is subscribed. A node that has left the tree (its entry was taken out
    // of the image while it was held) answers 0xab010004.
    unsigned int AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                           unsigned int sendParam, unsigned long subscrId, RES_SUBSCR_T replyType,
                           unsigned int replyParam, unsigned int minIntervalMs,
                           const USER_IDENT_T* ident) override;
    unsigned int AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                               unsigned int sendParam, unsigned long subscrId,
                               const USER_IDENT_T* ident) override;
    // Unsubscribes; when no subscriber is left, the node leaves its root's list.
    unsigned int RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId, unsigned short sendId2,
                              unsigned int sendParam, const USER_IDENT_T* ident) override;
    // Notifies as the tree does; one-shot subscriptions end there, so afterwards a node without
    // subscribers leaves its root's list.
    unsigned int CallSubscr(RES_TRIGGER_CAUSE_T cause, RES_WAIT_T wait, unsigned int timeout,
                            std::uint64_t excludeId, unsigned short excludeId2, NOTIFY_T parentNotify,
                            bool force) override;
    unsigned int CallSubscr(RES_TRIGGER_CAUSE_T cause, const VREX::CResourceValue& value, RES_WAIT_T wait,
                            unsigned int timeout, std::uint64_t excludeId, unsigned short excludeId2,
                            NOTIFY_T parentNotify, bool force) override;

    // A notification pass that ended the node's last subscriptions (their login, lease or right
    // to read gone) takes the node out of its root's list, whichever way the change came.
    void SubscriptionsEnded() override;

    // A node's own value: a node that runs without the tree's node lock reads it under its
    // own lock all the same.
    unsigned int GetImpl(VREX::CResourceValue& value) const override;

    // Reads the node's own value and keeps it for StoredCurrentEqual. Returns 0.
    virtual unsigned int StoreCurrent();
    // False when nothing is stored. Otherwise reads the current value, forgets the stored one
    // and reports true when the read failed or the two are equal.
    virtual bool StoredCurrentEqual();

private:
    // Both find the image root without taking any node's lock (OpenImageRootAbove): a node
    // reports a creation, or the end of its last subscription, from inside a refill under the
    // image's write lock, while a reader of a node above may hold that node's folder and wait
    // for the image.
    unsigned int AddToSubscriberList();
    void RemoveFromSubscriberList(const char* signature);

    std::mutex mStoredMutex;
    bool mStored = false;                // guarded by mStoredMutex
    VREX::CResourceValue mStoredValue;   // guarded by mStoredMutex
};
