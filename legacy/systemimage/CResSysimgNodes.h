#pragma once
// The resource nodes that every part of a published system image shares: the field nodes built
// from record descriptions (CreateSubtree), the standard nodes of a part folder (CreatePart),
// the image's distribution counter, the offset view of a frame buffer and the two cache nodes
// of the basic image data.
//
// A part node holds no pointer to its part: it keeps the container's link, the image type and
// the part index, and finds the part anew on every access. With the lock flag set it takes the
// image lock itself (write lock to write, read lock to read); then the part's own lock. Once the
// container is gone (its link cut) an access finds no part.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/resourcetree/HeldNode.h"
#include "legacy/systemimage/CResSysimgBase.h"
#include "legacy/systemimage/CSystemImage.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/ObjectLink.h"
#include "legacy/systemimage/StructMetadata.h"

class CSystemImageContainer;
class CSystemImagePart;

// Where a part node finds its part, and whether it takes the image lock itself.
struct SysimgPartBinding {
    ContainerLink container;  // made from the container the node is built for
    CSystemImage::SYSIMG_TYPE_T type = CSystemImage::SYSIMG_TYPE_MAIN;
    CSystemImage::SYSIMG_PART_NAME_T part = CSystemImage::SYSIMG_BASIC_IMG_DATA;
    bool lock = false;
};

// The binding of the part of index part in the image of the given type in a container.
SysimgPartBinding BindSysimgPart(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                                 CSystemImage::SYSIMG_PART_NAME_T part, bool lock);

// Holds the container of a binding, the image lock (when the binding's flag says so) and the
// part's own lock for a scope.
class SysimgAccess {
public:
    enum Mode { Read, Write };
    SysimgAccess(const SysimgPartBinding& binding, Mode mode);
    ~SysimgAccess();
    SysimgAccess(const SysimgAccess&) = delete;
    SysimgAccess& operator=(const SysimgAccess&) = delete;
    // The part, locked; null when there is none or the container is gone.
    CSystemImagePart* Part() const { return mpPart; }
    // The image of the binding's type; null when the container is gone.
    CSystemImage* Image() const { return mpImage; }

private:
    ContainerLink::Use mContainer;
    Mode mMode;
    CSystemImage* mpImage = nullptr;
    bool mLocked = false;  // whether this access holds mpImage's lock
    CSystemImagePart* mpPart = nullptr;
};

// One field of a part's fixed record, read and written in place.
class CResSysimgSingleMember final : public CResSysimgBase {
public:
    // maximum is the text length of a text field (kinds 9 and 10), which the node's value
    // carries as its length limit; minimum is not used.
    CResSysimgSingleMember(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType, int minimum,
                           int maximum, SImemberType kind, unsigned int attr, unsigned int offset, bool skipUnchanged,
                           const SysimgPartBinding& binding);
    // The same, bound to a part by its container, image type and index; with lock set the
    // node takes the image lock itself.
    CResSysimgSingleMember(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType, int minimum,
                           int maximum, SImemberType kind, unsigned int attr, unsigned int offset, bool skipUnchanged,
                           CSystemImagePart::LOCK_SYSIMG_T lock, CSystemImage::SYSIMG_PART_NAME_T part,
                           CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    SImemberType mKind;
    unsigned int mOffset;
    unsigned int mLength;  // the text field's length without its terminating zero
    bool mSkipUnchanged;
    SysimgPartBinding mBinding;
};

// A numeric array field of a part's record, as a block of bytes.
class CResSysimgChunkMember final : public CResSysimgBase {
public:
    CResSysimgChunkMember(const VREX::CResourcePath& path, unsigned int length, unsigned int offset,
                          const SysimgPartBinding& binding);
    CResSysimgChunkMember(const VREX::CResourcePath& path, unsigned int length, unsigned int offset,
                          CSystemImagePart::LOCK_SYSIMG_T lock, CSystemImage::SYSIMG_PART_NAME_T part,
                          CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    unsigned int mLength;
    unsigned int mOffset;
    SysimgPartBinding mBinding;
};

// "rawData": the part's whole record; reading extracts it, writing inserts it.
class CResSysimgDataBlock final : public CResSysimgBase {
public:
    CResSysimgDataBlock(const VREX::CResourcePath& path, bool forceCopy, const SysimgPartBinding& binding);
    // With lockNotify set the node takes the image lock itself and tells the folder after a write.
    CResSysimgDataBlock(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                        CSystemImagePart::FORCE_COPY_T forceCopy, CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                        CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;
    // The record as a whole never counts as changed for a difference refresh.
    unsigned int StoreCurrent() override;
    bool StoredCurrentEqual() override;

private:
    bool mForceCopy;
    SysimgPartBinding mBinding;
};

// The base of the read-only counters and flags of a part folder: a read takes the image lock
// (per the binding) and the part's lock, and asks the part through ReadFrom.
class CResSysimgPartCounter : public CResSysimgBase {
public:
    unsigned int GetImpl(VREX::CResourceValue& value) const final;

protected:
    CResSysimgPartCounter(const VREX::CResourcePath& path, VREX::CResourceValue::VALUE_TYPE_T valueType,
                          const SysimgPartBinding& binding);

private:
    virtual unsigned int ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const = 0;

