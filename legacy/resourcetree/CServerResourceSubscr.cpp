// Subscribers of server nodes and the notification pass: records are chosen under the node
// lock and delivered from private copies after it is released, so a subscriber may call back
// into the node while it is being notified.
#include "legacy/resourcetree/CServerResource.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/Events.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/detail/PeerLogin.h"
#include "legacy/resourcetree/detail/ServerResourceInternals.h"
#include "legacy/resourcetree/detail/SubscriptionLease.h"

namespace VREX {

namespace {

using Record = CServerResource::SubscrRecord;

constexpr unsigned int kLowPriorityNotify = 0x80000001u;
constexpr unsigned int kReplyMessageBytes = 64;
constexpr unsigned int kFullMessageBytes = sizeof(CResource::SubscrMsg);
constexpr unsigned int kShortTextByte = 63;     // the last text byte of a cut message
constexpr unsigned int kShortWideWordAt = 60;   // the last wide character of a cut message

bool IsQueueKind(CResource::RES_SUBSCR_T kind) {
    switch (kind) {
    case CResource::QUEUE:
    case CResource::QUEUE_LOW_PRIO:
    case CResource::QUEUE_FOREVER:
    case CResource::QUEUE_FOREVER_LOW_PRIO:
        return true;
    default:
        return false;
    }
}

bool IsAggregatedKind(CResource::RES_SUBSCR_T kind) {
    switch (kind) {
    case CResource::QUEUE_AGGR:
    case CResource::QUEUE_AGGR_LOW_PRIO:
    case CResource::QUEUE_AGGR_FOREVER:
    case CResource::QUEUE_AGGR_FOREVER_LOW_PRIO:
        return true;
    default:
        return false;
    }
}

bool IsEventKind(CResource::RES_SUBSCR_T kind) {
    return kind == CResource::EVENT || kind == CResource::EVENT_FOREVER;
}

// The UDP kinds and the datagram layout they receive. UDP_5MIN is the lasting kind of network
// cameras and receives the basic layout like UDP.
bool DatagramLayoutOf(CResource::RES_SUBSCR_T kind, ResWire::NotifyLayout* layout) {
    switch (kind) {
    case CResource::UDP:
    case CResource::NOREPLY:
    case CResource::UDP_FOREVER:
    case CResource::UDP_5MIN:
        *layout = ResWire::NotifyLayout::basic;
        return true;
    case CResource::UDPv2:
    case CResource::UDPv2_FOREVER:
        *layout = ResWire::NotifyLayout::extended;
        return true;
    default:
        return false;
    }
}

// The kinds whose records are told apart by the port too.
bool KeyedByPort(CResource::RES_SUBSCR_T kind) {
    switch (kind) {
    case CResource::UDP:
    case CResource::UDPv2:
    case CResource::UDP_FOREVER:
    case CResource::UDP_5MIN:
    case CResource::UDPv2_FOREVER:
        return true;
    default:
        return false;
    }
}

bool IsInfoKind(CResource::RES_SUBSCR_T kind) {
    switch (kind) {
    case CResource::QUEUE:
    case CResource::QUEUE_LOW_PRIO:
    case CResource::UDP:
    case CResource::UDPv2:
    case CResource::QUEUE_FOREVER:
    case CResource::QUEUE_FOREVER_LOW_PRIO:
    case CResource::UDP_FOREVER:
    case CResource::UDP_5MIN:
    case CResource::UDPv2_FOREVER:
        return true;
    default:
        return false;
    }
}

bool IsLasting(const Record& record) {
    return record.SendType >= CResource::RES_SUBSCR_FOREVER_BIT;
}

bool IsExcluded(const Record& record, std::uint64_t excludeId, unsigned short excludeId2) {
    return record.SendId == excludeId && (excludeId2 == CServerResource::kNoExcludeId2 ||
                                          record.SendId2 == excludeId2);
}

// Whether now (seconds, milliseconds) is later than last + interval.
bool IntervalPassed(const Record& record, std::int64_t nowSec, unsigned int nowMs) {
    std::int64_t dueSec = record.LastNotifySec + record.MinIntervalSec;
    std::int64_t dueMs = static_cast<std::int64_t>(record.LastNotifyMs) + record.MinIntervalMs;
    dueSec += dueMs / 1000;
    dueMs %= 1000;
    return nowSec > dueSec || (nowSec == dueSec && static_cast<std::int64_t>(nowMs) > dueMs);
}

void Advance(std::int64_t& sec, unsigned int& ms) {
    if (++ms >= 1000) {
        ms -= 1000;
        ++sec;
    }
}

// Sends one message with the queue's message size; a text message is cut to 64 bytes for a
// queue of short messages, its text ending inside them (a narrow one before a character that
// does not fit whole).
unsigned int SendToQueue(CQueue& queue, CResource::SubscrMsg& message, bool textValue) {
    const unsigned int size = queue.GetMessageSize();
    if (size < kFullMessageBytes && textValue) {
        auto* bytes = reinterpret_cast<unsigned char*>(&message);
        if (message.valueType == CResourceValue::VALUE_TYPE_ASCII) {
            detail::CutMessageText(message, kShortTextByte);
        } else {
            std::memset(bytes + kShortWideWordAt, 0, sizeof(std::uint32_t));
        }
    }
    const unsigned int length = size < kFullMessageBytes ? size : kFullMessageBytes;
    return queue.Send(reinterpret_cast<unsigned int*>(&message), length);
}

// Who subscribes: the identity given, else the calling thread's user.
CResource::USER_IDENT_T SubscriberOf(const CResource::USER_IDENT_T* ident) {
    return ident != nullptr ? *ident : CResource::USER_IDENT_T{get_user_id(), 0};
}

// The queue a subscriber's messages go to: the one attached when it subscribed, or, when that
// is gone (no queue of that id, or a new queue with a new key), the queue as it is now.
class SubscriberQueue {
public:
    explicit SubscriberQueue(const Record& record) : mRecord(record) {}

