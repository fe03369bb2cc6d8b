/*
 * Reads and writes the parts of a system image through resource nodes: single fields and byte
 * ranges of a part's record, the record as a whole, and counters and flags. A part node keeps a
 * SysimgPartBinding rather than a pointer to the part; a call that needs the part builds a
 * SysimgAccess from it, which finds image and part anew and holds their locks until it leaves
 * scope. Field nodes then go through FieldAt, which checks the bounds, and a write that took
 * effect is reported with Updated while the part is still locked. The remaining nodes work on
 * other nodes: one shows the tail of another node's bytes, and two caches pass a write on to a
 * sibling before they store their own value.
 */
#include "legacy/systemimage/CResSysimgNodes.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/detail/CheckedParamPaths.h"
#include "legacy/systemimage/detail/StoreLock.h"

// --- Access -------------------------------------------------------------------------------

SysimgAccess::SysimgAccess(const SysimgPartBinding& binding, Mode mode) : mContainer(binding.container), mMode(mode) {
    // Without a container nothing is looked up or locked, and Part() stays null. The nodes turn
    // that null into ERR_NOT_FOUND, so callers need no check of their own for a missing container.
    if (!mContainer) {
        return;
    }
    // The image is looked up once: locked, searched and unlocked are the same one.
    CSystemImage& image = mContainer->GetSystemImage(binding.type);
    // Kept for the destructor, which has to unlock this very object rather than ask the container
    // for the image again.
    mpImage = &image;
    // Records that the image lock was both asked for and obtained, so that the destructor gives
    // back exactly what was taken. A binding with lock off leaves the image unlocked here; the
    // part below is locked either way.
    mLocked = binding.lock && (mode == Write ? image.WriteLock() : image.ReadLock()) == ERR_OK;
    // The part is looked up after the image lock has been requested and is locked second. Code
    // that needs both locks has to keep this order, image before part, or two threads could each
    // wait for the other.
    mpPart = image.GetPart(binding.part);
    if (mpPart != nullptr) {
        mpPart->Lock();
    }
}

// Releases in the reverse order of the constructor. Pointers into the record that were obtained
// through this access must not be used after this point.
SysimgAccess::~SysimgAccess() {
    if (mpPart != nullptr) {
        mpPart->Unlock();
    }
    if (mLocked) {
        if (mMode == Write) {
            mpImage->WriteUnlock();
        } else {
            mpImage->ReadUnlock();
        }
    }
}

namespace {

// The record of a part with room for `size` bytes at `offset`; null when there is no record or
// the field lies outside it.
unsigned char* FieldAt(CSystemImagePart* part, unsigned int offset, std::size_t size, unsigned int& status) {
    // A missing part and a part without a record are told apart: the first answers ERR_NOT_FOUND,
    // the second ERR_UNSUPPORTED.
    unsigned char* base = part != nullptr ? static_cast<unsigned char*>(part->GetDataBlockBasePtr()) : nullptr;
    if (base == nullptr) {
        status = part != nullptr ? ERR_UNSUPPORTED : ERR_NOT_FOUND;
        return nullptr;
    }
    const std::size_t recordSize = part->GetDataBlockSize();
    // The last byte may touch the end of the record: with 20 bytes, a 4-byte field at offset 16
    // gives 20 > 20, which is false, and passes, while offset 17 gives 21 and fails with
    // ERR_BAD_DATA. The offset is widened before the addition, so that where size_t is wider than
    // unsigned int a large offset cannot wrap round and pass.
    if (static_cast<std::size_t>(offset) + size > recordSize) {
        status = ERR_BAD_DATA;
        return nullptr;
    }
    status = ERR_OK;
    return base + offset;
}

// Gives the number of bytes a kind occupies in the record. It has to agree with the type that
// GetImpl loads and SetImpl stores for the same kind, because FieldAt checks just this many bytes.
std::size_t KindSize(SImemberType kind, unsigned int textLength) {
    switch (kind) {
    case SI_SCHAR:
    case SI_UCHAR:
        return 1;
    case SI_USHORT:
    case SI_SSHORT:
        return 2;
    case SI_SLONG:
    case SI_ULONG:
    case SI_FLOAT:
        return 4;
    case SI_DOUBLE:
        return 8;
    case SI_ASCII:
    case SI_HEX_ASCII:
        // Text has one byte more than its length, for the closing zero: a text length of 16
        // occupies 17 bytes.
        return textLength + 1;
    }
    return 0;
}

// Copies the bytes out instead of casting the pointer, since a field may lie at any offset of the
// record and need not be aligned for T.
template <typename T>
T Load(const unsigned char* field) {
    T value;
    std::memcpy(&value, field, sizeof(T));
    return value;
}

// Writes value into the field unless skip is set and the field holds it already; true when
// written.
template <typename T>
bool Store(unsigned char* field, T value, bool skip) {
    // The comparison is by value, not by bytes. A stored NaN is unequal to itself and is therefore
    // written again, and -0.0 counts as equal to 0.0 and is left alone. With skip off the result
    // is true even if the field already held the value, so the part is told of the write.
    if (skip && Load<T>(field) == value) {
        return false;
    }
    std::memcpy(field, &value, sizeof(T));
    return true;
}

}  // namespace

