// Tree-wide subscriptions and the aggregates of node notifications. Records are read and
// changed under the tree's lock; deliveries, which may block on a full queue, run after it is
// released, from copies.
#include "legacy/resourcetree/CServerResourceTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"
#include "legacy/resourcetree/detail/ServerTreeLock.h"
#include "legacy/resourcetree/detail/SubscriptionLease.h"

namespace VREX {

namespace {

constexpr std::size_t kSubscrPathOffset = 16;
constexpr std::size_t kSubscrPathBytes = 256;
constexpr std::size_t kShortNameBytes = 48;
constexpr std::size_t kTreeValueOffset = 272;
constexpr std::size_t kAggregateEntryBytes = 16;
constexpr unsigned int kFirstBlockingWaitMs = 10;
constexpr unsigned int kBlockingBudgetMs = 5000;

constexpr const char kFnSendAggregate[] =
    "ULONG VREX::CServerResourceTree::SendAggregate(VREX::CServerResourceTree::AGGREGATE_T *)";
constexpr const char kFnCallSubscr[] =
    "void VREX::CServerResourceTree::CallSubscr(unsigned int, VREX::CResource::RES_TRIGGER_CAUSE_T, const "
    "VREX::CResource *, const VREX::CResourceValue *)";

unsigned char* BytesOf(CResource::SubscrMsg& message) {
    return reinterpret_cast<unsigned char*>(&message);
}

// Copies at most room - 1 bytes of text and a zero.
void PutText(unsigned char* field, std::size_t room, const char* text) {
    std::size_t length = std::strlen(text);
    if (length > room - 1) {
        length = room - 1;
    }
    std::memcpy(field, text, length);
    field[length] = 0;
}

// Sends one tree notification to a queue. With blocking delivery a full queue is tried again
// after 10, 20, 40 ... ms, within 5 seconds. The status of the last send; ERR_OK when no queue
// has the id (nobody receives there any more).
unsigned int DeliverToQueue(std::uint32_t queueId, CResource::SubscrMsg& message, bool blocking) {
    CQueue queue;
    if (queue.Attach(queueId) != ERR_OK) {
        return ERR_OK;
    }
    auto* words = reinterpret_cast<unsigned int*>(&message);
    unsigned int result = queue.Send(words, sizeof message);
    if (!blocking) {
        return result;
    }
    unsigned int wait = kFirstBlockingWaitMs;
    unsigned int budget = kBlockingBudgetMs;
    while (result == FMQ_ERR_FULL) {
        if (budget <= wait) {
            Sleep(budget);
            return result;
        }
        Sleep(wait);
        budget -= wait;
        wait *= 2;
        result = queue.Send(words, sizeof message);
    }
    return result;
}

std::int64_t MillisecondsOf(std::int64_t sec, unsigned int ms) {
    return sec * 1000 + ms;
}

// Records that deliver to a queue and wait for room in it.
template <typename Record>
bool DeliversBlockingToQueue(const Record& record) {
    return (record.kind == CResource::QUEUE || record.kind == CResource::QUEUE_FOREVER) &&
           (record.mask & CServerResourceTree::DELIVERY_BLOCKING) != 0;
}

// The kinds whose receivers get datagrams.
bool SendsTreeDatagrams(CResource::RES_SUBSCR_T kind) {
    return kind == CResource::UDP || kind == CResource::UDP_FOREVER || kind == CResource::UDP_5MIN;
}

// What a message carries of the value in it: its type and its value field.
std::string CarriedValue(CResource::SubscrMsg& message) {
    std::string carried(reinterpret_cast<const char*>(&message.valueType), sizeof message.valueType);
    carried.append(reinterpret_cast<const char*>(BytesOf(message) + kTreeValueOffset),
                   sizeof message - kTreeValueOffset);
    return carried;
}

// The path as a message carries it (cut at the field's length).
std::string CarriedPath(CResource::SubscrMsg& message) {
    const auto* field = reinterpret_cast<const char*>(BytesOf(message) + kSubscrPathOffset);
    return std::string(field, strnlen(field, kSubscrPathBytes));
}

// Drops the value kept for a message that carries carried under path and was not delivered.
// Values kept for messages that carry the same stand for each other: the one equal to value
// goes, else (a message that carries the same was taken first and took this one's) the newest
// of them. A value kept for a message that carries something else is never dropped for it.
template <typename Kept>
void DropKeptValue(std::map<std::string, std::deque<Kept>>& kept, const std::string& path, const std::string& carried,
                   const CResourceValue& value) {
    const auto found = kept.find(path);
    if (found == kept.end()) {
        return;
    }
    std::deque<Kept>& values = found->second;
    auto drop = values.rend();
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (it->carried != carried) {
            continue;
        }
        if (it->value.Compare(value) == 0) {
            drop = it;
            break;
        }
        if (drop == values.rend()) {
            drop = it;  // the newest that carries the same
        }
    }
    if (drop == values.rend()) {
        return;  // dropped already (its receiver went)
    }
    values.erase(std::next(drop).base());
    if (values.empty()) {
        kept.erase(found);
    }
}

}  // namespace

