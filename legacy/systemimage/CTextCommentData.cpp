/*
 * Takes text comment records in and gives them out, in one of two modes chosen by whether the
 * "curr" node is held. Without it the record bytes sit in mBlock and are copied in and out; with
 * it a record's text is loaded into nodes, and extraction builds a new record from them. Init must
 * run first, since it opens the nodes that the other methods reach through kept pointers. Push and
 * Pop copy between the current and the saved set, and the EXIF methods exchange the description
 * alone. PrintData prints from the result of an extraction.
 */
#include "legacy/systemimage/CTextCommentData.h"

#include <cstring>
#include <string>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/Utf.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CResTextComment.h"
#include "legacy/systemimage/detail/RecordBytes.h"
#include "legacy/systemimage/detail/TextDumpRecord.h"

namespace {

// The description locks itself (a leaf lock): the part writes it from a refill under the image's
// write lock, and its folder's lock is held by readers of the part's counters while they wait for
// the image. Nothing under its own lock takes the image lock.
constexpr unsigned int kDescriptionAttr = 0x80005000u | VREX::CResource::RES_ATTR_OWN_LOCK;
constexpr unsigned int kAllAttr = 0x80001008u;
// UTF-16 units of the EXIF user comment before its terminating zero.
constexpr std::size_t kExifCommentUnits = 511;

// Both ends belong to the range: 100 and 199 pass, 99 and 200 do not.
bool IsTextRevision(std::uint32_t revision) {
    return revision >= 100 && revision <= 199;
}

}  // namespace

// Four 16-bit fields and two padding bytes make 4 * 2 + 2 = 10 bytes. PrintData passes the table
// on without a count, so the entry with the null name has to stay last.
const SI_STRUCT_METADATA_T CTextCommentData::mMetaTextCommentData[] = {
    {"endianTest", SI_USHORT, SI_FLAG_READ, 0},
    {"format", SI_USHORT, SI_FLAG_READ, 0},
    {"noOfStringPairs", SI_USHORT, SI_FLAG_READ, 0},
    {"maxStrLen", SI_USHORT, SI_FLAG_READ, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_READ, 2},
    {nullptr, 0, 0, 0},
};

CTextCommentData::CTextCommentData() {
    mHeader.endianTest = sysimg::detail::kTextRecordEndianTest;
}

TEXTCOMMENT_HEADER_T CTextCommentData::GetHeader() const {
    std::scoped_lock lock(mHeaderMutex);
    return mHeader;
}

void CTextCommentData::KeepHeader(std::uint16_t format, std::uint16_t entries, std::uint16_t maxStrLen) {
    // Built in a local so that the lock covers a single struct copy; the empty initialiser also
    // zeroes the reserved bytes.
    TEXTCOMMENT_HEADER_T header{};
    header.endianTest = sysimg::detail::kTextRecordEndianTest;
    header.format = format;
    header.noOfStringPairs = entries;
    header.maxStrLen = maxStrLen;
    std::scoped_lock lock(mHeaderMutex);
    mHeader = header;
}

CTextCommentData::~CTextCommentData() {
    CloseNodes();
}

unsigned int CTextCommentData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                    unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                    CSystemImage* image, CSystemImageContainer* container,
                                    CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    // A repeated Init starts from nothing: the opens on the earlier nodes are given back before
    // new pointers overwrite them, and a record kept from before does not carry over.
    CloseNodes();
    mBlock.clear();
    mPushedBlock.clear();
    KeepHeader(0, 0, 0);
    const unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE);
    // On a first Init without a node the kept pointers are still null, so HasTree answers false
    // and the part works on mBlock.
    if (status != ERR_OK || node == nullptr) {
        return status;
    }
    // The new nodes are gathered in locals, so that the work on the tree is done before the write
    // lock below is taken and the lock covers three assignments only.
    VREX::CServerResource* curr =
        sysimg::detail::AddKeptOpen(*node, new CResTextCommentEntry(VREX::CResourcePath("curr"), container, type));
    VREX::CServerResource* currPushed =
        sysimg::detail::AddKeptOpen(*node, new CResTextCommentEntry(VREX::CResourcePath("currPushed"), container, type));
    VREX::CServerResource* description =
        sysimg::detail::AddKeptOpen(*node, new CResTextComment(VREX::CResourcePath("description"), kDescriptionAttr, container, type));
    // "rawData" answers from CreatePart on and reads these under the image's read lock.
    AssignUnderWriteLock([&] {
        mpCurrNode = curr;
        mpCurrPushedNode = currPushed;
        mpDescriptionNode = description;
    });
    VREX::CServerResource* all =
        sysimg::detail::AddKeptOpen(*node, new CResSysimgBase(VREX::CResourcePath("all"), VREX::CResource::RES_TYPE_ENTRY,
                                                              kAllAttr));
    if (all != nullptr) {
        auto* labels = new CResTextLabelEntry(container, type);
        if (all->AddChild(labels, nullptr) != ERR_OK) {
            // A refused child was not taken over by the tree, so it is still owned here.
            delete labels;
        }
        // Unlike the three nodes above, "all" is not kept in a member, so its open is given back
        // at once.
        all->Close();
    }
    return ERR_OK;
}

