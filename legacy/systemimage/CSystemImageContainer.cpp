/*
 * Sets up, refills and hands out the two system images that one container holds, with or without a
 * resource tree. InitStandalone comes first: it finds or makes the two frame-buffer nodes,
 * describes them in mFrameBuffers, sets the process-wide limits and initialises the current image.
 * After that RecallBuffer can replace the image's content under its write lock, and the getters
 * and lock calls forward to the image that GetSystemImage picks. Nodes in the tree reach back
 * through mLink, which the destructor cuts before it takes anything down.
 */
#include "legacy/systemimage/CSystemImageContainer.h"

#include <cstdint>
#include <optional>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/resourcetree/CShadowResource.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CSystemImageRoot.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "legacy/systemimage/CFrameBufferNode.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CTextCommentData.h"
#include "legacy/systemimage/CVisibleParamsData.h"
#include "legacy/systemimage/CVisualMarkerData.h"
#include "legacy/systemimage/detail/CheckedParamPaths.h"

namespace {

// The limits every standalone image is made with.
constexpr std::uint16_t kFunctionsPerType = 14;
constexpr std::uint16_t kAlarmsPerType = 2;
constexpr std::uint16_t kSourcesPerKind = 2;
constexpr unsigned int kAlarmTypesPreset = 4;  // alarm types 0 to 3

}  // namespace

// Hands on the container's own link rather than making a new one, so that the single Cut in the
// container's destructor counts for the holders too. A null container gives an empty link.
ContainerLink::ContainerLink(CSystemImageContainer* container)
    : ObjectLink<CSystemImageContainer>(container != nullptr ? container->Link() : ContainerLink()) {}

// Builds nothing yet: both images stay uninitialised and no node exists until InitStandalone runs.
// The tree is only pointed to, not owned.
CSystemImageContainer::CSystemImageContainer(VREX::CServerResourceTree* tree)
    : mpTree(tree), mLink(ObjectLink<CSystemImageContainer>::To(this)) {}

CSystemImageContainer::~CSystemImageContainer() {
    // The nodes the tree keeps reach nothing of this container from here on; accesses in
    // progress end first.
    mLink.Cut();
    // The images go in reverse order of their members (slot 1, then slot 0), before the
    // frame-buffer nodes that their pixel parts hold open.
    mImages[1].Unload();
    mImages[0].Unload();
    // Gives back the Open calls of InitStandalone. Both pointers are null when the tree supplied
    // the two nodes. The nodes themselves are freed after this body by their unique_ptr members,
    // which are declared before mImages and so go after it.
    for (CFrameBufferNode* node : {mpVisualFrameBuffer.get(), mpIrFrameBuffer.get()}) {
        if (node != nullptr) {
            node->Close();
        }
    }
    // With a tree the tree owns its nodes; only the opens taken here are given back.
    for (CFrameBufferNode** node : {&mpTreeVisualFrameBuffer, &mpTreeIrFrameBuffer}) {
        // A pointer is null here without a tree or when its node could not be made. Closing
        // touches the node, so the tree has to outlive this container.
        if (*node != nullptr) {
            (*node)->Close();
            *node = nullptr;
        }
    }
}

namespace {

// The child of that name below parent, opened; made with the given node when absent (the node
// is destroyed when it is not needed or cannot be added). Null on failure.
VREX::CServerResource* OpenOrAdd(VREX::CServerResource* parent, const char* name, VREX::CServerResource* made) {
    VREX::CResource* existing = nullptr;
    // The caller has constructed made before the lookup, so a name that exists already costs one
    // unused node, which is freed here. This lets the same build run on a tree that already holds
    // some of the nodes.
    if (parent->OpenChild(VREX::CResourcePath(name), &existing, nullptr) == ERR_OK) {
        delete made;
        return dynamic_cast<VREX::CServerResource*>(existing);
    }
    // AddNode has deleted made when it fails, so it must not be touched or deleted again here.
    if (CSystemImagePart::AddNode(parent, made) != ERR_OK) {
        return nullptr;
    }
    // A found child comes back opened, so a new one is opened by hand. Either way the caller owes
    // one Close.
    made->Open();
    return made;
}

VREX::CServerResource* OpenOrAddFolder(VREX::CServerResource* parent, const char* name) {
    return OpenOrAdd(parent, name,
                     new VREX::CServerResource(VREX::CResourcePath(name), VREX::CResource::RES_TYPE_ENTRY, 0x80000000u));
}

}  // namespace

