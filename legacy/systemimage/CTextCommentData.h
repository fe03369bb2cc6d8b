#pragma once
// The text comment part (part 7, "textComments", FFF tag 0x23): labelled values and a free
// description that annotate an image. The record is a 12-byte head followed by a resource-
// tree text dump of the entries, padded with zeros to a multiple of 4; it is written at
// revision 101 and revisions 100 to 199 are read.
//
// Without a resource tree (the standalone road) the part keeps the record it took and hands
// its bytes back unchanged; invalidating the image releases it, so a refilled image never
// inherits the last image's comment, and Push and Pop save and restore it. With a tree the
// entries live as nodes below "image.sysimg.textComments": "curr" (the entries), "currPushed"
// (saved by Push), "description" (the free text, exchanged with the EXIF user comment) and
// "all". A record is loaded below its own node of ".registry" first and "curr" is rebuilt
// from there; text that would reach outside that node is refused whole.
//
// The part takes no lock of its own: its callers hold the image lock. The header of the record
// built last is the exception: readers of "rawData" build records at once under the image's
// shared read lock, so the header is kept and read whole under a lock of its own.

#include <cstdint>
#include <mutex>
#include <vector>

#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImagePart.h"

namespace VREX {
class CServerResourceTree;
}

// The head of a text comment (and visible parameters) record.
typedef struct _textcomment_header_t {
    std::uint16_t endianTest;       // 53 in the writer's byte order
    std::uint16_t format;           // 1; 0 for a list without entries
    std::uint16_t noOfStringPairs;  // entries in the dump
    std::uint16_t maxStrLen;        // 100
    std::uint8_t reserved[4];
} TEXTCOMMENT_HEADER_T;

static_assert(sizeof(TEXTCOMMENT_HEADER_T) == 12, "the text comment head is 12 bytes");

class CTextCommentData : public CSystemImagePart {
public:
    static constexpr std::uint32_t kRevision = 101;
    // The first ten bytes of the head.
    static const SI_STRUCT_METADATA_T mMetaTextCommentData[];

    CTextCommentData();
    ~CTextCommentData() override;

    // Base initialisation and the standard nodes; with a part node also "curr",
    // "currPushed", "description" and "all". A failure of CreatePart is returned.
    unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node, unsigned int queueId,
                      const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer, CSystemImage* image,
                      CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type) override;
    // Closes the nodes and releases the kept record.
    unsigned int Unload() override;
    // A record of revision 100 to 199 and at least 12 bytes (else 0x64070000, nothing
    // changes): kept as it came without a tree, loaded into "curr" with one.
    unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify) override;
    // Revision 101: the kept record without a tree (nothing when none is kept), the dump of
    // "curr" with one (0x640D0000 when it has no entries).
    unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                  CSystemImage::EXTRACT_STATE_T state) override;
    // The description into the EXIF user comment (UTF-16, and an 8-bit copy of the characters
    // below 256), and back from an EXIF record of 2960 bytes (0x64070000 otherwise). Both
    // need a tree; without one they answer 0 and do nothing.
    unsigned int GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                              CSystemImage::EXTRACT_STATE_T state) override;
    unsigned int InsertEXIF(VREX::CResourceValue& exif) override;
    // The kept record and its size (null and 0 with a tree or when none is kept).
    void* GetDataBlockBasePtr() override;
    std::size_t GetDataBlockSize() override;
    // Push saves the entries and the description (the kept record without a tree) unless the
    // part is pushed already; Pop restores them (0x64090000 unless pushed).
    unsigned int Push() override;
    unsigned int Pop() override;
    // Empties "curr" and the description with a tree; releases the kept record without one.
    unsigned int SetInvalid() override;
    // Deletes the children of "image.sysimg.textComments" + path (a child of the part
    // node); nothing without a tree.
    //
    // Entries leave the tree even while a reader holds them open (they stay valid for it until
    // it lets go); Push, Pop, SetInvalid and DeleteTree answer the failure of an entry that did
    // not leave (logged), 0 otherwise: the entry still stands beside the new ones, and a 0 would
    // report a stale or mixed set as cleared.
    unsigned int DeleteTree(const char* path);
    // The record's head through its description, then its text on one line.
    unsigned int PrintData(unsigned int level, PRINT_FUNC_T print) override;
    using CSystemImagePart::PrintData;

    bool HasTree() const { return mpCurrNode != nullptr; }
    // The header of the record built last (endianTest 53 and the rest 0 before the first).
    TEXTCOMMENT_HEADER_T GetHeader() const;

private:
    VREX::CServerResourceTree* Tree() const;
    // The free description; empty without a tree.
    unsigned int ReadDescription(VREX::CResourceValue& value) const;
    unsigned int WriteDescription(const VREX::CResourceValue& value);
    void CloseNodes();
    // Keeps the header of a record just built, whole.
    void KeepHeader(std::uint16_t format, std::uint16_t entries, std::uint16_t maxStrLen);

    std::vector<std::uint8_t> mBlock;        // the record as inserted (without a tree)
    std::vector<std::uint8_t> mPushedBlock;  // the record saved by Push (without a tree)
    TEXTCOMMENT_HEADER_T mHeader{};          // guarded by mHeaderMutex
    mutable std::mutex mHeaderMutex;
    VREX::CServerResource* mpCurrNode = nullptr;
    VREX::CServerResource* mpCurrPushedNode = nullptr;
    VREX::CServerResource* mpDescriptionNode = nullptr;
    VREX::CResourceValue mPushedDescription{VREX::CResourceValue::VALUE_TYPE_UNICODE};
};