void CTextCommentData::CloseNodes() {
    sysimg::detail::CloseKept(mpCurrNode);
    sysimg::detail::CloseKept(mpCurrPushedNode);
    sysimg::detail::CloseKept(mpDescriptionNode);
}

// The part stays initialised and keeps its folder until it is destroyed.
unsigned int CTextCommentData::Unload() {
    CloseNodes();
    mBlock.clear();
    // clear() alone would keep the capacity allocated; this asks for the memory to be given back.
    mBlock.shrink_to_fit();
    return ERR_OK;
}

// The tree is reached through the kept node. The answer can be null even when HasTree is true, if
// the node itself names no tree, so callers test this result as well.
VREX::CServerResourceTree* CTextCommentData::Tree() const {
    return mpCurrNode != nullptr ? mpCurrNode->GetServerTree() : nullptr;
}

unsigned int CTextCommentData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    // The size test has to come before the text pointer is formed, since that pointer steps over
    // the head. A record of exactly 12 bytes passes and leaves no bytes for text.
    if (!IsTextRevision(record.revision()) || record.size() < sysimg::detail::kTextRecordHead) {
        if (mPrintOnInsert != 0) {
            mDoPrint(1, "TEXTCOMMENT_HEADER_T bad revision=%u", record.revision());
        }
        return ERR_BAD_DATA;
    }
    if (!HasTree()) {
        mBlock.assign(record.data(), record.data() + record.size());
    } else if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
        const auto* text = reinterpret_cast<const char*>(record.data() + sysimg::detail::kTextRecordHead);
        const std::size_t length = sysimg::detail::RecordTextLength(record.data(), record.size());
        // Text that would reach outside its registry node is refused before anything changes.
        if (!sysimg::detail::IsContainedText(text, length)) {
            return ERR_BAD_DATA;
        }
        // The last image's entries leave first, also those a reader holds open: a reload on top
        // of them would keep them in the new image.
        status = sysimg::detail::DeleteChildren(*tree, mpCurrNode);
        // The new text is loaded only when the old entries have left; otherwise the failure is
        // kept and returned at the end.
        if (status == ERR_OK) {
            status = sysimg::detail::ReloadThroughRegistry(*tree, mpCurrNode,
                                                           {"image", "sysimg", "textComments", "curr"}, text, length);
        }
    }
    if (mPrintOnInsert != 0) {
        // PrintData extracts what the part now holds, so it can run only after the new content is
        // in place.
        PrintData(0, mDoPrint);
    }
    // Reached also after a failed delete or reload, because "curr" may have lost entries by then;
    // the status still goes back to the caller.
    UpdateInsertCount();
    Updated(nullptr);
    return status;
}

unsigned int CTextCommentData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int,
                                                CSystemImage::EXTRACT_STATE_T) {
    if (!HasTree()) {
        return sysimg::detail::SetCopy(block, mBlock.data(), static_cast<std::uint32_t>(mBlock.size()), kRevision);
    }
    VREX::CServerResourceTree* tree = Tree();
    if (tree == nullptr) {
        return ERR_OK;
    }
    sysimg::detail::TextRecordHead head;
    std::vector<std::uint8_t> record;
    const unsigned int status = sysimg::detail::BuildDumpRecord(*tree, mpCurrNode, head, record);
    // Kept before the status is tested, so a build that fails for want of entries still replaces
    // the header of the record before it.
    KeepHeader(head.format, head.entries, head.maxStrLen);
    if (status != ERR_OK) {
        return status;
    }
    return sysimg::detail::SetCopy(block, record.data(), static_cast<std::uint32_t>(record.size()), kRevision);
}