// Works from the root downwards, finding or adding each node, and goes on past a branch that
// fails: a null folder just skips what would hang below it. Three references outlive the call: the
// two frame buffers, held in members until the destructor, and the returned top node, which
// InitStandalone closes.
VREX::CServerResource* CSystemImageContainer::BuildImageSubtree() {
    VREX::CResource* rootNode = mpTree->OpenRoot();
    auto* root = dynamic_cast<VREX::CServerResource*>(rootNode);
    // A root of another type is of no use here, but it was opened all the same and has to be
    // closed.
    if (root == nullptr) {
        if (rootNode != nullptr) {
            rootNode->Close();
        }
        return nullptr;
    }
    // Only made to exist; nothing below it is added here.
    VREX::CServerResource* registry = OpenOrAddFolder(root, "registry");
    VREX::CServerResource* image = OpenOrAddFolder(root, "image");
    VREX::CServerResource* framegrab = image != nullptr ? OpenOrAddFolder(image, "framegrab") : nullptr;
    VREX::CServerResource* ir = framegrab != nullptr ? OpenOrAddFolder(framegrab, "ir") : nullptr;
    VREX::CServerResource* visual = framegrab != nullptr ? OpenOrAddFolder(framegrab, "visual") : nullptr;
    auto addFrameBuffer = [](VREX::CServerResource* folder) -> CFrameBufferNode* {
        if (folder == nullptr) {
            return nullptr;
        }
        VREX::CServerResource* node = OpenOrAdd(folder, "bufferFFF", new CFrameBufferNode());
        auto* frameBuffer = dynamic_cast<CFrameBufferNode*>(node);
        // A node named "bufferFFF" may exist already with another type. Its reference is given
        // back and the buffer counts as missing, which makes InitStandalone fall back to its own
        // pair.
        if (frameBuffer == nullptr) {
            VREX::CloseServerResource(&node);
        }
        return frameBuffer;
    };
    mpTreeIrFrameBuffer = addFrameBuffer(ir);
    mpTreeVisualFrameBuffer = addFrameBuffer(visual);
    // The "buffer" node is constructed with a pointer to the infrared frame buffer, so it can only
    // be made once that one is there.
    if (ir != nullptr && mpTreeIrFrameBuffer != nullptr) {
        VREX::CServerResource* buffer =
            OpenOrAdd(ir, "buffer", new CResOffsetIntoBuffer("buffer", mpTreeIrFrameBuffer, 32, 0x111));
        VREX::CloseServerResource(&buffer);
    }
    VREX::CServerResource* top = nullptr;
    if (image != nullptr) {
        // The shadow is given its target as a path, not as a pointer, and is added before
        // "sysimgInstances" and "main" are made below.
        VREX::CServerResource* shadow =
            OpenOrAdd(image, "sysimg",
                      new VREX::CShadowResource("sysimg", VREX::CResource::RES_TYPE_ENTRY, 0x111,
                                                VREX::CResourcePath("image.sysimgInstances.main"), mpTree));
        VREX::CloseServerResource(&shadow);
        VREX::CServerResource* instances = OpenOrAddFolder(image, "sysimgInstances");
        if (instances != nullptr) {
            top = OpenOrAdd(instances, "main", new CSystemImageRoot("main", 0x80000000u));
        }
        VREX::CloseServerResource(&instances);
    }
    // Children are closed before their parents. The loop variable is a copy, so the named pointers
    // keep their old values and must not be used after this.
    for (VREX::CServerResource* node : {visual, ir, framegrab, image, registry, root}) {
        VREX::CloseServerResource(&node);
    }
    return top;
}

