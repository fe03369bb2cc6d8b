/*
 * Holds an image's palette as one byte block and converts blocks of other revisions or byte order
 * on the way in and out. The built-in palette and blocks from callers both enter through
 * InsertDataBlock, which checks the size before it touches mData, then puts the record in host
 * order, then the colours in the current chroma order. ExtractDataBlock, PrintData and the
 * accessors rely on that form. Push and Pop copy the block to and from mPushed. Pointers from the
 * accessors point into mData, so an insert, Pop or Unload can leave them dangling.
 */
#include "legacy/systemimage/CPaletteData.h"

#include <cstring>
#include <utility>

#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CResSysimgPartNodes.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CPalette.h"
#include "legacy/systemimage/detail/RecordBytes.h"

namespace {

// 53 is 0x0035; with its two bytes exchanged it reads 0x3500.
constexpr std::uint16_t kPaletteSwappedPattern = 0x3500;

}  // namespace

// Follows the record's layout in order, pads included: the entries add up to the 112 bytes of the
// header, so a field added or resized here must match PALETTE_DATA_T. The null name ends the
// table.
const SI_STRUCT_METADATA_T CPaletteData::mMetaPaletteData[] = {
    {"noOfColors", SI_USHORT, SI_FLAG_READ, 0},
    {"noOfConstants", SI_USHORT, SI_FLAG_READ, 0},
    {"reversed", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"useExtremes", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"aboveSpanColorY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"aboveSpanColorCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"aboveSpanColorCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"belowSpanColorY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"belowSpanColorCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"belowSpanColorCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"overflowColorY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"overflowColorCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"overflowColorCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"underflowColorY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"underflowColorCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"underflowColorCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"isotherm1ColorY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"isotherm1ColorCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"isotherm1ColorCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"isotherm2ColorY", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"isotherm2ColorCr", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"isotherm2ColorCb", SI_UCHAR, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_READ, 2},
    {"method", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"stretch", SI_UCHAR, SI_FLAG_WRITE, 0},
    {"swapPattern", SI_USHORT, SI_FLAG_READ, 0},
    {"useUnderOverflow", SI_UCHAR, SI_FLAG_WRITE, 0},
    {kSiPadName, SI_UCHAR, SI_FLAG_READ, 17},
    {"filename", SI_ASCII, SI_FLAG_WRITE, 32},
    {"description", SI_ASCII, SI_FLAG_WRITE, 32},
    {nullptr, 0, 0, 0},
};

CPaletteData::CPaletteData() = default;

unsigned int CPaletteData::Init(CSystemImage::SYSIMG_PART_NAME_T part, VREX::CServerResource* node,
                                unsigned int queueId, const CSystemImage::SYSIMG_FRAMEBUF_T& frameBuffer,
                                CSystemImage* image, CSystemImageContainer* container,
                                CSystemImage::SYSIMG_TYPE_T type) {
    CSystemImagePart::Init(part, node, queueId, frameBuffer, image, container, type);
    mData.clear();
    mPushed.clear();
    SetDefault();
    // Init may run again on the same part; the node of the earlier run is closed before its
    // pointer is reused.
    CheckedClose(&mpDataNode);
    // The | does not short-circuit, so both calls run even when one fails.
    const unsigned int status = CreatePart(LOCK_NOTIFY, FORCE_COPY_NONE) |
                                CreateSubtree(0, LOCK_SYSIMG, "paletteData", mMetaPaletteData, &mpDataNode);
    if (node != nullptr) {
        AddNode(node, new CResSysimgPaletteLoad("readFile"));
        // "colors" hangs below "paletteData", so it is added only when that node exists.
        if (mpDataNode != nullptr) {
            AddNode(mpDataNode, new CResSysimgPaletteColors("colors", container, type));
        }
    }
    return status;
}

unsigned int CPaletteData::Unload() {
    const unsigned int status = CSystemImagePart::Unload();
    CheckedClose(&mpDataNode);
    mData.clear();
    // clear() alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
    mData.shrink_to_fit();
    mPushed.clear();
    mPushed.shrink_to_fit();
    return status;
}

unsigned int CPaletteData::SetDefault() {
    CPalette palette;
    unsigned int status = palette.DefaultRamp();
    if (status != ERR_OK) {
        return status;
    }
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    // A reference is enough: the local palette outlives the value, and InsertDataBlock copies the
    // bytes into mData.
    status = palette.GetAsResourceValue(value, VREX::CResourceValue::COPY_TYPE_REFERENCE);
    if (status != ERR_OK) {
        return status;
    }
    return InsertDataBlock(value, LOCK_NOTIFY_NONE);
}

unsigned int CPaletteData::SetInvalid() {
    return SetDefault();
}

// Y at 3 * i stays in place. Applying the swap twice restores the colours, so the same routine
// serves reading and writing older revisions.
void CPaletteData::SwapChroma(unsigned char* colors, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::swap(colors[3 * i + 1], colors[3 * i + 2]);
    }
}

