/*
 * Keeps the base class's atomic cached mark and maps subscription kinds to fixed texts for dumps.
 */
#include "legacy/resourcetree/CResource.h"

namespace VREX {

CResource::~CResource() = default;

unsigned int CResource::SetCached(bool isCached) {
    cached.store(isCached);
    return 0;
}

bool CResource::IsCached() {
    return cached.load();
}

const char* CResource::SubscrTypeText(RES_SUBSCR_T kind) {
    // Without a default label a compiler can warn when a new kind lacks a text; values outside the
    // enum reach the null return below.
    switch (kind) {
    case QUEUE: return "QUEUE";
    case QUEUE_LOW_PRIO: return "QUEUE (low prio)";
    case QUEUE_AGGR: return "QUEUE_AGGR";
    case QUEUE_AGGR_LOW_PRIO: return "QUEUE_AGGR (low prio)";
    case EVENT: return "EVENT";
    case UDP: return "UDP";
    case NOREPLY: return "NOREPLY";
    case UDPv2: return "UDPv2";
    case QUEUE_FOREVER: return "QUEUE_FOREVER";
    case QUEUE_FOREVER_LOW_PRIO: return "QUEUE_FOREVER (low prio)";
    case QUEUE_AGGR_FOREVER: return "QUEUE_AGGR_FOREVER";
    case QUEUE_AGGR_FOREVER_LOW_PRIO: return "QUEUE_AGGR_FOREVER (low prio)";
    case EVENT_FOREVER: return "EVENT_FOREVER";
    case UDP_FOREVER: return "UDP_FOREVER";
    // Needs its own text: 266 without the lasting bit 256 is 10, which is NOREPLY and not UDP.
    case UDP_5MIN: return "UDP_5MIN";
    case UDPv2_FOREVER: return "UDPv2_FOREVER";
    }
    return nullptr;
}

const char* CResource::ReplyTypeText(RES_SUBSCR_T kind) {
    // Kinds are compared whole, so a lasting one such as QUEUE_FOREVER (256) gives null, not
    // "QUEUE".
    switch (kind) {
    case QUEUE: return "QUEUE";
    case EVENT: return "EVENT";
    case UDP: return "UDP";
    case NOREPLY: return "NOREPLY";
    default: return nullptr;
    }
}

}  // namespace VREX
