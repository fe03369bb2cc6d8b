#pragma once
// The base of every part of a system image: the part's identity within its image, the
// counters that tell whether it changed, was inserted or was pushed in the current
// distribution cycle, its resource folder, and the record printer.
//
// A base operation that a part does not implement answers 0x64060000 ("unsupported") and
// changes nothing; callers take that as nothing to do. The base takes no lock.
//
// Parts reach their image and container through the pointers given to Init. Resource
// folders exist only when the image is published in a resource tree, which the standalone
// road never does: there the part node is null and the node operations have nothing to do.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/StructMetadata.h"

struct _exif_data_t;

struct SysimgPartBinding;

class CSystemImagePart {
public:
    // 1: nodes take the image lock themselves and report a change after a write.
    enum LOCK_NOTIFY_T : std::uint32_t { LOCK_NOTIFY_NONE = 0, LOCK_NOTIFY = 1 };
    // Non-zero: field nodes take the image lock themselves.
    enum LOCK_SYSIMG_T : std::uint32_t { LOCK_SYSIMG_NONE = 0, LOCK_SYSIMG = 1 };
    // Non-zero: the "rawData" node hands out a copy of the record.
    enum FORCE_COPY_T : std::uint32_t { FORCE_COPY_NONE = 0, FORCE_COPY = 1 };
    // The latch mode and level-span choice of RecalcLatchMode; the basic image data part
    // gives them their meaning.
    enum LATCH_MODE_T : std::uint32_t {};
    enum LATCH_LEVEL_SPAN_T : std::uint32_t {};

    // Receives one line of a record print: indentation level, format, arguments.
    typedef void (*PRINT_FUNC_T)(unsigned int level, const char* format, ...);
    // The class-wide print hook: PrintToStdout.
    static const PRINT_FUNC_T mDoPrint;

    CSystemImagePart() = default;
    // Clears the initialised flag and lets go of the part node.
    virtual ~CSystemImagePart();
    CSystemImagePart(const CSystemImagePart&) = delete;
    CSystemImagePart& operator=(const CSystemImagePart&) = delete;

