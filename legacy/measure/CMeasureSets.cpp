#include "legacy/measure/CMeasureSets.h"

#include <cstring>
#include <string>
#include <utility>

#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/CTrigResource.h"
#include "legacy/resourcetree/NodeLock.h"
#include "legacy/systemimage/CSystemImageContainer.h"

struct CMeasureSets::Set {
    std::unique_ptr<CMeasureData> data;
    VREX::CResourcePath name;
    Set* next = nullptr;
    // Listed: found by name. Aside while the tree deletes the set's node (DetachSet): the data
    // part is unloaded and its functions are kept in record until the deletion goes through or
    // is refused. Returning while a refused deletion loads it again (TakeBack).
    enum class State { listed, aside, returning };
    std::atomic<State> state{State::listed};
    VREX::CResourceValue record;
};

namespace {

// The folder of the container's current image's measurement functions; null without one.
VREX::CResource* ActiveFunctionsNode(CSystemImageContainer& container) {
    CSystemImagePart* part = container.GetCurrentSysimg().GetPart(CSystemImage::SYSIMG_MEASURE_FUNCS);
    return part != nullptr ? part->GetPartNode() : nullptr;
}

bool SameName(const VREX::CResourcePath& a, const VREX::CResourcePath& b) {
    return std::strcmp(a.AsChar(), b.AsChar()) == 0;
}

// One path element: not empty, no ".".
bool IsElement(const char* name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '.') == nullptr;
}

// Holds the part and its image for what one node does; null once either is gone.
class SetsUse {
public:
    explicit SetsUse(const MeasureSetsLink& link) : mContainer(link.container), mPart(link.part) {}
    CMeasureSets* get() const { return mContainer ? mPart.get() : nullptr; }

private:
    ContainerLink::Use mContainer;
    ObjectLink<CMeasureSets>::Use mPart;
};

// Lets go of a node's lock, which the calling thread holds, for a scope and takes it again at its
// end. Nothing for null, or when the lock cannot be let go.
class NodeUnlock {
public:
    explicit NodeUnlock(VREX::CResource* node) : mpNode(node != nullptr && node->Unlock() == ERR_OK ? node : nullptr) {}
    ~NodeUnlock() {
        if (mpNode != nullptr) {
            mpNode->Lock();
        }
    }
    NodeUnlock(const NodeUnlock&) = delete;
    NodeUnlock& operator=(const NodeUnlock&) = delete;

private:
    VREX::CResource* mpNode;
};

void Pulse(VREX::CServerResource* trigger) {
    if (trigger != nullptr) {
        trigger->Open();
        trigger->Set(VREX::CResourceValue(true), VREX::CResource::RES_WAIT_NONE, 0, nullptr);
        trigger->Close();
    }
}

}  // namespace

CMeasureSets::CMeasureSets() = default;

CMeasureSets::~CMeasureSets() {
    mLink.part.Cut();
    DeleteAll();
}

unsigned int CMeasureSets::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                CSystemImage* image, CSystemImageContainer* container,
                                CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mFrameBuffer = frameBuffer;
    if (node == nullptr) {
        return ERR_OK;
    }
    mLink.part.Cut();  // nodes of an earlier Init reach nothing of this one
    mLink.part = ObjectLink<CMeasureSets>::To(this);
    mLink.container = ContainerLink(container);
    // Without "sets" the part holds no sets, but its other nodes and rights are made all the same.
    auto* sets = new CResMeasureSets("sets", mLink);
    if (node->AddChild(sets, nullptr) == ERR_OK) {
        mSetsNode = VREX::HeldNode<>(sets);
    } else {
        delete sets;
        mSetsNode.Release();
    }
    auto* stage = new VREX::CServerResource(VREX::CResourcePath("stage"), VREX::CResource::RES_TYPE_ENTRY, 0x4001);
    if (node->AddChild(stage, nullptr) == ERR_OK) {
        stage->Open();  // children are added only to an open node
        for (auto [trigger, held] : {std::pair{"start", &mStageStart}, std::pair{"end", &mStageEnd}}) {
            auto* made = new VREX::CTrigResource(trigger, false, 0x4113);
            if (stage->AddChild(made, nullptr) == ERR_OK) {
                *held = VREX::HeldNode<>(made);
            } else {
                delete made;
                held->Release();
            }
        }
        stage->Close();
    } else {
        delete stage;
    }
    auto* toActive = new CResMeasureSetCopyToActive("copyToActive", mLink);
    if (node->AddChild(toActive, nullptr) != ERR_OK) {
        delete toActive;
    }
    auto* fromActive = new CResMeasureSetCopyFromActive("copyFromActive", mLink);
    if (node->AddChild(fromActive, nullptr) != ERR_OK) {
        delete fromActive;
    }
    node->SetOwnerGID(CResSysimgBase::kMeasureGroup);
    node->SetAttr(VREX::CResource::RES_ATTR_PERSISTENT, VREX::CResource::RES_NOT_RECURSIVE,
                  VREX::CResource::RES_OP_CLEAR, nullptr);
    if (mSetsNode.get() != nullptr) {
        RestoreFromRegistry();
    }
    return ERR_OK;
}

