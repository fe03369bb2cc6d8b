/*
 * Ties a node's value to the life of one queue subscriber. Reads and writes both look the
 * subscriber up by queue id at the moment of access, so no completion flag is stored that could go
 * stale.
 */
#include "legacy/resourcetree/CSubscriberCompleted.h"

#include "legacy/platform/ErrList.h"

namespace VREX {

CSubscriberCompleted::CSubscriberCompleted(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type,
                                           unsigned int queueId, bool reportCompletion, unsigned int attr)
    : CServerResource(name, type, attr), mQueueId(queueId), mReportCompletion(reportCompletion) {}

CSubscriberCompleted::CSubscriberCompleted(const CResourcePath& name, const CResourceValue& initial,
                                           unsigned int queueId, bool reportCompletion, unsigned int attr)
    : CServerResource(name, initial, attr), mQueueId(queueId), mReportCompletion(reportCompletion) {}

bool CSubscriberCompleted::SubscriberExists() const {
    return SubscrExists(QUEUE, mQueueId, 0);
}

unsigned int CSubscriberCompleted::GetImpl(CResourceValue& value) const {
    // Both conditions must hold; otherwise the stored value is read. The answer is inverted: a
    // subscriber that still exists gives false.
    if (mReportCompletion && ValueType() == CResourceValue::VALUE_TYPE_BOOL) {
        value = !SubscriberExists();
        return ERR_OK;
    }
    return CServerResource::GetImpl(value);
}

unsigned int CSubscriberCompleted::SetImpl(CResourceValue& value, bool& changed) {
    // Tested before the base stores anything, so a refused write leaves the value and changed
    // untouched.
    if (!SubscriberExists()) {
        return ERR_NOT_COMPLETED;
    }
    return CServerResource::SetImpl(value, changed);
}

}  // namespace VREX
