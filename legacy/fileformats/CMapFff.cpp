// The FFF members of the pixel map (legacy/platform/CMap.h): reading a map record from an
// image and writing a map as an FFF image. They live with the file formats so that the
// platform library needs nothing of them.

#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CFileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffFormat.h"
#include "legacy/platform/CMap.h"
#include "legacy/platform/Endian.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/platform/SysLog.h"

namespace VREX {

namespace {

constexpr unsigned kMapRevision = 100;
constexpr CMap::MAP_TYPE_T kMapType32 = 32;

// Geometric header: fourteen 16-bit words, two single bytes, one 16-bit word.
constexpr int kGeometryLayout[] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 0};
constexpr const int* kGeometryLayoutChain[] = {kGeometryLayout, nullptr};

bool IsDirectory(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool Readable(unsigned tag) {
    switch (tag) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 11: case 12: case 13: case 15: case 20: case 22: case 23: case 24: case 25:
        return true;
    default:
        return false;
    }
}

// The FFF tag of a map type; false for a type without one.
bool FffTagOf(CMap::MAP_TYPE_T type, FFF_TAG_MAIN_T& tag) {
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 7:
    case 11: case 12: case 13: case 15: case 20: case 22: case 23: case 24: case 25:
        tag = static_cast<FFF_TAG_MAIN_T>(type);
        return true;
    case kMapType32:
        tag = FFF_TAG_MAP_25;
        return true;
    default:
        tag = static_cast<FFF_TAG_MAIN_T>(type);
        return false;
    }
}

unsigned PixelSizeOf(CMap::MAP_TYPE_T type) {
    return type == CMap::kFloatMapType ? 4u : 2u;
}

// The part's bytes as an array of the map's element type, so that the map can release them as
// what they are.
template <typename T>
unsigned AdoptBytes(CMap& map, const CVrexRect& rect, const char* bytes, std::size_t size) {
    const std::size_t elements = (size + sizeof(T) - 1) / sizeof(T);
    std::unique_ptr<T[]> values(new (std::nothrow) T[elements]);
    if (!values) {
        return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(values.get(), bytes, size);
    const unsigned status =
        map.SetContent(rect, values.get(), static_cast<unsigned>(sizeof(GEOMETRIC_INFO_T) / sizeof(T)));
    if (status == ERR_OK) {
        values.release();
    }
    return status;
}

}  // namespace

unsigned CMap::ConvertMapToFFFid(MAP_TYPE_T type, FFF_TAG_MAIN_T& tag, FFF_MAP_SUBTAG_T& subtag) const {
    subtag = FFF_MAP_SUBTAG_MAP;
    if (FffTagOf(type, tag)) {
        return ERR_OK;
    }
    SysLogExt::PrintF(2, "Unknow FFFTagid");
    return ERR_BAD_PARAMETER;
}

unsigned CMap::ConvertFFFTagIdToMapId(const CImageBuffer& image, unsigned part, MAP_TYPE_T& type) {
    type = 1;
    const std::uint32_t tag = image.GetPartTag(part);
    if (!Readable(tag)) {
        return ERR_BAD_PARAMETER;
    }
    type = tag;
    return ERR_OK;
}