// These limits are static members of the part classes, so a call changes them for every container
// in the process. CMeasureData and CMeasureResult get the same count for each type and have to be
// kept in step.
void CSystemImageContainer::SetStaticPartLimits() {
    for (unsigned int type = 0; type < kNumMFuncTypes; ++type) {
        CMeasureData::SetMFuncCount(static_cast<MFUNC_TYPE_T>(type), kFunctionsPerType);
        CMeasureResult::SetMFuncCount(static_cast<MFUNC_TYPE_T>(type), kFunctionsPerType);
    }
    CMeasureData::SetDefaultCalcMask(0xFFFF);
    CMeasureData::SetAllowedIsoTypes(0xFFFFFFFF);
    for (unsigned int type = 0; type < kAlarmTypesPreset; ++type) {
        CAlarmData::SetAlarmCount(static_cast<ALARM_TYPE_T>(type), kAlarmsPerType);
    }
    for (unsigned int kind = 0; kind < CDistanceInfoData::kNumSourceKinds; ++kind) {
        CDistanceInfoData::SetDISourceCount(kind, kSourcesPerKind);
    }
}

unsigned int CSystemImageContainer::InitStandalone() {
    if (mStandaloneDone) {
        return ERR_WRONG_STATE;
    }
    // Set before any work is done, so an initialisation that fails cannot be tried again on the
    // same container.
    mStandaloneDone = true;
    VREX::CServerResource* top = nullptr;
    CFrameBufferNode* irNode = nullptr;
    CFrameBufferNode* visualNode = nullptr;
    if (mpTree != nullptr) {
        top = BuildImageSubtree();
        irNode = mpTreeIrFrameBuffer;
        visualNode = mpTreeVisualFrameBuffer;
    }
    // One missing node is enough to replace both, so the image never gets one buffer from the tree
    // and one from the container. If only the infrared node was made in the tree, it stays open
    // but unused until the destructor closes it.
    if (irNode == nullptr || visualNode == nullptr) {
        // Without a tree the container keeps both frame buffers itself.
        mpIrFrameBuffer = std::make_unique<CFrameBufferNode>();
        mpVisualFrameBuffer = std::make_unique<CFrameBufferNode>();
        mpIrFrameBuffer->Open();
        mpVisualFrameBuffer->Open();
        irNode = mpIrFrameBuffer.get();
        visualNode = mpVisualFrameBuffer.get();
    }
    // Each pixel part has its own entry, indexed by the part name. Both node slots of an entry
    // point to the same frame buffer.
    CSystemImage::SYSIMG_FRAMEBUF_T& ir = mFrameBuffers[CSystemImage::SYSIMG_IR_PIXELS];
    ir.present = 1;
    ir.nodes[0] = irNode;
    ir.nodes2[0] = irNode;
    ir.visibility = CSystemImage::EXTRACT_IR;
    CSystemImage::SYSIMG_FRAMEBUF_T& visual = mFrameBuffers[CSystemImage::SYSIMG_VISUAL_PIXELS];
    visual.present = 1;
    visual.nodes[0] = visualNode;
    visual.nodes2[0] = visualNode;
    visual.visibility = CSystemImage::EXTRACT_VISUAL;
    // Done before Init, so that the limits are in place when the image is set up.
    SetStaticPartLimits();
    // top is null without a tree, or when the "main" node could not be made; Init is called all
    // the same and its status is the result.
    const unsigned int status = GetCurrentSysimg().Init(top, this, mCurrentType, nullptr, mFrameBuffers, true);
    VREX::CloseServerResource(&top);  // the image keeps its own reference
    return status;
}

