/*
 * Implements the base marker and the owning list that keeps markers in order, with a sorted index
 * beside it for look-ups by type and id. Links and index must change together: InsertMarker and
 * RemoveMarker adjust the one entry they touch, while SyncActive empties the index, relinks freely
 * and rebuilds it at the end. SyncActive is the mirror operation, built on IsSameDef, CopyContent
 * and AllocCopy of the markers. DeleteRange works on the links alone, so whoever calls it answers
 * for the index.
 */
#include "legacy/measure/CMarkerBase.h"

#include <algorithm>

#include "legacy/platform/ErrList.h"

// --- CMarkerBase --------------------------------------------------------------------------

bool CMarkerBase::SetActive(bool active) {
    const bool changed = mActive != active;
    mActive = active;
    return changed;
}

// Null is a valid argument and gives false, which lets SyncActive compare with a cursor that has
// run off the end of the list.
bool CMarkerBase::IsSameDef(const CMarkerBase* other) const {
    return other != nullptr && other->mFuncType == mFuncType && other->mId == mId;
}

unsigned int CMarkerBase::SetRescaleFactor(double, int, int) {
    return ERR_UNSUPPORTED;
}

unsigned int CMarkerBase::SetRotate(int) {
    return ERR_UNSUPPORTED;
}

unsigned int CMarkerBase::SetFlip(int) {
    return ERR_UNSUPPORTED;
}

unsigned int CMarkerBase::SyncContent(const VREX::CResourcePath&) {
    return ERR_UNSUPPORTED;
}

unsigned int CMarkerBase::SysimgTypeChanged() {
    return ERR_UNSUPPORTED;
}

unsigned int CMarkerBase::SetLabel(const wchar_t* label) {
    unsigned int i = 0;
    for (; label != nullptr && i < kLabelLength && label[i] != L'\0'; ++i) {
        mLabel[i] = label[i];
    }
    // Goes on where the copy stopped, so no old character survives: after "ab" i is 2 and places 2
    // to 32 are zeroed. A label of 32 or more characters still gets its zero at place 32.
    for (; i <= kLabelLength; ++i) {
        mLabel[i] = L'\0';
    }
    return ERR_OK;
}

void CMarkerBase::GetOwnerFunc(std::uint32_t& type, std::uint32_t& id) const {
    type = mOwnerType;
    id = mOwnerId;
}

bool CMarkerBase::SetOwnerFunc(std::uint32_t type, std::uint32_t id) {
    bool changed = false;
    // Zero means "keep", so an owner set once can be replaced but not cleared here.
    if (type != 0 && type != mOwnerType) {
        mOwnerType = type;
        changed = true;
    }
    if (id != 0 && id != mOwnerId) {
        mOwnerId = id;
        changed = true;
    }
    return changed;
}

// --- CMarkerBaseList ----------------------------------------------------------------------

CMarkerBaseList::~CMarkerBaseList() {
    DeleteRange(mpHead, nullptr, nullptr);
}

bool CMarkerBaseList::IsMember(const CMarkerBase* marker) const {
    for (const CMarkerBase* m = mpHead; m != nullptr; m = m->mpNext) {
        if (m == marker) {
            return true;
        }
    }
    return false;
}

CMarkerBase* CMarkerBaseList::GetNextMarker(const CMarkerBase* marker, bool toLast) const {
    if (marker != nullptr) {
        return marker->mpNext;
    }
    if (!toLast || mpHead == nullptr) {
        return mpHead;
    }
    CMarkerBase* last = mpHead;
    while (last->mpNext != nullptr) {
        last = last->mpNext;
    }
    return last;
}

CMarkerBase* CMarkerBaseList::GetMarker(std::uint32_t type, std::uint32_t id, bool& active,
                                        const CMarkerBase* after) const {
    if (after == nullptr) {
        const std::uint64_t key = KeyOf(type, id);
        const auto slot = std::lower_bound(mFirstOfKey.begin(), mFirstOfKey.end(), key,
                                           [](const IndexEntry& entry, std::uint64_t k) { return entry.first < k; });
        // lower_bound gives the first key not less than the wanted one, so a missing key shows up
        // as the end or as a greater key.
        if (slot == mFirstOfKey.end() || slot->first != key) {
            return nullptr;
        }
        active = slot->second->mActive;
        return slot->second;
    }
    // The link of `after` is followed only once it is known to be in the list; a marker that is
    // not is merely compared by address, and the search starts at the head.
    CMarkerBase* start = IsMember(after) ? after->mpNext : mpHead;
    for (CMarkerBase* m = start; m != nullptr; m = m->mpNext) {
        if (m->mFuncType == type && m->mId == id) {
            active = m->mActive;
            return m;
        }
    }
    return nullptr;
}

std::vector<CMarkerBaseList::IndexEntry>::iterator CMarkerBaseList::IndexSlot(std::uint64_t key) {
    return std::lower_bound(mFirstOfKey.begin(), mFirstOfKey.end(), key,
                            [](const IndexEntry& entry, std::uint64_t k) { return entry.first < k; });
}

bool CMarkerBaseList::Precedes(const CMarkerBase* a, const CMarkerBase* b) const {
    for (const CMarkerBase* m = mpHead; m != nullptr; m = m->mpNext) {
        // Whichever of the two is met first decides, so one walk is enough and it stops early.
        if (m == a || m == b) {
            return m == a;
        }
    }
    return false;
}