unsigned CMap::Read(const CImageBuffer& image) {
    // The first map part in list order is the map, hidden or not: a hidden one fails the read
    // (its keyed look-up refuses it) rather than letting a later part stand in for it.
    std::uint32_t tag = 0;
    bool found = false;
    for (const CImageBuffer::PART_T* part = image.GetFirstPart(); part != nullptr; part = part->next) {
        if (part->type == CImageBuffer::PART_FFF && Readable(part->tag)) {
            tag = part->tag;
            found = true;
            break;
        }
    }
    if (!found) {
        SysLogExt::PrintF(2, "%sFailed to find map tag", "ULONG VREX::CMap::Read(const VREX::CImageBuffer &)");
        return ERR_BAD_PARAMETER;
    }
    CResourceValue* value = nullptr;
    if (const unsigned status = image.GetPartValue(static_cast<FFF_TAG_MAIN_T>(tag), &value); status != ERR_OK) {
        return status;
    }
    char* bytes = nullptr;
    unsigned length = 0;
    unsigned revision = 0;
    if (const unsigned status = value->GetTransparent(&bytes, length, revision, CResourceValue::COPY_TYPE_COPY);
        status != ERR_OK) {
        return status;
    }
    const std::unique_ptr<char[]> copy(bytes);
    if (copy == nullptr || length < sizeof(GEOMETRIC_INFO_T)) {
        return ERR_BAD_DATA;
    }
    const bool converted = (static_cast<unsigned char>(copy[0])) == 0;
    if (converted) {
        DoEndian(kGeometryLayoutChain, copy.get(), sizeof(GEOMETRIC_INFO_T));
    }
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, copy.get(), sizeof(header));
    const unsigned pixelSize = PixelSizeOf(tag);
    const std::uint64_t valueBytes = std::uint64_t{header.imageWidth} * header.imageHeight * header.pixelSize;
    if (header.pixelSize != pixelSize || valueBytes != length - sizeof(GEOMETRIC_INFO_T)) {
        return ERR_BAD_DATA;
    }
    if (converted) {
        char* values = copy.get() + sizeof(GEOMETRIC_INFO_T);
        if (pixelSize == 4) {
            endianSwapDWords(reinterpret_cast<unsigned*>(values), static_cast<int>(valueBytes / 4));
        } else {
            endianSwapWords(reinterpret_cast<unsigned short*>(values), static_cast<int>(valueBytes / 2));
        }
    }
    CVrexRect rect;
    rect.Set(header.upperLeftX, header.upperLeftY, header.upperLeftX + header.imageWidth - 1,
             header.upperLeftY + header.imageHeight - 1);
    const unsigned status = pixelSize == 4 ? AdoptBytes<float>(*this, rect, copy.get(), length)
                                           : AdoptBytes<unsigned short>(*this, rect, copy.get(), length);
    if (status != ERR_OK) {
        return status;
    }
    mType = tag;
    const FILEFORMAT_T mode = image.GetFileMode();
    mStoreFormat = mode == FILEFORMAT_FFF_JLS ? 2 : (mode == FILEFORMAT_FFF_PNG || mode == FILEFORMAT_JPEG_PNG) ? 1 : 0;
    mFractionBits = header.fraction;
    return ERR_OK;
}

