/*
 * Keeps an ordered, doubly linked list of heap-allocated values, each held by an entry that the
 * list owns. Every addition ends in Append, and a single removal goes through Unlink and then
 * Free, so head, tail and count change together in Append, Unlink and RemoveAll. Values enter at
 * the tail and the extraction operators take them from the tail too, so reading back runs in
 * reverse order of adding.
 */
#include "legacy/resourcetree/CResourceValueSet.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {

CResourceValueSet::CResourceValueSet() = default;

CResourceValueSet::~CResourceValueSet() {
    RemoveAll();
}

void CResourceValueSet::Init() {
    RemoveAll();
}

unsigned int CResourceValueSet::RemoveAll() {
    ValWrapper* entry = mHead;
    while (entry != nullptr) {
        // The link is read first because Free deletes the entry that holds it.
        ValWrapper* next = entry->next;
        Free(entry);
        entry = next;
    }
    mHead = nullptr;
    mTail = nullptr;
    mCount = 0;
    return ERR_OK;
}

unsigned int CResourceValueSet::GetValueByIndex(unsigned int index, CResourceValue** value) const {
    if (value == nullptr) {
        return ERR_BAD_DATA;
    }
    const ValWrapper* entry = GetIndex(index);
    if (entry == nullptr) {
        return ERR_SET_NO_SUCH_INDEX;
    }
    *value = entry->val;
    return ERR_OK;
}

CResourceValueSet::ValWrapper* CResourceValueSet::GetIndex(unsigned int index) const {
    // This bound keeps the walk below on the list: with three entries, index 2 follows two links
    // and index 3 gives null.
    if (index >= mCount) {
        return nullptr;
    }
    ValWrapper* entry = mHead;
    for (unsigned int i = 0; i < index; ++i) {
        entry = entry->next;
    }
    return entry;
}

unsigned int CResourceValueSet::AddVal(const CResourceValue& value) {
    Append(new ValWrapper{new CResourceValue(value)});
    return ERR_OK;
}

CResourceValueSet& CResourceValueSet::operator<<(const CResourceValue& value) {
    AddVal(value);
    return *this;
}

unsigned int CResourceValueSet::AddPtr(const CResourceValue* value) {
    // The set takes ownership: the value is freed with its entry.
    Append(new ValWrapper{const_cast<CResourceValue*>(value)});
    return ERR_OK;
}

// The entry must not be linked into a list already, since Append overwrites both of its links.
unsigned int CResourceValueSet::Add(ValWrapper* entry) {
    if (entry == nullptr) {
        return ERR_BAD_DATA;
    }
    Append(entry);
    return ERR_OK;
}

unsigned int CResourceValueSet::Add(const CResource* node) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    CResourceValue value;
    const unsigned int status = node->Get(value, nullptr);
    AddVal(value);
    return status;
}

CResourceValueSet& CResourceValueSet::operator<<(const CResource* node) {
    // The status is dropped here; a caller that must know of a failed read calls Add itself.
    Add(node);
    return *this;
}

unsigned int CResourceValueSet::MoveLast(CResource* node) {
    if (node == nullptr) {
        return ERR_BAD_DATA;
    }
    if (mTail == nullptr) {
        return ERR_VALSET_EMPTY;
    }
    const CResourceValue* last = mTail->val;
    if (last == nullptr) {
        return ERR_BAD_DATA;
    }
    if (last->Type() != node->ValueType()) {
        return ERR_VALSET_TYPE_MISMATCH;
    }
    // The node is written before the entry is unlinked, so a refused value is still there for
    // another try.
    const unsigned int status = node->Set(*last, CResource::RES_WAIT_NONE, 0, nullptr);
    if (status != ERR_OK) {
        return status;
    }
    ValWrapper* entry = mTail;
    Unlink(entry);
    Free(entry);
    return ERR_OK;
}

CResourceValueSet& CResourceValueSet::operator>>(CResource* node) {
    // After a refusal the same value is still last, so the next node in a chain of these is
    // offered it again.
    MoveLast(node);
    return *this;
}

CResourceValueSet& CResourceValueSet::operator>>(CResourceValue& target) {
    ValWrapper* entry = mTail;
    if (entry == nullptr) {
        return *this;
    }
    if (entry->val != nullptr) {
        // Unlike in MoveLast, the entry is removed whatever this Set returns.
        target.Set(*entry->val, true);
    }
    Unlink(entry);
    Free(entry);
    return *this;
}

// The pointer is only compared until it is found, so null or an entry of another set is answered
// without being dereferenced.
unsigned int CResourceValueSet::Remove(ValWrapper* entry) {
    for (ValWrapper* current = mHead; current != nullptr; current = current->next) {
        if (current == entry) {
            Unlink(current);
            Free(current);
            return ERR_OK;
        }
    }
    return ERR_SET_NOT_IN_SET;
}

unsigned int CResourceValueSet::Set(const CResourceValue& value, unsigned int index) {
    ValWrapper* entry = GetIndex(index);
    if (entry == nullptr) {
        return ERR_VALSET_INDEX_OUT_OF_RANGE;
    }
    if (entry->val == nullptr) {
        return ERR_BAD_DATA;
    }
    return entry->val->Set(value, true);
}

void CResourceValueSet::Append(ValWrapper* entry) {
    entry->next = nullptr;
    entry->prev = mTail;
    if (mTail != nullptr) {
        mTail->next = entry;
    } else {
        mHead = entry;
    }
    mTail = entry;
    ++mCount;
}

// The entry must be in this set. Where a neighbour is absent the end of the list moves instead, so
// unlinking the only entry leaves head and tail null.
void CResourceValueSet::Unlink(ValWrapper* entry) {
    if (entry->prev != nullptr) {
        entry->prev->next = entry->next;
    } else {
        mHead = entry->next;
    }
    if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
    } else {
        mTail = entry->prev;
    }
    entry->next = nullptr;
    entry->prev = nullptr;
    --mCount;
}

void CResourceValueSet::Free(ValWrapper* entry) {
    // Deleting a null value does nothing, so empty entries need no case of their own.
    delete entry->val;
    delete entry;
}

}  // namespace VREX
