/*
 * Common base of the parts that make up a system image. Init ties a part to its image, container
 * and tree node; CreatePart and CreateSubtree then hang resource nodes below that node, and both
 * succeed without doing anything when there is none. Those nodes carry a binding that names the
 * part, not a pointer to it. The push and insert marks are copies of the image's distribution
 * counter and lapse when that counter moves on. CreateSubtree and PrintData walk the same kind of
 * field table and advance by the same rule, so a field's node and its printed value refer to the
 * same bytes.
 */
#include "legacy/systemimage/CSystemImagePart.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CResSysimgNodes.h"
#include "legacy/systemimage/CSystemImageContainer.h"

// The printer used when PrintData is given a null one.
const CSystemImagePart::PRINT_FUNC_T CSystemImagePart::mDoPrint = &PrintToStdout;

// Gives the node's reference back even when Unload was not called before.
CSystemImagePart::~CSystemImagePart() {
    mInitialized = 0;
    VREX::CloseServerResource(&mpPartNode);
}

// Stores who the part is and resets its counters; it can be called again on a part in use. The
// frame-buffer descriptions are not used here.
unsigned int CSystemImagePart::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                    unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T&,
                                    CSystemImage* image, CSystemImageContainer* container,
                                    CSystemImage::SYSIMG_TYPE_T type) {
    mPart = part;
    mQueueId = queueId;
    mpImage = image;
    mpContainer = container;
    mSysimgType = type;
    // Server nodes come with the resource tree; on the standalone road the node is null. The node
    // held already is not opened again (a second reference Unload would never give back); another
    // one replaces it, the old one closed.
    if (node != mpPartNode) {
        VREX::CloseServerResource(&mpPartNode);
        mpPartNode = node;
        CheckedOpen(mpPartNode);
    }
    // Old marks are dropped. 0 reads as not pushed in IsPushed, while IsInserted compares it with
    // the image's counter like any other value.
    mChangeCounter = 0;
    mPushCount = 0;
    mInsertCount = 0;
    mInitialized = 1;
    return ERR_OK;
}

// Gives back the node but keeps the image, container and type, and leaves the counters as they are
// until the next Init.
unsigned int CSystemImagePart::Unload() {
    mInitialized = 0;
    VREX::CloseServerResource(&mpPartNode);
    return ERR_OK;
}

// From here to PrintData stand the answers of a part kind that brings no version of its own. They
// leave their arguments untouched, and ERR_UNSUPPORTED lets a caller tell an operation that is not
// offered from one that failed.
unsigned int CSystemImagePart::Update(VREX::CResource::SubscrMsg*, bool) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::InsertDataBlock(VREX::CResourceValue&, LOCK_NOTIFY_T) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::ExtractDataBlock(VREX::CResourceValue&, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    return ERR_UNSUPPORTED;
}

// Goes with the size of 0 below: a part without a data block has neither address nor length.
void* CSystemImagePart::GetDataBlockBasePtr() {
    return nullptr;
}

std::size_t CSystemImagePart::GetDataBlockSize() {
    return 0;
}