void CMeasureSets::RestoreFromRegistry() {
    VREX::CServerResource* sets = mSetsNode.get();
    VREX::CServerResourceTree* tree = sets->GetServerTree();
    VREX::CResourcePath absolute;
    if (tree == nullptr || tree->GetAbsolutePath(sets, absolute, nullptr) != ERR_OK) {
        return;
    }
    VREX::CResourcePath saved("registry");
    saved.Append(absolute);
    VREX::CResource* stored = nullptr;
    if (tree->OpenResource(saved, &stored, nullptr) != ERR_OK) {
        return;
    }
    sets->Open();
    VREX::CResource* child = nullptr;
    unsigned int status = stored->OpenChild(VREX::CResource::CHILD_FIRST, &child, nullptr);
    while (status == ERR_OK && child != nullptr) {
        VREX::CResourcePath name;
        child->GetName(name);
        VREX::CResource* created = nullptr;
        if (sets->Create(name, &created, VREX::CResource::RES_WAIT_NONE, 0, nullptr) == ERR_OK) {
            created->Close();
        }
        VREX::CResource* next = nullptr;
        status = child->Iterate(&next, nullptr);
        child->Close();
        child = status == ERR_OK ? next : nullptr;
    }
    stored->Close();
    sets->Close();
}

void CMeasureSets::DeleteAll() {
    while (mpHead != nullptr) {
        Set* set = mpHead;
        mpHead = set->next;
        if (set->data) {
            set->data->Unload();
        }
        delete set;
    }
}

unsigned int CMeasureSets::Unload() {
    // The nodes the tree keeps (a deletion it refuses) no longer reach this part; a copy in
    // progress ends first.
    mLink.part.Cut();
    // The sets go first: their data lets go of the nodes below "sets".
    DeleteAll();
    mStageStart.Release();
    mStageEnd.Release();
    // The part's hold of "sets" is the open its deletion needs.
    if (VREX::CServerResource* sets = mSetsNode.Take(); sets != nullptr) {
        sets->SetAttr(VREX::CResource::RES_ATTR_OWNER_DELETE, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_SET, nullptr);
        if (sets->Delete(VREX::CResource::RES_WAIT_NONE, 0, nullptr) == ERR_OK) {
            sets->Close();
            delete sets;
        } else {
            sets->Close();
        }
    }
    return CSystemImagePart::Unload();
}

unsigned int CMeasureSets::CreateSet(const VREX::CResourcePath& name, VREX::CServerResource* node) {
    unsigned int status = ERR_BAD_DATA;
    std::unique_ptr<Set> set = MakeSet(name, node, status);
    if (set) {
        ListSet(std::move(set));
    }
    return status;
}

std::unique_ptr<CMeasureSets::Set> CMeasureSets::MakeSet(const VREX::CResourcePath& name,
                                                         VREX::CServerResource* node, unsigned int& status) {
    if (!IsElement(name.AsChar())) {
        status = ERR_BAD_DATA;
        return nullptr;
    }
    auto set = std::make_unique<Set>();
    set->data = std::make_unique<CMeasureData>(true);
    set->name = name;
    status = set->data->Init(CSystemImage::SYSIMG_MEASURE_SETS, node, 0xFFFFFFFFu, mFrameBuffer, GetSystemImage(),
                             GetContainer(), GetSysimgType());
    return set;
}

