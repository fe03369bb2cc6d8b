/*
 * Holds one image as a table of parts and moves its data between those parts, a buffer of FFF
 * records and the resource tree. Init creates the parts from kPartTable, settles their visibility
 * words and initialises them in the order of kInitOrder. InsertBuffer offers each record to its
 * part and keeps what is refused or unclaimed, so that ExtractToBuffer can write it out again.
 * Changes reported through SysimgUpdated feed two counters below the top node. For a refresh of
 * changed values only, PrepareDiffRefresh takes a snapshot before the change and the notify calls
 * compare with it afterwards.
 */
#include "legacy/systemimage/CSystemImage.h"

#include <algorithm>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureResult.h"
#include "legacy/measure/CMeasureSets.h"
#include "legacy/platform/CQueue.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/supervisor/CSystemCapability.h"
#include "legacy/supervisor/CSystemConfig.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CBasicImageExtraInfo.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CExternalSensorData.h"
#include "legacy/systemimage/CFusionData.h"
#include "legacy/systemimage/CFusionExtraInfo.h"
#include "legacy/systemimage/CGWESPixelData.h"
#include "legacy/systemimage/CGimbalData.h"
#include "legacy/systemimage/CGpsData.h"
#include "legacy/systemimage/CImageOverlayData.h"
#include "legacy/systemimage/CJPEGMetaData.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CPixelData.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CTextCommentData.h"
#include "legacy/systemimage/CUnknownData.h"
#include "legacy/systemimage/CVisibleParamsData.h"
#include "legacy/systemimage/CVisualMarkerData.h"
#include "legacy/systemimage/CVisualPixelData.h"
#include "legacy/systemimage/CVoiceCommentData.h"