unsigned int CTextCommentData::ReadDescription(VREX::CResourceValue& value) const {
    // HasTree looks at "curr" alone, so the description node needs a test of its own.
    if (mpDescriptionNode == nullptr) {
        value = VREX::CResourceValue(L"");
        return ERR_OK;
    }
    return mpDescriptionNode->Get(value, nullptr);
}

unsigned int CTextCommentData::WriteDescription(const VREX::CResourceValue& value) {
    if (mpDescriptionNode == nullptr) {
        return ERR_OK;
    }
    return mpDescriptionNode->Set(value, VREX::CResource::RES_WAIT_NONE, 0, nullptr);
}

unsigned int CTextCommentData::GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T,
                                            CSystemImage::EXTRACT_STATE_T) {
    if (!HasTree()) {
        return ERR_OK;
    }
    VREX::CResourceValue description;
    const unsigned int status = ReadDescription(description);
    if (status != ERR_OK) {
        return status;
    }
    const wchar_t* text = description.GetUnicode();
    const std::size_t length = text != nullptr ? std::wcslen(text) : 0;
    // The cast takes each wchar_t as one 32-bit unit. That holds on Linux, but not on Windows,
    // where wchar_t has 16 bits.
    const auto* source = reinterpret_cast<const UTF32*>(text);
    UTF16* target = exif.comment;
    if (length != 0) {
        // The conversion moves target past the last unit written and stops at the bound. With 600
        // plain letters, units becomes 511 and the terminating zero goes to comment[511]. A
        // character above U+FFFF takes two units, so fewer of those fit.
        ConvertUTF32toUTF16(&source, source + length, &target, exif.comment + kExifCommentUnits, lenientConversion);
    }
    const std::size_t units = static_cast<std::size_t>(target - exif.comment);
    exif.comment[units] = 0;
    // Set when at least one unit fits in 8 bits. For an empty text, or one with no such unit,
    // imageDescription is left as the caller passed it.
    bool narrow = false;
    for (std::size_t i = 0; i < units; ++i) {
        narrow = narrow || exif.comment[i] < 256;
    }
    if (narrow) {
        std::size_t out = 0;
        // The bound on out keeps one byte for the terminating zero. Units above 255 are dropped,
        // not replaced: "A", U+4E2D, "B" becomes "AB".
        for (std::size_t i = 0; i < units && out + 1 < sizeof exif.imageDescription; ++i) {
            if (exif.comment[i] <= 255) {
                exif.imageDescription[out++] = static_cast<char>(exif.comment[i]);
            }
        }
        exif.imageDescription[out] = '\0';
    }
    return ERR_OK;
}

unsigned int CTextCommentData::InsertEXIF(VREX::CResourceValue& exifValue) {
    if (!HasTree()) {
        return ERR_OK;
    }
    sysimg::detail::RecordBytes record;
    // The exact size is required because the bytes are copied over a whole _exif_data_t below.
    if (record.Read(exifValue) != ERR_OK || record.size() != kExifDataSize) {
        return ERR_BAD_DATA;
    }
    _exif_data_t exif;
    std::memcpy(&exif, record.data(), sizeof exif);
    std::size_t units = 0;
    // The bound ends the scan for a comment that has no terminating zero.
    while (units < kExifCommentUnits && exif.comment[units] != 0) {
        ++units;
    }
    // One UTF-16 unit yields at most one UTF-32 character, so units places are enough. The resize
    // below cuts the string to what was written: "A" and a surrogate pair are 3 units but 2
    // characters.
    std::wstring text(units + 1, L'\0');
    const UTF16* source = exif.comment;
    auto* target = reinterpret_cast<UTF32*>(text.data());
    ConvertUTF16toUTF32(&source, exif.comment + units, &target, target + units, lenientConversion);
    text.resize(static_cast<std::size_t>(target - reinterpret_cast<UTF32*>(text.data())));
    // The 8-bit description is used only when the user comment gives no text.
    if (text.empty()) {
        const std::size_t bytes = strnlen(exif.imageDescription, sizeof exif.imageDescription);
        for (std::size_t i = 0; i < bytes; ++i) {
            // Going through unsigned char keeps byte 0xE9 as U+00E9; where char is signed, a
            // direct cast would make it negative.
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(exif.imageDescription[i])));
        }
    }
    // A record without text leaves the present description alone instead of clearing it.
    if (text.empty()) {
        return ERR_OK;
    }
    return WriteDescription(VREX::CResourceValue(text.c_str()));
}