// Gathers what SysimgAccess needs to find a part later. The lock flag concerns the image lock; the
// part's own lock does not depend on it.
SysimgPartBinding BindSysimgPart(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                                 CSystemImage::SYSIMG_PART_NAME_T part, bool lock) {
    SysimgPartBinding binding;
    binding.container = container;
    binding.type = type;
    binding.part = part;
    binding.lock = lock;
    return binding;
}

// --- Single-value field -------------------------------------------------------------------

CResSysimgSingleMember::CResSysimgSingleMember(const VREX::CResourcePath& path,
                                               VREX::CResourceValue::VALUE_TYPE_T valueType, int, int maximum,
                                               SImemberType kind, unsigned int attr, unsigned int offset,
                                               bool skipUnchanged, const SysimgPartBinding& binding)
    : CResSysimgBase(path, valueType, attr),
      mKind(kind),
      mOffset(offset),
      mLength(maximum > 0 ? static_cast<unsigned int>(maximum) : 0),
      mSkipUnchanged(skipUnchanged),
      mBinding(binding) {
    // The maximum is the text length limit of a text node, for every reader to see. Writes keep
    // to the field's own length (mLength), whatever limit a writer may set on the node later.
    if (valueType == VREX::CResourceValue::VALUE_TYPE_ASCII || valueType == VREX::CResourceValue::VALUE_TYPE_UNICODE) {
        StoredValue().SetLimits(mLength);
    }
}

