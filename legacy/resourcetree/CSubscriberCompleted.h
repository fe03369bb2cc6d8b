#pragma once
// A node that tells whether a one-shot subscriber has been served. Writes are stored only
// while a queue subscriber with the node's queue id exists (ERR_NOT_COMPLETED once it is
// gone). A bool node made to report completion reads true once that subscriber is gone (its
// one notification has been delivered) and false while it exists; any other node reads its
// stored value.

#include "legacy/resourcetree/CServerResource.h"

namespace VREX {

class CSubscriberCompleted : public CServerResource {
public:
    CSubscriberCompleted(const CResourcePath& name, CResourceValue::VALUE_TYPE_T type, unsigned int queueId,
                         bool reportCompletion, unsigned int attr);
    CSubscriberCompleted(const CResourcePath& name, const CResourceValue& initial, unsigned int queueId,
                         bool reportCompletion, unsigned int attr);

    unsigned int GetImpl(CResourceValue& value) const override;
    unsigned int SetImpl(CResourceValue& value, bool& changed) override;

private:
    bool SubscriberExists() const;

    unsigned int mQueueId;
    bool mReportCompletion;
};

}  // namespace VREX