// --- Tree subscriptions --------------------------------------------------------------------

// The lease holds whatever ThreadExist answers (it answers true for every thread): otherwise the
// records of network clients that went away would never end, and datagrams would go to their
// addresses forever. A record made under a login lasts as long as the login instead (its lease
// has no end): the login ends with its client's connection, so a departed client's record still
// ends, and a live client's is not dropped every 300 s. A record made without one keeps its
// 300 s even when a login adds to it later: adding never renews a lease. A record whose
// subscriber may no longer read the root ends too, so that a withdrawn right stops the values
// it would read.
bool CServerResourceTree::SubscriptionCounts(const SubscrRecord& record, std::int64_t leaseNow) const {
    const bool leaseRuns = record.kind != CResource::UDP_5MIN || leaseNow < record.expiry;
    return !detail::LoginEnded(record.login) && leaseRuns && mRoot->IsGetAllowed(&record.subscriber);
}

std::list<CServerResourceTree::SubscrRecord>::iterator CServerResourceTree::EraseSubscription(
    std::list<SubscrRecord>::iterator record) {
    if (DeliversBlockingToQueue(*record)) {
        mQueueDeliveries.erase(record->sendId);  // nobody is left to count for
    }
    return mSubscriptions.erase(record);
}

unsigned int CServerResourceTree::AddSubscr(unsigned int mask, RES_SUBSCR_T kind, unsigned long sendId,
                                            unsigned short sendId2, unsigned long thread,
                                            unsigned int restoreAddress, const USER_IDENT_T* ident) {
    // Tree subscribers hear of changes anywhere: they need the right to read the root.
    if (!mRoot->IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    // A network client subscribes under its login (if any): the record ends with it.
    std::shared_ptr<const detail::PeerLogin> login =
        SendsTreeDatagrams(kind) ? detail::CurrentSubscriberLogin() : nullptr;
    const USER_IDENT_T subscriber = ident != nullptr ? *ident : USER_IDENT_T{get_user_id(), 0};
    TreeLock lock(*mLock);
    const std::int64_t leaseNow = detail::LeaseNow();
    const std::int64_t expiry = kind != CResource::UDP_5MIN ? 0
                                : login != nullptr      ? std::numeric_limits<std::int64_t>::max()
                                                        : leaseNow + detail::kSubscriptionLeaseSeconds;
    for (auto it = mSubscriptions.begin(); it != mSubscriptions.end(); ++it) {
        if (it->sendId != sendId || it->sendId2 != sendId2 || it->kind != kind) {
            continue;
        }
        if (!SubscriptionCounts(*it, leaseNow)) {
            EraseSubscription(it);  // ended: a new record takes its place, without its bits
            break;
        }
        // Another client's at the same address: adding to it would let one client bind
        // another's record to its own login and change what it receives.
        if (!detail::MayActOn(it->login, login)) {
            return ERR_RES_DUPLICATE_SUBSCRIBERS;
        }
        it->mask |= mask;
        it->restoreAddress = restoreAddress;
        it->login = std::move(login);
        it->subscriber = subscriber;
        return ERR_OK;  // the lease keeps its end: adding to the record does not renew it
    }
    mSubscriptions.push_front(
        SubscrRecord{mask, kind, sendId, sendId2, thread, expiry, restoreAddress, std::move(login), subscriber});
    return ERR_OK;
}

unsigned int CServerResourceTree::RemoveSubscr(unsigned int mask, RES_SUBSCR_T kind, unsigned long sendId,
                                               unsigned short sendId2, const USER_IDENT_T* ident) {
    if (!mRoot->IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    // A network client unsubscribes under its login (if any): only its own records.
    const std::shared_ptr<const detail::PeerLogin> login =
        SendsTreeDatagrams(kind) ? detail::CurrentSubscriberLogin() : nullptr;
    TreeLock lock(*mLock);
    const std::int64_t leaseNow = detail::LeaseNow();
    for (auto it = mSubscriptions.begin(); it != mSubscriptions.end(); ++it) {
        if (it->sendId != sendId || it->sendId2 != sendId2 || it->kind != kind) {
            continue;
        }
        const bool counts = SubscriptionCounts(*it, leaseNow);
        if (counts && !detail::MayActOn(it->login, login)) {
            break;  // another client's at the same address
        }
        it->mask &= counts ? ~mask : 0u;
        if (it->mask == 0) {
            EraseSubscription(it);
        }
        if (!HasRestorePointRecord()) {
            mRestoreValues.clear();  // nobody is left to take them
        }
        return counts ? ERR_OK : ERR_RES_SUBSCRIBER_NOT_FOUND;
    }
    return ERR_RES_SUBSCRIBER_NOT_FOUND;
}

bool CServerResourceTree::FillsTreeMessage(const CResourceValue& value) {
    switch (value.Type()) {
    // A text is cut before a character that does not fit whole: one that arrives a few bytes
    // short of the field may have been longer.
    case CResourceValue::VALUE_TYPE_ASCII:
        return std::strlen(value.GetAscii()) >= kTreeMessageNarrowText - detail::kUtf8LongestContinuation;
    case CResourceValue::VALUE_TYPE_UNICODE: return std::wcslen(value.GetUnicode()) >= kTreeMessageWideText;
    case CResourceValue::VALUE_TYPE_TRANSPARENT: return true;
    default: return false;
    }
}

bool CServerResourceTree::TakeRestoreValue(const CResource::SubscrMsg& message, CResourceValue& value) {
    CResource::SubscrMsg copy = message;
    const std::string carried = CarriedValue(copy);
    TreeLock lock(*mLock);
    const auto found = mRestoreValues.find(CarriedPath(copy));
    if (found == mRestoreValues.end()) {
        return false;
    }
    std::deque<KeptValue>& values = found->second;
    const auto own = std::find_if(values.begin(), values.end(),
                                  [&carried](const KeptValue& candidate) { return candidate.carried == carried; });
    if (own == values.end()) {
        return false;
    }
    value = own->value;
    values.erase(own);
    if (values.empty()) {
        mRestoreValues.erase(found);
    }
    return true;
}

std::size_t CServerResourceTree::KeptRestoreValues() {
    TreeLock lock(*mLock);
    std::size_t count = 0;
    for (const auto& path : mRestoreValues) {
        count += path.second.size();
    }
    return count;
}

void CServerResourceTree::HoldBackAfterLoss(unsigned long sendId) {
    TreeLock lock(*mLock);
    mQueueDeliveries[sendId].holdBack = true;
}

unsigned int CServerResourceTree::LostNotifications(unsigned long sendId, bool& settled) {
    TreeLock lock(*mLock);
    const auto found = mQueueDeliveries.find(sendId);
    settled = found == mQueueDeliveries.end() || found->second.underWay == 0;
    return found != mQueueDeliveries.end() ? found->second.lost : 0;
}

unsigned int CServerResourceTree::ResumeNotifications(unsigned long sendId) {
    TreeLock lock(*mLock);
    const auto found = mQueueDeliveries.find(sendId);
    if (found == mQueueDeliveries.end()) {
        return 0;
    }
    const unsigned int lost = found->second.lost;
    found->second.lost = 0;
    return lost;
}

bool CServerResourceTree::HasRestorePointRecord() const {
    for (const SubscrRecord& record : mSubscriptions) {
        if ((record.mask & EVENT_RESTORE_POINT) != 0) {
            return true;
        }
    }
    return false;
}

bool CServerResourceTree::IsRestorePointIdent(const USER_IDENT_T* ident) {
    const unsigned int address = ident != nullptr ? ident->address : 0;
    TreeLock lock(*mLock);
    const std::int64_t leaseNow = detail::LeaseNow();
    // An ended record (not yet dropped by a pass) names no client: nobody would take the old
    // values kept for it.
    for (const SubscrRecord& record : mSubscriptions) {
        if ((record.mask & EVENT_RESTORE_POINT) != 0 && record.restoreAddress == address &&
            SubscriptionCounts(record, leaseNow)) {
            return true;
        }
    }
    return false;
}

void CServerResourceTree::CallSubscr(unsigned int event, CResource::RES_TRIGGER_CAUSE_T cause,
                                     const CResource* node, const CResourceValue* value) {
    {
        TreeLock lock(*mLock);
        if (mSubscriptions.empty()) {
            return;
        }
    }
    // The node's path is taken before the tree's lock (which is innermost).
    CResourcePath path;
    if (node != nullptr) {
        GetAbsolutePath(node, path, nullptr);
    }
    CResourcePath name(path);
    name.StripPath();

    CResource::SubscrMsg message{};
    message.kind = CServerResource::RES_TREE_NOTIFY;
    message.param = event;
    const bool full = (event == EVENT_PERSISTENT || event == EVENT_RESTORE_POINT) && node != nullptr &&
                      (cause != CResource::RES_CAUSE_SET || value != nullptr);
    if (full) {
        message.cause = cause;
        const bool deletion = cause == CResource::RES_CAUSE_DELETED && value != nullptr;
        PutText(BytesOf(message) + kSubscrPathOffset, kSubscrPathBytes, deletion ? value->GetAscii() : path.AsChar());
        if (!deletion && value != nullptr) {
            message.valueType = value->Type();
            detail::PutMessageValue(BytesOf(message) + kTreeValueOffset, sizeof message - kTreeValueOffset,
                                    *value);
        }
    } else {
        message.valueType = CResourceValue::VALUE_TYPE_ASCII;
        if (node != nullptr) {
            PutText(BytesOf(message) + kSubscrPathOffset, kShortNameBytes, name.AsChar());
        }
    }
    BytesOf(message)[sizeof message - 1] = 0;
    // A receiver knows the value kept for its message by the path and the value the message
    // carries.
    const std::string carriedPath = CarriedPath(message);

    // The receivers, chosen under the lock.
    std::vector<SubscrRecord> receivers;
    bool keptWhole = false;  // the value before the change is kept for the receivers to take
    {
        TreeLock lock(*mLock);
        const std::int64_t leaseNow = detail::LeaseNow();
        for (auto it = mSubscriptions.begin(); it != mSubscriptions.end();) {
            if (!SubscriptionCounts(*it, leaseNow)) {
                // Its login, its lease or its subscriber's right to read the root is gone.
                it = EraseSubscription(it);
                continue;
            }
            if (!CServerResource::ThreadExist(it->thread)) {
                // Datagram receivers are no thread of this process; the others went with theirs.
                const bool kept = it->kind == CResource::UDP || it->kind == CResource::UDP_FOREVER ||
                                  it->kind == CResource::UDP_5MIN;
                if (!kept) {
                    it = EraseSubscription(it);
                    continue;
                }
            }
            if ((it->mask & event) != 0) {
                if (DeliversBlockingToQueue(*it)) {
                    QueueDelivery& delivery = mQueueDeliveries[it->sendId];
                    if (delivery.holdBack && delivery.lost > 0) {
                        ++delivery.lost;  // held back until the receiver has caught up
                        ++it;
                        continue;
                    }
                    ++delivery.underWay;
                }
                receivers.push_back(*it);
            }
            ++it;
        }
        // The value before a restore-point client's change that the message cannot carry
        // whole is kept for the restore-point task, which takes it with the message it got
        // (found by the message's path, type and value field).
        if (event == EVENT_RESTORE_POINT && full && value != nullptr && !receivers.empty() &&
            FillsTreeMessage(*value)) {
            CResourceValue kept;
            kept.SetCopyType(CResourceValue::COPY_TYPE_COPY);
            kept = *value;
            mRestoreValues[carriedPath].push_back(KeptValue{CarriedValue(message), kept});
            keptWhole = true;
        } else if (!mRestoreValues.empty() && !HasRestorePointRecord()) {
            mRestoreValues.clear();  // its receiver went with its thread
        }
    }

    for (const SubscrRecord& record : receivers) {
        switch (record.kind) {
        case CResource::QUEUE:
        case CResource::QUEUE_FOREVER: {
            CResource::SubscrMsg copy = message;
            const bool blocking = DeliversBlockingToQueue(record);
            const unsigned int sent = DeliverToQueue(static_cast<std::uint32_t>(record.sendId), copy, blocking);
            if (sent != ERR_OK && keptWhole) {
                // Nobody takes the value kept for a message that was not delivered: left behind,
                // it would be taken as the old value of the node's next change (one from before a
                // clear too), and a replay would set it. One value was kept for the message: it
                // goes once, however many of its receivers failed.
                keptWhole = false;
                TreeLock lock(*mLock);
                DropKeptValue(mRestoreValues, carriedPath, CarriedValue(message), *value);
            }
            if (blocking) {
                bool holdBack = false;
                {
                    TreeLock lock(*mLock);
                    // (Gone with its subscription meanwhile: nobody is left to count for.)
                    if (const auto found = mQueueDeliveries.find(record.sendId); found != mQueueDeliveries.end()) {
                        QueueDelivery& delivery = found->second;
                        delivery.underWay -= delivery.underWay > 0 ? 1 : 0;
                        delivery.lost += sent != ERR_OK ? 1 : 0;
                        holdBack = delivery.holdBack;
                    }
                }
                if (sent != ERR_OK) {
                    // A receiver that asked not to miss a change (the journal) is told it did,
                    // and the loss is logged: a change is never dropped silently.
                    SysLogExt::PrintF(2,
                                      "%s[%p](): tree notification dropped, qid 0x%x res 0x%x, event 0x%x cause %u "
                                      "%s%s",
                                      kFnCallSubscr, static_cast<void*>(this),
                                      static_cast<unsigned int>(record.sendId), sent, event,
                                      static_cast<unsigned int>(cause), carriedPath.c_str(),
                                      holdBack ? " (the later ones wait until the receiver catches up)" : "");
                }
            }
            break;
        }
        case CResource::EVENT:
        case CResource::EVENT_FOREVER:
            FSetEvent(record.sendId);
            break;
        case CResource::UDP:
        case CResource::UDP_FOREVER:
        case CResource::UDP_5MIN: {
            const CResourceValue nameValue(node != nullptr ? name.AsChar() : "");
            const ResWire::Bytes datagram = ResWire::EncodeNotification(
                ResWire::NotifyLayout::basic, CServerResource::RES_TREE_NOTIFY, event, 0, nameValue);
            detail::SendDatagram(static_cast<std::uint32_t>(record.sendId), record.sendId2, datagram.data(),
                                 datagram.size());
            break;
        }
        default:
            break;
        }
    }
}

// --- Aggregates ----------------------------------------------------------------------------

unsigned int CServerResourceTree::AddValueToAggregate(RES_SUBSCR_T kind, const CResource::SubscrMsg* message,
                                                      unsigned int subscrId, unsigned long sendId,
                                                      unsigned short sendId2, unsigned long thread,
                                                      long intervalSec, unsigned int intervalMs) {
    if (message == nullptr) {
        return ERR_BAD_DATA;
    }
    TreeLock lock(*mLock);
    AGGREGATE_T* aggregate = nullptr;
    for (AGGREGATE_T& candidate : mAggregates) {
        if (candidate.sendid == sendId && candidate.sendid2 == sendId2) {
            aggregate = &candidate;
            break;
        }
    }
    bool changed = false;
    if (aggregate == nullptr) {
        AGGREGATE_T created{};
        created.kind = kind;
        created.sendid = sendId;
        created.sendid2 = sendId2;
        created.parameter = thread;
        created.intervalSec = intervalSec;
        created.intervalMs = intervalMs;
        created.message.kind = CServerResource::RES_NOTIFY_AGGR;
        mAggregates.push_front(created);
        aggregate = &mAggregates.front();
        changed = true;
    } else if (aggregate->intervalSec == 0 && aggregate->intervalMs == 0) {
        aggregate->intervalSec = intervalSec;
        aggregate->intervalMs = intervalMs;
        changed = intervalSec != 0 || intervalMs != 0;
    } else if (MillisecondsOf(intervalSec, intervalMs) <
               MillisecondsOf(aggregate->intervalSec, aggregate->intervalMs)) {
        aggregate->intervalSec = intervalSec;
        aggregate->intervalMs = intervalMs;
        changed = true;
    }
    if (aggregate->msgidx < kAggregateEntries) {
        const bool wasEmpty = aggregate->msgidx == 0;
        unsigned char* entry = BytesOf(aggregate->message) + kSubscrPathOffset + aggregate->msgidx * kAggregateEntryBytes;
        std::memset(entry, 0, kAggregateEntryBytes);
        std::memcpy(entry, &subscrId, sizeof subscrId);
        std::memcpy(entry + 4, &message->valueType, sizeof message->valueType);
        const auto* value = reinterpret_cast<const unsigned char*>(message) + kSubscrPathOffset;
        switch (message->valueType) {
        case CResourceValue::VALUE_TYPE_BOOL: std::memcpy(entry + 8, value, 1); break;
        case CResourceValue::VALUE_TYPE_INT32: std::memcpy(entry + 8, value, 4); break;
        case CResourceValue::VALUE_TYPE_DOUBLE: std::memcpy(entry + 8, value, 8); break;
        default: break;
        }
        ++aggregate->msgidx;
        if (aggregate->msgidx < kAggregateEntries) {
            if (changed || wasEmpty) {
                detail::RefreshTimeoutTask(mTimeoutTask);
            }
            return ERR_OK;
        }
    }
    return SendAggregate(aggregate);
}

unsigned int CServerResourceTree::SendAggregate(AGGREGATE_T* aggregate) {
    TreeLock lock(*mLock);
    CQueue queue;
    unsigned int status = queue.Attach(static_cast<unsigned int>(aggregate->sendid));
    if (status == ERR_OK) {
        status = queue.Send(reinterpret_cast<unsigned int*>(&aggregate->message), sizeof aggregate->message);
    }
    if (status != ERR_OK) {
        SysLogExt::PrintF(2, "%s[%p]() send failed, qid 0x%x res 0x%x", kFnSendAggregate, static_cast<void*>(this),
                          static_cast<unsigned int>(aggregate->sendid), status);
        return status;
    }
    long sec = 0;
    unsigned int ms = 0;
    GetMonotonicMilliTime(&sec, &ms);
    aggregate->lastSendSec = sec;
    aggregate->lastSendMs = ms;
    aggregate->msgidx = 0;
    std::memset(&aggregate->message, 0, sizeof aggregate->message);
    aggregate->message.kind = CServerResource::RES_NOTIFY_AGGR;
    return ERR_OK;
}

unsigned int CServerResourceTree::SendAggregate(unsigned long sendId, unsigned short sendId2) {
    TreeLock lock(*mLock);
    for (AGGREGATE_T& aggregate : mAggregates) {
        if (aggregate.sendid == sendId && aggregate.sendid2 == sendId2) {
            if (aggregate.msgidx > 0) {
                SendAggregate(&aggregate);
            }
            break;
        }
    }
    return ERR_OK;
}

unsigned int CServerResourceTree::SendAggregates(bool force) {
    TreeLock lock(*mLock);
    long nowSec = 0;
    unsigned int nowMs = 0;
    GetMonotonicMilliTime(&nowSec, &nowMs);
    unsigned int status = ERR_OK;
    for (auto it = mAggregates.begin(); it != mAggregates.end();) {
        if (!CServerResource::ThreadExist(it->parameter)) {
            it = mAggregates.erase(it);
            continue;
        }
        if (it->msgidx > 0) {
            std::int64_t dueSec = it->lastSendSec + it->intervalSec;
            std::int64_t dueMs = static_cast<std::int64_t>(it->lastSendMs) + it->intervalMs;
            if (dueMs >= 1000) {
                dueSec += 1;
                dueMs -= 1000;
            }
            const bool due = nowSec > dueSec || (nowSec == dueSec && static_cast<std::int64_t>(nowMs) >= dueMs);
            if (force || due) {
                status = SendAggregate(&*it);
            }
        }
        ++it;
    }
    return status;
}

void CServerResourceTree::SetTimeoutTask(CResourceSubscrTimeoutTask* task) {
    TreeLock lock(*mLock);
    mTimeoutTask = task;
}

unsigned int CServerResourceTree::GetAggregatesTimeout() {
    TreeLock lock(*mLock);
    long nowSec = 0;
    unsigned int nowMs = 0;
    GetMonotonicMilliTime(&nowSec, &nowMs);
    bool any = false;
    std::int64_t smallest = 0;
    for (const AGGREGATE_T& aggregate : mAggregates) {
        if (aggregate.msgidx == 0) {
            continue;
        }
        std::int64_t due = 0;
        if (aggregate.lastSendSec == 0 && aggregate.lastSendMs == 0) {
            due = MillisecondsOf(aggregate.intervalSec, aggregate.intervalMs);
        } else {
            due = (aggregate.lastSendSec + aggregate.intervalSec - nowSec) * 1000 + aggregate.lastSendMs +
                  aggregate.intervalMs - nowMs;
            if (due < 0) {
                due = 0;
            }
        }
        if (!any || due < smallest) {
            smallest = due;
            any = true;
        }
    }
    if (!any) {
        return 0xFFFFFFFFu;
    }
    return smallest >= 0xFFFFFFFF ? 0xFFFFFFFEu : static_cast<unsigned int>(smallest);
}

unsigned int CServerResourceTree::DumpAggregates() {
    TreeLock lock(*mLock);
    for (AGGREGATE_T& aggregate : mAggregates) {
        std::printf("=== aggregate sendid 0x%jxsendid2 0x%x\n", static_cast<std::uintmax_t>(aggregate.sendid),
                    static_cast<unsigned int>(aggregate.sendid2));
        for (unsigned int i = 0; i < kAggregateEntries; ++i) {
            const unsigned char* entry = BytesOf(aggregate.message) + kSubscrPathOffset + i * kAggregateEntryBytes;
            unsigned int subscrId = 0;
            unsigned int valueType = 0;
            std::memcpy(&subscrId, entry, sizeof subscrId);
            std::memcpy(&valueType, entry + 4, sizeof valueType);
            if (valueType == 0) {
                continue;
            }
            std::printf("--= msg %d (msgidx %d)\n", static_cast<int>(i), static_cast<int>(aggregate.msgidx));
            std::printf("ulParam: 0x%x\n", subscrId);
        }
    }
    std::fflush(stdout);
    return ERR_OK;
}

}  // namespace VREX