    // Stores identity, queue, image, container, type and node; zeroes the counters; sets the
    // initialised flag. Returns 0.
    virtual unsigned int Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                              unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                              CSystemImage* image, CSystemImageContainer* container,
                              CSystemImage::SYSIMG_TYPE_T type);
    // Clears the initialised flag and forgets the part node. Returns 0.
    virtual unsigned int Unload();
    virtual unsigned int Update(VREX::CResource::SubscrMsg* message, bool flag);
    virtual unsigned int InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T lockNotify);
    virtual unsigned int ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                          CSystemImage::EXTRACT_STATE_T state);
    // The first byte of the part's fixed record; null for parts without one.
    virtual void* GetDataBlockBasePtr();
    virtual unsigned int GenerateEXIF(_exif_data_t& exif, CSystemImage::EXTRACT_TYPE_T type,
                                      CSystemImage::EXTRACT_STATE_T state);
    virtual unsigned int InsertEXIF(VREX::CResourceValue& exif);
    virtual unsigned int SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T part, double factor, int xOffset,
                                          int yOffset);
    virtual unsigned int SetRotate(int angle);
    virtual unsigned int SetFlip(int flip);
    virtual unsigned int RecalcLatchMode(LATCH_MODE_T mode, LATCH_LEVEL_SPAN_T levelSpan,
                                         LOCK_NOTIFY_T lockNotify);
    virtual unsigned int SetInvalid();
    virtual unsigned int Push();
    virtual unsigned int Pop();
    virtual unsigned int Lock();
    virtual unsigned int Unlock();
    virtual unsigned int ResetPushed();
    // The number of message numbers the part uses for its subscriptions: 0.
    virtual unsigned int GetNumMsgParams();
    virtual unsigned int SysimgTypeChanged();
    // A part prints its own record through the four-argument form.
    virtual unsigned int PrintData(unsigned int level, PRINT_FUNC_T print);
    // Prints a record through its description, one call of print (the hook when null) per
    // line. Text fields are read within their count bytes. Returns 0.
    virtual unsigned int PrintData(unsigned int level, const char* record, const SI_STRUCT_METADATA_T* table,
                                   PRINT_FUNC_T print);
    // The size of the record at GetDataBlockBasePtr() in bytes; 0 without one. Field nodes
    // check their offsets against it.
    virtual std::size_t GetDataBlockSize();
    // The same for a record of `size` bytes: a table that describes more bytes than that is
    // refused with 0x64070000 and nothing is printed.
    unsigned int PrintData(unsigned int level, const unsigned char* record, std::size_t size,
                           const SI_STRUCT_METADATA_T* table, PRINT_FUNC_T print);

    // Prints one numeric field of `count` elements of type T (a single value for count below
    // 2) with the kind's format and name.
    template <typename T>
    static void PrintDataTyped(unsigned int level, const unsigned char* field, std::uint32_t count,
                               const char* format, const char* kindName, const char* fieldName,
                               PRINT_FUNC_T print);

    bool IsInitialized() const { return mInitialized != 0; }
    std::uint32_t GetChangeCounter() const { return mChangeCounter.load(); }
    CSystemImage::SYSIMG_PART_NAME_T GetPartName() const { return mPart; }
    CSystemImage::SYSIMG_TYPE_T GetSysimgType() const { return mSysimgType; }
    CSystemImage* GetSystemImage() const { return mpImage; }
    CSystemImageContainer* GetContainer() const { return mpContainer; }
    VREX::CServerResource* GetPartNode() const { return mpPartNode; }
    void SetPrintOnInsert(bool print) { mPrintOnInsert = print ? 1 : 0; }
    bool GetPrintOnInsert() const { return mPrintOnInsert != 0; }

    // Counts a change of the part's contents and tells the image of the part's type. Changes
    // may come from several threads at once (writes through the part's nodes, a refill): each
    // counts once.
    void Updated(VREX::CResource* origin);
    // Take the image's current distribution-state change count.
    void UpdatePushCount();
    void UpdateInsertCount();
    // Pushed: the push count is non-zero and equals the image's change count. Inserted: the
    // insert count equals it (0 too). Both false without an image.
    bool IsPushed() const;
    bool IsInserted() const;
    std::uint32_t GetDistrCountPushed() const { return mPushCount; }
    std::uint32_t GetDistrCountInserted() const { return mInsertCount; }
    void SetFirstMsgParam(std::uint32_t first) { mFirstMsgParam = first; }
    std::uint32_t GetFirstMsgParam() const { return mFirstMsgParam; }

    // Subscribes the image's queue to a node (a one-shot queue subscription) with the message
    // number first message parameter + index + the container's notification offset of the
    // part's type; Unsubscribe removes it. The node's result.
    unsigned int Subscribe(VREX::CResource* node, unsigned int index);
    unsigned int Unsubscribe(VREX::CResource* node, unsigned int index);
    // Open a node when it is not null; close one when it is not null and clear the pointer.
    static void CheckedOpen(VREX::CResource* node);
    static void CheckedClose(VREX::CResource** node);
    static void CheckedClose(VREX::CServerResource** node);
    // Where the part's nodes find it: this part's container, type and index, with the lock flag.
    SysimgPartBinding Binding(bool lock) const;
    // Adds a new node below a parent; on failure the node is destroyed. The parent's status.
    static unsigned int AddNode(VREX::CServerResource* parent, VREX::CServerResource* node);
    // Adds the standard nodes to the part node; 0, and nothing added, without a part node.
    unsigned int CreatePart(LOCK_NOTIFY_T lockNotify, FORCE_COPY_T forceCopy);
    // Builds a folder of field nodes from a record description; 0, and nothing built (the
    // folder left as it was), without a part node. *folder receives the folder opened once: the
    // part closes it as its kind does (at once, in its Unload or in its destructor).
    unsigned int CreateSubtree(unsigned int offset, LOCK_SYSIMG_T lock, const char* name,
                               const SI_STRUCT_METADATA_T* table, VREX::CServerResource** folder);