// Translates the lock mode into a binding: any mode other than LOCK_SYSIMG_NONE takes the image
// lock on access. A maximum of zero or less becomes length 0, which leaves a text field just the
// byte for its closing zero.
CResSysimgSingleMember::CResSysimgSingleMember(const VREX::CResourcePath& path,
                                               VREX::CResourceValue::VALUE_TYPE_T valueType, int minimum, int maximum,
                                               SImemberType kind, unsigned int attr, unsigned int offset,
                                               bool skipUnchanged, CSystemImagePart::LOCK_SYSIMG_T lock,
                                               CSystemImage::SYSIMG_PART_NAME_T part,
                                               CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgSingleMember(path, valueType, minimum, maximum, kind, attr, offset, skipUnchanged,
                             BindSysimgPart(container, type, part, lock != CSystemImagePart::LOCK_SYSIMG_NONE)) {}

unsigned int CResSysimgSingleMember::GetImpl(VREX::CResourceValue& value) const {
    // Depends on SI_SCHAR being the lowest and SI_HEX_ASCII the highest kind of the enum. A kind
    // outside that range answers ERR_OK with the value untouched and without taking a lock. A new
    // kind has to lie inside the range and be added to KindSize and to both switches, or it ends
    // up in their text branch.
    if (mKind < SI_SCHAR || mKind > SI_HEX_ASCII) {
        return ERR_OK;
    }
    SysimgAccess access(mBinding, SysimgAccess::Read);
    unsigned int status = ERR_OK;
    // The pointer leads into the live record and is valid as long as access exists, which is why
    // the conversions below return from inside its scope.
    const unsigned char* field = FieldAt(access.Part(), mOffset, KindSize(mKind, mLength), status);
    if (field == nullptr) {
        return status;
    }
    switch (mKind) {
    // The signed and unsigned kinds differ in how the same bits are widened to int: a byte 0xFF
    // reads as -1 for SI_SCHAR and as 255 for SI_UCHAR. The two short kinds differ in the same
    // way.
    case SI_SCHAR:
        return value.Set(static_cast<int>(Load<signed char>(field)));
    case SI_UCHAR:
        return value.Set(static_cast<int>(Load<unsigned char>(field)));
    case SI_SSHORT:
        return value.Set(static_cast<int>(Load<short>(field)));
    case SI_USHORT:
        return value.Set(static_cast<int>(Load<unsigned short>(field)));
    case SI_SLONG:
        return value.Set(Load<int>(field));
    case SI_ULONG:
        return value.Set(Load<unsigned int>(field));
    case SI_FLOAT:
        return value.Set(static_cast<double>(Load<float>(field)));
    case SI_DOUBLE:
        return value.Set(Load<double>(field));
    default: {
        // Bounded by the field's bytes: a field filled without a zero would otherwise be read on
        // into the fields after it.
        const char* text = reinterpret_cast<const char*>(field);
        // The temporary string supplies the closing zero that the field may lack, and it lives
        // until Set has returned. With mLength 4 and five bytes holding no zero, five characters
        // are read and none beyond.
        return value.Set(std::string(text, strnlen(text, mLength + 1)).c_str());
    }
    }
}

unsigned int CResSysimgSingleMember::SetImpl(VREX::CResourceValue& value, bool& changed) {
    // Cleared first, so that the early returns below report no change.
    changed = false;
    if (mKind < SI_SCHAR || mKind > SI_HEX_ASCII) {
        return ERR_OK;
    }
    SysimgAccess access(mBinding, SysimgAccess::Write);
    unsigned int status = ERR_OK;
    unsigned char* field = FieldAt(access.Part(), mOffset, KindSize(mKind, mLength), status);
    if (field == nullptr) {
        return status;
    }
    const bool skip = mSkipUnchanged;
    unsigned int result = ERR_OK;
    switch (mKind) {
    // The value is narrowed before it is compared with the field. Writing 300 to SI_UCHAR stores
    // 300 - 256 = 44, and writing 300 once more compares 44 with 44, which counts as unchanged
    // when skip is set.
    case SI_SCHAR:
    case SI_UCHAR:
        changed = mKind == SI_SCHAR ? Store(field, static_cast<signed char>(value.GetInt()), skip)
                                    : Store(field, static_cast<unsigned char>(value.GetInt()), skip);
        break;
    case SI_SSHORT:
        changed = Store(field, static_cast<short>(value.GetInt()), skip);
        break;
    case SI_USHORT:
        changed = Store(field, static_cast<unsigned short>(value.GetInt()), skip);
        break;
    // Both 32-bit kinds can share a branch because storing and comparing concern the same four
    // bytes: -1 is stored as 0xFFFFFFFF, and GetImpl gives it back as -1 or as 4294967295
    // depending on the kind.
    case SI_SLONG:
    case SI_ULONG:
        changed = Store(field, static_cast<unsigned int>(value.GetInt()), skip);
        break;
    case SI_FLOAT:
        // Rounding to float has to come before the comparison. The double 0.1 differs from its
        // float form, so comparing in double would see a change on each write of the same number.
        changed = Store(field, static_cast<float>(value.GetDouble()), skip);
        break;
    case SI_DOUBLE:
        changed = Store(field, value.GetDouble(), skip);
        break;
    default: {
        // A value without text is written as an empty text, so the string functions below never
        // get a null pointer.
        const char* text = value.GetAscii() != nullptr ? value.GetAscii() : "";
        // Stops at mLength, so a longer text is cut: with mLength 4, "ABCDEF" is stored as "ABCD"
        // and a zero.
        const std::size_t textLength = strnlen(text, mLength);
        // With mLength 4, "12AB" passes. "12A" has a textLength of 3 and fails on the length, and
        // "12ABC" has a textLength of 4 but a 'C' where the zero should be, so it fails too.
        if (mKind == SI_HEX_ASCII) {
            // Exactly n hexadecimal digits: a shorter or a longer text fails.
            bool hex = textLength == mLength && text[textLength] == '\0';
            for (std::size_t i = 0; hex && i < textLength; ++i) {
                // The cast matters: isxdigit is undefined for negative arguments other than EOF,
                // and a plain char above 0x7F can be negative.
                hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
            }
            if (!hex) {
                // A text that fails its check is still stored, cut to the field, but the
                // write fails and the part is not told.
                result = ERR_BAD_DATA;
            }
        }
        char* target = reinterpret_cast<char*>(field);
        // Compares at most mLength characters, the part that would be stored. A longer text that
        // begins with the stored one therefore counts as unchanged: "ABCDEF" against a stored
        // "ABCD" with mLength 4.
        if (!skip || strncmp(target, text, mLength) != 0) {
            // The whole field is cleared before the copy. Otherwise a shorter text would leave the
            // end of the older one behind it, and a text of full length would have no certain
            // closing zero, as the copy does not write one.
            std::memset(target, 0, mLength + 1);
            std::memcpy(target, text, textLength);
            changed = true;
        }
        break;
    }
    }
    // Runs while access still holds the part. A write that was skipped as unchanged does not reach
    // the part.
    if (changed && result == ERR_OK) {
        access.Part()->Updated(this);
    }
    return result;
}

// --- Byte field ---------------------------------------------------------------------------

CResSysimgChunkMember::CResSysimgChunkMember(const VREX::CResourcePath& path, unsigned int length, unsigned int offset,
                                             const SysimgPartBinding& binding)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, 0x444003),
      mLength(length),
      mOffset(offset),
      mBinding(binding) {}