namespace {

using Part = CSystemImage::SYSIMG_PART_NAME_T;

// When a part is initialised.
enum class InitWhen {
    Always,
    FrameBuffer,   // the frame-buffer entry `needs` is present
    Gps,           // the GPS or external-sensor capability exists, or configuration is ignored
    Gimbal,        // the external-sensor capability exists, or configuration is ignored
    MainImageOnly, // the part exists only in images of type 0
};

template <typename T>
CSystemImagePart* Make() {
    return new T();
}

// CMeasureData takes a constructor argument, so the generic Make cannot build it.
CSystemImagePart* MakeMeasureData() {
    return new CMeasureData(false);
}

// One row of the part table. To replace a stand-in part by its real class, build the class
// under the same name and header; the table does not change.
struct PartRow {
    const char* resourceName;          // the part's folder below the image's top node
    std::uint32_t tag;                 // FFF tag of the part's record; 0 for none
    std::uint32_t visibility;          // default visibility word
    std::uint32_t writeRevision;       // given to ExtractDataBlock; 0: the part's own
    std::uint32_t folderAttributes;    // resource-tree attributes of the folder
    InitWhen when;
    unsigned int needs;                // frame-buffer entry that must be present (FrameBuffer)
    unsigned int frameBuffer;          // frame-buffer entry the part is initialised with
    CSystemImagePart* (*make)();
};

// Indexed by SYSIMG_PART_NAME_T, so a row's position is its meaning and rows must not be
// reordered. The entry that decides on a part and the entry it is given can differ: fusion needs
// entry 6 but is initialised with entry 5. Two rows named like the row before them share that
// row's folder.
const PartRow kPartTable[CSystemImage::kNumParts] = {
    {"basicImgData", FFF_TAG_BASIC_DATA, 0x3D, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CBasicImageData>},
    {"basicImgData", 0, 0, 0, 0, InitWhen::Always, 0, 5, &Make<CBasicImageExtraInfo>},
    {"palette", FFF_TAG_COLOR_PAL, 0x31, 104, 0x5003, InitWhen::Always, 0, 5, &Make<CPaletteData>},
    {"measureFuncs", FFF_TAG_MEASURE, 0x31, 0, 0x5003, InitWhen::Always, 0, 5, &MakeMeasureData},
    {"measureResult", FFF_TAG_MEASURE_RESULT, 0x34, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CMeasureResult>},
    {"irPixels", FFF_TAG_PIXELS, 0x01, 0, 0x4003, InitWhen::FrameBuffer, 5, 5, &Make<CPixelData>},
    {"visualPixels", FFF_TAG_VISUAL_PIXELS, 0, 0, 0x4003, InitWhen::FrameBuffer, 6, 6, &Make<CVisualPixelData>},
    {"textComments", FFF_TAG_TEXT_COMMENT, 0x35, 0, 0x4003, InitWhen::Always, 0, 5, &Make<CTextCommentData>},
    {"voiceComments", FFF_TAG_VOICE_COMMENT, 0x31, 0, 0x4003, InitWhen::Always, 0, 5, &Make<CVoiceCommentData>},
    {"visualMarkers", FFF_TAG_VISUAL_MARKERS, 0x32, 0, 0x4003, InitWhen::Always, 0, 5, &Make<CVisualMarkerData>},
    {"irMarkers", FFF_TAG_IR_MARKERS, 0x31, 0, 0x4003, InitWhen::Always, 0, 5, &Make<CVisualMarkerData>},
    {"jpegMeta", 0, 0x3C, 0, 0x4003, InitWhen::Always, 0, 5, &Make<CJPEGMetaData>},
    {"alarms", FFF_TAG_ALARMS, 0x31, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CAlarmData>},
    {"fusion", FFF_TAG_FUSION, 0x30, 0, 0x5003, InitWhen::FrameBuffer, 6, 5, &Make<CFusionData>},
    {"fusion", 0, 0, 0, 0, InitWhen::FrameBuffer, 6, 5, &Make<CFusionExtraInfo>},
    {"gps", FFF_TAG_GPS, 0x3D, 0, 0x5003, InitWhen::Gps, 0, 5, &Make<CGpsData>},
    {"unknownTags", 0, 0x31, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CUnknownData>},
    {"diffPixels", FFF_TAG_DIFF_PIXELS, 0, 0, 0x4003, InitWhen::FrameBuffer, 17, 17, &Make<CPixelData>},
    {"altColorScheme", FFF_TAG_ALT_COLOR_SCHEME, 0x31, 0, 0x4003, InitWhen::Always, 0, 5, &Make<CAltColorSchemeData>},
    {"extSensors", FFF_TAG_EXT_SENSORS, 0x31, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CExternalSensorData>},
    {"visibleParams", FFF_TAG_VISIBLE_PARAMS, 0x33, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CVisibleParamsData>},
    {"irImageOverlay", FFF_TAG_IR_OVERLAY, 0x31, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CImageOverlayData>},
    {"visualImageOverlay", FFF_TAG_VISUAL_OVERLAY, 0x32, 0, 0x5003, InitWhen::Always, 0, 6, &Make<CImageOverlayData>},
    {"irGwesPixels", FFF_TAG_VISUAL_PIXELS, 0, 0, 0x4003, InitWhen::FrameBuffer, 23, 23, &Make<CGWESPixelData>},
    {"visualGwesPixels", FFF_TAG_VISUAL_PIXELS, 0, 0, 0x4003, InitWhen::FrameBuffer, 24, 24, &Make<CGWESPixelData>},
    {"measureSets", 0, 0, 0, 0x5003, InitWhen::MainImageOnly, 0, 5, &Make<CMeasureSets>},
    {"distanceInfo", FFF_TAG_DISTANCE_INFO, 0x31, 0, 0x5003, InitWhen::Always, 0, 5, &Make<CDistanceInfoData>},
    {"gimbal", FFF_TAG_GIMBAL, 0x31, 0, 0x5003, InitWhen::Gimbal, 0, 5, &Make<CGimbalData>},
};

// The order in which Init initialises the parts: parts that others read at their own Init
// come first (extra info before basic data, fusion extra info before fusion).
const Part kInitOrder[CSystemImage::kNumParts] = {
    CSystemImage::SYSIMG_BASIC_IMG_EXTRA_INFO, CSystemImage::SYSIMG_BASIC_IMG_DATA,
    CSystemImage::SYSIMG_PALETTE,              CSystemImage::SYSIMG_IR_PIXELS,
    CSystemImage::SYSIMG_VISUAL_PIXELS,        CSystemImage::SYSIMG_DIFF_PIXELS,
    CSystemImage::SYSIMG_ALT_COLOR_SCHEME,     CSystemImage::SYSIMG_IR_GWES_PIXELS,
    CSystemImage::SYSIMG_VISUAL_GWES_PIXELS,   CSystemImage::SYSIMG_MEASURE_FUNCS,
    CSystemImage::SYSIMG_MEASURE_RESULT,       CSystemImage::SYSIMG_TEXT_COMMENTS,
    CSystemImage::SYSIMG_VOICE_COMMENTS,       CSystemImage::SYSIMG_VISUAL_MARKERS,
    CSystemImage::SYSIMG_IR_MARKERS,           CSystemImage::SYSIMG_JPEG_META,
    CSystemImage::SYSIMG_ALARMS,               CSystemImage::SYSIMG_FUSION_EXTRA_INFO,
    CSystemImage::SYSIMG_FUSION,               CSystemImage::SYSIMG_GPS,
    CSystemImage::SYSIMG_GIMBAL,               CSystemImage::SYSIMG_UNKNOWN_TAGS,
    CSystemImage::SYSIMG_EXT_SENSORS,          CSystemImage::SYSIMG_VISIBLE_PARAMS,
    CSystemImage::SYSIMG_IR_IMAGE_OVERLAY,     CSystemImage::SYSIMG_VISUAL_IMAGE_OVERLAY,
    CSystemImage::SYSIMG_DISTANCE_INFO,        CSystemImage::SYSIMG_MEASURE_SETS,
};

const char* const kSysImgInsertSignature = "ULONG CSystemImage::InsertBuffer(VREX::CImageBuffer &, bool)";
const char* const kSysImgExtractSignature =
    "ULONG CSystemImage::ExtractToBuffer(VREX::CImageBuffer &, ULONG, CSystemImage::EXTRACT_STATE_T)";

bool CapabilityExists(const char* path) {
    return VREX::CSystemCapability().CapabilityExist(VREX::CResourcePath(path),
                                                     VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                     VREX::CResourcePath("."));
}

// The node of the buffer that holds the value, or null.
const VREX::CImageBuffer::PART_T* FindNode(const VREX::CImageBuffer& buffer, const VREX::CResourceValue* value) {
    // Compared by address, not by content, so the value must be the pointer that this same buffer
    // gave out. InsertBuffer needs the node for its write hint, which GetPartValue does not
    // return.
    for (const VREX::CImageBuffer::PART_T* node = buffer.GetPartByIndex(0, nullptr); node != nullptr;
         node = node->next) {
        if (node->value == value) {
            return node;
        }
    }
    return nullptr;
}

// True when the buffer holds a visible FFF record equal to this one in tag, subtag, revision
// and bytes.
bool HoldsIdentical(const VREX::CImageBuffer& buffer, const VREX::CImageBuffer::PART_T& record) {
    for (const VREX::CImageBuffer::PART_T* node = buffer.GetPartByIndex(0, nullptr); node != nullptr;
         node = node->next) {
        if (node->visible != 0 && node->type == VREX::CImageBuffer::PART_FFF && node->tag == record.tag &&
            node->subtag == record.subtag && node->value->Compare(*record.value) == ERR_OK) {
            return true;
        }
    }
    return false;
}

}  // namespace

CSystemImage::CSystemImage() = default;

CSystemImage::~CSystemImage() {
    // Unload nulls each part pointer it deletes, so a destructor that runs after an explicit
    // Unload deletes no part twice.
    Unload();
}

// --- Initialisation -----------------------------------------------------------------------

