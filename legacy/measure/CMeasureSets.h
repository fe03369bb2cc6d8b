#pragma once
// The measure-set part (part 25, present only in images of type 0; no record of its own). It
// keeps named measurement sets, each a complete measurement data part outside the image, reached
// only through the resource tree: creating a child of "sets" creates a set, deleting it deletes
// the set, "copyToActive" copies a set onto the image's active functions and "copyFromActive"
// makes a set from them. Sets persist through the tree's registry copy of "sets", from which
// Init restores them. Without a resource tree the part holds no sets.
//
// A set name is one path element: making a set of a name with a "." is refused (0x64070000);
// "copyToActive" answers such a name as it answers any name no set has (0x640D0000).

#include <memory>

#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/HeldNode.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/ObjectLink.h"

class CMeasureData;
class CMeasureSets;
class CResMeasureSets;

// The way from the part's nodes to the part (ObjectLink.h): the part's own link, cut when the
// part unloads, and the container's, cut when the image closes. A node holds both for the whole
// of what it does (a copy, a set made or deleted), so an unload or a close waits for it to end,
// before anything of the image goes; afterwards the nodes the tree keeps (their deletion
// refused) answer 0x640D0000. The nodes reach "sets" and the stage triggers only through the
// part, which holds them open (HeldNode.h) from Init to Unload: none of them can be deleted
// while a node may use it.
struct MeasureSetsLink {
    ObjectLink<CMeasureSets> part;
    ContainerLink container;
};

class CMeasureSets : public CSystemImagePart {
public:
    CMeasureSets();
    ~CMeasureSets() override;

    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Cuts the nodes' link (waiting for a copy in progress), deletes the sets, gives the stage
    // triggers back, then deletes the "sets" node when the tree lets it go.
    unsigned int Unload() override;

    // Makes a set (its functions and their nodes below node) at the head of the list; the status
    // of its data part's Init.
    unsigned int CreateSet(const VREX::CResourcePath& name, VREX::CServerResource* node);
    // 0, or 0x640D0000 when no set has that name.
    unsigned int DeleteSet(const VREX::CResourcePath& name);
    // Sets the set of that name aside while the tree deletes its node: its data part cuts its
    // nodes' link, then keeps its functions in a record and closes its nodes; GetSet no longer
    // finds it. 0, or 0x640D0000 when no set
    // has that name.
    unsigned int DetachSet(const VREX::CResourcePath& name);
    // Ends what DetachSet began: without a node (the deletion went through) the set is deleted;
    // with the set's node (it was refused) the set is loaded again on it with the functions it
    // had. The status of loading it, or 0x640D0000 when no set of that name is set aside.
    unsigned int SettleSet(const VREX::CResourcePath& name, VREX::CServerResource* node);
    // Copies a set's functions onto the active functions of the current image (lock 1: under
    // its write lock, with a difference refresh of part 3 afterwards). 0x640D0000 for an unknown
    // name.
    unsigned int CopyToActive(const VREX::CResourcePath& name, LOCK_NOTIFY_T lock);
    // Copies the active functions into the set of that name; 0 (nothing copied) for an unknown name.
    // Both copies read or write the set under the lock of "sets", under which a set is listed,
    // set aside, taken back or freed: a set is listed only once whole, and one that a deletion
    // set aside is found again only once it is whole again, so a copy runs on a whole set, or
    // finds none. Both take the image's write lock after it (the copy onto the active functions
    // with lock 1; with lock 0 its caller holds it), as the set's nodes read and write its
    // functions under the image lock.
    unsigned int CopyFromActive(const VREX::CResourcePath& name);
    // The data part of the first set of that name; null when none. The pointer stays valid only
    // while no set is deleted (under the lock of "sets").
    CMeasureData* GetSet(const VREX::CResourcePath& name) const;
    unsigned int GetSetCount() const;

    // For the part's nodes, while they hold the part: the nodes the part holds; null without a
    // resource tree.
    VREX::CServerResource* GetSetsNode() const { return mSetsNode.get(); }
    VREX::CServerResource* GetStageStart() const { return mStageStart.get(); }
    VREX::CServerResource* GetStageEnd() const { return mStageEnd.get(); }

private:
    friend class CResMeasureSets;
    struct Set;
    void RestoreFromRegistry();
    void DeleteAll();
    // The steps of CreateSet and SettleSet for the node of "sets", which runs the loading of a
    // set's data (it reads the tree from its root) without the locks the tree holds for it:
    // MakeSet loads a set that is not listed yet, ListSet lists it (under the lock of "sets");
    // TakeOut marks the set aside of that name as being taken back (null when none), TakeBack
    // loads it again and Relist lets copies find it again (under the lock of "sets").
    std::unique_ptr<Set> MakeSet(const VREX::CResourcePath& name, VREX::CServerResource* node, unsigned int& status);
    void ListSet(std::unique_ptr<Set> set);
    Set* TakeOut(const VREX::CResourcePath& name);
    unsigned int TakeBack(Set& set, VREX::CServerResource* node);
    static void Relist(Set& set);

    CSystemImage::SYSIMG_FRAMEBUF_T mFrameBuffer;
    Set* mpHead = nullptr;  // changed under the lock of "sets" once the tree has it
    VREX::HeldNode<> mSetsNode;  // "sets", a CResMeasureSets
    VREX::HeldNode<> mStageStart;  // "stage.start" and "stage.end"
    VREX::HeldNode<> mStageEnd;
    MeasureSetsLink mLink;  // held by the part's nodes; made by Init
};

// "sets": creating a child makes a set, deleting one deletes it (a refused deletion leaves it).
class CResMeasureSets final : public CResSysimgBase {
public:
    CResMeasureSets(const VREX::CResourcePath& path, MeasureSetsLink owner);
    // 0x640D0000 once the part has unloaded.
    unsigned int CreateImpl(VREX::CServerResource* child) override;
    unsigned int IndexChildPreDelete(const VREX::CResourcePath& name) override;
    unsigned int IndexChildPostDelete(const VREX::CResourcePath& name) override;

private:
    MeasureSetsLink mOwner;
};

// "copyToActive": a set name; pulses "stage.start" and "stage.end" (the part's) around the
// copy. The name is acted on, not kept: the node reads its initial empty text.
class CResMeasureSetCopyToActive final : public CResSysimgBase {
public:
    CResMeasureSetCopyToActive(const VREX::CResourcePath& path, MeasureSetsLink owner);
    // 0x640D0000 once the part has unloaded.
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    MeasureSetsLink mOwner;
};

// "copyFromActive": a new set name; creates the set's node below the part's "sets" and fills
// it. The name is acted on, not kept.
class CResMeasureSetCopyFromActive final : public CResSysimgBase {
public:
    CResMeasureSetCopyFromActive(const VREX::CResourcePath& path, MeasureSetsLink owner);
    // 0x640D0000 once the part has unloaded.
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    MeasureSetsLink mOwner;
};
