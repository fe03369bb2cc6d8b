#pragma once
// The visible parameters part (part 20, "visibleParams", FFF tag 0x2E): a list of parameter
// entries of the visual camera. The record has the layout of the text comment record: a
// 12-byte head and a resource-tree text dump of the list, padded with zeros to a multiple of
// 4; it is written at revision 100 and revisions 100 to 199 are read.
//
// With a resource tree the entries are nodes below "image.sysimg.visibleParams.list" ("list",
// and "listPushed" saved by Push); a record is loaded below its own node of ".registry" first
// and "list" is rebuilt from there, and text that would reach outside that node is refused
// whole. The record written is always the dump of "list" at revision 100. Without a tree the
// part keeps nothing: a record is checked and counted but not stored, and none is written, so
// saving the image again drops the file's record.
//
// The part takes no lock of its own: its callers hold the image lock. The header of the record
// built last is the exception: readers of "rawData" build records at once under the image's
// shared read lock, so the header is kept and read whole under a lock of its own.

#include <cstdint>
#include <mutex>
#include <vector>

#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/CTextCommentData.h"

class CVisibleParamsData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 100;

    CVisibleParamsData();
    ~CVisibleParamsData() override;

    // Base initialisation and the standard nodes; with a part node also "list" and
    // "listPushed", "list" filled from ".registry.image.sysimg.visibleParams.list" when the
    // tree has it. A failure of CreatePart is returned.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Closes the list nodes; the part stays initialised.
    unsigned int Unload() override;
    // A record of revision 100 to 199 and at least 12 bytes (else 0x64070000, nothing
    // changes); loaded into "list" with a tree, only counted without one.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // With a tree the dump of "list" at revision 100 (0x640D0000 for an empty list); without
    // one nothing (0, the value left alone).
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // Push saves the list unless the part is pushed already; Pop restores it (0x64090000 unless
    // pushed).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Empties "list".
    unsigned int SetInvalid() override;
    // Deletes the children of "image.sysimg.visibleParams" + path; nothing without a tree.
    //
    // Entries leave the tree even while a reader holds them open (they stay valid for it until
    // it lets go); Push, Pop, SetInvalid and DeleteTree answer the failure of an entry that did
    // not leave (logged), 0 otherwise: the entry still stands beside the new ones, and a 0 would
    // report a stale or mixed set as cleared.
    unsigned int DeleteTree(const char* path);

    bool HasTree() const { return mpListNode != nullptr; }
    // The header of the record built last (byte-order mark 53 and the rest 0 before the first).
    TEXTCOMMENT_HEADER_T GetHeader() const;

private:
    VREX::CServerResourceTree* Tree() const;
    // The record the part would build (empty when it builds none) and its status.
    unsigned int BuildOwn(std::vector<std::uint8_t>& record);
    void CloseNodes();
    // Keeps the header of a record just built, whole.
    void KeepHeader(std::uint16_t format, std::uint16_t entries, std::uint16_t maxStrLen);

    TEXTCOMMENT_HEADER_T mHeader{};  // guarded by mHeaderMutex
    mutable std::mutex mHeaderMutex;
    VREX::CServerResource* mpListNode = nullptr;
    VREX::CServerResource* mpListPushedNode = nullptr;
};