unsigned int CSystemImage::Init(VREX::CServerResource* topNode, CSystemImageContainer* container, SYSIMG_TYPE_T type,
                                VREX::CQueue* queue, const SYSIMG_FRAMEBUF_INIT_T& frameBuffers, bool ignoreConfig) {
    // Unload does not clear this flag, so an object that was unloaded still refuses a second Init.
    if (mInitialized != 0) {
        return ERR_WRONG_STATE;
    }
    mHoldRecallCounter = 0;
    mLock.Init(this);
    mpContainer = container;
    mType = type;
    mInitialized = 1;
    mIgnoreConfig = ignoreConfig ? 1 : 0;
    // Needs mType, set above, because the type decides whether the measure sets are created.
    CreateParts();
    for (unsigned int part = 0; part < kNumParts; ++part) {
        const SYSIMG_FRAMEBUF_T& entry = frameBuffers[part];
        // The palette has the default 0x31: a present entry with visibility 0x30 makes it 0x30,
        // one with visibility 0 leaves 0x31. The override goes into the default word too, so
        // Invalidate restores it and not the table's value.
        if (entry.present != 0 && entry.visibility != 0) {
            mDefaultVisibility[part] = entry.visibility;
        }
        mParts[part].visibility = mDefaultVisibility[part];
    }
    // Each part gets a consecutive range of message parameters. If part 0 has 3 and part 1 has 2,
    // they start at 0 and 3, and part 2 starts at 5. A part without an object takes no range, so
    // the numbers of later parts depend on the image type.
    std::uint32_t firstMsgParam = 0;
    for (PART_ENTRY_T& entry : mParts) {
        if (entry.part != nullptr) {
            entry.part->SetFirstMsgParam(firstMsgParam);
            firstMsgParam += entry.part->GetNumMsgParams();
        }
    }
    mQueueId = queue != nullptr ? queue->GetQueueID() : VREX::CQueue::kNoQueue;
    mpTopNode = topNode;
    if (mpTopNode != nullptr) {
        // The image keeps the node open for its own use; Unload closes it.
        mpTopNode->Open();
        // The counters lock themselves (a leaf lock): parts count changes from inside other nodes'
        // writes, and the tree's locks are taken top-down.
        constexpr unsigned int kCounterAttr = 0x4113 | VREX::CResource::RES_ATTR_OWN_LOCK;
        auto* total = new CResSysimgBase("modCountTotal", VREX::CResourceValue(0), kCounterAttr);
        auto* recall = new CResSysimgBase("modCountRecall", VREX::CResourceValue(0), kCounterAttr);
        // The member is set only when the node is in the tree and open. After a failed add it is
        // not assigned here, and AddOne passes over a null counter.
        if (CSystemImagePart::AddNode(mpTopNode, total) == ERR_OK) {
            total->Open();
            mpModCountTotal = total;
        }
        if (CSystemImagePart::AddNode(mpTopNode, recall) == ERR_OK) {
            recall->Open();
            mpModCountRecall = recall;
        }
        CSystemImagePart::AddNode(mpTopNode, new CResSysimgDistrChangeCount("distrCount", container, type));
    }
    // Comes last because the parts are handed the queue id and put their folders below the top
    // node, both settled above.
    InitParts(frameBuffers);
    return ERR_OK;
}

void CSystemImage::CreateParts() {
    VREX::CResourceValue level;
    // The lookup must succeed before the level is read: a capability that cannot be read counts as
    // compatible, as does a level of 0 or less.
    const bool incompatible =
        VREX::CSystemCapability().GetCapabilityValue(VREX::CResourcePath("image.services.store.incompatible.level"),
                                                     level, VREX::CSystemCapability::TREE_ACCESS_LOCAL,
                                                     VREX::CResourcePath(".")) == ERR_OK &&
        level.GetInt() > 0;
    for (unsigned int part = 0; part < kNumParts; ++part) {
        const PartRow& row = kPartTable[part];
        PART_ENTRY_T& entry = mParts[part];
        entry = PART_ENTRY_T();
        entry.tag = row.tag;
        entry.writeRevision = row.writeRevision;
        mDefaultVisibility[part] = row.visibility;
        // Outside the main image the entry keeps a null part pointer, which is why the loops over
        // mParts test for it.
        if (row.when != InitWhen::MainImageOnly || mType == SYSIMG_TYPE_MAIN) {
            entry.part = row.make();
        }
    }
    // Must follow the loop, which would put the table's tag back. The changed tag then serves both
    // reading and writing of the basic data.
    if (incompatible) {
        mParts[SYSIMG_BASIC_IMG_DATA].tag = FFF_TAG_BASIC_DATA_INCOMPATIBLE;
    }
}

// The part stays uninitialised and hidden from now on; its default visibility word is kept, so
// Invalidate gives it back with every refill, as it does for every other part.
void CSystemImage::HidePart(SYSIMG_PART_NAME_T part) {
    mParts[part].visibility = 0;
}

// Gives the part's folder opened, so the caller must close it. The result is null without a top
// node, when the folder cannot be added, or when a child of that name is no server resource.
VREX::CServerResource* CSystemImage::OpenPartFolder(SYSIMG_PART_NAME_T part) {
    if (mpTopNode == nullptr) {
        return nullptr;
    }
    const PartRow& row = kPartTable[part];
    VREX::CResource* existing = nullptr;
    if (mpTopNode->OpenChild(VREX::CResourcePath(row.resourceName), &existing, nullptr) == ERR_OK) {
        return dynamic_cast<VREX::CServerResource*>(existing);  // a folder shared with another part
    }
    // A row with attributes 0 shares the folder of the row before it. The extra info parts are
    // initialised first and so usually create that folder, and it must get the attributes its main
    // part would have given it.
    const std::uint32_t attributes = row.folderAttributes != 0 ? row.folderAttributes
                                                               : kPartTable[part - 1].folderAttributes;
    auto* folder = new VREX::CServerResource(VREX::CResourcePath(row.resourceName), VREX::CResource::RES_TYPE_ENTRY,
                                             attributes);
    if (CSystemImagePart::AddNode(mpTopNode, folder) != ERR_OK) {
        return nullptr;
    }
    // Matches the open reference that OpenChild gives in the other branch, so that callers can
    // close the folder the same way in both cases.
    folder->Open();
    return folder;
}

bool CSystemImage::InitPart(SYSIMG_PART_NAME_T part, const SYSIMG_FRAMEBUF_T& frameBuffer) {
    CSystemImagePart* object = mParts[part].part;
    if (object == nullptr) {
        return false;
    }
    VREX::CServerResource* folder = OpenPartFolder(part);
    // The part is initialised also when the folder is null, as in an image without a top node;
    // only a missing object stops it.
    object->Init(part, folder, mQueueId, frameBuffer, this, mpContainer, mType);
    VREX::CloseServerResource(&folder);
    return true;
}

