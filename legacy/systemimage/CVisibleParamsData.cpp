#include "legacy/systemimage/CVisibleParamsData.h"

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CResVisibleParam.h"
#include "legacy/systemimage/detail/RecordBytes.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"

namespace {

// The registry node of the list: records are loaded there first, and a new list starts from it.
constexpr char kRegistryList[] = ".registry.image.sysimg.visibleParams.list";

}  // namespace

CVisibleParamsData::CVisibleParamsData() {
    mHeader.endianTest = sysimg::detail::kTextRecordEndianTest;
}

TEXTCOMMENT_HEADER_T CVisibleParamsData::GetHeader() const {
    std::scoped_lock lock(mHeaderMutex);
    return mHeader;
}

void CVisibleParamsData::KeepHeader(std::uint16_t format, std::uint16_t entries, std::uint16_t maxStrLen) {
    TEXTCOMMENT_HEADER_T header{};
    header.endianTest = sysimg::detail::kTextRecordEndianTest;
    header.format = format;
    header.noOfStringPairs = entries;
    header.maxStrLen = maxStrLen;
    std::scoped_lock lock(mHeaderMutex);
    mHeader = header;
}

CVisibleParamsData::~CVisibleParamsData() {
    CloseNodes();
}

void CVisibleParamsData::CloseNodes() {
    sysimg::detail::CloseKept(mpListNode);
    sysimg::detail::CloseKept(mpListPushedNode);
}

unsigned int CVisibleParamsData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                      unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                      CSystemImage* image, CSystemImageContainer* container,
                                      CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    CloseNodes();
    KeepHeader(0, 0, 0);
    const unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    if (status != ERR_OK || node == nullptr) {
        return status;
    }
    VREX::CServerResource* list =
        sysimg::detail::AddKeptOpen(*node, new CResVisibleParamsEntry(VREX::CResourcePath("list"), container, type));
    VREX::CServerResource* listPushed =
        sysimg::detail::AddKeptOpen(*node, new CResVisibleParamsEntry(VREX::CResourcePath("listPushed"), container, type));
    // "rawData" answers from CreatePart on and reads these under the image's read lock.
    AssignUnderWriteLock([&] {
        mpListNode = list;
        mpListPushedNode = listPushed;
    });
    // The list starts with the entries kept in the registry, where records are loaded too.
    VREX::CServerResourceTree* tree = Tree();
    VREX::CResource* saved = nullptr;
    if (tree != nullptr && mpListNode != nullptr &&
        tree->OpenResource(VREX::CResourcePath(kRegistryList), &saved, nullptr) == ERR_OK && saved != nullptr) {
        if (saved->GetChildCount() != 0) {
            tree->CreateFromMaster(mpListNode, saved, nullptr);
        }
        saved->Close();
    }
    return ERR_OK;
}

// The part stays initialised and keeps its folder until it is destroyed.
unsigned int CVisibleParamsData::Unload() {
    CloseNodes();
    return ERR_OK;
}

VREX::CServerResourceTree* CVisibleParamsData::Tree() const {
    return mpListNode != nullptr ? mpListNode->GetServerTree() : nullptr;
}

unsigned int CVisibleParamsData::BuildOwn(std::vector<std::uint8_t>& record) {
    record.clear();
    VREX::CServerResourceTree* tree = Tree();
    if (tree == nullptr) {
        return ERR_OK;
    }
    sysimg::detail::TextRecordHead head;
    const unsigned int status = sysimg::detail::BuildDumpRecord(*tree, mpListNode, head, record);
    KeepHeader(head.format, head.entries, head.maxStrLen);
    return status;
}

unsigned int CVisibleParamsData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    if (record.revision() < 100 || record.revision() > 199 || record.size() < sysimg::detail::kTextRecordHead) {
        return ERR_BAD_DATA;
    }
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
        const auto* text = reinterpret_cast<const char*>(record.data() + sysimg::detail::kTextRecordHead);
        const std::size_t length = sysimg::detail::RecordTextLength(record.data(), record.size());
        // Text that would reach outside its registry node is refused before anything changes.
        if (!sysimg::detail::IsContainedText(text, length)) {
            return ERR_BAD_DATA;
        }
        // The last image's entries leave first, also those a reader holds open: a reload on top
        // of them would keep them in the new image.
        status = sysimg::detail::DeleteChildren(*tree, mpListNode);
        if (status == ERR_OK) {
            status = sysimg::detail::ReloadThroughRegistry(*tree, mpListNode,
                                                           {"image", "sysimg", "visibleParams", "list"}, text, length);
        }
    }
    // Without a tree the record is only counted: there is nowhere to keep it.
    UpdateInsertCount();
    Updated(nullptr);
    return status;
}

unsigned int CVisibleParamsData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                  CSystemImage::EXTRACT_STATE_T) {
    std::vector<std::uint8_t> own;
    const unsigned int status = BuildOwn(own);
    if (status != ERR_OK || own.empty()) {
        return status;  // without a tree: 0 and the value left alone
    }
    return sysimg::detail::SetCopy(block, own.data(), static_cast<std::uint32_t>(own.size()), kRevision);
}

unsigned int CVisibleParamsData::DeleteTree(const char* path) {
    VREX::CServerResource* node = GetPartNode();
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr && node != nullptr) {
        return sysimg::detail::DeleteChildrenOf(*tree, *node, path);
    }
    return ERR_OK;
}

unsigned int CVisibleParamsData::Push() {
    unsigned int status = ERR_OK;
    if (!IsPushed()) {
        if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
            status = sysimg::detail::DeleteChildren(*tree, mpListPushedNode);
            tree->CreateFromMaster(mpListPushedNode, mpListNode, nullptr);
        }
    }
    UpdatePushCount();
    return status;
}

unsigned int CVisibleParamsData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    unsigned int status = ERR_OK;
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
        status = sysimg::detail::DeleteChildren(*tree, mpListNode);
        tree->CreateFromMaster(mpListNode, mpListPushedNode, nullptr);
    }
    Updated(nullptr);
    return status;
}

unsigned int CVisibleParamsData::SetInvalid() {
    // A refill clears the part under the image's write lock: the list is reached through the kept
    // node, not looked up in the part's folder, whose lock a reader of the part's counters holds
    // while it waits for the image. Entries that readers hold open leave too.
    unsigned int status = ERR_OK;
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
        status = sysimg::detail::DeleteChildren(*tree, mpListNode);
    }
    Updated(nullptr);
    return status;
}