void* CTextCommentData::GetDataBlockBasePtr() {
    // The pointer leads into mBlock itself, so it must not be used after an insert, Pop,
    // SetInvalid, Init or Unload.
    return HasTree() || mBlock.empty() ? nullptr : mBlock.data();
}

std::size_t CTextCommentData::GetDataBlockSize() {
    return HasTree() ? 0 : mBlock.size();
}

unsigned int CTextCommentData::DeleteTree(const char* path) {
    VREX::CServerResource* node = GetPartNode();
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr && node != nullptr) {
        return sysimg::detail::DeleteChildrenOf(*tree, *node, path);
    }
    return ERR_OK;
}

unsigned int CTextCommentData::Push() {
    unsigned int status = ERR_OK;
    // While the part is pushed, a further Push leaves the saved set alone and only calls
    // UpdatePushCount.
    if (!IsPushed()) {
        if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
            // Emptied first, so that entries of an earlier Push do not stay beside the new copies.
            status = sysimg::detail::DeleteChildren(*tree, mpCurrPushedNode);
            tree->CreateFromMaster(mpCurrPushedNode, mpCurrNode, nullptr);
            ReadDescription(mPushedDescription);
        } else {
            mPushedBlock = mBlock;
        }
    }
    UpdatePushCount();
    return status;
}

unsigned int CTextCommentData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    unsigned int status = ERR_OK;
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
        status = sysimg::detail::DeleteChildren(*tree, mpCurrNode);
        tree->CreateFromMaster(mpCurrNode, mpCurrPushedNode, nullptr);
        WriteDescription(mPushedDescription);
    } else {
        // A copy, not a move: mPushedBlock keeps its bytes.
        mBlock = mPushedBlock;
    }
    Updated(nullptr);
    return status;
}

// Clears the current content only; the set saved by Push is not emptied here.
unsigned int CTextCommentData::SetInvalid() {
    // A refill clears the part under the image's write lock: the entries are reached through the
    // kept "curr" node, not looked up in the part's folder, whose lock a reader of the part's
    // counters holds while it waits for the image. Entries that readers hold open leave too.
    unsigned int status = ERR_OK;
    if (VREX::CServerResourceTree* tree = Tree(); tree != nullptr) {
        status = sysimg::detail::DeleteChildren(*tree, mpCurrNode);
    }
    if (HasTree()) {
        WriteDescription(VREX::CResourceValue(L""));
    } else {
        // A refilled image must not inherit the last image's comment.
        mBlock.clear();
    }
    Updated(nullptr);
    return status;
}

unsigned int CTextCommentData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    // With a tree this builds a new record, so printing also replaces the header that GetHeader
    // returns.
    unsigned int status = ExtractDataBlock(value, kRevision, CSystemImage::EXTRACT_STATE_NONE);
    if (status != ERR_OK) {
        return status;
    }
    sysimg::detail::RecordBytes record;
    status = record.Read(value);
    if (status != ERR_OK) {
        return status;
    }
    if (!IsTextRevision(record.revision()) || record.size() < sysimg::detail::kTextRecordHead) {
        return ERR_BAD_DATA;
    }
    print(level, "TEXTCOMMENT_HEADER_T {");
    CSystemImagePart::PrintData(level + 1, record.data(), record.size(), mMetaTextCommentData, print);
    print(level, "}");
    const std::size_t length = sysimg::detail::RecordTextLength(record.data(), record.size());
    // The length bounds the output, so the text needs no terminating zero; the precision argument
    // of a printf format must be an int, hence the cast.
    print(level + 1, "%.*s", static_cast<int>(length),
          reinterpret_cast<const char*>(record.data() + sysimg::detail::kTextRecordHead));
    return ERR_OK;
}