void CSystemImage::InitParts(const SYSIMG_FRAMEBUF_INIT_T& frameBuffers) {
    const bool ignoreConfig = mIgnoreConfig != 0;
    const SYSIMG_FRAMEBUF_T& irEntry = frameBuffers[SYSIMG_IR_PIXELS];
    const SYSIMG_FRAMEBUF_T& visualEntry = frameBuffers[SYSIMG_VISUAL_PIXELS];
    for (const Part part : kInitOrder) {
        const PartRow& row = kPartTable[part];
        bool wanted = true;
        switch (row.when) {
        case InitWhen::Always:
        // No type check is needed here: CreateParts made no object for other image types, and
        // InitPart does nothing for a null part.
        case InitWhen::MainImageOnly:
            break;
        case InitWhen::FrameBuffer:
            // Diff pixels, for instance, need entry 17 to be present; without it the part is
            // hidden and keeps its uninitialised object.
            wanted = frameBuffers[row.needs].present != 0;
            break;
        case InitWhen::Gps:
            // At the GPS part's turn its configuration paths are registered first (the gimbal,
            // which comes later, asks for one of them too).
            if (!ignoreConfig) {
                VREX::CSystemConfig config;
                config.AddConfig(VREX::CResourcePath("image.sysimg.gps"), false);
                config.AddConfig(VREX::CResourcePath("system.externalSensors"), false);
            }
            wanted = ignoreConfig || CapabilityExists("image.sysimg.gps") || CapabilityExists("system.externalSensors");
            break;
        case InitWhen::Gimbal:
            wanted = ignoreConfig || CapabilityExists("system.externalSensors");
            break;
        }
        if (!wanted) {
            HidePart(part);
            continue;
        }
        // The marker parts have an Init of their own that takes a folder name and two rectangles,
        // so they cannot go through InitPart. Their rows are created for each image type, hence no
        // null test on the object.
        if (part == SYSIMG_VISUAL_MARKERS || part == SYSIMG_IR_MARKERS) {
            auto* markers = static_cast<CVisualMarkerData*>(mParts[part].part);
            VREX::CServerResource* folder = OpenPartFolder(part);
            if (part == SYSIMG_VISUAL_MARKERS) {
                // The first rectangle prefers rect3 of the visual entry and falls back to the
                // infrared rectangle; the second prefers the visual entry's rect and falls back to
                // its rect3. With no visual geometry at all, the first is still the infrared one
                // while the second stays empty.
                const VREX::CVrexRect& rect = !visualEntry.rect3.IsEmpty() ? visualEntry.rect3 : irEntry.rect;
                const VREX::CVrexRect& rect2 = !visualEntry.rect.IsEmpty() ? visualEntry.rect : visualEntry.rect3;
                markers->Init(part, folder, mQueueId, "visualMarkers", rect, rect2, this, mpContainer, mType);
            } else {
                markers->Init(part, folder, mQueueId, "irMarkers", irEntry.rect, irEntry.rect, this, mpContainer,
                              mType);
            }
            VREX::CloseServerResource(&folder);
            continue;
        }
        InitPart(part, frameBuffers[row.frameBuffer]);
    }
}

unsigned int CSystemImage::Unload() {
    // The parts go before the counters and the top node, so whatever a part does in its own Unload
    // still finds these open.
    for (PART_ENTRY_T& entry : mParts) {
        if (entry.part != nullptr) {
            entry.part->Unload();
            delete entry.part;
            entry.part = nullptr;
        }
    }
    for (REFUSED_RECORD_T& refused : mRefused) {
        refused.held = false;
        refused.value.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    }
    CSystemImagePart::CheckedClose(&mpModCountTotal);
    CSystemImagePart::CheckedClose(&mpModCountRecall);
    VREX::CloseServerResource(&mpTopNode);
    return ERR_OK;
}

// --- Lock ---------------------------------------------------------------------------------

unsigned int CSystemImage::WriteLock() {
    // UpdateAlloc hands out the locked object, which is not needed here as the lock was set up
    // with this image. Pair each successful call with WriteUnlock.
    void* resource = nullptr;
    return mLock.UpdateAlloc(&resource);
}

unsigned int CSystemImage::WriteUnlock() {
    return mLock.UpdateDealloc();
}

// --- Records in and out -------------------------------------------------------------------

unsigned int CSystemImage::Invalidate() {
    // Parts that were not initialised are left alone here, but the loop below resets the
    // visibility word of all parts, hidden ones included.
    for (PART_ENTRY_T& entry : mParts) {
        if (entry.part != nullptr && entry.part->IsInitialized()) {
            entry.part->SetInvalid();
        }
    }
    for (unsigned int part = 0; part < kNumParts; ++part) {
        mParts[part].visibility = mDefaultVisibility[part];
        // A refused record belongs to the data being dropped. If it stayed, ExtractPart would
        // write it into the next image's file.
        mRefused[part].held = false;
        mRefused[part].value.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_COPY, 0);
    }
    return ERR_OK;
}

void CSystemImage::KeepRefused(SYSIMG_PART_NAME_T part, const VREX::CResourceValue& record, std::uint16_t subtag,
                               std::uint32_t hint) {
    REFUSED_RECORD_T& refused = mRefused[part];
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // The bytes are copied out so that they outlive the buffer. If that fails, whatever was held
    // for the part before stays in place.
    if (record.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_COPY) != ERR_OK) {
        return;
    }
    // Takes over the copy made above instead of copying again, so the bytes must not be freed
    // here. The revision goes along, since the record is to be written back as it came.
    refused.value.Set(bytes, size, VREX::CResourceValue::COPY_TYPE_ADOPT, revision);
    refused.subtag = subtag;
    refused.hint = hint;
    refused.held = true;
}