void CMeasureSets::ListSet(std::unique_ptr<Set> set) {
    set->next = mpHead;
    mpHead = set.release();
}

unsigned int CMeasureSets::DeleteSet(const VREX::CResourcePath& name) {
    for (Set** link = &mpHead; *link != nullptr; link = &(*link)->next) {
        if (SameName((*link)->name, name)) {
            Set* set = *link;
            *link = set->next;
            if (set->data) {
                set->data->Unload();
            }
            delete set;
            return ERR_OK;
        }
    }
    return ERR_NOT_FOUND;
}

unsigned int CMeasureSets::DetachSet(const VREX::CResourcePath& name) {
    for (Set* set = mpHead; set != nullptr; set = set->next) {
        if (set->state.load() == Set::State::listed && SameName(set->name, name)) {
            set->state.store(Set::State::aside);
            // The data part stays for a refused deletion; its nodes find nothing meanwhile. Their
            // link is cut before the functions are read, so that no write of a node changes them
            // under the reading.
            set->data->SetAside(set->record);
            return ERR_OK;
        }
    }
    return ERR_NOT_FOUND;
}

unsigned int CMeasureSets::SettleSet(const VREX::CResourcePath& name, VREX::CServerResource* node) {
    if (node != nullptr) {
        Set* set = TakeOut(name);
        if (set == nullptr) {
            return ERR_NOT_FOUND;
        }
        const unsigned int status = TakeBack(*set, node);
        Relist(*set);
        return status;
    }
    for (Set** link = &mpHead; *link != nullptr; link = &(*link)->next) {
        Set* set = *link;
        if (set->state.load() == Set::State::aside && SameName(set->name, name)) {
            *link = set->next;
            delete set;
            return ERR_OK;
        }
    }
    return ERR_NOT_FOUND;
}

CMeasureSets::Set* CMeasureSets::TakeOut(const VREX::CResourcePath& name) {
    for (Set* set = mpHead; set != nullptr; set = set->next) {
        if (set->state.load() == Set::State::aside && SameName(set->name, name)) {
            set->state.store(Set::State::returning);
            return set;
        }
    }
    return nullptr;
}

unsigned int CMeasureSets::TakeBack(Set& set, VREX::CServerResource* node) {
    // The deletion was refused: the set is loaded again on its node (whose nodes it finds in
    // place) with the functions it had, and its nodes reach it again.
    const unsigned int status =
        set.data->TakeBack(CSystemImage::SYSIMG_MEASURE_SETS, node, 0xFFFFFFFFu, mFrameBuffer, GetSystemImage(),
                           GetContainer(), GetSysimgType(), set.record);
    set.record = VREX::CResourceValue();
    return status;
}

void CMeasureSets::Relist(Set& set) {
    set.state.store(Set::State::listed);
}

CMeasureData* CMeasureSets::GetSet(const VREX::CResourcePath& name) const {
    for (Set* set = mpHead; set != nullptr; set = set->next) {
        if (set->state.load() == Set::State::listed && SameName(set->name, name)) {
            return set->data.get();
        }
    }
    return nullptr;
}

unsigned int CMeasureSets::GetSetCount() const {
    unsigned int count = 0;
    for (Set* set = mpHead; set != nullptr; set = set->next) {
        count += set->state.load() == Set::State::listed ? 1 : 0;
    }
    return count;
}