// As for the single-value field, any mode other than LOCK_SYSIMG_NONE asks for the image lock.
CResSysimgChunkMember::CResSysimgChunkMember(const VREX::CResourcePath& path, unsigned int length, unsigned int offset,
                                             CSystemImagePart::LOCK_SYSIMG_T lock,
                                             CSystemImage::SYSIMG_PART_NAME_T part, CSystemImageContainer* container,
                                             CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgChunkMember(path, length, offset,
                            BindSysimgPart(container, type, part, lock != CSystemImagePart::LOCK_SYSIMG_NONE)) {}

unsigned int CResSysimgChunkMember::GetImpl(VREX::CResourceValue& value) const {
    SysimgAccess access(mBinding, SysimgAccess::Read);
    unsigned int status = ERR_OK;
    // A length of 0 is accepted as long as the offset is not beyond the record's end; the read
    // then gives an empty value.
    const unsigned char* field = FieldAt(access.Part(), mOffset, mLength, status);
    if (field == nullptr) {
        return status;
    }
    // Copies, because the locks end with this return and the record may change or go away after
    // that.
    return value.Set(reinterpret_cast<const char*>(field), mLength, VREX::CResourceValue::COPY_TYPE_COPY, 0);
}

unsigned int CResSysimgChunkMember::SetImpl(VREX::CResourceValue& value, bool& changed) {
    changed = false;
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // Takes the bytes by reference, as they are used just within this call; they belong to value
    // and are not freed here.
    if (const unsigned int status =
            value.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
        status != ERR_OK) {
        return status;
    }
    // The length has to match exactly: a field of 8 bytes refuses both 7 and 9. The check comes
    // before the access, so a wrong size costs no lock, and a field is never filled in part.
    if (size != mLength) {
        return ERR_BAD_DATA;
    }
    SysimgAccess access(mBinding, SysimgAccess::Write);
    unsigned int status = ERR_OK;
    unsigned char* field = FieldAt(access.Part(), mOffset, mLength, status);
    if (field == nullptr) {
        return status;
    }
    // The size test keeps memcmp and memcpy from being called with a pointer that may be null for
    // an empty value. Equal bytes are left alone without any option for it, unlike in the
    // single-value field, so rewriting the same bytes does not tell the part.
    if (size != 0 && std::memcmp(field, bytes, size) != 0) {
        std::memcpy(field, bytes, size);
        changed = true;
        access.Part()->Updated(this);
    }
    return ERR_OK;
}

// --- Whole record -------------------------------------------------------------------------

CResSysimgDataBlock::CResSysimgDataBlock(const VREX::CResourcePath& path, bool forceCopy,
                                         const SysimgPartBinding& binding)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, 0x444003),
      mForceCopy(forceCopy),
      mBinding(binding) {}