unsigned int CSystemImage::InsertBuffer(VREX::CImageBuffer& buffer, bool remove) {
    // The records that some part was offered, taken or refused alike. KeepUnclaimed compares by
    // address and stores the rest.
    std::vector<const VREX::CResourceValue*> claimed;
    for (unsigned int index = 0; index < kNumParts; ++index) {
        const auto part = static_cast<SYSIMG_PART_NAME_T>(index);
        const PART_ENTRY_T& entry = mParts[index];
        // A record whose part is skipped here is not claimed by it and can end up among the
        // unknown records, so hiding a part does not lose its data.
        if (entry.part == nullptr || !entry.part->IsInitialized() || entry.visibility == 0 || entry.tag == 0) {
            continue;
        }
        const auto tag = static_cast<FFF_TAG_MAIN_T>(entry.tag);
        VREX::CResourceValue* record = nullptr;
        std::uint16_t subtag = 0;
        // One record is fetched for each part. A further record with the same tag stays unclaimed
        // unless another part asks for it, and is then kept as unknown.
        if (buffer.GetPartValue(tag, &record, &subtag) != ERR_OK || record == nullptr) {
            continue;
        }
        claimed.push_back(record);
        const unsigned int status = entry.part->InsertDataBlock(*record, CSystemImagePart::LOCK_NOTIFY_NONE);
        if (status == ERR_OK) {
            // A good record replaces an earlier refused one; with the flag still set, extraction
            // would go on writing the old bytes.
            mRefused[index].held = false;
            if (remove) {
                buffer.RemovePart(tag, true);
            }
            continue;
        }
        // The part keeps what it had; its record is written back as it came. Extracting the
        // part's own state instead would put on a later save what the part held before (or
        // nothing, after an invalidation) in place of the file's record, which would be lost.
        const VREX::CImageBuffer::PART_T* node = FindNode(buffer, record);
        VREX::SysLogExt::PrintF(2, "%sPart %u refused the record of tag 0x%x: 0x%08x; it is kept unchanged",
                                kSysImgInsertSignature, index, entry.tag, status);
        // A refused record stays in the buffer even when remove is set. The call as a whole still
        // answers ERR_OK, so the log is where the refusal shows.
        KeepRefused(part, *record, subtag, node != nullptr ? node->hint : VREX::CImageBuffer::WRITE_HINT_NONE);
    }
    // Has to wait until the loop has filled the claimed list, or records of later parts would be
    // taken for unknown ones. The EXIF data follows once the parts have had their records.
    KeepUnclaimed(buffer, claimed, remove);
    InsertExif(buffer);
    return ERR_OK;
}

void CSystemImage::KeepUnclaimed(VREX::CImageBuffer& buffer, const std::vector<const VREX::CResourceValue*>& claimed,
                                 bool remove) {
    CUnknownData* unknown = GetUnknownData();
    if (unknown == nullptr || !unknown->IsInitialized()) {
        return;
    }
    VREX::CImageBuffer::PART_T* previous = nullptr;
    VREX::CImageBuffer::PART_T* node = buffer.GetPartByIndex(0, &previous);
    while (node != nullptr) {
        // Read before RemovePart can take the node out of the list.
        VREX::CImageBuffer::PART_T* next = node->next;
        // Other buffer entries, such as the EXIF record, are no FFF records and are passed over
        // here.
        const bool unclaimed = node->visible != 0 && node->type == VREX::CImageBuffer::PART_FFF &&
                               std::find(claimed.begin(), claimed.end(), node->value) == claimed.end();
        // The copy is made first and the original removed only if that worked, so a record that
        // could not be kept stays in the buffer.
        if (unclaimed && CUnknownData::AddRecordCopy(unknown->GetBuffer(), node->tag, node->subtag, *node->value,
                                                     node->hint) == ERR_OK) {
            if (remove) {
                // Previous stays where it is after a removal: in a list A, B, C, taking out B
                // leaves A as the predecessor of C.
                buffer.RemovePart(node, previous, true);
                node = next;
                continue;
            }
        } else if (unclaimed) {
            VREX::SysLogExt::PrintF(2, "%sThe record of tag 0x%x could not be kept", kSysImgInsertSignature, node->tag);
        }
        previous = node;
        node = next;
    }
}

void CSystemImage::InsertExif(VREX::CImageBuffer& buffer) {
    VREX::CResourceValue* exif = nullptr;
    if (buffer.GetPartValue(VREX::CImageBuffer::PART_EXIF, &exif) != ERR_OK || exif == nullptr) {
        return;
    }
    // The record is used as one block of a fixed size, so any other type or length is logged and
    // ignored. Insertion goes on to succeed without it.
    if (exif->Type() != VREX::CResourceValue::VALUE_TYPE_TRANSPARENT || exif->GetSize() != kExifDataSize) {
        VREX::SysLogExt::PrintF(2, "%sEXIF record of %u bytes ignored (%u expected)", kSysImgInsertSignature,
                                exif->GetSize(), static_cast<unsigned int>(kExifDataSize));
        return;
    }
    for (PART_ENTRY_T& entry : mParts) {
        // Asks for an initialised part but not for a visible one, unlike the record loop in
        // InsertBuffer.
        if (entry.part != nullptr && entry.part->IsInitialized()) {
            entry.part->InsertEXIF(*exif);
        }
    }
}

unsigned int CSystemImage::ExtractToBuffer(VREX::CImageBuffer& buffer, unsigned int mask, EXTRACT_STATE_T state) {
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    for (unsigned int index = 0; index < kNumParts; ++index) {
        const PART_ENTRY_T& entry = mParts[index];
        // One common bit is enough: a part with visibility 0x32 is written for mask 0x02, one with
        // 0x31 is not. A visibility of 0 matches no mask.
        if (entry.part != nullptr && entry.part->IsInitialized() && (mask & entry.visibility) != 0) {
            ExtractPart(buffer, static_cast<SYSIMG_PART_NAME_T>(index), value, state);
        }
    }
    // Runs after the parts, so that AppendUnknown can compare with the records they have just
    // written.
    if ((mask & EXTRACT_IR) != 0) {
        AppendUnknown(buffer);
    }
    return ERR_OK;
}

void CSystemImage::ExtractPart(VREX::CImageBuffer& buffer, SYSIMG_PART_NAME_T part, VREX::CResourceValue& value,
                               EXTRACT_STATE_T state) {
    const PART_ENTRY_T& entry = mParts[part];
    const auto tag = static_cast<FFF_TAG_MAIN_T>(entry.tag);
    const REFUSED_RECORD_T& refused = mRefused[part];
    // The kept record wins over whatever the part holds now, and the part is not even asked. This
    // lasts until InsertBuffer brings a record the part accepts, or until Invalidate.
    if (refused.held) {
        buffer.RemovePart(tag, true);
        CUnknownData::AddRecordCopy(buffer, entry.tag, refused.subtag, refused.value,
                                    static_cast<VREX::CImageBuffer::WRITE_HINT_T>(refused.hint));
        return;
    }
    // The value is shared by all parts of one extraction, so the content of the part before must
    // be cleared first.
    value.Set(nullptr, 0, VREX::CResourceValue::COPY_TYPE_REFERENCE, 0);
    // The revision comes from the table: the palette asks for 104, while 0 leaves the choice to
    // the part.
    const unsigned int status = entry.part->ExtractDataBlock(value, entry.writeRevision, state);
    if (status == ERR_UNSUPPORTED) {
        return;  // the part writes no record of its own
    }
    if (status == ERR_NOT_FOUND) {
        // The part has nothing to write (every definition inactive): its old record goes.
        buffer.RemovePart(tag, true);
        return;
    }
    // The old record is removed only once the part has given its own: removed before a call that
    // fails, the record would be missing from the saved file, lost on a mere open and save.
    if (status != ERR_OK) {
        VREX::SysLogExt::PrintF(2, "%sPart %u failed to give its record of tag 0x%x: 0x%08x; the buffer keeps its own",
                                kSysImgExtractSignature, static_cast<unsigned int>(part), entry.tag, status);
        return;
    }
    buffer.RemovePart(tag, true);
    // A part that succeeds with an empty value loses its old record and gets no new one.
    if (value.GetSize() != 0) {
        CUnknownData::AddRecordCopy(buffer, entry.tag, 1, value, VREX::CImageBuffer::WRITE_HINT_NONE);
    }
}

