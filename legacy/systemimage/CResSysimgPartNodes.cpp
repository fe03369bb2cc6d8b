/*
 * Loads a palette by name, and reads or replaces a part's colours, overlay plane and colour mask
 * as byte values. Apart from the palette load, a node keeps only a binding and opens a
 * SysimgAccess in each call, so the part is found and locked anew and its bytes must be copied out
 * before that access ends. The palette load touches no part itself: it builds a record, carries
 * settings over from the sibling "paletteData", writes the record to the sibling "rawData" and
 * stores its own value last.
 */
#include "legacy/systemimage/CResSysimgPartNodes.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"
#include "legacy/supervisor/AppDirectories.h"
#include "legacy/systemimage/CAltColorSchemeData.h"
#include "legacy/systemimage/CImageOverlayData.h"
#include "legacy/systemimage/CPalette.h"
#include "legacy/systemimage/CPaletteData.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/systemimage/PaletteDataRecord.h"
#include "legacy/systemimage/detail/StoreLock.h"

namespace {

SysimgPartBinding Bind(CSystemImageContainer* container, CSystemImage::SYSIMG_TYPE_T type,
                       CSystemImage::SYSIMG_PART_NAME_T part) {
    SysimgPartBinding binding;
    binding.container = container;
    binding.type = type;
    binding.part = part;
    // SysimgAccess then takes the image lock itself: a read lock for the GetImpl methods below, a
    // write lock for the SetImpl methods that use a binding.
    binding.lock = true;
    return binding;
}

// Copies the pixel plane a part stores (its overlay or colour mask) into a byte value.
template <class Part, class GetPlane>
unsigned int ReadPixelPlane(const SysimgPartBinding& binding, GetPlane getPlane, VREX::CResourceValue& value) {
    // Has to live until value.Set has copied the plane, since the pointer comes from the part and
    // the locks are what keep a writer away from it.
    SysimgAccess access(binding, SysimgAccess::Read);
    // The cast gives null for a missing part and for a part of another class alike, so a node
    // bound to the wrong index reports ERR_NOT_FOUND.
    auto* part = dynamic_cast<Part*>(access.Part());
    if (part == nullptr) {
        return ERR_NOT_FOUND;
    }
    const unsigned char* plane = nullptr;
    unsigned int length = 0;
    if (const unsigned int status = (part->*getPlane)(&plane, &length); status != ERR_OK) {
        return status;
    }
    return value.Set(reinterpret_cast<const char*>(plane), length, VREX::CResourceValue::COPY_TYPE_COPY, 100);
}

// A std::string must not be built from a null pointer, so a value without text is caught here.
std::string Text(const VREX::CResourceValue& value) {
    return value.GetAscii() != nullptr ? value.GetAscii() : "";
}

// The sibling of a node, opened; null when it cannot be opened, and then `status` tells why.
VREX::CResource* OpenSibling(const VREX::CServerResource& node, const char* path, unsigned int& status) {
    // The parent is open only while the child is looked up and is closed on success and failure
    // alike. The returned sibling stays open, and the caller must Close it.
    VREX::CResource* parent = nullptr;
    status = node.OpenParent(&parent, nullptr);
    if (status != ERR_OK || parent == nullptr) {
        // An OK status with a null node is turned into an error, so a null return never comes with
        // ERR_OK.
        status = status != ERR_OK ? status : ERR_RES_NOT_OPEN;
        return nullptr;
    }
    VREX::CResource* sibling = nullptr;
    status = parent->OpenChild(VREX::CResourcePath(path), &sibling, nullptr);
    if (status != ERR_OK || sibling == nullptr) {
        status = status != ERR_OK ? status : ERR_RES_NOT_OPEN;
        sibling = nullptr;
    }
    parent->Close();
    return sibling;
}

// The palette file of a bare name in the palette folders; empty when there is none.
std::string FindPaletteFile(const std::string& name) {
    // "hot" becomes "hot.pal", while "hot.v2" already has a dot and is looked up as it stands.
    const std::string file = name.find('.') == std::string::npos ? name + ".pal" : name;
    for (const char* folder : {getSysPath(), getBinSysPath()}) {
        if (folder == nullptr) {
            continue;
        }
        const std::string candidate = std::string(folder) + "/" + file;
        // The first readable match wins, so a file in the first folder hides one of the same name
        // in the second.
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// Two dots are refused anywhere in the name, so "a..b" fails as "../a" does; "hot.pal" passes.
bool IsBarePaletteName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}  // namespace

// --- Palette ----------------------------------------------------------------------------------

CResSysimgPaletteLoad::CResSysimgPaletteLoad(const VREX::CResourcePath& path)
    : CResSysimgBase(path, VREX::CResourceValue("(default)"), 0x7333 | RES_ATTR_NO_LOCK) {}

// Any failure before the last step returns early, so the node keeps its former name unless
// "rawData" has accepted the new record.
unsigned int CResSysimgPaletteLoad::SetImpl(VREX::CResourceValue& value, bool& changed) {
    const std::string name = Text(value);
    CPalette palette;
    if (name == "(default)") {
        palette.DefaultRamp();
    } else {
        // A name that is not bare skips the lookup and ends in the same ERR_CANT_READ_FILE as a
        // file that was not found.
        const std::string file = IsBarePaletteName(name) ? FindPaletteFile(name) : std::string();
        if (file.empty()) {
            return ERR_CANT_READ_FILE;
        }
        palette.ReadFile(file.c_str());
        // The outcome of ReadFile is judged by whether the palette holds data afterwards.
        if (palette.GetData() == nullptr) {
            return ERR_CANT_READ_FILE;
        }
    }
    VREX::CResourceValue record(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    if (const unsigned int status = palette.GetAsResourceValue(record, VREX::CResourceValue::COPY_TYPE_COPY);
        status != ERR_OK) {
        return ERR_CANT_READ_FILE;
    }
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    // Taken by reference so that the header edits below land in record itself, which is what goes
    // to "rawData"; edits to a copy would be lost.
    record.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
    if (bytes != nullptr && size >= sizeof(PALETTE_DATA_T)) {
        auto* header = reinterpret_cast<PALETTE_DATA_T*>(bytes);
        if (name != "(default)") {
            // The record names the palette by the name it was chosen with.
            std::memset(header->filename, 0, sizeof header->filename);
            // At most sizeof filename - 1 characters are copied; with the zero fill before it, a
            // longer name is cut but still terminated.
            std::strncpy(header->filename, name.c_str(), sizeof header->filename - 1);
        }
        // The present presentation settings survive the change of palette.
        unsigned int opened = ERR_OK;
        // Best effort: when "paletteData" or one of its children cannot be opened or read, the new
        // palette's own setting stands and the load goes on. That is why opened is not looked at.
        if (VREX::CResource* data = OpenSibling(*this, "paletteData", opened); data != nullptr) {
            const struct {
                const char* name;
                std::uint8_t* field;
            } kept[] = {{"reversed", &header->reversed},
                        {"useExtremes", &header->useExtremes},
                        {"useUnderOverflow", &header->useUnderOverflow}};
            for (const auto& k : kept) {
                VREX::CResource* child = nullptr;
                VREX::CResourceValue present;
                if (data->OpenChild(VREX::CResourcePath(k.name), &child, nullptr) == ERR_OK) {
                    if (child->Get(present, nullptr) == ERR_OK) {
                        *k.field = static_cast<std::uint8_t>(present.GetInt());
                    }
                    child->Close();
                }
            }
            data->Close();
        }
    }
    unsigned int status = ERR_OK;
    VREX::CResource* raw = OpenSibling(*this, "rawData", status);
    if (raw == nullptr) {
        return status;  // why "rawData" could not be opened
    }
    status = raw->Set(record, RES_WAIT_NONE, 0, nullptr);
    raw->Close();
    if (status != ERR_OK) {
        return status;
    }
    // Taken only now, after the siblings are closed, so that it covers just the store of this
    // node's own value and is not held while other nodes are opened or written.
    const sysimg::detail::StoreLock lock(*this);
    return VREX::CServerResource::SetImpl(value, changed);
}

CResSysimgPaletteColors::CResSysimgPaletteColors(const VREX::CResourcePath& path, CSystemImageContainer* container,
                                                 CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, 0x404001),
      mBinding(Bind(container, type, CSystemImage::SYSIMG_PALETTE)) {}

// Unlike the pixel nodes, this one answers ERR_BAD_DATA for a missing part too, because all the
// checks share one exit.
unsigned int CResSysimgPaletteColors::GetImpl(VREX::CResourceValue& value) const {
    SysimgAccess access(mBinding, SysimgAccess::Read);
    auto* palette = dynamic_cast<CPaletteData*>(access.Part());
    const PALETTE_DATA_T* header = palette != nullptr ? palette->GetPaletteData() : nullptr;
    const YCBCR_T* colors = palette != nullptr ? palette->GetPaletteColors() : nullptr;
    // The null tests come first because a non-null header implies a non-null palette for
    // GetDataSize. The size test refuses a record that claims more colours than its block holds:
    // 256 colours need 768 bytes behind the header.
    if (header == nullptr || colors == nullptr || header->noOfColors == 0 ||
        sizeof(PALETTE_DATA_T) + 3u * header->noOfColors > palette->GetDataSize()) {
        return ERR_BAD_DATA;
    }
    return value.Set(reinterpret_cast<const char*>(colors), 3u * header->noOfColors,
                     VREX::CResourceValue::COPY_TYPE_COPY, 105);
}

// --- Overlay and colour mask ------------------------------------------------------------------

CResSysimgImageOverlayPixels::CResSysimgImageOverlayPixels(const VREX::CResourcePath& path,
                                                           CSystemImage::SYSIMG_PART_NAME_T part,
                                                           CSystemImageContainer* container,
                                                           CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, 0x404003),
      mBinding(Bind(container, type, part)) {}

unsigned int CResSysimgImageOverlayPixels::GetImpl(VREX::CResourceValue& value) const {
    return ReadPixelPlane<CImageOverlayData>(mBinding, &CImageOverlayData::GetOverlayPixels, value);
}

// The written bytes replace only the plane. The part takes whole blocks, so the 8-byte record is
// put in front again and the result inserted as one block: a value of 100 bytes gives a block of
// 108.
unsigned int CResSysimgImageOverlayPixels::SetImpl(VREX::CResourceValue& value, bool&) {
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (const unsigned int status =
            value.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
        status != ERR_OK) {
        return status;
    }
    // One write access spans reading the present record and inserting the new block, so no other
    // writer can change the record in between.
    SysimgAccess access(mBinding, SysimgAccess::Write);
    CSystemImagePart* part = access.Part();
    if (part == nullptr) {
        return ERR_NOT_FOUND;
    }
    constexpr std::size_t kRecord = 8;
    std::string block(kRecord, '\0');
    const auto* present = static_cast<const char*>(part->GetDataBlockBasePtr());
    // A block shorter than 8 bytes has no full record to keep and gets the default one, as a part
    // without a block does.
    if (present != nullptr && part->GetDataBlockSize() >= kRecord) {
        block.assign(present, kRecord);
    } else {
        // Byte-order marker, format 1, visible 1, padding: four 16-bit words.
        const std::uint16_t header[4] = {0x0035, 1, 1, 0};
        std::memcpy(&block[0], header, sizeof header);
    }
    block.append(bytes != nullptr ? bytes : "", size);
    VREX::CResourceValue newBlock(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    newBlock.Set(block.data(), static_cast<unsigned int>(block.size()), VREX::CResourceValue::COPY_TYPE_COPY, 100);
    // LOCK_NOTIFY_NONE because access already holds the image's write lock and the part's lock.
    return part->InsertDataBlock(newBlock, CSystemImagePart::LOCK_NOTIFY_NONE);
}

CResSysimgAltColorMaskPixels::CResSysimgAltColorMaskPixels(const VREX::CResourcePath& path,
                                                           CSystemImage::SYSIMG_PART_NAME_T part,
                                                           CSystemImageContainer* container,
                                                           CSystemImage::SYSIMG_TYPE_T type)
    : CResSysimgBase(path, VREX::CResourceValue::VALUE_TYPE_TRANSPARENT, 0x404003),
      mBinding(Bind(container, type, part)) {}

unsigned int CResSysimgAltColorMaskPixels::GetImpl(VREX::CResourceValue& value) const {
    return ReadPixelPlane<CAltColorSchemeData>(mBinding, &CAltColorSchemeData::GetColorMaskPixels, value);
}

// Here the part takes the plane itself, geometry header included, so no record is put in front as
// for the overlay.
unsigned int CResSysimgAltColorMaskPixels::SetImpl(VREX::CResourceValue& value, bool&) {
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    if (const unsigned int status =
            value.GetTransparent(&bytes, size, revision, VREX::CResourceValue::COPY_TYPE_REFERENCE);
        status != ERR_OK) {
        return status;
    }
    SysimgAccess access(mBinding, SysimgAccess::Write);
    auto* scheme = dynamic_cast<CAltColorSchemeData*>(access.Part());
    if (scheme == nullptr) {
        return ERR_NOT_FOUND;
    }
    // Exactly 32 bytes, or none at all, ends here and leaves the present mask alone; 33 bytes go
    // on to the part whole.
    if (size <= 32) {
        return ERR_OK;  // a bare geometry header: nothing to take
    }
    // The bytes still belong to value, while the part keeps the plane it accepts, so it must get
    // an allocation of its own.
    auto plane = std::make_unique<unsigned char[]>(size);
    std::memcpy(plane.get(), bytes, size);
    const unsigned int status = scheme->SetColorMaskPixels(plane.get(), size);
    if (status == ERR_OK) {
        plane.release();  // the part took it; a refused plane stays ours
    }
    return status;
}