unsigned int CSystemImageContainer::RecallBuffer(VREX::CImageBuffer& buffer, CSystemImage::SYSIMG_TYPE_T type,
                                                 bool remove) {
    CSystemImage& image = GetSystemImage(type);
    // The visible parameters' record names nodes of the image, which are judged on the image
    // once the parts before them are in; their paths are walked now, before the image is locked
    // (CheckedParamPaths).
    std::optional<sysimg::detail::CheckedParamPaths> checked;
    // Declared outside the test, checked lives until the function returns, which is after the
    // image has been unlocked on both ways out.
    VREX::CResourceValue* params = nullptr;
    std::uint16_t subtag = 0;
    if (buffer.GetPartValue(FFF_TAG_VISIBLE_PARAMS, &params, &subtag) == ERR_OK && params != nullptr) {
        checked.emplace(*this, type, *params);
    }
    image.WriteLock();
    if (checked) {
        checked->ImageLocked();
    }
    // Tested only under the lock, so the answer still holds while the image is refilled.
    if (!image.IsInitialized()) {
        image.WriteUnlock();
        return ERR_UNINITIALIZED;
    }
    image.Invalidate();
    image.SetDistrState(CSystemImage::DISTR_STATE_IDLE);
    image.SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    // A failed insert does not end the call: the latch modes are still recalculated and the image
    // unlocked before the status is returned. The results of RecalcLatchMode are dropped.
    const unsigned int status = image.InsertBuffer(buffer, remove);
    const auto mode = static_cast<CSystemImagePart::LATCH_MODE_T>(0);
    const auto levelSpan = static_cast<CSystemImagePart::LATCH_LEVEL_SPAN_T>(0);
    if (CBasicImageData* basic = image.GetBasicImageData(); basic != nullptr) {
        basic->RecalcLatchMode(mode, levelSpan, CSystemImagePart::LOCK_NOTIFY_NONE);
    }
    if (CFusionData* fusion = image.GetFusionData(); fusion != nullptr) {
        fusion->RecalcLatchMode(mode, levelSpan, CSystemImagePart::LOCK_NOTIFY_NONE);
    }
    image.WriteUnlock();
    return status;
}

// Picks the slot by main or not, whereas GetSystemImage picks it by current or not. The two agree
// while mCurrentType is SYSIMG_TYPE_MAIN, its initial value.
CSystemImage& CSystemImageContainer::GetCurrentSysimg() {
    return mImages[mCurrentType == CSystemImage::SYSIMG_TYPE_MAIN ? 0 : 1];
}

// Expects the type already translated to main or other, as CSystemImagePart::MessageNumber does.
// Both offsets start at 0.
std::uint32_t CSystemImageContainer::GetNotifyOffset(CSystemImage::SYSIMG_TYPE_T type) const {
    return mNotifyOffsets[type == CSystemImage::SYSIMG_TYPE_MAIN ? 0 : 1];
}

// The lock belongs to one image, so holding it for one type says nothing about the other. Each
// lock has to be given back with the type it was taken with.
unsigned int CSystemImageContainer::WriteLock(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).WriteLock();
}

unsigned int CSystemImageContainer::WriteUnlock(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).WriteUnlock();
}

unsigned int CSystemImageContainer::ReadLock(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).ReadLock();
}

unsigned int CSystemImageContainer::ReadUnlock(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).ReadUnlock();
}

// This getter and those below take no lock here; a caller that needs a stable part holds the
// image's lock around its use. The part stays the image's property and must not be deleted.
CSystemImagePart* CSystemImageContainer::GetSystemImagePart(CSystemImage::SYSIMG_TYPE_T type,
                                                            CSystemImage::SYSIMG_PART_NAME_T part) {
    return GetSystemImage(type).GetPart(part);
}

CBasicImageData* CSystemImageContainer::GetBasicImageData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetBasicImageData();
}

CMeasureData* CSystemImageContainer::GetMeasureData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetMeasureData();
}

CAlarmData* CSystemImageContainer::GetAlarmData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetAlarmData();
}

CExternalSensorData* CSystemImageContainer::GetExternalSensorData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetExternalSensorData();
}

CTextCommentData* CSystemImageContainer::GetTextCommentData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetTextCommentData();
}

CVisibleParamsData* CSystemImageContainer::GetVisibleParamsData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetVisibleParamsData();
}

CDistanceInfoData* CSystemImageContainer::GetDistanceInfoData(CSystemImage::SYSIMG_TYPE_T type) {
    return GetSystemImage(type).GetDistanceInfoData();
}

CVisualMarkerData* CSystemImageContainer::GetMarkerData(CSystemImage::SYSIMG_TYPE_T type,
                                                        CSystemImage::SYSIMG_PART_NAME_T part) {
    if (part == CSystemImage::SYSIMG_IR_MARKERS) {
        return GetSystemImage(type).GetIRMarkerData();
    }
    if (part == CSystemImage::SYSIMG_VISUAL_MARKERS) {
        return GetSystemImage(type).GetVisualMarkerData();
    }
    return nullptr;
}