void CSystemImage::AppendUnknown(VREX::CImageBuffer& buffer) {
    const CUnknownData* unknown = GetUnknownData();
    if (unknown == nullptr || !unknown->IsInitialized()) {
        return;
    }
    for (const VREX::CImageBuffer::PART_T* record = unknown->GetBuffer().GetPartByIndex(0, nullptr); record != nullptr;
         record = record->next) {
        // When records were inserted without being removed, the buffer still holds the originals
        // of the kept copies. Without this test, each extraction into such a buffer would add
        // every unknown record again.
        if (record->visible != 0 && !HoldsIdentical(buffer, *record)) {
            CUnknownData::AddRecordCopy(buffer, record->tag, record->subtag, *record->value, record->hint);
        }
    }
}

// --- Visibility, geometry, distribution ---------------------------------------------------

unsigned int CSystemImage::SetVisibility(SYSIMG_PART_NAME_T part, std::uint32_t visibility, std::uint32_t& previous) {
    // On a bad part number previous is left untouched, so use it only after ERR_OK.
    if (part >= kNumParts) {
        return ERR_BAD_DATA;
    }
    previous = mParts[part].visibility;
    // Changes the current word alone. The default word stays, so the next Invalidate undoes this
    // setting.
    mParts[part].visibility = visibility;
    return ERR_OK;
}

std::uint32_t CSystemImage::GetVisibility(SYSIMG_PART_NAME_T part) const {
    return part < kNumParts ? mParts[part].visibility : 0;
}

unsigned int CSystemImage::SetRotate(int angle) {
    for (PART_ENTRY_T& entry : mParts) {
        // Hidden parts are not turned, so a part shown later has missed the rotation. SetFlip
        // follows the same rule.
        if (entry.part != nullptr && entry.visibility != 0) {
            entry.part->SetRotate(angle);
        }
    }
    return ERR_OK;
}

unsigned int CSystemImage::SetFlip(int flip) {
    for (PART_ENTRY_T& entry : mParts) {
        if (entry.part != nullptr && entry.visibility != 0) {
            entry.part->SetFlip(flip);
        }
    }
    return ERR_OK;
}

unsigned int CSystemImage::SetDistrState(DISTR_STATE_T state) {
    if (state == mDistrState) {
        return ERR_OK;
    }
    const auto distributing = [](DISTR_STATE_T s) {
        return s == DISTR_STATE_DISTRIBUTING || s == DISTR_STATE_DISTRIBUTING_AGAIN;
    };
    // Moving between the two distributing states continues the same distribution and counts
    // nothing. Any other change of state, into distributing, out of it or between other states,
    // adds 1 and visits the parts.
    if (!(distributing(state) && distributing(mDistrState))) {
        ++mDistrChangeCount;
        for (PART_ENTRY_T& entry : mParts) {
            // A part that reports itself as pushed is passed over; the others are reset.
            if (entry.part != nullptr && !entry.part->IsPushed()) {
                entry.part->ResetPushed();
            }
        }
    }
    mDistrState = state;
    return ERR_OK;
}

namespace {

// Adds 1 to one of the image's counters. Parts report changes from several threads at once, so
// the read and the write run under the counter's own lock (a leaf lock, held across its
// notification too): every change counts once, no reader sees the counter go back, and its
// subscribers hear the values in order. The image writes its own counter whoever caused the
// change, so the write takes no rights check.
void AddOne(VREX::CServerResource* counter) {
    if (counter == nullptr) {
        return;
    }
    counter->Lock();
    VREX::CResourceValue value;
    // If the counter cannot be read, this change goes uncounted; nothing is written from an
    // unknown value.
    if (counter->Get(value, nullptr) == ERR_OK) {
        counter->SetAsOwner(VREX::CResourceValue(value.GetInt() + 1), VREX::CResource::RES_WAIT_NONE, 0);
    }
    counter->Unlock();
}

bool IsMeasureNode(const VREX::CResource& node) {
    return node.OwnerGID() == CResSysimgBase::kMeasureGroup;
}

bool WantsNotification(const VREX::CResource& node) {
    // A node without subscribers still counts when it has the attribute to notify its parent.
    return node.GetNumSubscr() != 0 || (node.GetAttr() & VREX::CResource::RES_ATTR_NOTIFY_PARENT) != 0;
}

// True for a value child named "active" that reads false: the rest of its folder is skipped.
bool IsInactiveMarker(VREX::CResource& child) {
    VREX::CResourcePath name;
    child.GetName(name);
    if (name.Compare("active") != 0) {
        return false;
    }
    VREX::CResourceValue value;
    // A marker whose "active" cannot be read counts as active, so its fields are still visited.
    return child.Get(value, nullptr) == ERR_OK && !value.GetBool();
}

// Calls f(child) for each child of a node in order, each opened for the call.
template <typename F>
void ForEachChild(VREX::CResource& node, F f) {
    VREX::CResource* child = nullptr;
    if (node.OpenChild(VREX::CResource::CHILD_FIRST, &child, nullptr) != ERR_OK) {
        return;
    }
    while (child != nullptr) {
        const bool more = f(*child);
        VREX::CResource* next = nullptr;
        // The next child is opened from the current one, so the current one may be closed only
        // afterwards. When f returns false, a failure status stands in for Iterate: no further
        // child is opened, the current one is still closed, and the loop ends.
        const unsigned int status = more ? child->Iterate(&next, nullptr) : ERR_RES_NO_SUCH_CHILD;
        child->Close();
        child = status == ERR_OK ? next : nullptr;
    }
}

}  // namespace