protected:
    // Forgets the push, so that IsPushed is false until the next UpdatePushCount.
    void ClearPushCount() { mPushCount = 0; }
    // Runs `assign` under the image's write lock (when the part has an image whose lock exists):
    // for the members that the part's nodes read under the image's read lock and that Init sets
    // after it made those nodes, which answer from their making on. `assign` only assigns: what
    // waits for a node lock (freeing nodes or entries, adding nodes) must not run under the image
    // lock, which comes after the node locks.
    template <typename Assign>
    void AssignUnderWriteLock(Assign assign) {
        const bool locked = mpImage != nullptr && mpImage->WriteLock() == ERR_OK;
        assign();
        if (locked) {
            mpImage->WriteUnlock();
        }
    }
    // Puts `made` in place of `held` under the image's write lock and gives back what it
    // replaced, for the caller to free after the lock: for the lists that the part's nodes look
    // their entries up in, which Init builds aside and puts in place whole.
    template <typename T>
    std::unique_ptr<T> SwapUnderWriteLock(std::unique_ptr<T>& held, std::unique_ptr<T> made) {
        AssignUnderWriteLock([&held, &made] { held.swap(made); });
        return made;
    }

    std::uint8_t mPrintOnInsert = 0;

private:
    unsigned int MessageNumber(unsigned int index) const;

    CSystemImage::SYSIMG_PART_NAME_T mPart = CSystemImage::SYSIMG_BASIC_IMG_DATA;
    std::uint32_t mQueueId = 0;
    std::atomic<std::uint32_t> mChangeCounter{0};
    std::uint32_t mFirstMsgParam = 0;
    std::uint32_t mPushCount = 0;
    std::uint32_t mInsertCount = 0;
    CSystemImage* mpImage = nullptr;
    CSystemImageContainer* mpContainer = nullptr;
    CSystemImage::SYSIMG_TYPE_T mSysimgType = CSystemImage::SYSIMG_TYPE_MAIN;
    VREX::CServerResource* mpPartNode = nullptr;
    std::uint8_t mInitialized = 0;
};

namespace sysimg::detail {

// The record a part read with entries it skipped (unknown kinds, revisions it does not read,
// entries beyond its counts). The part keeps the bytes it was given and the record it would
// have written right after reading them; as long as it would still write exactly that record,
// it writes the given bytes back unchanged, so that the skipped entries are not lost. Once its
// own record differs (a setting changed), it writes its own.
class CarriedRecord {
public:
    // Keeps the given bytes with their revision and the part's own record of that moment.
    void Keep(const std::uint8_t* bytes, std::size_t size, std::uint32_t revision, std::vector<std::uint8_t> own) {
        mBytes.assign(bytes, bytes + size);
        mRevision = revision;
        mOwnAtInsert = std::move(own);
        mHeld = true;
    }
    void Clear() {
        mBytes.clear();
        mOwnAtInsert.clear();
        mRevision = 0;
        mHeld = false;
    }
    // True when the kept bytes stand for the part's record `own`.
    bool Stands(const std::vector<std::uint8_t>& own) const { return mHeld && own == mOwnAtInsert; }
    bool Held() const { return mHeld; }
    const std::vector<std::uint8_t>& Bytes() const { return mBytes; }
    std::uint32_t Revision() const { return mRevision; }

    // The record to write: the kept bytes with their revision while they stand for `own`,
    // else `own` with the part's revision. Empty bytes mean there is nothing to write.
    struct Choice {
        const std::vector<std::uint8_t>& bytes;
        std::uint32_t revision;
    };
    Choice Choose(const std::vector<std::uint8_t>& own, std::uint32_t ownRevision) const {
        return Stands(own) ? Choice{mBytes, mRevision} : Choice{own, ownRevision};
    }

private:
    std::vector<std::uint8_t> mBytes;
    std::vector<std::uint8_t> mOwnAtInsert;
    std::uint32_t mRevision = 0;
    bool mHeld = false;
};

}  // namespace sysimg::detail