unsigned CMap::Read(const char* bytes, unsigned length) {
    unsigned status = ERR_OK;
    const FILEFORMAT_T format = CFileFormat::GetFileFormat(bytes, length, status);
    if (status != ERR_OK) {
        return status;
    }
    if (format != FILEFORMAT_FFF) {
        return ERR_UNSUPPORTED_TYPE;
    }
    // The reader takes over the block it reads, so it gets a copy of the caller's bytes.
    char* copy = new (std::nothrow) char[length];
    if (copy == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(copy, bytes, length);
    CImageBuffer image(CImageBuffer::kScratchFlags);
    CFFFfileFormat reader;
    if (reader.ReadFile(image, copy, length, 0) != ERR_OK) {
        return ERR_BAD_DATA;
    }
    return Read(image);
}

unsigned CMap::Read(const CText& path) {
    const char* text = path.AsChar() != nullptr ? path.AsChar() : "";
    unsigned status = ERR_OK;
    const FILEFORMAT_T format = CFileFormat::GetFileFormat(path, status);
    // A file whose bytes are no FFF (too few to tell, unknown, another format) is answered as
    // the same bytes in memory are; only a path that cannot be read as a file fails the load.
    const bool unreadable = status == ERR_CANT_OPEN_FILE_FOR_READING || (status != ERR_OK && IsDirectory(text));
    if (!unreadable) {
        if (status != ERR_OK) {
            return status;
        }
        if (format != FILEFORMAT_FFF) {
            return ERR_UNSUPPORTED_TYPE;
        }
    }
    CImageBuffer image(CImageBuffer::kScratchFlags);
    CFFFfileFormat reader;
    if (unreadable || reader.ReadFile(image, path, 0) != ERR_OK) {
        SysLogExt::PrintF(2, "%sFailed to load map in file:%s", "ULONG VREX::CMap::Read(const CText &)", text);
        return ERR_BAD_DATA;
    }
    return Read(image);
}

unsigned CMap::PrepareImage(FFF_TAG_MAIN_T tag, CImageBuffer& image, std::unique_ptr<unsigned char[]>& part) const {
    const unsigned char* values = nullptr;
    std::size_t valueBytes = 0;
    if (const unsigned status = ValueBytes(&values, &valueBytes); status != ERR_OK) {
        return status;
    }
    const std::int64_t width = static_cast<std::int64_t>(mRect.right) - mRect.left + 1;
    const std::int64_t height = static_cast<std::int64_t>(mRect.bottom) - mRect.top + 1;
    const auto fits16 = [](std::int64_t v) { return v >= 0 && v <= 0xFFFF; };
    if (!fits16(width) || !fits16(height) || !fits16(mRect.left) || !fits16(mRect.top) || !fits16(mRect.right) ||
        !fits16(mRect.bottom) || valueBytes > UINT32_MAX - sizeof(GEOMETRIC_INFO_T)) {
        return ERR_BAD_DATA;  // the geometric header holds 16-bit coordinates
    }
    const std::size_t size = sizeof(GEOMETRIC_INFO_T) + valueBytes;
    part.reset(new (std::nothrow) unsigned char[size]);
    if (!part) {
        return ERR_OUT_OF_MEMORY;
    }
    GEOMETRIC_INFO_T header{};
    header.pixelSize = static_cast<std::uint16_t>(PixelSizeOf(mType));
    header.imageWidth = static_cast<std::uint16_t>(width);
    header.imageHeight = static_cast<std::uint16_t>(height);
    header.upperLeftX = static_cast<std::uint16_t>(mRect.left);
    header.upperLeftY = static_cast<std::uint16_t>(mRect.top);
    header.firstValidX = static_cast<std::uint16_t>(mRect.left);
    header.lastValidX = static_cast<std::uint16_t>(mRect.right);
    header.firstValidY = static_cast<std::uint16_t>(mRect.top);
    header.lastValidY = static_cast<std::uint16_t>(mRect.bottom);
    header.fraction = mFractionBits;
    std::memcpy(part.get(), &header, sizeof(header));
    std::memcpy(part.get() + sizeof(header), values, valueBytes);

    image.AllowRadiometricFormats(true);
    if (mStoreFormat == 2) {
        image.SetFileMode(FILEFORMAT_FFF_JLS);
    } else if (mStoreFormat == 1) {
        image.SetFileMode(FILEFORMAT_FFF_PNG);
    }
    return image.AddPart(tag, FFF_MAP_SUBTAG_MAP, part.get(), static_cast<unsigned>(size), kMapRevision,
                         CResourceValue::COPY_TYPE_REFERENCE, nullptr, CImageBuffer::WRITE_HINT_NONE);
}

unsigned CMap::Write(const CText& path) {
    FFF_TAG_MAIN_T tag{};
    FFF_MAP_SUBTAG_T subtag{};
    if (mBuffer == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    if (const unsigned status = ConvertMapToFFFid(mType, tag, subtag); status != ERR_OK) {
        return status;
    }
    CImageBuffer image(CImageBuffer::kScratchFlags);
    std::unique_ptr<unsigned char[]> part;
    if (const unsigned status = PrepareImage(tag, image, part); status != ERR_OK) {
        return status;
    }
    return CFFFfileFormat().WriteFile(image, path, OVERWRITE_REPLACE);
}

unsigned CMap::Write(char** bytes, unsigned& length) {
    if (mBuffer == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // Types with an FFF tag use it, others their number. Type 32 goes under tag 25, never its own
    // number: tag 32 is the image's basic-data record, which a reader would take the map's bytes
    // for, and no map is read back from it.
    FFF_TAG_MAIN_T tag{};
    FffTagOf(mType, tag);
    CImageBuffer image(CImageBuffer::kScratchFlags);
    std::unique_ptr<unsigned char[]> part;
    if (const unsigned status = PrepareImage(tag, image, part); status != ERR_OK) {
        return status;
    }
    return CFFFfileFormat().WriteFile(image, bytes, length);
}

}  // namespace VREX