void CSystemImage::SysimgUpdated(VREX::CResource*) {
    if (mpTopNode == nullptr) {
        return;
    }
    AddOne(mpModCountTotal);
    // While the recall counter is held, three changes add 3 to the total count and nothing to the
    // recall count. They are not made up for later.
    if (mHoldRecallCounter == 0) {
        AddOne(mpModCountRecall);
    }
}

unsigned int CSystemImage::PrepareDiffRefresh(VREX::CResource* node) {
    // A measure node ends the walk for its whole subtree here, and the notify walk skips the same
    // nodes.
    if (node == nullptr || IsMeasureNode(*node)) {
        return ERR_OK;
    }
    ForEachChild(*node, [this](VREX::CResource& child) {
        if (child.Type() != VREX::CResource::RES_TYPE_VALUE) {
            PrepareDiffRefresh(&child);
            return true;
        }
        auto* sysimgNode = dynamic_cast<CResSysimgBase*>(&child);
        // Takes the snapshot that StoredCurrentEqual is later compared with. The filter matches
        // the one in NotifyChildren, so nodes nobody listens to cost no copy.
        if (sysimgNode != nullptr && !IsMeasureNode(child) && WantsNotification(child)) {
            sysimgNode->StoreCurrent();
        }
        // The "active" node itself has been stored by now. Children that come before it are
        // handled too, so only those after it are skipped.
        return !IsInactiveMarker(child);
    });
    return ERR_OK;
}

unsigned int CSystemImage::PrepareDiffRefresh(SYSIMG_PART_NAME_T part) {
    CSystemImagePart* object = GetPart(part);
    // A part that does not exist leads to a null node, which the walk takes as nothing to do and
    // answers with ERR_OK.
    return PrepareDiffRefresh(object != nullptr ? object->GetPartNode() : nullptr);
}

unsigned int CSystemImage::PrepareDiffRefresh(const VREX::CResourcePath& path) {
    VREX::CResource* node = nullptr;
    const unsigned int status = OpenBelowTop(path, &node);
    if (status != ERR_OK) {
        return status;
    }
    PrepareDiffRefresh(node);
    // OpenBelowTop returns the node opened, so it has to be closed once the walk is done.
    node->Close();
    return ERR_OK;
}

unsigned int CSystemImage::OpenBelowTop(const VREX::CResourcePath& path, VREX::CResource** node) const {
    if (mpTopNode == nullptr) {
        return ERR_RES_NOT_OPEN;
    }
    // The path may have several names: it is walked from the top node through the tree.
    VREX::CServerResourceTree* tree = mpTopNode->GetServerTree();
    // The walk starts at the top node but is done by the tree, so the top node must still belong
    // to one.
    if (tree == nullptr) {
        return ERR_RES_NOT_IN_TREE;
    }
    return tree->OpenResource(mpTopNode, path, node, nullptr);
}

void CSystemImage::Notify(VREX::CResource& node, VREX::CResource::RES_WAIT_T wait, bool child,
                          INTERVAL_T interval) const {
    auto* server = dynamic_cast<VREX::CServerResource*>(&node);
    if (server != nullptr) {
        // A child is called with NOTIFY_OFF, because NotifyNode calls the folder itself with
        // NOTIFY_ON once its children are done. The folder is so told once and not for each child.
        server->CallSubscr(VREX::CResource::RES_CAUSE_SET, wait, 0, mQueueId, 0xFFFF,
                           child ? VREX::CServerResource::NOTIFY_OFF : VREX::CServerResource::NOTIFY_ON,
                           interval == INTERVAL_ON);
    }
}

bool CSystemImage::NotifyChildren(VREX::CResource& node, VREX::CResource::RES_WAIT_T wait, DIFF_TYPE_T diff,
                                  INTERVAL_T interval) {
    bool notified = false;
    ForEachChild(node, [&](VREX::CResource& child) {
        if (child.Type() != VREX::CResource::RES_TYPE_VALUE) {
            // A folder told in its own walk is a child that was told.
            if (NotifyNode(&child, wait, REFRESH_CHILDREN, diff, interval)) {
                notified = true;
            }
            return true;
        }
        if (!IsMeasureNode(child) && WantsNotification(child)) {
            auto* sysimgNode = dynamic_cast<CResSysimgBase*>(&child);
            // Only a CResSysimgBase node has a snapshot to compare; other nodes count as changed
            // and are told whatever the diff type is.
            const bool unchanged = diff == DIFF_CHANGED_ONLY && sysimgNode != nullptr && sysimgNode->StoredCurrentEqual();
            if (!unchanged) {
                Notify(child, wait, true, interval);
                notified = true;
            }
        }
        return !IsInactiveMarker(child);
    });
    return notified;
}

unsigned int CSystemImage::NotifySubscribers(VREX::CResource* node, VREX::CResource::RES_WAIT_T wait,
                                             REFRESH_TYPE_T refresh, DIFF_TYPE_T diff, INTERVAL_T interval) {
    NotifyNode(node, wait, refresh, diff, interval);
    return ERR_OK;
}

bool CSystemImage::NotifyNode(VREX::CResource* node, VREX::CResource::RES_WAIT_T wait, REFRESH_TYPE_T refresh,
                              DIFF_TYPE_T diff, INTERVAL_T interval) {
    if (node == nullptr || IsMeasureNode(*node)) {
        return false;
    }
    const bool childNotified = refresh == REFRESH_CHILDREN && NotifyChildren(*node, wait, diff, interval);
    // With DIFF_ALL the node is told in any case. Otherwise it is told only if something below it
    // was: one changed value tells itself, its folder and the folders above up to the start node,
    // while a folder without changes stays silent. Unless refresh is REFRESH_CHILDREN the children
    // are not visited, so a diff type other than DIFF_ALL then tells nobody.
    if (diff != DIFF_ALL && !childNotified) {
        return false;
    }
    Notify(*node, wait, false, interval);
    return true;
}

unsigned int CSystemImage::NotifySubscribers(VREX::CResourceSet& nodes, VREX::CResource::RES_WAIT_T wait,
                                             REFRESH_TYPE_T, DIFF_TYPE_T diff, INTERVAL_T interval) {
    // The set already names the nodes to tell, so there is no walk below them and the refresh type
    // has no effect. Nodes that cannot be fetched or that nobody listens to are passed over
    // without failing the call.
    for (unsigned int i = 0; i < nodes.GetNodeCount(); ++i) {
        VREX::CResource* node = nullptr;
        if (nodes.GetNodeByIndex(i, &node) != ERR_OK || node == nullptr || !WantsNotification(*node)) {
            continue;
        }
        auto* sysimgNode = dynamic_cast<CResSysimgBase*>(node);
        if (diff == DIFF_CHANGED_ONLY && sysimgNode != nullptr && sysimgNode->StoredCurrentEqual()) {
            continue;
        }
        Notify(*node, wait, true, interval);
    }
    return ERR_OK;
}