unsigned int CMeasureSets::CopyToActive(const VREX::CResourcePath& name, LOCK_NOTIFY_T lock) {
    CSystemImageContainer* container = GetContainer();
    if (container == nullptr) {
        return ERR_NOT_FOUND;
    }
    // A node's lock comes before the image lock, as for every node that reads the image. The
    // lock of "sets": a set is listed, set aside, taken back or freed only under it (its data is
    // loaded before it is listed or found again), so no copy that holds it meets half a set.
    VREX::NodeLock list(mSetsNode.get());
    const bool locked = lock == LOCK_NOTIFY;
    // The lock of the active functions' folder: the copy reads the folder's own nodes (preparing
    // its difference refresh) and opens nodes below it (the functions it inserts) while it holds
    // the image's write lock, and a client reading one of the folder's own nodes holds the folder
    // while it waits for the image.
    VREX::NodeLock functions(locked ? ActiveFunctionsNode(*container) : nullptr);
    if (locked) {
        container->WriteLock(GetSysimgType());
    }
    unsigned int status = ERR_NOT_FOUND;
    bool inserted = false;
    CMeasureData* set = GetSet(name);
    if (set != nullptr) {
        VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        status = set->ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE);
        list.Release();  // the record is the copy's own
        CSystemImage& current = container->GetCurrentSysimg();
        CMeasureData* active = current.GetMeasureData();
        if (status == ERR_OK && active == nullptr) {
            status = ERR_NOT_FOUND;  // no active functions to copy onto, as for a copy from them
        } else if (status == ERR_OK) {
            if (locked) {
                current.PrepareDiffRefresh(CSystemImage::SYSIMG_MEASURE_FUNCS);
            }
            status = active->InsertDataBlock(record, LOCK_NOTIFY_NONE);
            inserted = locked;
        }
    }
    list.Release();
    if (locked) {
        container->WriteUnlock(GetSysimgType());
    }
    functions.Release();
    if (inserted) {
        container->GetCurrentSysimg().RefreshSubscribers(CSystemImage::SYSIMG_MEASURE_FUNCS,
                                                        CSystemImage::REFRESH_CHILDREN,
                                                        CSystemImage::DIFF_CHANGED_ONLY, CSystemImage::INTERVAL_NONE);
    }
    return status;
}

unsigned int CMeasureSets::CopyFromActive(const VREX::CResourcePath& name) {
    CSystemImageContainer* container = GetContainer();
    if (container == nullptr || container->GetCurrentSysimg().GetMeasureData() == nullptr) {
        return ERR_NOT_FOUND;
    }
    // The lock of "sets" (no set is made, set aside or freed meanwhile), then the image's write
    // lock, as for the copy onto the active functions: the set's nodes read and write its
    // functions under the image lock, so the set is written only under the write lock, and the
    // active functions are read whole under it.
    const VREX::NodeLock list(mSetsNode.get());
    container->WriteLock(GetSysimgType());
    CMeasureData* active = container->GetCurrentSysimg().GetMeasureData();
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    unsigned int status = active != nullptr ? active->ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE)
                                            : ERR_NOT_FOUND;
    if (status == ERR_OK) {
        CMeasureData* set = GetSet(name);
        status = set != nullptr ? set->InsertDataBlock(record, LOCK_NOTIFY_NONE) : ERR_OK;
    }
    container->WriteUnlock(GetSysimgType());
    return status;
}

// --- Nodes ------------------------------------------------------------------------------------

CResMeasureSets::CResMeasureSets(const VREX::CResourcePath& path, MeasureSetsLink owner)
    : CResSysimgBase(path, RES_TYPE_ENTRY, 0x80000444u), mOwner(std::move(owner)) {}

unsigned int CResMeasureSets::CreateImpl(VREX::CServerResource* child) {
    const SetsUse use(mOwner);
    CMeasureSets* owner = use.get();
    if (owner == nullptr) {
        return ERR_NOT_FOUND;
    }
    child->Open();
    VREX::CResourcePath name;
    child->GetName(name);
    unsigned int status = ERR_BAD_DATA;
    std::unique_ptr<CMeasureSets::Set> set;
    if (IsElement(name.AsChar())) {
        // The set's data reads the tree from its root (saved settings, capabilities), which
        // comes before this node in the order of node locks: the lock the tree holds for this
        // step is let go meanwhile and taken again before the set is listed. The set is not
        // listed before, so that no copy finds it half made.
        const NodeUnlock unlocked(this);
        set = owner->MakeSet(name, child, status);
    }
    if (status == ERR_OK) {
        owner->ListSet(std::move(set));
    }
    // Otherwise the set goes unlisted: the tree removes the child, no set without it.
    child->Close();
    return status;
}