    // 0, or the failure of the send or of attaching the queue.
    unsigned int Send(CResource::SubscrMsg& message, bool textValue) {
        if (mFresh == nullptr && mRecord.queue) {
            const unsigned int sent = SendToQueue(*mRecord.queue, message, textValue);
            if (sent != FMQ_ERR_WRONG_KEY && sent != FMQ_ERR_NOT_FOUND) {
                return sent;
            }
        }
        if (mFresh == nullptr) {
            mFresh = std::make_unique<CQueue>();
            mAttached = mFresh->Attach(static_cast<unsigned int>(mRecord.SendId));
        }
        return mAttached != ERR_OK ? mAttached : SendToQueue(*mFresh, message, textValue);
    }

private:
    const Record& mRecord;
    std::unique_ptr<CQueue> mFresh;
    unsigned int mAttached = ERR_OK;
};

}  // namespace

// --- Managing subscribers ------------------------------------------------------------------

unsigned int CServerResource::AddSubscr(RES_SUBSCR_T sendType, unsigned long sendId,
                                        unsigned short sendId2, unsigned int sendParam,
                                        unsigned long subscrId, RES_SUBSCR_T replyType,
                                        unsigned int replyParam, unsigned int minIntervalMs,
                                        const USER_IDENT_T* ident) {
    if (!IsSubscrSupported() || !IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (sendType != QUEUE && sendType != QUEUE_FOREVER && replyType != NOREPLY) {
        return ERR_UNSUPPORTED;
    }
    _messtype_t type = RES_NOTIFY;
    if (IsAggregatedKind(sendType)) {
        if (mValueType != CResourceValue::VALUE_TYPE_BOOL && mValueType != CResourceValue::VALUE_TYPE_INT32 &&
            mValueType != CResourceValue::VALUE_TYPE_DOUBLE) {
            return ERR_UNSUPPORTED;
        }
        type = RES_NOTIFY_AGGR;
    }
    return AddSubscriber(type, sendType, sendId, sendId2, sendParam, subscrId, replyType, replyParam,
                         minIntervalMs, ident);
}

unsigned int CServerResource::AddInfoSubscr(RES_SUBSCR_T sendType, unsigned long sendId,
                                            unsigned short sendId2, unsigned int sendParam,
                                            unsigned long subscrId, const USER_IDENT_T* ident) {
    if (!IsSubscrSupported() || !IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    if (!IsInfoKind(sendType)) {
        return ERR_UNSUPPORTED;
    }
    return AddSubscriber(RES_NOTIFY_INFO, sendType, sendId, sendId2, sendParam, subscrId, NOREPLY, 0, 0, ident);
}

unsigned int CServerResource::AddSubscrInternal(_messtype_t type, RES_SUBSCR_T sendType,
                                                std::uint64_t sendId, unsigned short sendId2,
                                                unsigned int sendParam, std::uint64_t subscrId,
                                                RES_SUBSCR_T replyType, unsigned int replyParam,
                                                unsigned int minIntervalMs) {
    return AddSubscriber(type, sendType, sendId, sendId2, sendParam, subscrId, replyType, replyParam,
                         minIntervalMs, nullptr);
}

// The node acts on a UDP_5MIN lease itself: otherwise the records of network clients that went
// away would never end, and datagrams would go to their addresses forever. A record whose
// subscriber may no longer read the node ends too, so that a withdrawn right stops the values
// sent to it.
bool CServerResource::SubscriptionCounts(const SubscrRecord& record, std::int64_t leaseNow) const {
    return !detail::LoginEnded(record.login) && (record.SendType != UDP_5MIN || leaseNow < record.Expiry) &&
           IsGetAllowed(&record.subscriber);
}

unsigned int CServerResource::AddSubscriber(_messtype_t type, RES_SUBSCR_T sendType, std::uint64_t sendId,
                                            unsigned short sendId2, unsigned int sendParam, std::uint64_t subscrId,
                                            RES_SUBSCR_T replyType, unsigned int replyParam,
                                            unsigned int minIntervalMs, const USER_IDENT_T* ident) {
    // A network client subscribes under its login (if any): the subscription ends with it.
    ResWire::NotifyLayout layout = ResWire::NotifyLayout::basic;
    std::shared_ptr<const detail::PeerLogin> login =
        DatagramLayoutOf(sendType, &layout) ? detail::CurrentSubscriberLogin() : nullptr;
    const USER_IDENT_T subscriber = SubscriberOf(ident);
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    const std::int64_t leaseNow = detail::LeaseNow();
    const std::int64_t expiry = sendType == UDP_5MIN ? leaseNow + detail::kSubscriptionLeaseSeconds : 0;
    for (auto it = mSubscribers.begin(); it != mSubscribers.end(); ++it) {
        Record& record = *it;
        if (record.SendId != sendId || record.SendId2 != sendId2 || record.SendParam != sendParam ||
            record.SendType != sendType) {
            continue;
        }
        if (!SubscriptionCounts(record, leaseNow)) {
            // Ended (its login, its lease or its subscriber's right is gone): replaced below.
            mSubscribers.erase(it);
            break;
        }
        // Another client's at the same address: neither renewed nor taken over.
        if (sendType != UDP_5MIN || !detail::MayActOn(record.login, login)) {
            return ERR_RES_DUPLICATE_SUBSCRIBERS;
        }
        record.login = std::move(login);
        record.subscriber = subscriber;
        record.ReplyType = replyType;
        record.ReplyParam = replyParam;
        record.SubscrId = subscrId;
        record.Expiry = expiry;
        record.MinIntervalSec = minIntervalMs / 1000;
        record.MinIntervalMs = minIntervalMs % 1000;
        record.LastNotifySec = 0;
        record.LastNotifyMs = 0;
        return ERR_OK;
    }
    Record record{};
    record.SubscrType = type;
    record.SendType = sendType;
    record.ReplyType = replyType;
    record.SendId = sendId;
    record.SendId2 = sendId2;
    record.SendParam = sendParam;
    record.ReplyParam = replyParam;
    record.SubscrId = subscrId;
    record.Expiry = expiry;
    record.MinIntervalSec = minIntervalMs / 1000;
    record.MinIntervalMs = minIntervalMs % 1000;
    record.login = std::move(login);
    record.subscriber = subscriber;
    if (IsQueueKind(sendType)) {
        // Attached once here; a delivery attaches again only when this queue is gone.
        auto queue = std::make_shared<CQueue>();
        if (queue->Attach(static_cast<unsigned int>(sendId)) == ERR_OK) {
            record.queue = std::move(queue);
        }
    }
    mSubscribers.push_front(record);
    return ERR_OK;
}

unsigned int CServerResource::RemoveSubscr(RES_SUBSCR_T sendType, unsigned long sendId,
                                           unsigned short sendId2, unsigned int sendParam,
                                           const USER_IDENT_T* ident) {
    if (!IsSubscrSupported() || !IsGetAllowed(ident)) {
        return ERR_UNSUPPORTED;
    }
    // A network client cancels under its login (if any): only its own subscriptions.
    ResWire::NotifyLayout layout = ResWire::NotifyLayout::basic;
    const std::shared_ptr<const detail::PeerLogin> login =
        DatagramLayoutOf(sendType, &layout) ? detail::CurrentSubscriberLogin() : nullptr;
    LockHold lock;
    if (const unsigned int status = lock.Take(*this); status != ERR_OK) {
        return status;
    }
    const std::int64_t leaseNow = detail::LeaseNow();
    for (auto it = mSubscribers.begin(); it != mSubscribers.end(); ++it) {
        if (it->SendId != sendId || it->SendId2 != sendId2 || it->SendParam != sendParam ||
            it->SendType != sendType) {
            continue;
        }
        if (!SubscriptionCounts(*it, leaseNow)) {
            mSubscribers.erase(it);  // ended already: it counts for nothing
            return ERR_RES_SUBSCRIBER_NOT_FOUND;
        }
        if (!detail::MayActOn(it->login, login)) {
            return ERR_RES_SUBSCRIBER_NOT_FOUND;  // another client's at the same address
        }
        mSubscribers.erase(it);
        return ERR_OK;
    }
    return ERR_RES_SUBSCRIBER_NOT_FOUND;
}

unsigned int CServerResource::GetNumSubscr() const {
    if (!IsSubscrSupported()) {
        return 0;
    }
    LockHold lock;
    lock.Take(*this);
    return static_cast<unsigned int>(mSubscribers.size());
}

unsigned int CServerResource::GetNumSubscrReply() const {
    if (!IsSubscrSupported()) {
        return 0;
    }
    LockHold lock;
    lock.Take(*this);
    unsigned int count = 0;
    for (const Record& record : mSubscribers) {
        if (record.ReplyType != NOREPLY) {
            ++count;
        }
    }
    return count;
}

bool CServerResource::SubscrExists(RES_SUBSCR_T kind, unsigned int sendId, unsigned short sendId2) const {
    LockHold lock;
    lock.Take(*this);
    for (const Record& record : mSubscribers) {
        if (record.SendType == kind && record.SendId == sendId &&
            (!KeyedByPort(kind) || record.SendId2 == sendId2)) {
            return true;
        }
    }
    return false;
}

unsigned int CServerResource::DumpSubscr() const {
    LockHold lock;
    lock.Take(*this);
    std::printf("=== subscribers to \"%s\":\n", mPath.AsChar());
    for (const Record& record : mSubscribers) {
        std::printf("SubscrType: %s\n", record.SubscrType == RES_NOTIFY ? "RES_NOTIFY" : "RES_NOTIFY_INFO");
        // A kind without a name leaves its line open: the next field follows on it.
        std::printf("SendType:   ");
        if (const char* text = SubscrTypeText(record.SendType)) {
            std::printf("%s\n", text);
        }
        std::printf("ReplyType:  ");
        if (const char* text = ReplyTypeText(record.ReplyType)) {
            std::printf("%s\n", text);
        }
        std::printf("SendId:     0x%lu", static_cast<unsigned long>(record.SendId));
        if (IsQueueKind(record.SendType)) {
            CQueue queue;
            wchar_t name[16] = {};
            if (queue.Attach(static_cast<unsigned int>(record.SendId)) == ERR_OK &&
                queue.GetQueueName(name) == ERR_OK) {
                std::printf(" (%ls)", name);
            }
        }
        std::printf("\nSendId2:    0x%x\n", static_cast<unsigned int>(record.SendId2));
        std::printf("SendParam:  0x%x\n", record.SendParam);
        std::printf("ReplyParam: 0x%lu\n", static_cast<unsigned long>(record.ReplyParam));
        std::printf("SubscrId:   0x%08lx\n", static_cast<unsigned long>(record.SubscrId));
        std::printf("LastNotify: %u.%u\n", static_cast<unsigned int>(record.LastNotifySec), record.LastNotifyMs);
        std::printf("MinInterval: %ld.%u\n", static_cast<long>(record.MinIntervalSec), record.MinIntervalMs);
        std::printf("===\n");
    }
    return static_cast<unsigned int>(std::fflush(stdout));
}

void CServerResource::InhibitSynchronousSubscriptions(bool inhibit) {
    mbInhibitSyncSubscr.store(inhibit);
}

bool CServerResource::IsSynchronousSubscriptionsInhibited() {
    return mbInhibitSyncSubscr.load();
}

bool CServerResource::ThreadExist(std::uint64_t /*threadId*/) {
    return true;
}

void CServerResource::SubscriptionsEnded() {}

// --- The notification pass -----------------------------------------------------------------

unsigned int CServerResource::CallSubscr(RES_TRIGGER_CAUSE_T cause, RES_WAIT_T wait, unsigned int timeout,
                                         std::uint64_t excludeId, unsigned short excludeId2,
                                         NOTIFY_T parentNotify, bool force) {
    CResourceValue value;
    Get(value, nullptr);  // a failure leaves a default value, which is sent as it is
    return CallSubscr(cause, value, wait, timeout, excludeId, excludeId2, parentNotify, force);
}

unsigned int CServerResource::CallSubscr(RES_TRIGGER_CAUSE_T cause, const CResourceValue& value,
                                         RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                                         unsigned short excludeId2, NOTIFY_T parentNotify, bool force) {
    return CallSubscrInternal(cause, value, wait, false, force, timeout, excludeId, excludeId2,
                              parentNotify);
}

unsigned int CServerResource::CallSubscrInternal(RES_TRIGGER_CAUSE_T cause, const CResourceValue& value,
                                                 RES_WAIT_T wait, bool locked, bool force,
                                                 unsigned int timeout, std::uint64_t excludeId,
                                                 unsigned short excludeId2, NOTIFY_T parentNotify,
                                                 const detail::PassSource* source) {
    SubscrMsg message;
    SubscrMsg info;
    detail::BuildNodeMessage(message, cause, value);
    detail::BuildInfoMessage(info, value);
    // A deletion hands over the parent and tree its node has left; the value goes with them.
    detail::PassSource passSource = source != nullptr ? *source : detail::PassSource{};
    passSource.value = &value;
    return ExecuteSubscr(&message.kind, &info.kind, wait, timeout, excludeId, excludeId2, parentNotify,
                         locked, force, passSource);
}

unsigned int CServerResource::ExecuteSubscr(unsigned int* messageWords, unsigned int* infoWords,
                                            RES_WAIT_T wait, unsigned int timeout, std::uint64_t excludeId,
                                            unsigned short excludeId2, NOTIFY_T parentNotify, bool locked,
                                            bool force, const detail::PassSource& source) {
    // The lock the caller handed over is released by this pass, on every path.
    LockHold held;
    if (locked) {
        held.Adopt(*this);
    }
    if (messageWords == nullptr || infoWords == nullptr) {
        return ERR_BAD_DATA;
    }
    // The words are those of a whole message, whose first member the pointer addresses.
    SubscrMsg& message = *reinterpret_cast<SubscrMsg*>(messageWords);
    SubscrMsg& infoMessage = *reinterpret_cast<SubscrMsg*>(infoWords);
    CServerResource* parent = source.parent != nullptr ? source.parent : mParent.load(std::memory_order_acquire);
    const unsigned int attr = mAttr.load();
    unsigned int status = ERR_OK;
    if ((attr & RES_ATTR_SUBSCR) == 0) {
        held.Release();
    } else {
        // The subscriber list is guarded by the node's lock. A node without a lock of its own
        // writes without it (its value is guarded elsewhere), so its caller holds none: the
        // list then still needs the lock that guards the node in the tree, as the
        // subscriptions' changes take it.
        LockHold own;
        if (!held.Held()) {
            if (const unsigned int taken = own.Take(*this); taken != ERR_OK) {
                return taken;
            }
        }
        const unsigned int waitLimit = timeout == 0 ? kInfiniteWait : timeout;
        long nowSecLong = 0;
        unsigned int nowMs = 0;
        GetMonotonicMilliTime(&nowSecLong, &nowMs);
        std::int64_t nowSec = nowSecLong;

        // Subscriptions that have ended (their login, their lease or their subscriber's right to
        // read the node is gone) go first, unsent.
        const std::int64_t leaseNow = detail::LeaseNow();
        const bool hadSubscribers = !mSubscribers.empty();
        mSubscribers.remove_if([&](const Record& record) { return !SubscriptionCounts(record, leaseNow); });
        // Selection and removal, under the lock.
        std::vector<PassCopy> copies;
        copies.reserve(mSubscribers.size());
        for (Record& record : mSubscribers) {
            if (IsExcluded(record, excludeId, excludeId2)) {
                continue;
            }
            const bool minimal = record.MinIntervalSec == 0 && record.MinIntervalMs == 0;
            if (minimal || IsAggregatedKind(record.SendType) || force ||
                IntervalPassed(record, nowSec, nowMs)) {
                Advance(nowSec, nowMs);
                record.LastNotifySec = nowSec;
                record.LastNotifyMs = nowMs;
                copies.push_back(PassCopy{record, false});
            }
        }
        mSubscribers.remove_if([&](const Record& record) {
            const bool stays = (IsLasting(record) || IsExcluded(record, excludeId, excludeId2)) &&
                               record.SubscrId != kOneShotSubscrId;
            return !stays;
        });
        if (mType == RES_TYPE_INDEX) {
            detail::PutIndexName(message, mName);
        }
        const bool ended = hadSubscribers && mSubscribers.empty();
        const bool inhibited = mbInhibitSyncSubscr.load();
        CServerResourceTree* tree = mpTree.load();
        if (tree == nullptr) {
            tree = source.tree;  // a deletion's report: the aggregates are still the tree's
        }
        held.Release();
        own.Release();
        if (ended) {
            SubscriptionsEnded();
        }

        const bool textValue = message.valueType == CResourceValue::VALUE_TYPE_ASCII ||
                               message.valueType == CResourceValue::VALUE_TYPE_UNICODE;
        // Delivery, from the copies, without the lock.
        for (PassCopy& copy : copies) {
            if (status == ERR_TIMEOUT) {
                break;
            }
            Record& record = copy.record;
            ResWire::NotifyLayout layout = ResWire::NotifyLayout::basic;
            if (IsQueueKind(record.SendType)) {
                SubscriberQueue queue(record);
                if (record.SubscrType == RES_NOTIFY_INFO) {
                    SubscrMsg info = infoMessage;
                    info.kind = RES_NOTIFY_INFO;
                    info.param = record.SendParam;
                    status = queue.Send(info, false);
                } else {
                    SubscrMsg notification = message;
                    notification.kind =
                        (record.SendType == QUEUE_LOW_PRIO || record.SendType == QUEUE_FOREVER_LOW_PRIO)
                            ? kLowPriorityNotify
                            : static_cast<unsigned int>(RES_NOTIFY);
                    notification.param = record.SendParam;
                    status = queue.Send(notification, textValue);
                    if (status == ERR_OK && wait != RES_WAIT_NONE && !inhibited &&
                        (record.ReplyType == QUEUE || record.ReplyType == EVENT)) {
                        std::uint64_t target = record.ReplyParam;
                        if (record.ReplyType == EVENT) {
                            target = FCreateEvent(nullptr, 0, 0, nullptr);
                            record.ReplyParam = target;
                            // No event made (handle 0): the request still goes, and nothing is waited for.
                            copy.ownsReplyEvent = target != 0;
                        }
                        SubscrMsg request;
                        detail::BuildReplyRequest(request, message.valueType, record.SendParam,
                                                  record.ReplyType, target);
                        status = queue.Send(request, false);
                    }
                }
            } else if (IsAggregatedKind(record.SendType)) {
                if (tree != nullptr) {
                    tree->AddValueToAggregate(record.SendType, &message, record.SendParam, record.SendId,
                                              record.SendId2, record.SubscrId, record.MinIntervalSec,
                                              record.MinIntervalMs);
                }
            } else if (IsEventKind(record.SendType)) {
                if (FSetEvent(record.SendId) == 0) {
                    status = GetLastError();
                }
            } else if (DatagramLayoutOf(record.SendType, &layout) && source.value != nullptr) {
                const ResWire::Bytes datagram = ResWire::EncodeNotification(
                    layout, record.SubscrType, record.SendParam, message.cause, *source.value);
                detail::SendDatagram(static_cast<std::uint32_t>(record.SendId), record.SendId2,
                                     datagram.data(), datagram.size());
            }

            // Waiting for this subscriber's reply.
            if (status == ERR_OK && wait == RES_WAIT_EACH && !inhibited) {
                if (record.ReplyType == EVENT && copy.ownsReplyEvent) {
                    const DWORD woken = FWaitForSingleObject(record.ReplyParam, waitLimit);
                    FCloseEvent(record.ReplyParam);
                    copy.ownsReplyEvent = false;
                    status = woken == kWaitObject0    ? ERR_OK
                             : woken == kWaitTimeout  ? ERR_TIMEOUT
                             : woken == kWaitFailed   ? ERR_BAD_DATA
                                                      : ERR_OK;
                } else if (record.ReplyType == QUEUE && record.SubscrType == RES_NOTIFY &&
                           IsQueueKind(record.SendType)) {
                    unsigned int reply[kReplyMessageBytes / sizeof(unsigned int)] = {};
                    status = detail::ReceiveReply(static_cast<std::uint32_t>(record.ReplyParam), waitLimit, reply);
                    if (status == ERR_OK && reply[0] != RES_REPLY) {
                        status = ERR_BAD_DATA;
                    }
                }
            }
        }

        // Waiting for the replies of all together.
        if (wait == RES_WAIT_ALL && !inhibited && status != ERR_TIMEOUT) {
            std::vector<HANDLE> handles;
            for (PassCopy& copy : copies) {
                if (copy.ownsReplyEvent && copy.record.ReplyParam != 0) {
                    handles.push_back(copy.record.ReplyParam);
                    copy.ownsReplyEvent = false;
                }
            }
            status = ERR_OK;
            unsigned int remaining = waitLimit;
            while (!handles.empty()) {
                const unsigned int started = GetTickCount();
                const DWORD woken = FWaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                            0, remaining);
                if (woken == kWaitFailed) {
                    status = ERR_BAD_DATA;
                    break;
                }
                if (woken == kWaitTimeout) {
                    status = ERR_TIMEOUT;
                    break;
                }
                if (woken < handles.size()) {
                    FCloseEvent(handles[woken]);
                    handles.erase(handles.begin() + woken);
                }
                // An unlimited wait stays unlimited: shortened by the time spent, it would become
                // a limit of about 49.7 days and end with a time-out.
                if (remaining != kInfiniteWait) {
                    const unsigned int elapsed = GetTickCount() - started;
                    remaining = elapsed >= remaining ? 0 : remaining - elapsed;
                }
            }
            for (HANDLE handle : handles) {
                FCloseEvent(handle);
            }
        }
        // Reply events this pass made and did not wait for.
        for (PassCopy& copy : copies) {
            if (copy.ownsReplyEvent) {
                FCloseEvent(copy.record.ReplyParam);
            }
        }
    }

    if (parentNotify == NOTIFY_ON && (attr & RES_ATTR_NOTIFY_PARENT) != 0 && status == ERR_OK &&
        parent != nullptr) {
        // The parent's subscribers get the same messages, not forced; the parent's own lock is
        // not held.
        detail::PassSource climb;
        climb.value = source.value;
        climb.tree = source.tree;
        return parent->ExecuteSubscr(messageWords, infoWords, wait, timeout, excludeId, excludeId2, NOTIFY_ON,
                                     false, false, climb);
    }
    return status;
}

// --- Replies -------------------------------------------------------------------------------

CText Mevent_Extract_EventId(CText text) {
    constexpr std::size_t kStart = 15;
    constexpr std::size_t kLength = 8;
    return text.GetLength() > kStart ? text.Mid(kStart, kLength) : CText("");
}

unsigned int CServerResource::SendReply(SubscrMsg& request) {
    if (request.kind != RES_REPLY_REQUEST) {
        return ERR_BAD_DATA;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&request);
    unsigned int replyKind = 0;
    std::uint64_t target = 0;
    std::uint64_t process = 0;
    std::memcpy(&replyKind, bytes + 16, sizeof replyKind);
    std::memcpy(&target, bytes + 20, sizeof target);
    std::memcpy(&process, bytes + 32, sizeof process);
    if (replyKind == EVENT) {
        // Event handles are objects of this process: an event of another one cannot be set.
        if (process != GetCurrentProcessId()) {
            return ERR_UNSUPPORTED;
        }
        // Setting it answers what FSetEvent answered (1).
        const BOOL set = FSetEvent(target);
        return set != 0 ? static_cast<unsigned int>(set) : ERR_NOHANDLE;
    }
    if (replyKind == QUEUE) {
        unsigned int reply[kReplyMessageBytes / sizeof(unsigned int)] = {};
        reply[0] = RES_REPLY;
        reply[1] = request.valueType;
        reply[3] = request.param;
        CQueue queue;
        queue.Attach(static_cast<unsigned int>(target));
        return queue.Send(reply, kReplyMessageBytes);
    }
    return ERR_BAD_DATA;
}

}  // namespace VREX