    SysimgPartBinding mBinding;
};

// "modCount": the part's change counter.
class CResSysimgChangeCount final : public CResSysimgPartCounter {
public:
    CResSysimgChangeCount(const VREX::CResourcePath& path, const SysimgPartBinding& binding);
    CResSysimgChangeCount(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                          CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T type);

private:
    unsigned int ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const override;
};

// "isPushed": whether the part was pushed in the image's present distribution cycle.
class CResSysimgIsPushed final : public CResSysimgPartCounter {
public:
    CResSysimgIsPushed(const VREX::CResourcePath& path, const SysimgPartBinding& binding);
    CResSysimgIsPushed(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                       CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                       CSystemImage::SYSIMG_TYPE_T type);

private:
    unsigned int ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const override;
};

// "distrPushed": the part's push count.
class CResSysimgDistrPushed final : public CResSysimgPartCounter {
public:
    CResSysimgDistrPushed(const VREX::CResourcePath& path, const SysimgPartBinding& binding);
    CResSysimgDistrPushed(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                          CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T type);

private:
    unsigned int ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const override;
};

// "isInserted": whether the part was inserted in the image's present distribution cycle.
class CResSysimgIsInserted final : public CResSysimgPartCounter {
public:
    CResSysimgIsInserted(const VREX::CResourcePath& path, const SysimgPartBinding& binding);
    CResSysimgIsInserted(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                         CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                         CSystemImage::SYSIMG_TYPE_T type);

private:
    unsigned int ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const override;
};

// "distrInserted": the part's insert count.
class CResSysimgDistrInserted final : public CResSysimgPartCounter {
public:
    CResSysimgDistrInserted(const VREX::CResourcePath& path, const SysimgPartBinding& binding);
    CResSysimgDistrInserted(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                            CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                            CSystemImage::SYSIMG_TYPE_T type);

private:
    unsigned int ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const override;
};

// "resetPushed": a write of any value resets the part's push; reads false.
class CResSysimgResetPushed final : public CResSysimgBase {
public:
    CResSysimgResetPushed(const VREX::CResourcePath& path, const SysimgPartBinding& binding);
    CResSysimgResetPushed(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                          CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                          CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    SysimgPartBinding mBinding;
};

// "distrCount": the image's distribution-state change count, read under the read lock.
class CResSysimgDistrChangeCount final : public CResSysimgBase {
public:
    CResSysimgDistrChangeCount(const VREX::CResourcePath& path, CSystemImageContainer* container,
                               CSystemImage::SYSIMG_TYPE_T type);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;

private:
    ContainerLink mContainer;
    CSystemImage::SYSIMG_TYPE_T mType;
};

// A read-only view of a source node's binary value from an offset on ("buffer": the pixels of
// a frame buffer past its 32-byte geometry header).
class CResOffsetIntoBuffer final : public VREX::CServerResource {
public:
    // Holds the source node (HeldNode.h): it cannot be deleted under the view.
    CResOffsetIntoBuffer(const VREX::CResourcePath& path, VREX::CServerResource* source, unsigned int offset,
                         unsigned int attr);
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    // Gives the source node back; its open is the one TearDownReleases names.
    unsigned int PrepareTearDownImpl() override;
    void TearDownReleases(std::vector<const VREX::CServerResource*>& held) const override;

private:
    VREX::HeldNode<> mSource;
    unsigned int mOffset;
};

// A value that is passed on to the sibling at targetPath while the sibling at enablePath
// reads true.
class CResImgsValueCache final : public VREX::CServerResource {
public:
    CResImgsValueCache(const VREX::CResourcePath& path, unsigned int attr, const VREX::CResourcePath& targetPath,
                       const VREX::CResourcePath& enablePath, const VREX::CResourceValue& initialValue);
    // Runs without the tree's node lock (its write reaches a sibling); its own value is read
    // and stored under the node's lock.
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    VREX::CResourcePath mTargetPath;
    VREX::CResourcePath mEnablePath;
};

// A flag that, set, copies the sibling at sourcePath into the sibling at targetPath and,
// cleared, writes the reset value into the target.
class CResImgsValueResetCache final : public VREX::CServerResource {
public:
    CResImgsValueResetCache(const VREX::CResourcePath& path, unsigned int attr, const VREX::CResourcePath& targetPath,
                            const VREX::CResourcePath& sourcePath, const VREX::CResourceValue& resetValue);
    // Runs without the tree's node lock (its write reaches a sibling); its own value is read
    // and stored under the node's lock.
    unsigned int GetImpl(VREX::CResourceValue& value) const override;
    unsigned int SetImpl(VREX::CResourceValue& value, bool& changed) override;

private:
    VREX::CResourcePath mTargetPath;
    VREX::CResourcePath mSourcePath;
    VREX::CResourceValue mResetValue;
};