// LOCK_NOTIFY sets the binding's lock flag, which does two jobs in this class: it takes the image
// lock, and in SetImpl it also turns on the report to the part and the refresh of the folder.
CResSysimgDataBlock::CResSysimgDataBlock(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                         CSystemImagePart::FORCE_COPY_T forceCopy,
                                         CSystemImagePart::LOCK_NOTIFY_T lockNotify, CSystemImageContainer* container,
                                         CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgDataBlock(path, forceCopy != CSystemImagePart::FORCE_COPY_NONE,
                          BindSysimgPart(container, type, part, lockNotify == CSystemImagePart::LOCK_NOTIFY)) {}

unsigned int CResSysimgDataBlock::GetImpl(VREX::CResourceValue& value) const {
    SysimgAccess access(mBinding, SysimgAccess::Read);
    if (access.Part() == nullptr) {
        return ERR_NOT_FOUND;
    }
    // The value always gets its own copy: the record may change once the locks are gone.
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = access.Part()->ExtractDataBlock(record, 0, CSystemImage::EXTRACT_STATE_NONE);
    if (status != ERR_OK) {
        return status;
    }
    (void)mForceCopy;
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    record.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
    // The revision taken from the part's record goes along with the copied bytes, so a reader gets
    // the two as they belonged together under the lock.
    return value.Set(bytes, size, VREX::CResourceValue::COPY_TYPE_COPY, revision);
}

// The record goes to the part; an accepted record is reported to the node's own subscribers by
// Set, whether or not the node also refreshes its folder.
unsigned int CResSysimgDataBlock::SetImpl(VREX::CResourceValue& value, bool& /*changed*/) {
    unsigned int status = ERR_NOT_FOUND;
    const ContainerLink::Use container(mBinding.container);  // for the notification after the locks
    // A visible parameters record names nodes of the image: their paths are walked before the
    // image is locked (CheckedParamPaths).
    std::optional<sysimg::detail::CheckedParamPaths> checked;
    if (container && mBinding.part == CSystemImage::SYSIMG_VISIBLE_PARAMS) {
        checked.emplace(*container, mBinding.type, value);
    }
    CSystemImage* image = nullptr;
    {
        SysimgAccess access(mBinding, SysimgAccess::Write);
        if (checked) {
            // Has to follow the construction of access, which is where the image gets locked; the
            // paths were walked before it.
            checked->ImageLocked();
        }
        if (access.Part() != nullptr) {
            status = access.Part()->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
            if (mBinding.lock) {
                access.Part()->Updated(this);
                // Doubles as the sign that the folder is to be refreshed: it stays null without a
                // part or with the lock flag off. The pointer is used after access is gone, which
                // is possible because container, declared outside this block, is still held.
                image = access.Image();
            }
        }
    }
    // The block above has ended, so neither the part nor the image is locked by this call any
    // more. Nodes that are read during the refresh build their own access and take those locks
    // themselves.
    if (image != nullptr) {
        VREX::CResource* folder = nullptr;
        // A folder that cannot be opened just means no refresh; the caller still gets the status
        // of the insert.
        if (OpenParent(&folder, nullptr) == ERR_OK && folder != nullptr) {
            image->NotifySubscribers(folder, RES_WAIT_NONE, CSystemImage::REFRESH_CHILDREN, CSystemImage::DIFF_ALL,
                                     CSystemImage::INTERVAL_NONE);
            // Gives back the folder opened by OpenParent; the refresh has to be finished with it
            // by then.
            folder->Close();
        }
    }
    return status;
}

// Stores nothing, so a refresh that compares values does not keep a second copy of the whole
// record.
unsigned int CResSysimgDataBlock::StoreCurrent() {
    return ERR_OK;
}

// Goes with the empty StoreCurrent: the base would answer false when nothing is stored, and the
// node would count as changed in each difference refresh. Answering true keeps it out of them; its
// subscribers hear of a new record through Set.
bool CResSysimgDataBlock::StoredCurrentEqual() {
    return true;
}

// --- Counters and flags -------------------------------------------------------------------

namespace {

constexpr unsigned int kCounterAttr = 0x111;

// The counter and flag nodes are given a notify mode instead of a lock mode. LOCK_NOTIFY takes the
// image lock as well; with any other mode the part's own lock alone covers the access.
SysimgPartBinding NotifyBinding(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                                CSystemImage::SYSIMG_PART_NAME_T part, CSystemImagePart::LOCK_NOTIFY_T lockNotify) {
    return BindSysimgPart(container, type, part, lockNotify == CSystemImagePart::LOCK_NOTIFY);
}

}  // namespace

CResSysimgPartCounter::CResSysimgPartCounter(const VREX::CResourcePath& path,
                                             VREX::CResourceValue::VALUE_TYPE_T valueType,
                                             const SysimgPartBinding& binding)
    : CResSysimgBase(path, valueType, kCounterAttr), mBinding(binding) {}

// Does the finding and locking for the counters and flags below, which add just the ReadFrom that
// picks one figure. ReadFrom runs with the part locked, so it needs no lock of its own, and it
// must not keep the reference, which is good for the duration of the call.
unsigned int CResSysimgPartCounter::GetImpl(VREX::CResourceValue& value) const {
    SysimgAccess access(mBinding, SysimgAccess::Read);
    const CSystemImagePart* part = access.Part();
    return part != nullptr ? ReadFrom(*part, value) : ERR_NOT_FOUND;
}

CResSysimgChangeCount::CResSysimgChangeCount(const VREX::CResourcePath& path, const SysimgPartBinding& binding)
    : CResSysimgPartCounter(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding) {}

// Like the matching constructors of the four classes after it, this one turns its arguments into a
// binding and leaves the rest to the constructor above.
CResSysimgChangeCount::CResSysimgChangeCount(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                             CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                                             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgChangeCount(path, NotifyBinding(container, type, part, lockNotify)) {}

unsigned int CResSysimgChangeCount::ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const {
    return value.Set(part.GetChangeCounter());
}

CResSysimgIsPushed::CResSysimgIsPushed(const VREX::CResourcePath& path, const SysimgPartBinding& binding)
    : CResSysimgPartCounter(path, VREX::CResourceValue::VALUE_TYPE_BOOL, binding) {}

CResSysimgIsPushed::CResSysimgIsPushed(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                       CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                                       CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgIsPushed(path, NotifyBinding(container, type, part, lockNotify)) {}

unsigned int CResSysimgIsPushed::ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const {
    return value.Set(part.IsPushed());
}

CResSysimgDistrPushed::CResSysimgDistrPushed(const VREX::CResourcePath& path, const SysimgPartBinding& binding)
    : CResSysimgPartCounter(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding) {}

CResSysimgDistrPushed::CResSysimgDistrPushed(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                             CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                                             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgDistrPushed(path, NotifyBinding(container, type, part, lockNotify)) {}

unsigned int CResSysimgDistrPushed::ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const {
    return value.Set(part.GetDistrCountPushed());
}

CResSysimgIsInserted::CResSysimgIsInserted(const VREX::CResourcePath& path, const SysimgPartBinding& binding)
    : CResSysimgPartCounter(path, VREX::CResourceValue::VALUE_TYPE_BOOL, binding) {}

CResSysimgIsInserted::CResSysimgIsInserted(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                           CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                                           CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgIsInserted(path, NotifyBinding(container, type, part, lockNotify)) {}

unsigned int CResSysimgIsInserted::ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const {
    return value.Set(part.IsInserted());
}

CResSysimgDistrInserted::CResSysimgDistrInserted(const VREX::CResourcePath& path, const SysimgPartBinding& binding)
    : CResSysimgPartCounter(path, VREX::CResourceValue::VALUE_TYPE_INT32, binding) {}

CResSysimgDistrInserted::CResSysimgDistrInserted(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                                 CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                                                 CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgDistrInserted(path, NotifyBinding(container, type, part, lockNotify)) {}

unsigned int CResSysimgDistrInserted::ReadFrom(const CSystemImagePart& part, VREX::CResourceValue& value) const {
    return value.Set(part.GetDistrCountInserted());
}

CResSysimgResetPushed::CResSysimgResetPushed(const VREX::CResourcePath& path, const SysimgPartBinding& binding)
    : CResSysimgBase(path, VREX::CResourceValue(false), 0x400003), mBinding(binding) {}

CResSysimgResetPushed::CResSysimgResetPushed(const VREX::CResourcePath& path, CSystemImage::SYSIMG_PART_NAME_T part,
                                             CSystemImagePart::LOCK_NOTIFY_T lockNotify,
                                             CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgResetPushed(path, NotifyBinding(container, type, part, lockNotify)) {}

// Answers false without looking for the part, so a read succeeds even where the part is missing.
// The node holds no state; it exists to be written to.
unsigned int CResSysimgResetPushed::GetImpl(VREX::CResourceValue& value) const {
    return value.Set(false);
}

// The write itself is the command. The value is not looked at, so writing false resets just as
// writing true does.
unsigned int CResSysimgResetPushed::SetImpl(VREX::CResourceValue&, bool&) {
    SysimgAccess access(mBinding, SysimgAccess::Write);
    if (access.Part() == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned int status = access.Part()->ResetPushed();
    // The lock flag again decides whether the part is told, and this happens before access gives
    // up the part's lock.
    if (mBinding.lock) {
        access.Part()->Updated(this);
    }
    return status;
}

// Keeps container and type instead of a binding, because the count belongs to the image as a whole
// and no part is involved.
CResSysimgDistrChangeCount::CResSysimgDistrChangeCount(const VREX::CResourcePath& path,
                                                       CSystemImageContainer* container,
                                                       CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_INT32, 0x100111), mContainer(container), mType(type) {}

unsigned int CResSysimgDistrChangeCount::GetImpl(VREX::CResourceValue& value) const {
    // Held until the end of the method, so that the image reference obtained from the container
    // remains usable.
    const ContainerLink::Use container(mContainer);
    if (!container) {
        return ERR_NOT_FOUND;
    }
    CSystemImage& image = container->GetSystemImage(mType);
    image.ReadLock();
    // Copied into a local under the read lock, so that the value can be filled after the image has
    // been released.
    const std::uint32_t count = image.GetDistrStateChangeCount();
    image.ReadUnlock();
    return value.Set(count);
}

// --- Offset view --------------------------------------------------------------------------

CResOffsetIntoBuffer::CResOffsetIntoBuffer(const VREX::CResourcePath& path, VREX::CServerResource* source,
                                           unsigned int offset, unsigned int attr)
    : VREX::CServerResource(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, attr),
      mSource(source),
      mOffset(offset) {}

unsigned int CResOffsetIntoBuffer::GetImpl(VREX::CResourceValue& value) const {
    // Without a source there is nothing to show; the node itself remains and answers reads with
    // ERR_BAD_POINTER.
    if (!mSource) {
        return ERR_BAD_POINTER;
    }
    VREX::CResourceValue source;
    // Goes through the source's Get, so each read sees its current bytes; this node keeps no copy
    // between reads.
    if (const unsigned int status = mSource->Get(source, nullptr); status != ERR_OK) {
        return status;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (const unsigned int status =
            source.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
        status != ERR_OK) {
        return status;
    }
    // With 10 source bytes, offset 4 gives the 6 bytes from index 4 on, offset 10 gives an empty
    // value, and offset 11 fails here. Without the check the unsigned size - mOffset would wrap to
    // a huge length.
    if (size < mOffset) {
        return ERR_BAD_OFFSET;
    }
    // The source's value is a local copy, so the tail is copied whatever the caller asked.
    return value.Set(size == mOffset ? nullptr : bytes + mOffset, size - mOffset,
                     VREX::CResourceValue::COPY_TYPE_COPY, revision);
}

// Gives up the source before the node itself is destroyed, so that the hold on it does not outlast
// the teardown of the tree.
unsigned int CResOffsetIntoBuffer::PrepareTearDownImpl() {
    mSource.Release();
    return ERR_OK;
}

// Names the source to the caller's list without giving it up; that is left to PrepareTearDownImpl.
void CResOffsetIntoBuffer::TearDownReleases(std::vector<const VREX::CServerResource*>& held) const {
    mSource.NameIn(held);
}

// --- Caches of the basic image data -------------------------------------------------------

namespace {

// The sibling of a node at a path, opened; its status when it cannot be opened.
unsigned int OpenSibling(const VREX::CServerResource& node, const VREX::CResourcePath& path,
                         VREX::CResource** sibling) {
    // The path is resolved from the node's parent folder, not from the node. The parent is closed
    // whether or not the child could be opened; on ERR_OK the caller owns the opened sibling and
    // has to close it.
    VREX::CResource* parent = nullptr;
    unsigned int status = node.OpenParent(&parent, nullptr);
    if (status != ERR_OK) {
        return status;
    }
    status = parent->OpenChild(path, sibling, nullptr);
    parent->Close();
    return status;
}

}  // namespace

CResImgsValueCache::CResImgsValueCache(const VREX::CResourcePath& path, unsigned int attr,
                                       const VREX::CResourcePath& targetPath, const VREX::CResourcePath& enablePath,
                                       const VREX::CResourceValue& initialValue)
    : VREX::CServerResource(path, initialValue, attr), mTargetPath(targetPath), mEnablePath(enablePath) {}

// The lock keeps a read from meeting a SetImpl that is just storing. The const_cast is needed
// because StoreLock takes the node as non-const; the value is not changed here.
unsigned int CResImgsValueCache::GetImpl(VREX::CResourceValue& value) const {
    const sysimg::detail::StoreLock lock(const_cast<CResImgsValueCache&>(*this));
    return VREX::CServerResource::GetImpl(value);
}

// Asks the enabling sibling first, then writes the target if that is on, and stores here last.
// StoreLock is not held during the calls to the siblings, so a sibling that reads this node in
// turn does not find it locked by this write.
unsigned int CResImgsValueCache::SetImpl(VREX::CResourceValue& value, bool& changed) {
    VREX::CResource* enable = nullptr;
    if (const unsigned int status = OpenSibling(*this, mEnablePath, &enable); status != ERR_OK) {
        return status;
    }
    VREX::CResourceValue enabled;
    // An enabling node that opens but cannot be read counts as off, and the value is then stored
    // here alone. One that cannot even be opened has already failed the write above.
    const bool on = enable->Get(enabled, nullptr) == ERR_OK && enabled.GetBool();
    enable->Close();
    if (on) {
        VREX::CResource* target = nullptr;
        if (const unsigned int status = OpenSibling(*this, mTargetPath, &target); status != ERR_OK) {
            return status;
        }
        // A mirror that the target refuses is a failed write: nothing is stored, the refusal is answered.
        const unsigned int status = target->Set(value, RES_WAIT_NONE, 0, nullptr);
        target->Close();
        if (status != ERR_OK) {
            return status;
        }
    }
    const sysimg::detail::StoreLock lock(*this);
    return VREX::CServerResource::SetImpl(value, changed);
}

CResImgsValueResetCache::CResImgsValueResetCache(const VREX::CResourcePath& path, unsigned int attr,
                                                 const VREX::CResourcePath& targetPath,
                                                 const VREX::CResourcePath& sourcePath,
                                                 const VREX::CResourceValue& resetValue)
    : VREX::CServerResource(path, VREX::CResourceValue(false), attr),
      mTargetPath(targetPath),
      mSourcePath(sourcePath),
      mResetValue(resetValue) {}

unsigned int CResImgsValueResetCache::GetImpl(VREX::CResourceValue& value) const {
    const sysimg::detail::StoreLock lock(const_cast<CResImgsValueResetCache&>(*this));
    return VREX::CServerResource::GetImpl(value);
}

// Works as a switch: going from false to true copies the source's value to the target, and going
// back to false writes mResetValue there. The switch position is stored after the target has
// accepted its value.
unsigned int CResImgsValueResetCache::SetImpl(VREX::CResourceValue& value, bool& changed) {
    bool stored = false;
    {
        // The stored flag is copied out in a block of its own, so that the lock is gone before any
        // sibling is opened or called.
        const sysimg::detail::StoreLock lock(*this);
        stored = StoredValue().GetBool();
    }
    // Only a change of position acts. Writing true twice copies once, and a source that changes in
    // the meantime reaches the target after the switch has gone to false and back to true.
    if (value.GetBool() == stored) {
        changed = false;
        return ERR_OK;
    }
    VREX::CResource* target = nullptr;
    if (const unsigned int status = OpenSibling(*this, mTargetPath, &target); status != ERR_OK) {
        return status;
    }
    unsigned int status = ERR_OK;
    if (value.GetBool()) {
        VREX::CResource* source = nullptr;
        status = OpenSibling(*this, mSourcePath, &source);
        if (status == ERR_OK) {
            VREX::CResourceValue copied;
            status = source->Get(copied, nullptr);
            // The source is closed before the target is written; copied carries the value between
            // them, so the two are not read and written through one another.
            source->Close();
            if (status == ERR_OK) {
                status = target->Set(copied, RES_WAIT_NONE, 0, nullptr);
            }
        }
    } else {
        status = target->Set(mResetValue, RES_WAIT_NONE, 0, nullptr);
    }
    // Reached with success and failure alike, since the branches above record their status instead
    // of returning, so the target is closed on each path that opened it.
    target->Close();
    // A failure leaves the stored flag as it was. The same write can then be tried again and still
    // differs from the flag, so it acts instead of being taken for unchanged.
    if (status != ERR_OK) {
        return status;
    }
    const sysimg::detail::StoreLock lock(*this);
    return VREX::CServerResource::SetImpl(value, changed);
}