unsigned int CSystemImage::RefreshSubscribers(SYSIMG_PART_NAME_T part, REFRESH_TYPE_T refresh, DIFF_TYPE_T diff,
                                              INTERVAL_T interval) {
    CSystemImagePart* object = GetPart(part);
    // A missing part gives a null node, for which nobody is told and the answer is still ERR_OK.
    return NotifySubscribers(object != nullptr ? object->GetPartNode() : nullptr, VREX::CResource::RES_WAIT_NONE,
                             refresh, diff, interval);
}

unsigned int CSystemImage::RefreshSubscribers(const VREX::CResourcePath& path, DIFF_TYPE_T diff, INTERVAL_T interval) {
    VREX::CResource* node = nullptr;
    if (OpenBelowTop(path, &node) != ERR_OK) {
        // Each failure to open the path becomes ERR_BAD_DATA, while PrepareDiffRefresh passes the
        // original status on.
        return ERR_BAD_DATA;
    }
    NotifySubscribers(node, VREX::CResource::RES_WAIT_NONE, REFRESH_CHILDREN, diff, interval);
    node->Close();
    return ERR_OK;
}

// --- Parts --------------------------------------------------------------------------------

std::uint32_t CSystemImage::GetPartTag(SYSIMG_PART_NAME_T part) const {
    // Gives the tag in use, which for the basic data can differ from the table's. The result 0
    // stands for a part without a tag as well as for a number out of range.
    return part < kNumParts ? mParts[part].tag : 0;
}

// The cast here and in the getters below is unchecked and relies on the factory in the matching
// row of kPartTable. Whoever changes the class a row creates must change its getter as well.
// Callers must expect null, for example after Unload.
CBasicImageData* CSystemImage::GetBasicImageData() const {
    return static_cast<CBasicImageData*>(GetPart(SYSIMG_BASIC_IMG_DATA));
}
CBasicImageExtraInfo* CSystemImage::GetBasicImageExtraInfo() const {
    return static_cast<CBasicImageExtraInfo*>(GetPart(SYSIMG_BASIC_IMG_EXTRA_INFO));
}
CPaletteData* CSystemImage::GetPaletteData() const {
    return static_cast<CPaletteData*>(GetPart(SYSIMG_PALETTE));
}
CMeasureData* CSystemImage::GetMeasureData() const {
    return static_cast<CMeasureData*>(GetPart(SYSIMG_MEASURE_FUNCS));
}
CMeasureResult* CSystemImage::GetMeasureResult() const {
    return static_cast<CMeasureResult*>(GetPart(SYSIMG_MEASURE_RESULT));
}
// The diff pixels are a CPixelData too, but this getter gives the infrared ones alone.
CPixelData* CSystemImage::GetPixelData() const {
    return static_cast<CPixelData*>(GetPart(SYSIMG_IR_PIXELS));
}
CVisualPixelData* CSystemImage::GetVisualPixelData() const {
    return static_cast<CVisualPixelData*>(GetPart(SYSIMG_VISUAL_PIXELS));
}
CTextCommentData* CSystemImage::GetTextCommentData() const {
    return static_cast<CTextCommentData*>(GetPart(SYSIMG_TEXT_COMMENTS));
}
CVoiceCommentData* CSystemImage::GetVoiceCommentData() const {
    return static_cast<CVoiceCommentData*>(GetPart(SYSIMG_VOICE_COMMENTS));
}
CVisualMarkerData* CSystemImage::GetVisualMarkerData() const {
    return static_cast<CVisualMarkerData*>(GetPart(SYSIMG_VISUAL_MARKERS));
}
// Same class as the visual markers but a separate part, with its own record tag and the infrared
// rectangle as its frame.
CVisualMarkerData* CSystemImage::GetIRMarkerData() const {
    return static_cast<CVisualMarkerData*>(GetPart(SYSIMG_IR_MARKERS));
}
CJPEGMetaData* CSystemImage::GetJPEGMetaData() const {
    return static_cast<CJPEGMetaData*>(GetPart(SYSIMG_JPEG_META));
}
CAlarmData* CSystemImage::GetAlarmData() const {
    return static_cast<CAlarmData*>(GetPart(SYSIMG_ALARMS));
}
CFusionData* CSystemImage::GetFusionData() const {
    return static_cast<CFusionData*>(GetPart(SYSIMG_FUSION));
}
CGpsData* CSystemImage::GetGpsData() const {
    return static_cast<CGpsData*>(GetPart(SYSIMG_GPS));
}
CUnknownData* CSystemImage::GetUnknownData() const {
    return static_cast<CUnknownData*>(GetPart(SYSIMG_UNKNOWN_TAGS));
}
CAltColorSchemeData* CSystemImage::GetAltColorSchemeData() const {
    return static_cast<CAltColorSchemeData*>(GetPart(SYSIMG_ALT_COLOR_SCHEME));
}
CExternalSensorData* CSystemImage::GetExternalSensorData() const {
    return static_cast<CExternalSensorData*>(GetPart(SYSIMG_EXT_SENSORS));
}
CVisibleParamsData* CSystemImage::GetVisibleParamsData() const {
    return static_cast<CVisibleParamsData*>(GetPart(SYSIMG_VISIBLE_PARAMS));
}
CImageOverlayData* CSystemImage::GetIROverlayData() const {
    return static_cast<CImageOverlayData*>(GetPart(SYSIMG_IR_IMAGE_OVERLAY));
}
// Shares its class with the infrared overlay; the two differ in their record tag, their default
// visibility and the frame-buffer entry they are initialised with.
CImageOverlayData* CSystemImage::GetVisualOverlayData() const {
    return static_cast<CImageOverlayData*>(GetPart(SYSIMG_VISUAL_IMAGE_OVERLAY));
}
CDistanceInfoData* CSystemImage::GetDistanceInfoData() const {
    return static_cast<CDistanceInfoData*>(GetPart(SYSIMG_DISTANCE_INFO));
}