void CMarkerBaseList::RebuildIndex() {
    mFirstOfKey.clear();
    for (CMarkerBase* m = mpHead; m != nullptr; m = m->mpNext) {
        // Every marker gets an entry at first, duplicates too; the sort and the erase below reduce
        // them to one for each key.
        mFirstOfKey.emplace_back(KeyOf(*m), m);
    }
    // The stable sort keeps list order among equal keys: the first of each key stays in front.
    std::stable_sort(mFirstOfKey.begin(), mFirstOfKey.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.first < b.first; });
    mFirstOfKey.erase(std::unique(mFirstOfKey.begin(), mFirstOfKey.end(),
                                  [](const IndexEntry& a, const IndexEntry& b) { return a.first == b.first; }),
                      mFirstOfKey.end());
}

CMarkerBase* CMarkerBaseList::InsertMarker(CMarkerBase* marker, CMarkerBase* after, bool atHead) {
    if (marker == nullptr) {
        return nullptr;
    }
    marker->mpNext = nullptr;
    if (after != nullptr) {
        marker->mpNext = after->mpNext;
        after->mpNext = marker;
    } else if (mpHead == nullptr || atHead) {
        marker->mpNext = mpHead;
        mpHead = marker;
    } else {
        GetNextMarker(nullptr, true)->mpNext = marker;
    }
    const std::uint64_t key = KeyOf(*marker);
    const auto slot = IndexSlot(key);
    // The list is walked by Precedes only when the key is already indexed. A second marker of a
    // key put at the head takes over the entry; one put at the tail leaves it alone.
    if (slot == mFirstOfKey.end() || slot->first != key) {
        mFirstOfKey.insert(slot, {key, marker});
    } else if (Precedes(marker, slot->second)) {
        slot->second = marker;
    }
    return marker;
}

CMarkerBase* CMarkerBaseList::RemoveMarker(CMarkerBase* marker) {
    CMarkerBase* previous = nullptr;
    for (CMarkerBase* m = mpHead; m != nullptr; previous = m, m = m->mpNext) {
        if (m == marker) {
            (previous == nullptr ? mpHead : previous->mpNext) = m->mpNext;
            const std::uint64_t key = KeyOf(*m);
            // A later duplicate is not the one indexed, so its removal leaves the entry as it is.
            if (const auto slot = IndexSlot(key); slot != mFirstOfKey.end() && slot->second == m) {
                // The next marker of the key, if any, is now the first.
                CMarkerBase* next = m->mpNext;
                // Searching from the removed marker onward is enough: it was the first of its key,
                // so none stands before it.
                while (next != nullptr && KeyOf(*next) != key) {
                    next = next->mpNext;
                }
                if (next != nullptr) {
                    slot->second = next;
                } else {
                    mFirstOfKey.erase(slot);
                }
            }
            m->mpNext = nullptr;
            return m;
        }
    }
    return nullptr;
}

// Deletes from `from` up to but not including `to` (null: to the end) and links `before`, or the
// head, to what remains. The index is not touched and may hold deleted markers afterwards, so
// SyncActive clears it beforehand.
void CMarkerBaseList::DeleteRange(CMarkerBase* from, const CMarkerBase* to, CMarkerBase* before) {
    while (from != nullptr && from != to) {
        CMarkerBase* next = from->mpNext;
        from->mpNext = nullptr;
        delete from;
        from = next;
    }
    (before == nullptr ? mpHead : before->mpNext) = from;
}

unsigned int CMarkerBaseList::SyncActive(const CMarkerBaseList* source) {
    if (source == nullptr) {
        return ERR_BAD_DATA;
    }
    if (source == this) {
        return ERR_OK;
    }
    mFirstOfKey.clear();  // built anew below
    unsigned int status = ERR_OK;  // the first marker not copied whole
    const auto keep = [&status](unsigned int copied) {
        if (status == ERR_OK) {
            status = copied;
        }
    };
    // Example: this list holds ids 1, 2, 3 and the source 2, 4, all of one type. For 2 the match
    // lies behind the cursor, so 1 is deleted and 2 takes the content. For 4 there is no match, so
    // a copy is linked before 3. The source then ends and 3 is deleted, which leaves 2, 4.
    CMarkerBase* cursor = mpHead;
    CMarkerBase* previous = nullptr;  // the marker handled last
    for (const CMarkerBase* s = source->mpHead; s != nullptr; s = s->mpNext) {
        if (s->IsSameDef(cursor)) {
            keep(cursor->CopyContent(s));
            previous = cursor;
        } else {
            // Markers behind the cursor that stand before the match have no counterpart here.
            CMarkerBase* match = cursor != nullptr ? cursor->mpNext : nullptr;
            while (match != nullptr && !s->IsSameDef(match)) {
                match = match->mpNext;
            }
            if (match != nullptr) {
                DeleteRange(cursor, match, previous);
                keep(match->CopyContent(s));
                previous = match;
            } else {
                CMarkerBase* copy = s->AllocCopy();
                if (copy == nullptr) {
                    keep(ERR_BAD_DATA);  // nothing to link; the cursor stays
                    continue;
                }
                // The copy goes in front of the cursor, which stays a candidate for the next
                // source marker.
                if (cursor != nullptr) {
                    copy->mpNext = cursor;
                    (previous == nullptr ? mpHead : previous->mpNext) = copy;
                } else {
                    InsertMarker(copy, nullptr, false);
                }
                previous = copy;
            }
        }
        // `previous` is set on every path that gets here; the failed copy, which might leave it
        // null, has already continued.
        cursor = previous->mpNext;
    }
    DeleteRange(cursor, nullptr, previous);
    RebuildIndex();
    return status;
}