// The set closes its nodes before the tree's checks, so that the tree can delete them; it is
// deleted only after the deletion went through and loaded again when it was refused. Deleting
// it here would lose the set while a refused deletion leaves its node in the tree: the name
// would copy nothing and could not be made again.
unsigned int CResMeasureSets::IndexChildPreDelete(const VREX::CResourcePath& name) {
    const SetsUse use(mOwner);
    CMeasureSets* owner = use.get();
    return owner != nullptr ? owner->DetachSet(name) : ERR_NOT_FOUND;
}

unsigned int CResMeasureSets::IndexChildPostDelete(const VREX::CResourcePath& name) {
    const SetsUse use(mOwner);
    CMeasureSets* owner = use.get();
    if (owner == nullptr) {
        return ERR_NOT_FOUND;
    }
    // Under this node's lock, which the deletion holds: the child is still here when the
    // deletion was refused.
    VREX::CServerResource* child = Find(name);
    if (child == nullptr) {
        return owner->SettleSet(name, nullptr);
    }
    CMeasureSets::Set* set = owner->TakeOut(name);
    if (set == nullptr) {
        return ERR_NOT_FOUND;
    }
    unsigned int status = ERR_OK;
    {
        // Loading the set again reads the tree from its root, which comes before this node and
        // the child in the order of node locks: the locks the deletion holds are let go
        // meanwhile (the child's first) and taken again top-down. The set stays unfound until
        // it is whole again; another deletion of the child meanwhile leaves it to this one.
        const NodeUnlock childUnlocked(child);
        const NodeUnlock unlocked(this);
        status = owner->TakeBack(*set, child);
    }
    CMeasureSets::Relist(*set);
    return status;
}

CResMeasureSetCopyToActive::CResMeasureSetCopyToActive(const VREX::CResourcePath& path, MeasureSetsLink owner)
    : CResSysimgBase(path, VREX::CResourceValue(""), 0x4133 | RES_ATTR_NO_LOCK), mOwner(std::move(owner)) {}

unsigned int CResMeasureSetCopyToActive::SetImpl(VREX::CResourceValue& value, bool&) {
    // The part and its image stay for the whole copy: an unload or a close waits for it. The
    // triggers are the part's, held by it until it unloads.
    const SetsUse use(mOwner);
    CMeasureSets* owner = use.get();
    if (owner == nullptr) {
        return ERR_NOT_FOUND;
    }
    // A command: the name written is acted on, not kept.
    Pulse(owner->GetStageStart());
    const char* name = value.GetAscii() != nullptr ? value.GetAscii() : "";
    const unsigned int status = IsElement(name) ? owner->CopyToActive(VREX::CResourcePath(name),
                                                                        CSystemImagePart::LOCK_NOTIFY)
                                                : ERR_NOT_FOUND;
    Pulse(owner->GetStageEnd());
    return status;
}

CResMeasureSetCopyFromActive::CResMeasureSetCopyFromActive(const VREX::CResourcePath& path, MeasureSetsLink owner)
    : CResSysimgBase(path, VREX::CResourceValue(""), 0x133 | RES_ATTR_NO_LOCK), mOwner(std::move(owner)) {}

unsigned int CResMeasureSetCopyFromActive::SetImpl(VREX::CResourceValue& value, bool&) {
    // The part, its "sets" node (which it holds until it unloads) and its image stay for the
    // whole copy: an unload or a close waits for it.
    const SetsUse use(mOwner);
    CMeasureSets* owner = use.get();
    if (owner == nullptr) {
        return ERR_NOT_FOUND;  // the part and its "sets" node are gone
    }
    // A command: the name written is acted on, not kept.
    const char* name = value.GetAscii() != nullptr ? value.GetAscii() : "";
    VREX::CServerResource* sets = owner->GetSetsNode();
    if (!IsElement(name) || sets == nullptr) {
        return ERR_BAD_DATA;
    }
    sets->Open();
    VREX::CResource* created = nullptr;
    const unsigned int status = sets->Create(VREX::CResourcePath(name), &created, RES_WAIT_NONE, 0, nullptr);
    sets->Close();
    if (status != ERR_OK) {
        return status;
    }
    created->Close();
    return owner->CopyFromActive(VREX::CResourcePath(name));
}