unsigned int CSystemImagePart::GenerateEXIF(_exif_data_t&, CSystemImage::EXTRACT_TYPE_T,
                                            CSystemImage::EXTRACT_STATE_T) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::InsertEXIF(VREX::CResourceValue&) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::SetRescaleFactor(CSystemImage::SYSIMG_PART_NAME_T, double, int, int) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::SetRotate(int) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::SetFlip(int) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::RecalcLatchMode(LATCH_MODE_T, LATCH_LEVEL_SPAN_T, LOCK_NOTIFY_T) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::SetInvalid() {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::Push() {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::Pop() {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::Lock() {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::Unlock() {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::ResetPushed() {
    return ERR_UNSUPPORTED;
}

// No message numbers are used unless a part kind says otherwise.
unsigned int CSystemImagePart::GetNumMsgParams() {
    return 0;
}

// Returns 0 rather than ERR_UNSUPPORTED: a part that does not depend on the type has nothing to
// do, which is no failure.
unsigned int CSystemImagePart::SysimgTypeChanged() {
    return 0;
}

unsigned int CSystemImagePart::PrintData(unsigned int, PRINT_FUNC_T) {
    return ERR_UNSUPPORTED;
}

// --- Counters -----------------------------------------------------------------------------

void CSystemImagePart::Updated(VREX::CResource* origin) {
    // Counted before the image is told, so whoever reads the counter in answer to that notice sees
    // the new value. The increment is atomic, so updates from two threads both count. Without a
    // container the part only counts.
    mChangeCounter.fetch_add(1);
    if (mpContainer != nullptr) {
        mpContainer->GetSystemImage(mSysimgType).SysimgUpdated(origin);
    }
}

// Marks the part as pushed by copying the image's counter. If that stands at 5, the part stores 5
// and IsPushed holds; once the image moves to 6 the mark has lapsed, with no need to visit each
// part.
void CSystemImagePart::UpdatePushCount() {
    if (mpImage != nullptr) {
        mPushCount = mpImage->GetDistrStateChangeCount();
    }
}

// The same marking for inserted data, kept apart so that a part can be pushed, inserted, both or
// neither.
void CSystemImagePart::UpdateInsertCount() {
    if (mpImage != nullptr) {
        mInsertCount = mpImage->GetDistrStateChangeCount();
    }
}

// 0 is kept for "not pushed since Init", so a fresh part does not match an image whose counter is
// still 0.
bool CSystemImagePart::IsPushed() const {
    return mpImage != nullptr && mPushCount != 0 && mPushCount == mpImage->GetDistrStateChangeCount();
}

// Has no such exception for 0: after Init the part counts as inserted for as long as the image's
// counter is 0.
bool CSystemImagePart::IsInserted() const {
    return mpImage != nullptr && mInsertCount == mpImage->GetDistrStateChangeCount();
}

// --- Nodes --------------------------------------------------------------------------------

unsigned int CSystemImagePart::MessageNumber(unsigned int index) const {
    // Without a container the offset stays 0. With a first number of 100, index 3 and an offset of
    // 20 the result is 123.
    unsigned int offset = 0;
    if (mpContainer != nullptr) {
        // GetNotifyOffset tells main from other, so the type is translated first: the current
        // image takes the main offset, the other image the second one. This matches how
        // GetSystemImage chooses its slot.
        offset = mpContainer->GetNotifyOffset(mSysimgType == mpContainer->GetCurrentSysimgType()
                                                  ? CSystemImage::SYSIMG_TYPE_MAIN
                                                  : static_cast<CSystemImage::SYSIMG_TYPE_T>(1));
    }
    return mFirstMsgParam + index + offset;
}

// Asks for an event on this part's queue when the node changes; the message number tells the
// receiver which node it was. Needs the queue given to Init.
unsigned int CSystemImagePart::Subscribe(VREX::CResource* node, unsigned int index) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    return node->AddSubscr(VREX::CResource::QUEUE, mQueueId, 0, MessageNumber(index),
                           static_cast<unsigned long>(::GetCurrentThreadId()), VREX::CResource::EVENT, 0, 0,
                           nullptr);
}

// Finds the subscription by queue and message number, so the index must be the one given to
// Subscribe, and the queue, first number and offset must not have changed in between.
unsigned int CSystemImagePart::Unsubscribe(VREX::CResource* node, unsigned int index) {
    if (node == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    return node->RemoveSubscr(VREX::CResource::QUEUE, mQueueId, 0, MessageNumber(index), nullptr);
}

// Null is accepted because a part without a resource tree has no nodes.
void CSystemImagePart::CheckedOpen(VREX::CResource* node) {
    if (node != nullptr) {
        node->Open();
    }
}

// Clears the caller's pointer, so closing twice gives back one reference only.
void CSystemImagePart::CheckedClose(VREX::CResource** node) {
    if (node != nullptr && *node != nullptr) {
        (*node)->Close();
        *node = nullptr;
    }
}

void CSystemImagePart::CheckedClose(VREX::CServerResource** node) {
    VREX::CloseServerResource(node);
}

// Names the part by container, type and part index. A node in the tree may outlive this part, and
// a plain pointer to the part would then dangle.
SysimgPartBinding CSystemImagePart::Binding(bool lock) const {
    SysimgPartBinding binding;
    binding.container = mpContainer;
    binding.type = mSysimgType;
    binding.part = mPart;
    binding.lock = lock;
    return binding;
}

// Takes the node over whatever the outcome: on success the parent has it, on failure it is gone.
// The caller must not use the pointer after a failure.
unsigned int CSystemImagePart::AddNode(VREX::CServerResource* parent, VREX::CServerResource* node) {
    const unsigned int status = parent->AddChild(node, nullptr);
    if (status != ERR_OK) {
        // Outside the tree nothing would ever free the node (closing it does not), nor the
        // nodes the caller would make below it.
        delete node;
    }
    return status;
}

// Adds the nodes that every part kind has in common directly below the part's node.
unsigned int CSystemImagePart::CreatePart(LOCK_NOTIFY_T lockNotify, FORCE_COPY_T forceCopy) {
    if (mpPartNode == nullptr) {
        return ERR_OK;
    }
    // Only the exact value LOCK_NOTIFY makes the nodes lock; any other value leaves the flag
    // false.
    const SysimgPartBinding binding = Binding(lockNotify == LOCK_NOTIFY);
    // All seven nodes exist before the first is added, so each has to be either handed to AddNode
    // or deleted in the loop below.
    VREX::CServerResource* nodes[] = {
        new CResSysimgDataBlock("rawData", forceCopy != FORCE_COPY_NONE, binding),
        new CResSysimgChangeCount("modCount", binding),
        new CResSysimgIsPushed("isPushed", binding),
        new CResSysimgDistrPushed("distrPushed", binding),
        new CResSysimgResetPushed("resetPushed", binding),
        new CResSysimgIsInserted("isInserted", binding),
        new CResSysimgDistrInserted("distrInserted", binding),
    };
    // The first failing add is returned, not 0: the parts go on to their subtrees only when this
    // succeeded, and a part whose nodes are missing would pass as made. The nodes not added are
    // freed rather than left behind.
    unsigned int result = ERR_OK;
    // If the third add fails, AddNode frees that node, the loop deletes the remaining four, and
    // the first two stay below the part's node.
    for (VREX::CServerResource* node : nodes) {
        if (result == ERR_OK) {
            result = AddNode(mpPartNode, node);
        } else {
            delete node;
        }
    }
    return result;
}

// Makes a folder below the part's node with one child for each named field of the table. offset is
// where the table's record begins in the part's data block, so several tables can describe
// consecutive pieces of one block.
unsigned int CSystemImagePart::CreateSubtree(unsigned int offset, LOCK_SYSIMG_T lock, const char* name,
                                             const SI_STRUCT_METADATA_T* table, VREX::CServerResource** folder) {
    if (mpPartNode == nullptr) {
        return ERR_OK;
    }
    auto* created = new VREX::CServerResource(VREX::CResourcePath(name), VREX::CResource::RES_TYPE_ENTRY, 0x44003);
    unsigned int status = AddNode(mpPartNode, created);
    if (status != ERR_OK) {
        return status;
    }
    // Keeps a reference for the work below; it goes to the caller through folder or is closed
    // before returning.
    created->Open();
    const SysimgPartBinding binding = Binding(lock != LOCK_SYSIMG_NONE);
    // Found in a pass of its own, because the loop that makes the nodes can stop early.
    bool persistent = false;  // any field of the table, also past a failure
    for (const SI_STRUCT_METADATA_T* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        persistent = persistent || (entry->flags & SI_FLAG_PERSISTENT) != 0;
    }
    // Each field advances this by its size and nothing is added for alignment, so a gap in the
    // record has to be an entry in the table. From offset 16, fields of 4, 2 and 8 bytes lie at
    // 16, 20 and 22.
    unsigned int running = offset;
    for (const SI_STRUCT_METADATA_T* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        const std::size_t size = SiFieldSize(*entry);
        const bool text = entry->type == SI_ASCII || entry->type == SI_HEX_ASCII;
        if (size == 0 && !text) {
            continue;  // an unknown kind: nothing added, no advance
        }
        // A pad gets no node but still advances the offset; leaving out the advance would shift
        // all the fields after it.
        if (std::strcmp(entry->name, kSiPadName) != 0) {
            VREX::CServerResource* node = nullptr;
            // A text is one value whatever its count. A number is a single value only with count
            // 0; a count of 1 already makes it a chunk of raw bytes.
            if (text || entry->count == 0) {
                unsigned int attr = 0x1 | 0x444000;
                if ((entry->flags & SI_FLAG_WRITE) != 0) {
                    attr |= 0x2;
                }
                if ((entry->flags & SI_FLAG_PERSISTENT) != 0) {
                    attr |= 0x3000;
                }
                // Integers of all widths are shown as INT32 and both floating kinds as DOUBLE. The
                // field's own kind is passed to the node as well, since the value type no longer
                // tells how many bytes are stored.
                const auto valueType = text ? VREX::CResourceValue::VALUE_TYPE_ASCII
                                       : entry->type == SI_FLOAT || entry->type == SI_DOUBLE
                                           ? VREX::CResourceValue::VALUE_TYPE_DOUBLE
                                           : VREX::CResourceValue::VALUE_TYPE_INT32;
                // A text of 32 bytes gets the maximum 31. The test for 0 keeps the subtraction
                // from going below zero; numbers get 0.
                const int maximum = text && entry->count > 0 ? static_cast<int>(entry->count - 1) : 0;
                node = new CResSysimgSingleMember(VREX::CResourcePath(entry->name), valueType, 0, maximum,
                                                  static_cast<SImemberType>(entry->type), attr, running,
                                                  (entry->flags & SI_FLAG_ALWAYS_CHANGE) == 0, binding);
            } else {
                node = new CResSysimgChunkMember(VREX::CResourcePath(entry->name), static_cast<unsigned int>(size),
                                                 running, binding);
            }
            // On failure the node has been freed already. The fields added before it stay below
            // the folder.
            status = AddNode(created, node);
            if (status != ERR_OK) {
                break;
            }
        }
        running += static_cast<unsigned int>(size);
    }
    // The folder is marked when at least one field is persistent, and not recursively, so fields
    // without the flag stay as they are.
    if (persistent) {
        created->SetAttr(VREX::CResource::RES_ATTR_PERSISTENT, VREX::CResource::RES_NOT_RECURSIVE,
                         VREX::CResource::RES_OP_SET, nullptr);
    }
    // On failure the folder's reference is given back here: no caller receives it to close it.
    if (status != ERR_OK) {
        created->Close();
        return status;
    }
    // The caller holds the folder's reference from here on and gives it back as its kind does.
    if (folder != nullptr) {
        *folder = created;
    } else {
        created->Close();
    }
    return ERR_OK;
}

// --- Record printer -----------------------------------------------------------------------

namespace {

// The name printed for a kind and the format of one value. The format has to suit the type that
// PrintDataTyped widens to: int for %i, unsigned int for %u, double for %f.
struct KindFormat {
    const char* name;
    const char* format;
};

// Indexed by SImemberType; entries 0 and 11 and above are not kinds.
const KindFormat kKinds[] = {
    {nullptr, nullptr}, {"SCHAR", "%i"}, {"UCHAR", "%u"},  {"SLONG", "%i"},  {"ULONG", "%u"}, {"USHORT", "%u"},
    {"SSHORT", "%i"},   {"float", "%f"}, {"double", "%f"}, {"ascii", "%s"}, {"ascii", "%s"},
};

}  // namespace

// Prints one field of count values of type T, as a single line or as a braced list. The caller
// vouches that the field holds at least one value, as count 0 also reads one.
template <typename T>
void CSystemImagePart::PrintDataTyped(unsigned int level, const unsigned char* field, std::uint32_t count,
                                      const char* format, const char* kindName, const char* fieldName,
                                      PRINT_FUNC_T print) {
    // Copied byte by byte because fields follow each other without padding, so a value may lie at
    // an address that is not aligned for T.
    auto element = [field](std::uint32_t i) {
        T value;
        std::memcpy(&value, field + i * sizeof(T), sizeof(T));
        return value;
    };
    // The value goes through a variable argument list, so it is converted here to the very type
    // the format expects. Anything in leading is printed ahead of it.
    auto emit = [&](const std::string& text, T value, auto... leading) {
        if constexpr (std::is_floating_point_v<T>) {
            print(level, text.c_str(), leading..., static_cast<double>(value));
        } else if constexpr (std::is_signed_v<T>) {
            print(level, text.c_str(), leading..., static_cast<int>(value));
        } else {
            print(level, text.c_str(), leading..., static_cast<unsigned int>(value));
        }
    };
    // Counts 0 and 1 both mean one value. A USHORT field "w" holding 640 prints as "USHORT w =
    // 640".
    if (count < 2) {
        emit(std::string("%s %s = ") + format, element(0), kindName, fieldName);
        return;
    }
    // A list takes one print call for the head and one for each value: 1, 2 and 3 come out as "{",
    // "1,", "2," and "3}", the head carrying kind, name and count.
    print(level, "%s %s[%u] = {", kindName, fieldName, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        emit(std::string(format) + (i + 1 < count ? "," : "}"), element(i));
    }
}

// The template's body is in this source, so these lines make it available to callers elsewhere.
// There is one for each type used by the switch in PrintData; a new kind with another type needs
// its own.
template void CSystemImagePart::PrintDataTyped<signed char>(unsigned int, const unsigned char*, std::uint32_t,
                                                            const char*, const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<unsigned char>(unsigned int, const unsigned char*, std::uint32_t,
                                                              const char*, const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<short>(unsigned int, const unsigned char*, std::uint32_t, const char*,
                                                      const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<unsigned short>(unsigned int, const unsigned char*, std::uint32_t,
                                                               const char*, const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<int>(unsigned int, const unsigned char*, std::uint32_t, const char*,
                                                    const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<unsigned int>(unsigned int, const unsigned char*, std::uint32_t,
                                                             const char*, const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<float>(unsigned int, const unsigned char*, std::uint32_t, const char*,
                                                      const char*, const char*, PRINT_FUNC_T);
template void CSystemImagePart::PrintDataTyped<double>(unsigned int, const unsigned char*, std::uint32_t, const char*,
                                                       const char*, const char*, PRINT_FUNC_T);

// Does not know the record's length, so the caller must make sure that it covers the whole table;
// the overload below checks that first. The table ends at an entry with a null name, and a null
// table prints nothing and still returns ERR_OK.
unsigned int CSystemImagePart::PrintData(unsigned int level, const char* record, const SI_STRUCT_METADATA_T* table,
                                         PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    std::size_t offset = 0;
    for (const SI_STRUCT_METADATA_T* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        const std::size_t size = SiFieldSize(*entry);
        if (size == 0 && entry->type != SI_ASCII && entry->type != SI_HEX_ASCII) {
            continue;  // an unknown kind: nothing printed, no advance
        }
        const auto* field = reinterpret_cast<const unsigned char*>(record) + offset;
        // Indexing is in range because unknown kinds have size 0 and were skipped above.
        const char* kind = kKinds[entry->type].name;
        const char* format = kKinds[entry->type].format;
        switch (entry->type) {
        case SI_SCHAR:
            PrintDataTyped<signed char>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_UCHAR:
            PrintDataTyped<unsigned char>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_SLONG:
            PrintDataTyped<int>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_ULONG:
            PrintDataTyped<unsigned int>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_USHORT:
            PrintDataTyped<unsigned short>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_SSHORT:
            PrintDataTyped<short>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_FLOAT:
            PrintDataTyped<float>(level, field, entry->count, format, kind, entry->name, print);
            break;
        case SI_DOUBLE:
            PrintDataTyped<double>(level, field, entry->count, format, kind, entry->name, print);
            break;
        default: {
            // A text ends at its first zero byte or after its count bytes, whichever comes first: a
            // field filled to its count with no zero would otherwise print the next fields' bytes
            // and read past the record.
            const char* text = reinterpret_cast<const char*>(field);
            const std::string bounded(text, strnlen(text, size));
            print(level, "%s %s = %s", "ascii", entry->name, bounded.c_str());
            break;
        }
        }
        // The same advance as in CreateSubtree. Pads are not singled out here, so they are printed
        // like other fields.
        offset += size;
    }
    return ERR_OK;
}

unsigned int CSystemImagePart::PrintData(unsigned int level, const unsigned char* record, std::size_t size,
                                         const SI_STRUCT_METADATA_T* table, PRINT_FUNC_T print) {
    // For a table of 40 bytes a record of 39 is refused, while 40 and 48 are accepted and the
    // surplus is ignored. Nothing has been printed when ERR_BAD_DATA is returned.
    if (record == nullptr || SiRecordSize(table) > size) {
        return ERR_BAD_DATA;
    }
    return PrintData(level, reinterpret_cast<const char*>(record), table, print);
}
