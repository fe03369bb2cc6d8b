#include "legacy/measure/CMarkerBase.h"

#include "legacy/platform/ErrList.h"

// --- CMarkerBase --------------------------------------------------------------------------

bool CMarkerBase::SetActive(bool active) {
    const bool changed = mActive != active;
    mActive = active;
    return changed;
}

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
    CMarkerBase* start = after != nullptr && IsMember(after) ? after->mpNext : mpHead;
    for (CMarkerBase* m = start; m != nullptr; m = m->mpNext) {
        if (m->mFuncType == type && m->mId == id) {
            active = m->mActive;
            return m;
        }
    }
    return nullptr;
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
    return marker;
}

CMarkerBase* CMarkerBaseList::RemoveMarker(CMarkerBase* marker) {
    CMarkerBase* previous = nullptr;
    for (CMarkerBase* m = mpHead; m != nullptr; previous = m, m = m->mpNext) {
        if (m == marker) {
            (previous == nullptr ? mpHead : previous->mpNext) = m->mpNext;
            m->mpNext = nullptr;
            return m;
        }
    }
    return nullptr;
}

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
    CMarkerBase* cursor = mpHead;
    CMarkerBase* previous = nullptr;  // the marker handled last
    for (const CMarkerBase* s = source->mpHead; s != nullptr; s = s->mpNext) {
        if (s->IsSameDef(cursor)) {
            cursor->CopyContent(s);
            previous = cursor;
        } else {
            // Markers behind the cursor that stand before the match have no counterpart here.
            CMarkerBase* match = cursor != nullptr ? cursor->mpNext : nullptr;
            while (match != nullptr && !s->IsSameDef(match)) {
                match = match->mpNext;
            }
            if (match != nullptr) {
                DeleteRange(cursor, match, previous);
                match->CopyContent(s);
                previous = match;
            } else {
                CMarkerBase* copy = s->AllocCopy();
                if (copy == nullptr) {
                    continue;  // nothing to link; the cursor stays
                }
                if (cursor != nullptr) {
                    copy->mpNext = cursor;
                    (previous == nullptr ? mpHead : previous->mpNext) = copy;
                } else {
                    InsertMarker(copy, nullptr, false);
                }
                previous = copy;
            }
        }
        cursor = previous->mpNext;
    }
    DeleteRange(cursor, nullptr, previous);
    return ERR_OK;
}
