#include "legacy/systemimage/CSystemImagePart.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"

const CSystemImagePart::PRINT_FUNC_T CSystemImagePart::mDoPrint = &PrintToStdout;

CSystemImagePart::~CSystemImagePart() {
    mInitialized = 0;
    mpPartNode = nullptr;
}

unsigned int CSystemImagePart::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                    unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T&,
                                    CSystemImage* image, CSystemImageContainer* container,
                                    CSystemImage::SYSIMG_TYPE_T type) {
    mPart = part;
    mQueueId = queueId;
    mpImage = image;
    mpContainer = container;
    mSysimgType = type;
    // Server nodes come with the resource tree; on the standalone road the node is null.
    mpPartNode = node;
    mChangeCounter = 0;
    mPushCount = 0;
    mInsertCount = 0;
    mInitialized = 1;
    return ERR_OK;
}

unsigned int CSystemImagePart::Unload() {
    mInitialized = 0;
    mpPartNode = nullptr;
    return ERR_OK;
}

unsigned int CSystemImagePart::Update(VREX::CResource::SubscrMsg*, bool) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::InsertDataBlock(VREX::CResourceValue&, LOCK_NOTIFY_T) {
    return ERR_UNSUPPORTED;
}

unsigned int CSystemImagePart::ExtractDataBlock(VREX::CResourceValue&, unsigned int, CSystemImage::EXTRACT_STATE_T) {
    return ERR_UNSUPPORTED;
}

void* CSystemImagePart::GetDataBlockBasePtr() {
    return nullptr;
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

unsigned int CSystemImagePart::GetNumMsgParams() {
    return 0;
}

unsigned int CSystemImagePart::SysimgTypeChanged() {
    return 0;
}

unsigned int CSystemImagePart::PrintData(unsigned int, PRINT_FUNC_T) {
    return ERR_UNSUPPORTED;
}

// --- Counters -----------------------------------------------------------------------------

void CSystemImagePart::Updated(VREX::CResource* origin) {
    ++mChangeCounter;
    if (mpContainer != nullptr) {
        mpContainer->GetSystemImage(mSysimgType).SysimgUpdated(origin);
    }
}

void CSystemImagePart::UpdatePushCount() {
    if (mpImage != nullptr) {
        mPushCount = mpImage->GetDistrStateChangeCount();
    }
}

void CSystemImagePart::UpdateInsertCount() {
    if (mpImage != nullptr) {
        mInsertCount = mpImage->GetDistrStateChangeCount();
    }
}

bool CSystemImagePart::IsPushed() const {
    return mpImage != nullptr && mPushCount != 0 && mPushCount == mpImage->GetDistrStateChangeCount();
}

bool CSystemImagePart::IsInserted() const {
    return mpImage != nullptr && mInsertCount == mpImage->GetDistrStateChangeCount();
}

// --- Nodes --------------------------------------------------------------------------------

void CSystemImagePart::CheckedOpen(VREX::CResource* node) {
    if (node != nullptr) {
        node->Open();
    }
}

void CSystemImagePart::CheckedClose(VREX::CResource** node) {
    if (node != nullptr && *node != nullptr) {
        (*node)->Close();
        *node = nullptr;
    }
}

unsigned int CSystemImagePart::CreatePart(LOCK_NOTIFY_T, FORCE_COPY_T) {
    // The standard nodes are added to the part node only; without one there is nothing to do.
    return ERR_OK;
}

unsigned int CSystemImagePart::CreateSubtree(unsigned int, LOCK_SYSIMG_T, const char*, const SI_STRUCT_METADATA_T*,
                                             VREX::CServerResource**) {
    // Field nodes are built below the part node only; without one there is nothing to do.
    return ERR_OK;
}

// --- Record printer -----------------------------------------------------------------------

namespace {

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

template <typename T>
void CSystemImagePart::PrintDataTyped(unsigned int level, const unsigned char* field, std::uint32_t count,
                                      const char* format, const char* kindName, const char* fieldName,
                                      PRINT_FUNC_T print) {
    auto element = [field](std::uint32_t i) {
        T value;
        std::memcpy(&value, field + i * sizeof(T), sizeof(T));
        return value;
    };
    auto emit = [&](const std::string& text, T value, auto... leading) {
        if constexpr (std::is_floating_point_v<T>) {
            print(level, text.c_str(), leading..., static_cast<double>(value));
        } else if constexpr (std::is_signed_v<T>) {
            print(level, text.c_str(), leading..., static_cast<int>(value));
        } else {
            print(level, text.c_str(), leading..., static_cast<unsigned int>(value));
        }
    };
    if (count < 2) {
        emit(std::string("%s %s = ") + format, element(0), kindName, fieldName);
        return;
    }
    print(level, "%s %s[%u] = {", kindName, fieldName, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        emit(std::string(format) + (i + 1 < count ? "," : "}"), element(i));
    }
}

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

unsigned int CSystemImagePart::PrintData(unsigned int level, const unsigned char* record,
                                         const SI_STRUCT_METADATA_T* table, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    std::size_t offset = 0;
    for (const SI_STRUCT_METADATA_T* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        const std::size_t size = SiFieldSize(*entry);
        if (size == 0 && entry->type != SI_ASCII && entry->type != SI_HEX_ASCII) {
            continue;  // an unknown kind: nothing printed, no advance
        }
        const unsigned char* field = record + offset;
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
            // A text ends at its first zero byte or after its count bytes, whichever comes first.
            const char* text = reinterpret_cast<const char*>(field);
            const std::string bounded(text, strnlen(text, size));
            print(level, "%s %s = %s", "ascii", entry->name, bounded.c_str());
            break;
        }
        }
        offset += size;
    }
    return ERR_OK;
}

unsigned int CSystemImagePart::PrintData(unsigned int level, const unsigned char* record, std::size_t size,
                                         const SI_STRUCT_METADATA_T* table, PRINT_FUNC_T print) {
    if (record == nullptr || SiRecordSize(table) > size) {
        return ERR_BAD_DATA;
    }
    return PrintData(level, record, table, print);
}