unsigned int CPaletteData::InsertDataBlock(VREX::CResourceValue& block, LOCK_NOTIFY_T) {
    sysimg::detail::RecordBytes record;
    const unsigned int status = record.Read(block);
    if (status != ERR_OK) {
        return status;
    }
    const std::uint32_t revision = record.revision();
    if (record.empty() || record.size() < kPaletteHeaderSize ||
        (revision != kRevision && revision != kRevision104 && revision != kRevision103)) {
        // This calls back into InsertDataBlock, but goes no deeper: the built-in block has
        // revision 105 and 112 + 3 x 224 = 784 bytes, which passes these checks.
        SetDefault();
        return ERR_BAD_DATA;
    }
    PALETTE_DATA_T header;
    std::memcpy(&header, record.data(), sizeof header);
    const bool swapped = header.swapPattern == kPaletteSwappedPattern;
    std::uint32_t count = header.noOfColors;
    if (swapped) {
        // The count is needed before the record is swapped. 224 (0x00E0) arrives as 0xE000; the
        // shifts give 0xE000E0, and the cast keeps 0x00E0.
        count = static_cast<std::uint16_t>((count >> 8) | (count << 8));
    }
    if (record.size() != kPaletteHeaderSize + 3u * count) {
        return ERR_BAD_DATA;
    }
    mData.assign(record.data(), record.data() + record.size());
    if (swapped) {
        // Works on the copy in mData and must precede every later use of noOfColors there, such as
        // the one in PrintData.
        EndianSwapStruct(mData.data(), mData.size(), mMetaPaletteData);
    }
    if (revision == kRevision103) {
        if (mPrintOnInsert != 0) {
            mDoPrint(0, "Convert from PALETTE_DATA_T_103");
        }
        GetPaletteData()->useUnderOverflow = 3;
    }
    // Revision 103 passes through both steps, first gaining useUnderOverflow and then the chroma
    // exchange it shares with 104.
    if (revision == kRevision103 || revision == kRevision104) {
        if (mPrintOnInsert != 0) {
            mDoPrint(0, "Convert from PALETTE_DATA_T_104");
        }
        SwapChroma(mData.data() + kPaletteHeaderSize, count);
    }
    if (mPrintOnInsert != 0) {
        PrintData(0, nullptr);
    }
    UpdateInsertCount();
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CPaletteData::ExtractDataBlock(VREX::CResourceValue& block, unsigned int revision,
                                            CSystemImage::EXTRACT_STATE_T) {
    // 0 asks for the current revision; 104 is the only other one written.
    if ((revision != 0 && revision != kRevision104) || mData.empty()) {
        // 105 asked for by number is refused as well; the current revision is requested as 0.
        return ERR_BAD_DATA;
    }
    if (revision == 0) {
        return sysimg::detail::SetCopy(block, mData.data(), static_cast<std::uint32_t>(mData.size()), kRevision);
    }
    // The exchange is done on a copy, so the palette in use keeps its revision 105 order.
    std::vector<unsigned char> copy(mData);
    if (mPrintOnInsert != 0) {
        mDoPrint(0, "Convert from PALETTE_DATA_T_104");
    }
    SwapChroma(copy.data() + kPaletteHeaderSize, GetPaletteData()->noOfColors);
    return sysimg::detail::SetCopy(block, copy.data(), static_cast<std::uint32_t>(copy.size()), kRevision104);
}

unsigned int CPaletteData::Push() {
    if (mData.empty()) {
        return ERR_BAD_DATA;
    }
    // There is one level only: a second Push replaces the copy kept by the first.
    mPushed = mData;
    UpdatePushCount();
    return ERR_OK;
}

unsigned int CPaletteData::Pop() {
    if (!IsPushed()) {
        return ERR_WRONG_STATE;
    }
    if (mPushed.empty()) {
        return ERR_BAD_DATA;
    }
    // Copied rather than moved, so mPushed still holds the block afterwards.
    mData = mPushed;
    Updated(nullptr);
    return ERR_OK;
}

unsigned int CPaletteData::PrintData(unsigned int level, PRINT_FUNC_T print) {
    if (print == nullptr) {
        print = mDoPrint;
    }
    if (mData.empty()) {
        return ERR_BAD_DATA;
    }
    print(level, "PALETTE_DATA_T {");
    // The status returned is that of the record's print-out; printing the colours does not affect
    // it.
    const unsigned int status =
        CSystemImagePart::PrintData(level + 1, mData.data(), kPaletteHeaderSize, mMetaPaletteData, print);
    print(level, "};");
    PrintDataTyped<unsigned char>(level, mData.data() + kPaletteHeaderSize,
                                  3u * GetPaletteData()->noOfColors, "%u", "UCHAR", "palette data", print);
    return status;
}

PALETTE_DATA_T* CPaletteData::GetPaletteData() {
    return mData.empty() ? nullptr : reinterpret_cast<PALETTE_DATA_T*>(mData.data());
}

const PALETTE_DATA_T* CPaletteData::GetPaletteData() const {
    return mData.empty() ? nullptr : reinterpret_cast<const PALETTE_DATA_T*>(mData.data());
}

// With noOfColors 0 the block ends at the header, so the pointer is not null yet has no colour
// behind it; check the count before reading.
YCBCR_T* CPaletteData::GetPaletteColors() {
    return mData.empty() ? nullptr : reinterpret_cast<YCBCR_T*>(mData.data() + kPaletteHeaderSize);
}

const YCBCR_T* CPaletteData::GetPaletteColors() const {
    return mData.empty() ? nullptr : reinterpret_cast<const YCBCR_T*>(mData.data() + kPaletteHeaderSize);
}
