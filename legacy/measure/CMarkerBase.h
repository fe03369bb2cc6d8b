#pragma once
// The common base of everything that a system image part keeps as a list of numbered
// definitions (measurement functions, result functions, alarms, external-sensor readings,
// visual markers): the definition's type and id, the function that owns it, a wide label,
// an active flag and the link to the next marker of its list.

#include <cstdint>
#include <utility>
#include <vector>

namespace VREX {
class CResourcePath;
}

class CMarkerBaseList;

class CMarkerBase {
public:
    // Characters of a label, without the terminating zero.
    static constexpr unsigned int kLabelLength = 32;

    CMarkerBase() = default;
    virtual ~CMarkerBase() = default;
    CMarkerBase(const CMarkerBase&) = delete;
    CMarkerBase& operator=(const CMarkerBase&) = delete;

    // Stores the flag; true when it changed.
    virtual bool SetActive(bool active);
    // True when other is not null and has the same type and id.
    virtual bool IsSameDef(const CMarkerBase* other) const;
    // Copies the definition of a marker of the same class.
    virtual unsigned int CopyContent(const CMarkerBase* other) = 0;
    // Geometry and resource operations; the base answers 0x64060000 and changes nothing.
    virtual unsigned int SetRescaleFactor(double factor, int xOffset, int yOffset);
    virtual unsigned int SetRotate(int angle);
    virtual unsigned int SetFlip(int flip);
    virtual unsigned int SyncContent(const VREX::CResourcePath& prefix);
    virtual unsigned int SysimgTypeChanged();
    // A new marker of the same class carrying the same definition; null when none can be made.
    virtual CMarkerBase* AllocCopy() const = 0;

    bool IsActive() const { return mActive; }
    std::uint32_t FuncType() const { return mFuncType; }
    std::uint32_t Id() const { return mId; }
    CMarkerBase* GetNext() const { return mpNext; }
    const wchar_t* GetLabel() const { return mLabel; }
    // Copies at most 32 characters (null counts as empty) and fills the rest with zeros.
    // Returns 0.
    unsigned int SetLabel(const wchar_t* label);
    void GetOwnerFunc(std::uint32_t& type, std::uint32_t& id) const;
    // Each argument that is not 0 and differs replaces its field; true when something changed.
    bool SetOwnerFunc(std::uint32_t type, std::uint32_t id);

protected:
    std::uint32_t mFuncType = 0;
    std::uint32_t mId = 0;
    std::uint32_t mOwnerType = 0;
    std::uint32_t mOwnerId = 0;
    wchar_t mLabel[kLabelLength + 1] = {};
    bool mActive = false;

private:
    friend class CMarkerBaseList;
    CMarkerBase* mpNext = nullptr;
};

// A singly linked list of markers that owns them, with an index of the first marker of each
// type and id, kept up to date by every change of the list. A marker keeps its type and id
// while it is linked: CopyContent copies type and id too, so every caller passes it a marker of
// the same type and id.
class CMarkerBaseList {
public:
    CMarkerBaseList() = default;
    // Deletes every marker.
    ~CMarkerBaseList();
    CMarkerBaseList(const CMarkerBaseList&) = delete;
    CMarkerBaseList& operator=(const CMarkerBaseList&) = delete;

    // The first marker, or null.
    CMarkerBase* GetMarkerList() const { return mpHead; }
    // With a marker: the one after it. With null: the first marker, or the last with toLast.
    CMarkerBase* GetNextMarker(const CMarkerBase* marker, bool toLast) const;
    // The first marker of that type and id after `after` (from the head when `after` is null
    // or not in this list), with its active flag; null (and active untouched) when none.
    CMarkerBase* GetMarker(std::uint32_t type, std::uint32_t id, bool& active, const CMarkerBase* after) const;
    // Links the marker behind `after` (which must be in this list), else at the head with
    // atHead, else at the tail. Returns the marker.
    CMarkerBase* InsertMarker(CMarkerBase* marker, CMarkerBase* after, bool atHead);
    // Unlinks the marker and returns it (not deleted); null when it is not in this list.
    CMarkerBase* RemoveMarker(CMarkerBase* marker);
    // Makes this list carry the same sequence of definitions as source: markers of the same
    // definition are reused (their addresses stay valid) and take the source's content,
    // missing ones are copied from the source, the rest are deleted. 0; 0x64070000 for a null
    // source; a list given itself changes nothing. A marker that is not copied whole (its
    // CopyContent fails, or AllocCopy makes none) does not stop the mirror: the first such
    // failure is answered (0x64070000 when AllocCopy makes none), so that a copy that lost part
    // of its source is not taken for an image of it.
    unsigned int SyncActive(const CMarkerBaseList* source);
    bool IsMember(const CMarkerBase* marker) const;

private:
    using IndexEntry = std::pair<std::uint64_t, CMarkerBase*>;  // (type, id) and the first marker

    void DeleteRange(CMarkerBase* from, const CMarkerBase* to, CMarkerBase* before);
    static std::uint64_t KeyOf(std::uint32_t type, std::uint32_t id) { return std::uint64_t{type} << 32 | id; }
    static std::uint64_t KeyOf(const CMarkerBase& marker) { return KeyOf(marker.mFuncType, marker.mId); }
    // The index entry of the key, or where it belongs.
    std::vector<IndexEntry>::iterator IndexSlot(std::uint64_t key);
    // True when a comes before b in the list.
    bool Precedes(const CMarkerBase* a, const CMarkerBase* b) const;
    void RebuildIndex();

    CMarkerBase* mpHead = nullptr;
    // Sorted by key. Only a shortcut: GetMarker answers from it what a walk from the head would
    // find, without walking a long list on every look-up.
    std::vector<IndexEntry> mFirstOfKey;
};
